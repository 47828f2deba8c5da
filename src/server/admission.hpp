// Which connections the service keeps: a new one comes in while there is room; at the limit it
// makes the one idle the longest close, and only when every open one is busy is it refused.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

namespace quillbox::server {

// A connection as the admission rules see it: one that can be asked to make room.
class AdmittedConnection {
 public:
  AdmittedConnection(const AdmittedConnection&) = delete;
  AdmittedConnection& operator=(const AdmittedConnection&) = delete;

  // Closes the connection to make room for another. Called on the listener's thread.
  virtual void evict() = 0;

 protected:
  AdmittedConnection() = default;
  virtual ~AdmittedConnection() = default;

 private:
  friend class Connections;
  // Guarded by the mutex of Connections: where the connection stands in its list of idle ones.
  std::list<std::weak_ptr<AdmittedConnection>>::iterator idle_entry_;
  bool listed_ = false;
};

// The open connections, and those of them waiting for a request, idle the longest first. The
// listener and the sessions, each on a strand of its own, share it.
class Connections {
 public:
  explicit Connections(std::size_t limit);

  struct Admission {
    bool admitted = false;
    std::shared_ptr<AdmittedConnection> evict;  // to close to make room for the new connection
  };
  // Counts a new connection in when there is room or room can be made.
  Admission admit();
  // The connection waits for a request (again), or a request came; the connection has closed.
  void idle(const std::shared_ptr<AdmittedConnection>& connection);
  void busy(AdmittedConnection& connection);
  void leave(AdmittedConnection& connection);

 private:
  void unlist(AdmittedConnection& connection);

  std::mutex mutex_;
  const std::size_t limit_;
  std::size_t open_ = 0;
  std::list<std::weak_ptr<AdmittedConnection>> idle_;
};

}  // namespace quillbox::server
