/*
 * Handles the outcome of an accept: a new socket becomes a session if admitted, and an error
 * either ends the listening or leads to another accept.
 */
#include "server/listener.hpp"

namespace quillbox::server {

// retry_ takes its executor from acceptor_, so the class must declare acceptor_ first.
Listener::Listener(tcp::acceptor acceptor, std::shared_ptr<Service> service,
                   std::function<void()> stopped)
    : acceptor_(std::move(acceptor)),
      retry_(acceptor_.get_executor()),
      service_(std::move(service)),
      stopped_(std::move(stopped)) {}

void Listener::start_session(tcp::socket socket) {
  auto admission = service_->connections.admit();
  if (!admission.admitted) {
    boost::system::error_code ignored;
    socket.close(ignored);
    return;
  }
  if (admission.evict) admission.evict->evict();
  std::make_shared<Session>(std::move(socket), service_)->start();
}

void Listener::on_error(boost::system::error_code ec) {
  namespace error = boost::asio::error;
  // These errors mean the acceptor was cancelled or closed, so no further accept is started.
  if (ec == error::operation_aborted || ec == error::bad_descriptor) {
    if (stopped_) stopped_();
    return;
  }
  // Out of descriptors or memory, or a connection reset before it was taken: keep serving.
  retry_.expires_after(std::chrono::milliseconds(50));
  // The captured pointer keeps the listener alive during the wait.
  retry_.async_wait([self = shared_from_this()](boost::system::error_code) { self->accept(); });
}

}  // namespace quillbox::server
