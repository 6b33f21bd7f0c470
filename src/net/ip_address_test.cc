/*
 * Checks which texts parseIpAddress accepts, which family it reports and how it lays out the
 * bytes. The first test covers acceptance and family with a table of valid literals and near
 * misses. The second compares all 16 bytes, including the zeros after an IPv4 address.
 */
#include "net/ip_address.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(IpAddressTest, ReadsEitherFamilyAndNothingElse) {
  struct Case {
    // A std::string with an explicit length, since a const char* would lose everything from the
    // embedded NUL on.
    std::string text;
    bool ok;
    bool v6;
  } cases[] = {
      {"10.1.2.3", true, false},
      {"255.255.255.255", true, false},
      {"0.0.0.0", true, false},
      {"::1", true, true},
      {"::", true, true},
      {"2001:DB8::1", true, true},
      {"1:2:3:4:5:6:7:8", true, true},
      {"::ffff:127.0.0.1", true, true},
      {"1:2:3:4:5:6:1.2.3.4", true, true},
      // Near misses.
      {"", false, false},
      {"256.1.2.3", false, false},
      {"10.1.2", false, false},
      {"10.1.2.3.4", false, false},
      {"010.1.2.3", false, false},  // no octal parts
      {"10.1.2.3 ", false, false},
      {"[::1]", false, false},
      {"::1%eth0", false, false},
      {"1::2::3", false, false},
      {"1:2:3:4:5:6:7:8:9", false, false},
      {"1:2:3:4:5:6:7", false, false},
      {"12345::", false, false},
      {"::1.2.3.256", false, false},
      {"books.example", false, false},
      // A NUL byte would end the text early for the C library.
      {std::string("::1\0junk", 8), false, false},
      {std::string("10.1.2.3\0", 9), false, false},
  };
  for (const Case& c : cases) {
    std::optional<IpAddress> ip = parseIpAddress(c.text);
    // PrintToString makes an embedded NUL visible in the message.
    ASSERT_EQ(ip.has_value(), c.ok) << testing::PrintToString(c.text);
    if (ip) {
      EXPECT_EQ(ip->v6, c.v6) << c.text;
    }
  }
}

TEST(IpAddressTest, BytesInNetworkOrder) {
  std::optional<IpAddress> v4 = parseIpAddress("10.1.2.3");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->bytes, (std::array<uint8_t, 16>{10, 1, 2, 3, 0, 0, 0, 0, 0, 0,
                                                0, 0, 0, 0, 0, 0}));
  // The "::" fills whatever the written groups leave: 4 bytes before it and 6 after it make 10, so
  // 6 zero bytes stand between.
  std::optional<IpAddress> v6 = parseIpAddress("2001:db8::ffff:10.1.2.3");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->bytes,
            (std::array<uint8_t, 16>{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0,
                                     0xff, 0xff, 10, 1, 2, 3}));
}

}  // namespace
