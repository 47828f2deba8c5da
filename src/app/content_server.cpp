#include "app/content_server.hpp"

#include "app/server_port.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "server/port.hpp"
#include "server/service.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

void print_line(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

std::uint16_t start_content_server(const Config& config, asio::io_context& context) {
  // The server shares the descriptor table with the window and WebKit; its connection limit
  // follows from the raised limit.
  if (auto raised = server::raise_descriptor_limit(); !raised) print_line(stderr, raised.error());

  std::optional<tcp::acceptor> listener;
  const app::BindPort bind =
      [&](std::uint16_t port) -> std::expected<std::uint16_t, boost::system::error_code> {
    auto bound = server::listen_on_loopback(context, port);
    if (!bound) return std::unexpected(bound.error());
    boost::system::error_code error;
    const auto endpoint = bound->local_endpoint(error);
    if (error) return std::unexpected(error);
    listener = std::move(*bound);
    return endpoint.port();
  };

  std::uint16_t port = 0;
  if (!config.portNum.empty()) {
    print_line(stdout, "Using port number: " + config.portNum);
    const auto parsed = server::parse_port(config.portNum);
    if (!parsed) fatal("Invalid port number in portNum: \"" + config.portNum + "\"");
    port = *parsed;
  }
  if (port != 0) {
    if (auto bound = bind(port); !bound) {
      fatal("Failed to bind to 127.0.0.1:" + std::to_string(port) + ": " + bound.error().message());
    }
  } else {
    // Port 0 ("0", "+0", "00") is taken like the empty text: the window must learn the real port.
    std::optional<std::filesystem::path> file;
    if (!is_on(config.privateMode))
      file = app::port_file(make_application_identifier(config.appId));
    const app::StoredPort stored = file ? app::read_port_file(*file) : app::StoredPort{};
    const auto chosen = app::choose_automatic_port(stored, bind);
    if (!chosen) fatal("Failed to bind to port 0: " + chosen.error().message());
    if (!chosen->warning.empty()) {
      print_line(stderr, "ignoring the remembered server port (" + path_to_utf8(*file) +
                             "): " + chosen->warning);
    }
    port = chosen->port;
    print_line(stdout, "Using random available port: " + std::to_string(port));
    if (file && chosen->remember) {
      if (auto written = app::write_port_file(*file, port); !written) {
        print_line(stderr, "cannot remember the server port: " + written.error());
      }
    }
  }

  const auto dir = executable_dir();
  if (!dir) fatal("failed to get current exe path: " + dir.error());
  const char* folder = is_on(config.useLocalFolder) ? "MarrowRoot" : "resources/www";
  server::ServiceOptions options;
  options.stopped = [] { print_line(stdout, "Server has stopped"); };
  server::serve_directory(std::move(*listener), *dir / folder, std::move(options));
  return port;
}

}  // namespace quillbox
