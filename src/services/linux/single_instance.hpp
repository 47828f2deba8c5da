// Single-instance guard: a lock that dies with its holder, and a hand-over channel from a
// later start to the running one. Only the same user can reach the channel.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox::linux_services {

struct SecondStart {
  std::vector<std::string> args{};
  std::string cwd{};
  // The launcher's activation token (XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID), which lets
  // the running instance take the focus where the desktop guards it (Wayland); may be empty.
  std::string activation_token{};
};

class SingleInstance {
 public:
  // Called on the guard's own thread for each well-formed hand-over message.
  using Handler = std::function<void(SecondStart)>;

  enum class Outcome { primary, handed_over };

  // Takes the lock keyed by `identifier` in `runtime_dir` ($XDG_RUNTIME_DIR, or a private
  // per-user folder when unset). When another process holds it, sends it `self` and reports
  // handed_over: the caller then exits with 0. Otherwise listens and reports primary.
  // A holder that does not listen within 2 s (still starting up) still means handed_over,
  // without a message: the lock alone decides who runs. Fails when `runtime_dir` is not a
  // folder of this user closed to others, or when the running instance is another user's.
  static std::expected<std::pair<Outcome, std::unique_ptr<SingleInstance>>, std::string> acquire(
      const std::string& identifier, const SecondStart& self, Handler on_second_start,
      const std::filesystem::path& runtime_dir = default_runtime_dir());

  static std::filesystem::path default_runtime_dir();

  // Stops listening, removes the socket, releases the lock. Not from within the handler.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  struct State;
  explicit SingleInstance(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// <runtime_dir>/<name>.running, beside the single-instance lock: the file every running copy of
// the application `identifier` holds a shared lock on, whatever its configuration.
std::filesystem::path running_lock_file(std::string_view identifier,
                                        const std::filesystem::path& runtime_dir);

}  // namespace quillbox::linux_services
