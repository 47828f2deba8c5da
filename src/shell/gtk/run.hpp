// The GTK 3 + WebKitGTK 4.1 shell: builds the application from what the assembly prepared
// and runs its event loop on the calling (main) thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "services/linux/single_instance.hpp"
#include "shell/backend_core.hpp"
#include "shell/own_content.hpp"
#include "shell/shell.hpp"

namespace quillbox::gtk_shell {

// Carries second starts from the single-instance guard's thread to the UI thread. The
// guard is taken before the application exists, so its handler is given `deliver` and the
// shell connects the receiving end when it runs.
class SecondStartRelay : public std::enable_shared_from_this<SecondStartRelay> {
 public:
  // Any thread.
  void deliver(linux_services::SecondStart start);
  // UI thread, before the event loop runs.
  void connect(std::function<void(linux_services::SecondStart)> receiver);

 private:
  std::function<void(linux_services::SecondStart)> receiver_;  // touched on the UI thread only
};

// With `ephemeral`, the engine keeps not even its own data (HSTS, device-id salts).
using RunOptions = shell::BackendOptions<SecondStartRelay>;

using shell::RunError;

// Initialises GTK, builds the application, runs the set-up hook and then the event loop until
// the last window is destroyed or exit() is asked for. Returns the exit code, or where and why
// the application could not be built or set up.
std::expected<int, RunError> run(shell::AppContext context, shell::Builder builder,
                                 RunOptions options);

}  // namespace quillbox::gtk_shell
