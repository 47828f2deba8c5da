/*
 * Gives an application its place in a Linux desktop and takes it away again: it composes menu
 * entries, scales icons into the hicolor theme, and checks or derives the names and versions a
 * Debian package needs. install_user writes icons and then the entry for a built folder, which
 * stays where it is. uninstall_user keeps no record of that; it works the paths out again from the
 * identifier, so both sides rely on the same identifier rule, the same icon path and the same size
 * table. A change to one of these has to suit both.
 */
#include "pack/desktop.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <memory>
#include <system_error>

#include "core/config.hpp"
#include "core/package.hpp"
#include "core/platform.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "services/linux/autostart.hpp"
#include "services/linux/files.hpp"
#include "services/linux/single_instance.hpp"

namespace fs = std::filesystem;

namespace quillbox::pack {

namespace {

// is_plain_identifier demands this prefix, so it has to agree with what
// make_application_identifier produces, or install_user would refuse each application.
constexpr std::string_view identifier_prefix = "marrowgatekit.";
// Kept in ascending order with the smallest first, which sizes_up_to falls back to. uninstall_user
// walks the same table, so a size dropped here would leave icons of earlier installs behind.
constexpr std::array<int, 9> hicolor_sizes{16, 22, 24, 32, 48, 64, 128, 256, 512};

struct GObjectDeleter {
  void operator()(void* object) const { g_object_unref(object); }
};
using pixbuf_ptr = std::unique_ptr<GdkPixbuf, GObjectDeleter>;

// Takes ownership of `error`: the message is copied before the GError is freed, so the caller must
// not use it afterwards.
std::string take_error(GError* error) {
  std::string message = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return message;
}

// A localestring or string value: backslashes escaped, no control character.
std::expected<std::string, std::string> entry_value(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // A newline would end the value and start a new key in the entry. `c` is unsigned, so UTF-8
    // bytes from 0x80 up pass.
    if (c < 0x20 || c == 0x7f) {
      return std::unexpected(concat("the text \"", text, "\" holds a control character"));
    }
    if (c == '\\') out += '\\';
    out += static_cast<char>(c);
  }
  // Readers drop spaces around a value.
  while (!out.empty() && out.back() == ' ') out.pop_back();
  // A value of nothing but spaces is already empty here, find_first_not_of gives npos, and erasing
  // size() = 0 bytes leaves it empty.
  out.erase(
      0, out.find_first_not_of(' ') == std::string::npos ? out.size() : out.find_first_not_of(' '));
  return out;
}

fs::path icon_file(const fs::path& hicolor, int size, std::string_view identifier) {
  return hicolor / concat(size, "x", size) / "apps" / path_from_utf8(concat(identifier, ".png"));
}

// Removes `dir` and then its parents up to (not including) `base` while they are empty.
void remove_empty_folders(fs::path dir, const fs::path& base) {
  std::error_code error;
  // Stops at `base`, at a folder that still holds something, and at one that cannot be read.
  // Removing the last icon in 48x48/apps can so take apps, 48x48, hicolor and icons with it, but
  // not the data folder itself.
  while (dir != base && dir.string().starts_with(base.string()) && fs::is_empty(dir, error) &&
         !error) {
    if (!fs::remove(dir, error)) break;
    dir = dir.parent_path();
  }
}

}  // namespace

bool is_plain_identifier(std::string_view identifier) {
  if (!identifier.starts_with(identifier_prefix) || identifier.size() == identifier_prefix.size()) {
    return false;
  }
  // Accepts a name when rebuilding it from the part after the prefix gives the same name back.
  // uninstall_user turns the identifier into paths for remove_all, so text that the rebuilding
  // would change has to be refused.
  return make_application_identifier(identifier.substr(identifier_prefix.size())) == identifier;
}

std::expected<std::string, std::string> desktop_entry_text(const DesktopEntry& entry) {
  auto name = entry_value(entry.name.empty() ? entry.identifier : entry.name);
  if (!name) return std::unexpected(name.error());
  // A name of only spaces comes back empty from entry_value, so the identifier has to step in a
  // second time.
  if (name->empty()) name = entry.identifier;
  // `exec` goes in as given, without escaping, so the caller has to quote it: install_user uses
  // quote_exec_argument, make_deb passes the package name. The categories are not checked here
  // either.
  std::string text = concat("[Desktop Entry]\nType=Application\nVersion=1.0\nName=", *name,
                            "\nExec=", entry.exec, "\n");
  if (!entry.comment.empty()) {
    auto comment = entry_value(entry.comment);
    if (!comment) return std::unexpected(comment.error());
    text += concat("Comment=", *comment, "\n");
  }
  // A theme name without folder or extension; it has to equal the file name that icon_file builds.
  if (entry.icon) text += concat("Icon=", entry.identifier, "\n");
  text += concat("Terminal=false\nCategories=",
                 entry.categories.empty() ? "Utility;" : entry.categories,
                 "\nStartupNotify=true\nStartupWMClass=", entry.identifier, "\n");
  return text;
}

