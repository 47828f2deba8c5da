#include "server/admission.hpp"
#include "server/limits.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillbox::server {
namespace {

TEST(ConnectionLimit, AQuarterOfTheDescriptorsWithinBounds) {
  struct Case {
    std::optional<std::uint64_t> descriptors;
    std::size_t connections;
  };
  const Case cases[] = {
      {.descriptors = std::nullopt, .connections = 4096},  // no limit (Windows)
      {.descriptors = 0, .connections = 16},
      {.descriptors = 128, .connections = 32},
      {.descriptors = 1024, .connections = 256},
      {.descriptors = 16384, .connections = 4096},
      {.descriptors = std::uint64_t{1} << 40, .connections = 4096},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(connection_limit_for(c.descriptors), c.connections)
        << (c.descriptors ? std::to_string(*c.descriptors) : "none");
  }
}

// A connection as a session holds its place: idle while it waits for a request, busy while it
// answers one.
class Connection final : public AdmittedConnection {
 public:
  void evict() override {}
};

struct ConnectionsTest : ::testing::Test {
  // Admits a connection that then waits for its first request.
  std::shared_ptr<Connection> open_idle() {
    const auto admission = connections.admit();
    EXPECT_TRUE(admission.admitted);
    EXPECT_EQ(admission.evict, nullptr);
    auto connection = std::make_shared<Connection>();
    connections.idle(connection);
    return connection;
  }

  Connections connections{3};
};

TEST_F(ConnectionsTest, AtTheLimitTheConnectionIdleTheLongestMakesRoom) {
  std::vector<std::shared_ptr<Connection>> open{open_idle(), open_idle(), open_idle()};
  // The first takes a request and waits again: now the second has waited the longest.
  connections.busy(*open[0]);
  connections.idle(open[0]);

  for (const auto& expected : {open[1], open[2], open[0]}) {
    const auto admission = connections.admit();
    EXPECT_TRUE(admission.admitted);
    EXPECT_EQ(admission.evict, expected);
  }
  // Each was chosen once: with none left waiting, the next is refused.
  EXPECT_FALSE(connections.admit().admitted);
}

TEST_F(ConnectionsTest, BusyConnectionsAreNeverClosedForANewOne) {
  std::vector<std::shared_ptr<Connection>> open{open_idle(), open_idle(), open_idle()};
  for (const auto& connection : open) connections.busy(*connection);

  const auto refused = connections.admit();
  EXPECT_FALSE(refused.admitted);
  EXPECT_EQ(refused.evict, nullptr);
  // A refused connection takes no place: once one leaves, the next comes in with none closed.
  connections.leave(*open[0]);
  const auto admission = connections.admit();
  EXPECT_TRUE(admission.admitted);
  EXPECT_EQ(admission.evict, nullptr);
}

// A session whose last holder lets go while the listener looks for a connection to close:
// `meanwhile` runs between the end of its life and its leave(), as the listener's thread may.
class GoingAway final : public AdmittedConnection {
 public:
  explicit GoingAway(Connections& connections) : connections_(connections) {}
  ~GoingAway() override {
    if (meanwhile) meanwhile();
    connections_.leave(*this);
  }
  void evict() override {}
  std::function<void()> meanwhile;

 private:
  Connections& connections_;
};

TEST(Connections, AConnectionGoingAwayIsPassedOverAndLeavesItsPlaceOnce) {
  Connections connections(2);
  ASSERT_TRUE(connections.admit().admitted);
  auto going = std::make_shared<GoingAway>(connections);
  connections.idle(going);
  ASSERT_TRUE(connections.admit().admitted);
  auto other = std::make_shared<Connection>();
  connections.idle(other);

  Connections::Admission during;
  going->meanwhile = [&] { during = connections.admit(); };
  going.reset();
  EXPECT_TRUE(during.admitted);
  EXPECT_EQ(during.evict, other);  // the one going away cannot be closed: the next one is

  // The closed one leaves; then one place is taken (the new connection), one free.
  connections.leave(*other);
  const auto next = connections.admit();
  EXPECT_TRUE(next.admitted);
  EXPECT_EQ(next.evict, nullptr);
  EXPECT_FALSE(connections.admit().admitted);
}

TEST(Connections, ALimitOfZeroStillKeepsOne) {
  Connections connections(0);
  EXPECT_TRUE(connections.admit().admitted);
  EXPECT_FALSE(connections.admit().admitted);  // the first was never idle
}

}  // namespace
}  // namespace quillbox::server
