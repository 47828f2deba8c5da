// What the runtime's command line asks for: the application, or its version or help, which
// print and end without a window. Anything else is refused with a line: a mistyped option
// must not start the application as if nothing were said.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quillbox::app {

struct CommandLine {
  enum class Action { run, version, help, refuse };
  Action action = Action::run;
  std::string refusal;  // with `refuse`: what was wrong, one line
};

// `args` are the arguments after the program's own name.
CommandLine read_command_line(std::span<const std::string> args);

// "quillbox 1.0.0": the runtime's name and version.
std::string version_text();
// The help, ending with a newline; `program` is the name the program was started by.
std::string help_text(std::string_view program);

}  // namespace quillbox::app
