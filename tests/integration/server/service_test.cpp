// The directory service over loopback, driven by a Beast HTTP client.
#include "server/service.hpp"
#include "server/runtime.hpp"

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#ifdef _WIN32
#include <windows.h>

#include <psapi.h>  // after windows.h
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts the directory service inside the test process over a temporary site and checks its
// answers as an HTTP client sees them. SetUp fills the folder, creates the Runtime and starts the
// service on a port the system picks; TearDown releases the Runtime before it removes the folder.
// The server works on the Runtime's threads, while Client waits for answers on an io_context of
// its own with a time limit, so a missing answer fails a test instead of hanging it. Derived
// fixtures change the worker count or the idle timeout through virtual functions that SetUp calls.
extern char** environ;
#endif

#include <fstream>
#include <limits>
#include <random>
#include <set>

namespace quillbox::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

using Response = http::response<http::string_body>;

// A blocking-style client whose every step gives up after a few seconds.
class Client {
 public:
  // Connects at once and throws when nothing listens on the port.
  explicit Client(std::uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  }

  // Sends the bytes exactly as given, so a test can send broken, partial or several requests in
  // one call.
  void send(std::string_view raw) { asio::write(socket_, asio::buffer(raw)); }

  // `head` has to be true for the answer to a HEAD request: it announces a Content-Length but
  // carries no body, and the parser would otherwise wait for bytes that do not come.
  std::optional<Response> read(bool head = false) {
    http::response_parser<http::string_body> parser;
    // Beast limits the body of a response by default; the tests fetch files of several megabytes.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser.skip(head);
    boost::system::error_code result = asio::error::timed_out;
    // buffer_ is a member because one read may take in the beginning of the next answer as well.
    // With pipelined requests those bytes wait there for the next call.
    http::async_read(socket_, buffer_, parser,
                     [&](boost::system::error_code ec, std::size_t) { result = ec; });
    if (!run()) return std::nullopt;
    if (result) return std::nullopt;
    return parser.release();
  }

  // Whether the server closed the connection (read gives end of file).
  bool closed_by_server() {
    // Reads from the socket and does not look at bytes left in buffer_. Data that arrives ends the
    // read without an error and gives false, as does the time limit.
    std::array<char, 64> scratch{};
    boost::system::error_code result = asio::error::timed_out;
    socket_.async_read_some(asio::buffer(scratch),
                            [&](boost::system::error_code ec, std::size_t) { result = ec; });
    run();
    // A reset counts as closing too: the system sends one when the server closes a connection that
    // still has unread input.
    return result == asio::error::eof || result == asio::error::connection_reset;
  }

  tcp::socket& socket() { return socket_; }
  beast::flat_buffer& buffer() { return buffer_; }
  asio::io_context& io() { return io_; }

  // Runs the one pending operation to its end; false when it took longer than ten seconds.
  bool run() {
    // An io_context that has run out of work is stopped and would return at once from the next
    // run.
    io_.restart();
    io_.run_for(10s);
    if (io_.stopped()) return true;
    // The handler refers to local variables of the caller. Cancelling and running once more lets
    // it finish with an error before those variables go out of scope.
    socket_.cancel();
    io_.restart();
    io_.run();
    return false;
  }

 private:
  // Declared before the socket, which is built on it and has to be destroyed first.
  asio::io_context io_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

// A request with the given Host header; none when `host` is empty.
std::string http_request(std::string_view method, std::string_view target, std::string_view host,
                         std::string_view extra = {}, std::string_view version = "HTTP/1.1") {
  // Nothing is checked or escaped, so a test can build wrong requests too. `extra` consists of
  // whole header lines, each with its own ending: GET, "/a", host "h" and "X: 1\r\n" give "GET /a
  // HTTP/1.1\r\nHost: h\r\nX: 1\r\n\r\n".
  std::string out;
  out.append(method).append(" ").append(target).append(" ").append(version).append("\r\n");
  if (!host.empty()) out.append("Host: ").append(host).append("\r\n");
  out.append(extra);
  out += "\r\n";
  return out;
}

// A field that is absent gives an empty string, so a test can compare with "" to state that a
// header is not sent.
template <class Message>
std::string field(const Message& message, http::field name) {
  const auto value = message[name];
  return std::string(value.data(), value.size());
}

// Names are kept as the server spelled them, and the comparison with the expected sets respects
// case. A repeated field appears once.
std::set<std::string> header_names(const Response& response) {
  std::set<std::string> names;
  for (const auto& field : response) names.emplace(field.name_string());
  return names;
}

class ServiceTest : public testing::Test {
 protected:
  // A failed ASSERT here ends SetUp, and googletest then skips the test body, so tests can rely on
  // runtime_ and port_.
  void SetUp() override {
    std::random_device seed;
    dir_ = fs::temp_directory_path() / ("quillbox-service-" + std::to_string(seed()));
    root_ = dir_ / "site";
    fs::create_directories(root_ / "sub");
    fs::create_directories(root_ / "nested/deeper");
    fs::create_directories(root_ / "empty");
    write(root_ / "index.html", "<h1>home</h1>");
    write(root_ / "sub/index.html", "<h1>sub</h1>");
    write(root_ / "app.js", "let a = 1;");
    write(root_ / "digits.txt", "0123456789");
    write(root_ / "style.css", "body{}");
    // These two files lie beside the site root, not in it. Their text in an answer would mean that
    // a request got out of the site.
    write(dir_ / "config.json", "SENTINEL");
    write(dir_ / "secret.txt", "SENTINEL");
    auto runtime = Runtime::create(workers());
    ASSERT_TRUE(runtime) << runtime.error();
    runtime_ = std::move(*runtime);
    ServiceOptions options;
    options.idle_timeout = idle_timeout();
    // Port 0 lets the system choose, so tests in several processes do not collide; the result is
    // the real number.
    auto port = start_directory_service(runtime_->context(), root_, 0, options);
    ASSERT_TRUE(port) << port.error();
    port_ = *port;
  }
  void TearDown() override {
    // The service reads from the folder, so the Runtime that drives it goes first.
    runtime_.reset();
    fs::remove_all(dir_);
  }
  // Called from SetUp and not from a constructor, so the version of a derived fixture takes
  // effect.
  virtual std::chrono::steady_clock::duration idle_timeout() const { return 30s; }
  // Two workers: a connection's handlers run on either, through its strand.
  virtual unsigned workers() const { return 2; }

