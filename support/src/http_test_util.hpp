// Helpers shared by the HTTP client suites: canned answers and a fixture with a loopback server.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "loopback_server.hpp"
#include "support/http.hpp"

namespace support::http::test {

using namespace std::chrono_literals;
using loopback::Answer;
using loopback::Server;
using Clock = std::chrono::steady_clock;

inline Client make(Options options = {}) {
  auto c = Client::build(std::move(options));
  EXPECT_TRUE(c.ok());
  return std::move(c).value();
}

inline Answer body(std::string text, int status = 200) {
  Answer a;
  a.status = status;
  a.body = std::move(text);
  return a;
}

inline Answer delayed(std::chrono::milliseconds d, std::string text = "late") {
  Answer a = body(std::move(text));
  a.delay = d;
  return a;
}

// A loopback port with nothing listening on it.
inline std::string refused_url() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
}

class Http : public ::testing::Test {
 protected:
  Server server;
};

}  // namespace support::http::test
