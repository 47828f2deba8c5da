// How quillbox speaks: product lines on standard output, warnings on standard error, and the
// one fatal error that ends the process. Every line of the program goes through here.
#pragma once

#include <string_view>

namespace quillbox {

// One line on standard output, flushed. A windowed process may have no standard output: the
// line is then dropped without error, and later lines try again.
void print_line(std::string_view line);

// One line "quillbox: <text>" on standard error, for what went wrong but lets the run go on.
void warn(std::string_view text);

// Writes the message as one line to standard error and ends the process at once with a
// non-zero status. No clean-up runs.
[[noreturn]] void fatal(std::string_view message);
// The line of a fatal error, for a caller that has one more thing to do before it ends the
// process with EXIT_FAILURE (a windowed program shows the error in a box).
void fatal_line(std::string_view message);

}  // namespace quillbox
