// Shared helpers of the policy tests: a neutral set of settings, a fake application, captured
// output and a temporary directory standing in for the executable's directory.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.hpp"
#include "core/settings.hpp"
#include "shell/fake/fake_shell.hpp"

namespace quillbox::testing_support {

// A remote https site, 1024x768, title "Demo", English texts, every option off.
inline Settings neutral_settings() {
  return Settings{.name = "Demo",
                  .target_url = "https://example.com/",
                  .width = 1024,
                  .height = 768,
                  .app_id = "demo",
                  .exe_title = "Demo"};
}

class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("quillbox-policy-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::create_directories(path_);
    path_ = std::filesystem::canonical(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Creates `relative` (and its folders) with `content`; returns its full path.
  std::filesystem::path write(const std::string& relative, const std::string& content = "x") const {
    const auto file = path_ / path_from_utf8(relative);  // UTF-8 names on Windows too
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::filesystem::path path_;
};

// Replaces, in `lines`, every "{dir}" with `dir`, "{/}" with the platform's separator and
// "{url_dir}" with `dir` as the path of a file:// address ("/C:/..." on Windows).
inline std::vector<std::string> with_dir(std::vector<std::string> lines,
                                         const std::filesystem::path& dir) {
  const std::u8string generic = dir.generic_u8string();
  const std::string url_dir =
      (dir.has_root_name() ? "/" : "") + std::string(generic.begin(), generic.end());
  const std::string separator(1, static_cast<char>(std::filesystem::path::preferred_separator));
  const std::pair<std::string, std::string> placeholders[] = {
      {"{url_dir}", url_dir}, {"{dir}", dir.string()}, {"{/}", separator}};
  for (auto& line : lines) {
    for (const auto& [name, value] : placeholders) {
      for (auto at = line.find(name); at != std::string::npos; at = line.find(name, at)) {
        line.replace(at, name.size(), value);
        at += value.size();
      }
    }
  }
  return lines;
}

// Whether a fake's log entry is a query (a window's is_visible, is_minimized, is_maximized,
// is_fullscreen, or autostart_enabled) rather than something done.
inline bool is_query(std::string_view entry) {
  auto operation = entry.substr(0, entry.find(' '));
  if (const auto dot = operation.find('.'); dot != std::string_view::npos) {
    operation.remove_prefix(dot + 1);
  }
  return operation.starts_with("is_") || operation == "autostart_enabled";
}

// A fake's log without its queries: what was done, not what was looked at first to decide it.
inline std::vector<std::string> effects_of(std::vector<std::string> log) {
  std::erase_if(log, [](const std::string& entry) { return is_query(entry); });
  return log;
}

// Splits captured output into lines.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// What `action` writes to standard output.
inline std::string captured_after(const std::function<void()>& action) {
  ::testing::internal::CaptureStdout();
  action();
  return ::testing::internal::GetCapturedStdout();
}

// What `action` writes to standard error.
inline std::string captured_errors_after(const std::function<void()>& action) {
  ::testing::internal::CaptureStderr();
  action();
  return ::testing::internal::GetCapturedStderr();
}

// The main window's state before a test, as the fake reports it; `exists = false`: no main
// window at all.
struct MainState {
  bool exists = true;
  bool visible = true;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
};

inline void prepare_main(fake_shell::FakeApplication& app, const MainState& state) {
  if (!state.exists) return;
  auto& main = app.add_window("main");
  main.visible = state.visible;
  main.minimized = state.minimized;
  main.maximized = state.maximized;
  main.fullscreen = state.fullscreen;
}

class PolicyTest : public ::testing::Test {
 protected:
  Settings settings = neutral_settings();
  fake_shell::FakeApplication app;
};

}  // namespace quillbox::testing_support
