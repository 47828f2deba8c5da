#include "server/watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillbox::server {
namespace {

constexpr std::uint32_t watched_events = IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                         IN_DELETE_SELF | IN_MODIFY | IN_MOVE_SELF | IN_MOVED_FROM |
                                         IN_MOVED_TO;

}  // namespace

std::unique_ptr<DirectoryWatch> DirectoryWatch::create() {
  const int handle = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (handle < 0) return nullptr;
  return std::unique_ptr<DirectoryWatch>(new DirectoryWatch(handle));
}

DirectoryWatch::~DirectoryWatch() {
  ::close(handle_);
}

std::optional<int> DirectoryWatch::add(const std::filesystem::path& folder) {
  // IN_DONT_FOLLOW: a link is never watched in place of the folder it stands for.
  const int watch =
      ::inotify_add_watch(handle_, folder.c_str(), watched_events | IN_ONLYDIR | IN_DONT_FOLLOW);
  if (watch < 0) return std::nullopt;
  ++uses_[watch];
  return watch;
}

void DirectoryWatch::release(int watch) {
  const auto use = uses_.find(watch);
  if (use == uses_.end() || --use->second > 0) return;
  uses_.erase(use);
  ::inotify_rm_watch(handle_, watch);
}

bool DirectoryWatch::changed() {
  alignas(inotify_event) char events[4096];
  bool any = false;
  while (true) {
    const ssize_t n = ::read(handle_, events, sizeof events);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return any || (errno != EAGAIN && errno != EWOULDBLOCK);
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      inotify_event event;
      std::memcpy(&event, events + at, sizeof event);
      at += static_cast<ssize_t>(sizeof event + event.len);
      if ((event.mask & IN_Q_OVERFLOW) != 0) {
        any = true;
        continue;
      }
      const auto use = uses_.find(event.wd);
      // The notice that a watch removed by release() has gone says nothing of the files.
      if (use == uses_.end()) continue;
      any = true;
      // The folder went, and its watch with it.
      if ((event.mask & IN_IGNORED) != 0) uses_.erase(use);
    }
  }
}

}  // namespace quillbox::server
