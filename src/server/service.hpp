// The directory service on a TCP address: listener and connections.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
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

// The connections to keep open at most when the process may hold `descriptor_limit` open
// descriptors (nullopt: no such limit). Each connection may hold a socket and a file, and half
// of the table stays with the rest of the process: the window, WebKit's pipes, the fonts.
std::size_t connection_limit_for(std::optional<std::uint64_t> descriptor_limit) noexcept;

// The process's soft limit of open descriptors; nullopt where there is none (Windows).
std::optional<std::uint64_t> descriptor_limit() noexcept;

// Raises the soft limit of open descriptors to the hard limit. The soft limit in effect after,
// or a text naming the error; nullopt where there is no such limit.
std::expected<std::optional<std::uint64_t>, std::string> raise_descriptor_limit();

}  // namespace quillbox::server
