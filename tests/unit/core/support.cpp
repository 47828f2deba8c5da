/*
 * Gives tests a temporary folder, whole-file reading and writing, and a way to run a child process
 * and collect what it leaves behind. run_process exchanges all three standard streams with the
 * child through files in a TempDir of its own: the input is written before the start, and the
 * outputs are read after the child has ended. With files instead of pipes, a child that writes a
 * lot does not block while its parent only waits for it. The Windows and POSIX branches differ in
 * how they pass arguments and streams.
 */
#include "support.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/platform.hpp"

#ifdef _WIN32
#include <windows.h>

#include "core/windows_text.hpp"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;
#endif

namespace quillbox::test {

TempDir::TempDir() {
  auto created = create_unique_directory(std::filesystem::temp_directory_path() / "quillbox-test-");
  if (!created) throw std::runtime_error(created.error());
  path_ = *created;
}

TempDir::~TempDir() {
  // The error_code overloads report failure without throwing a filesystem error, which would end
  // the program if it left a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
#ifdef _WIN32
  // A child that has just ended may hold its standard streams' files for a moment longer.
  for (int attempt = 0; attempt < 40 && std::filesystem::exists(path_, ignored); ++attempt) {
    // At most 40 pauses of 50 ms, about two seconds of waiting; after that the folder is left
    // where it is.
    Sleep(50);
    std::filesystem::remove_all(path_, ignored);
  }
#endif
}

void write_file(const std::filesystem::path& file, const std::string& bytes) {
  // Opening an ofstream creates the file but not its folders, so they have to exist first.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also sets the stream's failure state, so this one check reports it too.
  if (!out) throw std::runtime_error("cannot write " + path_to_utf8(file));
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path_to_utf8(file));
  // Stream-buffer iterators take the bytes as they are; formatted reading would skip white space.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

#ifdef _WIN32
namespace {

// One argument quoted so that CommandLineToArgvW gives it back unchanged.
std::wstring quoted(const std::wstring& arg) {
  // An empty argument needs its quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a double quote. One backslash followed by a quote
    // becomes 1 * 2 + 1 = 3 backslashes and the quote; before another character the count stays as
    // it was.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // Backslashes at the end stand before the closing quote, so they are doubled to keep it a
  // closing quote.
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

HANDLE inheritable(const std::filesystem::path& file, bool write) {
  // TRUE makes the handle inheritable; without it the child could not use the handle as a standard
  // stream.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE handle = CreateFileW(
      file.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
      &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path_to_utf8(file));
  return handle;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          const std::filesystem::path& cwd) {
  const TempDir io;
  write_file(io.path() / "in", input);
  std::wstring command;
  for (const std::string& arg : argv) {
    if (!command.empty()) command += L' ';
    command += quoted(windows::widen(arg));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritable(io.path() / "in", false);
  startup.hStdOutput = inheritable(io.path() / "out", true);
  startup.hStdError = inheritable(io.path() / "err", true);
  PROCESS_INFORMATION process{};
  const std::wstring program = windows::widen(argv.at(0));
  const BOOL started =
      CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                     nullptr, cwd.empty() ? nullptr : cwd.c_str(), &startup, &process);
  // Read before the CloseHandle calls, which may change the last error.
  const DWORD start_error = GetLastError();
  // These are the parent's handles only; a started child holds inherited ones of its own.
  for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
    CloseHandle(handle);
  if (!started)
    throw std::runtime_error("cannot start " + argv[0] + ": " + windows::error_text(start_error));
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  ProcessResult result;
  result.exit_code = static_cast<int>(code);
  // The C runtime ends a text line with CR LF on Windows; the tests compare lines.
  const auto lines = [](std::string text) {
    // Once the CR is erased, `at` points to the LF and the search goes on from there, so "\r\r\n"
    // loses one CR and becomes "\r\n".
    for (auto at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
      text.erase(at, 1);
    return text;
  };
  result.out = lines(read_file(io.path() / "out"));
  result.err = lines(read_file(io.path() / "err"));
  return result;
}
#else
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          const std::filesystem::path& cwd) {
  const TempDir io;
  write_file(io.path() / "in", input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, (io.path() / "in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (io.path() / "out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (io.path() / "err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The child performs the actions in the order they were added, so its stream files are open
  // before its working folder changes.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  // The pointers refer to the strings in `argv`, which outlive the spawn call; the null pointer
  // added below ends the list.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, and it takes args[0] as a path without searching
  // PATH.
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ProcessResult result;
  // A child ended by a signal has no exit status, so it gets -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_file(io.path() / "out");
  result.err = read_file(io.path() / "err");
  return result;
}

#endif

// Counts line feeds, so "a\nb" gives 1 and an empty text gives 0.
std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::ranges::count(text, '\n'));
}

}  // namespace quillbox::test
