// The lines the program writes: on standard output, on standard error, and when neither can
// be written.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <csignal>
#include <iostream>
#include <string>

#include "core/diagnostics.hpp"
#include "fixture.hpp"

namespace quillbox {
namespace {

using testing_support::captured_after;
using testing_support::captured_errors_after;

TEST(PrintLine, OneFlushedLine) {
  EXPECT_EQ(captured_after([] { print_line("hello 世界"); }), "hello 世界\n");
  EXPECT_EQ(captured_after([] { print_line("two\nlines\r"); }), "two lines \n");
}

TEST(Warn, OneLineOnStandardErrorOnly) {
  std::string out;
  const auto errors =
      captured_errors_after([&] { out = captured_after([] { warn("state lost\nagain"); }); });
  EXPECT_EQ(errors, "quillbox: state lost again\n");
  EXPECT_EQ(out, "");
}

#ifndef _WIN32
// POSIX pipes and SIGPIPE: how a launcher's closed standard output looks on Linux.
TEST(PrintLine, ClosedOrBrokenStandardOutputIsNotFatal) {
  std::signal(SIGPIPE, SIG_IGN);  // as the runtime does
  std::cout.flush();
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);

  ::close(STDOUT_FILENO);
  print_line("lost while closed");
  EXPECT_TRUE(std::cout.good());

  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ::close(pipe_ends[0]);
  ::dup2(pipe_ends[1], STDOUT_FILENO);
  ::close(pipe_ends[1]);
  print_line("lost in a broken pipe");
  EXPECT_TRUE(std::cout.good());

  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  EXPECT_EQ(captured_after([] { print_line("back"); }), "back\n");
}
#endif

}  // namespace
}  // namespace quillbox
