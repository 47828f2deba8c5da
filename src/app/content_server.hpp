// Start-up of the local content server: the port, the port line, the site folder, and the
// fatal errors on the way.
#pragma once

#include "core/settings.hpp"
#include "services/files.hpp"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <optional>

namespace quillbox {

struct ContentServer {
  std::uint16_t port = 0;
  // Held while the application runs: the remembered port is this copy's to serve on.
  std::optional<services::FileLock> port_lock;
};

// Raises the process's limit of open descriptors, settles the port from `portNum` and writes
// the port line, binds 127.0.0.1 on it and serves the site folder beside the executable
// (chosen by `useLocalFolder`) on the context's threads from then on. Returns the port, on
// which the server already listens.
//
// An empty `portNum` (or one that reads as 0) takes the port this application used last time
// while it is free, else a free one that is then remembered; with `privateMode` on, always a
// free one, and nothing is written. While another copy of the application holds the remembered
// port, this one serves on a free port for the run and leaves the file as it is. An invalid
// `portNum`, a port that cannot be bound or an executable whose folder cannot be found is a
// fatal error.
//
// A single-instance guard must be taken before this is called: a later start hands over and
// exits with 0 before its server could fail to bind the port the first one holds.
ContentServer start_content_server(const Settings& settings, boost::asio::io_context& context);

}  // namespace quillbox
