// The user's activation of the application's pages: the count of privileged actions a page
// cannot raise. Every backend reports the user's presses; the core spends them.
#pragma once

#include <chrono>
#include <optional>

namespace quillbox::shell {

// Each press of a key or a pointer button in one of the application's windows is one
// activation, and allows one privileged action (opening a window, handing an address to the
// desktop's opener) within a second, as a browser lets one click open one popup: the first
// action spends it, and the next needs a new press. A page's script cannot press.
// The gesture rule of the page (a trusted event in its frame just now) still holds beside it;
// this is what keeps one click from being spent twice.
class UserActivations {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a press allows an action.
  static constexpr std::chrono::milliseconds lifetime{1000};

  // The user pressed a key or a button at `at`: a new activation in place of any unspent one.
  void pressed(Clock::time_point at);
  // Whether an activation is there at `now`: pressed at most `lifetime` before, and unspent.
  bool available(Clock::time_point now) const;
  // Spends the activation; false when none was there.
  bool spend(Clock::time_point now);

 private:
  std::optional<Clock::time_point> pressed_;
  bool spent_ = false;
};

}  // namespace quillbox::shell
