// start_content_server as start-up uses it: a probe program copied into a package folder with a
// sealed configuration, run as a process with a data folder of its own and fetched from over
// loopback.
#include "core/config.hpp"

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Runs a helper program as a separate process and judges it from outside: by its exit status, its
// two output streams, the files it leaves and its HTTP answers. Package builds the folder tree and
// has to be configured before a Probe is constructed, because the child starts in Probe's
// constructor. Probe sends the child's output into that folder; returned_port and fetch then poll
// until the child is ready, has ended or has run out of time. The machine's ports are shared with
// other programs, so tests that need a busy or a free port hold or try one through PortHolder.
extern char** environ;

namespace quillbox {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

constexpr auto patience = 10s;  // a bound for the probe to start or end, never a measured time

// A file that cannot be opened reads as an empty string, since the iterators of a failed stream
// are at their end at once. The polling in returned_port relies on this while the probe has not
// yet created its file.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Missing parent folders are created first because ofstream does not create them; an existing file
// is replaced. Tests use this to plant a port file in a data folder that does not exist yet.
void write_text(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A package folder: the probe beside resources/config.json, both site folders filled.
class Package {
 public:
  // The copies of which.txt hold different texts, so the body of an answer tells which folder was
  // served. The random number in the folder name keeps test processes that run at the same time
  // apart.
  Package() {
    std::random_device seed;
    dir_ = fs::temp_directory_path() / ("quillbox-content-" + std::to_string(seed()));
    fs::create_directories(dir_);
    // copy_file carries the permission bits over as well, so the copy can be executed. The probe
    // reads resources/config.json beside its own executable, so it has to stand in this folder.
    fs::copy_file(QUILLBOX_CONTENT_SERVER_PROBE, probe());
    write_text(dir_ / "resources/www/which.txt", "www");
    write_text(dir_ / "resources/www/index.html", "<h1>www</h1>");
    write_text(dir_ / "MarrowRoot/which.txt", "MarrowRoot");
    // Would be served if the package folder itself were taken as the site root.
    write_text(dir_ / "which.txt", "beside the executable");
  }
  // The overload with an error code reports failures without throwing, and an exception leaving a
  // destructor would end the test program. Tests declare a Probe after its Package, so the child
  // is killed before its folder goes.
  ~Package() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // A copy would name the same folder, and the first of the two destructors would remove it under
  // the other.
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  // The values are the texts of the configuration, not numbers or booleans, so a test can pass
  // "+8080" or "True" exactly as a file could hold them. The file is rewritten as a whole and
  // affects probes started afterwards.
  void configure(std::string_view port_num, std::string_view use_local_folder = "false",
                 std::string_view private_mode = "false") {
    Config config;
    config.name = "probe";
    config.appId = "Probe App";
    config.createServer = "true";
    config.portNum = port_num;
    config.useLocalFolder = use_local_folder;
    config.privateMode = private_mode;
    write_text(dir_ / "resources/config.json", seal_config(config_to_json(config)));
  }

  const fs::path& dir() const { return dir_; }
  fs::path probe() const { return dir_ / "content_server_probe"; }
  // The probe's $XDG_DATA_HOME, and where the application "Probe App" remembers its port.
  fs::path data_home() const { return dir_ / "data"; }
  // The blank of the application id is dropped in the folder name: "Probe App" becomes
  // marrowgatekit.ProbeApp. A test may write this file before a start to plant a remembered port.
  fs::path port_file() const { return data_home() / "marrowgatekit.ProbeApp" / "server-port"; }

 private:
  fs::path dir_;
};

// The probe as a child process, started through `wrap` when given (a command that runs the
// rest of its arguments); standard output and error go to files (named after `tag`, for
// probes that run together), merged when asked.
class Probe {
 public:
  // Constructing a Probe starts the child at once. The constructor does not wait for the server
  // and does not throw when the spawn fails; started() tells whether there is a process.
  Probe(const Package& package, bool merge_streams = false, const fs::path& cwd = {},
        std::vector<std::string> wrap = {}, const std::string& tag = "")
      : out_(package.dir() / (tag + "out.txt")),
        err_(package.dir() / (tag + "err.txt")),
        port_file_(package.dir() / (tag + "returned-port.txt")) {
    // An earlier probe of the same package may have left its port here, and returned_port would
    // take that for the new probe's answer.
    fs::remove(port_file_);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // O_TRUNC drops the output of an earlier probe with the same tag, so out() can be compared
    // with the whole text of one run.
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (merge_streams) {
      // Duplicating the descriptor makes both streams share one file offset, so their writes
      // follow each other in the order they happen. Opening the file twice would give two offsets,
      // and the streams would overwrite each other.
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    }
    // The change of folder is applied in the child alone, so the test program keeps its own
    // working directory.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // The wrapper comes first, then the probe and its argument. With {"/usr/bin/prlimit",
    // "--nofile=64:4096", "--"} the program started is prlimit, and what follows "--" is the
    // command it runs.
    std::vector<std::string> args = std::move(wrap);
    args.push_back(package.probe().string());
    args.push_back(port_file_.string());
    // The pointers lead into the strings of args, so they are collected after the last push_back:
    // a growing vector moves its strings and would leave the pointers dangling. The same holds for
    // env and envp below.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
      // An inherited XDG_DATA_HOME is left out before the package's own is added. With two entries
      // of that name the child could take the inherited one and read or change the user's real
      // data.
      if (!std::string_view(*entry).starts_with("XDG_DATA_HOME=")) env.emplace_back(*entry);
    }
    env.push_back("XDG_DATA_HOME=" + package.data_home().string());
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // posix_spawn returns an error number instead of setting errno, and it does not search PATH,
    // so argv[0] has to be a path.
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The content of pid_ is not specified after a failed spawn; -1 is the mark that started() and
    // the destructor test for.
    if (spawned != 0) pid_ = -1;
  }
  ~Probe() {
    // Both conditions matter: kill with -1 would signal every process the user may signal, and
    // once wait_exit has reaped the child its number may belong to another process. The waitpid
    // after the kill makes sure the process has ended, and its port is free, before the next
    // start.
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // Tells that a process was created, not that the server answers; for that a test uses
  // returned_port and fetch.
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The exit status once the process has ended on its own (-1 after a signal), or nullopt
  // while it still runs after `limit`.
  std::optional<int> wait_exit(clock::duration limit = patience) {
    // The deadline is tested after the first waitpid, so a limit of 0s asks once, without
    // sleeping, whether the child has ended. The polling loops use it that way.
    const auto end = clock::now() + limit;
    while (!exited_) {
      int status = 0;
      // WNOHANG makes waitpid return 0 while the child runs, which leaves the time limit to this
      // loop.
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        // A child can be reaped once; a second waitpid would fail. The result is therefore kept,
        // and later calls return status_ without asking the system.
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
    return status_;
  }

  // The port start_content_server returned, once the probe has written it.
  std::optional<std::uint16_t> returned_port() {
    // Gives up early when the child has ended, so a fatal error at start does not cost the whole
    // time limit.
    const auto end = clock::now() + patience;
    while (clock::now() < end && !wait_exit(0s)) {
      const std::string text = read_text(port_file_);
      // The newline is the last character the probe writes. Without it the text may be cut short:
      // "80" could be the beginning of "8080\n".
      if (text.ends_with('\n')) {
        unsigned value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        return static_cast<std::uint16_t>(value);
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }

  // The file is read anew at each call, so the text can be taken while the child still runs.
  std::string out() const { return read_text(out_); }
  std::string err() const { return read_text(err_); }

 private:
  fs::path out_;
  fs::path err_;
  fs::path port_file_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

struct Answer {
  unsigned status = 0;
  std::string body;
};

// One GET over a fresh loopback connection; nullopt when nothing answers.
std::optional<Answer> fetch_once(std::uint16_t port, std::string_view target) {
  // A refused connection, or one that breaks off before the answer is complete, arrives here as an
  // exception and becomes nullopt, which fetch takes as a reason to try again.
  try {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    const timeval limit{5, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    http::request<http::string_body> request(http::verb::get,
                                             beast::string_view(target.data(), target.size()), 11);
    // The port belongs to the name: the server answers for its own host and port, and
    // service_test.cpp expects 421 for a bare "localhost".
    request.set(http::field::host, "localhost:" + std::to_string(port));
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return Answer{response.result_int(), response.body()};
  } catch (const boost::system::system_error&) {
    return std::nullopt;
  }
}

// Polls until the server answers: it binds shortly after start_content_server returns.
std::optional<Answer> fetch(Probe& probe, std::uint16_t port, std::string_view target) {
  // Any status counts as an answer, 404 included. nullopt means that the time ran out or the child
  // ended, and a failing test prints the child's error output to tell why.
  const auto end = clock::now() + patience;
  while (clock::now() < end && !probe.wait_exit(0s)) {
    if (auto answer = fetch_once(port, target)) return answer;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

// A listening socket on 127.0.0.1 that keeps its port busy; port 0 picks a free one.
struct PortHolder {
  // Declared before acceptor, which is built on it and has to be destroyed first.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  boost::system::error_code error;

  // The first step that fails leaves its reason in error and the later steps are skipped. The
  // reuse_address option is not set, so a port that another socket listens on gives an error.
  explicit PortHolder(std::uint16_t port) {
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  }
  // Needs a successful bind. After a start with port 0 this is the number the system chose.
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

// The temporary holder closes at the end of the statement and frees the port again, so the answer
// is about this moment.
bool port_is_free(std::uint16_t port) {
  return !PortHolder(port).error;
}

// ---- the port lines and the port the server listens on -------------------------------

struct PortCase {
  // Becomes part of the test's name, where googletest accepts letters, digits and underscores;
  // "+8080" could not stand there itself.
  std::string name;
  std::string port_num;
  std::string first_line;    // the line before a random port's line, if any
  std::uint16_t fixed_port;  // 0: a port the system chooses
};

// googletest finds this overload by the argument's type. The text is printed in quotes, which
// keeps blanks and the empty string visible in a failure.
void PrintTo(const PortCase& c, std::ostream* out) {
  *out << testing::PrintToString(c.port_num);
}

// googletest creates a new fixture object, and with it a new package, for each case, so a port
// remembered in one case does not reach the next.
class ContentServerPort : public testing::TestWithParam<PortCase> {
 protected:
  Package package;
};

TEST_P(ContentServerPort, ReportsThePortAndServesOnIt) {
  const PortCase& c = GetParam();
  // A fixed port may be in use on the machine for reasons unrelated to the server; the case is
  // then skipped instead of failing.
  if (c.fixed_port != 0 && !port_is_free(c.fixed_port)) {
    GTEST_SKIP() << "port " << c.fixed_port << " is taken by another program on this machine";
  }
  package.configure(c.port_num);
  Probe probe(package);
  ASSERT_TRUE(probe.started());
  const auto returned = probe.returned_port();
  ASSERT_TRUE(returned) << probe.err();
  const auto answer = fetch(probe, *returned, "/which.txt");
  ASSERT_TRUE(answer) << "nothing answers on " << *returned << "; stderr: " << probe.err();
  EXPECT_EQ(answer->status, 200u);
  EXPECT_EQ(answer->body, "www");

  if (c.fixed_port != 0) {
    EXPECT_EQ(*returned, c.fixed_port);
    EXPECT_EQ(probe.out(), c.first_line);
    EXPECT_FALSE(fs::exists(package.port_file())) << "a configured port is not remembered";
  } else {
    EXPECT_NE(*returned, 0);
    EXPECT_EQ(probe.out(),
              c.first_line + "Using random available port: " + std::to_string(*returned) + "\n");
    EXPECT_EQ(read_text(package.port_file()), std::to_string(*returned) + "\n");
  }
  EXPECT_EQ(probe.err(), "");
  EXPECT_FALSE(probe.wait_exit(0s)) << "the server must keep running";
}

// The first line repeats the text as configured while the number is what it means: "08080" is
// printed as it stands and served on 8080. "0", "+0" and "00" lead to a system-chosen port like
// the empty text, but the empty text prints no first line.
INSTANTIATE_TEST_SUITE_P(
    Table, ContentServerPort,
    testing::Values(PortCase{"Empty", "", "", 0},
                    PortCase{"Plus8080", "+8080", "Using port number: +8080\n", 8080},
                    PortCase{"LeadingZero8080", "08080", "Using port number: 08080\n", 8080},
                    PortCase{"Zero", "0", "Using port number: 0\n", 0},
                    PortCase{"PlusZero", "+0", "Using port number: +0\n", 0},
                    PortCase{"DoubleZero", "00", "Using port number: 00\n", 0}),
    [](const auto& info) { return info.param.name; });

TEST(ContentServerPortFixed, ServesOnAFreePortNamedExactly) {
  // The holder is a temporary: the system picks a free port, and the end of the statement releases
  // it for the probe to bind.
  const std::uint16_t free = PortHolder(0).port();
  Package package;
  package.configure(std::to_string(free));
  Probe probe(package);
  ASSERT_TRUE(probe.started());
  // The port is known beforehand, so the server is reached without asking the probe; what the
  // probe returned is compared afterwards.
  const auto answer = fetch(probe, free, "/");
  ASSERT_TRUE(answer) << probe.err();
  EXPECT_EQ(answer->status, 200u);
  EXPECT_EQ(answer->body, "<h1>www</h1>");
  EXPECT_EQ(probe.returned_port(), free);
  EXPECT_EQ(probe.out(), "Using port number: " + std::to_string(free) + "\n");
}

// ---- the remembered port -----------------------------------------------------------------

// The port of a probe that has started and answers, or 0.
std::uint16_t serving_port(Probe& probe) {
  // 0 can stand for failure because no server can be reached on port 0.
  const auto port = probe.returned_port();
  if (!port || !fetch(probe, *port, "/which.txt")) return 0;
  return *port;
}

TEST(ContentServerRememberedPort, EachStartTakesThePortOfTheLast) {
  Package package;
  package.configure("");
  std::uint16_t first = 0;
  {
    // The end of this scope kills the probe and frees its port. SIGKILL leaves no chance to save
    // anything on the way out, so the port has to be stored while the server runs.
    Probe probe(package);
    first = serving_port(probe);
    ASSERT_NE(first, 0) << probe.err();
  }
  // The second round shows that a start which reused the port leaves it remembered for the one
  // after.
  for (int start = 0; start < 2; ++start) {
    Probe probe(package);
    EXPECT_EQ(serving_port(probe), first) << probe.err();
    EXPECT_EQ(probe.out(), "Using random available port: " + std::to_string(first) + "\n");
    EXPECT_EQ(probe.err(), "");
  }
  EXPECT_EQ(read_text(package.port_file()), std::to_string(first) + "\n");
}

TEST(ContentServerRememberedPort, BusyPortGivesAFreeOneThatIsRememberedNext) {
  // Lives until the end of the test, so the planted port stays busy while the probe starts.
  PortHolder holder(0);
  ASSERT_FALSE(holder.error) << holder.error.message();
  Package package;
  package.configure("");
  write_text(package.port_file(), std::to_string(holder.port()) + "\n");
  Probe probe(package);
  const std::uint16_t port = serving_port(probe);
  ASSERT_NE(port, 0) << probe.err();
  EXPECT_NE(port, holder.port());
  EXPECT_EQ(probe.out(), "Using random available port: " + std::to_string(port) + "\n");
  EXPECT_EQ(probe.err(), "");
  EXPECT_EQ(read_text(package.port_file()), std::to_string(port) + "\n");
}

// A second copy of an application without the single-instance guard (a second click in a dock)
// must leave the remembered port, and with it the origin of the site's saved data, to the first.
TEST(ContentServerRememberedPort, SecondCopyKeepsOffTheFirstCopysPort) {
  Package package;
  package.configure("");
  std::uint16_t first_port = 0;
  {
    Probe first(package);
    first_port = serving_port(first);
    ASSERT_NE(first_port, 0) << first.err();
    // The tag gives this probe its own output and port files. Without it the constructor would
    // remove the first probe's port file and truncate its output, since both use the same package.
    Probe second(package, false, {}, {}, "second-");
    const std::uint16_t second_port = serving_port(second);
    ASSERT_NE(second_port, 0) << second.err();
    EXPECT_NE(second_port, first_port);
    EXPECT_EQ(second.out(), "Using random available port: " + std::to_string(second_port) + "\n");
    const std::string err = second.err();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("another copy of this application is running"), std::string::npos) << err;
    // The second copy has its own port by now, yet the file still names the first copy's.
    EXPECT_EQ(read_text(package.port_file()), std::to_string(first_port) + "\n");
    EXPECT_EQ(first.err(), "");
  }
  // Both ended: the next ordinary start serves the saved data's origin again.
  Probe next(package);
  EXPECT_EQ(serving_port(next), first_port) << next.err();
  EXPECT_EQ(next.err(), "");
}

TEST(ContentServerRememberedPort, UnusableFileIsPassedOverWithOneLine) {
  // Text that is no number, 0, a number above 65535 and an empty file. Each content gets a package
  // of its own because a start replaces the file with a usable port.
  for (const std::string content : {"garbage\n", "0\n", "70000\n", ""}) {
    Package package;
    package.configure("");
    write_text(package.port_file(), content);
    Probe probe(package);
    const std::uint16_t port = serving_port(probe);
    ASSERT_NE(port, 0) << probe.err();
    const std::string err = probe.err();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(package.port_file().string()), std::string::npos) << err;
    EXPECT_EQ(read_text(package.port_file()), std::to_string(port) + "\n") << content;
  }
}

TEST(ContentServerRememberedPort, PrivateModeNeitherReadsNorWrites) {
  Package package;
  package.configure("", "false", "true");
  {
    Probe probe(package);
    ASSERT_NE(serving_port(probe), 0) << probe.err();
  }
  // The whole data folder is tested, not the port file alone. Package does not create it, so if it
  // existed the probe would have made it.
  EXPECT_FALSE(fs::exists(package.data_home())) << "nothing is written to disk";
  // Not read either: an unusable file would be reported.
  write_text(package.port_file(), "garbage\n");
  Probe probe(package);
  ASSERT_NE(serving_port(probe), 0) << probe.err();
  EXPECT_EQ(probe.err(), "");
  EXPECT_EQ(read_text(package.port_file()), "garbage\n");
}

// ---- the descriptor limit -------------------------------------------------------------------

TEST(ContentServerDescriptors, SoftLimitIsRaisedToTheHardLimit) {
  Package package;
  package.configure("");
  // The probe starts with a soft limit of 64 and a hard limit of 4096. prlimit replaces itself
  // with the command it runs, so pid() is the probe's own process and its limits can be read
  // below.
  Probe probe(package, false, {}, {"/usr/bin/prlimit", "--nofile=64:4096", "--"});
  ASSERT_TRUE(probe.started());
  ASSERT_NE(serving_port(probe), 0) << probe.err();
  std::ifstream limits("/proc/" + std::to_string(probe.pid()) + "/limits");
  std::string line;
  // Stops with the wanted line in `line`; its fields after the name are the soft limit, the hard
  // limit and the unit.
  while (std::getline(limits, line) && !line.starts_with("Max open files")) {
  }
  std::istringstream fields(line.substr(std::string_view("Max open files").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "4096") << line;
  EXPECT_EQ(hard, "4096") << line;
}

// ---- an invalid portNum ends the process after its line -----------------------------------

struct BadPortCase {
  std::string name;
  std::string port_num;
};

void PrintTo(const BadPortCase& c, std::ostream* out) {
  *out << testing::PrintToString(c.port_num);
}

class ContentServerBadPort : public testing::TestWithParam<BadPortCase> {
 protected:
  Package package;
};

TEST_P(ContentServerBadPort, IsFatalAfterThePortLine) {
  const std::string line = "Using port number: " + GetParam().port_num + "\n";
  package.configure(GetParam().port_num);
  {
    Probe probe(package);
    ASSERT_TRUE(probe.started());
    const auto status = probe.wait_exit();
    ASSERT_TRUE(status) << "the probe did not end";
    EXPECT_NE(*status, 0);
    EXPECT_EQ(probe.out(), line);
    const std::string err = probe.err();
    EXPECT_TRUE(err.ends_with('\n')) << err;
    EXPECT_NE(err.find("portNum"), std::string::npos) << err;
    // The message has to quote the value exactly, so that the blank in "8080 " can be seen.
    EXPECT_NE(err.find('"' + GetParam().port_num + '"'), std::string::npos) << err;
  }
  // Both streams into one file: the diagnostic comes after the line.
  Probe merged(package, true);
  ASSERT_TRUE(merged.started());
  ASSERT_TRUE(merged.wait_exit());
  const std::string both = merged.out();
  // Standard output into a file is normally buffered until the process ends, while errors go out
  // at once. The line stands first only if it is flushed before the message is written.
  EXPECT_TRUE(both.starts_with(line)) << both;
  EXPECT_GT(both.size(), line.size()) << both;
}

// Many of these a lenient number parser would read as 8080: "8080a", " 8080" and 0x1f90, which is
// 8080 in hexadecimal. 65536 is the first number beyond the 16 bits of a port.
INSTANTIATE_TEST_SUITE_P(
    Table, ContentServerBadPort,
    testing::Values(BadPortCase{"TrailingBlank", "8080 "}, BadPortCase{"LeadingBlank", " 8080"},
                    BadPortCase{"Minus", "-8080"}, BadPortCase{"MinusZero", "-0"},
                    BadPortCase{"TooLarge", "65536"}, BadPortCase{"Letters", "http"},
                    BadPortCase{"TrailingLetter", "8080a"}, BadPortCase{"PlusOnly", "+"},
                    BadPortCase{"Hexadecimal", "0x1f90"}),
    [](const auto& info) { return info.param.name; });

// ---- the site folder -----------------------------------------------------------------

struct FolderCase {
  std::string name;
  std::string use_local_folder;
  std::string served;  // the content of which.txt
};

void PrintTo(const FolderCase& c, std::ostream* out) {
  *out << testing::PrintToString(c.use_local_folder);
}

class ContentServerFolder : public testing::TestWithParam<FolderCase> {
 protected:
  Package package;
};

TEST_P(ContentServerFolder, IsChosenByUseLocalFolderBesideTheExecutable) {
  package.configure("", GetParam().use_local_folder);
  // Run from a folder with its own site folders: only the executable's place counts.
  const fs::path elsewhere = package.dir() / "elsewhere";
  write_text(elsewhere / "resources/www/which.txt", "working directory");
  write_text(elsewhere / "MarrowRoot/which.txt", "working directory");
  Probe probe(package, false, elsewhere);
  ASSERT_TRUE(probe.started());
  const auto port = probe.returned_port();
  ASSERT_TRUE(port) << probe.err();
  const auto answer = fetch(probe, *port, "/which.txt");
  ASSERT_TRUE(answer) << probe.err();
  EXPECT_EQ(answer->status, 200u);
  EXPECT_EQ(answer->body, GetParam().served);
}

// Exactly "true" selects MarrowRoot; another capital or a trailing blank gives www, like "false".
INSTANTIATE_TEST_SUITE_P(Table, ContentServerFolder,
                         testing::Values(FolderCase{"True", "true", "MarrowRoot"},
                                         FolderCase{"CapitalTrue", "True", "www"},
                                         FolderCase{"False", "false", "www"},
                                         FolderCase{"Empty", "", "www"},
                                         FolderCase{"TrueWithBlank", "true ", "www"}),
                         [](const auto& info) { return info.param.name; });

TEST(ContentServerSite, MissingSiteFolderAnswers404AndKeepsServing) {
  Package package;
  // Package has created this folder; it is taken away so that the configured site root does not
  // exist when the probe starts.
  fs::remove_all(package.dir() / "MarrowRoot");
  package.configure("", "true");
  Probe probe(package);
  ASSERT_TRUE(probe.started());
  const auto port = probe.returned_port();
  ASSERT_TRUE(port) << probe.err();
  const auto answer = fetch(probe, *port, "/which.txt");
  ASSERT_TRUE(answer) << probe.err();
  EXPECT_EQ(answer->status, 404u);
  EXPECT_EQ(answer->body, "");
  EXPECT_EQ(probe.err(), "");
  EXPECT_FALSE(probe.wait_exit(0s));
}

// ---- the address cannot be bound -------------------------------------------------------

TEST(ContentServerBind, PortInUseIsFatalAndNamesTheAddress) {
  PortHolder holder(0);
  ASSERT_FALSE(holder.error) << holder.error.message();
  const std::string port = std::to_string(holder.port());
  Package package;
  package.configure(port);
  Probe probe(package);
  ASSERT_TRUE(probe.started());
  // A configured port that is taken ends the process, whereas a remembered port that is taken is
  // replaced by a free one.
  const auto status = probe.wait_exit();
  ASSERT_TRUE(status) << "the probe went on although its port is taken";
  EXPECT_NE(*status, 0);
  EXPECT_EQ(probe.out(), "Using port number: " + port + "\n");
  const std::string err = probe.err();
  EXPECT_NE(err.find("127.0.0.1:" + port), std::string::npos) << err;
  EXPECT_NE(err.find("in use"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace
}  // namespace quillbox
