// Diagnostic values, the admission rule and the code format.
#include <gtest/gtest.h>

#include "quarn_diag/diagnostic.h"

namespace quarn::diag {
namespace {

// Builds diagnostics on labels from one small helper, which wraps byte offsets in a span with an
// empty message, then checks error detection, builder chaining and the code format on the plain
// values, with no source map involved.
Label at(uint32_t file, uint32_t lo, uint32_t hi) { return Label{Span::make(FileId{file}, lo, hi), ""}; }

TEST(Diagnostic, HasErrors) {
  Diagnostic err = Diagnostic::error(Code{"QRN2001"}, "e", at(0, 0, 1));
  // Has the same code and label as the error, so only the severity can tell the two apart.
  Diagnostic warn = Diagnostic::warning(Code{"QRN2001"}, "w", at(0, 0, 1));
  EXPECT_FALSE(has_errors({}));
  EXPECT_FALSE(has_errors({warn}));
  EXPECT_TRUE(has_errors({err}));
  EXPECT_TRUE(has_errors({warn, err}));
}

TEST(Diagnostic, BuildersKeepOrderAndFiles) {
  Diagnostic d = Diagnostic::error(Code{"QRN3001"}, "m", at(0, 1, 2));
  EXPECT_TRUE(d.secondary.empty());
  EXPECT_TRUE(d.notes.empty());
  // The chain consumes the moved-from value, so its result is assigned back before d is read
  // again.
  d = std::move(d).with_note("first").with_note("second").with_secondary(Span::make(FileId{1}, 0, 3), "there");
  EXPECT_EQ(d.notes, (std::vector<std::string>{"first", "second"}));
  ASSERT_EQ(d.secondary.size(), 1u);
  EXPECT_EQ(d.secondary[0].span.file, FileId{1});
}

TEST(Code, WellFormedness) {
  for (const char* good : {"QRN0001", "QRN1042", "QRN2999"}) EXPECT_TRUE(Code{good}.is_well_formed()) << good;
  for (const char* bad : {"QRN001", "QRN00001", "QRN00A1", "qrn0001", "XRN0001", ""})
    EXPECT_FALSE(Code{bad}.is_well_formed()) << bad;
  EXPECT_EQ(Code{"QRN5001"}.as_str(), "QRN5001");
  EXPECT_EQ(guard_codes::RECURSION.as_str(), "QRN5009");
  EXPECT_EQ(extern_codes::REPLAY.as_str(), "QRN5032");
}

}  // namespace
}  // namespace quarn::diag
