// Serves a folder on 127.0.0.1 with the real runtime and directory service:
//   quillbox_bench_server_host ROOT [PORT [THREADS]]
// Prints the bound port, then serves until killed.
#include "core/port.hpp"
#include "server/runtime.hpp"
#include "server/service.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  using namespace quillbox::server;
  using quillbox::parse_port;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ROOT [PORT [THREADS]]\n", argv[0]);
    return 2;
  }
  const auto port = argc > 2 ? parse_port(argv[2]) : std::optional<std::uint16_t>(0);
  unsigned threads = 0;
  if (argc > 3) std::from_chars(argv[3], argv[3] + std::string_view(argv[3]).size(), threads);
  if (!port) {
    std::fprintf(stderr, "bad port\n");
    return 2;
  }
  auto runtime = Runtime::create(threads);
  if (!runtime) {
    std::fprintf(stderr, "%s\n", runtime.error().c_str());
    return 1;
  }
  const auto bound = start_directory_service((*runtime)->context(), argv[1], *port);
  if (!bound) {
    std::fprintf(stderr, "%s\n", bound.error().c_str());
    return 1;
  }
  std::printf("%u\n", static_cast<unsigned>(*bound));
  std::fflush(stdout);
  while (true) ::pause();
}
