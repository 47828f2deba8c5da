/*
 * Builds the two Linux archives: a tarball packed straight from a folder, and a .deb whose tree is
 * filled in around an application already laid out under opt/. make_deb works in a fixed order: it
 * strips the runtime, adds launcher, menu entry, icons and documents, sets the modes, asks the
 * Debian tools for dependencies and architecture, and writes DEBIAN/control last, because that
 * file states the size of the finished tree. Failures travel up as error strings, and the first
 * one returned ends the build with the tree left as it then stands.
 */
#include "pack/debian.hpp"

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <vector>

#include "core/platform.hpp"
#include "core/strings.hpp"
#include "pack/command.hpp"
#include "pack/desktop.hpp"
#include "services/linux/files.hpp"

namespace fs = std::filesystem;

namespace quillbox::pack {

namespace {

using Outcome = std::expected<void, std::string>;

Outcome write_text(const fs::path& file, std::string_view text) {
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error)
    return std::unexpected(
        concat("cannot create ", file.parent_path().string(), ": ", error.message()));
  return linux_services::write_file_atomically(file, text, 0644);
}

// gzip -9n: no name and no time stamp in the header, as Debian wants.
Outcome write_gzipped(const fs::path& file, std::string_view text) {
  if (auto written = write_text(file, text); !written) return written;
  // gzip replaces `file` with a .gz beside it, so callers pass the name without .gz and the plain
  // text does not stay in the package.
  if (auto zipped = run_command({"gzip", "-9nf", file.string()}); !zipped) {
    return std::unexpected(zipped.error());
  }
  return {};
}

// The time of the build for the changelog: SOURCE_DATE_EPOCH when set, for reproducible builds.
std::string changelog_date() {
  std::time_t now = std::time(nullptr);
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
    now = static_cast<std::time_t>(std::strtoll(epoch, nullptr, 10));
  }
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  // The fields have fixed widths: time 0 gives "Thu, 01 Jan 1970 00:00:00 +0000". make_deb cuts
  // the year out at offset 12, so a new layout here must be carried over there.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[utc.tm_wday],
                utc.tm_mday, months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return text;
}

// Text for a roff line: no request or escape of its own.
std::string roff_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    // A bare backslash would start a roff escape, and a bare hyphen may be set as a typographic
    // one that cannot be copied into a shell.
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // A dot or apostrophe at the start of a line marks a roff request. The zero-width \& makes it
  // text: ".NET" becomes "\&.NET".
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

// `text` in lines of at most 72 columns (counted in bytes), each line after `indent`.
std::string wrapped(std::string_view text, std::string_view indent) {
  std::string out;
  std::string line;
  while (!text.empty()) {
    const auto space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
    // The indent is not counted. A line of 66 bytes takes a word of 5 (66 + 1 + 5 = 72) but sends
    // one of 6 to the next line. A word longer than 72 is not cut, which keeps a long homepage
    // whole.
    if (!line.empty() && line.size() + 1 + word.size() > 72) {
      out += concat(indent, line, "\n");
      line.clear();
    }
    line += concat(line.empty() ? "" : " ", word);
  }
  if (!line.empty()) out += concat(indent, line, "\n");
  return out;
}

// Files 0644, folders and the runtime 0755, whatever the umask and the site's own modes.
Outcome normalise_modes(const fs::path& root, const fs::path& runtime) {
  std::error_code error;
  constexpr auto folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
  constexpr auto file = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    const auto status = it->symlink_status(error);
    // fs::permissions follows links, and the launcher in usr/bin points to an absolute path under
    // /opt, so without this skip the call would reach outside `root`.
    if (error || fs::is_symlink(status)) continue;
    // The paths are compared as written, so `runtime` has to be spelled from the same `root`. An
    // empty `runtime` matches nothing, which gives plain files 0644 throughout.
    const bool executable = fs::is_directory(status) || it->path() == runtime;
    fs::permissions(it->path(), executable ? folder : file, error);
  }
  if (!error) fs::permissions(root, folder, error);
  if (error)
    return std::unexpected(
        concat("cannot set the modes under ", root.string(), ": ", error.message()));
  return {};
}

