/*
 * Gives a download a private folder to be written in, and moves the file to the user's folder when
 * finish() is called. The object owns the private folder through folder_: a move hands it over,
 * and the destructor deletes it with what is left inside, whether or not finish() was called.
 */
#include "services/downloads.hpp"

#include <system_error>
#include <utility>

#include "core/platform.hpp"
#include "services/files.hpp"

namespace quillbox::services {

std::string numbered_name(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  const auto dot = name.rfind('.');
  // A leading dot alone starts no extension: ".profile" with n = 1 gives ".profile (1)", not "
  // (1).profile".
  const bool has_extension = dot != std::string_view::npos && dot != 0;
  const std::string_view stem = has_extension ? name.substr(0, dot) : name;
  const std::string_view extension = has_extension ? name.substr(dot) : std::string_view();
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension);
}

// Members are set in the order they are declared, so file_ takes the name from `wanted` before
// wanted_ moves it away.
PrivateDownload::PrivateDownload(std::filesystem::path folder, std::filesystem::path wanted)
    : folder_(std::move(folder)), file_(folder_ / wanted.filename()), wanted_(std::move(wanted)) {}

// exchange() leaves the other folder_ surely empty, which a plain move does not promise; otherwise
// its destructor could delete the folder now owned here.
PrivateDownload::PrivateDownload(PrivateDownload&& other) noexcept
    : folder_(std::exchange(other.folder_, {})),
      file_(std::move(other.file_)),
      wanted_(std::move(other.wanted_)) {}

PrivateDownload& PrivateDownload::operator=(PrivateDownload&& other) noexcept {
  if (this != &other) {
    remove();
    folder_ = std::exchange(other.folder_, {});
    file_ = std::move(other.file_);
    wanted_ = std::move(other.wanted_);
  }
  return *this;
}

PrivateDownload::~PrivateDownload() {
  remove();
}

void PrivateDownload::remove() {
  if (folder_.empty()) return;
  // remove_all takes links away and never follows them.
  std::error_code ignored;
  // The destructor and the noexcept move assignment come through here, so a failure must not
  // throw.
  std::filesystem::remove_all(folder_, ignored);
  folder_.clear();
}

std::expected<PrivateDownload, std::string> PrivateDownload::start(
    std::string_view identifier, const std::filesystem::path& wanted) {
  // Both parts are needed by finish(): "report.csv" alone names no folder to place it in.
  if (!wanted.has_filename() || !wanted.has_parent_path())
    return std::unexpected("not a file in a folder: " + path_to_utf8(wanted));
  auto folder = make_private_folder(cache_home() / path_from_utf8(safe_file_name(identifier, 255)) /
                                    "downloads");
  if (!folder) return std::unexpected(folder.error());
  return PrivateDownload(std::move(*folder), wanted);
}

std::expected<std::filesystem::path, std::string> PrivateDownload::finish() {
  return place_file(file_, wanted_.parent_path(), path_to_utf8(wanted_.filename()));
}

}  // namespace quillbox::services
