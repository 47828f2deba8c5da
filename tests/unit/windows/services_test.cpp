/*
 * Exercises the Windows side of the services against the real system: files in a temporary
 * directory, a registry key under the current user, and a message window for the single instance.
 * Names that outlive a statement carry the process id or come from a unique directory, so that
 * test runs at the same time do not meet. The helpers at the top read results back without the
 * services' own code, which keeps a fault shared by writing and reading from hiding itself.
 * Fixtures and scopes clean up, and several tests use the end of a scope as the event being
 * tested.
 */
#include <windows.h>
// shlobj.h needs the types of windows.h first.
#include <knownfolders.h>
#include <shlobj.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/server_port.hpp"
#include "core/platform.hpp"
#include "services/files.hpp"
#include "services/window_state_store.hpp"
#include "services/windows/autostart.hpp"
#include "services/windows/single_instance.hpp"

namespace quillbox {
namespace {

namespace fs = std::filesystem;

// Owns a directory for one test and removes it with its contents at the end of the scope. Files
// opened inside have to be closed by then, because Windows does not normally delete a file that is
// held open.
class TempDir {
 public:
  TempDir() {
    auto made = create_unique_directory(fs::temp_directory_path() / L"qbw-");
    if (made) path_ = *made;
  }
  ~TempDir() {
    // The overload with an error code reports a failed removal instead of throwing out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Binary mode keeps line ends as they are on disk, which the exact comparisons need. A file that
// cannot be opened reads as an empty string.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The order of a directory listing is not specified, so compare the result directly only when one
// name is expected.
std::vector<std::wstring> names_in(const fs::path& dir) {
  std::vector<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

// Asks the shell directly, as the independent answer the services are compared with. An empty path
// means the lookup failed.
fs::path known_folder(const KNOWNFOLDERID& id) {
  wchar_t* path = nullptr;
  fs::path folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) folder = path;
  // The buffer is to be freed whether or not the call succeeded; freeing null does nothing.
  CoTaskMemFree(path);
  return folder;
}

// ---- files ----

TEST(WindowsFiles, ReplacesAFileWholeAndLeavesNoTemporary) {
  TempDir dir;
  // A name beyond the ANSI code page: every path goes through the wide functions.
  const fs::path file = dir.path() / L"\u00e9t\u00e9 \u6587" / L"state.json";
  // The parent directory does not exist yet, so this first write also has to create it.
  ASSERT_TRUE(services::write_file_atomically(file, "first"));
  ASSERT_TRUE(services::write_file_atomically(file, "second, longer"));
  EXPECT_EQ(read_text(file), "second, longer");
  // The file must be the only name left beside it: a temporary that was not renamed or removed
  // would show up here.
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::wstring>{L"state.json"});
  EXPECT_EQ(services::read_file(file, 64), "second, longer");
}

TEST(WindowsFiles, ReadTellsAMissingFileFromOtherFailures) {
  TempDir dir;
  auto missing = services::read_file(dir.path() / "none" / "file", 64);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().missing);

  // A directory exists but cannot be read as a file, so the error must not claim that it is
  // missing.
  auto folder = services::read_file(dir.path(), 64);
  ASSERT_FALSE(folder);
  EXPECT_FALSE(folder.error().missing) << folder.error().text;