// Computes Installed-Size: a regular file counts its size rounded up to whole KiB, anything else
// counts 1. A folder holding one file of 1025 bytes gives 1 + (1025 + 1023) / 1024 = 3. Links are
// not followed, so the launcher does not count the runtime twice.
std::uintmax_t installed_kib(const fs::path& root) {
  std::uintmax_t kib = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    const auto status = it->symlink_status(error);
    if (!error && fs::is_regular_file(status))
      kib += (it->file_size(error) + 1023) / 1024;
    else
      ++kib;
  }
  return kib;
}

// What dpkg-shlibdeps finds for the runtime: the packages of the libraries it really loads.
std::expected<std::string, std::string> library_depends(const DebianPackage& fields,
                                                        const fs::path& runtime,
                                                        const fs::path& scratch) {
  // dpkg-shlibdeps expects a debian/control in its working folder, so a minimal one is made up in
  // `scratch`. The empty line separates the source paragraph from the binary one.
  const std::string control =
      concat("Source: ", fields.package, "\nMaintainer: ", fields.maintainer,
             "\n\nPackage: ", fields.package, "\nArchitecture: any\n");
  if (auto written = write_text(scratch / "debian/control", control); !written) {
    return std::unexpected(written.error());
  }
  // -O prints the result instead of writing it to debian/substvars. The tool runs in `scratch`, so
  // `runtime` has to be absolute: a relative path would be looked up there.
  auto output = run_command({"dpkg-shlibdeps", "-O", "-e" + runtime.string()}, scratch);
  if (!output) return std::unexpected(output.error());
  for (std::string_view rest = *output; !rest.empty();) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // 15 is the length of the prefix: "shlibs:Depends=libc6 (>= 2.34)" gives "libc6 (>= 2.34)".
    if (line.starts_with("shlibs:Depends=")) return std::string(line.substr(15));
  }
  return std::unexpected("dpkg-shlibdeps found no library of the runtime");
}

// The licences whose text every Debian system has in /usr/share/common-licenses (base-files).
constexpr std::string_view common_licenses[] = {
    "Apache-2.0", "Artistic", "BSD",     "CC0-1.0", "GFDL",   "GFDL-1.2", "GFDL-1.3",
    "GPL",        "GPL-1",    "GPL-2",   "GPL-3",   "LGPL",   "LGPL-2",   "LGPL-2.1",
    "LGPL-3",     "MPL-1.1",  "MPL-2.0"};

// The file of /usr/share/common-licenses a licence name refers to, for its SPDX spellings too
// ("GPL-3.0-or-later", "GPL-2.0-only", "LGPL-2.1+"); empty when there is none.
std::string_view common_license_file(std::string_view name) {
  for (std::string_view ending : {"-or-later", "-only", "+"}) {
    if (name.ends_with(ending)) name.remove_suffix(ending.size());
  }
  for (std::string_view file : common_licenses) {
    // "GPL-3.0-or-later" arrives here as "GPL-3.0" and matches "GPL-3" plus ".0". Without the
    // length test it would already match "GPL", which stands earlier in the table. "LGPL-2.1+"
    // arrives as "LGPL-2.1" and matches exactly.
    if (name == file || (name.size() == file.size() + 2 && name.starts_with(file) &&
                         name.ends_with(".0"))) {
      return file;
    }
  }
  return {};
}

// Ignores case and wants the word to end where the match ends: "Notes desktop application" starts
// with the word "notes", "Notesy desktop application" does not.
bool starts_with_word(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(word[i]))) {
      return false;
    }
  }
  if (text.size() == word.size()) return true;
  const auto next = static_cast<unsigned char>(text[word.size()]);
  return !std::isalnum(next) && next != '_';
}

}  // namespace

std::string debian_synopsis(const DebianPackage& fields) {
  if (!fields.description.empty()) return fields.description;
  const std::string synopsis = concat(fields.title, " desktop application");
  if (!starts_with_word(synopsis, fields.package)) return synopsis;
  return concat("Desktop application of ", fields.title);
}

