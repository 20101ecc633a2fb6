// The code table against the explanation registry: every code the toolchain
// can print has its record, with the same machine kind and phase, and every
// record names a code of the table.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "quarn_diag/code_table.h"
#include "quarn_diag/explain.h"

namespace quarn::diag {
namespace {

struct Row {
  std::string library, name, code, kind, phase;
};

const std::vector<Row>& table() {
  static const std::vector<Row> rows = {
#define QUARN_CODE(library, name, text, kind, phase) Row{#library, #name, text, kind, phase},
#include "quarn_diag/codes.def"
#undef QUARN_CODE
  };
  return rows;
}

TEST(CodeTable, EveryRowHasItsExplanationAndEveryExplanationItsRow) {
  std::set<std::string> codes, constants;
  for (const Row& row : table()) {
    SCOPED_TRACE(row.code);
    EXPECT_TRUE(Code{row.code}.is_well_formed());
    EXPECT_TRUE(codes.insert(row.code).second) << "two rows for one code";
    EXPECT_TRUE(constants.insert(row.library + "::" + row.name).second) << "two rows for one constant";
    const DiagnosticExplanation* record = explain_code(row.code);
    ASSERT_NE(record, nullptr) << "a code without an explanation record";
    EXPECT_EQ(record->machine_kind, row.kind);
    EXPECT_EQ(record->phase, row.phase);
  }
  for (const DiagnosticExplanation& record : explanations())
    EXPECT_TRUE(codes.count(record.code)) << record.code << " has a record but no row";
}

}  // namespace
}  // namespace quarn::diag
