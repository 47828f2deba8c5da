/*
 * Walks a site folder into a plan of folders, files and folder links, then writes that plan out as
 * a copy. plan_site_copy writes nothing to disk and does the filtering: names hidden by default
 * first, then exclusions, then the checks on links. check_windows_names reads only a finished
 * plan, and copy_site filters nothing itself, so a check for Windows belongs between the two. The
 * order of plan.entries ties them together: a folder comes before what lies in it, so the copy can
 * create folders as it meets them.
 */
#include "pack/site_copy.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <string_view>
#include <system_error>

#include "core/platform.hpp"
#include "core/strings.hpp"
#include "server/request_path.hpp"

namespace fs = std::filesystem;

namespace quillbox::pack {

namespace {

// Compares name by name without reading the disk, so both paths must already be canonical. "/s/a"
// against "/s" gives "a" and passes; "/s2" against "/s" gives "../s2" and fails, where comparing
// text prefixes would let it through. Equal paths give ".", which counts as inside.
bool is_inside_or_same(const fs::path& inner, const fs::path& outer) {
  const auto rel = inner.lexically_relative(outer);
  return !rel.empty() && *rel.begin() != "..";
}

std::unexpected<std::string> failure(std::string_view what, const fs::path& path,
                                     const std::error_code& error) {
  return std::unexpected(concat(what, " ", path_to_utf8(path), ": ", error.message()));
}

}  // namespace

std::expected<void, std::string> check_windows_names(const SitePlan& plan) {
  std::set<std::string> seen;  // relative paths folded to lower case (ASCII, as NTFS folds it
                               // for these; other letters rarely differ in case only)
  for (const SiteEntry& entry : plan.entries) {
    const std::string shown = path_to_utf8(entry.relative.generic_string());
    if (entry.kind == SiteEntry::Kind::folder_link) {
      return std::unexpected(concat("the site's link to a folder ", shown,
                                    " cannot be carried by a Windows package; put the folder "
                                    "itself there"));
    }
    for (const fs::path& part : entry.relative) {
      const std::string name = path_to_utf8(part);
      // A backslash or a colon is an ordinary character in a POSIX file name, but has a meaning of
      // its own in a Windows path.
      if (name.find_first_of(":\\") != std::string::npos ||
          server::names_something_else_on_windows(name)) {
        return std::unexpected(concat("the site's file name ", shown,
                                      " cannot be a file on Windows (a character Windows "
                                      "refuses, a device name, or a dot or blank at the end)"));
      }
    }
    // Folding the whole path keeps folders apart: "a/Logo.png" and "b/logo.png" pass, while
    // "a/Logo.png" and "a/logo.png" fold to the same text and the second insert fails.
    std::string folded = shown;
    std::ranges::transform(folded, folded.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    if (!seen.insert(folded).second) {
      return std::unexpected(concat("the site's names ", shown,
                                    " and another differ in case only; on Windows one would "
                                    "replace the other"));
    }
  }
  return {};
}

// Expects a single name: "a/.git" would not be found, so plan_site_copy passes a file name or goes
// through a path part by part.
bool is_hidden_by_default(const fs::path& name) {
  static constexpr std::string_view repository_names[] = {
      ".git",      ".hg",           ".svn",    ".gitignore", ".gitattributes",
      ".gitmodules", ".hgignore",   ".editorconfig", ".vscode", ".idea"};
  const std::string text = path_to_utf8(name);
  return std::ranges::find(repository_names, text) != std::end(repository_names) ||
         text.starts_with(".env");
}

namespace {

// `text` against `pattern` with "*" (not "/"), "**" (anything) and "?" (one character but
// "/"). Backtracks over the last star only for "*", over every "**" position otherwise: the
// patterns are short and written by hand.
bool glob_matches(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.starts_with("**")) {
    const std::string_view rest = pattern.substr(2);
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (glob_matches(rest, text.substr(i))) return true;
    }
    return false;
  }
  if (pattern.front() == '*') {
    const std::string_view rest = pattern.substr(1);
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (glob_matches(rest, text.substr(i))) return true;
      if (i < text.size() && text[i] == '/') return false;
    }
    return false;
  }
  if (text.empty()) return false;
  if (pattern.front() == '?' ? text.front() == '/' : pattern.front() != text.front()) return false;
  return glob_matches(pattern.substr(1), text.substr(1));
}

}  // namespace

