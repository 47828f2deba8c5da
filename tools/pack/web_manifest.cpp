/*
 * Finds a site's web app manifest and takes from it a name, a start address and the best icon. The
 * manifest linked from the start page comes first, then two usual file names at the site's top.
 * References from the start page and from the manifest go through site_path, which turns them into
 * paths inside the site or refuses them. No manifest at all is an empty result and one that cannot
 * be read or parsed is an error, while a start address or icon that cannot be used is just passed
 * over.
 */
#include "pack/web_manifest.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform.hpp"
#include "core/strings.hpp"

namespace fs = std::filesystem;

namespace quillbox::pack {

namespace {

constexpr std::uintmax_t largest_read = 4 * 1024 * 1024;

std::optional<std::string> read_text(const fs::path& file) {
  std::error_code error;
  // When the size cannot be read, file_size returns the largest possible value, so that case is
  // refused here too.
  if (!fs::is_regular_file(file, error) || fs::file_size(file, error) > largest_read) {
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A reference written in the site (`base`: the folder of the file that holds it, relative)
// as a path inside the site, with its query and fragment apart; nullopt for an address on
// another site or one that leads out of this one.
struct SitePath {
  std::string path;
  std::string rest;  // "?..." and "#..."
};
std::optional<SitePath> site_path(const fs::path& base, std::string_view reference) {
  // The last test finds a scheme: in "mailto:x" the colon comes before any "/", "?" or "#", while
  // in "a/b:c" it comes after one and belongs to the path.
  if (reference.find("://") != std::string_view::npos || reference.starts_with("//") ||
      reference.find(':') < reference.find_first_of("/?#")) {
    return std::nullopt;
  }
  const auto cut = reference.find_first_of("?#");
  SitePath result;
  if (cut != std::string_view::npos) result.rest = std::string(reference.substr(cut));
  std::string_view path = reference.substr(0, cut);
  fs::path joined;
  // The slash is taken off because joining `base` with an absolute path would discard `base` and
  // lead to the root of the file system.
  if (path.starts_with('/')) {
    joined = path_from_utf8(path.substr(1));
  } else {
    joined = base / path_from_utf8(path);
  }
  const bool folder = path.empty() || path.ends_with('/') || path == "." || path.ends_with("/.");
  fs::path normal = joined.lexically_normal();
  // After normalising, a ".." can stay only at the front, where it means the path climbs out of
  // the site: from "app", "../x" becomes "x" and passes, while "../../x" becomes "../x" and is
  // refused.
  if (!normal.empty() && *normal.begin() == "..") return std::nullopt;
  std::string text = path_to_utf8(normal.generic_string());
  if (text == ".") text.clear();
  // A reference to a folder means its index page: "docs/" becomes "docs/index.html", and an empty
  // path becomes the index page of `base`.
  if (folder || text.empty()) {
    if (!text.empty() && !text.ends_with('/')) text += '/';
    text += "index.html";
  }
  result.path = std::move(text);
  return result;
}

// The href of the start page's <link rel="manifest">.
std::optional<std::string> linked_manifest(std::string_view page) {
  static const std::regex link(R"(<link\b[^>]*>)", std::regex::icase);
  static const std::regex rel(R"(\brel\s*=\s*["']?\s*manifest\s*["']?)", std::regex::icase);
  static const std::regex href(R"re(\bhref\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))re",
                               std::regex::icase);
  for (std::cregex_iterator it(page.data(), page.data() + page.size(), link), end; it != end;
       ++it) {
    // Kept in a variable because `found` holds iterators into it until the group is returned.
    const std::string tag = it->str();
    std::smatch found;
    // Two separate searches let rel and href stand in either order within the tag.
    if (!std::regex_search(tag, rel) || !std::regex_search(tag, found, href)) continue;
    for (std::size_t group = 1; group <= 3; ++group) {
      if (found[group].matched) return found[group].str();
    }
  }
  return std::nullopt;
}

// A missing member, one that is not a string and one of blanks alone all give an empty string, so
// callers have a single case to test.
std::string text_member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  std::string text = found->get<std::string>();
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  text.erase(0, first);
  text.erase(text.find_last_not_of(" \t\r\n") + 1);
  return text;
}

// The larger side of the largest of "WxH WxH ...", 0 for none.
int largest_size(std::string_view sizes) {
  int largest = 0;
  // At most five digits a side keeps std::stoi in range. "48x48 192x192" gives 192, and "any"
  // gives 0.
  static const std::regex size(R"((\d{1,5})[xX](\d{1,5}))");
  for (std::cregex_iterator it(sizes.data(), sizes.data() + sizes.size(), size), end; it != end;
       ++it) {
    largest = std::max({largest, std::stoi((*it)[1].str()), std::stoi((*it)[2].str())});
  }
  return largest;
}

// Goes by the content, whatever the file is called; a file shorter than eight bytes fails on the
// count.
bool is_png_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char signature[8] = {};
  in.read(signature, sizeof signature);
  return in.gcount() == 8 && std::string_view(signature, 8) == "\x89PNG\r\n\x1a\n";
}

std::optional<ManifestIcon> best_icon(const fs::path& site, const fs::path& base,
                                      const nlohmann::json& icons) {
  if (!icons.is_array()) return std::nullopt;
  std::optional<ManifestIcon> best;
  for (const nlohmann::json& icon : icons) {
    if (!icon.is_object()) continue;
    const std::string purpose = text_member(icon, "purpose");
    // An icon without a purpose counts as "any"; "maskable" alone is skipped, "maskable any" is
    // kept.
    if (!purpose.empty() && !std::regex_search(purpose, std::regex(R"((^|\s)any(\s|$))"))) {
      continue;
    }
    const auto place = site_path(base, text_member(icon, "src"));
    // An empty src needs its own test, as site_path would turn it into an index page.
    if (!place || text_member(icon, "src").empty()) continue;
    const fs::path file = path_from_utf8(place->path);
    std::error_code error;
    if (!fs::is_regular_file(site / file, error)) continue;
    const std::string type = text_member(icon, "type");
    const bool svg = type == "image/svg+xml" || place->path.ends_with(".svg");
    if (!svg && !is_png_file(site / file)) continue;
    ManifestIcon candidate{file, svg, largest_size(text_member(icon, "sizes"))};
    // Pairs compare `svg` first, so an SVG of unknown size beats a PNG of 512; size decides
    // between icons of one type. On a tie the earlier icon stays, because the comparison is
    // strict.
    const auto rank = [](const ManifestIcon& i) { return std::pair(i.svg, i.size); };
    if (!best || rank(candidate) > rank(*best)) best = std::move(candidate);
  }
  return best;
}

}  // namespace

