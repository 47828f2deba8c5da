#include "server/service.hpp"

#include "server/handler.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#ifdef _WIN32
#include <windows.h>
#include <boost/asio/write.hpp>
#else
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quillbox::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using clock = std::chrono::steady_clock;
using boost::system::error_code;

// Files up to this size go out with their header in one write; larger ones through sendfile
// (Windows: in chunks read from the file).
constexpr std::uint64_t inline_body_limit = 16 * 1024;
// Bytes sent in one turn before the connection yields its thread to others.
constexpr std::uint64_t bytes_per_turn = 4 * 1024 * 1024;

class Session;

// The open connections, and those of them waiting for a request, idle the longest first. The
// listener and the sessions, each on a strand of its own, share it.
class Connections {
 public:
  explicit Connections(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

  struct Admission {
    bool admitted = false;
    std::shared_ptr<Session> evict;  // to close to make room for the new connection
  };
  // Counts a new connection in when there is room or room can be made.
  Admission admit();
  // The session waits for a request (again), or a request came; the session has closed.
  void idle(const std::shared_ptr<Session>& session);
  void busy(Session& session);
  void leave(Session& session);

 private:
  void unlist(Session& session);

  std::mutex mutex_;
  const std::size_t limit_;
  std::size_t open_ = 0;
  std::list<std::weak_ptr<Session>> idle_;
};

// What every connection of one service shares.
struct Shared {
  Shared(Site site, std::chrono::steady_clock::duration idle_timeout, std::size_t limit)
      : site(std::move(site)), idle_timeout(idle_timeout), connections(limit) {}

  const Site site;
  const std::chrono::steady_clock::duration idle_timeout;
  Connections connections;
};

void append_field(std::string& to, beast::string_view value) {
  if (!to.empty()) to += ", ";
  to.append(value.data(), value.size());
}

// Keeps only the request parts the service uses; a body is read and dropped.
class RequestParser final : public http::basic_parser<true> {
 public:
  explicit RequestParser(Request& request) : request_(request) {}
  int version() const noexcept { return version_; }

