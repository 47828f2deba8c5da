#include "server/session.hpp"

#include <boost/asio/post.hpp>

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace quillbox::server {
namespace {

// Bytes sent in one turn before the connection yields its thread to others.
constexpr std::uint64_t bytes_per_turn = 4 * 1024 * 1024;

}  // namespace

void Session::prepare(tcp::socket& socket, error_code& ec) {
  socket.set_option(tcp::no_delay(true), ec);
  socket.native_non_blocking(true, ec);
}

// The header and a body in memory with one sendmsg, a large file with sendfile from the file
// itself, on the socket's own descriptor until it would block.
void Session::send() {
  const int fd = socket_.native_handle();
  std::uint64_t sent = 0;
  while (true) {
    ssize_t n = 0;
    if (sent_ < head_out_.size() + body_.size()) {
      std::array<iovec, 2> parts{};
      std::size_t count = 0;
      if (sent_ < head_out_.size()) {
        parts[count++] = {const_cast<char*>(head_out_.data() + sent_), head_out_.size() - sent_};
      }
      const std::size_t body_sent = sent_ > head_out_.size() ? sent_ - head_out_.size() : 0;
      if (body_sent < body_.size()) {
        parts[count++] = {const_cast<char*>(body_.data() + body_sent), body_.size() - body_sent};
      }
      msghdr message{};
      message.msg_iov = parts.data();
      message.msg_iovlen = count;
      // No MSG_MORE before sendfile: holding the header back cost a third more CPU per
      // 100 KiB answer in the kernel's push path (perf), and fewer requests per second.
      n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
      if (n > 0) sent_ += static_cast<std::size_t>(n);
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
      boost::asio::post(socket_.get_executor(), [self = shared_from_this()] {
        if (!self->closed_) self->send();
      });
      return;
    }
  }
}

}  // namespace quillbox::server
