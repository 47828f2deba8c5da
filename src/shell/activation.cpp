/*
 * Holds only the latest press and whether it was spent; a press exactly 1000 ms old still counts,
 * one 1001 ms old does not.
 */
#include "shell/activation.hpp"

namespace quillbox::shell {

void UserActivations::pressed(Clock::time_point at) {
  pressed_ = at;
  spent_ = false;
}

bool UserActivations::available(Clock::time_point now) const {
  return pressed_ && !spent_ && now >= *pressed_ && now - *pressed_ <= lifetime;
}

bool UserActivations::spend(Clock::time_point now) {
  if (!available(now)) return false;
  spent_ = true;
  return true;
}

}  // namespace quillbox::shell