 private:
  void on_request_impl(http::verb method, beast::string_view, beast::string_view target,
                       int version, error_code&) override {
    version_ = version;
    request_.method = method;
    request_.target.assign(target.data(), target.size());
    request_.version = static_cast<unsigned>(version);
  }
  void on_response_impl(int, beast::string_view, int, error_code&) override {}
  void on_field_impl(http::field name, beast::string_view, beast::string_view value,
                     error_code&) override {
    switch (name) {
      case http::field::host:
        ++request_.host_count;
        request_.host.assign(value.data(), value.size());
        break;
      case http::field::if_none_match:
        append_field(request_.if_none_match, value);
        break;
      case http::field::if_modified_since:
        append_field(request_.if_modified_since, value);
        break;
      case http::field::range:
        append_field(request_.range, value);
        break;
      case http::field::if_range:
        append_field(request_.if_range, value);
        break;
      default:
        break;
    }
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(beast::string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code&) override {
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  Request& request_;
  int version_ = 11;
};

void append_number(std::string& to, std::uint64_t value) {
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  to.append(digits.data(), end);
}

void append_header(std::string& to, std::string_view name, std::string_view value) {
  if (value.empty()) return;
  to += name;
  to += ": ";
  to += value;
  to += "\r\n";
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<Shared> shared)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), shared_(std::move(shared)) {}
  // A session dropped unclosed, by a context that stopped, still gives back its place.
  ~Session() {
    if (!closed_) shared_->connections.leave(*this);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Closes the connection to make room for another, on its own strand: at once if it still
  // waits for a request, else once its answer is out.
  void evict() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->evicted_ = true;
      if (self->awaiting_request_) self->close();
    });
  }

  void start() {
    error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
#ifndef _WIN32
    socket_.native_non_blocking(true, ec);
#endif
    if (ec) return close();
    touch();
    watch();
    read();
  }

 private:
  void touch() {
    deadline_ = clock::now() + shared_->idle_timeout;
  }

  void watch() {
    timer_.expires_at(deadline_);
    timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (ec || self->closed_) return;
      if (clock::now() >= self->deadline_) return self->close();
      self->watch();
    });
  }

  void read() {
    if (evicted_) return close();
    request_.clear();
    parser_.emplace(request_);
    touch();
    awaiting_request_ = true;
    shared_->connections.idle(shared_from_this());
    http::async_read(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(error_code ec) {
    if (closed_) return;
    awaiting_request_ = false;
    shared_->connections.busy(*this);
    if (ec) {
      const bool malformed =
          ec.category() == http::make_error_code(http::error::bad_target).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message;
      if (!malformed) return close();
      reply_ = Reply{};
      reply_.status = http::status::bad_request;
      keep_alive_ = false;
      version_ = 11;
    } else {
      reply_ = handle_request(request_, shared_->site);
      keep_alive_ = parser_->keep_alive();
      version_ = parser_->version();
    }
    if (!compose()) return close();
    send();
  }

  // Builds the header, and for small bodies the body too, into head_.
  bool compose() {
    head_.clear();
    head_ += version_ == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    append_number(head_, static_cast<unsigned>(reply_.status));
    head_ += ' ';
    const auto reason = http::obsolete_reason(reply_.status);
    head_.append(reason.data(), reason.size());
    head_ += "\r\n";
    append_header(head_, "Content-Type", reply_.content_type);
    if (reply_.content_length) {
      head_ += "Content-Length: ";
      append_number(head_, reply_.length);
      head_ += "\r\n";
    }
    append_header(head_, "ETag", reply_.etag);
    append_header(head_, "Last-Modified", reply_.last_modified);
    append_header(head_, "Content-Range", reply_.content_range);
    append_header(head_, "Allow", reply_.allow);
    append_header(head_, "Location", reply_.location);
    if (!keep_alive_ && version_ != 10) head_ += "Connection: close\r\n";
    if (keep_alive_ && version_ == 10) head_ += "Connection: keep-alive\r\n";
    head_ += "\r\n";
    head_sent_ = 0;
    file_remaining_ = 0;
    if (!reply_.send_body) return true;
    if (!reply_.file) {
      head_ += reply_.text;
      return true;
    }
    file_offset_ = reply_.offset;
    if (reply_.length > inline_body_limit) {
      file_remaining_ = reply_.length;
      return true;
    }
    const std::size_t at = head_.size();
    head_.resize(at + reply_.length);
    std::size_t done = 0;
    while (done < reply_.length) {
      const auto n =
          read_at(reply_.file, file_offset_ + done, head_.data() + at + done, reply_.length - done);
      if (n <= 0) return false;  // the file shrank: the promised length cannot be kept
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

#ifdef _WIN32
  void send() {
    if (head_sent_ < head_.size()) {
      head_sent_ = head_.size();
      return write(asio::buffer(head_));
    }
    if (file_remaining_ == 0) return finish();
    if (chunk_.empty()) chunk_.resize(1024 * 1024);
    const auto n =
        read_at(reply_.file, file_offset_, chunk_.data(),
                static_cast<std::size_t>(std::min<std::uint64_t>(file_remaining_, chunk_.size())));
    if (n <= 0) return close();  // the file shrank, or cannot be read
    file_offset_ += static_cast<std::uint64_t>(n);
    file_remaining_ -= static_cast<std::uint64_t>(n);
    write(asio::buffer(chunk_.data(), static_cast<std::size_t>(n)));
  }

  void write(asio::const_buffer bytes) {
    touch();
    asio::async_write(socket_, bytes, [self = shared_from_this()](error_code ec, std::size_t) {
      if (self->closed_) return;
      if (ec) return self->close();
      self->send();
    });
  }
#else
  void send() {
    const int fd = socket_.native_handle();
    std::uint64_t sent = 0;
    while (true) {
      ssize_t n = 0;
      if (head_sent_ < head_.size()) {
        // No MSG_MORE before sendfile: holding the header back cost a third more CPU per
        // 100 KiB answer in the kernel's push path (perf), and fewer requests per second.
        n = ::send(fd, head_.data() + head_sent_, head_.size() - head_sent_, MSG_NOSIGNAL);
        if (n > 0) head_sent_ += static_cast<std::size_t>(n);
      } else if (file_remaining_ > 0) {
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(file_remaining_, 1u << 30));
        off_t offset = static_cast<off_t>(file_offset_);
        n = ::sendfile(fd, reply_.file.get(), &offset, chunk);
        file_offset_ = static_cast<std::uint64_t>(offset);
        if (n == 0) return close();  // the file shrank
        if (n > 0) file_remaining_ -= static_cast<std::uint64_t>(n);
      } else {
        return finish();
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return close();
        touch();
        socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](error_code ec) {
          if (self->closed_) return;
          if (ec) return self->close();
          self->send();
        });
        return;
      }
      sent += static_cast<std::uint64_t>(n);
      if (sent >= bytes_per_turn) {
        touch();
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
          if (!self->closed_) self->send();
        });
        return;
      }
    }
  }

