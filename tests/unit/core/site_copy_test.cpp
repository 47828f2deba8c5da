// What of a site goes into a package: links, repository and editor files, environment files
// and exclusions.
#include "pack/site_copy.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "core/platform.hpp"
#include "support.hpp"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// site/ with pages, a .git folder, environment files at two depths and links that stay inside;
// outside/ beside it holds what a link must not reach.
class SiteCopy : public testing::Test {
 protected:
  void SetUp() override {
    write_file(site() / "index.html", "home");
    write_file(site() / "sub/page.html", "page");
    write_file(site() / ".git/config", "[core]");
    write_file(site() / ".env.local", "SECRET=1");
    write_file(site() / "sub/.env", "SECRET=2");
    write_file(site() / ".well-known/security.txt", "kept");
    write_file(dir.path() / "outside/secret.txt", "not for the package");
    try {
      // Link targets are stored as written and resolve from the folder that holds the link, so
      // "../.env.local" inside sub means the file at the top of the site.
      fs::create_symlink("index.html", site() / "home.html");
      fs::create_directory_symlink("sub", site() / "alias");
      fs::create_directory_symlink("..", site() / "sub/up");  // a loop inside the site
      fs::create_symlink("../.env.local", site() / "sub/settings.txt");
      fs::create_directory_symlink(".git", site() / "history");
    } catch (const fs::filesystem_error& e) {
      // Creating links can fail, for example on Windows without the needed privilege. A skip in
      // SetUp also keeps the test body from running.
      GTEST_SKIP() << "no symbolic links here: " << e.what();
    }
  }
  fs::path site() const { return dir.path() / "site"; }
  // Lies outside site(), so the copy never lands in its own source. SetUp does not create it,
  // which leaves that to copy_site.
  fs::path out() const { return dir.path() / "out/www"; }

  test::TempDir dir;
};

TEST_F(SiteCopy, LeavesOutHiddenFilesAndCopiesLinksThatStayInside) {
  const auto plan = pack::plan_site_copy(site(), false);
  ASSERT_TRUE(plan) << plan.error();
  // Links into what is left out are left out with it.
  EXPECT_EQ(plan->left_out,
            (std::vector<fs::path>{".env.local", ".git", "history", fs::path("sub") / ".env",
                                   fs::path("sub") / "settings.txt"}));
  // Links to folders, here alias and sub/up, add nothing to the count, whereas a link to a file
  // counts as a file.
  EXPECT_EQ(plan->files, 4u);  // index, page, security.txt, home.html
  ASSERT_TRUE(pack::copy_site(*plan, out()));

  EXPECT_EQ(read_file(out() / "index.html"), "home");
  EXPECT_EQ(read_file(out() / "sub/page.html"), "page");
  EXPECT_EQ(read_file(out() / ".well-known/security.txt"), "kept");
  // symlink_status does not follow links, so this proves that home.html became a real file with
  // its target's text. Links to folders stay links with their relative target unchanged, so the
  // loop at sub/up is never unrolled.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out() / "home.html")));
  EXPECT_EQ(read_file(out() / "home.html"), "home");
  EXPECT_EQ(fs::read_symlink(out() / "alias"), "sub");
  EXPECT_EQ(fs::read_symlink(out() / "sub/up"), "..");
  EXPECT_EQ(read_file(out() / "alias/page.html"), "page");
  for (const char* hidden : {".git", ".env.local", "sub/.env", "sub/settings.txt", "history"}) {
    // Without symlink_status, a copied link whose target was left out, such as history to .git,
    // would count as absent and the mistake would go unseen.
    EXPECT_FALSE(fs::exists(fs::symlink_status(out() / hidden))) << hidden;
  }
}

TEST_F(SiteCopy, IncludeHiddenKeepsEverything) {
  const auto plan = pack::plan_site_copy(site(), true);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_TRUE(plan->left_out.empty());
  ASSERT_TRUE(pack::copy_site(*plan, out()));
  EXPECT_EQ(read_file(out() / ".git/config"), "[core]");
  EXPECT_EQ(read_file(out() / ".env.local"), "SECRET=1");
  EXPECT_EQ(read_file(out() / "sub/.env"), "SECRET=2");
  // SECRET=1 is the text of the top .env.local, not of sub/.env beside the link, so the value
  // shows which file was read.
  EXPECT_EQ(read_file(out() / "sub/settings.txt"), "SECRET=1");
  EXPECT_EQ(fs::read_symlink(out() / "history"), ".git");
}

