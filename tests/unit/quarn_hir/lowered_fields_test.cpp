// The operation record's compact optionals must answer exactly as the
// standard optionals they replace: an empty text is present, however its
// view was made, and index 0 is a value.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "quarn_hir/lowered.h"

namespace quarn::hir {
namespace {

TEST(LoweredFields, OptionalTextsKeepEmptyTextsApartFromAbsence) {
  const std::string source = "abc";
  struct Row {
    const char* name;
    OptionalText text;
    std::optional<std::string_view> expected;
  };
  // A default string_view has a null data pointer, while the slice at offset 3 of "abc" is empty
  // with a non-null one; both must count as present. The slices point into source, which therefore
  // has to outlive the rows.
  const Row rows[] = {
      {"default", OptionalText(), std::nullopt},
      {"nullopt", std::nullopt, std::nullopt},
      {"absent optional", std::optional<std::string_view>(), std::nullopt},
      {"view with no data", std::string_view(), std::string_view()},
      {"optional of a view with no data", std::optional<std::string_view>(std::string_view()), std::string_view()},
      {"empty literal", "", std::string_view()},
      {"empty slice at the end", std::string_view(source).substr(3), std::string_view()},
      {"text", std::string_view(source).substr(1, 1), "b"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(static_cast<bool>(row.text), row.expected.has_value()) << row.name;
    // string_view equality compares contents, not pointers, so one expected empty view serves each
    // kind of empty text.
    EXPECT_EQ(std::optional<std::string_view>(row.text), row.expected) << row.name;
    if (row.expected) {
      EXPECT_TRUE(row.text == *row.expected) << row.name;
      EXPECT_TRUE(row.text == OptionalText(*row.expected)) << row.name;
    } else {
      // Absence must differ from an empty text in comparisons too, not just in the bool test.
      EXPECT_FALSE(row.text == "") << row.name;
      EXPECT_TRUE(row.text == OptionalText()) << row.name;
    }
  }
}

TEST(LoweredFields, OptionalIndexesHoldZeroAndTheirLargestRealValue) {
  using Call = OptionalIndex<uint32_t, UINT32_MAX>;
  // UINT32_MAX is the template's second argument and is left out here, so the largest index tried
  // is 4294967294. Zero is tried because a plain truth test of the number would take it for
  // absent.
  for (const std::optional<uint32_t> value : {std::optional<uint32_t>(), std::optional<uint32_t>(0u),
                                              std::optional<uint32_t>(UINT32_MAX - 1)}) {
    const Call call = value;
    EXPECT_EQ(static_cast<bool>(call), value.has_value());
    // The round trip must give back both the presence and the number.
    EXPECT_EQ(std::optional<uint32_t>(call), value);
  }
}

}  // namespace
}  // namespace quarn::hir
