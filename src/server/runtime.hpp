// The async runtime that carries the content server: one io_context run by worker threads. The
// thread that builds it stays free.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quillbox::server {

// The workers a runtime starts unless told otherwise: one. The server's only client is the
// application's own web engine, whose renderer, network and compositor processes want the
// machine's cores at the very moments it asks for files; one worker answers tens of thousands
// of small requests a second, sends large files with sendfile without blocking, and lets the
// connections go without strands or locks between threads.
constexpr unsigned default_worker_count() noexcept { return 1; }

// The number of threads that run `context` when a Runtime made it; 0 when it is not known.
std::size_t worker_count(boost::asio::execution_context& context) noexcept;

class Runtime {
 public:
  // Starts `threads` workers (0: default_worker_count()). An error text when a thread cannot be
  // started.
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
