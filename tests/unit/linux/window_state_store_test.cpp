/*
 * Checks how the window-state store turns window placements into one record per label and carries
 * those records through a JSON file. The tests put data in with record and moved, look at it with
 * get and to_json, and write it with save; a second store on the same path plays the next start of
 * the application. A store reads its file and prints its complaints while it is constructed, so
 * tests of damaged files write the text first and start capturing standard error before the
 * constructor.
 */
#include "services/window_state_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/shell.hpp"
#include "temp_dir.hpp"

namespace quillbox::linux_services {
namespace {

using services::WindowState;
using services::WindowStateStore;
using testing::file_names;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;

// Placements made here claim a known position, so a case without one has to clear position_known
// afterwards. The trailing flags run maximized, minimized, visible, decorated, fullscreen, which
// is not the order of the initializer below: false, false, true, true, true is a fullscreen
// window.
shell::Placement snap(std::uint32_t width, std::uint32_t height, std::int32_t x, std::int32_t y,
                      bool maximized = false, bool minimized = false, bool visible = true,
                      bool decorated = true, bool fullscreen = false) {
  return {.width = width,
          .height = height,
          .x = x,
          .y = y,
          .position_known = true,
          .maximized = maximized,
          .minimized = minimized,
          .fullscreen = fullscreen,
          .visible = visible,
          .decorated = decorated};
}

// The temporary stream is closed at the end of the statement, so the text is in the file before a
// store opens it. An ofstream creates no folders: the parent must exist.
void write_text(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

class WindowStateStoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Built from dir, so it must stay declared after it. The app.id folder is not created here,
  // which leaves that to save, or to the tests that put something there themselves.
  std::filesystem::path file = dir.path() / "app.id" / shell::window_state_file_name;
};

// ---- the save rule ----

struct SaveRuleCase {
  const char* name;
  shell::Placement now;
  std::uint32_t flags;
  WindowState expected;
  friend void PrintTo(const SaveRuleCase& c, std::ostream* out) { *out << c.name; }
};

// Every case starts from this record of "main".
constexpr WindowState before{800, 600, 10, 20, 1, 2, false, true, true, false};

class SaveRuleTest : public ::testing::TestWithParam<SaveRuleCase> {};

TEST_P(SaveRuleTest, RecordsOnlyWhatTheRuleAllows) {
  TempDir dir;
  WindowStateStore store(dir.path() / shell::window_state_file_name);
  // Builds the starting record with its previous position. The record call puts the window at
  // 10,20; the move to 1,2 makes 10,20 the previous place, and the move back makes 1,2 the
  // previous one. A record call alone could not do this, since it leaves prev_x and prev_y as they
  // are.
  store.record("main", snap(800, 600, 10, 20, false, false, true, true, false), shell::state_all);
  store.moved("main", 1, 2);
  store.moved("main", 10, 20);
  // An assertion here ends the case, so a wrong start is not mistaken for a broken save rule.
  ASSERT_EQ(store.get("main"), before);

  store.record("main", GetParam().now, GetParam().flags);
  EXPECT_EQ(store.get("main"), GetParam().expected);
}

constexpr std::uint32_t size_and_position = shell::state_size | shell::state_position;

// Size and position are taken only from a window that is neither maximized, minimized nor
// fullscreen; the four booleans change only when the flags ask for more than size and position. So
// all_maximized keeps 800x600 at 10,20 yet records maximized true and decorated false. A zero in
// one dimension drops the whole size but not the position: 1024x0 at -5,30 gives 800x600 at -5,30.
// The previous position stays 1,2 throughout, since record does not count as a move.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveRuleTest,
    ::testing::Values(
        SaveRuleCase{"normal",
                     snap(1024, 700, -5, 30),
                     size_and_position,
                     {1024, 700, -5, 30, 1, 2, false, true, true, false}},
        SaveRuleCase{"maximized", snap(1920, 1080, 0, 0, true), size_and_position, before},
        SaveRuleCase{"minimized", snap(1024, 700, -5, 30, false, true), size_and_position, before},
        SaveRuleCase{"zero_width",
                     snap(0, 700, -5, 30),
                     size_and_position,
                     {800, 600, -5, 30, 1, 2, false, true, true, false}},
        SaveRuleCase{"zero_height",
                     snap(1024, 0, -5, 30),
                     size_and_position,
                     {800, 600, -5, 30, 1, 2, false, true, true, false}},
        SaveRuleCase{"fullscreen", snap(1920, 1080, 0, 0, false, false, true, true, true),
                     size_and_position, before},
        SaveRuleCase{"size_only",
                     snap(1024, 700, -5, 30),
                     shell::state_size,
                     {1024, 700, 10, 20, 1, 2, false, true, true, false}},
        SaveRuleCase{"position_only",
                     snap(1024, 700, -5, 30),
                     shell::state_position,
                     {800, 600, -5, 30, 1, 2, false, true, true, false}},
        SaveRuleCase{"maximized_flag_untouched_by_size_and_position",
                     snap(1920, 1080, 0, 0, true, false, false, false, true), size_and_position,
                     before},
        SaveRuleCase{"all_maximized",
                     snap(1920, 1080, 0, 0, true, false, true, false, false),
                     shell::state_all,
                     {800, 600, 10, 20, 1, 2, true, true, false, false}},
        SaveRuleCase{"all_hidden_frameless",
                     snap(640, 480, 7, 8, false, false, false, false, false),
                     shell::state_all,
                     {640, 480, 7, 8, 1, 2, false, false, false, false}},
        SaveRuleCase{"all_fullscreen",
                     snap(1920, 1080, 0, 0, false, false, true, true, true),
                     shell::state_all,
                     {800, 600, 10, 20, 1, 2, false, true, true, true}},
        SaveRuleCase{"nothing", snap(1, 1, 1, 1, true, false, false, false, true), 0, before},
        // Wayland tells no position: the size is kept, the old position stays.
        SaveRuleCase{"position_unknown",
                     [] {
                       auto now = snap(1024, 700, 0, 0);
                       now.position_known = false;
                       return now;
                     }(),
                     size_and_position,
                     {1024, 700, 10, 20, 1, 2, false, true, true, false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowStateStoreTest, NewLabelStartsFromDefaults) {
  WindowStateStore store(file);
  store.record("new-window", snap(0, 0, 3, 4, false, false, true, true, false), size_and_position);
  // A new label's record starts at zero with visible and decorated true. Only 3,4 comes from the
  // placement: the 0x0 size is not taken, and the flags leave out the rest. The previous position
  // stays 0,0, unlike after a first move.
  EXPECT_EQ(store.get("new-window"), (WindowState{0, 0, 3, 4, 0, 0, false, true, true, false}));
  EXPECT_EQ(store.get("main"), std::nullopt);
}

// ---- moves ----

TEST_F(WindowStateStoreTest, PreviousPositionFollowsMoves) {
  WindowStateStore store(file);
  struct Step {
    std::int32_t x, y, prev_x, prev_y;
  };
  // Each pair holds the move and then the state expected after it; the last two numbers of a move
  // are unused. The steps run on one store and build on each other: from 150,250 with previous
  // 100,200, a move to -30,40 gives previous 150,250.
  const std::vector<std::pair<Step, Step>> steps = {
      {{100, 200, 0, 0}, {100, 200, 100, 200}},  // first move of an unknown window
      {{150, 250, 0, 0}, {150, 250, 100, 200}},
      {{150, 250, 0, 0}, {150, 250, 100, 200}},  // same place: a resize, not a move
      {{-30, 40, 0, 0}, {-30, 40, 150, 250}},
  };
  for (const auto& [move, expected] : steps) {
    store.moved("main", move.x, move.y);
    auto state = store.get("main");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->x, expected.x);
    EXPECT_EQ(state->y, expected.y);
    EXPECT_EQ(state->prev_x, expected.prev_x);
    EXPECT_EQ(state->prev_y, expected.prev_y);
  }
}

// ---- the file ----

TEST_F(WindowStateStoreTest, WritesFieldsInOrderWithTwoSpaceIndentation) {
  WindowStateStore store(file);
  store.record("main", snap(1024, 768, 100, 50, false, false, true, true, false), shell::state_all);
  store.moved("main", 120, 60);
  // Maximized and fullscreen, so its 640x480 at -1920,0 is not recorded and the file shows zeros,
  // while the four booleans are taken.
  store.record("new-window", snap(640, 480, -1920, 0, true, false, false, false, true),
               shell::state_all);
  ASSERT_TRUE(store.save());

  const std::string expected = R"({
  "main": {
    "width": 1024,
    "height": 768,
    "x": 120,
    "y": 60,
    "prev_x": 100,
    "prev_y": 50,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  },
  "new-window": {
    "width": 0,
    "height": 0,
    "x": 0,
    "y": 0,
    "prev_x": 0,
    "prev_y": 0,
    "maximized": true,
    "visible": false,
    "decorated": false,
    "fullscreen": true
  }
}
)";
  EXPECT_EQ(read_text(file), expected);
  EXPECT_EQ(store.to_json(), expected);
}

TEST_F(WindowStateStoreTest, SavedStateIsLoadedBack) {
  WindowStateStore first(file);
  // The extremes of the unsigned width and the signed coordinates. The lowest is written
  // -2147483647 - 1 because 2147483648 does not fit an int before the minus is applied. The move
  // that follows shifts both extreme coordinates into prev_x and prev_y, so these fields make the
  // trip at their limits.
  first.record("main", snap(4294967295u, 1, -2147483647 - 1, 2147483647), shell::state_all);
  first.moved("main", 5, 6);
  ASSERT_TRUE(first.save());

  WindowStateStore second(file);
  EXPECT_EQ(second.get("main"), first.get("main"));
  EXPECT_EQ(second.to_json(), first.to_json());
}

TEST_F(WindowStateStoreTest, SaveCreatesAPrivateFolderAndLeavesNoTemporaryFile) {
  WindowStateStore store(file);
  store.record("main", snap(800, 600, 1, 2), shell::state_all);
  ASSERT_TRUE(store.save());
  ASSERT_TRUE(store.save());  // replacing an existing file as well

  struct stat st {};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(file_names(file.parent_path()), std::set<std::string>{".window-state.json"});
}

TEST_F(WindowStateStoreTest, FailedSaveLeavesNoTemporaryFile) {
  // With a non-empty folder under the file's own name, writing the state there has to fail. The
  // parent exists by then, so its listing afterwards shows whether save cleaned up: only the
  // blocking folder may be left.
  std::filesystem::create_directories(file / "in-the-way");  // the file's name is a folder
  WindowStateStore store(file);
  store.record("main", snap(800, 600, 1, 2), shell::state_all);
  auto saved = store.save();
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find(file.string()), std::string::npos) << saved.error();
  EXPECT_EQ(file_names(file.parent_path()), std::set<std::string>{".window-state.json"});
}