std::string debian_copyright(const DebianPackage& fields, std::string_view year) {
  std::string text =
      concat(wrapped(concat("This package holds ", fields.title,
                            ", a web site made into a desktop application, and the quillbox "
                            "runtime that shows it. ",
                            fields.homepage.empty() ? "" : concat("Its home: ", fields.homepage,
                                                                  " ")),
                     ""),
             "\nCopyright (C) the authors of ", fields.title,
             ", under the licence below.\nCopyright (C) ", year, " ", fields.maintainer,
             ", for the packaging.\n\n");
  // Tested before license_text, so an empty licence reads as not stated even when that flag is
  // set.
  if (fields.license.empty()) {
    return text + wrapped(concat("The licence of ", fields.title,
                                 " was not stated when this package was made; ask its "
                                 "maintainer, ",
                                 fields.maintainer, "."),
                          "");
  }
  // A full text is copied as it is: wrapped takes a newline for part of a word and would break the
  // lines in other places.
  if (fields.license_text) {
    text += concat("The licence of ", fields.title, ":\n\n", fields.license);
    if (!text.ends_with('\n')) text += '\n';
    return text;
  }
  text += concat("License: ", fields.license, "\n");
  if (const std::string_view file = common_license_file(fields.license); !file.empty()) {
    text += concat("\n", wrapped(concat("On Debian systems, the complete text of this licence "
                                        "is in /usr/share/common-licenses/",
                                        file, "."),
                                 ""));
  }
  return text;
}

Outcome make_tarball(const fs::path& folder, const fs::path& archive) {
  // tar changes to the parent and packs the bare folder name, so /tmp/out/app is stored as app/.
  // `folder` therefore needs a parent part and no trailing slash, for which filename() would be
  // empty. The -- keeps a name with a leading dash from being read as an option.
  auto made = run_command({"tar", "--sort=name", "--owner=0", "--group=0", "--numeric-owner",
                           "-czf", archive.string(), "-C", folder.parent_path().string(), "--",
                           folder.filename().string()});
  if (!made) return std::unexpected(made.error());
  return {};
}

