// The multi-threaded async runtime: one io_context run by one worker thread per logical
// processor. The thread that builds it stays free.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quillbox::server {

class Runtime {
 public:
  // Starts `threads` workers (0: std::thread::hardware_concurrency(), at least one).
  // An error text when a thread cannot be started.
  static std::expected<std::unique_ptr<Runtime>, std::string> create(unsigned threads = 0);

  boost::asio::io_context& context() noexcept { return context_; }
  std::size_t thread_count() const noexcept { return workers_.size(); }

  // Stops the context and joins the workers; tasks still pending are dropped.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

 private:
  Runtime(unsigned threads);
  void stop() noexcept;

  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::jthread> workers_;
};

}  // namespace quillbox::server
