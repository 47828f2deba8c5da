/*
 * Puts the service together: start_directory_service binds the port and hands the acceptor to
 * serve_directory, which builds the shared Service and starts a Listener on it. Both return at
 * once, and the connections are then handled by whichever threads run the context.
 */
#include "server/service.hpp"

#include "server/listener.hpp"
#include "server/runtime.hpp"
#include "server/session.hpp"

namespace quillbox::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

void serve_directory(tcp::acceptor listener, std::filesystem::path root, ServiceOptions options) {
  error_code ec;
  const tcp::endpoint bound = listener.local_endpoint(ec);
  // Zero means no choice by the caller, and the limit then follows from the process's descriptors.
  const std::size_t limit = options.max_connections != 0 ? options.max_connections
                                                         : connection_limit_for(descriptor_limit());
  // Connections go without strands only when the context is known to have one thread.
  const bool one_thread = worker_count(listener.get_executor().context()) == 1;
  auto service = std::make_shared<Service>(make_site(std::move(root), ec ? 0 : bound.port()),
                                           options.idle_timeout, limit, one_thread);
  // No one here keeps the listener: the handler of its pending accept holds the shared pointer
  // that keeps it alive.
  std::make_shared<Listener>(std::move(listener), std::move(service), std::move(options.stopped))
      ->accept();
}

std::expected<std::uint16_t, std::string> start_directory_service(asio::io_context& context,
                                                                  std::filesystem::path root,
                                                                  std::uint16_t port,
                                                                  ServiceOptions options) {
  auto listener = listen_on_loopback(context, port);
  error_code ec;
  tcp::endpoint bound;
  // Read before the acceptor is moved away. For port 0 the system picks a port, and this is how
  // the caller learns which.
  if (listener) bound = listener->local_endpoint(ec);
  if (!listener || ec) {
    // Without a listener the error is the one from binding; otherwise it is ec, from reading the
    // endpoint.
    return std::unexpected("Failed to bind to 127.0.0.1:" + std::to_string(port) + ": " +
                           (listener ? ec : listener.error()).message());
  }
  serve_directory(std::move(*listener), std::move(root), std::move(options));
  return bound.port();
}

}  // namespace quillbox::server
