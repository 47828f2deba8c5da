/*
 * Decides by a file lock which process becomes the primary one, and passes a later start's
 * arguments to it over a Unix socket. acquire() checks the folder, derives both paths and tries
 * the lock: the winner binds the socket and starts a thread, the loser goes through hand_over().
 * The thread polls the listener and an eventfd and gives each accepted connection to serve(),
 * which reads up to end of stream, decodes the message and calls the handler. The socket file is
 * created and removed only while the lock is held, so no process deletes the socket of a live
 * holder.
 */
#include "services/linux/single_instance.hpp"

#include "core/diagnostics.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include <nlohmann/json.hpp>

#include "services/linux/files.hpp"
#include "services/linux/single_instance_detail.hpp"

namespace quillbox::linux_services {

namespace {

using Clock = std::chrono::steady_clock;

// How long a later start waits for a lock holder that does not listen yet.
constexpr auto connect_patience = std::chrono::seconds(2);
constexpr auto connect_retry = std::chrono::milliseconds(20);
// How long the running instance waits for one whole message.
constexpr auto read_timeout = std::chrono::seconds(2);

void line(const std::string& text) {
  warn(text);
}

// Gives nullopt when the path and its terminating zero do not fit in sun_path. Callers here
// dereference the result unchecked, which holds because channel_paths() has already bounded the
// length.
std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Clamped at 0 because poll() takes a negative timeout as "wait forever", so a deadline already
// passed must not go through as a negative number.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

namespace detail {

std::expected<ChannelPaths, std::string> channel_paths(const std::string& identifier,
                                                       const std::filesystem::path& runtime_dir) {
  constexpr std::size_t sun_path_size = sizeof(sockaddr_un{}.sun_path);
  constexpr std::size_t hashed_length = 18;  // what safe_file_name makes of a long name
  // Counts all of the socket path but the name: folder, slash, ".sock" and the terminating zero.
  // For a folder of 14 bytes that is 14 + 1 + 5 + 1 = 21, which leaves 87 of Linux's 108 bytes for
  // the name. The folder is refused when not even a hashed name would fit.
  const std::size_t fixed = runtime_dir.native().size() + 1 + std::strlen(".sock") + 1;
  if (fixed + hashed_length > sun_path_size) {
    return std::unexpected("the runtime folder " + runtime_dir.string() +
                           " is too long a path for a Unix socket");
  }
  const std::string name =
      safe_file_name(identifier, std::min<std::size_t>(sun_path_size - fixed, 250));
  return ChannelPaths{runtime_dir / (name + ".lock"), runtime_dir / (name + ".sock")};
}

std::expected<void, std::string> prepare_runtime_dir(const std::filesystem::path& dir) {
  // Tries to create first and inspects afterwards, so a folder that already exists passes through
  // the same checks as a new one. Only the last component is created; a missing parent is an
  // error.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(errno_text("cannot create " + dir.string(), errno));
  }
  struct stat st {};
  // lstat() does not follow a symlink, so a link to a folder fails the S_ISDIR test below.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(errno_text(dir.string(), errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a folder");
  if (st.st_uid != ::getuid()) {
    return std::unexpected(dir.string() + " belongs to another user");
  }
  // Any permission bit for group or others is enough to refuse: 0700 gives 0, while 0750 leaves
  // 050.
  if ((st.st_mode & 077) != 0) {
    return std::unexpected(dir.string() + " is open to other users");
  }
  return {};
}

std::string encode_message(const SecondStart& start) {
  nlohmann::ordered_json message;
  message["args"] = start.args;
  message["cwd"] = start.cwd;
  if (!start.activation_token.empty()) message["token"] = start.activation_token;
  // Arguments are bytes; a stray one that is not UTF-8 becomes U+FFFD instead of failing.
  return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Parses without exceptions and rejects the whole message on the first field of the wrong type, so
// the handler never sees a partly filled SecondStart. A missing token leaves the field empty,
// matching encode_message(), which omits an empty one; unknown keys are ignored.
std::optional<SecondStart> decode_message(std::string_view text) {
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  auto args = message.find("args");
  auto cwd = message.find("cwd");
  if (args == message.end() || !args->is_array() || cwd == message.end() || !cwd->is_string()) {
    return std::nullopt;
  }
  SecondStart start;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    start.args.push_back(arg.get<std::string>());
  }
  start.cwd = cwd->get<std::string>();
  if (auto token = message.find("token"); token != message.end()) {
    if (!token->is_string()) return std::nullopt;
    start.activation_token = token->get<std::string>();
  }
  return start;
}

std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof credentials) {
    return std::nullopt;
  }
  return credentials.uid;
}

}  // namespace detail

// Lives on the heap because the worker keeps a raw pointer to it, which stays valid when the
// owning unique_ptr moves into SingleInstance. The worker must be joined before this is destroyed.
struct SingleInstance::State {
  unique_fd lock;
  unique_fd listener;
  unique_fd stop;  // eventfd: readable once the guard is being destroyed
  std::filesystem::path socket_path;
  Handler handler;
  std::thread worker;