  // One byte more than the limit of 64 passed below. The stream is a temporary, closed at the end
  // of this statement, so the content is on disk before it is read.
  std::ofstream(dir.path() / "large", std::ios::binary) << std::string(65, 'x');
  auto large = services::read_file(dir.path() / "large", 64);
  ASSERT_FALSE(large);
  EXPECT_FALSE(large.error().missing);
}

TEST(WindowsFiles, ANameWindowsWouldReadOtherwiseIsHashed) {
  struct Case {
    const char* name;
    // True when the name comes back unchanged; otherwise a replacement of q- and sixteen more
    // characters is expected, 18 in all.
    bool kept;
  } cases[] = {
      {"com.example.notes", true},
      {"CON", false},
      {"nul.txt", false},
      {"a:b", false},
      {"a\\b", false},
      {"trailing.", false},
      {"trailing ", false},
      {".hidden", false},
      {"a*b", false},
  };
  for (const auto& c : cases) {
    const std::string made = services::safe_file_name(c.name, 255);
    if (c.kept) {
      EXPECT_EQ(made, c.name);
    } else {
      EXPECT_TRUE(made.starts_with("q-") && made.size() == 18) << c.name << " gave " << made;
    }
  }
}

TEST(WindowsFiles, UserFoldersAreTheKnownFolders) {
  // Configuration lies in the roaming folder and data in the local one; the port file follows the
  // data and the window state follows the configuration.
  EXPECT_EQ(services::config_home(), known_folder(FOLDERID_RoamingAppData));
  EXPECT_EQ(services::data_home(), known_folder(FOLDERID_LocalAppData));
  EXPECT_EQ(app::port_file("com.example.notes"),
            known_folder(FOLDERID_LocalAppData) / L"com.example.notes" / L"server-port");
  EXPECT_EQ(services::WindowStateStore::default_file("com.example.notes"),
            known_folder(FOLDERID_RoamingAppData) / L"com.example.notes" / L".window-state.json");
}

TEST(WindowsFiles, RememberedPortAndWindowStateRoundTrip) {
  TempDir dir;
  const fs::path port = dir.path() / "app" / "server-port";
  // A file that does not exist is an empty answer, not a failure.
  EXPECT_EQ(app::read_port_file(port), app::StoredPort(std::nullopt));
  ASSERT_TRUE(app::write_port_file(port, 4321));
  // The text is handed back as stored, line end included; reading does not turn it into a number.
  EXPECT_EQ(app::read_port_file(port), app::StoredPort(std::optional<std::string>("4321\n")));

  const fs::path file = dir.path() / "app" / ".window-state.json";
  {
    services::WindowStateStore store(file);
    // The negative x stands for a window partly left of the main screen and must survive the round
    // trip with its sign.
    store.record("main", {640, 480, -20, 30}, shell::state_all);
    ASSERT_TRUE(store.save());
  }
  services::WindowStateStore again(file);
  EXPECT_EQ(again.get("main"),
            (services::WindowState{640, 480, -20, 30, 0, 0, false, true, true, false}));
  // Loading and writing again must give the same text, so nothing is lost or reordered by a
  // restart.
  EXPECT_EQ(read_text(file), again.to_json());
}

TEST(WindowsFiles, OneCopyAtATimeHoldsTheRememberedPortsLock) {
  TempDir dir;
  const fs::path lock_file = app::port_lock_file(dir.path() / "app" / "server-port");
  {
    // Two answers in one: the outer result fails when the lock could not be tried, and the inner
    // one is empty when somebody else holds it.
    auto first = services::try_lock_file(lock_file);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(*first) << "nobody held it";
    // The second attempt is refused even within one process, so the lock belongs to its holder
    // object and not to the process.
    auto second = services::try_lock_file(lock_file);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(*second) << "the first copy holds it";
  }
  auto after = services::try_lock_file(lock_file);
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(*after) << "let go with its holder";
}

// ---- the Run key ----

class RunKey : public ::testing::Test {
 protected:
  // A key of the test's own, passed to Autostart in place of its usual one, so the user's real
  // startup entries are not touched.
  std::wstring key = L"Software\\quillbox-tests\\Run-" + std::to_wstring(GetCurrentProcessId());
  void TearDown() override {
    RegDeleteTreeW(
        HKEY_CURRENT_USER,
        (L"Software\\quillbox-tests\\Run-" + std::to_wstring(GetCurrentProcessId())).c_str());
  }
  // Reads the value back without Autostart. A missing value, one that is not a plain string, or
  // one too long for the buffer gives nullopt.
  std::optional<std::wstring> value(const std::wstring& name) {
    wchar_t text[1024];
    // The size is in bytes, not characters, and RegGetValueW overwrites it.
    DWORD size = sizeof text;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, text,
                     &size) != ERROR_SUCCESS)
      return std::nullopt;
    return std::wstring(text);
  }
};

TEST_F(RunKey, EnableWritesTheQuotedExecutableUnderTheIdentifier) {
  const fs::path exe = L"C:\\Program Files\\Notes \u6587\\quillbox.exe";
  windows_services::Autostart autostart("com.example.notes", exe, key);
  EXPECT_FALSE(autostart.is_enabled());
  ASSERT_TRUE(autostart.disable()) << "an absent value is not an error";

  ASSERT_TRUE(autostart.enable());
  // The quotes are part of the value: without them the space in Program Files would end the
  // program's name when the command line is split.
  EXPECT_EQ(value(L"com.example.notes"), L"\"C:\\Program Files\\Notes \u6587\\quillbox.exe\"");
  EXPECT_TRUE(autostart.is_enabled());
  EXPECT_TRUE(windows_services::Autostart("com.example.notes",
                                          L"c:\\program files\\NOTES \u6587\\QUILLBOX.EXE", key)
                  .is_enabled())
      << "Windows file names are compared without case";
  EXPECT_FALSE(windows_services::Autostart("com.example.notes", L"C:\\other\\quillbox.exe", key)
                   .is_enabled())
      << "another executable's entry is not ours";

  ASSERT_TRUE(autostart.disable());
  EXPECT_EQ(value(L"com.example.notes"), std::nullopt);
  EXPECT_FALSE(autostart.is_enabled());
}

