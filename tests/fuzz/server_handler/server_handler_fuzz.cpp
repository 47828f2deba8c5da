// Fuzzes the request handler over a small site whose parent folder holds a sentinel file, with
// links that lead out of the site and links that stay inside.
// Invariants: an answer that is not an error or a redirect names a file inside the site root; a
// redirect names a path on this server.
#include "server/handler.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using quillbox::server::Request;
using quillbox::server::Reply;
namespace http = boost::beast::http;

fs::path make_site() {
  const fs::path dir = fs::temp_directory_path() / ("quillbox-fuzz-" + std::to_string(::getpid()));
  const fs::path root = dir / "site";
  fs::create_directories(root / "sub");
  fs::create_directories(root / "empty");
  fs::create_directories(root / "C:");
  std::ofstream(root / "index.html") << "<h1>home</h1>";
  std::ofstream(root / "sub/index.html") << "<h1>sub</h1>";
  std::ofstream(root / "a.txt") << "0123456789";
  std::ofstream(dir / "secret.txt") << "SENTINEL";
  std::ofstream(dir / "config.json") << "SENTINEL";
  fs::create_symlink("../secret.txt", root / "out.txt");
  fs::create_directory_symlink("..", root / "up");
  fs::create_directory_symlink("sub", root / "in");
  fs::create_symlink("a.txt", root / "b.txt");
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(fs::temp_directory_path() / ("quillbox-fuzz-" + std::to_string(::getpid())), ignored);
  });
  return fs::canonical(root);
}

const fs::path& site_root() {
  static const fs::path root = make_site();
  return root;
}

std::string_view next_line(std::string_view& input) {
  const auto end = input.find('\n');
  const std::string_view line = input.substr(0, end);
  input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  static constexpr http::verb methods[] = {http::verb::get, http::verb::head, http::verb::post,
                                           http::verb::unknown};
  Request request;
  request.method = methods[data[0] % 4];
  request.target = next_line(input);
  // The Host line: "-" for none, else the header (the server's own when the line is empty).
  const std::string_view host = next_line(input);
  request.host_count = host == "-" ? 0 : 1;
  request.host = host.empty() ? std::string_view("localhost:8080") : host;
  request.version = data[0] & 0x80 ? 10 : 11;
  request.range = next_line(input);
  request.if_none_match = next_line(input);
  request.if_modified_since = next_line(input);
  request.if_range = next_line(input);

  const fs::path& root = site_root();
  static const quillbox::server::Site site = quillbox::server::make_site(root, 8080);
  const Reply reply = quillbox::server::handle_request(request, site);
  const unsigned status = static_cast<unsigned>(reply.status);
  if (status >= 400 && status != 416) {
    if (reply.file) std::abort();  // an error answer opens no file
    return 0;
  }
  if (status == 301) {
    // To a path of this server: never "//host/...", which a browser reads as another host.
    if (reply.file || !reply.location.starts_with('/') || reply.location.starts_with("//") ||
        reply.location.find_first_of("\r\n") != std::string::npos) {
      std::abort();
    }
    return 0;
  }
  if (!reply.file) std::abort();
  const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(reply.file.get()));
  const std::string prefix = root.native() + "/";
  if (!opened.native().starts_with(prefix)) {
    std::fprintf(stderr, "target %s opened %s outside %s\n", request.target.c_str(),
                 opened.c_str(), root.c_str());
    std::abort();
  }
  if (reply.offset + (reply.send_body ? reply.length : 0) > fs::file_size(opened)) std::abort();
  return 0;
}
