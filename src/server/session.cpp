/*
 * Runs one connection as a chain of asynchronous steps: read() waits for a request, on_read() has
 * it answered, compose() lays out the bytes, send() writes them, and finish() returns to read() or
 * drains the socket before closing. Each pending handler holds a shared pointer that keeps the
 * session alive. A timer loop runs beside the chain and shares deadline_ and closed_ with it.
 * Since close() can come between two steps, the handlers of reads, writes and waits check closed_
 * first.
 */
#include "server/session.hpp"

#include "server/file_cache.hpp"

#include <boost/asio/post.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include <algorithm>

namespace quillbox::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Files up to this size go out with their header in one write; larger ones from the file
// itself, in send().
constexpr std::uint64_t inline_body_limit = 16 * 1024;

// A field sent on several lines becomes one list: "a" and then "b" give "a, b".
void append_field(std::string& to, beast::string_view value) {
  if (!to.empty()) to += ", ";
  to.append(value.data(), value.size());
}

}  // namespace

void RequestParser::on_request_impl(http::verb method, string_view, string_view target, int version,
                                    error_code&) {
  version_ = version;
  request_.method = method;
  request_.target.assign(target.data(), target.size());
  request_.version = static_cast<unsigned>(version);
}

void RequestParser::on_field_impl(http::field name, string_view, string_view value, error_code&) {
  switch (name) {
    case http::field::host:
      // The last Host wins, but the count still shows when there was more than one.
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

Session::Session(tcp::socket socket, std::shared_ptr<Service> service)
    : socket_(std::move(socket)), timer_(socket_.get_executor()), service_(std::move(service)) {}

Session::~Session() {
  if (!closed_) service_->connections.leave(*this);
}

void Session::evict() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    self->evicted_ = true;
    if (self->awaiting_request_) self->close();
  });
}

void Session::start() {
  error_code ec;
  prepare(socket_, ec);
  if (ec) return close();
  // Must come before watch(): deadline_ starts at the clock's epoch, and a timer armed with that
  // would close the connection at once.
  touch();
  watch();
  read();
}

void Session::touch() {
  deadline_ = clock::now() + service_->idle_timeout;
}

// touch() moves deadline_ but leaves the armed timer alone. With a 30 s timeout, a touch at 20 s
// lets the timer fire at 30 s, find the deadline at 50 s and wait again.
void Session::watch() {
  timer_.expires_at(deadline_);
  timer_.async_wait([self = shared_from_this()](error_code ec) {
    if (ec || self->closed_) return;
    if (clock::now() >= self->deadline_) return self->close();
    self->watch();
  });
}

void Session::read() {
  // An eviction that came while an answer was going out takes effect here.
  if (evicted_) return close();
  request_.clear();
  // A parser serves one message, so each request gets a new one. buffer_ is kept, as it may
  // already hold the start of the next request.
  parser_.emplace(request_);
  touch();
  awaiting_request_ = true;
  service_->connections.idle(shared_from_this());
  http::async_read(socket_, buffer_, *parser_,
                   [self = shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
}

void Session::on_read(error_code ec) {
  if (closed_) return;
  awaiting_request_ = false;
  service_->connections.busy(*this);
  if (ec) {
    // The parser's errors have a category of their own, which tells a bad request from a failed
    // socket. A client that left before or within a request gets no answer.
    const bool malformed =
        ec.category() == http::make_error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message;
    if (!malformed) return close();
    reply_.clear();
    reply_.status = http::status::bad_request;
    // Where a malformed request ends is unknown, so nothing after it can be read as another; its
    // version may not have been parsed either.
    keep_alive_ = false;
    version_ = 11;
  } else {
    handle_request(request_, service_->site, service_->cache.get(), reply_);
    keep_alive_ = parser_->keep_alive();
    version_ = parser_->version();
  }
  if (!compose()) return close();
  send();
}

bool Session::compose() {
  sent_ = 0;
  file_remaining_ = 0;
  body_ = {};
  const ServedFile* cached = reply_.cached.get();
  // The most common answer goes out with the header the cache formatted with the file.
  if (cached && reply_.status == http::status::ok && reply_.send_body && version_ == 11 &&
      keep_alive_ && reply_.length == cached->body.size()) {
    head_out_ = cached->head;
    body_ = cached->body;
    return true;
  }
  head_.clear();
  append_head(head_, reply_, version_, keep_alive_);
  head_out_ = head_;
  if (!reply_.send_body) return true;
  if (cached) {
    body_ = std::string_view(cached->body).substr(static_cast<std::size_t>(reply_.offset),
                                                  static_cast<std::size_t>(reply_.length));
    return true;
  }
  if (!reply_.file) {
    body_ = reply_.text;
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
  // resize() may have moved the string, and the view must now cover the file's bytes too.
  head_out_ = head_;
  return true;
}

void Session::finish() {
  // head_out_ and body_ may point into the cached file let go here; compose() sets them again
  // before send() next reads them.
  reply_.file = FileHandle();
  reply_.cached.reset();
  if (keep_alive_) return read();
  // Half-close, then drain what the client still sends so that the last answer is not
  // lost to a reset.
  error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  deadline_ =
      clock::now() + std::min<clock::duration>(service_->idle_timeout, std::chrono::seconds(2));
  drain();
}

void Session::drain() {
  socket_.async_read_some(asio::buffer(drain_buffer_),
                          [self = shared_from_this()](error_code ec, std::size_t) {
                            if (self->closed_) return;
                            if (ec) return self->close();
                            self->drain();
                          });
}

// Closing the socket ends the pending operations, whose handlers then stop at closed_. The flag
// also makes the session leave connections once, here or in the destructor.
void Session::close() {
  if (closed_) return;
  closed_ = true;
  error_code ec;
  socket_.close(ec);
  timer_.cancel();
  reply_.file = FileHandle();
  reply_.cached.reset();
  service_->connections.leave(*this);
}

}  // namespace quillbox::server
