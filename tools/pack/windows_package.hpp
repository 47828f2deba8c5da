// The Windows packages of a package folder, made on Linux: a .zip with one top folder, and a
// per-user installer built by NSIS's makensis.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox::pack {

// The longest identifier a Windows package takes: the runtime names its data folders after the
// identifier itself only up to this length (a longer one becomes a hash), and the installer
// must name the same folders.
constexpr std::size_t windows_identifier_limit = 200;

// Writes `archive` (.zip) holding `folder` as its one top folder, in name order, every name
// stored as UTF-8 and flagged so (Windows' own unpacking reads the flag).
std::expected<void, std::string> make_zip(const std::filesystem::path& folder,
                                          const std::filesystem::path& archive);

// The sizes an .ico holds for an image of width x height: Windows' own 16 to 256, up to the
// image's larger side (at least 16).
std::vector<int> windows_icon_sizes(int width, int height);

// An .ico of the PNG `png` at windows_icon_sizes, each image PNG-compressed as Windows reads
// them since Vista.
std::expected<std::string, std::string> windows_icon(const std::filesystem::path& png);

struct WindowsInstaller {
  std::string identifier;  // the install folder %LOCALAPPDATA%\Programs\<identifier>, the
                           // uninstall entry, the start-at-login value and the data folders
  std::string title;       // the Start-menu shortcut and the name in Apps & features
  std::string version;     // may be empty
  bool english = true;     // the installer's language: English, else Simplified Chinese
};

// The language string every installer script defines as a lone "$": a "$" of an outside text
// is written as a reference to it, so no spelling can start a sequence makensis reads.
constexpr std::string_view dollar_string = "quillbox_dollar";

// `text` as a quoted NSIS string for a script that defines dollar_string: each "$" a reference
// to it, the quote escaped, line breaks and tabs as NSIS writes them, so that no text of the
// configuration can change what the script does.
std::string nsis_quoted(std::string_view text);
// The same without the quotes around it, for a part of a longer string.
std::string nsis_text(std::string_view text);

// The title as a file name Windows accepts for the shortcut: characters Windows refuses become
// "_", dots and blanks at the end are dropped, a device name gets "_" in front; the identifier
// stands in for a title left empty.
std::string shortcut_name(std::string_view title, std::string_view identifier);

// What the installer carries, relative to the package folder: its files and folders, which the
// uninstaller removes one by one (never a folder's whole contents: a user may have chosen an
// install folder that holds other things), and the .ico among them, if any.
struct InstallerContents {
  std::vector<std::filesystem::path> files;
  std::vector<std::filesystem::path> folders;
  std::filesystem::path icon;
  std::uintmax_t bytes = 0;
};

// The name the package folder has beside the script when makensis runs.
constexpr std::string_view package_folder = "package";

// The NSIS script of the installer, to be built in the folder that holds the package folder.
std::string installer_script(const WindowsInstaller& installer, const InstallerContents& contents);

// Builds the installer `out` (.exe) of `folder` (named package_folder; its parent is makensis's
// working folder) with makensis; `icon_png`, when given, becomes resources/icon.ico in the
// folder and the icon of the installer, the shortcut and the entry in Apps & features.
std::expected<void, std::string> make_installer(const WindowsInstaller& installer,
                                                const std::filesystem::path& folder,
                                                const std::filesystem::path* icon_png,
                                                const std::filesystem::path& out);

}  // namespace quillbox::pack