#endif

  void finish() {
    reply_.file = FileHandle();
    if (keep_alive_) return read();
    // Half-close, then drain what the client still sends so that the last answer is not
    // lost to a reset.
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    deadline_ =
        clock::now() + std::min<clock::duration>(shared_->idle_timeout, std::chrono::seconds(2));
    drain();
  }

  void drain() {
    socket_.async_read_some(asio::buffer(drain_buffer_),
                            [self = shared_from_this()](error_code ec, std::size_t) {
                              if (self->closed_) return;
                              if (ec) return self->close();
                              self->drain();
                            });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    error_code ec;
    socket_.close(ec);
    timer_.cancel();
    reply_.file = FileHandle();
    shared_->connections.leave(*this);
  }

  friend class Connections;

  tcp::socket socket_;
  asio::steady_timer timer_;
  std::shared_ptr<Shared> shared_;
  // Guarded by the mutex of Connections: where the session stands in its list of idle ones.
  std::list<std::weak_ptr<Session>>::iterator idle_entry_;
  bool listed_ = false;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  Request request_;
  Reply reply_;
  std::string head_;
  std::size_t head_sent_ = 0;
  std::uint64_t file_offset_ = 0;
#ifdef _WIN32
  std::vector<char> chunk_;
#endif
  std::uint64_t file_remaining_ = 0;
  clock::time_point deadline_;
  int version_ = 11;
  bool keep_alive_ = false;
  bool closed_ = false;
  bool awaiting_request_ = false;
  bool evicted_ = false;
  std::array<char, 512> drain_buffer_{};
};

Connections::Admission Connections::admit() {
  std::lock_guard lock(mutex_);
  ++open_;
  if (open_ <= limit_) return {true, nullptr};
  while (!idle_.empty()) {
    auto oldest = idle_.front().lock();
    idle_.pop_front();
    if (!oldest) continue;
    oldest->listed_ = false;
    return {true, std::move(oldest)};
  }
  --open_;
  return {false, nullptr};
}

void Connections::unlist(Session& session) {
  if (!session.listed_) return;
  idle_.erase(session.idle_entry_);
  session.listed_ = false;
}

void Connections::idle(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mutex_);
  unlist(*session);
  session->idle_entry_ = idle_.insert(idle_.end(), session);
  session->listed_ = true;
}

void Connections::busy(Session& session) {
  std::lock_guard lock(mutex_);
  unlist(session);
}

void Connections::leave(Session& session) {
  std::lock_guard lock(mutex_);
  unlist(session);
  --open_;
}

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(tcp::acceptor acceptor, std::shared_ptr<Shared> shared, std::function<void()> stopped)
      : acceptor_(std::move(acceptor)),
        retry_(acceptor_.get_executor()),
        shared_(std::move(shared)),
        stopped_(std::move(stopped)) {}

#ifdef _WIN32
  void accept() {
    acceptor_.async_accept(asio::make_strand(acceptor_.get_executor()),
                           [self = shared_from_this()](error_code ec, tcp::socket socket) {
                             if (ec) return self->on_error(ec);
                             // Not inherited by the processes that the program starts.
                             SetHandleInformation(reinterpret_cast<HANDLE>(
                                                      static_cast<SOCKET>(socket.native_handle())),
                                                  HANDLE_FLAG_INHERIT, 0);
                             self->start_session(std::move(socket));
                             self->accept();
                           });
  }
#else
  // accept4 with SOCK_CLOEXEC: Asio's accept leaves the new descriptor inheritable until a
  // later fcntl, a gap in which another thread's fork and exec would take it along.
  void accept() {
    acceptor_.async_wait(tcp::acceptor::wait_read,
                         [self = shared_from_this()](error_code ec) { self->take_waiting(ec); });
  }
#endif

 private:
