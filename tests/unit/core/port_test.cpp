/*
 * Runs parse_port over a table that pairs each text with the port it must give, or with nullopt
 * where it must be refused.
 */
#include "core/port.hpp"

#include <gtest/gtest.h>

namespace quillbox {
namespace {

struct PortCase {
  std::string_view text;
  // Empty means refused, which differs from 0, a port that parses.
  std::optional<std::uint16_t> port;
};

// GoogleTest finds this by argument type and uses it to show the case's text.
void PrintTo(const PortCase& c, std::ostream* out) { *out << testing::PrintToString(std::string(c.text)); }

class ParsePort : public testing::TestWithParam<PortCase> {};

TEST_P(ParsePort, ReadsOnlyDecimalPortNumbers) {
  EXPECT_EQ(parse_port(GetParam().text), GetParam().port) << '"' << GetParam().text << '"';
}

// The value is limited, not the length: leading zeros before 65535 are accepted, while 65536 is
// one too many for 16 bits. One "+" may lead, but "-0" is refused although its value would fit.
INSTANTIATE_TEST_SUITE_P(
    Table, ParsePort,
    testing::Values(PortCase{"8080", 8080}, PortCase{"+8080", 8080}, PortCase{"08080", 8080},
                    PortCase{"0", 0}, PortCase{"+0", 0}, PortCase{"00", 0},
                    PortCase{"65535", 65535}, PortCase{"0000000000000065535", 65535},
                    PortCase{"1", 1}, PortCase{"", std::nullopt}, PortCase{"+", std::nullopt},
                    PortCase{"65536", std::nullopt}, PortCase{"99999999999999999999", std::nullopt},
                    PortCase{"-1", std::nullopt}, PortCase{"-0", std::nullopt},
                    PortCase{"++80", std::nullopt}, PortCase{"8080 ", std::nullopt},
                    PortCase{" 8080", std::nullopt}, PortCase{"80 80", std::nullopt},
                    PortCase{"80a", std::nullopt}, PortCase{"0x50", std::nullopt},
                    PortCase{"8080\n", std::nullopt}, PortCase{"\xd9\xa8", std::nullopt}));

}  // namespace
}  // namespace quillbox
