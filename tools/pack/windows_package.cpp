/*
 * Turns a finished package folder into what Windows users download, either an archive written with
 * libzip or an installer that makensis builds from a generated script. For the installer, the icon
 * is written into the folder first, then the folder is listed, and the listing is turned into
 * script text, so the uninstaller's removal lines name exactly what was found. Outside text
 * reaches the script through the quoting helpers, which rest on one language string the script
 * defines. Failures come back as text in the unexpected value, with makensis's own messages picked
 * out of its log.
 */
#include "pack/windows_package.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <system_error>

#include "core/platform.hpp"
#include "core/strings.hpp"
#include "pack/command.hpp"
#include "pack/desktop.hpp"
#include "pack/installer_template.hpp"
#include "pack/text_template.hpp"
#include "server/request_path.hpp"

namespace fs = std::filesystem;

namespace quillbox::pack {

namespace {

using Outcome = std::expected<void, std::string>;

// 256 is the largest side an .ico directory entry can express, since its side fields are one byte
// each.
constexpr std::array<int, 6> ico_sizes{16, 24, 32, 48, 64, 256};
// A fixed plain name: makensis writes the installer under it in the working folder, and
// make_installer then moves it to the path the caller asked for.
constexpr std::string_view installer_file_name = "installer.exe";

// What the installer says, in the two languages of the runtime. "%s" is the title, quoted
// for NSIS before it goes in.
struct InstallerTexts {
  // These texts go into the script without escaping, so they must already use NSIS escapes: "$\\n"
  // here reaches makensis as $\n, a line break. Only the title put in place of "%s" is escaped.
  std::string_view language_file;  // NSIS's own texts for its pages
  std::string_view running;
  std::string_view webview2_missing;
  std::string_view purge;
};

constexpr InstallerTexts english{
    "English",
    "%s is running. Close it, then choose Retry.",
    "%s needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\\n$\\n"
    "Get it from https://developer.microsoft.com/microsoft-edge/webview2/ (the Evergreen "
    "Bootstrapper). Open that page now?",
    "Also remove the data of %s (what its pages stored, its window position and settings)?",
};

constexpr InstallerTexts chinese{
    "SimpChinese",
    "%s 正在运行。请先关闭它，然后选择“重试”。",
    "%s 需要 Microsoft Edge WebView2 Runtime，但这台电脑尚未安装。$\\n$\\n"
    "请从 https://developer.microsoft.com/microsoft-edge/webview2/ 获取（Evergreen "
    "Bootstrapper）。现在打开该页面吗？",
    "是否同时删除 %s 的数据（页面保存的内容、窗口位置和设置）？",
};

// A text of the table with the title in place of "%s", as one quoted NSIS string.
std::string say(std::string_view text, std::string_view title) {
  // Only the first "%s" is replaced. A text without one is taken whole, as substr(0, npos) is the
  // full string.
  std::string out = "\"";
  const auto at = text.find("%s");
  out += text.substr(0, at);
  if (at != std::string_view::npos) out += concat(nsis_text(title), text.substr(at + 2));
  return out + "\"";
}

// `relative` under one of NSIS's folder variables ("$INSTDIR"), as a quoted NSIS string.
std::string under(std::string_view variable, const fs::path& relative) {
  // The variable goes in unescaped so that NSIS expands it, while each path component is escaped
  // by itself and joined with a backslash: resources/icon.ico under $INSTDIR becomes
  // "$INSTDIR\resources\icon.ico", quotes included.
  std::string text = concat("\"", variable);
  for (const fs::path& part : relative) text += concat("\\", nsis_text(path_to_utf8(part)));
  return text + "\"";
}

std::string installed(const fs::path& relative) {
  return under("$INSTDIR", relative);
}

// Low byte first, as the .ico format wants whatever the host's byte order: 0x0120 is written as 20
// 01.
void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>(value >> 8);
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xffff));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}

// Discarding drops the pending changes, so an early return from make_zip leaves no half-written
// archive behind.
struct ZipDeleter {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

}  // namespace

