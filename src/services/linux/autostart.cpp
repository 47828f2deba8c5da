/*
 * Turns start at login on and off by writing or removing one desktop entry, and tells whether it
 * is on by reading that entry back. Writing passes the executable path through two layers, Exec
 * quoting and then string escapes. Reading undoes neither: is_enabled builds the same quoted text
 * again and compares it with the raw value in the file. The two directions therefore have to share
 * quote_exec_argument, or an entry just written would not be recognised.
 */
#include "services/linux/autostart.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "services/linux/files.hpp"

namespace quillbox::linux_services {

namespace {

// A larger file fails to read, and is_enabled then answers false.
constexpr std::size_t max_entry_size = 64 * 1024;

bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

// The escapes every string value of a desktop entry may carry; nullopt for a control
// character that has none.
std::optional<std::string> escape_string_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // Bytes from 0x80 up are no control characters here, so UTF-8 text passes unchanged.
        if (is_control(c)) return std::nullopt;
        out += static_cast<char>(c);
    }
  }
  return out;
}

// Leading and trailing spaces of a value are dropped by readers unless written as \s.
std::string keep_outer_spaces(std::string value) {
  std::size_t lead = value.find_first_not_of(' ');
  // For a value of spaces alone lead covers all of it, and the loop below counts none of them
  // again as trailing.
  if (lead == std::string::npos) lead = value.size();
  std::size_t trail = 0;
  while (trail < value.size() - lead && value[value.size() - 1 - trail] == ' ') ++trail;
  // Two spaces, Quill and one space come out as \s\sQuill\s.
  std::string out;
  for (std::size_t i = 0; i < lead; ++i) out += "\\s";
  out += value.substr(lead, value.size() - lead - trail);
  for (std::size_t i = 0; i < trail; ++i) out += "\\s";
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Dropping \r as well lets a file with CRLF line ends read the same.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// The raw values of `keys` in the [Desktop Entry] group.
struct EntryValues {
  std::optional<std::string> exec;
  std::optional<std::string> hidden;
  std::optional<std::string> gnome_enabled;
};

// Follows the group headers line by line and keeps values only from [Desktop Entry]. When a key is
// repeated the last value wins. Escapes are left in place for is_enabled to compare.
EntryValues read_entry(std::string_view text) {
  EntryValues values;
  bool in_group = false;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    // The first = ends the key, so one inside the value, as in Exec="/opt/a=b", stays part of it.
    auto equals = line.find('=');
    if (!in_group || equals == std::string_view::npos) continue;
    auto key = trim(line.substr(0, equals));
    auto value = std::string(trim(line.substr(equals + 1)));
    if (key == "Exec") values.exec = value;
    if (key == "Hidden") values.hidden = value;
    if (key == "X-GNOME-Autostart-enabled") values.gnome_enabled = value;
  }
  return values;
}

}  // namespace

std::optional<std::string> quote_exec_argument(std::string_view argument) {
  // Quoting comes first: inside double quotes ", `, $ and \ take a backslash, and % is doubled
  // so that it is no field code. The string escapes of the whole value come on top of that.
  std::string quoted = "\"";
  // Through both layers $ becomes \$ and then \\$, a single backslash becomes two and then four,
  // and 100% becomes 100%%.
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return escape_string_value(quoted);
}

// entry_ is made from the member identifier_, as the parameter has been moved from by then;
// identifier_ must stay declared before entry_. The name is at most 240 + 8 = 248 characters,
// within the usual limit of 255.
Autostart::Autostart(std::string identifier, std::string display_name,
                     std::filesystem::path executable, std::filesystem::path autostart_dir)
    : identifier_(std::move(identifier)),
      display_name_(std::move(display_name)),
      executable_(std::move(executable)),
      entry_(std::move(autostart_dir) / (safe_file_name(identifier_, 240) + ".desktop")) {}

std::filesystem::path running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path{} : path;
}

std::filesystem::path Autostart::default_dir() {
  return config_home() / "autostart";
}

std::expected<std::string, std::string> Autostart::entry_text() const {
  auto exec = quote_exec_argument(executable_.string());
  if (!exec) {
    return std::unexpected("the executable path " + executable_.string() +
                           " holds a control character a desktop entry cannot carry");
  }
  std::string name;
  // Control characters that have no escape are left out, so escape_string_value cannot return
  // nullopt below, where its result is used without a test. The path is refused instead, since
  // leaving out a character would name another file.
  for (unsigned char c : display_name_.empty() ? identifier_ : display_name_) {
    if (!is_control(c) || c == '\n' || c == '\t' || c == '\r') name += static_cast<char>(c);
  }
  // keep_outer_spaces runs after the escaping; the other way round its \s would become \\s.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         keep_outer_spaces(*escape_string_value(name)) +
         "\n"
         "Exec=" +
         *exec +
         "\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::expected<void, std::string> Autostart::enable() const {
  auto text = entry_text();
  if (!text) return std::unexpected(text.error());
  // Mode 0644, set on the file whatever the umask is.
  return write_file_atomically(entry_, *text, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
}

std::expected<void, std::string> Autostart::disable() const {
  if (::unlink(entry_.c_str()) == 0 || errno == ENOENT) return {};
  return std::unexpected(errno_text("cannot remove " + entry_.string(), errno));
}

// An entry that adds arguments or leaves out the quotes does not match and counts as off. So does
// an unreadable file or one without Exec, while a missing Hidden or X-GNOME-Autostart-enabled does
// not stand in the way.
bool Autostart::is_enabled() const {
  auto text = read_file(entry_, max_entry_size);
  auto exec = quote_exec_argument(executable_.string());
  if (!text || !exec) return false;
  auto values = read_entry(*text);
  return values.exec == *exec && values.hidden != "true" && values.gnome_enabled != "false";
}

}  // namespace quillbox::linux_services
