// What of a site folder goes into a package, and the copy itself. The plan is made first, so
// that a link out of the site is refused before anything is written.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox::pack {

struct SiteEntry {
  enum class Kind { folder, file, folder_link };
  Kind kind = Kind::file;
  std::filesystem::path relative;  // inside the site
  std::filesystem::path source;    // what to read: the file itself, or a link's target
  std::filesystem::path link_to;   // folder_link: the relative target to write
  std::uintmax_t size = 0;
};

struct SitePlan {
  std::vector<SiteEntry> entries;               // parents before children
  std::vector<std::filesystem::path> left_out;  // hidden by default: relative, sorted
  std::vector<std::filesystem::path> excluded;  // matched by an exclusion: relative, sorted
  std::uintmax_t files = 0;
  std::uintmax_t bytes = 0;
};

// What belongs to the site's repository and editors, not to the site, and environment files,
// which often hold secrets: left out unless kept on purpose, at any depth. Version-control
// folders (.git, .hg, .svn) and their files (.gitignore, .gitattributes, .gitmodules,
// .hgignore), editor settings (.editorconfig, .vscode, .idea) and every name starting with
// ".env".
bool is_hidden_by_default(const std::filesystem::path& name);

// Whether `relative` (a path inside the site, "/" between names) matches the exclusion
// `pattern`. A pattern without "/" is matched against each name of the path, so "*.map" leaves
// out every source map at any depth; one with "/" against the whole path from the site's top
// ("drafts/*.html", "/notes.txt"). "*" stands for any run of characters but "/", "**" for any
// run, "?" for one character; a trailing "/" matches folders only (`folder`).
bool matches_exclusion(std::string_view pattern, std::string_view relative, bool folder);

// Walks `site`. A symbolic link is followed only while it leads to a place inside the site: a
// link to a file is copied as that file, a link to a folder becomes a relative link in the
// package (so a loop stays a loop, not an endless copy). A link into something left out is left
// out too. A link that leads out of the site, or nowhere, is an error naming the link. What
// matches one of `exclusions` (see matches_exclusion) is left out, a folder with all it holds.
std::expected<SitePlan, std::string> plan_site_copy(
    const std::filesystem::path& site, bool include_hidden,
    const std::vector<std::string>& exclusions = {});

// Whether every name of the plan can be a file on Windows, as it is: no character Windows
// refuses, no device name, no name ending in a dot or a blank, no two names of one folder that
// differ in case only (one would overwrite the other), and no link to a folder (a Windows
// package cannot carry one). An error names the first path that cannot.
std::expected<void, std::string> check_windows_names(const SitePlan& plan);

// Called after each file with the files and bytes copied so far.
using CopyProgress = std::function<void(std::uintmax_t files, std::uintmax_t bytes)>;

// Copies the plan into `target`, which must not exist yet.
std::expected<void, std::string> copy_site(const SitePlan& plan,
                                           const std::filesystem::path& target,
                                           const CopyProgress& progress = {});

}  // namespace quillbox::pack
