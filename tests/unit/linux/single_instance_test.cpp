/*
 * Checks that one copy runs per identifier: the first acquire becomes the primary and listens on a
 * Unix socket, and a later one sends it its arguments, folder and activation token. Tests that
 * start a guard give it a TempDir as runtime folder, so they share no lock or socket. Inbox
 * gathers what the guard's thread delivers, start_again makes an ordinary second start, and
 * send_raw puts any bytes on the socket. Several tests do harm first and then hand over properly,
 * which shows that the primary dropped the one and still serves the other. Child processes stand
 * in where a kill, a race or another user is needed.
 */
#include "services/linux/single_instance.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/linux/single_instance_detail.hpp"
#include "temp_dir.hpp"

namespace quillbox::linux_services {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using Outcome = SingleInstance::Outcome;

const std::string identifier = "marrowgatekit.demo";

// Hand-overs as the guard's thread delivers them.
class Inbox {
 public:
  // The handler keeps a pointer to this Inbox and runs on the guard's thread, so the Inbox must
  // outlive the guard. The tests declare it before the guard, and locals are destroyed in reverse
  // order.
  SingleInstance::Handler handler() {
    return [this](SecondStart start) {
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(start));
      changed_.notify_all();
    };
  }
  // Waits (bounded, so a fault fails instead of hanging) until `count` have arrived.
  std::vector<SecondStart> wait_for(std::size_t count) {
    // The condition is tested under the lock before any sleep, so deliveries made before the call
    // count too. After the time limit the result may hold fewer than `count`, which is why callers
    // check its size.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return received_.size() >= count; });
    return received_;
  }

 private:
  // Guards received_, which the guard's thread fills while the test thread reads it.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SecondStart> received_;
};

// Connects to the guard's socket like a foreign program and sends `bytes` as they are.
int connect_raw(const std::filesystem::path& socket_path) {
  // Returns a connected descriptor that the caller has to close, or -1 if nobody listens there.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed address and the copy of one byte less than the field keep the path zero-terminated.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True means only that the connection was made, not that all bytes were taken. With empty `bytes`
// it connects and closes at once.
bool send_raw(const std::filesystem::path& socket_path, const std::string& bytes) {
  int fd = connect_raw(socket_path);
  if (fd < 0) return false;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    // send may take only a part, hence the loop. MSG_NOSIGNAL turns a write to a closed connection
    // into an error, where SIGPIPE would end the whole test program.
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;  // an oversized message is cut off by the other side
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

// Makes a second start from within the test process, so the guard has to shut out its own process
// as well. A guard is returned exactly when the start was not handed over, and it is released on
// return, leaving the folder free again.
Outcome start_again(const std::filesystem::path& dir, const SecondStart& self) {
  auto result = SingleInstance::acquire(identifier, self, nullptr, dir);
  EXPECT_TRUE(result) << result.error();
  // After an error this value also fails the callers that expect a hand-over.
  if (!result) return Outcome::primary;
  EXPECT_EQ(result->second == nullptr, result->first == Outcome::handed_over);
  return result->first;
}

// The result is used unchecked, so `dir` must be short enough for channel_paths to accept.
std::filesystem::path socket_of(const std::filesystem::path& dir) {
  return detail::channel_paths(identifier, dir)->socket;
}

// ---- hand-over ----

TEST(SingleInstance, SecondStartHandsItsArgumentsAndDirectoryOver) {
  TempDir dir;
  Inbox inbox;
  auto first =
      SingleInstance::acquire(identifier, {{"quillbox"}, "/"}, inbox.handler(), dir.path());
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->first, Outcome::primary);

  // Spaces, quotes, non-ASCII letters and an empty last argument must all arrive unchanged and
  // still separate.
  const SecondStart second{
      {"/opt/my app/quillbox", "--flag", "ünïcode 文字", "a \"quoted\" arg", ""},
      "/home/user/some dir",
      "launcher-token-1"};
  EXPECT_EQ(start_again(dir.path(), second), Outcome::handed_over);
  // An argument that is not UTF-8 still travels, its stray byte replaced.
  EXPECT_EQ(start_again(dir.path(), {{"bad\xff"}, "/tmp"}), Outcome::handed_over);

  auto received = inbox.wait_for(2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].args, second.args);
  EXPECT_EQ(received[0].cwd, second.cwd);
  EXPECT_EQ(received[0].activation_token, second.activation_token);
  // The lone byte 0xff arrives as EF BF BD, the UTF-8 form of the replacement character U+FFFD.
  EXPECT_EQ(received[1].args, std::vector<std::string>{"bad\xef\xbf\xbd"});
  EXPECT_EQ(received[1].activation_token, "");
}

