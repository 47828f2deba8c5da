// One connection of the service: reads requests, answers each in turn, and closes when the
// client goes, when it is idle too long or when it must make room for another.
#pragma once

#include "server/admission.hpp"
#include "server/file.hpp"
#include "server/file_cache.hpp"
#include "server/handler.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox::server {

// What every connection of one service shares.
struct Service {
  Service(Site site, std::chrono::steady_clock::duration idle_timeout, std::size_t limit,
          bool one_thread)
      : site(std::move(site)),
        idle_timeout(idle_timeout),
        one_thread(one_thread),
        cache(FileCache::for_site(this->site)),
        connections(limit) {}

  const Site site;
  const std::chrono::steady_clock::duration idle_timeout;
  // One thread runs every connection: their handlers never run at once, and need no strand.
  const bool one_thread;
  // The site's small files; null when their entries could not be trusted (FileCache::for_site).
  const std::unique_ptr<FileCache> cache;
  Connections connections;
};

// Keeps only the request parts the service uses; a body is read and dropped.
class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  explicit RequestParser(Request& request) : request_(request) {}
  int version() const noexcept { return version_; }

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::system::error_code;

  void on_request_impl(boost::beast::http::verb method, string_view, string_view target,
                       int version, error_code&) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field name, string_view, string_view value,
                     error_code&) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override {
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  Request& request_;
  int version_ = 11;
};

class Session final : public AdmittedConnection, public std::enable_shared_from_this<Session> {
 public:
  using tcp = boost::asio::ip::tcp;

  Session(tcp::socket socket, std::shared_ptr<Service> service);
  // A session dropped unclosed, by a context that stopped, still gives back its place.
  ~Session() override;

  // Closes the connection to make room for another, on its own strand: at once if it still
  // waits for a request, else once its answer is out.
  void evict() override;

  void start();

 private:
  using clock = std::chrono::steady_clock;
  using error_code = boost::system::error_code;

  // Sets an accepted socket up for the session (session_posix.cpp, session_windows.cpp).
  static void prepare(tcp::socket& socket, error_code& ec);

  void touch();
  void watch();
  void read();
  void on_read(error_code ec);
  // Points head_out_ and body_ at what goes out: the header formatted into head_ (with a small
  // file's bytes after it) or kept with a cached file, and a body held in memory.
  bool compose();
  // Sends what is left of head_out_ and body_, then of the file; finish() once all is out
  // (session_posix.cpp, session_windows.cpp).
  void send();
  void finish();
  void drain();
  void close();

  tcp::socket socket_;
  boost::asio::steady_timer timer_;
  std::shared_ptr<Service> service_;
  boost::beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  Request request_;
  Reply reply_;
  std::string head_;
  std::string_view head_out_;
  std::string_view body_;
  std::size_t sent_ = 0;  // of head_out_ and body_
  std::uint64_t file_offset_ = 0;
  std::uint64_t file_remaining_ = 0;
  // Where a file goes out read into memory (Windows), the part of it on its way.
  std::vector<char> chunk_;
  clock::time_point deadline_;
  int version_ = 11;
  bool keep_alive_ = false;
  bool closed_ = false;
  bool awaiting_request_ = false;
  bool evicted_ = false;
  std::array<char, 512> drain_buffer_{};
};

}  // namespace quillbox::server