std::expected<std::string, std::string> desktop_categories(std::string_view list) {
  std::string categories;
  while (!list.empty()) {
    const auto end = list.find_first_of(";,");
    const std::string_view word = list.substr(0, end);
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
    // Doubled or trailing separators are skipped: "Office;;Viewer," gives "Office;Viewer;". A
    // space is not a separator, so "Office; Viewer" is refused.
    if (word.empty()) continue;
    if (!std::ranges::all_of(word, [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_';
        })) {
      return std::unexpected(concat("the category \"", word,
                                    "\" is not a word of letters, digits, - and _"));
    }
    categories += concat(word, ";");
  }
  if (categories.empty()) return std::unexpected("no category is given");
  return categories;
}

// Leaves out sizes that would enlarge the image: 100x60 has a longer side of 100 and gets 16 to 64
// from the hicolor table. An image smaller than all of them gets the first size. `table` must not
// be empty.
std::vector<int> sizes_up_to(std::span<const int> table, int width, int height) {
  const int side = std::max(width, height);
  std::vector<int> sizes;
  for (int size : table) {
    if (size <= side) sizes.push_back(size);
  }
  if (sizes.empty()) sizes.push_back(table.front());
  return sizes;
}

std::vector<int> icon_sizes(int width, int height) {
  return sizes_up_to(hicolor_sizes, width, height);
}

std::expected<std::vector<ScaledIcon>, std::string> scaled_icons(const fs::path& png,
                                                                 const IconSizes& sizes_for) {
  GError* error = nullptr;
  pixbuf_ptr source(gdk_pixbuf_new_from_file(png.c_str(), &error));
  if (!source)
    return std::unexpected(concat("cannot read the icon ", png.string(), ": ", take_error(error)));
  const int width = gdk_pixbuf_get_width(source.get());
  const int height = gdk_pixbuf_get_height(source.get());
  std::vector<ScaledIcon> icons;
  for (int size : sizes_for(width, height)) {
    // The longer side becomes `size` and the other keeps the proportion, rounded: 100x60 at 48
    // gives a scale of 0.48 and 48x29 (28.8 + 0.5, cut). The lower bound of 1 keeps a very thin
    // image from rounding to 0.
    const double scale = static_cast<double>(size) / std::max(width, height);
    const int w = std::max(1, static_cast<int>(width * scale + 0.5));
    const int h = std::max(1, static_cast<int>(height * scale + 0.5));
    pixbuf_ptr scaled(gdk_pixbuf_scale_simple(source.get(), w, h, GDK_INTERP_HYPER));
    if (!scaled) return std::unexpected("cannot scale the icon: out of memory");
    // Gives the image an alpha channel like the canvas has; FALSE means that no colour is turned
    // transparent.
    pixbuf_ptr square(gdk_pixbuf_add_alpha(scaled.get(), FALSE, 0, 0, 0));
    if (w != size || h != size) {
      pixbuf_ptr canvas(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size));
      if (!canvas || !square) return std::unexpected("cannot scale the icon: out of memory");
      // A new pixbuf holds uninitialised memory, so it is cleared to transparent first. The 48x29
      // image then lands at row (48 - 29) / 2 = 9.
      gdk_pixbuf_fill(canvas.get(), 0);
      gdk_pixbuf_copy_area(square.get(), 0, 0, w, h, canvas.get(), (size - w) / 2, (size - h) / 2);
      square = std::move(canvas);
    }
    gchar* data = nullptr;
    gsize length = 0;
    if (!gdk_pixbuf_save_to_buffer(square.get(), &data, &length, "png", &error, nullptr)) {
      return std::unexpected(concat("cannot encode the icon: ", take_error(error)));
    }
    // PNG data holds zero bytes, so the length is passed along. The string is a copy, and the GLib
    // buffer is freed after it.
    icons.push_back({size, std::string(data, length)});
    g_free(data);
  }
  return icons;
}