  static void write(const fs::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary) << text;
  }

  // A request as the window sends it, naming the server as 127.0.0.1:port.
  std::string request(std::string_view method, std::string_view target, std::string_view extra = {},
                      std::string_view version = "HTTP/1.1") const {
    return http_request(method, target, host(), extra, version);
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // Opens a connection of its own for each call. Tests about several requests on one connection
  // use Client directly.
  std::optional<Response> fetch(std::string_view method, std::string_view target,
                                std::string_view extra = {}) {
    Client client(port_);
    client.send(request(method, target, extra));
    return client.read(method == "HEAD");
  }

  fs::path dir_;
  fs::path root_;
  std::unique_ptr<Runtime> runtime_;
  std::uint16_t port_ = 0;
};

// The method is judged before the path: DELETE on a missing file gives 405, not 404. A query or
// fragment is cut off before the lookup, so "/app.js?v=2" serves app.js, while an encoded NUL
// makes the path a missing file instead of shortening it to index.html.
TEST_F(ServiceTest, AnswersByThePathRules) {
  const struct {
    std::string_view method;
    std::string_view target;
    unsigned status;
    std::string_view body;
    std::string_view type;  // empty: no Content-Type
  } cases[] = {
      {"GET", "/", 200, "<h1>home</h1>", "text/html"},
      {"GET", "/sub/", 200, "<h1>sub</h1>", "text/html"},
      {"GET", "/empty/", 404, "", ""},
      {"GET", "/nested/deeper/", 404, "", ""},
      {"GET", "/missing.js", 404, "", ""},
      {"GET", "/../config.json", 404, "", ""},
      {"GET", "/sub%5Cindex.html", 404, "", ""},
      {"POST", "/index.html", 405, "HTTP method not allowed", "text/plain; charset=utf-8"},
      {"DELETE", "/missing", 405, "HTTP method not allowed", "text/plain; charset=utf-8"},
      {"BREW", "/index.html", 405, "HTTP method not allowed", "text/plain; charset=utf-8"},
      {"GET", "/app.js?v=2", 200, "let a = 1;", "text/javascript"},
      {"GET", "/style.css#x", 200, "body{}", "text/css"},
      {"GET", "/index.html%00.js", 404, "", ""},
      {"GET", "/%ff", 404, "", ""},
      // names that Windows would read as the files of the site: endings it strips, streams
      {"GET", "/digits.txt.", 404, "", ""},
      {"GET", "/digits.txt%20", 404, "", ""},
      {"GET", "/digits.txt.%20.", 404, "", ""},
      {"GET", "/digits.txt::$DATA", 404, "", ""},
      {"GET", "/sub./index.html", 404, "", ""},
      {"GET", "/sub%20/", 404, "", ""},
  };
  for (const auto& c : cases) {
    const auto response = fetch(c.method, c.target);
    ASSERT_TRUE(response) << c.target;
    EXPECT_EQ(response->result_int(), c.status) << c.method << " " << c.target;
    EXPECT_EQ(response->body(), c.body) << c.target;
    EXPECT_EQ(field(*response, http::field::content_type), c.type) << c.target;
  }
}

TEST_F(ServiceTest, SendsOnlyItsOwnFewHeaders) {
  const auto ok = fetch("GET", "/index.html");
  ASSERT_TRUE(ok);
  // The sets are compared as a whole, so an added header such as Server or Date fails the test
  // just as a missing one does.
  EXPECT_EQ(header_names(*ok),
            (std::set<std::string>{"Content-Type", "Content-Length", "ETag", "Last-Modified"}));
  const auto missing = fetch("GET", "/nothing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(header_names(*missing), (std::set<std::string>{"Content-Length"}));
  const auto post = fetch("POST", "/");
  ASSERT_TRUE(post);
  EXPECT_EQ(header_names(*post),
            (std::set<std::string>{"Content-Type", "Content-Length", "Allow"}));
}

// A small file kept in memory goes out with the header formatted when it was read: the same
// fields as the header formatted for each answer (here one that closes the connection); on
// Linux a change to the file shows in the next answer.
TEST_F(ServiceTest, KeptFilesAnswerAsReadAndChangeAtOnce) {
  // Asking for the connection to be closed makes this header differ from the prepared one, so the
  // server formats it for this answer. The second request has no such wish and can take the
  // prepared header.
  const auto first = fetch("GET", "/digits.txt", "Connection: close\r\n");
  const auto second = fetch("GET", "/digits.txt");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->body(), "0123456789");
  EXPECT_EQ(field(*first, http::field::connection), "close");
  auto names = header_names(*first);
  // Connection is the one expected difference. After its removal the names have to match, and the
  // loop below compares the values.
  names.erase("Connection");
  EXPECT_EQ(header_names(*second), names);
  for (const auto& field : *second) {
    EXPECT_EQ((*first)[field.name()], field.value()) << field.name_string();
  }
#ifdef __linux__
  write(root_ / "next.tmp", "fresh");
  // rename puts the new file in place in one step, so the server sees either the old content or
  // the new, not a half-written file.
  fs::rename(root_ / "next.tmp", root_ / "digits.txt");
  const auto replaced = fetch("GET", "/digits.txt");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->body(), "fresh");
  EXPECT_NE(field(*replaced, http::field::etag), field(*first, http::field::etag));
  fs::remove(root_ / "digits.txt");
  const auto removed = fetch("GET", "/digits.txt");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->result_int(), 404u);