TEST(SingleInstance, ReleasedGuardLetsTheNextStartRunAndRemovesItsSocket) {
  TempDir dir;
  auto first = SingleInstance::acquire(identifier, {}, nullptr, dir.path());
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->first, Outcome::primary);
  EXPECT_TRUE(std::filesystem::exists(socket_of(dir.path())));
  // Destroying the guard must remove the socket and also free the lock, or the next start could
  // not become the primary.
  first->second.reset();
  EXPECT_FALSE(std::filesystem::exists(socket_of(dir.path())));
  EXPECT_EQ(start_again(dir.path(), {}), Outcome::primary);
}

TEST(SingleInstance, MessageOfExactlyTheLimitIsAccepted) {
  TempDir dir;
  Inbox inbox;
  auto first = SingleInstance::acquire(identifier, {}, inbox.handler(), dir.path());
  ASSERT_TRUE(first) << first.error();

  SecondStart big{{""}, "/"};
  // Each 'a' adds one byte to the encoded message. The size with an empty argument is therefore
  // the fixed part, and the letters fill the rest: with a limit of 100 and a fixed part of 30 it
  // would take 70.
  big.args[0].assign(detail::max_message_size - detail::encode_message(big).size(), 'a');
  ASSERT_EQ(detail::encode_message(big).size(), detail::max_message_size);
  EXPECT_EQ(start_again(dir.path(), big), Outcome::handed_over);

  auto received = inbox.wait_for(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, big.args);
}

// ---- messages the running instance ignores ----

struct BadMessage {
  const char* name;
  std::string bytes;
  // Failure output shows the name only, as the bytes may be invalid UTF-8 or very long.
  friend void PrintTo(const BadMessage& c, std::ostream* out) { *out << c.name; }
};

class IgnoredMessageTest : public ::testing::TestWithParam<BadMessage> {};

TEST_P(IgnoredMessageTest, IsDroppedAndThePrimaryKeepsServing) {
  TempDir dir;
  Inbox inbox;
  auto first = SingleInstance::acquire(identifier, {}, inbox.handler(), dir.path());
  ASSERT_TRUE(first) << first.error();

  // This proves only that the primary was reached. What it made of the bytes shows in the
  // hand-over that follows.
  ASSERT_TRUE(send_raw(socket_of(dir.path()), GetParam().bytes));
  const SecondStart good{{"good"}, "/"};
  EXPECT_EQ(start_again(dir.path(), good), Outcome::handed_over);

  // Connections are served in order, so the bad one was judged before the good one arrived.
  auto received = inbox.wait_for(1);
  // Had the bad message been delivered, it would stand first and the arguments below would differ.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, good.args);
}

std::string oversized() {
  // The argument alone has the full permitted size, so the text around it puts the message over
  // the limit.
  SecondStart big{{std::string(detail::max_message_size, 'a')}, "/"};
  return detail::encode_message(big);
}

