// The directory service on a TCP address: the listener (listener.hpp) and its sessions, one
// per connection (session.hpp), admitted by the rules of admission.hpp under the limits of
// limits.hpp.
#pragma once

#include "server/limits.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace quillbox::server {

struct ServiceOptions {
  // A connection with no progress in either direction for this long is closed.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(30);
  // Connections kept open at most. A connection that comes when this many are open makes the
  // one idle the longest close; when none is idle, it is closed itself. 0: the limit for the
  // process's descriptor limit when serving starts (connection_limit_for).
  std::size_t max_connections = 0;
  // Called once if the listener stops for good (its socket was closed).
  std::function<void()> stopped;
};

// Opens a listening TCP socket on 127.0.0.1:`port` (0: a port the system chooses). The socket,
// and every connection it accepts, is closed on exec: programs the process starts do not
// inherit them. The error of the step that failed.
std::expected<boost::asio::ip::tcp::acceptor, boost::system::error_code> listen_on_loopback(
    boost::asio::io_context& context, std::uint16_t port);

// Serves the files under `root` on the connections `listener` accepts, on the threads of the
// context it was made with, from now on. Requests must name the listener's own port (see
// handle_request). The context's threads must block SIGPIPE, as the workers of Runtime do.
void serve_directory(boost::asio::ip::tcp::acceptor listener, std::filesystem::path root,
                     ServiceOptions options = {});

// listen_on_loopback and serve_directory: the bound port, or a text naming the address and the
// system's error.
std::expected<std::uint16_t, std::string> start_directory_service(boost::asio::io_context& context,
                                                                  std::filesystem::path root,
                                                                  std::uint16_t port,
                                                                  ServiceOptions options = {});

}  // namespace quillbox::server