Outcome make_zip(const fs::path& folder, const fs::path& archive) {
  std::vector<fs::path> entries;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    // Paths are collected before anything is added because directory iteration has no defined
    // order. Paths compare component by component, so after the sort a folder comes before what it
    // holds.
    entries.push_back(it->path());
  }
  if (error)
    return std::unexpected(concat("cannot read ", path_to_utf8(folder), ": ", error.message()));
  std::ranges::sort(entries);

  int code = 0;
  // ZIP_EXCL makes an archive that already exists an error instead of adding to it.
  std::unique_ptr<zip_t, ZipDeleter> zip(zip_open(archive.c_str(), ZIP_CREATE | ZIP_EXCL, &code));
  if (!zip) {
    zip_error_t reason;
    zip_error_init_with_code(&reason, code);
    // The message is copied into a string before zip_error_fini frees the storage it may point to.
    std::string text =
        concat("cannot create ", path_to_utf8(archive), ": ", zip_error_strerror(&reason));
    zip_error_fini(&reason);
    return std::unexpected(text);
  }
  const fs::path top = folder.filename();
  auto failed = [&](const fs::path& path) {
    return std::unexpected(
        concat("cannot add ", path_to_utf8(path), " to the archive: ", zip_strerror(zip.get())));
  };
  if (zip_dir_add(zip.get(), concat(path_to_utf8(top), "/").c_str(), ZIP_FL_ENC_UTF_8) < 0)
    return failed(folder);
  for (const fs::path& path : entries) {
    // Entry names start with the folder's own name and use forward slashes: for a folder /tmp/App,
    // the file /tmp/App/resources/a.txt is stored as App/resources/a.txt.
    const std::string name = path_to_utf8((top / path.lexically_relative(folder)).generic_string());
    // symlink_status does not follow links, so a symbolic link is neither a folder nor a regular
    // file here and ends in the error below.
    const auto status = fs::symlink_status(path, error);
    if (fs::is_directory(status)) {
      if (zip_dir_add(zip.get(), concat(name, "/").c_str(), ZIP_FL_ENC_UTF_8) < 0)
        return failed(path);
    } else if (fs::is_regular_file(status)) {
      // The source only records the path (from offset 0, -1 for up to the end). The contents are
      // read in zip_close, so the files must stay in place until then.
      zip_source_t* source = zip_source_file(zip.get(), path.c_str(), 0, -1);
      if (!source) return failed(path);
      if (zip_file_add(zip.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
        // The archive owns the source only once zip_file_add succeeds; after a failure it is still
        // ours to free.
        zip_source_free(source);
        return failed(path);
      }
    } else {
      return std::unexpected(concat("a Windows archive cannot hold ", path_to_utf8(path),
                                    " (neither a file nor a folder)"));
    }
  }
  // The archive is written here. When that fails the handle stays valid, so its error text can be
  // read before the deleter discards it.
  if (zip_close(zip.get()) < 0) {
    return std::unexpected(
        concat("cannot write ", path_to_utf8(archive), ": ", zip_strerror(zip.get())));
  }
  zip.release();  // closed: written and freed
  return {};
}

std::vector<int> windows_icon_sizes(int width, int height) {
  return sizes_up_to(ico_sizes, width, height);
}

std::expected<std::string, std::string> windows_icon(const fs::path& png) {
  const auto icons = scaled_icons(png, windows_icon_sizes);
  if (!icons) return std::unexpected(icons.error());
  // The .ico container: a directory of entries, then the images. No Debian library writes
  // PNG entries at several sizes (gdk-pixbuf's writer takes one image of at most 256 pixels).
  std::string out;
  put16(out, 0);  // reserved
  put16(out, 1);  // an icon
  put16(out, static_cast<std::uint16_t>(icons->size()));
  // Image data starts after the 6-byte header and one 16-byte entry per image: with three images
  // the first offset is 6 + 48 = 54, and each later one adds the size of the image before it.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * icons->size());
  for (const ScaledIcon& icon : *icons) {
    const auto side = static_cast<char>(icon.size >= 256 ? 0 : icon.size);  // 0 stands for 256
    out += side;
    out += side;
    out += '\0';  // no palette
    out += '\0';
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, static_cast<std::uint32_t>(icon.png.size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(icon.png.size());
  }
  // The images must follow in the order of their entries, with nothing between them, or the
  // offsets above would point at the wrong bytes.
  for (const ScaledIcon& icon : *icons) out += icon.png;
  return out;
}

std::string nsis_quoted(std::string_view text) {
  return concat("\"", nsis_text(text), "\"");
}

// Works byte by byte: a$b becomes a$(quillbox_dollar)b. The unsigned cast in the default case
// matters, since bytes of UTF-8 sequences may be negative as plain char and would otherwise be
// dropped as control characters.
std::string nsis_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '$':
        // "$$" would not do: makensis reads "${", "$%" and "$\n" before it reads "$$", and
        // "$\"" after "$$\" ends the string early.
        out += concat("$(", dollar_string, ")");
        break;
      case '"':
        out += "$\\\"";
        break;
      case '\n':
        out += "$\\n";
        break;
      case '\r':
        out += "$\\r";
        break;
      case '\t':
        out += "$\\t";
        break;
      default:
        // Other control characters have no place in a name or a path.
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
  }
  return out;
}