// "not_utf8" has to be sent raw, because an ordinary start replaces such a byte before sending.
// "two_documents" begins with a valid message, so what follows it must be checked as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, IgnoredMessageTest,
    ::testing::Values(BadMessage{"empty", ""}, BadMessage{"not_json", "hello"},
                      BadMessage{"truncated", R"({"args":["a"],"cw)"},
                      BadMessage{"array", R"([["a"],"/"])"},
                      BadMessage{"args_not_array", R"({"args":"a","cwd":"/"})"},
                      BadMessage{"arg_not_string", R"({"args":["a",1],"cwd":"/"})"},
                      BadMessage{"cwd_missing", R"({"args":["a"]})"},
                      BadMessage{"cwd_not_string", R"({"args":[],"cwd":null})"},
                      BadMessage{"not_utf8", "{\"args\":[\"\xff\"],\"cwd\":\"/\"}"},
                      BadMessage{"two_documents", R"({"args":[],"cwd":"/"}{})"},
                      BadMessage{"oversized", oversized()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SingleInstance, StalledSenderIsDroppedAndThePrimaryKeepsServing) {
  TempDir dir;
  Inbox inbox;
  auto first = SingleInstance::acquire(identifier, {}, inbox.handler(), dir.path());
  ASSERT_TRUE(first) << first.error();

  int stalled = connect_raw(socket_of(dir.path()));
  ASSERT_GE(stalled, 0);
  // These 8 bytes begin a message that never goes on, and the open connection gives the primary no
  // end of input either.
  ASSERT_EQ(::send(stalled, "{\"args\":", 8, MSG_NOSIGNAL), 8);
  EXPECT_EQ(start_again(dir.path(), {{"after"}, "/"}), Outcome::handed_over);

  // The stalled connection is closed only after this wait, so the primary must have got past it by
  // itself and not because the sender went away.
  auto received = inbox.wait_for(1);
  ::close(stalled);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, std::vector<std::string>{"after"});
}

// ---- other processes ----

// Runs `body` in a child process, which ends with its return value.
template <class Body>
pid_t spawn(Body body) {
  // _exit skips the destructors of the objects copied from the parent, so a child does not delete
  // the parent's TempDir, and the test framework does not finish twice. Only the calling thread
  // exists in the child.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

// Follows the shell's convention: a normal end gives its exit status, a signal gives 128 plus its
// number, so SIGKILL gives 137. A failed wait gives -1.
int exit_code(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits at most 20 seconds. A timeout and a pipe closed without data both give false.
bool read_byte(int fd, char& byte) {
  pollfd ready = {fd, POLLIN, 0};
  return ::poll(&ready, 1, 20000) == 1 && ::read(fd, &byte, 1) == 1;
}

TEST(SingleInstance, HolderKilledWithSigkillDoesNotBlockTheNextStart) {
  TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = spawn([&] {
    auto guard = SingleInstance::acquire(identifier, {}, nullptr, dir.path());
    // The byte is written only after acquire has returned, so once the parent reads 'P' the guard
    // is held and the kill cannot come too early.
    char outcome = guard && guard->first == Outcome::primary ? 'P' : 'X';
    if (::write(ready[1], &outcome, 1) != 1) return 1;
    for (;;) ::pause();
  });
  ASSERT_GT(holder, 0);
  char outcome = 0;
  ASSERT_TRUE(read_byte(ready[0], outcome));
  ASSERT_EQ(outcome, 'P');
  ::kill(holder, SIGKILL);
  // Waiting for the child makes sure that it has ended, and with it its hold on the lock, before
  // the next start is tried.
  EXPECT_EQ(exit_code(holder), 128 + SIGKILL);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_TRUE(std::filesystem::exists(socket_of(dir.path())));  // left behind by the dead holder

  Inbox inbox;
  // The old socket file is still in the way, so the new primary has to replace it. The hand-over
  // below shows that it really listens there.
  auto next = SingleInstance::acquire(identifier, {}, inbox.handler(), dir.path());
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->first, Outcome::primary);
  EXPECT_EQ(start_again(dir.path(), {{"later"}, "/"}), Outcome::handed_over);
  EXPECT_EQ(inbox.wait_for(1).size(), 1u);
}

TEST(SingleInstance, SimultaneousStartsGiveExactlyOnePrimary) {
  TempDir dir;
  constexpr int starts = 8;
  // `go` holds the children back until all exist, `results` brings one letter from each, and
  // `release` keeps the winner alive until all letters are in.
  int go[2], results[2], release[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(results), 0);
  ASSERT_EQ(::pipe(release), 0);

  std::vector<pid_t> children;
  for (int i = 0; i < starts; ++i) {
    children.push_back(spawn([&] {
      ::close(go[1]);
      ::close(release[1]);
      char byte;
      // The read ends with 0 only when the last writing end is closed. That is why each child
      // closes its own copy first, leaving the parent's close as the signal.
      if (::read(go[0], &byte, 1) != 0) return 2;  // everyone leaves at the same close
      auto guard =
          SingleInstance::acquire(identifier, {{std::to_string(i)}, "/"}, nullptr, dir.path());
      char outcome = !guard ? 'E' : guard->first == Outcome::primary ? 'P' : 'H';
      if (::write(results[1], &outcome, 1) != 1) return 3;
      // The winner keeps its guard until `release` closes. If it left at once, a slower child
      // could rightly become primary too, and the count would be wrong.
      if (outcome == 'P') {
        while (::read(release[0], &byte, 1) > 0) {
        }
      }
      return 0;
    }));
    ASSERT_GT(children.back(), 0);
  }
  ::close(go[1]);

  std::string outcomes;
  char outcome;
  while (outcomes.size() < starts && read_byte(results[0], outcome)) outcomes += outcome;
  ::close(release[1]);
  // `release` has to be closed before this wait, or the winner would go on reading and the wait
  // would not end.
  for (pid_t child : children) EXPECT_EQ(exit_code(child), 0);
  for (int fd : {go[0], results[0], results[1], release[0]}) ::close(fd);

  // Too few letters mean that a child failed or hung. An 'E' would pass this check but leave the
  // hand-overs below one short.
  ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(starts)) << outcomes;
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), 'P'), 1) << outcomes;
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), 'H'), starts - 1) << outcomes;
}

