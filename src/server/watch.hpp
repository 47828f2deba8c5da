// Change notifications for the folders that hold the files the service keeps in memory: inotify
// on Linux (watch_posix.cpp); none on Windows (watch_windows.cpp), where the cache checks each
// file again instead.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_map>

namespace quillbox::server {

class DirectoryWatch {
 public:
  // A watch, or nullptr where the system gives no notifications (or refuses one now).
  static std::unique_ptr<DirectoryWatch> create();

  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // Watches the folder `folder` for changes to itself and to the names in it: a file written,
  // created, removed, renamed in or out, its permissions or owner changed. The folder itself
  // must not be a link. One use more of the folder's watch, nullopt when it cannot be watched.
  std::optional<int> add(const std::filesystem::path& folder);
  // One use less; the watch goes with its last use.
  void release(int watch);

  // Whether anything changed in a watched folder since the last call, or the notifications
  // were lost. Never blocks: it takes the notifications the system has queued, and the system
  // queues them before the call that made the change returns.
  bool changed();

 private:
  explicit DirectoryWatch(int handle) : handle_(handle) {}

  int handle_;
  std::unordered_map<int, std::size_t> uses_;  // watch -> entries that rely on it
};

}  // namespace quillbox::server