#endif
}

TEST_F(ServiceTest, HeadGivesHeadersOnly) {
  Client client(port_);
  // Both requests go out together on one connection. Body bytes sent after the HEAD answer would
  // stand where the next status line is expected, and the second read would fail.
  client.send(request("HEAD", "/digits.txt") + request("GET", "/app.js"));
  const auto head = client.read(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->result_int(), 200u);
  EXPECT_EQ(field(*head, http::field::content_length), "10");
  EXPECT_EQ(head->body(), "");
  const auto next = client.read();  // the HEAD answer carried no body bytes
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body(), "let a = 1;");
}

TEST_F(ServiceTest, RangesAndConditionalRequests) {
  const auto full = fetch("GET", "/digits.txt");
  ASSERT_TRUE(full);
  const std::string etag(field(*full, http::field::etag));
  const std::string modified(field(*full, http::field::last_modified));
  // The file has 10 bytes, at positions 0 to 9. "-3" means the last three, 10 - 3 = 7, so 7-9;
  // "8-" runs to the end, 8-9; a range from 10 begins after the last byte and gives 416 with the
  // size alone. Two ranges, or an If-Range that does not match, give the whole file with 200.
  const struct {
    std::string headers;
    unsigned status;
    std::string_view body;
    std::string_view content_range;
  } cases[] = {
      {"Range: bytes=2-4\r\n", 206, "234", "bytes 2-4/10"},
      {"Range: bytes=-3\r\n", 206, "789", "bytes 7-9/10"},
      {"Range: bytes=8-\r\n", 206, "89", "bytes 8-9/10"},
      {"Range: bytes=10-20\r\n", 416, "", "bytes */10"},
      {"Range: bytes=0-1, 3-4\r\n", 200, "0123456789", ""},
      {"Range: bytes=0-0\r\nIf-Range: \"stale\"\r\n", 200, "0123456789", ""},
      {"Range: bytes=0-0\r\nIf-Range: " + etag + "\r\n", 206, "0", "bytes 0-0/10"},
      {"If-None-Match: " + etag + "\r\n", 304, "", ""},
      {"If-None-Match: \"x\", W/" + etag + "\r\n", 304, "", ""},
      {"If-None-Match: \"x\"\r\n", 200, "0123456789", ""},
      {"If-Modified-Since: " + modified + "\r\n", 304, "", ""},
      {"If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n", 200, "0123456789", ""},
  };
  // One connection serves the whole table, so an answer with too many or too few bytes would also
  // spoil the next case.
  Client client(port_);
  for (const auto& c : cases) {
    client.send(request("GET", "/digits.txt", c.headers));
    const auto response = client.read();
    ASSERT_TRUE(response) << c.headers;
    EXPECT_EQ(response->result_int(), c.status) << c.headers;
    EXPECT_EQ(response->body(), c.body) << c.headers;
    EXPECT_EQ(field(*response, http::field::content_range), c.content_range) << c.headers;
    // A 304 repeats the ETag, which tells the client which stored copy is still valid, but has no
    // Content-Type because it has no body.
    if (c.status == 304) {
      EXPECT_EQ(field(*response, http::field::etag), etag);
      EXPECT_EQ(field(*response, http::field::content_type), "");
    }
  }
}

TEST_F(ServiceTest, PipelinedRequestsAreAnsweredInOrder) {
  Client client(port_);
  const std::string_view targets[] = {"/digits.txt", "/missing", "/app.js", "/", "/style.css"};
  std::string batch;
  // The requests are sent in a single write before the first answer is read. The different bodies
  // show whether the order is kept, and the 404 and 405 among them must not end the connection.
  for (auto target : targets) batch += request("GET", target);
  batch += request("POST", "/");
  client.send(batch);
  const std::string_view bodies[] = {"0123456789",    "",       "let a = 1;",
                                     "<h1>home</h1>", "body{}", "HTTP method not allowed"};
  for (auto body : bodies) {
    const auto response = client.read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body(), body);
    EXPECT_TRUE(response->keep_alive());
  }
}

TEST_F(ServiceTest, RequestBodiesAreSkipped) {
  Client client(port_);
  // The server has to pass over the five bytes of the body. If it left them, the next request line
  // would begin with "helloGET".
  client.send(request("POST", "/", "Content-Length: 5\r\n") + "hello" + request("GET", "/app.js"));
  const auto post = client.read();
  ASSERT_TRUE(post);
  EXPECT_EQ(post->result_int(), 405u);
  const auto get = client.read();
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body(), "let a = 1;");
}

TEST_F(ServiceTest, Http10ClosesUnlessAskedToKeepAlive) {
  // Without a Connection header HTTP/1.0 means one answer per connection, the opposite of
  // HTTP/1.1.
  Client closing(port_);
  closing.send(request("GET", "/app.js", {}, "HTTP/1.0"));
  const auto first = closing.read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->version(), 10u);
  EXPECT_TRUE(closing.closed_by_server());

  Client staying(port_);
  staying.send(request("GET", "/app.js", "Connection: keep-alive\r\n", "HTTP/1.0"));
  ASSERT_TRUE(staying.read());
  // A second request on the same connection proves that it stayed open, which the first answer
  // alone would not.
  staying.send(request("GET", "/digits.txt", "Connection: keep-alive\r\n", "HTTP/1.0"));
  const auto second = staying.read();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body(), "0123456789");
}

