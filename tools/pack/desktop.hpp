// The desktop's view of a packaged application on Linux: its desktop entry, its icons in the
// hicolor theme, the Debian fields, and the per-user files that install and uninstall manage.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox::pack {

// An identifier the runtime can make from some appId ("marrowgatekit." and letters or digits
// only), so that it can name files and folders without leading anywhere else.
bool is_plain_identifier(std::string_view identifier);

struct DesktopEntry {
  std::string identifier;  // also the icon's name and the window class
  std::string name;
  std::string exec;  // the Exec value, already quoted
  bool icon = false;
  std::string comment{};     // empty: none
  std::string categories{};  // "A;B;"; empty: Utility
};

// The categories of a menu entry from "A;B", "A,B" or "A;B;": each a word of letters, digits,
// "-" or "_", written "A;B;"; an error names the first that is not.
std::expected<std::string, std::string> desktop_categories(std::string_view list);

// The [Desktop Entry] text; an error for a name with a control character an entry cannot carry.
std::expected<std::string, std::string> desktop_entry_text(const DesktopEntry& entry);

// The sizes of `table` (ascending) up to the larger side of a width x height image, or the
// smallest one for an image smaller than that.
std::vector<int> sizes_up_to(std::span<const int> table, int width, int height);

// The hicolor sizes made from a width x height image: the theme's sizes up to the image's
// larger side, or the smallest one for an image smaller than that.
std::vector<int> icon_sizes(int width, int height);

// `png` scaled to each of the sizes `sizes_for` picks for its width and height, centred on a
// transparent square when it is not square, each as PNG data.
struct ScaledIcon {
  int size = 0;
  std::string png;
};
using IconSizes = std::function<std::vector<int>(int width, int height)>;
std::expected<std::vector<ScaledIcon>, std::string> scaled_icons(const std::filesystem::path& png,
                                                                 const IconSizes& sizes_for);

// An SVG image drawn to fit a size x size square, as PNG data (librsvg's gdk-pixbuf loader,
// librsvg2-common, draws it).
std::expected<std::string, std::string> draw_svg_icon(const std::filesystem::path& svg, int size);

// Writes `png` scaled to each of icon_sizes (centred on a transparent square when it is not
// square) as <hicolor>/NxN/apps/<identifier>.png; returns the files written.
std::expected<std::vector<std::filesystem::path>, std::string> write_theme_icons(
    const std::filesystem::path& png, const std::filesystem::path& hicolor,
    std::string_view identifier);

// A Debian package name from the application's name: lower-case ASCII letters, digits and
// "+-.", other runs of characters turned into "-"; an error when fewer than two remain.
std::expected<std::string, std::string> debian_package_name(std::string_view name);
bool is_debian_package_name(std::string_view name);
// [epoch:]upstream[-revision] with the characters Debian allows, starting with a digit.
bool is_debian_version(std::string_view version);

// Per-user files, under $XDG_DATA_HOME (applications, icons) and $XDG_CONFIG_HOME (autostart);
// the runtime folder, where a running application holds its running lock.
struct UserPaths {
  std::filesystem::path data_home;
  std::filesystem::path config_home;
  std::filesystem::path cache_home;
  std::filesystem::path runtime_dir;
  static UserPaths from_environment();
};

// Puts a desktop entry and the icons of the package folder `dir` under data_home; returns the
// identifier and the files written.
struct Installed {
  std::string identifier;
  std::vector<std::filesystem::path> files;
};
std::expected<Installed, std::string> install_user(const std::filesystem::path& dir,
                                                   const UserPaths& paths);

struct UninstallOptions {
  bool purge = false;  // also the web data, cache and window state
  bool force = false;  // even while the application runs
};
struct Uninstalled {
  std::optional<bool> running;  // whether the application ran; nullopt when it could not be told
  std::vector<std::filesystem::path> removed;
};
// Removes what install_user wrote for `identifier` and its start-at-login entry, and with
// `purge` its data. Refuses while the application runs (a running copy would write its data
// again and keeps using its files), unless `force`.
std::expected<Uninstalled, std::string> uninstall_user(std::string_view identifier,
                                                       UninstallOptions options,
                                                       const UserPaths& paths);

}  // namespace quillbox::pack