TEST(SingleInstance, HandOverFromAnotherUserIsDropped) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  Inbox inbox;
  auto first = SingleInstance::acquire(identifier, {}, inbox.handler(), dir.path());
  ASSERT_TRUE(first) << first.error();

  // Open the way for the other user; only the credential check is left to stop it.
  const auto socket_path = socket_of(dir.path());
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(socket_path.c_str(), 0666), 0);
  // Encoded before the fork, so the child only has to change its user and send.
  const std::string message = detail::encode_message({{"intruder"}, "/"});
  pid_t intruder = spawn([&] {
    // The group has to change first, since a process that has given up root may no longer change
    // it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 1;
    return send_raw(socket_path, message) ? 0 : 2;
  });
  ASSERT_EQ(exit_code(intruder), 0);  // it did reach the socket
  // The folder must be private again, because acquire refuses one that others can enter.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);

  EXPECT_EQ(start_again(dir.path(), {{"owner"}, "/"}), Outcome::handed_over);
  auto received = inbox.wait_for(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, std::vector<std::string>{"owner"});
}

TEST(SingleInstance, PeerUidIsTheConnectingProcessUser) {
  int pair[2];
  // Both ends are made by this process, so its own user is the expected answer.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_EQ(detail::peer_uid(pair[0]), ::getuid());
  ::close(pair[0]);
  ::close(pair[1]);
  // If the user cannot be read there is no value at all, so a failure cannot be mistaken for some
  // user id.
  EXPECT_EQ(detail::peer_uid(-1), std::nullopt);
}

// ---- the runtime folder and the names in it ----

