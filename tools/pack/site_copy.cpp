#include "pack/site_copy.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "core/platform.hpp"
#include "core/strings.hpp"
#include "server/request_path.hpp"

namespace fs = std::filesystem;

namespace quillbox::pack {

namespace {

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
      if (name.find_first_of(":\\") != std::string::npos ||
          server::names_something_else_on_windows(name)) {
        return std::unexpected(concat("the site's file name ", shown,
                                      " cannot be a file on Windows (a character Windows "
                                      "refuses, a device name, or a dot or blank at the end)"));
      }
    }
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

bool is_hidden_by_default(const fs::path& name) {
  const std::string text = path_to_utf8(name);
  return text == ".git" || text == ".hg" || text == ".svn" || text.starts_with(".env");
}

std::expected<SitePlan, std::string> plan_site_copy(const fs::path& site, bool include_hidden) {
  std::error_code error;
  const fs::path root = fs::canonical(site, error);
  if (error) return failure("cannot read the site folder", site, error);
  SitePlan plan;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
  if (error) return failure("cannot read the site folder", site, error);
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) return failure("cannot read", it->path(), error);
    const fs::path path = it->path();
    const fs::path relative = path.lexically_relative(root);
    if (!include_hidden && is_hidden_by_default(path.filename())) {
      plan.left_out.push_back(relative);
      if (it->is_directory(error) && !it->is_symlink(error)) it.disable_recursion_pending();
      continue;
    }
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
      if (!include_hidden && std::ranges::any_of(inside, [](const fs::path& part) {
            return is_hidden_by_default(part);
          })) {
        plan.left_out.push_back(relative);
        continue;
      }
      if (fs::is_directory(target, error)) {
        entry.kind = SiteEntry::Kind::folder_link;
        entry.link_to = target.lexically_relative(fs::canonical(path.parent_path(), error));
      } else {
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
    if (error) return failure("cannot read", path, error);
    if (entry.kind != SiteEntry::Kind::folder && entry.kind != SiteEntry::Kind::folder_link) {
      ++plan.files;
      plan.bytes += entry.size;
    }
    plan.entries.push_back(std::move(entry));
  }
  std::ranges::sort(plan.left_out);
  return plan;
}

std::expected<void, std::string> copy_site(const SitePlan& plan, const fs::path& target,
                                           const CopyProgress& progress) {
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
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
        fs::create_directory_symlink(entry.link_to, to, error);
        break;
      case SiteEntry::Kind::file:
        fs::copy_file(entry.source, to, error);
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
