/*
 * Pins the exact wording of two text builders, the status line text made from a numeric code and
 * the message for a request that could not be sent, by comparing whole strings.
 */
#include <gtest/gtest.h>

#include "support/http.hpp"

namespace support::http {
namespace {

TEST(HttpStatusText, StandardPhrasesAndTheUnknownMarker) {
  // Rows with the marker cover unassigned codes among the assigned ones, such as 306 and 419, and
  // 0, which is no HTTP status. The number must still come first, so 0 gives "0 <unknown status
  // code>".
  const std::pair<long, const char*> cases[] = {
      {100, "100 Continue"},
      {102, "102 Processing"},
      {103, "103 Early Hints"},
      {200, "200 OK"},
      {208, "208 Already Reported"},
      {226, "226 IM Used"},
      {308, "308 Permanent Redirect"},
      {404, "404 Not Found"},
      {409, "409 Conflict"},
      {418, "418 I'm a teapot"},
      {421, "421 Misdirected Request"},
      {422, "422 Unprocessable Entity"},
      {425, "425 Too Early"},
      {429, "429 Too Many Requests"},
      {431, "431 Request Header Fields Too Large"},
      {451, "451 Unavailable For Legal Reasons"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {506, "506 Variant Also Negotiates"},
      {508, "508 Loop Detected"},
      {511, "511 Network Authentication Required"},
      {306, "306 <unknown status code>"},
      {419, "419 <unknown status code>"},
      {509, "509 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {0, "0 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text);
}

TEST(HttpSendError, NamesTheUrl) {
  // The URL must appear unchanged between the parentheses, port and final slash included.
  EXPECT_EQ(send_error("http://127.0.0.1:1729/"), "error sending request for url (http://127.0.0.1:1729/)");
}

}  // namespace
}  // namespace support::http
