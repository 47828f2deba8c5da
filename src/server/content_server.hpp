// The local content server as start-up uses it.
#pragma once

#include "core/config.hpp"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <string>

namespace quillbox {

// Settles the port from `portNum` and reports it on standard output, chooses the site folder
// from `useLocalFolder`, starts serve_site on the context's threads and returns the port
// before the server listens. An invalid `portNum` or a failed probe is a fatal error.
// A single-instance guard must be taken before this is called: a later start hands over
// and exits with 0 before its server could fail to bind the port the first one holds.
std::uint16_t start_content_server(const Config& config, boost::asio::io_context& context);

// The server task: serves `folder` beside the executable on 127.0.0.1:`port` for the rest of
// the process. Failing to find the executable or to bind the address is a fatal error.
void serve_site(boost::asio::io_context& context, std::string folder, std::uint16_t port);

}  // namespace quillbox
