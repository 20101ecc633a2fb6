// One row of the v5.4 gate as its phase check sees it, and the checks of the
// package phases, which take a whole package directory instead of one file.
#pragma once

#include <string>

#include "corpus-extract/manifests.h"
#include "quarn_corpus/gates.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::corpus {

struct V54Row {
  const std::string& area_dir;
  const std::string& label;
  syntax::LangVersion line;
  const quarn::corpus::V52Fixture& fields;
  Report& report;

  // Prints "{label}: {why}"; always false, so a check can return it.
  bool fail(const std::string& why) const {
    report.failure(label + ": " + why);
    return false;
  }
};

bool check_v54_package_check_row(const V54Row& row);
bool check_v54_package_emit_row(const V54Row& row);
bool check_v54_package_native_emit_row(const V54Row& row);
bool check_v54_package_run_row(const V54Row& row);
bool check_v54_package_test_row(const V54Row& row);
bool check_v54_package_doc_row(const V54Row& row);
bool check_v54_package_build_run_row(const V54Row& row);

}  // namespace quarn::corpus
