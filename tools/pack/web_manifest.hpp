// The site's Web App Manifest, read for the defaults it gives a package: the application's
// name, its start page and its best icon.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox::pack {

struct ManifestIcon {
  std::filesystem::path file;  // inside the site, relative
  bool svg = false;
  int size = 0;  // the larger side the manifest gives (0: none given)
};

struct WebManifest {
  std::filesystem::path file;  // inside the site, relative
  std::string name;            // `name`, else `short_name`
  std::string start_url;       // a path inside the site with its query, or empty
  std::optional<ManifestIcon> icon;
};

// The manifest the start page links (<link rel="manifest">), else manifest.webmanifest or
// manifest.json at the site's top; nullopt when there is none. `start_page` is the start page's
// path inside the site, empty for a remote one. A manifest that is not a JSON object is an
// error naming it. Only what lies inside the site is taken: a start_url or icon on another
// site, or missing from this one, is passed over. The best icon is an SVG one, else the largest
// PNG; one whose purpose leaves out "any" (maskable, monochrome) is passed over.
std::expected<std::optional<WebManifest>, std::string> read_web_manifest(
    const std::filesystem::path& site, std::string_view start_page);

}  // namespace quillbox::pack
