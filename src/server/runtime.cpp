#include "server/runtime.hpp"

#ifndef _WIN32
#include <signal.h>
#endif

#include <cstdio>
#include <exception>
#include <system_error>

namespace quillbox::server {
namespace {

// Records on the context how many workers run it, for worker_count().
class WorkerCount final : public boost::asio::execution_context::service {
 public:
  using key_type = WorkerCount;
  static inline boost::asio::execution_context::id id;

  explicit WorkerCount(boost::asio::execution_context& owner, std::size_t count = 0)
      : service(owner), count(count) {}
  const std::size_t count;

 private:
  void shutdown() override {}
};

}  // namespace

std::size_t worker_count(boost::asio::execution_context& context) noexcept {
  if (!boost::asio::has_service<WorkerCount>(context)) return 0;
  return boost::asio::use_service<WorkerCount>(context).count;
}

// A concurrency hint of 1 lets Asio's scheduler skip the locking that several threads need.
Runtime::Runtime(unsigned threads)
    : context_(static_cast<int>(threads)), guard_(boost::asio::make_work_guard(context_)) {
  boost::asio::make_service<WorkerCount>(context_, threads);
}

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::create(unsigned threads) {
  if (threads == 0) threads = default_worker_count();
  std::unique_ptr<Runtime> runtime;
  try {
    runtime.reset(new Runtime(threads));
    runtime->workers_.reserve(threads);
#ifndef _WIN32
    // Workers block SIGPIPE: sendfile to a peer that has gone would otherwise end the process.
    sigset_t pipe_only, previous;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    struct RestoreMask {
      sigset_t mask;
      ~RestoreMask() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } restore{previous};
#endif
    for (unsigned i = 0; i < threads; ++i) {
      runtime->workers_.emplace_back([context = &runtime->context_] {
        // A task that throws loses its own work only; the worker goes on with the others.
        while (true) {
          try {
            context->run();
            return;
          } catch (const std::exception& error) {
            std::fprintf(stderr, "async task failed: %s\n", error.what());
          }
        }
      });
    }
  } catch (const std::exception& error) {
    if (runtime) runtime->stop();
    return std::unexpected(std::string("cannot build the async runtime: ") + error.what());
  }
  return runtime;
}

void Runtime::stop() noexcept {
  guard_.reset();
  context_.stop();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

Runtime::~Runtime() { stop(); }

}  // namespace quillbox::server