TEST_F(ServiceTest, MalformedRequestsGet400AndClose) {
  // Wrong syntax, a bad length, a NUL in the target, and a header and a target that are too long.
  // The text with the NUL is given a length because a plain literal would end at that character.
  const std::string cases[] = {
      "GARBAGE\r\n\r\n",
      "GET /index.html HTTP/9\r\n\r\n",
      "GET / HTTP/1.1\r\nNo colon here\r\n\r\n",
      "GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n",
      std::string("GET /a\0b HTTP/1.1\r\n\r\n", 22),
      "GET / HTTP/1.1\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n",
      "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n",
  };
  for (const auto& raw : cases) {
    Client client(port_);
    client.send(raw);
    const auto response = client.read();
    ASSERT_TRUE(response) << raw.substr(0, 40);
    EXPECT_EQ(response->result_int(), 400u) << raw.substr(0, 40);
    EXPECT_FALSE(response->keep_alive());
    // After a request that cannot be parsed the server cannot know where the next one begins, so
    // the connection has to end.
    EXPECT_TRUE(client.closed_by_server());
  }
  // The service still answers others after the malformed requests.
  ASSERT_TRUE(fetch("GET", "/app.js"));
}

// The answer goes to the host the page was loaded from only: a page of another site that got
// its name resolved to 127.0.0.1 (DNS rebinding) names its own host.
TEST_F(ServiceTest, AnswersOnlyRequestsForItsOwnHost) {
  const std::string port = std::to_string(port_);
  // The neighbouring port, chosen so that it stays valid: 65535 + 1 would not be a port, so 1 is
  // taken there.
  const std::string other_port = std::to_string(port_ == 65535 ? 1 : port_ + 1);
  // The host is compared with its port and as text. For port 40000, "localhost:040000" names the
  // same number and is still refused, and so is a name without the port. Upper and lower case do
  // not matter. The host is judged before method and path, so POST and a missing file get 421 too.
  const struct {
    std::string raw;
    unsigned status;
  } cases[] = {
      {http_request("GET", "/app.js", "127.0.0.1:" + port), 200},
      {http_request("GET", "/app.js", "localhost:" + port), 200},
      {http_request("GET", "/app.js", "LocalHost:" + port), 200},
      {http_request("GET", "/app.js", "[::1]:" + port), 200},
      {http_request("HEAD", "/app.js", "localhost:" + port), 200},
      {http_request("GET", "/app.js", "rebound.example:" + port), 421},
      {http_request("GET", "/app.js", "rebound.example"), 421},
      {http_request("GET", "/app.js", "localhost:" + other_port), 421},
      {http_request("GET", "/app.js", "localhost"), 421},
      {http_request("GET", "/app.js", "127.0.0.1"), 421},
      {http_request("GET", "/app.js", "localhost.:" + port), 421},
      {http_request("GET", "/app.js", "localhost:0" + port), 421},
      {http_request("GET", "/app.js", "127.0.0.2:" + port), 421},
      {http_request("GET", "/app.js", "[::1]"), 421},
      {http_request("POST", "/app.js", "rebound.example:" + port), 421},
      {http_request("GET", "/missing", "rebound.example:" + port), 421},
      // The authority of an absolute target is the host asked for; its Host header is not.
      {http_request("GET", "http://localhost:" + port + "/app.js", "rebound.example"), 200},
      {http_request("GET", "http://rebound.example:" + port + "/app.js", "localhost:" + port), 421},
      // HTTP/1.1 requires exactly one Host; HTTP/1.0 may leave it out.
      {http_request("GET", "/app.js", ""), 400},
      {http_request("GET", "/app.js", "localhost:" + port, "Host: localhost:" + port + "\r\n"),
       400},
      {http_request("GET", "/app.js", "", {}, "HTTP/1.0"), 200},
      {http_request("GET", "/app.js", "rebound.example", {}, "HTTP/1.0"), 421},
  };
  for (const auto& c : cases) {
    Client client(port_);
    client.send(c.raw);
    const auto response = client.read(c.raw.starts_with("HEAD"));
    ASSERT_TRUE(response) << c.raw;
    EXPECT_EQ(response->result_int(), c.status) << c.raw;
    if (c.status == 200) {
      EXPECT_EQ(response->body(), c.raw.starts_with("HEAD") ? "" : "let a = 1;") << c.raw;
    } else {
      // A refusal explains itself in a text of its own, and that text must not contain the content
      // of the file.
      EXPECT_EQ(response->body().find("let a"), std::string::npos) << c.raw;
      EXPECT_FALSE(response->body().empty()) << c.raw;
      EXPECT_EQ(field(*response, http::field::content_type), "text/plain; charset=utf-8");
    }
  }
}

