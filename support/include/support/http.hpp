// The HTTP client: libcurl, one client per role with its own time limit, connections kept
// alive across requests of the same client. Calls to the daemon never use a proxy.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace support::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// An answer whose status arrived. Its body may still have broken off afterwards (a dropped
// connection, the time limit, the body cap): then `body` holds the transport sentence instead of
// the bytes, so a caller that needs the body cannot take a part of it for the whole, while one
// that needs only the status still has it.
struct Response {
  long status = 0;
  Headers headers;  // names lower-cased, in arrival order
  // The raw bytes, as received (after content decoding), when they arrived whole.
  Result<std::string> body = std::string();

  bool success() const { return status >= 200 && status <= 299; }
};

struct Request {
  std::string method = "GET";  // GET or POST
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  // Replaces the client's own limit for this request only.
  std::optional<std::chrono::milliseconds> timeout;
  // Replaces the client's body cap for this request only.
  std::optional<std::size_t> max_body;
};

struct Options {
  // Whole request, body included. nullopt: no limit.
  std::optional<std::chrono::milliseconds> timeout;
  // true: never through a proxy (the daemon on 127.0.0.1). false: HTTPS_PROXY / https_proxy /
  // ALL_PROXY / NO_PROXY are honoured, and only https URLs are accepted.
  bool direct = true;
  // A body larger than this cannot be read (it counts as broken off).
  std::size_t max_body = 16u << 20;
};

// "503 Service Unavailable"; "<unknown status code>" after the number when it has no reason phrase,
// e.g. "599 <unknown status code>".
std::string status_text(long status);

// The failure text for a request that got no answer (refused, timed out, any transport failure):
// "error sending request for url (" + url + ")".
std::string send_error(std::string_view url);

class Client {
 public:
  // Fails only when libcurl cannot be loaded (the sentence says why) or cannot make a handle.
  static Result<Client> build(Options options = {});

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Requests on one client run one at a time (a client is a connection); a second thread waits.
  // A request fails only when no status arrived (the failure is `send_error`); a body that breaks
  // off after the status is a Response whose `body` is that failure.
  Result<Response> send(const Request& request);
  Result<Response> get(std::string_view url);
  // POST with "content-type: application/json"; no body unless one is given.
  Result<Response> post_json(std::string_view url, std::optional<std::string> body = std::nullopt,
                             std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // Streams the body: `on_chunk` gets each piece as it arrives and returns false to stop early
  // (the result is then the status with an empty body). Statuses outside 2xx are not streamed:
  // their body is read whole (capped) and returned. A stream that breaks off is a Response whose
  // `body` is the failure.
  Result<Response> stream(const Request& request,
                          const std::function<bool(std::string_view chunk)>& on_chunk);

  const Options& options() const;

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace support::http
