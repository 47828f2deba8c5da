// The Linux archives of a package folder: a .tar.gz with one top folder, and a Debian package
// built by dpkg-deb with its dependencies found by dpkg-shlibdeps.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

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
};

// Turns `root`, which holds the package folder at opt/<identifier>, into the tree of a Debian
// package and builds `deb` from it with dpkg-deb. `icon`: the PNG for the hicolor theme, if any.
std::expected<void, std::string> make_deb(const DebianPackage& fields,
                                          const std::filesystem::path& root,
                                          const std::filesystem::path* icon,
                                          const std::filesystem::path& deb);

}  // namespace quillbox::pack