TEST_F(WindowStateStoreTest, MissingFileIsEmptyAndSilent) {
  ::testing::internal::CaptureStderr();
  WindowStateStore store(file);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(store.to_json(), "{}\n");
}

// ---- damaged files ----

struct CorruptCase {
  const char* name;
  std::string text;
  friend void PrintTo(const CorruptCase& c, std::ostream* out) { *out << c.name; }
};

class CorruptFileTest : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(CorruptFileTest, IsIgnoredWithOneLineAndRewrittenAtNextSave) {
  TempDir dir;
  const auto file = dir.path() / shell::window_state_file_name;
  write_text(file, GetParam().text);

  ::testing::internal::CaptureStderr();
  WindowStateStore store(file);
  const std::string error = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
  EXPECT_NE(error.find(file.string()), std::string::npos) << error;
  EXPECT_EQ(store.get("main"), std::nullopt);

  store.record("main", snap(800, 600, 1, 2), shell::state_all);
  ASSERT_TRUE(store.save());
  EXPECT_EQ(read_text(file), store.to_json());
  EXPECT_TRUE(WindowStateStore(file).get("main"));
}

// An empty file counts as damaged, unlike a missing one. An array and a number are valid JSON but
// no map of labels, so they are refused as a whole. In the last case the byte 0xff, which UTF-8
// never contains, sits inside a label.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorruptFileTest,
    ::testing::Values(CorruptCase{"empty", ""}, CorruptCase{"not_json", "window state"},
                      CorruptCase{"truncated", R"({"main": {"width": 800, "hei)"},
                      CorruptCase{"array", "[]"}, CorruptCase{"number", "42"},
                      CorruptCase{"not_utf8", "{\"m\xff\": {}}"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RecordCase {
  const char* name;
  const char* field;
  nlohmann::json value;
  bool kept;
  friend void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name; }
};

class RecordValidationTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordValidationTest, BadRecordIsDroppedOthersKept) {
  TempDir dir;
  const auto file = dir.path() / shell::window_state_file_name;
  nlohmann::json record = {{"width", 800},
                           {"height", 600},
                           {"x", 1},
                           {"y", 2},
                           {"prev_x", 3},
                           {"prev_y", 4},
                           {"maximized", false},
                           {"visible", true},
                           {"decorated", true},
                           {"fullscreen", false}};
  nlohmann::json document = {{"good", record}};
  // A discarded value marks a field to leave out. It cannot be stored like the others, because
  // dump would write it as text that is no JSON, and the whole file would be refused instead of
  // the one record.
  if (GetParam().value.is_discarded()) {
    record.erase(GetParam().field);
  } else {
    record[GetParam().field] = GetParam().value;
  }
  document["checked"] = record;
  write_text(file, document.dump());