std::expected<std::optional<WebManifest>, std::string> read_web_manifest(
    const fs::path& site, std::string_view start_page) {
  std::optional<fs::path> found;
  if (!start_page.empty()) {
    const auto page_place = site_path({}, start_page);
    if (page_place) {
      const fs::path page = path_from_utf8(page_place->path);
      if (const auto text = read_text(site / page)) {
        if (const auto href = linked_manifest(*text)) {
          const auto place = site_path(page.parent_path(), *href);
          // A link that leads out of the site or to no file is no error: `found` stays empty and
          // the usual names are tried next.
          if (place && fs::is_regular_file(site / path_from_utf8(place->path))) {
            found = path_from_utf8(place->path);
          }
        }
      }
    }
  }
  for (const char* name : {"manifest.webmanifest", "manifest.json"}) {
    if (!found && fs::is_regular_file(site / name)) found = fs::path(name);
  }
  if (!found) return std::nullopt;
  const std::string shown = path_to_utf8(found->generic_string());
  const auto text = read_text(site / *found);
  if (!text) return std::unexpected(concat("the site's manifest ", shown, " cannot be read"));
  // With exceptions turned off, a failed parse gives a discarded value, which is not an object
  // either, so the next test catches both cases.
  const nlohmann::json json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_object()) {
    return std::unexpected(concat("the site's manifest ", shown, " is not a JSON object"));
  }
  WebManifest manifest;
  manifest.file = *found;
  manifest.name = text_member(json, "name");
  if (manifest.name.empty()) manifest.name = text_member(json, "short_name");
  // References in the manifest are relative to its own folder, not to the start page's.
  const fs::path base = found->parent_path();
  if (const std::string start = text_member(json, "start_url"); !start.empty()) {
    if (const auto place = site_path(base, start);
        place && fs::is_regular_file(site / path_from_utf8(place->path))) {
      // Set only when the page exists in the site. The query and fragment are put back after the
      // check: "./?s=1" in a manifest under "app" gives "app/index.html?s=1".
      manifest.start_url = place->path + place->rest;
    }
  }
  if (const auto icons = json.find("icons"); icons != json.end()) {
    manifest.icon = best_icon(site, base, *icons);
  }
  return manifest;
}

}  // namespace quillbox::pack