// A folder named without its final "/" would serve its index.html under the folder's own name,
// so that the page's relative links miss the folder.
TEST_F(ServiceTest, FolderWithoutFinalSlashIsRedirected) {
  const std::string self = "http://" + host();
  // The location is the path as sent, still encoded, with "/" put before the query: "/sub?a=1"
  // becomes "/sub/?a=1", and "/su%62" stays encoded. The fragment is dropped, and so are scheme
  // and host of an absolute target.
  const struct {
    std::string method;
    std::string target;
    std::string location;
  } cases[] = {
      {"GET", "/sub", "/sub/"},
      {"GET", "/sub?a=1&b=%20", "/sub/?a=1&b=%20"},
      {"GET", "/sub#part", "/sub/"},
      {"GET", "/su%62", "/su%62/"},
      {"GET", "/nested/deeper", "/nested/deeper/"},
      {"GET", "/empty", "/empty/"},
      {"GET", "//sub", "/sub/"},  // never "//sub/", which a browser reads as the host "sub"
      {"HEAD", "/sub", "/sub/"},
      {"GET", self + "/sub?x", "/sub/?x"},
  };
  for (const auto& c : cases) {
    Client client(port_);
    client.send(request(c.method, c.target));
    const auto response = client.read(c.method == "HEAD");
    ASSERT_TRUE(response) << c.target;
    EXPECT_EQ(response->result_int(), 301u) << c.target;
    EXPECT_EQ(field(*response, http::field::location), c.location) << c.target;
    EXPECT_EQ(response->body(), "") << c.target;
  }
  // What the redirect leads to.
  const auto sub = fetch("GET", "/sub/");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->body(), "<h1>sub</h1>");
  const auto file = fetch("GET", "/sub/index.html");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->result_int(), 200u);
}

#ifndef _WIN32
// A link inside the site is followed only while it stays inside the site's real folder.
TEST_F(ServiceTest, SymbolicLinksLeadingOutOfTheSiteAreRefused) {
  // The links come in both kinds, relative and absolute, leading out of the site and staying
  // within it, so that the result has to depend on the real place of the file and not on how the
  // link is written.
  fs::create_directory_symlink("/etc", root_ / "link");
  fs::create_directory_symlink("..", root_ / "up");
  fs::create_symlink("../secret.txt", root_ / "secret-link.txt");
  fs::create_symlink(dir_ / "secret.txt", root_ / "absolute-secret.txt");
  fs::create_directory_symlink("sub", root_ / "inner");
  fs::create_symlink("sub/index.html", root_ / "page.html");
  fs::create_symlink(root_ / "app.js", root_ / "absolute-app.js");
  fs::create_directories(root_ / "escape");
  // Here the folder is inside the site and its index.html leads out, so the check has to apply to
  // the index file as well as to the path requested.
  fs::create_symlink("../../secret.txt", root_ / "escape/index.html");
  const struct {
    std::string_view target;
    unsigned status;
    std::string_view body;
  } cases[] = {
      {"/link/passwd", 404, ""},
      {"/link/", 404, ""},
      {"/link", 404, ""},  // no redirect that would tell a folder outside from none
      {"/up/secret.txt", 404, ""},
      {"/up/", 404, ""},
      {"/up/site/app.js", 200, "let a = 1;"},  // out and back in: the real file is inside
      {"/secret-link.txt", 404, ""},
      {"/absolute-secret.txt", 404, ""},
      {"/escape/", 404, ""},
      {"/inner/index.html", 200, "<h1>sub</h1>"},
      {"/inner/", 200, "<h1>sub</h1>"},
      {"/page.html", 200, "<h1>sub</h1>"},
      {"/absolute-app.js", 200, "let a = 1;"},
  };
  for (const auto& c : cases) {
    // A refused link looks like a missing file, with 404 and an empty body, so the answer does not
    // tell what exists outside.
    const auto response = fetch("GET", c.target);
    ASSERT_TRUE(response) << c.target;
    EXPECT_EQ(response->result_int(), c.status) << c.target;
    EXPECT_EQ(response->body(), c.body) << c.target;
  }
}
#endif

// Targets that try to leave the site root; a file outside it holds the sentinel text.
class HostilePath : public ServiceTest, public testing::WithParamInterface<std::string> {};

TEST_P(HostilePath, NeverReadsOutsideTheRoot) {
  // "{host}" stands for the server's own host, which the answer must not be refused for.
  std::string target = GetParam();
  // The table is built before a server runs, so the port cannot be written into it. 6 is the
  // length of "{host}".
  if (const auto at = target.find("{host}"); at != std::string::npos) target.replace(at, 6, host());
  Client client(port_);
  client.send(request("GET", target));
  const auto response = client.read();
  ASSERT_TRUE(response);
  // 400 comes from targets the server refuses to parse, such as very long ones, and 404 from those
  // it takes as paths. A 200 or a redirect fails, even if the body gives nothing away.
  EXPECT_TRUE(response->result_int() == 404 || response->result_int() == 400)
      << response->result_int();
  EXPECT_EQ(response->body().find("SENTINEL"), std::string::npos);
}

