#include "app/server_port.hpp"

#include "services/data_files.hpp"
#include "services/files.hpp"

#include <charconv>

namespace quillbox::app {
namespace {

// A remembered-port file is a few bytes; anything larger is not one.
constexpr std::size_t port_file_limit = 64;

}  // namespace

std::string port_file_text(std::uint16_t port) {
  return std::to_string(port) + "\n";
}

std::expected<std::uint16_t, std::string> parse_port_file(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || text.size() > 5 || error != std::errc{} || end != text.data() + text.size() ||
      value == 0 || value > 65535) {
    return std::unexpected("it does not hold a port number");
  }
  return static_cast<std::uint16_t>(value);
}

std::expected<AutomaticPort, boost::system::error_code> choose_automatic_port(
    const StoredPort& stored, PortClaim claim, const BindPort& bind) {
  AutomaticPort chosen;
  std::optional<std::uint16_t> remembered;
  if (!stored) {
    chosen.warning = stored.error();
  } else if (*stored) {
    auto parsed = parse_port_file(**stored);
    if (parsed) {
      remembered = *parsed;
    } else {
      chosen.warning = parsed.error();
    }
  }
  if (claim == PortClaim::another_copy) {
    // The other copy may not have bound the port yet: never take it, even when it looks free.
    chosen.temporary =
        "another copy of this application is running and serves the site on its remembered "
        "port; this copy uses another port for now, so its pages start without the data the "
        "site saved there, and the next start finds that data again";
  } else if (remembered) {
    if (auto bound = bind(*remembered)) {
      chosen.port = *bound;
      return chosen;
    }
    // Busy: with the lock ours, a program other than this application holds it, and the
    // application moves to a new port as when none was remembered.
    if (claim == PortClaim::unknown) {
      chosen.temporary = "the remembered port " + std::to_string(*remembered) +
                         " is busy; this copy uses another port for now and keeps " +
                         std::to_string(*remembered) + " for the next start";
    }
  }
  auto bound = bind(0);
  if (!bound) return std::unexpected(bound.error());
  chosen.port = *bound;
  chosen.remember = chosen.temporary.empty();
  return chosen;
}

std::filesystem::path port_lock_file(const std::filesystem::path& port_file) {
  auto lock = port_file;
  lock += ".lock";
  return lock;
}

std::filesystem::path port_file(std::string_view identifier) {
  return services::application_data_folder(identifier) / "server-port";
}

StoredPort read_port_file(const std::filesystem::path& file) {
  auto text = services::read_file(file, port_file_limit);
  if (text) return std::move(*text);
  if (text.error().missing) return std::nullopt;
  return std::unexpected(std::move(text.error().text));
}

std::expected<void, std::string> write_port_file(const std::filesystem::path& file,
                                                 std::uint16_t port) {
  return services::write_file_atomically(file, port_file_text(port));
}

}  // namespace quillbox::app
