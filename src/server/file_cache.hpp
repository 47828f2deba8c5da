// The site's small files kept in memory with their answer's header, so that a request for one
// costs no file system work.
//
// An entry is kept only for a file reached with no link on the way from the root (its real path
// is the root's real path with the request's path under it), so the path and link rules of the
// handler hold for it as they did when it was read. What would change their outcome or the
// answer is a change to the file or to one of the folders on its way; on Linux each of those
// folders is watched (inotify) and any change in one of them drops every entry before the next
// lookup answers, so the next answer sees the change at once. Where there are no notifications
// (Windows), an entry serves for at most `Bounds::recheck_after` (one second) after its file
// was opened and checked; then the file is opened, checked and read again.
#pragma once

#include "server/file.hpp"
#include "server/handler.hpp"
#include "server/watch.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillbox::server {

// A small file as the service answers with it.
struct ServedFile {
  FileInfo info;
  std::string_view content_type;
  std::string etag;
  std::string last_modified;
  std::string body;  // the whole file
  std::string head;  // the header of the 200 answer to a GET on a kept-alive HTTP/1.1 connection
};

class FileCache {
 public:
  struct Bounds {
    std::size_t bytes = 8 * 1024 * 1024;  // memory of all entries together
    std::size_t entries = 1024;           // files, and so folder watches at most
    std::uint64_t file_size = 64 * 1024;  // larger files are never kept
    std::chrono::steady_clock::duration recheck_after = std::chrono::seconds(1);
  };

  // A cache for the files of `site`; nullptr when its entries could not be trusted: the root's
  // real path is not known, or (with notifications) the root is reached through a link that
  // could change unseen.
  static std::unique_ptr<FileCache> for_site(const Site& site, Bounds bounds);
  static std::unique_ptr<FileCache> for_site(const Site& site) { return for_site(site, {}); }

  // The entry for the file at `path` (a path under the site's root, as resolve_request_path
  // makes it), or nullptr.
  std::shared_ptr<const ServedFile> find(const std::filesystem::path& path);

  // Taken before the file at `path` is opened (again) to be kept, so that any change from then
  // on is seen: the folders on its way are watched from here. nullopt when it cannot be kept.
  class Ticket;
  std::optional<Ticket> prepare(const std::filesystem::path& path);
  // Keeps `file` for `path` unless something changed since `ticket` was taken, making room by
  // dropping the least recently used entries.
  void insert(const std::filesystem::path& path, std::shared_ptr<const ServedFile> file,
              Ticket ticket);

  // Whether the path from the root to `path` and `real` (the real path of the file opened by
  // `path`) show no link on the way, so that an entry for it may be kept.
  bool reached_without_links(const std::filesystem::path& path,
                             const std::filesystem::path& real) const;

  const Bounds& bounds() const noexcept { return bounds_; }
  // Whether changes are seen at once (notifications) rather than within recheck_after.
  bool notified() const noexcept { return watch_ != nullptr; }
  std::size_t entries() const;
  std::size_t bytes() const;

  ~FileCache();
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;

  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept = default;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();

   private:
    friend class FileCache;
    Ticket(FileCache& cache, std::uint64_t generation)
        : cache_(&cache), generation_(generation), taken_(clock::now()) {}
    FileCache* cache_;
    std::uint64_t generation_;
    std::chrono::steady_clock::time_point taken_;  // before the file was opened and checked
    std::vector<int> watches_;
  };

 private:
  using Key = std::filesystem::path::string_type;
  using clock = std::chrono::steady_clock;
  struct Entry {
    std::shared_ptr<const ServedFile> file;
    std::vector<int> watches;
    std::list<Key>::iterator recent;
    clock::time_point checked;
    std::size_t footprint = 0;
  };

  FileCache(std::filesystem::path root, std::filesystem::path real_root, Bounds bounds,
            std::unique_ptr<DirectoryWatch> watch);
  // Drops every entry when a watched folder changed. Under the mutex.
  void refresh();
  void clear();
  void erase(std::unordered_map<Key, Entry>::iterator entry);
  void release(std::vector<int>& watches);

  const std::filesystem::path root_;
  const std::filesystem::path real_root_;
  const Bounds bounds_;
  mutable std::mutex mutex_;
  std::unique_ptr<DirectoryWatch> watch_;
  std::uint64_t generation_ = 0;  // counts the times every entry was dropped for a change
  std::unordered_map<Key, Entry> entries_;
  std::list<Key> recent_;  // most recently used first
  std::size_t bytes_ = 0;
};

}  // namespace quillbox::server
