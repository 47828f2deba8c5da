/*
 * Settles the port for the local site, then leaves the serving to a task on the io_context.
 * start_content_server takes the configured port or has probe_free_port find one, posts serve_site
 * and returns, so its caller can know the port while nothing listens yet. Failures on either path
 * go to fatal().
 */
#include "server/content_server.hpp"

#include "core/platform.hpp"
#include "server/port.hpp"
#include "server/service.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <cstdio>
#include <string_view>

namespace quillbox {
namespace {

void print_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  // Flushed at once, since stdout into a pipe is otherwise usually buffered in blocks.
  std::fflush(stdout);
}

std::uint16_t probe_free_port(boost::asio::io_context& context) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  boost::system::error_code ec;
  tcp::acceptor probe(context);
  // Binding to port 0 makes the system choose a free port, which local_endpoint then tells. Each
  // step runs only if those before it succeeded, so ec keeps the first failure. The acceptor
  // closes on return, which lets serve_site bind the port.
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  probe.open(endpoint.protocol(), ec);
  if (!ec) probe.bind(endpoint, ec);
  if (!ec) probe.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) fatal("Failed to bind to port 0: " + ec.message());
  const auto bound = probe.local_endpoint(ec);
  if (ec) fatal("Failed to read the port chosen for 127.0.0.1:0: " + ec.message());
  return bound.port();
}

}  // namespace

std::uint16_t start_content_server(const Config& config, boost::asio::io_context& context) {
  std::uint16_t port = 0;
  if (!config.portNum.empty()) {
    print_line("Using port number: " + config.portNum);
    const auto parsed = server::parse_port(config.portNum);
    if (!parsed) fatal("Invalid port number in portNum: \"" + config.portNum + "\"");
    port = *parsed;
  }
  // Port 0 ("0", "+0", "00") is taken like the empty text: the window must learn the real port.
  if (port == 0) {
    port = probe_free_port(context);
    print_line("Using random available port: " + std::to_string(port));
  }
  std::string folder = is_on(config.useLocalFolder) ? "MarrowRoot" : "resources/www";
  // The lambda owns the folder name, as this function returns before it runs; mutable lets it move
  // the name on.
  boost::asio::post(context, [&context, folder = std::move(folder), port]() mutable {
    serve_site(context, std::move(folder), port);
  });
  return port;
}

void serve_site(boost::asio::io_context& context, std::string folder, std::uint16_t port) {
  const auto dir = executable_dir();
  if (!dir) fatal("failed to get current exe path: " + dir.error());
  server::ServiceOptions options;
  options.stopped = [] { print_line("Server has stopped"); };
  auto started = server::start_directory_service(context, *dir / folder, port, std::move(options));
  if (!started) fatal(started.error());
}

}  // namespace quillbox
