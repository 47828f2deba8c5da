/*
 * Assembles the compiled-in identity, icon and front-end files into the context the application
 * starts from, giving each file a media type by its extension.
 */
#include "app/manifest/manifest.hpp"

#include "app/manifest/embedded.hpp"

namespace quillbox::app {

std::string_view media_type(std::string_view path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".svg")) return "image/svg+xml";
  // The comparison is case-sensitive, so "/A.HTML" also ends up here.
  return "application/octet-stream";
}

shell::AppContext application_context() {
  // Static because the context is given only a pointer to it; the pixels take 256 x 256 x 4 =
  // 262144 bytes.
  static const shell::Image icon{
      default_icon_size, default_icon_size,
      std::vector<std::uint8_t>(default_icon_rgba.begin(), default_icon_rgba.end())};
  shell::AppContext context{std::string(product_name),
                            std::string(product_version),
                            std::string(compiled_identifier),
                            std::string(package_description),
                            &icon,
                            {},
                            std::string(product_name)};
  for (const auto& file : embedded_files())
    context.assets.push_back(
        {std::string(file.path), std::string(media_type(file.path)), file.data});
  return context;
}

shell::PermissionSet permission_set() {
  return {{"quillbox://**"}};
}

}  // namespace quillbox::app
