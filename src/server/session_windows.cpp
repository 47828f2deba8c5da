#include "server/session.hpp"

#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>

namespace quillbox::server {
namespace {

// The part of a large file read and written in one step.
constexpr std::size_t chunk_size = 1024 * 1024;

}  // namespace

void Session::prepare(tcp::socket& socket, error_code& ec) {
  socket.set_option(tcp::no_delay(true), ec);
}

// The header and a body in memory in one write, then a large file in chunks read from the file,
// each write asynchronous.
void Session::send() {
  const auto write = [this](const auto& bytes) {
    touch();
    boost::asio::async_write(socket_, bytes,
                             [self = shared_from_this()](error_code ec, std::size_t) {
                               if (self->closed_) return;
                               if (ec) return self->close();
                               self->send();
                             });
  };
  if (sent_ < head_out_.size() + body_.size()) {
    sent_ = head_out_.size() + body_.size();
    return write(std::array<boost::asio::const_buffer, 2>{boost::asio::buffer(head_out_),
                                                          boost::asio::buffer(body_)});
  }
  if (file_remaining_ == 0) return finish();
  if (chunk_.empty()) chunk_.resize(chunk_size);
  const auto n =
      read_at(reply_.file, file_offset_, chunk_.data(),
              static_cast<std::size_t>(std::min<std::uint64_t>(file_remaining_, chunk_.size())));
  if (n <= 0) return close();  // the file shrank, or cannot be read
  file_offset_ += static_cast<std::uint64_t>(n);
  file_remaining_ -= static_cast<std::uint64_t>(n);
  write(boost::asio::buffer(chunk_.data(), static_cast<std::size_t>(n)));
}

}  // namespace quillbox::server
