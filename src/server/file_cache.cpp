/*
 * Keeps served files in memory within bounds on their number and bytes, and drops them once the
 * disk may have changed. After a miss in find(), a ticket from prepare() is taken before the file
 * is read and handed to insert() with the result. With a DirectoryWatch, a notice empties the
 * whole cache; without one, entries lapse by age. The helpers release, erase, clear and refresh
 * run with mutex_ already held.
 */
#include "server/file_cache.hpp"

#include <utility>

namespace quillbox::server {

std::unique_ptr<FileCache> FileCache::for_site(const Site& site, Bounds bounds) {
  if (site.real_root.empty()) return nullptr;
  auto watch = DirectoryWatch::create();
  // With notifications nothing is checked again, so the root must be the folder it names for
  // good: a link as root could be pointed elsewhere without a notice.
  if (watch && site.root != site.real_root) return nullptr;
  return std::unique_ptr<FileCache>(
      new FileCache(site.root, site.real_root, bounds, std::move(watch)));
}

FileCache::FileCache(std::filesystem::path root, std::filesystem::path real_root, Bounds bounds,
                     std::unique_ptr<DirectoryWatch> watch)
    : root_(std::move(root)),
      real_root_(std::move(real_root)),
      bounds_(bounds),
      watch_(std::move(watch)) {}

FileCache::~FileCache() {
  std::lock_guard lock(mutex_);
  clear();
}

// Gives back the watches of a ticket that never reached insert(), which empties the list whether
// it keeps the file or not.
FileCache::Ticket::~Ticket() {
  if (watches_.empty()) return;
  std::lock_guard lock(cache_->mutex_);
  cache_->release(watches_);
}

void FileCache::release(std::vector<int>& watches) {
  if (watch_) {
    for (const int watch : watches) watch_->release(watch);
  }
  watches.clear();
}

// The entry holds the iterator into recent_, so its place there goes first and the entry itself
// last.
void FileCache::erase(std::unordered_map<Key, Entry>::iterator entry) {
  release(entry->second.watches);
  bytes_ -= entry->second.footprint;
  recent_.erase(entry->second.recent);
  entries_.erase(entry);
}

void FileCache::clear() {
  while (!entries_.empty()) erase(entries_.begin());
}

void FileCache::refresh() {
  if (!watch_ || !watch_->changed()) return;
  // Raised even when the cache is empty, for the tickets still out: one taken at generation 4 is
  // refused once this makes it 5.
  ++generation_;
  clear();
}

std::shared_ptr<const ServedFile> FileCache::find(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  refresh();
  const auto entry = entries_.find(path.native());
  if (entry == entries_.end()) return nullptr;
  if (!watch_ && clock::now() - entry->second.checked >= bounds_.recheck_after) {
    erase(entry);
    return nullptr;
  }
  // splice moves the node itself, so the iterator stored in the entry stays valid.
  recent_.splice(recent_.begin(), recent_, entry->second.recent);
  return entry->second.file;
}

std::optional<FileCache::Ticket> FileCache::prepare(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  refresh();
  Ticket ticket(*this, generation_);
  if (!watch_) return ticket;
  // Every folder from the root to the file's own: a change in any of them may change what
  // the path names.
  const std::filesystem::path folders = path.parent_path().lexically_relative(root_);
  if (folders.empty()) return std::nullopt;
  std::filesystem::path folder = root_;
  for (const auto& name : folders) {
    // A file directly in the root gives ".", which stands for the root itself.
    if (name != ".") folder /= name;
    const auto watch = watch_->add(folder);
    if (!watch) return std::nullopt;
    ticket.watches_.push_back(*watch);
  }
  if (ticket.watches_.empty()) return std::nullopt;
  return ticket;
}

void FileCache::insert(const std::filesystem::path& path, std::shared_ptr<const ServedFile> file,
                       Ticket ticket) {
  std::lock_guard lock(mutex_);
  // A change that came while the file was being read must raise the generation before the
  // comparison below.
  refresh();
  // The path counts twice: it is the key in entries_ and is held again in recent_.
  const std::size_t footprint = sizeof(Entry) + sizeof(ServedFile) + 2 * path.native().size() +
                                file->body.size() + file->head.size() + file->etag.size() +
                                file->last_modified.size();
  // A file too big for the bounds is turned away here, before the loop below would empty the cache
  // for it in vain.
  if (ticket.generation_ != generation_ || file->info.size > bounds_.file_size ||
      footprint > bounds_.bytes || bounds_.entries == 0) {
    release(ticket.watches_);
    return;
  }
  if (const auto old = entries_.find(path.native()); old != entries_.end()) erase(old);
  // The least recently used go first. With a bound of 100 bytes, 70 held and 40 coming, entries
  // leave until at most 60 are held.
  while (!entries_.empty() &&
         (entries_.size() >= bounds_.entries || bytes_ + footprint > bounds_.bytes)) {
    erase(entries_.find(recent_.back()));
  }
  recent_.push_front(path.native());
  Entry entry{std::move(file), std::move(ticket.watches_), recent_.begin(), ticket.taken_,
              footprint};
  ticket.watches_.clear();
  entries_.emplace(path.native(), std::move(entry));
  bytes_ += footprint;
}

// Compares the resolved path with the one expected if no link lay below the root. With root /srv
// and real root /data, /srv/a/x must resolve to /data/a/x; /data/b/x means a link on the way. A
// path outside the root gives false.
bool FileCache::reached_without_links(const std::filesystem::path& path,
                                      const std::filesystem::path& real) const {
  const auto relative = path.lexically_relative(root_);
  if (relative.empty() || *relative.begin() == "..") return false;
  return real == real_root_ / relative;
}

std::size_t FileCache::entries() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t FileCache::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace quillbox::server
