// The port of the local content server when the configuration names none: the one this
// application used last time, so that the page's origin, and with it the site's local storage,
// cookies and databases, stays the same from one start to the next.
#pragma once

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox::app {

// The remembered-port file's text for `port`.
std::string port_file_text(std::uint16_t port);

// The port that a remembered-port file's text names (1 to 65535); an error text for anything
// else.
std::expected<std::uint16_t, std::string> parse_port_file(std::string_view text);

// What start-up found where the port is remembered: the file's text, nullopt when there is no
// file, or a text saying why it could not be read.
using StoredPort = std::expected<std::optional<std::string>, std::string>;

// Binds the server's listener to a port (0: one the system picks): the port bound, or the
// system's error.
using BindPort =
    std::function<std::expected<std::uint16_t, boost::system::error_code>(std::uint16_t)>;

// Whether this copy of the application owns the remembered port, as the port lock tells: the
// copy that holds the lock serves on the remembered port, and only that copy may move it.
enum class PortClaim {
  ours,          // this copy holds the lock
  another_copy,  // another running copy holds it, and with it the remembered port
  unknown,       // the lock could not be taken or asked
};

struct AutomaticPort {
  std::uint16_t port = 0;
  bool remember = false;  // the file should be written with `port`
  std::string warning;    // when not empty, one line for standard error about the file
  std::string temporary;  // when not empty, why `port` serves for this run only, for a line
};

// Binds the remembered port while it is free, else a port the system picks, which is then to
// be remembered. A file that cannot be read or holds anything but a port is passed over with a
// warning. A copy that does not own the remembered port never replaces it: the site's data
// lives with that port's origin, and the next start must find it there. The error of binding a
// port the system picks when even that fails.
std::expected<AutomaticPort, boost::system::error_code> choose_automatic_port(
    const StoredPort& stored, PortClaim claim, const BindPort& bind);

// Where the lock of the remembered port is: beside the port file.
std::filesystem::path port_lock_file(const std::filesystem::path& port_file);

// Where the port of the application named `identifier` is remembered:
// $XDG_DATA_HOME/<identifier>/server-port (by default ~/.local/share/<identifier>/), on Windows
// %LOCALAPPDATA%\<identifier>\server-port, beside the web view's own data for that application.
std::filesystem::path port_file(std::string_view identifier);

// The content of the remembered-port file: nullopt when there is none.
StoredPort read_port_file(const std::filesystem::path& file);

// Replaces the file with one that names `port`, atomically: a reader sees the old file or the
// new one, never a part.
std::expected<void, std::string> write_port_file(const std::filesystem::path& file,
                                                 std::uint16_t port);

}  // namespace quillbox::app