  ::testing::internal::CaptureStderr();
  WindowStateStore store(file);
  const std::string error = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(store.get("good"));
  EXPECT_EQ(store.get("checked").has_value(), GetParam().kept);
  EXPECT_EQ(error.empty(), GetParam().kept) << error;
}

const nlohmann::json missing = nlohmann::json::value_t::discarded;

// The limits are those of 32-bit fields: 4294967295 is the last width that fits unsigned, and
// coordinates run from -2147483648 to 2147483647. Types are not converted, so 1 is no boolean and
// "800" no number. A field the store does not know is no reason to drop the record.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordValidationTest,
    ::testing::Values(RecordCase{"width_max", "width", 4294967295u, true},
                      RecordCase{"width_over", "width", 4294967296u, false},
                      RecordCase{"width_negative", "width", -1, false},
                      RecordCase{"width_fraction", "width", 800.5, false},
                      RecordCase{"width_text", "width", "800", false},
                      RecordCase{"x_min", "x", -2147483648ll, true},
                      RecordCase{"x_under", "x", -2147483649ll, false},
                      RecordCase{"prev_y_max", "prev_y", 2147483647, true},
                      RecordCase{"prev_y_over", "prev_y", 2147483648u, false},
                      RecordCase{"maximized_text", "maximized", "true", false},
                      RecordCase{"visible_number", "visible", 1, false},
                      RecordCase{"fullscreen_null", "fullscreen", nullptr, false},
                      RecordCase{"decorated_missing", "decorated", missing, false},
                      RecordCase{"extra_field", "opacity", 0.5, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowStateStoreTest, RecordThatIsNoObjectIsDropped) {
  std::filesystem::create_directories(file.parent_path());
  write_text(file, R"({"main": [800, 600], "other": null})");
  ::testing::internal::CaptureStderr();
  WindowStateStore store(file);
  const std::string error = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 2) << error;
  EXPECT_EQ(store.to_json(), "{}\n");
}

TEST(WindowStateStoreDefaultFile, FollowsConfigHome) {
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(WindowStateStore::default_file("marrowgatekit.demo"),
              "/cfg/marrowgatekit.demo/.window-state.json");
    // The identifier has to stay one folder name. Were its slashes kept, two steps up from the
    // file would lead to /cfg/a/.. and not to /cfg; paths compare by their text, so the two
    // differ.
    EXPECT_EQ(WindowStateStore::default_file("a/../b").parent_path().parent_path(), "/cfg");
  }
  // A relative XDG_CONFIG_HOME is passed over, and the folder falls back to .config under HOME.
  ScopedEnv config("XDG_CONFIG_HOME", "relative/ignored");
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(WindowStateStore::default_file("x"), "/home/someone/.config/x/.window-state.json");
}

}  // namespace
}  // namespace quillbox::linux_services