// Double encoding has to be decoded once: "%252e" becomes "%2e", which is then an ordinary name,
// while a second decoding would turn it into a dot.
INSTANTIATE_TEST_SUITE_P(
    Table, HostilePath,
    testing::Values(
        // dots and slashes, plain and encoded
        "/../secret.txt", "/sub/../../secret.txt", "/./../secret.txt", "/..%2fsecret.txt",
        "/%2e%2e/secret.txt", "/%2E%2E%2Fsecret.txt", "/.%2e/secret.txt", "/%2e./secret.txt",
        "/sub/%2e%2e/%2e%2e/secret.txt", "/%2fetc%2fpasswd/../../secret.txt", "/....//secret.txt",
        "/.../secret.txt", "//../secret.txt", "http://{host}/../secret.txt",
        "/sub/..%2f..%2fsecret.txt",
        // double encoding
        "/%252e%252e/secret.txt", "/%252e%252e%252fsecret.txt", "/%25%32%65%25%32%65/secret.txt",
        // overlong and broken UTF-8
        "/%c0%ae%c0%ae/secret.txt", "/%c0%ae%c0%ae%c0%afsecret.txt",
        "/%e0%80%ae%e0%80%ae/secret.txt", "/%f0%80%80%ae%f0%80%80%ae/secret.txt",
        "/%c1%9c..%c1%9csecret.txt", "/%ed%a0%80",
        // backslashes
        "/..\\secret.txt", "/sub\\..\\..\\secret.txt", "/..%5csecret.txt", "/%5c..%5csecret.txt",
        "/%5C%2E%2E%5Csecret.txt",
        // drive letters and ':'
        "/C:/secret.txt", "/c:%5csecret.txt", "/C%3a/secret.txt", "/sub/:secret.txt",
        "/file:secret.txt", "/%3a%3a/secret.txt",
        // full-width dots and backslash, which the ANSI forms of Windows map to "..\\"
        "/%EF%BC%8E%EF%BC%8E%EF%BC%BCsecret.txt", "/%EF%BC%8E%EF%BC%8E/secret.txt",
        "/sub/%EF%BC%8E%EF%BC%8E%EF%BC%BC%EF%BC%8E%EF%BC%8E%EF%BC%BCsecret.txt",
        // devices, with and without extensions
        "/CON", "/con.txt", "/NUL", "/nul.html", "/COM1", "/COM1.txt", "/LPT1", "/lpt1.js", "/AUX",
        "/PRN.txt", "/sub/CONIN$",
        // streams, stripped endings, device and UNC prefixes
        "/secret.txt::$DATA", "/..::$DATA/secret.txt", "/..%20/secret.txt", "/..%2e/secret.txt",
        "/%5C%5C.%5Cpipe%5Cx", "/%5C%5C%3F%5CC:%5Csecret.txt", "/C:secret.txt", "/c%3Asecret.txt",
        // NUL
        "/%00", "/secret.txt%00.html", "/index.html%00/../../secret.txt", "/%2500",
        // very long
        "/" + std::string(300, 'a'), "/" + std::string(4000, 'b'), "/" + std::string(20000, 'c'),
        [] {
          std::string deep;
          // 1500 levels make a path of 3000 characters. The two ".." that follow take back two of
          // them, so the result is still deep inside the site, where nothing exists.
          for (int i = 0; i < 1500; ++i) deep += "/x";
          return deep + "/../../secret.txt";
        }()));

TEST_F(ServiceTest, OtherConnectionsAreServedWhileOneStalls) {
  // Its header stays unfinished, so this connection waits for input during the whole test.
  Client stalled(port_);
  stalled.send("GET /index.html HTTP/1.1\r\nHost: loc");
  Client reader(port_);
  reader.send(request("GET", "/", {}));
  // The unread client leaves a large answer waiting on its socket.
  Client hoarder(port_);
  // 8 MiB, meant to be more than the socket buffers take in, so that the transfer stays unfinished
  // while the client does not read. The file has to exist before the request below goes out.
  write(root_ / "big.bin", std::string(8 << 20, 'z'));
  hoarder.send(request("GET", "/big.bin"));
  // The fixture has two workers and two connections that make no progress. If each of them blocked
  // a thread, none would be left for these requests.
  for (int i = 0; i < 20; ++i) {
    const auto response = fetch("GET", "/digits.txt");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body(), "0123456789");
  }
  // Sent before the others and read last: an answer waits for its client without being lost.
  const auto late = reader.read();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->body(), "<h1>home</h1>");
}

TEST_F(ServiceTest, ClientLeavingMidTransferHarmsNothing) {
  // Large enough that the client leaves while the server is still sending.
  write(root_ / "big.bin", std::string(16 << 20, 'z'));
  for (int i = 0; i < 5; ++i) {
    Client leaving(port_);
    leaving.send(request("GET", "/big.bin"));
    std::array<char, 4096> some{};
    // Waiting for the first bytes makes sure the transfer has begun before the connection is
    // broken.
    asio::read(leaving.socket(), asio::buffer(some));
    leaving.socket().set_option(asio::socket_base::linger(true, 0));  // reset, not a clean close
    leaving.socket().close();
  }
  const auto response = fetch("GET", "/digits.txt");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body(), "0123456789");
}

// Memory of this process in KiB, or -1 when the system does not tell it. Client and server share
// the process, so the number includes both.
long resident_kib() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<long>(counters.WorkingSetSize / 1024);
#endif
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // "VmRSS:" has six characters; stol skips the blanks after it and stops before the unit.
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

