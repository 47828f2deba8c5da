// Shared helpers of the policy tests: a neutral configuration, a fake application and a
// temporary directory standing in for the executable's directory.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "shell/fake/fake_shell.hpp"

namespace quillbox::testing_support {

// A remote site with every flag off, English texts and a fixed title.
inline Config neutral_config() {
  Config c;
  for (auto flag : {&Config::fullScreen,         &Config::resizable,      &Config::disableDevTool,
                    &Config::disableCache,       &Config::quitTip,        &Config::backHome,
                    &Config::noNewWindow,        &Config::maximizeWindow, &Config::showContextMenu,
                    &Config::singleInstance,     &Config::quitClear,      &Config::autoStart,
                    &Config::newWindowInBrowser, &Config::noContentScale, &Config::hideWhenMinimize,
                    &Config::alwaysOnTop,        &Config::enableApi,      &Config::hideWhenClose,
                    &Config::privateMode,        &Config::createServer,   &Config::noFrameWindow,
                    &Config::antiScreenshot,     &Config::simulateTouch,  &Config::savePosition,
                    &Config::useLocalFolder}) {
    c.*flag = "false";
  }
  c.name = "Demo";
  c.targetUrl = "https://example.com/";
  c.width = 1024;
  c.height = 768;
  c.userAgent = "";
  c.customHeader = "";
  c.uid = "";
  c.mc = "";
  c.appId = "demo";
  c.version = "1.0.0";
  c.exeTitle = "Demo";
  c.exeAlert = "";
  c.useEnglish = "true";
  c.showContextMenu = "true";
  c.resizable = "true";
  c.portNum = "";
  c.errorPage = "";
  c.vio = "";
  return c;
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
    const auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::filesystem::path path_;
};

// Replaces every "{dir}" in `lines` with `dir`.
inline std::vector<std::string> with_dir(std::vector<std::string> lines,
                                         const std::filesystem::path& dir) {
  for (auto& line : lines) {
    for (auto at = line.find("{dir}"); at != std::string::npos; at = line.find("{dir}")) {
      line.replace(at, 5, dir.string());
    }
  }
  return lines;
}

// Splits captured standard output into lines.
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

class PolicyTest : public ::testing::Test {
 protected:
  Config config = neutral_config();
  fake_shell::FakeApplication app;
};

}  // namespace quillbox::testing_support