  void run() noexcept;
  void serve(int connection) noexcept;
};

// Runs on the worker thread until stop becomes readable or the listener fails. Connections are
// served one at a time, so a slow handler delays the next hand-over. It is noexcept: an exception
// escaping from here would end the process.
void SingleInstance::State::run() noexcept {
  for (;;) {
    pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      line(errno_text("single instance: poll", errno));
      return;
    }
    // Tested before the listener so that shutdown wins over connections still queued. Nothing
    // reads the eventfd, so it stays readable and this test also succeeds after serve() has
    // returned because of it.
    if (fds[1].revents != 0) return;
    if (fds[0].revents & (POLLERR | POLLNVAL)) {
      line("single instance: the hand-over socket failed; later starts are not heard");
      return;
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    // The listener does not block, so a client that vanished between poll() and accept4() cannot
    // hang the thread. The connection does not block either, which lets serve() keep to its own
    // timeout.
    unique_fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (connection) {
      serve(connection.get());
      continue;
    }
    if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
    line(errno_text("single instance: accept", errno));
    // Out of descriptors, say: do not spin on a listener that stays readable.
    pollfd pause = {stop.get(), POLLIN, 0};
    ::poll(&pause, 1, 200);
  }
}

void SingleInstance::State::serve(int connection) noexcept {
  auto uid = detail::peer_uid(connection);
  if (!uid || *uid != ::getuid()) {
    line("single instance: dropped a hand-over from another user");
    return;
  }
  std::string message;
  char buffer[4096];
  // One deadline covers the whole message: each poll() gets only the time left, so a sender that
  // trickles bytes does not start a new two seconds with every read.
  const auto deadline = Clock::now() + read_timeout;
  for (;;) {
    pollfd fds[2] = {{connection, POLLIN, 0}, {stop.get(), POLLIN, 0}};
    int ready = ::poll(fds, 2, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      line("single instance: dropped a hand-over that did not arrive in time");
      return;
    }
    // Watching stop here as well keeps the destructor from waiting for a slow sender; the
    // unfinished message is discarded.
    if (fds[1].revents != 0) return;
    ssize_t n = ::read(connection, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      line(errno_text("single instance: reading a hand-over", errno));
      return;
    }
    // End of stream is the only message boundary. The sender shuts down its writing side when
    // done; if it dies midway, the truncated object does not parse and is dropped as malformed.
    if (n == 0) break;
    if (message.size() + static_cast<std::size_t>(n) > detail::max_message_size) {
      line("single instance: dropped an oversized hand-over");
      return;
    }
    message.append(buffer, static_cast<std::size_t>(n));
  }
  auto start = detail::decode_message(message);
  if (!start) {
    line("single instance: dropped a malformed hand-over");
    return;
  }
  try {
    if (handler) handler(std::move(*start));
  } catch (const std::exception& error) {
    line(std::string("single instance: the hand-over handler failed: ") + error.what());
  } catch (...) {
    line("single instance: the hand-over handler failed");
  }
}

namespace {

// not_sent means another process keeps the lock but did not get the full message. acquire() still
// reports handed_over then, because the lock alone decides who runs.
enum class Delivery { sent, not_sent };

// Sends `self` to the lock holder. nullopt: the holder went away and the lock is ours now.
std::expected<std::optional<Delivery>, std::string> hand_over(const detail::ChannelPaths& paths,
                                                              int lock, const SecondStart& self) {
  const auto address = socket_address(paths.socket);
  const auto deadline = Clock::now() + connect_patience;
  unique_fd connection;
  for (;;) {
    // Each try takes a fresh socket, since POSIX leaves the state of a socket unspecified after a
    // failed connect(). reset() closes the previous one.
    connection.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection) return std::unexpected(errno_text("cannot create a socket", errno));
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&*address),
                  sizeof *address) == 0) {
      break;
    }
    // These errors are worth another try: ENOENT while the holder has not bound its socket yet,
    // ECONNREFUSED while it has bound but not called listen(), or when a dead holder's file
    // remains.
    if (errno != ECONNREFUSED && errno != ENOENT && errno != EAGAIN && errno != EINTR) {
      return std::unexpected(errno_text("cannot reach the running instance", errno));
    }
    // Retried in every round because the holder may exit while we wait. The lock is taken on the
    // caller's own descriptor, so acquire() already owns it when the empty optional arrives and
    // goes on as primary.
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) return std::optional<Delivery>();
    if (Clock::now() >= deadline) {
      line("single instance: the running instance does not listen yet; not handing over");
      return Delivery::not_sent;
    }
    std::this_thread::sleep_for(connect_retry);
  }

  // Checked before anything is written, so the arguments and the activation token do not go to
  // another user's process.
  auto uid = detail::peer_uid(connection.get());
  if (!uid || *uid != ::getuid()) {
    return std::unexpected("the process at " + paths.socket.string() +
                           " does not belong to this user");
  }
  const std::string message = detail::encode_message(self);
  if (message.size() > detail::max_message_size) {
    line("single instance: the arguments are too long to hand over");
    return Delivery::not_sent;
  }
  timeval timeout{static_cast<time_t>(read_timeout.count()), 0};
  ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  std::string_view rest = message;
  while (!rest.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end
    // this process. send() may take only part of the data, hence the loop; a peer that stops
    // reading makes it fail once the send timeout expires.
    ssize_t n = ::send(connection.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      line(errno_text("single instance: handing over", errno));
      return Delivery::not_sent;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(connection.get(), SHUT_WR);
  return Delivery::sent;
}

}  // namespace

