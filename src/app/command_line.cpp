/*
 * Turns the arguments into one action for start-up to carry out, and builds the texts that the
 * version and help actions print. Nothing is printed here, so the caller chooses the stream and
 * the exit code.
 */
#include "app/command_line.hpp"

#include <filesystem>

#include "app/manifest/manifest.hpp"

namespace quillbox::app {

CommandLine read_command_line(std::span<const std::string> args) {
  CommandLine line;
  for (const std::string& arg : args) {
    // The first request to print wins; a refusal wins over everything.
    if (arg == "--version") {
      if (line.action == CommandLine::Action::run) line.action = CommandLine::Action::version;
    } else if (arg == "--help" || arg == "-h") {
      if (line.action == CommandLine::Action::run) line.action = CommandLine::Action::help;
    } else {
      // A lone "-" or an empty argument counts as unexpected, not as an option; the size test also
      // keeps front() off an empty string.
      const bool option = arg.size() > 1 && arg.front() == '-';
      return {CommandLine::Action::refuse,
              (option ? "unknown option " : "unexpected argument ") + arg + " (see --help)"};
    }
  }
  return line;
}

std::string version_text() {
  return std::string(product_name) + " " + std::string(product_version);
}

std::string help_text(std::string_view program) {
  std::string name = std::filesystem::path(std::string(program)).filename().string();
  // The path has no file name when it is empty or ends in a separator.
  if (name.empty()) name = std::string(product_name);
  return "Usage: " + name + " [--version | --help]\n\n" +
         "Shows the web application packaged beside this program (resources/config.json) in a\n"
         "window of its own.\n\n"
         "  --version   print the runtime's name and version, and end\n"
         "  -h, --help  print this help, and end\n";
}

}  // namespace quillbox::app