TEST_F(SiteCopy, RefusesALinkOutOfTheSiteOrToNothingNamingIt) {
  struct Case {
    fs::path link;
    fs::path target;
    bool folder;
    std::string message_part;
  };
  // The first two targets exist, so they are refused for where they lie and not for being missing.
  // From sub, "../../outside" climbs past site to the folder next to it.
  for (const Case& c : std::vector<Case>{
           {"sub/leak.txt", "../../outside/secret.txt", false, "leads out of the site"},
           {"outside", "../outside", true, "leads out of the site"},
           {"root", "/", true, "leads out of the site"},
           {"gone.html", "missing.html", false, "leads nowhere"},
       }) {
    const fs::path link = site() / c.link;
    // Windows keeps separate kinds of link for files and folders, so the right call must be chosen
    // there.
    if (c.folder) {
      fs::create_directory_symlink(c.target, link);
    } else {
      fs::create_symlink(c.target, link);
    }
    const auto plan = pack::plan_site_copy(site(), false);
    ASSERT_FALSE(plan) << c.link;
    EXPECT_NE(plan.error().find(path_to_utf8(link)), std::string::npos) << plan.error();
    EXPECT_NE(plan.error().find(c.message_part), std::string::npos) << plan.error();
    // Removes the link itself, not its target. Left in place, it would make the next plan fail
    // too, perhaps naming the wrong link.
    fs::remove(link);
  }
}

// A leading dot is not enough to be hidden: .htaccess and .well-known stay in. Names count as a
// whole, so .idea is hidden but .idea-board is not, while .env also covers longer names such as
// .env.local.
TEST(HiddenByDefault, NamesRepositoryEditorAndEnvironmentFilesOnly) {
  for (const char* name : {".git", ".hg", ".svn", ".gitignore", ".gitattributes", ".gitmodules",
                           ".hgignore", ".editorconfig", ".vscode", ".idea", ".env", ".env.local",
                           ".env.production"}) {
    EXPECT_TRUE(pack::is_hidden_by_default(name)) << name;
  }
  for (const char* name : {".well-known", "env", "git", ".htaccess", "my.env", "gitignore",
                           ".idea-board", "vscode"}) {
    EXPECT_FALSE(pack::is_hidden_by_default(name)) << name;
  }
}

TEST(Exclusion, MatchesNamesAtAnyDepthAndPathsFromTheTop) {
  struct Case {
    const char* pattern;
    const char* path;
    bool folder;
    bool matches;
  };
  for (const Case& c : std::vector<Case>{
           {"*.map", "app.js.map", false, true},
           {"*.map", "js/deep/app.js.map", false, true},
           {"*.map", "maps/app.js", false, false},
           {"draft?.html", "a/draft1.html", false, true},
           {"draft?.html", "a/draft10.html", false, false},
           {"docs", "guide/docs", true, true},
           {"docs/", "guide/docs", false, false},  // a trailing "/": folders only
           {"docs/", "docs", true, true},
           {"docs/*.md", "docs/a.md", false, true},
           {"docs/*.md", "docs/sub/a.md", false, false},  // "*" stays within one name
           {"docs/*.md", "guide/docs/a.md", false, false},
           {"docs/**.md", "docs/sub/a.md", false, true},
           {"/index.html", "index.html", false, true},
           {"/index.html", "sub/index.html", false, false},
           {"**/test", "a/b/test", true, true},
           {"*", "anything", false, true},
       }) {
    EXPECT_EQ(pack::matches_exclusion(c.pattern, c.path, c.folder), c.matches)
        << c.pattern << " " << c.path;
  }
}

// Exclusions are reported in their own list, apart from left_out. The folder sub stands for its
// contents, so sub/page.html is not listed, and alias is caught through its target, as its own
// name does not match "sub/".
TEST_F(SiteCopy, ExclusionsLeaveOutFoldersWithWhatTheyHoldAndLinksIntoThem) {
  const auto plan = pack::plan_site_copy(site(), false, {"sub/"});
  ASSERT_TRUE(plan) << plan.error();
  // "alias" leads to sub: it would carry sub in under another name.
  EXPECT_EQ(plan->excluded, (std::vector<fs::path>{"alias", "sub"}));
  ASSERT_TRUE(pack::copy_site(*plan, out()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(out() / "sub")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(out() / "alias")));
  EXPECT_EQ(read_file(out() / "home.html"), "home");
}

}  // namespace
}  // namespace quillbox
