// The service's listener: takes each connection, each on a strand of its own, and starts its
// session when the admission rules let it in.
#pragma once

#include "server/session.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <memory>

namespace quillbox::server {

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  using tcp = boost::asio::ip::tcp;

  Listener(tcp::acceptor acceptor, std::shared_ptr<Service> service, std::function<void()> stopped);

  // Takes the connections that come from now on, none of them inherited by the processes
  // the program starts (listener_posix.cpp, listener_windows.cpp).
  void accept();

 private:
  void start_session(tcp::socket socket);
  void on_error(boost::system::error_code ec);

  tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;
  std::shared_ptr<Service> service_;
  std::function<void()> stopped_;
};

}  // namespace quillbox::server
