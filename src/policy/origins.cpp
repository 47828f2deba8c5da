// Which pages are the application's own content: the pages its commands are granted to.
#include <system_error>

#include "core/package.hpp"
#include "policy/policy.hpp"
#include "policy/internal.hpp"
#include "shell/page_calls.hpp"

namespace quillbox {

std::vector<std::string> own_origins(const Settings& settings, std::uint16_t server_port,
                                     const std::filesystem::path& exe_dir) {
  std::vector<std::string> origins;
  // Only the address the server listens on: at localhost or [::1] another local user's
  // program may answer on the same port.
  if (settings.create_server && server_port != 0)
    origins.push_back("http://127.0.0.1:" + std::to_string(server_port) + "/**");
  switch (settings.start_mode()) {
    case StartMode::remote: {
      // The start page's site, and no other: an https page elsewhere is not ours.
      const std::string origin = shell::origin_of(settings.target_url);
      if (origin.find("://") != std::string::npos && origin != "file://")
        origins.push_back(origin + "/**");
      break;
    }
    case StartMode::local_file: {
      // The site folder's files, as their addresses are written.
      std::error_code error;
      const auto site = std::filesystem::canonical(
          package::beside(exe_dir, package::site_folder(settings.use_local_folder)), error);
      if (!error) origins.push_back(detail::file_url(site) + "/**");
      break;
    }
    case StartMode::local_server:
      break;
  }
  return origins;
}

}  // namespace quillbox
