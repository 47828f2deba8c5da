#include "server/listener.hpp"
#include "server/service.hpp"

#include <boost/asio/strand.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quillbox::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

std::expected<tcp::acceptor, error_code> listen_on_loopback(asio::io_context& context,
                                                            std::uint16_t port) {
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  tcp::acceptor acceptor(context);
  error_code ec;
  const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle < 0) return std::unexpected(error_code(errno, asio::error::get_system_category()));
  acceptor.assign(endpoint.protocol(), handle, ec);
  if (ec) ::close(handle);
  // On Windows this option would let the bind take a port that another socket holds.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) acceptor.native_non_blocking(true, ec);  // accept4 takes what waits, then returns
  if (ec) return std::unexpected(ec);
  return acceptor;
}

// accept4 with SOCK_CLOEXEC: Asio's accept leaves the new descriptor inheritable until a later
// fcntl, a gap in which another thread's fork and exec would take it along.
void Listener::accept() {
  acceptor_.async_wait(tcp::acceptor::wait_read, [self = shared_from_this()](error_code ec) {
    if (ec) return self->on_error(ec);
    for (int taken = 0; taken < 64; ++taken) {
      const int fd = ::accept4(self->acceptor_.native_handle(), nullptr, nullptr,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return self->on_error(error_code(errno, asio::error::get_system_category()));
      }
      tcp::socket socket = self->service_->one_thread
                               ? tcp::socket(self->acceptor_.get_executor())
                               : tcp::socket(asio::make_strand(self->acceptor_.get_executor()));
      socket.assign(tcp::v4(), fd, ec);
      if (ec) {
        ::close(fd);
        continue;
      }
      self->start_session(std::move(socket));
    }
    self->accept();
  });
}

}  // namespace quillbox::server
