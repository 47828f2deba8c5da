/*
 * Runs a program without a shell, waits for it and returns what it wrote to standard output, or an
 * error text built from its exit status and the last line of its standard error. Each stream has
 * its own pipe, and one poll loop drains both until they end; only then is the child reaped.
 */
#include "pack/command.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "core/strings.hpp"

extern char** environ;

namespace quillbox::pack {

namespace {

class Pipe {
 public:
  Pipe() {
    // Close-on-exec keeps the original descriptors out of the child; the copies made by dup2 do
    // not inherit the flag.
    if (::pipe2(fds_.data(), O_CLOEXEC) != 0) fds_ = {-1, -1};
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return fds_[0] >= 0; }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read() { close_one(0); }
  void close_write() { close_one(1); }

 private:
  void close_one(int i) {
    if (fds_[i] >= 0) ::close(fds_[i]);
    // Marks the end as closed, so the destructor does not close a descriptor number that may have
    // been reused.
    fds_[i] = -1;
  }
  std::array<int, 2> fds_{-1, -1};
};

std::string last_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (const auto nl = text.rfind('\n'); nl != std::string::npos) text.erase(0, nl + 1);
  return text;
}

}  // namespace

std::expected<std::string, std::string> run_command(const std::vector<std::string>& argv,
                                                    const std::filesystem::path& cwd) {
  Pipe out;
  Pipe err;
  if (!out.ok() || !err.ok())
    return std::unexpected(concat("cannot make a pipe: ", std::strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write_end(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write_end(), STDERR_FILENO);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or the reads below would never see end of file.
  out.close_write();
  err.close_write();
  if (spawned != 0) {
    // posix_spawnp returns the error number instead of setting errno.
    return std::unexpected(concat("cannot run ", argv[0], ": ", std::strerror(spawned)));
  }
  std::string output;
  std::string errors;
  std::array<pollfd, 2> fds{{{out.read_end(), POLLIN, 0}, {err.read_end(), POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&output, &errors};
  int open_streams = 2;
  char buffer[16384];
  // Both pipes are read together: a child blocked on a full error pipe would otherwise never
  // finish its output.
  while (open_streams > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll skips negative descriptors, so the finished stream drops out while the Pipe still
        // owns and closes the real one.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return output;
  std::string what =
      WIFEXITED(status) ? concat("exited with ", WEXITSTATUS(status)) : std::string("was killed");
  // 127 is the shell convention for a command not found.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && errors.empty())
    what += " (not installed?)";
  const std::string detail = last_line(errors);
  return std::unexpected(concat(argv[0], " ", what, detail.empty() ? "" : ": ", detail));
}

}  // namespace quillbox::pack