// The result is not padded to a square as in scaled_icons: an SVG of 200x100 at size 512 gives a
// PNG of 512x256.
std::expected<std::string, std::string> draw_svg_icon(const fs::path& svg, int size) {
  GError* error = nullptr;
  // gdk-pixbuf draws SVG through librsvg's loader, keeping the image's proportions.
  pixbuf_ptr drawn(gdk_pixbuf_new_from_file_at_scale(svg.c_str(), size, size, TRUE, &error));
  if (!drawn) return std::unexpected(concat("cannot draw the SVG image: ", take_error(error)));
  gchar* data = nullptr;
  gsize length = 0;
  if (!gdk_pixbuf_save_to_buffer(drawn.get(), &data, &length, "png", &error, nullptr)) {
    return std::unexpected(concat("cannot encode the icon: ", take_error(error)));
  }
  std::string png(data, length);
  g_free(data);
  return png;
}

std::expected<std::vector<fs::path>, std::string> write_theme_icons(const fs::path& png,
                                                                    const fs::path& hicolor,
                                                                    std::string_view identifier) {
  // All sizes are scaled in memory before the first file is written, so an unreadable image leaves
  // the theme untouched.
  const auto icons = scaled_icons(png, icon_sizes);
  if (!icons) return std::unexpected(icons.error());
  std::vector<fs::path> written;
  for (const ScaledIcon& icon : *icons) {
    const fs::path file = icon_file(hicolor, icon.size, identifier);
    std::error_code made;
    fs::create_directories(file.parent_path(), made);
    if (made)
      return std::unexpected(
          concat("cannot create ", file.parent_path().string(), ": ", made.message()));
    if (auto saved = linux_services::write_file_atomically(file, icon.png, 0644); !saved)
      return std::unexpected(saved.error());
    written.push_back(file);
  }
  return written;
}

bool is_debian_package_name(std::string_view name) {
  if (name.size() < 2) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(name.front())) return false;
  return std::ranges::all_of(name,
                             [&](char c) { return alnum(c) || c == '+' || c == '-' || c == '.'; });
}

std::expected<std::string, std::string> debian_package_name(std::string_view name) {
  std::string out;
  bool gap = false;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '.') {
      // The dash is held back until the next usable character, so a run of others gives one dash
      // and a trailing run none: "My  App!" becomes "my-app".
      if (gap && !out.empty()) out += '-';
      gap = false;
      out += c;
    } else {
      gap = true;
    }
  }
  // A package name must start with a letter or digit, so leading signs go: ".NET" gives ".net" and
  // then "net".
  while (!out.empty() && !((out.front() >= 'a' && out.front() <= 'z') ||
                           (out.front() >= '0' && out.front() <= '9'))) {
    out.erase(0, 1);
  }
  if (!is_debian_package_name(out)) {
    return std::unexpected(concat("the name \"", name,
                                  "\" gives no Debian package name; give one with --package-name"));
  }
  return out;
}