// `root` has to be an absolute path to a fresh tree, and its parent takes the scratch files. The
// runtime in it is stripped in place.
Outcome make_deb(const DebianPackage& fields, const fs::path& root, const fs::path* icon,
                 const fs::path& deb) {
  const fs::path app = root / "opt" / path_from_utf8(fields.identifier);
  const fs::path runtime = app / "quillbox";
  const fs::path usr = root / "usr";
  const fs::path doc = usr / "share/doc" / fields.package;
  // Debug symbols stay with the build; the package gets what dh_strip would leave.
  if (auto stripped = run_command({"strip", "--remove-section=.comment", "--remove-section=.note",
                                   "--strip-unneeded", runtime.string()});
      !stripped) {
    return std::unexpected(stripped.error());
  }
  std::error_code error;
  // The link's target is the path after installation, so it need not exist on the build machine.
  // create_symlink fails when the link is already there, so a second run over the same `root` ends
  // here.
  fs::create_directories(usr / "bin", error);
  // The runtime finds its resources beside its real path, so a link serves as the launcher.
  if (!error)
    fs::create_symlink(fs::path("/opt") / path_from_utf8(fields.identifier) / "quillbox",
                       usr / "bin" / fields.package, error);
  if (error) return std::unexpected(concat("cannot make the launcher: ", error.message()));

  // Exec is the bare package name, found through PATH by way of the launcher. This call also
  // refuses control characters in title and description, so neither can add a line of its own to
  // the control file written further down.
  const auto entry = desktop_entry_text({fields.identifier, fields.title, fields.package,
                                         icon != nullptr, fields.description, fields.categories});
  if (!entry) return std::unexpected(entry.error());
  if (auto written = write_text(
          usr / "share/applications" / path_from_utf8(fields.identifier + ".desktop"), *entry);
      !written) {
    return written;
  }
  if (icon) {
    auto icons = write_theme_icons(*icon, usr / "share/icons/hicolor", fields.identifier);
    if (!icons) return std::unexpected(icons.error());
  }
  const std::string year = changelog_date().substr(12, 4);
  if (auto written = write_text(doc / "copyright", debian_copyright(fields, year)); !written) {
    return written;
  }
  // /opt is where add-on software goes (FHS 3.13); lintian's rule is for Debian's own archive.
  const std::string overrides =
      concat("# Add-on software, installed under /opt as the FHS describes.\n", fields.package,
             ": dir-or-file-in-opt [opt/", fields.identifier, "/*]\n", fields.package,
             ": dir-or-file-in-opt [opt/", fields.identifier, "/]\n");
  if (auto written = write_text(usr / "share/lintian/overrides" / fields.package, overrides);
      !written) {
    return written;
  }
  // A version without a Debian revision is a native package: changelog.gz, else
  // changelog.Debian.gz.
  const bool native = fields.version.find('-') == std::string::npos;
  const std::string changelog =
      concat(fields.package, " (", fields.version,
             ") unstable; urgency=medium\n\n  * Packaged with quillbox-pack.\n\n -- ",
             fields.maintainer, "  ", changelog_date(), "\n");
  if (auto written = write_gzipped(doc / (native ? "changelog" : "changelog.Debian"), changelog);
      !written) {
    return written;
  }
  const std::string manual =
      concat(".TH ", roff_text(fields.package), " 1\n.SH NAME\n", roff_text(fields.package),
             " \\- ", roff_text(fields.title), "\n.SH SYNOPSIS\n.B ", roff_text(fields.package),
             "\n.SH DESCRIPTION\nOpens ", roff_text(fields.title),
             " in a window of its own. It takes no options.\n");
  if (auto written = write_gzipped(usr / "share/man/man1" / (fields.package + ".1"), manual);
      !written) {
    return written;
  }
  // Runs once the files under usr are written, since anything added later keeps the mode it was
  // created with.
  if (auto modes = normalise_modes(root, runtime); !modes) return modes;

  // The scratch folder lies beside `root`; inside it, its debian/control would end up in the
  // package.
  const auto depends = library_depends(fields, runtime, root.parent_path() / "shlibdeps");
  if (!depends) return std::unexpected(depends.error());
  const auto architecture = run_command({"dpkg", "--print-architecture"});
  if (!architecture) return std::unexpected(architecture.error());
  // dpkg ends its answer with a newline. Left in, it would put an empty line after Architecture,
  // and an empty line ends a control paragraph.
  std::string arch = *architecture;
  while (!arch.empty() && (arch.back() == '\n' || arch.back() == ' ')) arch.pop_back();

  // installed_kib runs before the DEBIAN folder exists, so control data is not counted. The
  // one-space indent marks the wrapped lines as a continuation of Description; without it they
  // would be read as new fields.
  const std::string control =
      concat("Package: ", fields.package, "\nVersion: ", fields.version, "\nArchitecture: ", arch,
             "\nMaintainer: ", fields.maintainer, "\nInstalled-Size: ", installed_kib(root),
             "\nDepends: ", *depends, "\nRecommends: xdg-utils\nSection: web\nPriority: optional\n",
             fields.homepage.empty() ? "" : concat("Homepage: ", fields.homepage, "\n"),
             "Description: ", debian_synopsis(fields), "\n",
             wrapped(concat(fields.title,
                            " is a web site made into a desktop application: it opens "
                            "in a window of its own, with its files served from this "
                            "package."),
                     " "));
  fs::create_directory(root / "DEBIAN", error);
  if (auto written = write_text(root / "DEBIAN/control", control); !written) return written;
  // The first pass ran before this folder existed. dpkg-deb refuses a control folder with
  // unsuitable modes, such as 0700 from a strict umask.
  if (auto modes = normalise_modes(root / "DEBIAN", {}); !modes) return modes;
  auto built = run_command(
      {"dpkg-deb", "--root-owner-group", "-Zxz", "--build", root.string(), deb.string()});
  if (!built) return std::unexpected(built.error());
  return {};
}

}  // namespace quillbox::pack