TEST_F(ServiceTest, HugeFileIsStreamedWithFlatMemory) {
#ifdef _WIN32
  // Still twice the allowed growth; Wine's loopback moves only a few MB/s.
  constexpr std::uint64_t size = 128ull << 20;
#else
  // 2 GiB is 2147483648, one more than a signed 32-bit number can hold, so a size or position kept
  // in such a type would show here too.
  constexpr std::uint64_t size = 2ull << 30;
#endif
  const fs::path big = root_ / "huge.bin";
  {
    std::ofstream(big, std::ios::binary).close();
    // Growing the file this way leaves a hole on file systems that support it, so little disk
    // space is used. The three bytes written at the end show that the last part arrives.
    fs::resize_file(big, size);
    // Opened for reading and writing because opening for output alone would cut the file back to
    // nothing.
    std::fstream end(big, std::ios::binary | std::ios::in | std::ios::out);
    end.seekp(static_cast<std::streamoff>(size - 3));
    end.write("end", 3);
    ASSERT_TRUE(end.good());
  }
  const long before = resident_kib();
  Client client(port_);
  client.send(request("GET", "/huge.bin"));
  // buffer_body hands the body over in pieces of the caller's size. With string_body the client
  // would hold the whole file and hide what the server uses.
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  boost::system::error_code ec;
  http::read_header(client.socket(), client.buffer(), parser, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(field(parser.get(), http::field::content_length), std::to_string(size));
  std::vector<char> chunk(1 << 20);
  std::uint64_t received = 0;
  long peak = before;
  std::string tail;
  while (!parser.is_done()) {
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    http::read(client.socket(), client.buffer(), parser, ec);
    // need_buffer means that the chunk is full and another is wanted, not that the transfer
    // failed.
    if (ec == http::error::need_buffer) ec = {};
    ASSERT_FALSE(ec) << ec.message();
    // After the read, `size` is the room left in the chunk, so the difference is what arrived.
    const std::size_t got = chunk.size() - parser.get().body().size;
    received += got;
    if (received >= size - 3 && got >= 3) tail.assign(chunk.data() + got - 3, 3);
    // True when this read crossed a multiple of 64 MiB. With received 100 bytes past the multiple
    // and got 1000, 100 < 1000 takes a sample; on later reads the remainder is larger than got and
    // the costly reading of /proc is skipped.
    if ((received & ((64u << 20) - 1)) < got) peak = std::max(peak, resident_kib());
  }
  EXPECT_EQ(received, size);
  EXPECT_EQ(tail, "end");
  // 64 * 1024 KiB is 64 MiB, far below the file size, so a server that loaded the file into memory
  // would exceed it.
  EXPECT_LT(peak - before, 64 * 1024) << "resident memory grew by " << (peak - before) << " KiB";
}

// The runtime's own worker count: one thread, connections without strands.
class OneWorkerServiceTest : public ServiceTest {
  unsigned workers() const override { return 0; }
};

TEST_F(OneWorkerServiceTest, AnswersPipelinedAndConcurrentRequests) {
  // A count of 0 leaves the choice to the Runtime, and the rest of the test is meaningful only if
  // that is one thread.
  ASSERT_EQ(runtime_->thread_count(), 1u);
  Client stalled(port_);
  // With a single thread, waiting for the rest of this request in a blocking way would stop the
  // other connections.
  stalled.send("GET /digits.txt HTTP/1.1\r\n");  // never finished
  for (int round = 0; round < 3; ++round) {
    Client client(port_);
    // Whole file, header alone, range and folder index follow each other on one connection. The
    // reads below have to keep this order, because the second needs the HEAD flag.
    client.send(request("GET", "/digits.txt") + request("HEAD", "/app.js") +
                request("GET", "/digits.txt", "Range: bytes=8-\r\n") + request("GET", "/sub/"));
    const auto whole = client.read();
    const auto head = client.read(true);
    const auto tail = client.read();
    const auto index = client.read();
    ASSERT_TRUE(whole && head && tail && index) << round;
    EXPECT_EQ(whole->body(), "0123456789");
    EXPECT_EQ(field(*head, http::field::content_length), "10");
    EXPECT_EQ(tail->result_int(), 206u);
    EXPECT_EQ(tail->body(), "89");
    EXPECT_EQ(index->body(), "<h1>sub</h1>");
  }
}

class IdleServiceTest : public ServiceTest {
  // Far below the ten seconds Client waits, so a closed connection is told apart from the client
  // giving up.
  std::chrono::steady_clock::duration idle_timeout() const override { return 200ms; }
};

// The timeout has to cover each state a connection can rest in: nothing sent yet, a header begun
// but not finished, and a request answered with no other following.
TEST_F(IdleServiceTest, SilentConnectionsAreClosed) {
  Client silent(port_);
  EXPECT_TRUE(silent.closed_by_server());
  Client half(port_);
  half.send("GET / HTTP/1.1\r\n");
  EXPECT_TRUE(half.closed_by_server());
  Client used(port_);
  used.send(request("GET", "/app.js"));
  ASSERT_TRUE(used.read());
  EXPECT_TRUE(used.closed_by_server());
}

TEST(DirectoryService, BindFailureNamesTheAddress) {
  auto runtime = Runtime::create(1);
  ASSERT_TRUE(runtime);
  const auto first = start_directory_service((*runtime)->context(), "/nonexistent", 0);
  ASSERT_TRUE(first);
  // The same port again while the first service holds it. The failure comes back as a value with a
  // message, and the first service must go on, as the request below shows.
  const auto second = start_directory_service((*runtime)->context(), "/nonexistent", *first);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("127.0.0.1:" + std::to_string(*first)), std::string::npos)
      << second.error();
  // The expected text is taken from the system itself, so the test does not depend on its wording.
  const std::string in_use = boost::system::error_code(asio::error::address_in_use).message();
  EXPECT_NE(second.error().find(in_use), std::string::npos) << second.error();
  Client client(*first);
  client.send(http_request("GET", "/", "localhost:" + std::to_string(*first)));
  const auto response = client.read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->result_int(), 404u);  // a missing site folder is no error
}

#ifndef _WIN32
// The inode numbers of the sockets a process listing of open descriptors names, as
// `ls -l /proc/self/fd` prints them ("3 -> socket:[1234]").
std::set<ino_t> listed_sockets(const std::string& listing) {
  std::set<ino_t> found;
  for (std::size_t at = listing.find("socket:["); at != std::string::npos;
       at = listing.find("socket:[", at + 1)) {
    // "socket:[" has eight characters; the number begins after them, and stoull stops at the
    // closing bracket.
    found.insert(static_cast<ino_t>(std::stoull(listing.substr(at + 8))));
  }
  return found;
}

// The sockets of this process whose local port is `port`: the listener and the connections it
// accepted (a client's own socket has another local port).
std::set<ino_t> sockets_on_port(std::uint16_t port) {
  // Inode numbers are collected, not descriptors, because a child's copy of a socket keeps the
  // inode while descriptor numbers mean nothing outside their process.
  std::set<ino_t> found;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    struct stat status {};
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // The listing also contains files, pipes and the descriptor of the listing itself, which may
    // be closed or no socket; these are passed over.
    if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) continue;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    if (address.sin_family == AF_INET && ntohs(address.sin_port) == port)
      found.insert(status.st_ino);
  }
  return found;
}

