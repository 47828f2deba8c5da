/*
 * Counts the open connections against the limit and picks the idle one that must go for a
 * newcomer. Sessions enter the list by idle() and come off it by busy() or leave(), all under one
 * mutex.
 */
#include "server/admission.hpp"

#include <algorithm>

namespace quillbox::server {

Connections::Connections(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

Connections::Admission Connections::admit() {
  std::lock_guard lock(mutex_);
  ++open_;
  if (open_ <= limit_) return {true, nullptr};
  for (auto entry = idle_.begin(); entry != idle_.end(); ++entry) {
    auto oldest = entry->lock();
    // One whose life is ending stays listed: its own leave() takes it off, and must find it.
    if (!oldest) continue;
    idle_.erase(entry);
    // The evicted connection still counts until its own leave(): with a limit of 2, a third makes
    // open_ 3 for a while. Clearing listed_ keeps that leave() from erasing the entry twice.
    oldest->listed_ = false;
    return {true, std::move(oldest)};
  }
  --open_;
  return {false, nullptr};
}

// The caller holds mutex_.
void Connections::unlist(AdmittedConnection& connection) {
  if (!connection.listed_) return;
  idle_.erase(connection.idle_entry_);
  connection.listed_ = false;
}

void Connections::idle(const std::shared_ptr<AdmittedConnection>& connection) {
  std::lock_guard lock(mutex_);
  unlist(*connection);
  connection->idle_entry_ = idle_.insert(idle_.end(), connection);
  connection->listed_ = true;
}

void Connections::busy(AdmittedConnection& connection) {
  std::lock_guard lock(mutex_);
  unlist(connection);
}

void Connections::leave(AdmittedConnection& connection) {
  std::lock_guard lock(mutex_);
  unlist(connection);
  --open_;
}

}  // namespace quillbox::server