bool matches_exclusion(std::string_view pattern, std::string_view relative, bool folder) {
  // Removed before the search for "/" below, so "drafts/" matches a folder of that name at any
  // depth, while "/drafts/" keeps its first slash and matches at the top only.
  if (pattern.ends_with('/')) {
    if (!folder) return false;
    pattern.remove_suffix(1);
  }
  if (pattern.find('/') != std::string_view::npos) {
    if (pattern.starts_with('/')) pattern.remove_prefix(1);
    return glob_matches(pattern, relative);
  }
  // Only the last name is compared. Folders higher up are covered by the callers: plan_site_copy
  // does not descend into an excluded folder, and leads_into_exclusion tries each leading part of
  // a path.
  const auto last = relative.rfind('/');
  return glob_matches(pattern, last == std::string_view::npos ? relative : relative.substr(last + 1));
}

namespace {

// Whether the place a link leads to (`inside`, relative to the site) is excluded, or lies in an
// excluded folder: the link would carry it in under another name.
bool leads_into_exclusion(const fs::path& inside, bool folder,
                          const std::vector<std::string>& exclusions) {
  std::string prefix;
  // For "drafts/2/x.html", `left` starts at 3 and the prefixes tried are "drafts", "drafts/2" and
  // the whole path. The first two are folders by position; only the last depends on `folder`.
  std::size_t left = std::distance(inside.begin(), inside.end());
  for (const fs::path& part : inside) {
    prefix += concat(prefix.empty() ? "" : "/", path_to_utf8(part));
    const bool is_folder = --left > 0 || folder;
    for (const std::string& pattern : exclusions) {
      if (matches_exclusion(pattern, prefix, is_folder)) return true;
    }
  }
  return false;
}

}  // namespace

