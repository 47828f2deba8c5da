/*
 * Keeps the saved geometry and flags of windows in a map keyed by label, loaded from a JSON file
 * once in the constructor. record() and moved() change only the map, get() reads it, and nothing
 * reaches the disk until save() writes the text from to_json(). A record that fails validation on
 * loading is left out of the map, so the next save drops it from the file too.
 */
#include "services/window_state_store.hpp"

#include "core/diagnostics.hpp"
#include "core/platform.hpp"

#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>

#include "services/files.hpp"
#include "shell/shell.hpp"

namespace quillbox::services {

namespace {

constexpr std::size_t max_file_size = 4 * 1024 * 1024;

// The parser stores non-negative integers as unsigned and negative ones as signed, so each kind is
// compared in its own 64-bit type before narrowing. For a 32-bit unsigned field, 4294967296 and -1
// both give nullopt; for a signed one, -8 is kept. A number with a fraction or exponent is a float
// to the parser and is refused.
template <class T>
std::optional<T> integer_field(const nlohmann::json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(value);
  }
  if (it->is_number_integer()) {
    auto value = it->get<std::int64_t>();
    if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        value > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
      return std::nullopt;
    }
    return static_cast<T>(value);
  }
  return std::nullopt;
}

std::optional<bool> bool_field(const nlohmann::json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// A record with every field present and in range; anything else is not restored.
std::optional<WindowState> parse_record(const nlohmann::json& record) {
  if (!record.is_object()) return std::nullopt;
  auto width = integer_field<std::uint32_t>(record, "width");
  auto height = integer_field<std::uint32_t>(record, "height");
  auto x = integer_field<std::int32_t>(record, "x");
  auto y = integer_field<std::int32_t>(record, "y");
  auto prev_x = integer_field<std::int32_t>(record, "prev_x");
  auto prev_y = integer_field<std::int32_t>(record, "prev_y");
  auto maximized = bool_field(record, "maximized");
  auto visible = bool_field(record, "visible");
  auto decorated = bool_field(record, "decorated");
  auto fullscreen = bool_field(record, "fullscreen");
  if (!width || !height || !x || !y || !prev_x || !prev_y || !maximized || !visible || !decorated ||
      !fullscreen) {
    return std::nullopt;
  }
  // Filled by position, so this order must match the fields of shell::SavedWindow; two swapped
  // fields of the same type would still compile.
  return WindowState{*width,  *height,    *x,       *y,         *prev_x,
                     *prev_y, *maximized, *visible, *decorated, *fullscreen};
}

void report(const std::filesystem::path& file, std::string_view why) {
  warn("ignoring window state " + path_to_utf8(file) + ": " + std::string(why));
}

}  // namespace

WindowStateStore::WindowStateStore(std::filesystem::path file) : file_(std::move(file)) {
  auto text = read_file(file_, max_file_size);
  if (!text) {
    // A missing file is normal on a first run and stays silent; other read errors are reported.
    // Either way the store starts empty.
    if (!text.error().missing) report(file_, text.error().text);
    return;
  }
  auto document = nlohmann::json::parse(*text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    report(file_, "not a JSON object");
    return;
  }
  for (const auto& [label, record] : document.items()) {
    if (auto state = parse_record(record)) {
      states_.emplace(label, *state);
    } else {
      report(file_, "record \"" + label + "\" is incomplete or out of range");
    }
  }
}

std::filesystem::path WindowStateStore::default_file(const std::string& identifier) {
  return config_home() / safe_file_name(identifier, 255) / shell::window_state_file_name;
}

std::optional<WindowState> WindowStateStore::get(const std::string& label) const {
  auto it = states_.find(label);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

// Size and position change only in the normal state, while the flags are copied in any state. A
// window of 800x600 that is then maximised to 1920x1080 keeps 800x600 beside maximized = true, so
// its normal size is not lost.
void WindowStateStore::record(const std::string& label, const shell::Placement& now,
                              std::uint32_t flags) {
  // Adds a default record for a new label, even when the flags or the state of the window then
  // leave its fields untouched.
  auto& state = states_[label];
  // A full-screen frame is the monitor's, not the window's own size and place.
  const bool normal = !now.maximized && !now.minimized && !now.fullscreen;
  if ((flags & shell::state_size) && normal && now.width != 0 && now.height != 0) {
    state.width = now.width;
    state.height = now.height;
  }
  if ((flags & shell::state_position) && normal && now.position_known) {
    state.x = now.x;
    state.y = now.y;
  }
  if (flags & shell::state_maximized) state.maximized = now.maximized;
  if (flags & shell::state_visible) state.visible = now.visible;
  if (flags & shell::state_decorations) state.decorated = now.decorated;
  if (flags & shell::state_fullscreen) state.fullscreen = now.fullscreen;
}

void WindowStateStore::moved(const std::string& label, std::int32_t x, std::int32_t y) {
  // A label seen for the first time has no earlier place, so its previous position is set to the
  // current one.
  auto [it, added] = states_.try_emplace(label);
  auto& state = it->second;
  if (added) {
    state.prev_x = x;
    state.prev_y = y;
  } else if (state.x == x && state.y == y) {
    // From (10,20), a move to (30,40) stores 10,20 as previous. Reporting (30,40) again would
    // otherwise overwrite that with 30,40.
    return;  // a size change reported as a move: keep the real previous place
  } else {
    state.prev_x = state.x;
    state.prev_y = state.y;
  }
  state.x = x;
  state.y = y;
}

// Fields keep the order written here and labels come out sorted by the map, so equal states give
// identical text. Bytes in a label that are not UTF-8 are replaced, as dump() would otherwise
// throw.
std::string WindowStateStore::to_json() const {
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  for (const auto& [label, state] : states_) {
    nlohmann::ordered_json record;
    record["width"] = state.width;
    record["height"] = state.height;
    record["x"] = state.x;
    record["y"] = state.y;
    record["prev_x"] = state.prev_x;
    record["prev_y"] = state.prev_y;
    record["maximized"] = state.maximized;
    record["visible"] = state.visible;
    record["decorated"] = state.decorated;
    record["fullscreen"] = state.fullscreen;
    document[label] = std::move(record);
  }
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

shell::Result<> WindowStateStore::save() const {
  return write_file_atomically(file_, to_json());
}

}  // namespace quillbox::services
