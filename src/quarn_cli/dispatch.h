// The quarn driver: reads the command line and runs one command.
#pragma once

#include <string>
#include <vector>

namespace quarn::cli {

// Runs the arguments after the program name; returns the exit status.
int run_driver(std::vector<std::string> args);

}  // namespace quarn::cli