#ifndef _WIN32
  void take_waiting(error_code ec) {
    if (ec) return on_error(ec);
    for (int taken = 0; taken < 64; ++taken) {
      const int fd =
          ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return on_error(error_code(errno, asio::error::get_system_category()));
      }
      tcp::socket socket(asio::make_strand(acceptor_.get_executor()));
      socket.assign(tcp::v4(), fd, ec);
      if (ec) {
        ::close(fd);
        continue;
      }
      start_session(std::move(socket));
    }
    accept();
  }
#endif

  void start_session(tcp::socket socket) {
    auto admission = shared_->connections.admit();
    if (!admission.admitted) {
      error_code ignored;
      socket.close(ignored);
      return;
    }
    if (admission.evict) admission.evict->evict();
    std::make_shared<Session>(std::move(socket), shared_)->start();
  }

  void on_error(error_code ec) {
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
      if (stopped_) stopped_();
      return;
    }
    // Out of descriptors or memory, or a connection reset before it was taken: keep serving.
    retry_.expires_after(std::chrono::milliseconds(50));
    retry_.async_wait([self = shared_from_this()](error_code) { self->accept(); });
  }

  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  std::shared_ptr<Shared> shared_;
  std::function<void()> stopped_;
};

}  // namespace

std::expected<tcp::acceptor, error_code> listen_on_loopback(asio::io_context& context,
                                                            std::uint16_t port) {
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  tcp::acceptor acceptor(context);
  error_code ec;
#ifdef _WIN32
  const SOCKET handle = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (handle == INVALID_SOCKET) {
    return std::unexpected(error_code(::WSAGetLastError(), asio::error::get_system_category()));
  }
  acceptor.assign(endpoint.protocol(), handle, ec);
  if (ec) ::closesocket(handle);
#else
  const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle < 0) return std::unexpected(error_code(errno, asio::error::get_system_category()));
  acceptor.assign(endpoint.protocol(), handle, ec);
  if (ec) ::close(handle);
  // On Windows this option would let the bind take a port that another socket holds.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
#ifndef _WIN32
  if (!ec) acceptor.native_non_blocking(true, ec);  // accept4 takes what waits, then returns
#endif
  if (ec) return std::unexpected(ec);
  return acceptor;
}

void serve_directory(tcp::acceptor listener, std::filesystem::path root, ServiceOptions options) {
  error_code ec;
  const tcp::endpoint bound = listener.local_endpoint(ec);
  const std::size_t limit = options.max_connections != 0 ? options.max_connections
                                                         : connection_limit_for(descriptor_limit());
  auto shared = std::make_shared<Shared>(make_site(std::move(root), ec ? 0 : bound.port()),
                                         options.idle_timeout, limit);
  std::make_shared<Listener>(std::move(listener), std::move(shared), std::move(options.stopped))
      ->accept();
}

std::expected<std::uint16_t, std::string> start_directory_service(asio::io_context& context,
                                                                  std::filesystem::path root,
                                                                  std::uint16_t port,
                                                                  ServiceOptions options) {
  auto listener = listen_on_loopback(context, port);
  error_code ec;
  tcp::endpoint bound;
  if (listener) bound = listener->local_endpoint(ec);
  if (!listener || ec) {
    return std::unexpected("Failed to bind to 127.0.0.1:" + std::to_string(port) + ": " +
                           (listener ? ec : listener.error()).message());
  }
  serve_directory(std::move(*listener), std::move(root), std::move(options));
  return bound.port();
}

std::size_t connection_limit_for(std::optional<std::uint64_t> descriptor_limit) noexcept {
  constexpr std::uint64_t fewest = 16;
  constexpr std::uint64_t most = 4096;
  if (!descriptor_limit) return most;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*descriptor_limit / 4, fewest, most));
}

#ifdef _WIN32
std::optional<std::uint64_t> descriptor_limit() noexcept {
  return std::nullopt;
}

std::expected<std::optional<std::uint64_t>, std::string> raise_descriptor_limit() {
  return std::nullopt;
}
#else
std::optional<std::uint64_t> descriptor_limit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::expected<std::optional<std::uint64_t>, std::string> raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return std::unexpected(std::string("cannot read the limit of open files: ") +
                           std::strerror(errno));
  }
  if (limit.rlim_cur != limit.rlim_max) {
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      return std::unexpected("cannot raise the limit of open files from " + std::to_string(before) +
                             " to " + std::to_string(limit.rlim_max) + ": " + std::strerror(errno));
    }
  }
  return descriptor_limit();
}
#endif

}  // namespace quillbox::server
