/*
 * Checks the encoder against fixed pairs that cover each remainder length and bytes above 0x7F.
 */
#include "support/base64.hpp"

#include <gtest/gtest.h>

namespace support {
namespace {

TEST(Base64, Rfc4648Vectors) {
  struct Case {
    // Strings with their own length, so the zero byte in the last case counts.
    std::string in, out;
  } cases[] = {{"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
               {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& c : cases) EXPECT_EQ(base64(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace support