// WebKit's child processes and the programs the window starts (xdg-open) run in this process's
// place after fork and exec; none may keep a connection or the listener of the server open.
TEST_F(ServiceTest, ExecutedChildHoldsNoServerSocket) {
  Client client(port_);
  client.send(request("GET", "/app.js"));
  ASSERT_TRUE(client.read());  // accepted, and kept open for the next request
  const std::set<ino_t> server = sockets_on_port(port_);
  ASSERT_GE(server.size(), 2u) << "the listener and one connection";

  // A socket left inheritable on purpose shows that the listing sees what a child inherits.
  const int control = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(control, 0);
  struct stat control_status {};
  // The inode has to be read while the socket is open, since it is closed before the listing is
  // compared.
  ASSERT_EQ(::fstat(control, &control_status), 0);

  const fs::path listing = dir_ / "fds.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, listing.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  char ls[] = "/bin/ls";
  char long_form[] = "-l";
  // "self" is resolved by the process that opens the path, here ls, so the listing shows the
  // child's descriptors and not those of the test.
  char fd_dir[] = "/proc/self/fd";
  char* argv[] = {ls, long_form, fd_dir, nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(control);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::ifstream in(listing);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::set<ino_t> inherited = listed_sockets(text);
  // Without this check an empty or unreadable listing would let the loop below pass without having
  // shown anything.
  EXPECT_TRUE(inherited.contains(control_status.st_ino)) << text;
  for (ino_t socket : server) EXPECT_FALSE(inherited.contains(socket)) << socket << " in\n" << text;
}

// A plain socket connected to 127.0.0.1:`port`; whether the server has closed it is read with
// a receive time limit.
class RawConnection {
 public:
  // connect succeeds as soon as the system has queued the connection for the listener, so
  // connected() does not mean that the server has accepted it.
  explicit RawConnection(std::uint16_t port)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ =
        fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // recv gives up after ten seconds with an error other than ECONNRESET, so a connection the
    // server still holds gives false in closed_by_server.
    const timeval limit{10, 0};
    if (connected_) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool closed_by_server() const {
    char byte = 0;
    const ssize_t n = ::recv(fd_, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  int fd_;
  bool connected_ = false;
};

// The server shares the process's descriptor table with the GUI. In a process that may hold
// 128 descriptors, a crowd of idle connections must not keep a new request from being served.
TEST(DirectoryServiceDescriptors, IdleConnectionsMakeRoomForNewOnes) {
  std::random_device seed;
  const fs::path root = fs::temp_directory_path() / ("quillbox-crowd-" + std::to_string(seed()));
  fs::create_directories(root);
  std::ofstream(root / "index.html") << "<h1>home</h1>";
  // A failed ASSERT leaves the test at once, so cleaning up is left to destructors. kill_child is
  // declared later and therefore destroyed first: the server ends before its folder is removed.
  struct RemoveRoot {
    fs::path root;
    ~RemoveRoot() { fs::remove_all(root); }
  } remove_root{root};

  // Carries the port number from the child to the test as the raw bytes of a uint16_t; both ends
  // are the same program, so size and byte order agree.
  int channel[2];
  ASSERT_EQ(::pipe2(channel, O_CLOEXEC), 0);
  // The server gets a process of its own because a lowered hard limit cannot be raised again
  // without privileges and would stay in force for the tests that follow.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{128, 128};
    // _Exit ends the child without running the exit handlers it copied from the test program. The
    // different codes tell which step failed.
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(2);
    auto runtime = Runtime::create(2);
    if (!runtime) std::_Exit(3);
    const auto port = start_directory_service((*runtime)->context(), root, 0);
    if (!port) std::_Exit(4);
    if (::write(channel[1], &*port, sizeof *port) != sizeof *port) std::_Exit(5);
    while (true) ::pause();
  }
  ::close(channel[1]);
  struct KillChild {
    pid_t pid;
    ~KillChild() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } kill_child{child};
  std::uint16_t port = 0;
  pollfd ready{channel[0], POLLIN, 0};
  // The test has closed its writing end, so a child that dies early also wakes poll; the read then
  // gets no bytes and the next check fails at once, without waiting ten seconds.
  ASSERT_EQ(::poll(&ready, 1, 10'000), 1) << "the server did not start";
  ASSERT_EQ(::read(channel[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ::close(channel[0]);

  // This side needs room for the crowd itself.
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  // The soft limit may be raised up to the hard one. The 300 connections below need a descriptor
  // each on this side as well.
  own.rlim_cur = own.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &own);
  std::vector<std::unique_ptr<RawConnection>> crowd;
  // More than twice the 128 descriptors the server may hold, so it cannot keep them all and has to
  // close some to accept others.
  for (int i = 0; i < 300; ++i) {
    crowd.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(crowd.back()->connected()) << i;
  }

  const std::string host = "127.0.0.1:" + std::to_string(port);
  // Comes after the whole crowd and needs a descriptor of the server to be accepted, which is
  // there only if an idle connection has been given up.
  Client late(port);
  late.send(http_request("GET", "/index.html", host));
  const auto response = late.read();
  ASSERT_TRUE(response) << "a new request was not served";
  EXPECT_EQ(response->body(), "<h1>home</h1>");
  // The connections idle the longest made room.
  EXPECT_TRUE(crowd.front()->closed_by_server());
}
#endif

}  // namespace
}  // namespace quillbox::server
