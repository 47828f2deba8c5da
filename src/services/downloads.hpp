// Downloads are written in a new folder of the application's own, where no page or other
// program chose a name, and placed in the user's folder only once whole, under a name that
// replaces nothing and through no link: the same on every platform.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillbox::services {

// How many names place_file tries before it gives up.
inline constexpr int place_attempts = 1000;

// `name` for n = 0, else "stem (n).ext": "report (1).csv", "archive.tar (1).gz", "README (1)".
std::string numbered_name(std::string_view name, int n);

// Moves `file` into `folder` as `name` (UTF-8, one plain file name), or as the first free
// numbered_name of it, never replacing what is there (a link or a folder counts as taken) and
// never following a link. Across file systems the content is copied into a new file and `file`
// removed. The final path.
std::expected<std::filesystem::path, std::string> place_file(const std::filesystem::path& file,
                                                             const std::filesystem::path& folder,
                                                             std::string_view name);

// One download under way: the folder it is written in, removed with whatever is left in it
// when the object goes.
class PrivateDownload {
 public:
  // A new folder, readable by the user only, under <cache>/<identifier>/downloads; the
  // download is to end as `wanted` (a file in the user's folder for downloads).
  static std::expected<PrivateDownload, std::string> start(std::string_view identifier,
                                                           const std::filesystem::path& wanted);
  PrivateDownload(PrivateDownload&& other) noexcept;
  PrivateDownload& operator=(PrivateDownload&& other) noexcept;
  ~PrivateDownload();

  // Where the engine writes the download (its temporary files go beside it).
  const std::filesystem::path& file() const { return file_; }
  const std::filesystem::path& wanted() const { return wanted_; }
  // The whole download, placed as `wanted` or under the next free name of its folder (by
  // place_file): the final path.
  std::expected<std::filesystem::path, std::string> finish();

 private:
  PrivateDownload(std::filesystem::path folder, std::filesystem::path wanted);
  void remove();

  std::filesystem::path folder_;
  std::filesystem::path file_;
  std::filesystem::path wanted_;
};

}  // namespace quillbox::services
