// The Linux archives of a package folder: a .tar.gz with one top folder, and a Debian package
// built by dpkg-deb with its dependencies found by dpkg-shlibdeps.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillbox::pack {

// Writes `archive` (.tar.gz) holding `folder` as its one top folder, owned by root, in name
// order, so that the same folder gives the same listing.
std::expected<void, std::string> make_tarball(const std::filesystem::path& folder,
                                              const std::filesystem::path& archive);

struct DebianPackage {
  std::string package;  // Debian package name, also the launcher /usr/bin/<package>
  std::string version;
  std::string maintainer;  // "Name <address>"
  std::string identifier;  // /opt/<identifier>, the desktop entry's and the icon's name
  std::string title;       // the application's name as people read it
  std::string description;  // the synopsis and the menu entry's comment; empty: made from title
  std::string categories;   // the menu entry's, "A;B;"; empty: Utility
  std::string homepage;     // empty: none
  std::string license;      // the site's licence: a name, or its text; empty: not stated
  bool license_text = false;  // `license` is the licence's text, not its name
};

// The package's one-line description: `fields.description`, else "<title> desktop
// application", turned around when that would start with the package's name (lintian's
// description-starts-with-package-name: "2048 desktop application" for the package 2048).
std::string debian_synopsis(const DebianPackage& fields);

// The text of /usr/share/doc/<package>/copyright: what the package holds and the site's
// licence, by name with the path of its text on Debian systems when /usr/share/common-licenses
// has it, or in full.
std::string debian_copyright(const DebianPackage& fields, std::string_view year);

// Turns `root`, which holds the package folder at opt/<identifier>, into the tree of a Debian
// package and builds `deb` from it with dpkg-deb. `icon`: the PNG for the hicolor theme, if any.
std::expected<void, std::string> make_deb(const DebianPackage& fields,
                                          const std::filesystem::path& root,
                                          const std::filesystem::path* icon,
                                          const std::filesystem::path& deb);

}  // namespace quillbox::pack
