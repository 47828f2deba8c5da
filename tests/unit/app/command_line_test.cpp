/*
 * Pins down how command-line arguments turn into an action, and what the help text says. A table
 * of argument lists runs through one parameterized test that compares both the action and the
 * exact refusal message. The help text is checked separately, by its opening, its options and its
 * final newline.
 */
#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillbox::app {
namespace {

using Action = CommandLine::Action;

// The refusal defaults to empty, so a row that names none also asserts that no message was
// produced.
struct LineCase {
  std::vector<std::string> args;
  Action action;
  std::string refusal = "";
};

class ReadCommandLine : public testing::TestWithParam<LineCase> {};

TEST_P(ReadCommandLine, AsksForWhatItSays) {
  const auto line = read_command_line(GetParam().args);
  EXPECT_EQ(line.action, GetParam().action);
  EXPECT_EQ(line.refusal, GetParam().refusal);
}

// The arguments exclude the program name, so an empty list means a plain run. Matching is
// case-sensitive, and a lone "-" counts as an argument while "--" counts as an option.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadCommandLine,
    testing::Values(
        LineCase{.args = {}, .action = Action::run},
        LineCase{.args = {"--version"}, .action = Action::version},
        LineCase{.args = {"--help"}, .action = Action::help},
        LineCase{.args = {"-h"}, .action = Action::help},
        // The first request to print wins.
        LineCase{.args = {"--help", "--version"}, .action = Action::help},
        // A mistake anywhere is refused, even beside a request to print.
        LineCase{.args = {"--version", "--verbose"},
                 .action = Action::refuse,
                 .refusal = "unknown option --verbose (see --help)"},
        LineCase{.args = {"-v"},
                 .action = Action::refuse,
                 .refusal = "unknown option -v (see --help)"},
        LineCase{.args = {"--"}, .action = Action::refuse,
                 .refusal = "unknown option -- (see --help)"},
        LineCase{.args = {"notes.txt"},
                 .action = Action::refuse,
                 .refusal = "unexpected argument notes.txt (see --help)"},
        LineCase{.args = {"-"}, .action = Action::refuse,
                 .refusal = "unexpected argument - (see --help)"},
        LineCase{.args = {"--Help"},
                 .action = Action::refuse,
                 .refusal = "unknown option --Help (see --help)"}));

TEST(HelpText, NamesTheProgramAsItWasStartedAndEveryOption) {
  // Only the last path component may reach the usage line: /opt/notes/notes gives "notes".
  const std::string help = help_text("/opt/notes/notes");
  EXPECT_TRUE(help.starts_with("Usage: notes [--version | --help]\n")) << help;
  EXPECT_NE(help.find("--version"), std::string::npos);
  EXPECT_NE(help.find("-h, --help"), std::string::npos);
  EXPECT_TRUE(help.ends_with("\n"));
  // With an empty program name the usage line falls back to "quillbox".
  EXPECT_TRUE(help_text("").starts_with("Usage: quillbox ")) << help_text("");
}

}  // namespace
}  // namespace quillbox::app