TEST(SingleInstance, RuntimeFolderMustBePrivate) {
  TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    bool accepted;
  };
  // The link points to a folder that is itself accepted elsewhere, so it is refused for being a
  // link. The mode 0701 gives others nothing but passage, and even that is too much.
  const std::vector<Case> cases = {
      {"missing", [](const auto&) {}, true},
      {"private", [](const auto& p) { ::mkdir(p.c_str(), 0700); }, true},
      {"group_readable", [](const auto& p) { ::mkdir(p.c_str(), 0750); }, false},
      {"other_searchable", [](const auto& p) { ::mkdir(p.c_str(), 0701); }, false},
      {"file", [](const auto& p) { std::ofstream{p}; }, false},
      {"symlink_to_private",
       [&](const auto& p) { std::filesystem::create_directory_symlink(dir.path(), p); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path() / c.name;
    // With the usual mask mkdir would take bits away, and under a mask of 077 the 0750 folder
    // would become 0700 and be accepted. The old mask is back before the code under test runs.
    const mode_t old_mask = ::umask(0);
    c.make(path);
    ::umask(old_mask);
    auto prepared = detail::prepare_runtime_dir(path);
    EXPECT_EQ(prepared.has_value(), c.accepted) << (prepared ? "" : prepared.error());
    if (c.accepted) {
      struct stat st {};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      // For "missing" this checks the mode of the folder that prepare_runtime_dir has just
      // created.
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
  }
  // Uses the folder left by the loop to show that acquire applies the same rule and reports an
  // error.
  auto refused = SingleInstance::acquire(identifier, {}, nullptr, dir.path() / "group_readable");
  EXPECT_FALSE(refused);
}

TEST(SingleInstance, RuntimeFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  TempDir dir;
  const auto path = dir.path() / "theirs";
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  // The mode stays 0700, so the owner is the only reason left to refuse the folder.
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(detail::prepare_runtime_dir(path));
}

TEST(SingleInstance, DefaultRuntimeFolder) {
  const std::string fallback = "/tmp/quillbox-" + std::to_string(::getuid());
  // An empty or relative value counts as unset. The fallback contains the user id, so two users do
  // not meet in one folder.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"/run/user/1000", "/run/user/1000"},
      {nullptr, fallback},
      {"", fallback},
      {"relative/dir", fallback}};
  for (const auto& [value, expected] : cases) {
    ScopedEnv env("XDG_RUNTIME_DIR", value);
    EXPECT_EQ(SingleInstance::default_runtime_dir(), expected) << (value ? value : "(unset)");
  }
}

TEST(SingleInstance, ChannelNamesAreSafeFileNames) {
  const std::filesystem::path dir = "/run/user/1000";
  struct Case {
    std::string identifier;
    std::string expected_name;  // empty: a hash
  };
  const std::vector<Case> cases = {
      {"marrowgatekit.demo", "marrowgatekit.demo"},
      {"marrowgatekit.演示", "marrowgatekit.演示"},
      {"a/../../etc", ""},
      {"..", ""},
      {"", ""},
      {"line\nbreak", ""},
      {std::string(200, 'x'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    auto paths = detail::channel_paths(c.identifier, dir);
    ASSERT_TRUE(paths) << paths.error();
    // An identifier such as "a/../../etc" must not lead out of the folder, so the parent has to be
    // exactly `dir`.
    EXPECT_EQ(paths->lock.parent_path(), dir);
    EXPECT_EQ(paths->socket.parent_path(), dir);
    // Strictly smaller, because the path needs room for its terminating zero.
    EXPECT_LT(paths->socket.native().size(), sizeof(sockaddr_un{}.sun_path));
    // stem() drops only the last extension, so "marrowgatekit.demo.sock" still gives
    // "marrowgatekit.demo", dot included.
    EXPECT_EQ(paths->lock.stem(), paths->socket.stem());
    EXPECT_EQ(paths->socket.extension(), ".sock");
    if (!c.expected_name.empty()) {
      EXPECT_EQ(paths->socket.stem(), c.expected_name);
    } else {
      EXPECT_NE(paths->socket.stem(), c.identifier);
      // The hash has to be the same on each call, or a second start would look for the primary
      // under another name.
      EXPECT_EQ(detail::channel_paths(c.identifier, dir)->socket, paths->socket);  // stable
    }
  }
  // Two identifiers too long to be used as they are must still get different names, or separate
  // applications would block each other.
  EXPECT_NE(detail::channel_paths(std::string(200, 'x'), dir)->socket,
            detail::channel_paths(std::string(200, 'y'), dir)->socket);
  // The folder takes 101 characters and "/a.sock" 7 more. That makes 108, the whole of sun_path on
  // Linux, with no room for the terminating zero.
  EXPECT_FALSE(detail::channel_paths("a", "/" + std::string(100, 'd')));
}

}  // namespace
}  // namespace quillbox::linux_services
