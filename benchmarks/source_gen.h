// A generator of large, realistic Quarn source text for the front-end
// benchmarks: declarations, control flow, strings with interpolation,
// templates, multiline literals, comments and the whole operator set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarn::bench {

// At least `min_lines` lines of mostly ASCII source, the same text for the
// same seed. It reads like real code and parses without diagnostics on the
// current language line, but is not required to type-check.
std::string generate_quarn_source(size_t min_lines, uint32_t seed = 1);

// About `lines` lines (whole groups of ten) of one module whose every line
// type-checks: constants, bindings, operators, loops, blocks and functions,
// each group naming its own bindings.
std::string generate_checked_module(size_t lines);

// About `lines` lines (whole groups of five) of the checked module's
// straight-line code: constants, plain and typed bindings, operators and
// blocks, without functions, assignments or loops.
std::string generate_straight_line_module(size_t lines);
// Functions and closures, five lines a group: a function with a default and
// guards whose body makes and calls a lambda capturing a parameter, and a
// top-level lambda calling the function.
std::string generate_function_module(size_t lines);
// Top-level code the Python target writes today, ten lines a group: constants,
// arrays, structural records and updates, maps, sets, a lambda, an `if`
// without statements, an interpolated string with member, index, `??` and
// range reads, and `print`.
std::string generate_python_target_module(size_t lines);
// Top-level control flow in groups of ten lines: a `while` and a `for` with
// compound assignments, a `match` expression with a guard, a record
// destructuring `let`. Every line checks.
std::string generate_python_statements_module(size_t lines);
// Functions in groups of ten lines: one with defaulted parameters, an early
// `return` and a compound assignment, one calling it with and without the
// defaults, and top-level calls. Every line checks.
std::string generate_python_functions_module(size_t lines);
// Lambdas, callbacks and callable values in groups of ten lines: functions
// taking and returning callables, lambdas bound and captured, an array of
// callables indexed and passed on, array callbacks. Every line checks.
std::string generate_python_callables_module(size_t lines);
// Library calls in groups of ten lines: string split, trim, replace and
// contains, a typed map counted with insert and getOr, sortedBy with join, a
// set literal and contains, JSON.stringify, Math.max with named arguments out
// of order. Every line checks.
std::string generate_python_library_module(size_t lines);
// Values that need statements in groups of ten lines: a block with
// statements as an operand, an `if` and a `match` whose arms hold
// statements, a value-collecting `for`, a `loop` value and a `concurrent`
// join. Every line checks.
std::string generate_python_value_statements_module(size_t lines);
// Calls whose arguments need statements: known functions with named
// arguments out of order, a variadic call with a spread, a callable value,
// a record with field thunks, enum and newtype constructions.
std::string generate_python_statement_calls_module(size_t lines);
// Pipe stages in groups of ten lines: module functions bare and called with
// placeholders and named arguments, a lambda stage, a function held in a
// record field, String and Array method stages and a piped callback. Every
// line checks.
std::string generate_python_pipes_module(size_t lines);
// About `lines` lines (whole blocks of 58) of a program using every construct
// the Python target writes, plain and cooperative: records, enums and
// `match`, `impl` methods, variadic and named calls whose arguments need
// statements, closures, pipes, `?.`, maps, comprehensions, loops, `?`, JSON,
// string methods and `concurrent` arms. It checks clean, and `quarn run` and
// the Python bundle print the same.
std::string generate_python_full_module(size_t lines);

}  // namespace quarn::bench