bool is_debian_version(std::string_view version) {
  if (const auto colon = version.find(':'); colon != std::string_view::npos) {
    const auto epoch = version.substr(0, colon);
    if (epoch.empty() || !std::ranges::all_of(epoch, [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    version.remove_prefix(colon + 1);
  }
  if (version.empty() || version.front() < '0' || version.front() > '9') return false;
  // The last dash starts the revision, so the upstream part may hold dashes: "1:2.0-rc1-3" splits
  // into epoch 1, upstream 2.0-rc1 and revision 3. "1.0-" is refused for its empty revision.
  const auto dash = version.rfind('-');
  const auto upstream = version.substr(0, dash);
  auto allowed = [](char c, bool more) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '+' || c == '~' || (more && c == '-');
  };
  if (!std::ranges::all_of(upstream, [&](char c) { return allowed(c, true); })) return false;
  if (dash == std::string_view::npos) return true;
  const auto revision = version.substr(dash + 1);
  return !revision.empty() &&
         std::ranges::all_of(revision, [&](char c) { return allowed(c, false); });
}

UserPaths UserPaths::from_environment() {
  return {linux_services::data_home(), linux_services::config_home(), linux_services::cache_home(),
          linux_services::SingleInstance::default_runtime_dir()};
}

std::expected<Installed, std::string> install_user(const fs::path& dir, const UserPaths& paths) {
  std::error_code error;
  // The entry records this path and is started from other working folders, so it has to be
  // absolute. Nothing is copied: moving the folder later breaks the entry.
  const fs::path package = fs::canonical(dir, error);
  if (error)
    return std::unexpected(concat("install: cannot find ", dir.string(), ": ", error.message()));
  const fs::path runtime = package / "quillbox";
  if (!fs::is_regular_file(runtime, error)) {
    return std::unexpected(concat("install: ", package.string(),
                                  " holds no runtime (quillbox); give a folder made by build"));
  }
  const auto config = load_config_file(package::beside(package, package::config_file));
  if (!config) return std::unexpected(concat("install: ", config.error().describe()));
  Installed installed{make_application_identifier(config->appId), {}};
  // uninstall_user makes the same test, so what gets installed here can also be named for removal.
  if (!is_plain_identifier(installed.identifier)) {
    return std::unexpected(
        concat("install: the identifier ", installed.identifier, " cannot name a file"));
  }
  const fs::path icon = package::beside(package, package::icon_file);
  const bool has_icon = fs::is_regular_file(icon, error);
  if (has_icon) {
    auto icons = write_theme_icons(icon, paths.data_home / "icons/hicolor", installed.identifier);
    if (!icons) return std::unexpected(concat("install: ", icons.error()));
    installed.files = std::move(*icons);
  }
  const auto exec = linux_services::quote_exec_argument(runtime.string());
  if (!exec)
    return std::unexpected(
        concat("install: the path ", runtime.string(), " cannot be written in a desktop entry"));
  // Comment and categories are left empty, which gives no Comment line and "Utility;". With
  // neither name nor exeTitle, desktop_entry_text falls back to the identifier.
  const auto text =
      desktop_entry_text({installed.identifier,
                          config->name.empty() ? config->exeTitle : config->name, *exec, has_icon});
  if (!text) return std::unexpected(concat("install: ", text.error()));
  const fs::path entry =
      paths.data_home / "applications" / path_from_utf8(concat(installed.identifier, ".desktop"));
  if (auto written = linux_services::write_file_atomically(entry, *text, 0644); !written) {
    return std::unexpected(concat("install: ", written.error()));
  }
  installed.files.push_back(entry);
  return installed;
}

std::expected<Uninstalled, std::string> uninstall_user(std::string_view identifier,
                                                       UninstallOptions options,
                                                       const UserPaths& paths) {
  if (!is_plain_identifier(identifier)) {
    return std::unexpected(concat("uninstall: \"", identifier,
                                  "\" is not an application identifier (marrowgatekit. followed "
                                  "by letters and digits, as build and install print it)"));
  }
  // There are three outcomes: the lock is held, it is free, or its state cannot be told. The first
  // and the last stop the removal unless `force` is set.
  const auto running = linux_services::lock_is_held(
      linux_services::running_lock_file(identifier, paths.runtime_dir));
  if (!running && !options.force) {
    return std::unexpected(concat("uninstall: cannot tell whether ", identifier,
                                  " runs: ", running.error(), " (--force removes it anyway)"));
  }
  if (running && *running && !options.force) {
    return std::unexpected(concat("uninstall: ", identifier,
                                  " is running: close it first, then uninstall again (--force "
                                  "removes it while it runs)"));
  }
  Uninstalled done;
  if (running) done.running = *running;
  const bool purge = options.purge;
  std::vector<fs::path>& removed = done.removed;
  std::error_code error;
  auto remove_one = [&](const fs::path& path, const fs::path& base) -> bool {
    // remove_all returns 0 without an error for a missing path, so a target that was not there is
    // neither a failure nor listed as removed.
    const auto count = fs::remove_all(path, error);
    if (error) return false;
    if (count > 0) {
      removed.push_back(path);
      remove_empty_folders(path.parent_path(), base);
    }
    return true;
  };
  const std::string name(identifier);
  const fs::path applications = paths.data_home / "applications";
  const fs::path hicolor = paths.data_home / "icons/hicolor";
  // Each path is paired with the folder where the clean-up of empty parents must stop.
  std::vector<std::pair<fs::path, fs::path>> targets{
      {applications / path_from_utf8(name + ".desktop"), paths.data_home},
      {paths.config_home / "autostart" /
           path_from_utf8(linux_services::safe_file_name(name, 240) + ".desktop"),
       paths.config_home}};
  // Tries the whole table, because the sizes once written depended on an image that is not at hand
  // here.
  for (int size : hicolor_sizes)
    targets.emplace_back(icon_file(hicolor, size, name), paths.data_home);
  if (purge) {
    // The web view's data and cache, and the window state and remembered port beside them.
    targets.emplace_back(paths.data_home / path_from_utf8(name), paths.data_home);
    targets.emplace_back(paths.cache_home / path_from_utf8(name), paths.cache_home);
    targets.emplace_back(
        paths.config_home / path_from_utf8(linux_services::safe_file_name(name, 255)),
        paths.config_home);
  }
  for (const auto& [path, base] : targets) {
    // The first failure ends the run with the earlier targets already gone. A later run passes
    // over those and goes on with the rest.
    if (!remove_one(path, base)) {
      return std::unexpected(
          concat("uninstall: cannot remove ", path.string(), ": ", error.message()));
    }
  }
  return done;
}

}  // namespace quillbox::pack
