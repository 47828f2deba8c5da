// Single-instance guard on Windows: a named mutex of the user's session keyed by the
// application identifier, and a message-only window of the running instance that receives the
// hand-over of a later start as WM_COPYDATA.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillbox::windows_services {

struct SecondStart {
  std::vector<std::string> args{};
  std::string cwd{};
};

class SingleInstance {
 public:
  // Called on the guard's own thread for each well-formed hand-over.
  using Handler = std::function<void(SecondStart)>;

  enum class Outcome { primary, handed_over };

  // Takes the mutex keyed by `identifier`. When another process of this session holds it,
  // sends it `self` and reports handed_over: the caller then exits with 0. Otherwise opens the
  // hand-over window on a thread of its own and reports primary. A holder whose window does
  // not appear within 2 s (still starting up) still means handed_over, without a message.
  static std::expected<std::pair<Outcome, std::unique_ptr<SingleInstance>>, std::string> acquire(
      const std::string& identifier, const SecondStart& self, Handler on_second_start);

  // Closes the window, ends its thread, releases the mutex. Not from within the handler.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  struct State;

 private:
  explicit SingleInstance(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

namespace detail {

inline constexpr std::size_t max_message_size = 64 * 1024;
// WM_COPYDATA's dwData of a hand-over: anything else sent to the window is dropped.
inline constexpr unsigned long handover_tag = 0x51424f58;  // "QBOX"

// {"args":[...],"cwd":"..."}, UTF-8.
std::string encode_message(const SecondStart& start);
// nullopt unless `text` is an object with a string array "args" and a string "cwd".
std::optional<SecondStart> decode_message(std::string_view text);
// The names of the mutex and of the window class, from the identifier.
std::wstring mutex_name(std::string_view identifier);
std::wstring window_class(std::string_view identifier);

}  // namespace detail

}  // namespace quillbox::windows_services
