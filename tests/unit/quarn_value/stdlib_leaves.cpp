// Vector leaves of the numeric, calendar, path and argument-list natives:
// big integers, decimals, dates, math, logical paths and `Cli`.
#include <utility>

#include "quarn_value/bigint_natives.h"
#include "quarn_value/cli_natives.h"
#include "quarn_value/date_natives.h"
#include "quarn_value/decimal_natives.h"
#include "quarn_value/math_natives.h"
#include "quarn_value/path_natives.h"
#include "vector_codec.h"
#include "vector_leaves.h"

namespace quarn::value::testing {

// Adds one entry per native to the caller's table, keyed by the exact function name. The number
// given to `native` is how many arguments the function takes, so it has to change together with
// the function's signature. Assigning through the subscript replaces an entry already stored under
// the same name without any notice, so a copied line whose key was not edited loses a leaf.
void add_stdlib_leaves(LeafTable& t) {
  t["builtin_bigint_from_int"] = native<1>(builtin_bigint_from_int);
  t["builtin_bigint_parse"] = native<2>(builtin_bigint_parse);
  t["builtin_bigint_to_string"] = native<2>(builtin_bigint_to_string);
  t["builtin_bigint_to_int"] = native<1>(builtin_bigint_to_int);
  t["builtin_bigint_div"] = native<2>(builtin_bigint_div);
  t["builtin_bigint_mod"] = native<2>(builtin_bigint_mod);

  // The counts differ from the big integer group even where the names match: parsing and printing
  // take one argument here and two there, and division takes four instead of two.
  t["builtin_decimal_from_int"] = native<1>(builtin_decimal_from_int);
  t["builtin_decimal_parse"] = native<1>(builtin_decimal_parse);
  t["builtin_decimal_to_string"] = native<1>(builtin_decimal_to_string);
  t["builtin_decimal_scale"] = native<1>(builtin_decimal_scale);
  t["builtin_decimal_to_int"] = native<1>(builtin_decimal_to_int);
  t["builtin_decimal_round"] = native<3>(builtin_decimal_round);
  t["builtin_decimal_div"] = native<4>(builtin_decimal_div);

  // Only building a date from its three parts and adding days take more than the single date or
  // text.
  t["builtin_date_from_ymd"] = native<3>(builtin_date_from_ymd);
  t["builtin_date_parse_iso"] = native<1>(builtin_date_parse_iso);
  t["builtin_date_to_iso"] = native<1>(builtin_date_to_iso);
  t["builtin_date_add_days"] = native<2>(builtin_date_add_days);
  t["builtin_date_year"] = native<1>(builtin_date_year);
  t["builtin_date_month"] = native<1>(builtin_date_month);
  t["builtin_date_day"] = native<1>(builtin_date_day);

  // All of these take one number or text, except `min` and `max`, which compare two.
  t["builtin_math_sqrt"] = native<1>(builtin_math_sqrt);
  t["builtin_math_abs"] = native<1>(builtin_math_abs);
  t["builtin_math_floor"] = native<1>(builtin_math_floor);
  t["builtin_math_ceil"] = native<1>(builtin_math_ceil);
  t["builtin_math_round"] = native<1>(builtin_math_round);
  t["builtin_math_sin"] = native<1>(builtin_math_sin);
  t["builtin_math_cos"] = native<1>(builtin_math_cos);
  t["builtin_math_tan"] = native<1>(builtin_math_tan);
  t["builtin_math_min"] = native<2>(builtin_math_min);
  t["builtin_math_max"] = native<2>(builtin_math_max);
  t["builtin_math_is_nan"] = native<1>(builtin_math_is_nan);
  t["builtin_math_is_finite"] = native<1>(builtin_math_is_finite);
  t["builtin_math_parse_float"] = native<1>(builtin_math_parse_float);

  // Joining and replacing the extension need a second argument; the others work from a single
  // value.
  t["builtin_path_from"] = native<1>(builtin_path_from);
  t["builtin_path_cwd_relative"] = native<1>(builtin_path_cwd_relative);
  t["builtin_path_project"] = native<1>(builtin_path_project);
  t["builtin_path_join"] = native<2>(builtin_path_join);
  t["builtin_path_parent"] = native<1>(builtin_path_parent);
  t["builtin_path_file_name"] = native<1>(builtin_path_file_name);
  t["builtin_path_extension"] = native<1>(builtin_path_extension);
  t["builtin_path_with_extension"] = native<2>(builtin_path_with_extension);
  t["builtin_path_normalize"] = native<1>(builtin_path_normalize);
  t["builtin_path_to_string"] = native<1>(builtin_path_to_string);

  // The first three take a second argument besides the argument list, while `positionals` needs
  // only the list.
  t["builtin_cli_has_flag"] = native<2>(builtin_cli_has_flag);
  t["builtin_cli_option"] = native<2>(builtin_cli_option);
  t["builtin_cli_options"] = native<2>(builtin_cli_options);
  t["builtin_cli_positionals"] = native<1>(builtin_cli_positionals);
}

}  // namespace quarn::value::testing
