/*
 * Settles the port, then hands an already listening socket to the directory service. A configured
 * port and an automatic one both go through one callback, which leaves the bound acceptor in a
 * shared local; failing to bind is fatal on either path, so the acceptor is present when serving
 * starts. The port lock is tried before the port file is read, and goes to the caller with the
 * port.
 */
#include "app/content_server.hpp"

#include "app/server_port.hpp"
#include "core/config_check.hpp"
#include "core/diagnostics.hpp"
#include "core/package.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "server/service.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quillbox {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

}  // namespace

ContentServer start_content_server(const Settings& settings, asio::io_context& context) {
  // The server shares the descriptor table with the window and WebKit; its connection limit
  // follows from the raised limit.
  if (auto raised = server::raise_descriptor_limit(); !raised) warn(raised.error());

  std::optional<tcp::acceptor> listener;
  const app::BindPort bind =
      [&](std::uint16_t port) -> std::expected<std::uint16_t, boost::system::error_code> {
    auto bound = server::listen_on_loopback(context, port);
    if (!bound) return std::unexpected(bound.error());
    boost::system::error_code error;
    // Asks the socket, since for port 0 only it knows which port the system picked.
    const auto endpoint = bound->local_endpoint(error);
    if (error) return std::unexpected(error);
    listener = std::move(*bound);
    return endpoint.port();
  };

  if (!settings.port_num.empty()) print_line("Using port number: " + settings.port_num);
  const auto configured = configured_port(settings.port_num);
  if (!configured) fatal(configured.error());
  std::uint16_t port = configured->value_or(0);
  std::optional<services::FileLock> port_lock;
  if (port != 0) {
    if (auto bound = bind(port); !bound) {
      fatal("Failed to bind to 127.0.0.1:" + std::to_string(port) + ": " + bound.error().message());
    }
  } else {
    // Port 0 ("0", "+0", "00") is taken like the empty text: the window must learn the real port.
    std::optional<std::filesystem::path> file;
    // In private mode this stays an empty optional, which reads as no file, and the claim stays
    // ours, so the system picks the port.
    app::StoredPort stored;
    auto claim = app::PortClaim::ours;
    if (!settings.private_mode) {
      file = app::port_file(make_application_identifier(settings.app_id));
      // The lock first: the copy that holds it reads the file knowing nobody else replaces it.
      auto lock = services::try_lock_file(app::port_lock_file(*file));
      if (!lock) {
        warn("cannot tell whether another copy of this application runs: " + lock.error());
        claim = app::PortClaim::unknown;
      } else if (!*lock) {
        claim = app::PortClaim::another_copy;
      } else {
        port_lock = std::move(*lock);
      }
      stored = app::read_port_file(*file);
    }
    const auto chosen = app::choose_automatic_port(stored, claim, bind);
    if (!chosen) fatal("Failed to bind to port 0: " + chosen.error().message());
    // A warning comes only from reading or parsing the port file, so file is set here.
    if (!chosen->warning.empty()) {
      warn("ignoring the remembered server port (" + path_to_utf8(*file) + "): " + chosen->warning);
    }
    if (!chosen->temporary.empty()) warn(chosen->temporary);
    port = chosen->port;
    print_line("Using random available port: " + std::to_string(port));
    // With 5000 remembered: reusing it leaves remember false, as the file is already right; if it
    // is busy and the lock is ours, the new port replaces it; if another copy holds the lock, 5000
    // stays.
    if (file && chosen->remember) {
      if (auto written = app::write_port_file(*file, port); !written) {
        warn("cannot remember the server port: " + written.error());
      }
    }
  }

  const auto dir = executable_dir();
  if (!dir) fatal("failed to get current exe path: " + dir.error());

  server::ServiceOptions options;
  options.stopped = [] { print_line("Server has stopped"); };
  server::serve_directory(std::move(*listener),
                          package::beside(*dir, package::site_folder(settings.use_local_folder)),
                          std::move(options));
  // The lock is empty for a configured port, in private mode, or when it could not be taken.
  return {port, std::move(port_lock)};
}

}  // namespace quillbox
