// Test helpers: a temporary folder, whole-file reading and writing, running a process.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillbox::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& file, const std::string& bytes);
std::string read_file(const std::filesystem::path& file);

struct ProcessResult {
  int exit_code = -1;  // -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Runs `argv` (UTF-8 texts) with `input` on standard input, in `cwd` when it is not empty.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = {},
                          const std::filesystem::path& cwd = {});

// The number of lines of a text ending in a line feed.
std::size_t line_count(const std::string& text);

}  // namespace quillbox::test
