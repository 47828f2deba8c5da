// The wall every callback from C (a toolkit's signal, a window procedure, a COM callback) runs
// its body through: no exception crosses into C.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "core/diagnostics.hpp"

namespace quillbox::shell {

// Runs `body` and reports any exception on standard error.
template <class F>
void guarded(const char* where, F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (const std::exception& e) {
    try {
      warn(std::string(where) + ": " + e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      warn(std::string(where) + ": unknown exception");
    } catch (...) {
    }
  }
}

}  // namespace quillbox::shell