// The limit of 240 plus the 8 bytes of ".running" stays within the usual 255 for a file name.
// channel_paths() has a tighter limit, so a long identifier may be hashed there and still appear
// in plain here.
std::filesystem::path running_lock_file(std::string_view identifier,
                                        const std::filesystem::path& runtime_dir) {
  return runtime_dir / (safe_file_name(identifier, 240) + ".running");
}

std::filesystem::path SingleInstance::default_runtime_dir() {
  // An unset, empty or relative value falls through to a per-user folder such as
  // /tmp/quillbox-1000. As /tmp is shared, the ownership check in prepare_runtime_dir() matters
  // most for that one.
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && dir[0] == '/') return dir;
  return "/tmp/quillbox-" + std::to_string(::getuid());
}

std::expected<std::pair<SingleInstance::Outcome, std::unique_ptr<SingleInstance>>, std::string>
SingleInstance::acquire(const std::string& identifier, const SecondStart& self,
                        Handler on_second_start, const std::filesystem::path& runtime_dir) {
  if (auto ready = detail::prepare_runtime_dir(runtime_dir); !ready) {
    return std::unexpected(ready.error());
  }
  auto paths = detail::channel_paths(identifier, runtime_dir);
  if (!paths) return std::unexpected(paths.error());

  auto state = std::make_unique<State>();
  // O_CLOEXEC keeps a program started later from inheriting the descriptor and with it the lock.
  // The lock file itself is never deleted: a process could then lock a new file while another
  // still held the old one.
  state->lock.reset(
      ::open(paths->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
  if (!state->lock)
    return std::unexpected(errno_text("cannot open " + paths->lock.string(), errno));

  if (::flock(state->lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      return std::unexpected(errno_text("cannot lock " + paths->lock.string(), errno));
    }
    auto delivered = hand_over(*paths, state->lock.get(), self);
    if (!delivered) return std::unexpected(delivered.error());
    // Tests whether the optional holds a value, not which Delivery it is: sent and not_sent both
    // end here, and only the empty one continues as primary.
    if (*delivered) return std::pair{Outcome::handed_over, std::unique_ptr<SingleInstance>()};
  }

  // The lock is ours: any socket file left is a dead holder's.
  state->socket_path = paths->socket;
  if (::unlink(paths->socket.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(errno_text("cannot remove " + paths->socket.string(), errno));
  }
  state->listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!state->listener) return std::unexpected(errno_text("cannot create a socket", errno));
  const auto address = socket_address(paths->socket);
  if (::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&*address),
             sizeof *address) != 0) {
    return std::unexpected(errno_text("cannot bind " + paths->socket.string(), errno));
  }
  ::chmod(paths->socket.c_str(), S_IRUSR | S_IWUSR);
  // Comes after the chmod, so the socket already has mode 0600 when the first connection becomes
  // possible. From here on, a failure also has to remove the socket file.
  if (::listen(state->listener.get(), SOMAXCONN) != 0) {
    ::unlink(paths->socket.c_str());
    return std::unexpected(errno_text("cannot listen on " + paths->socket.string(), errno));
  }
  state->stop.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!state->stop) {
    ::unlink(paths->socket.c_str());
    return std::unexpected(errno_text("cannot create an eventfd", errno));
  }
  // Set before the thread starts, since run() and serve() read the state without a mutex.
  state->handler = std::move(on_second_start);
  try {
    state->worker = std::thread([raw = state.get()] { raw->run(); });
  } catch (const std::exception& error) {
    ::unlink(paths->socket.c_str());
    return std::unexpected(std::string("cannot start the hand-over thread: ") + error.what());
  }
  return std::pair{Outcome::primary,
                   std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)))};
}

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The order matters: wake the worker, join it, then close the listener it was polling. The lock
// goes last, because a new holder could otherwise bind its socket just before the unlink and lose
// it.
SingleInstance::~SingleInstance() {
  if (!state_) return;
  std::uint64_t one = 1;
  if (::write(state_->stop.get(), &one, sizeof one) < 0) {
    line(errno_text("single instance: cannot stop the hand-over thread", errno));
  }
  if (state_->worker.joinable()) state_->worker.join();
  state_->listener.reset();
  // Still under the lock, so this is our own socket and no newer holder's.
  ::unlink(state_->socket_path.c_str());
  state_->lock.reset();
}

}  // namespace quillbox::linux_services
