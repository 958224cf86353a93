#pragma once
// The program takes no arguments; it answers only --help and --version, before any window.
#include <optional>

namespace CommandLine {

// Prints the help or the version on stdout when asked for and gives the exit status; nothing
// (start the program) otherwise. Any other argument is ignored, as it always was.
std::optional<int> Answer(int argc, char *argv[]);

} // namespace CommandLine
