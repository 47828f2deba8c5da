// The directory service on a TCP address: listener and connections.
#pragma once

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace quillbox::server {

struct ServiceOptions {
  // A connection with no progress in either direction for this long is closed.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(30);
};

// Binds 127.0.0.1:`port` (0: a port the system chooses) and serves the files under `root` on
// the context's threads from then on. The bound port, or a text naming the address and the
// system's error when binding fails. The context's threads must block SIGPIPE, as the
// workers of Runtime do.
std::expected<std::uint16_t, std::string> start_directory_service(
    boost::asio::io_context& context, std::filesystem::path root, std::uint16_t port,
    ServiceOptions options = {});

}  // namespace quillbox::server