std::string shortcut_name(std::string_view title, std::string_view identifier) {
  std::string name;
  for (char c : title) {
    const bool refused = static_cast<unsigned char>(c) < 0x20 ||
                         std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
    name += refused ? '_' : c;
  }
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  // With an empty name find_first_not_of gives npos, which min turns into 0, so nothing is erased.
  name.erase(0, std::min(name.find_first_not_of(' '), name.size()));
  // The identifier goes through the same cleaning. If it is left empty too, the next call cleans
  // "app", which always survives, so the recursion ends.
  if (name.empty()) return shortcut_name(identifier, "app");
  if (server::names_something_else_on_windows(name)) name = concat("_", name);
  return name;
}

std::string installer_script(const WindowsInstaller& installer, const InstallerContents& contents) {
  const InstallerTexts& texts = installer.english ? english : chinese;
  const fs::path& icon = contents.icon;
  const std::string title = nsis_quoted(installer.title);
  const std::string uninstall_key = nsis_quoted(
      concat("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\", installer.identifier));
  const std::string shortcut =
      under("$SMPROGRAMS", concat(shortcut_name(installer.title, installer.identifier), ".lnk"));
  // Without an icon of its own the package falls back to the one inside quillbox.exe. This is a
  // path on the user's computer, unlike the one in icon_lines.
  const std::string icon_installed = installed(icon.empty() ? fs::path("quillbox.exe") : icon);

  std::string icon_lines;
  if (!icon.empty()) {
    // A path for build time, relative to the folder makensis works in: package/resources/icon.ico.
    const std::string ico = nsis_quoted(path_to_utf8(fs::path(package_folder) / icon));
    icon_lines = concat("Icon ", ico, "\nUninstallIcon ", ico, "\n");
  }
  std::string display_version;
  if (!installer.version.empty()) {
    display_version = concat("  WriteRegStr HKCU ", uninstall_key, " \"DisplayVersion\" ",
                             nsis_quoted(installer.version), "\n");
  }
  std::string delete_files;
  for (const fs::path& file : contents.files) {
    delete_files += concat("  Delete ", installed(file), "\n");
  }
  // RMDir without /r removes only an empty folder, so children must go before their parents:
  // a/b/c, then a/b, then a. Folders of equal depth are ordered by name to keep the script the
  // same from run to run.
  std::vector<fs::path> deepest_first = contents.folders;
  std::ranges::sort(deepest_first, [](const fs::path& a, const fs::path& b) {
    const auto depth = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
    return depth(a) != depth(b) ? depth(a) > depth(b) : a > b;
  });
  std::string remove_folders;
  for (const fs::path& dir : deepest_first) remove_folders += concat("  RMDir ", installed(dir), "\n");

  // Titles, messages and paths carry their quotes already, while language_file, dollar and
  // estimated_size go in bare. estimated_size is in KiB, rounded up: 1 byte gives 1, 1024 give 1
  // and 1025 give 2.
  const TemplateField fields[] = {
      {"title", title},
      {"language_file", std::string(texts.language_file)},
      {"dollar", std::string(dollar_string)},
      {"out_file", nsis_quoted(installer_file_name)},
      {"install_dir", under("$LOCALAPPDATA", fs::path("Programs") / installer.identifier)},
      {"icon_lines", std::move(icon_lines)},
      {"running_message", say(texts.running, installer.title)},
      {"webview2_missing_message", say(texts.webview2_missing, installer.title)},
      {"package_files", nsis_quoted(concat(package_folder, "/*"))},
      {"shortcut", shortcut},
      {"icon_installed", icon_installed},
      {"uninstall_key", uninstall_key},
      {"display_version", std::move(display_version)},
      {"estimated_size", concat((contents.bytes + 1023) / 1024)},
      {"delete_files", std::move(delete_files)},
      {"remove_folders", std::move(remove_folders)},
      {"run_value", nsis_quoted(installer.identifier)},
      {"purge_message", say(texts.purge, installer.title)},
      {"local_data", under("$LOCALAPPDATA", installer.identifier)},
      {"roaming_data", under("$APPDATA", installer.identifier)},
  };
  return fill_template(installer_template, fields);
}

Outcome make_installer(const WindowsInstaller& installer, const fs::path& folder,
                       const fs::path* icon_png, const fs::path& out) {
  fs::path icon;
  if (icon_png) {
    const auto ico = windows_icon(*icon_png);
    if (!ico) return std::unexpected(ico.error());
    // Written before the folder is listed, so that the icon is among the files the uninstaller
    // deletes and counts in the size. The stream creates no folders: resources must exist already.
    icon = fs::path("resources") / "icon.ico";
    std::ofstream file(folder / icon, std::ios::binary);
    file.write(ico->data(), static_cast<std::streamsize>(ico->size()));
    // The flush brings out a write error still held in the buffer, and a failed open or write
    // shows in the same test.
    if (!file.flush()) return std::unexpected(concat("cannot write ", path_to_utf8(folder / icon)));
  }
  InstallerContents contents;
  contents.icon = icon;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const fs::path relative = it->path().lexically_relative(folder);
    if (it->is_directory(error)) {
      contents.folders.push_back(relative);
    } else {
      contents.files.push_back(relative);
      contents.bytes += it->file_size(error);
    }
  }
  if (error)
    return std::unexpected(concat("cannot read ", path_to_utf8(folder), ": ", error.message()));
  std::ranges::sort(contents.files);

  // makensis works in the folder that holds the script, the package folder and the installer,
  // under names of ours: no name of the user's reaches a line of the script that makensis reads
  // as a path while building.
  const fs::path work = folder.parent_path();
  // The script names the package folder by the constant, not by this path, so another name would
  // make makensis look in the wrong place.
  if (folder.filename() != package_folder) {
    return std::unexpected(concat("the package folder must be named ", package_folder));
  }
  const fs::path script = work / "installer.nsi";
  {
    // The inner block closes the script file before makensis reads it.
    const std::string text = installer_script(installer, contents);
    std::ofstream file(script, std::ios::binary);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!file.flush()) return std::unexpected(concat("cannot write ", path_to_utf8(script)));
  }
  // -WX: a warning means the script is not what it was meant to be. makensis ends its output
  // with "aborting", after the line that says why: the log keeps that line.
  const fs::path log = work / "makensis.log";
  // The names are relative to the working folder, so -Omakensis.log is the file `log` points to.
  // -INPUTCHARSET is needed because the script is UTF-8 without a byte order mark, and -V2 limits
  // the output to warnings and errors.
  auto made = run_command(
      {"makensis", "-V2", "-WX", "-INPUTCHARSET", "UTF8", "-Omakensis.log", "installer.nsi"}, work);
  if (made) {
    // A rename cannot cross filesystems, so `out` has to lie on the same one as the working
    // folder; otherwise the error below is returned.
    fs::rename(work / installer_file_name, out, error);
    if (error)
      return std::unexpected(
          concat("cannot move the installer to ", path_to_utf8(out), ": ", error.message()));
    return {};
  }
  std::ifstream in(log);
  std::string line;
  std::string why;
  while (std::getline(in, line)) {
    if (line.starts_with("Error") || line.starts_with("warning") || line.starts_with("!")) {
      // Matching lines are joined with "; " into one message. If the log is missing or holds none,
      // `why` stays empty and the error from run_command is returned instead.
      why += concat(why.empty() ? "" : "; ", line);
    }
  }
  return std::unexpected(why.empty() ? made.error() : concat("makensis: ", why));
}

}  // namespace quillbox::pack
