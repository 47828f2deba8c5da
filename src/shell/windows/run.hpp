// The Win32 + WebView2 shell: builds the application from what the assembly prepared and runs
// its message loop on the calling (main) thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "services/windows/single_instance.hpp"
#include "shell/backend_core.hpp"
#include "shell/own_content.hpp"
#include "shell/shell.hpp"

namespace quillbox::windows_shell {

// Carries second starts from the single-instance guard's thread to the UI thread. The guard
// is taken before the application exists, so its handler is given `deliver`, which holds each
// start until the shell connects the receiving end.
class SecondStartRelay {
 public:
  SecondStartRelay();
  // Any thread.
  void deliver(windows_services::SecondStart start);
  // UI thread, before the message loop runs: `post` runs a task on the UI thread.
  void connect(std::function<void(std::function<void()>)> post,
               std::function<void(windows_services::SecondStart)> receiver);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// With `ephemeral`: WebView2's InPrivate controllers, which every window of a private
// application has, already keep browsing data out of the profile.
using RunOptions = shell::BackendOptions<SecondStartRelay>;

using shell::RunError;

// Starts COM, loads WebView2Loader.dll from beside the executable, builds the application, runs
// the set-up hook and then the message loop until the last window is destroyed or exit() is
// asked for. Returns the exit code, or where and why the application could not be built or set
// up (a missing WebView2 runtime among them).
std::expected<int, RunError> run(shell::AppContext context, shell::Builder builder,
                                 RunOptions options);

}  // namespace quillbox::windows_shell