TEST_F(RunKey, APathThatCannotBeQuotedIsRefused) {
  // A quote inside the path would close the quoted value early, so enable must fail and leave
  // nothing written.
  windows_services::Autostart autostart("com.example.notes", L"C:\\a\"b\\quillbox.exe", key);
  EXPECT_FALSE(autostart.enable());
  EXPECT_EQ(value(L"com.example.notes"), std::nullopt);
}

// ---- single instance ----

TEST(HandOverMessage, DecodesOnlyTheHandOverFormat) {
  using windows_services::detail::decode_message;
  using windows_services::detail::encode_message;
  const windows_services::SecondStart start{{"quillbox.exe", "--x", "\u00e9"}, "C:\\work"};
  const auto back = decode_message(encode_message(start));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, start.args);
  EXPECT_EQ(back->cwd, start.cwd);
  // Each text breaks one demand: valid JSON, an object at the top, both fields present, args an
  // array of strings, cwd a string.
  for (const char* bad :
       {"", "[]", "{\"args\":[]}", "{\"cwd\":\"C:\\\\\"}", "{\"args\":[1],\"cwd\":\"\"}",
        "{\"args\":\"a\",\"cwd\":\"\"}", "{\"args\":[],\"cwd\":3}", "not json"})
    EXPECT_FALSE(decode_message(bad)) << bad;
}

TEST(SingleInstanceGuard, ASecondStartHandsItsArgumentsToTheFirst) {
  // The process id keeps a test running at the same time from becoming the first instance for this
  // one.
  const std::string id = "quillbox.tests.instance-" + std::to_string(GetCurrentProcessId());
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<windows_services::SecondStart> received;
  // The handler only stores what it gets, and received is touched under the lock on both sides, so
  // it does not matter which thread calls it.
  auto first = windows_services::SingleInstance::acquire(id, {{"first"}, "C:\\"},
                                                         [&](windows_services::SecondStart start) {
                                                           std::lock_guard guard(lock);
                                                           received.push_back(std::move(start));
                                                           arrived.notify_all();
                                                         });
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->first, windows_services::SingleInstance::Outcome::primary);

  // The same id within the same process is enough to be the second start. Its outcome is
  // handed_over and it gets no instance object, because there is nothing for it to hold.
  auto second = windows_services::SingleInstance::acquire(
      id, {{"quillbox.exe", "open", "\u6587"}, "D:\\docs"}, [](auto) {});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->first, windows_services::SingleInstance::Outcome::handed_over);
  EXPECT_EQ(second->second, nullptr);
  {
    // WM_COPYDATA is sent, not posted: the handler has run before the second start returns.
    std::lock_guard guard(lock);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].args, (std::vector<std::string>{"quillbox.exe", "open", "\u6587"}));
    EXPECT_EQ(received[0].cwd, "D:\\docs");
  }

  // A message without the hand-over tag, or not in its format, is not taken.
  HWND window = FindWindowExW(HWND_MESSAGE, nullptr,
                              windows_services::detail::window_class(id).c_str(), nullptr);
  ASSERT_NE(window, nullptr);
  std::string text = windows_services::detail::encode_message({{"x"}, "C:\\"});
  // The first of three messages that fail one check each: this one carries valid text under a
  // wrong tag.
  COPYDATASTRUCT untagged{1, static_cast<DWORD>(text.size()), text.data()};
  EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&untagged)), FALSE);
  std::string garbage = "{\"args\":\"x\"}";
  // The right tag and a sender window, but args is a string and cwd is missing, so decoding must
  // refuse it.
  COPYDATASTRUCT malformed{windows_services::detail::handover_tag,
                           static_cast<DWORD>(garbage.size()), garbage.data()};
  EXPECT_EQ(SendMessageW(window, WM_COPYDATA, reinterpret_cast<WPARAM>(window),
                         reinterpret_cast<LPARAM>(&malformed)),
            FALSE);
  // The right tag and valid text, but no sender window in wParam.
  COPYDATASTRUCT no_sender{windows_services::detail::handover_tag, static_cast<DWORD>(text.size()),
                           text.data()};
  EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&no_sender)), FALSE);
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(received.size(), 1u);
  }

  // Once the first is gone, the next start is the first again.
  first->second.reset();
  // Destroying the first instance has to free the id at once, or this start would try to hand over
  // to nobody.
  auto third = windows_services::SingleInstance::acquire(id, {{"third"}, "C:\\"}, [](auto) {});
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->first, windows_services::SingleInstance::Outcome::primary);
}

}  // namespace
}  // namespace quillbox
