/*
 * Encodes bytes in groups of three as four alphabet characters, then pads a final group of one or
 * two bytes.
 */
#include "support/base64.hpp"

namespace support {

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The unsigned casts keep a byte of 0x80 or more from sign-extending over its neighbours'
    // bits.
    unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], kAlphabet[n & 63]};
  }
  if (std::size_t left = bytes.size() - i) {
    // A lone "f" (0x66) gives 25 and 32, so "Zg==".
    unsigned n = (unsigned char)bytes[i] << 16 | (left == 2 ? (unsigned char)bytes[i + 1] << 8 : 0);
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], left == 2 ? kAlphabet[(n >> 6) & 63] : '=', '='};
  }
  return out;
}

}  // namespace support
