// Which link scripts and extensions a configuration attaches, and what the scripts do in a page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "policy/page_scripts.hpp"
#include "policy/policy.hpp"

namespace quillbox {
namespace {

using testing_support::TempDir;

TEST(LinkPolicy, ExtensionScriptOrNothing) {
  struct Case {
    bool new_window_in_browser, no_new_window;
    bool opener, same_window_script;
  };
  const std::vector<Case> cases = {
      {true, true, true, false},
      {true, false, true, false},
      {false, true, false, true},
      {false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.new_window_in_browser) + "/" + std::to_string(c.no_new_window));
    const Settings settings{.no_new_window = c.no_new_window,
                            .new_window_in_browser = c.new_window_in_browser};
    const auto builder = assemble(settings, 0, shell::Services{});
    EXPECT_EQ(std::ranges::count(builder.extensions, shell::Extension::opener), c.opener ? 1 : 0);
    EXPECT_EQ(std::ranges::count(builder.page_scripts, std::string(LINK_PAGE_SCRIPT)),
              c.opener ? 1 : 0);
    EXPECT_EQ(main_window_settings(settings).initialization_scripts,
              c.same_window_script ? std::vector<std::string>{std::string(SAME_WINDOW_LINK_SCRIPT)}
                                   : std::vector<std::string>{});
  }
}

TEST(PageScripts, BehaveAsIntendedInAPage) {
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  TempDir dir;
  const auto same_window = dir.write("same_window.js", std::string(SAME_WINDOW_LINK_SCRIPT));
  const auto link = dir.write("link.js", std::string(LINK_PAGE_SCRIPT));
  const std::string command = "node '" QUILLBOX_PAGE_SCRIPTS_TEST "' '" + same_window.string() +
                              "' '" + link.string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace quillbox
