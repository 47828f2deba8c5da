/*
 * Checks how a finished download gets its final place: the numbering of names, the move into the
 * user's Downloads folder, and the private folder a download is written to first. The tests run on
 * real files, links and folders below temporary folders and compare their state before and after.
 * The rule throughout is that nothing already in Downloads is replaced or written through, and
 * that a refused placement leaves the download where it was.
 */
#include "services/downloads.hpp"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace quillbox::services {
namespace {

using linux_services::testing::file_names;
using linux_services::testing::read_text;
using linux_services::testing::ScopedEnv;
using linux_services::testing::TempDir;

namespace fs = std::filesystem;

// Number 0 gives the name unchanged. Only the last extension is kept apart, so "archive.tar.gz"
// becomes "archive.tar (1).gz", and a name without one gets the number at its end.
TEST(NumberedName, NumbersTheStemAndKeepsTheLastExtension) {
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {"report.csv", 0, "report.csv"},       {"report.csv", 1, "report (1).csv"},
      {"report.csv", 12, "report (12).csv"}, {"archive.tar.gz", 1, "archive.tar (1).gz"},
      {"README", 1, "README (1)"},           {"页面.pdf", 2, "页面 (2).pdf"},
  };
  for (const auto& [name, n, expected] : cases) EXPECT_EQ(numbered_name(name, n), expected);
}

// A finished download in a private folder (under `private_parent`), the user's Downloads
// folder, and a folder elsewhere with a file a planted link may point at.
struct Placing {
  explicit Placing(const fs::path& private_parent = fs::temp_directory_path())
      : private_dir(private_parent) {
    fs::create_directories(downloads);
    fs::create_directories(elsewhere);
    std::ofstream(download) << "new,report\n";
    std::ofstream(victim) << "the user's own\n";
  }
  // Members are initialized in this order and the paths below are built from earlier ones, so the
  // two folders have to come first. The constructor's body then finds all paths ready.
  TempDir root;
  // Kept apart from `root` so that it can lie on a different file system from Downloads.
  TempDir private_dir;
  fs::path download = private_dir.path() / "report.csv";
  fs::path downloads = root.path() / "Downloads";
  fs::path elsewhere = root.path() / "elsewhere";
  fs::path victim = elsewhere / "victim.txt";
};

// Whatever holds a name in Downloads stays as it was; the download takes the first free name.
TEST(PlaceFile, ReplacesNothingAndFollowsNoLink) {
  struct Case {
    std::string what;
    // Takes the Placing as an argument because each run has new folders, whose paths are not known
    // when the table is built.
    std::function<void(Placing&)> plant;
    std::string placed;
  };
  const std::vector<Case> cases = {
      {"nothing", [](Placing&) {}, "report.csv"},
      {"a file",
       [](Placing& p) { std::ofstream(p.downloads / "report.csv") << "the user's own\n"; },
       "report (1).csv"},
      {"a link to a file elsewhere",
       [](Placing& p) { fs::create_symlink(p.victim, p.downloads / "report.csv"); },
       "report (1).csv"},
      {"a dangling link",
       [](Placing& p) {
         // The target is never created. A check that follows links would take this name for free,
         // and writing through it would create a file in `elsewhere`.
         fs::create_symlink(p.elsewhere / "autostart.desktop", p.downloads / "report.csv");
       },
       "report (1).csv"},
      {"a folder", [](Placing& p) { fs::create_directory(p.downloads / "report.csv"); },
       "report (1).csv"},
      {"a file, a link and a folder",
       [](Placing& p) {
         // These take the names for numbers 0, 1 and 2, so the first free one is number 3.
         std::ofstream(p.downloads / "report.csv") << "the user's own\n";
         fs::create_symlink(p.victim, p.downloads / "report (1).csv");
         fs::create_directory(p.downloads / "report (2).csv");
       },
       "report (3).csv"},
  };
  // A rename on the same file system; a copy from /dev/shm where that is another one.
  std::vector<fs::path> private_parents = {fs::temp_directory_path()};
  // The word struct is needed because a function named stat exists as well.
  struct stat tmp {
  }, shm{};
  // Different device numbers mean different file systems, which a rename cannot cross. If /dev/shm
  // is absent or on the same device, only the first parent is tested.
  if (::stat("/dev/shm", &shm) == 0 && ::stat(fs::temp_directory_path().c_str(), &tmp) == 0 &&
      tmp.st_dev != shm.st_dev)
    private_parents.push_back("/dev/shm");
  for (const auto& private_parent : private_parents) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what + " in the way, from " + private_parent.string());
      Placing p(private_parent);
      c.plant(p);
      std::map<std::string, fs::file_type> before;
      // symlink_status describes the link itself, so a dangling one is recorded as a link and not
      // as missing.
      for (const auto& entry : fs::directory_iterator(p.downloads))
        before[entry.path().filename().string()] = entry.symlink_status().type();

      const auto placed = place_file(p.download, p.downloads, "report.csv");
      ASSERT_TRUE(placed) << placed.error();
      EXPECT_EQ(*placed, p.downloads / c.placed);
      // Again without following links: the result has to be a regular file, not a link that leads
      // to one.
      EXPECT_EQ(fs::symlink_status(*placed).type(), fs::file_type::regular);
      EXPECT_EQ(read_text(*placed), "new,report\n");
      EXPECT_FALSE(fs::exists(fs::symlink_status(p.download)));
      // Everything that was there is there as it was, links pointing where they pointed.
      for (const auto& [name, type] : before) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fs::symlink_status(p.downloads / name).type(), type);
        if (type == fs::file_type::regular) {
          EXPECT_EQ(read_text(p.downloads / name), "the user's own\n");
        } else if (type == fs::file_type::symlink) {
          // Only the folder is compared, because the links in the table point to different names
          // in it.
          EXPECT_EQ(fs::read_symlink(p.downloads / name).parent_path(), p.elsewhere);
        } else if (type == fs::file_type::directory) {
          EXPECT_TRUE(fs::is_empty(p.downloads / name));
        }
      }
      // Exactly one new entry, so no temporary name may be left from the copy either.
      EXPECT_EQ(file_names(p.downloads).size(), before.size() + 1);
      EXPECT_EQ(read_text(p.victim), "the user's own\n");
      // Shows that the target of the dangling link was not created.
      EXPECT_EQ(file_names(p.elsewhere), std::set<std::string>{"victim.txt"});
    }
  }
}

