// Test helper: starts the content server as start-up does, from resources/config.json beside
// this executable, then serves until killed. With an argument, writes the returned port there.
#include "app/content_server.hpp"
#include "core/config.hpp"
#include "core/platform.hpp"
#include "server/runtime.hpp"

#include <unistd.h>

#include <fstream>

int main(int argc, char** argv) {
  auto runtime = quillbox::server::Runtime::create();
  if (!runtime) quillbox::fatal(runtime.error());
  const auto config = quillbox::load_config();
  if (!config) quillbox::fatal(config.error().describe());
  const auto server =
      quillbox::start_content_server(quillbox::settings_from(*config), (*runtime)->context());
  const std::uint16_t port = server.port;
  if (argc > 1) std::ofstream(argv[1]) << port << '\n';
  while (true) ::pause();
}
