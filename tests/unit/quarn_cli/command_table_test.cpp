// The command table: every form belongs to a command word of the table, and
// the usage text names every word the driver knows.
#include <gtest/gtest.h>

#include <string>

#include "quarn_cli/commands.h"
#include "quarn_cli/info_commands.h"

namespace quarn::cli {
namespace {

// The columns these tests check; the macro below drops `types` and `handler`. An empty `sub` marks
// a form without a subcommand.
struct FormRow {
  std::string_view word, sub;
  size_t min_words, max_words;
};

constexpr FormRow kFormRows[] = {
#define QUARN_FORM(word, sub, min_words, max_words, types, handler) FormRow{word, sub, min_words, max_words},
#include "quarn_cli/commands.def"
#undef QUARN_FORM
};

TEST(CommandTable, EveryFormHasItsWordAndASoundArity) {
  for (const FormRow& form : kFormRows) {
    SCOPED_TRACE(std::string(form.word) + " " + std::string(form.sub));
    EXPECT_NE(find_command(form.word), nullptr);
    EXPECT_LE(form.min_words, form.max_words);
    // The subcommand counts as a word, so a form that has one needs at least two.
    EXPECT_GE(form.min_words, form.sub.empty() ? 1u : 2u);
  }
}

TEST(CommandTable, KnownWordsAppearInTheUsageText) {
  const std::string_view usage = usage_text();
  size_t known = 0;
// Each table row expands to its own check. The four leading spaces and the trailing space keep a
// command from matching inside a longer word of the usage text.
#define QUARN_COMMAND(word, is_known, flags)                                             \
  if (is_known) {                                                                        \
    ++known;                                                                             \
    EXPECT_NE(usage.find(std::string("    ") + word + " "), std::string_view::npos) << word; \
  }
#include "quarn_cli/commands.def"
#undef QUARN_COMMAND
  // Keeps the test from passing when the table yields few or no known rows.
  EXPECT_GT(known, 20u);
}

}  // namespace
}  // namespace quarn::cli