std::expected<SitePlan, std::string> plan_site_copy(const fs::path& site, bool include_hidden,
                                                    const std::vector<std::string>& exclusions) {
  std::error_code error;
  // Link targets are made canonical below and compared with this root, so it needs the same form;
  // otherwise a site reached through a link would have its own inner links refused.
  const fs::path root = fs::canonical(site, error);
  if (error) return failure("cannot read the site folder", site, error);
  SitePlan plan;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
  if (error) return failure("cannot read the site folder", site, error);
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) return failure("cannot read", it->path(), error);
    const fs::path path = it->path();
    const fs::path relative = path.lexically_relative(root);
    // Hidden names and exclusions are settled before links are resolved, so a broken link, or one
    // out of the site, is no error when it is itself left out. A path that is both hidden and
    // excluded is listed in left_out alone.
    if (!include_hidden && is_hidden_by_default(path.filename())) {
      plan.left_out.push_back(relative);
      if (it->is_directory(error) && !it->is_symlink(error)) it.disable_recursion_pending();
      continue;
    }
    // Follows a link, so a pattern with a trailing "/" matches a link to a folder too.
    const bool folder = it->is_directory(error);
    const std::string shown = path_to_utf8(relative.generic_string());
    if (std::ranges::any_of(exclusions, [&](const std::string& pattern) {
          return matches_exclusion(pattern, shown, folder);
        })) {
      plan.excluded.push_back(relative);
      if (folder && !it->is_symlink(error)) it.disable_recursion_pending();
      continue;
    }
    // Looks at the link itself; a status that followed it would never report a symlink, and the
    // branch below would not run.
    const fs::file_status link_status = it->symlink_status(error);
    if (error) return failure("cannot read", path, error);
    SiteEntry entry;
    entry.relative = relative;
    entry.source = path;
    if (fs::is_symlink(link_status)) {
      const fs::path target = fs::canonical(path, error);
      if (error) {
        return std::unexpected(
            concat("the link ", path_to_utf8(path), " leads nowhere: ", error.message()));
      }
      if (target != root && !is_inside_or_same(target, root)) {
        return std::unexpected(concat("the link ", path_to_utf8(path),
                                      " leads out of the site (to ", path_to_utf8(target),
                                      "); copy what it shows into the site"));
      }
      // A link into what is left out would carry it in under another name.
      const fs::path inside = target.lexically_relative(root);
      // Tests all names of the target, since a link may reach deep: one to ".git/hooks/x" is
      // caught at ".git", not at its last name.
      if (!include_hidden && std::ranges::any_of(inside, [](const fs::path& part) {
            return is_hidden_by_default(part);
          })) {
        plan.left_out.push_back(relative);
        continue;
      }
      if (leads_into_exclusion(inside, fs::is_directory(target, error), exclusions)) {
        plan.excluded.push_back(relative);
        continue;
      }
      if (fs::is_directory(target, error)) {
        entry.kind = SiteEntry::Kind::folder_link;
        // Relative to the folder that holds the link: "a/l" leading to "b" is stored as "../b",
        // which does not depend on where the package is put.
        entry.link_to = target.lexically_relative(fs::canonical(path.parent_path(), error));
      } else {
        // The kind stays `file` and `relative` keeps the link's name, so the copy holds the
        // target's content under that name.
        entry.source = target;
        entry.size = fs::file_size(target, error);
      }
    } else if (fs::is_directory(link_status)) {
      entry.kind = SiteEntry::Kind::folder;
    } else if (fs::is_regular_file(link_status)) {
      entry.size = it->file_size(error);
    } else {
      return std::unexpected(concat(path_to_utf8(path), " is neither a file nor a folder"));
    }
    // Catches a size that could not be read before it is added to the plan's total.
    if (error) return failure("cannot read", path, error);
    if (entry.kind != SiteEntry::Kind::folder && entry.kind != SiteEntry::Kind::folder_link) {
      ++plan.files;
      plan.bytes += entry.size;
    }
    plan.entries.push_back(std::move(entry));
  }
  std::ranges::sort(plan.left_out);
  std::ranges::sort(plan.excluded);
  return plan;
}

std::expected<void, std::string> copy_site(const SitePlan& plan, const fs::path& target,
                                           const CopyProgress& progress) {
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  // Returns false without an error when the folder already exists, hence the file_exists supplied
  // below: a copy is never mixed into an older one.
  if (!fs::create_directory(target, error)) {
    return failure("cannot create", target,
                   error ? error : std::make_error_code(std::errc::file_exists));
  }
  std::uintmax_t files = 0;
  std::uintmax_t bytes = 0;
  for (const SiteEntry& entry : plan.entries) {
    const fs::path to = target / entry.relative;
    switch (entry.kind) {
      case SiteEntry::Kind::folder:
        fs::create_directory(to, error);
        break;
      case SiteEntry::Kind::folder_link:
        // The link may be made before the folder it names, as its target is stored and not looked
        // up.
        fs::create_directory_symlink(entry.link_to, to, error);
        break;
      case SiteEntry::Kind::file:
        fs::copy_file(entry.source, to, error);
        // Setting the mode writes to `error` as well and would replace the copy's own failure.
        if (!error) {
          // Site files are data: readable by all, executable by none.
          fs::permissions(to,
                          fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read,
                          error);
        }
        ++files;
        bytes += entry.size;
        if (progress) progress(files, bytes);
        break;
    }
    if (error) return failure("cannot copy to", to, error);
  }
  return {};
}

}  // namespace quillbox::pack
