#include "server/listener.hpp"
#include "server/service.hpp"

#include <boost/asio/strand.hpp>

#include <windows.h>

namespace quillbox::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

std::expected<tcp::acceptor, error_code> listen_on_loopback(asio::io_context& context,
                                                            std::uint16_t port) {
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  tcp::acceptor acceptor(context);
  error_code ec;
  // Asio needs an overlapped socket for its asynchronous calls.
  const SOCKET handle = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (handle == INVALID_SOCKET) {
    return std::unexpected(error_code(::WSAGetLastError(), asio::error::get_system_category()));
  }
  acceptor.assign(endpoint.protocol(), handle, ec);
  // The acceptor owns the handle only once assign has succeeded; until then it must be closed by
  // hand.
  if (ec) ::closesocket(handle);
  // Each step runs only while ec is clear, so the first error is the one returned.
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec);
  return acceptor;
}

void Listener::accept() {
  acceptor_.async_accept(
      service_->one_thread ? asio::any_io_executor(acceptor_.get_executor())
                           : asio::any_io_executor(asio::make_strand(acceptor_.get_executor())),
      [self = shared_from_this()](error_code ec, tcp::socket socket) {
        // No accept here: on_error starts the next one itself after its delay.
        if (ec) return self->on_error(ec);
        // Not inherited by the processes that the program starts.
        SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket.native_handle())),
                             HANDLE_FLAG_INHERIT, 0);
        self->start_session(std::move(socket));
        self->accept();
      });
}

}  // namespace quillbox::server