// What cannot be placed stays where it was, and nothing is made in Downloads.
TEST(PlaceFile, RefusesOtherNamesAndGivesUpAfterItsAttempts) {
  Placing p;
  // An empty name, the two dot names and names with a separator do not name a file directly in the
  // folder.
  for (const std::string name : {"", ".", "..", "../report.csv", "a/b.csv"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(place_file(p.download, p.downloads, name));
  }
  EXPECT_FALSE(place_file(p.download, p.root.path() / "missing", "report.csv"));
  // Takes the names for numbers 0 to place_attempts - 1, so each attempt meets a name in use.
  for (int n = 0; n < place_attempts; ++n)
    fs::create_symlink(p.victim, p.downloads / numbered_name("report.csv", n));
  const auto placed = place_file(p.download, p.downloads, "report.csv");
  // Stops here on an unexpected success, because the next line reads the error.
  ASSERT_FALSE(placed);
  EXPECT_NE(placed.error().find("no free name"), std::string::npos) << placed.error();
  EXPECT_EQ(read_text(p.download), "new,report\n");
  EXPECT_EQ(file_names(p.downloads).size(), static_cast<std::size_t>(place_attempts));
  EXPECT_EQ(read_text(p.victim), "the user's own\n");
}

// The download's own folder is new and the user's only, and goes with everything in it, the
// engine's temporary files of a failed download included.
TEST(PrivateDownload, WritesInANewFolderOfItsOwnAndLeavesNothingBehind) {
  TempDir home;
  // Points the cache at the temporary home, where `folder` below expects the private folders.
  ScopedEnv cache("XDG_CACHE_HOME", (home.path() / "cache").c_str());
  const fs::path downloads = home.path() / "Downloads";
  fs::create_directories(downloads);
  // Holds the wanted name, so the completed download has to end as "report (1).csv".
  std::ofstream(downloads / "report.csv") << "the user's own\n";
  const fs::path folder = home.path() / "cache" / "org.example.app" / "downloads";

  // The completed run comes first and adds one file; the failed run must add none, which the
  // listing after the loop confirms.
  for (const bool completes : {true, false}) {
    SCOPED_TRACE(completes ? "completed" : "failed");
    fs::path written;
    {
      auto first = PrivateDownload::start("org.example.app", downloads / "report.csv");
      // A second download to the same target at the same time has to get a folder of its own. It
      // is never finished, so its cleanup is tested in both runs.
      auto second = PrivateDownload::start("org.example.app", downloads / "report.csv");
      ASSERT_TRUE(first && second);
      written = first->file();
      EXPECT_EQ(written.filename(), "report.csv");
      // The layout is the shared folder, then one folder for each download, then the file.
      EXPECT_EQ(written.parent_path().parent_path(), folder);
      EXPECT_NE(written.parent_path(), second->file().parent_path());
      // The mask leaves only the permission bits, which must give the owner full access and others
      // none.
      EXPECT_EQ(fs::status(written.parent_path()).permissions() & fs::perms::mask,
                fs::perms::owner_all);
      EXPECT_TRUE(fs::is_empty(written.parent_path()));
      // fs::path(written) makes a copy, so `written` keeps its value, and += extends the file name
      // without adding a path component. In the failed run this partial file stays for the cleanup
      // to remove.
      std::ofstream(fs::path(written) += ".wkdownload") << "new,re";
      if (completes) {
        // The file has to stand under its expected name before finish() can place it.
        fs::rename(fs::path(written) += ".wkdownload", written);
        EXPECT_EQ(first->finish(), downloads / "report (1).csv");
      }
    }
    // Both objects went out of scope with the block above, so their folders must be gone while the
    // shared one remains.
    EXPECT_TRUE(fs::is_empty(folder));
  }
  EXPECT_EQ(file_names(downloads), (std::set<std::string>{"report.csv", "report (1).csv"}));
  EXPECT_EQ(read_text(downloads / "report (1).csv"), "new,re");
  EXPECT_EQ(read_text(downloads / "report.csv"), "the user's own\n");
}

}  // namespace
}  // namespace quillbox::services
