#pragma once

#include <string>
#include <string_view>

namespace support {

// RFC 4648 Base64, standard alphabet, padded with "=".
std::string base64(std::string_view bytes);

}  // namespace support
