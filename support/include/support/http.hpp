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

struct Response {
  long status = 0;
  Headers headers;   // names lower-cased, in arrival order
  std::string body;  // raw bytes, as received (after content decoding)

  bool success() const { return status >= 200 && status <= 299; }
};

struct Request {
  std::string method = "GET";  // GET or POST
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  // Replaces the client's own limit for this request only.
  std::optional<std::chrono::milliseconds> timeout;
};

struct Options {
  // Whole request, body included. nullopt: no limit.
  std::optional<std::chrono::milliseconds> timeout;
  // true: never through a proxy (the daemon on 127.0.0.1). false: HTTPS_PROXY / https_proxy /
  // ALL_PROXY / NO_PROXY are honoured, and only https URLs are accepted.
  bool direct = true;
  // A body larger than this fails the request.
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
  // Fails only when libcurl cannot make a handle.
  static Result<Client> build(Options options = {});

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Requests on one client run one at a time (a client is a connection); a second thread waits.
  Result<Response> send(const Request& request);
  Result<Response> get(std::string_view url);
  // POST with "content-type: application/json"; no body unless one is given.
  Result<Response> post_json(std::string_view url, std::optional<std::string> body = std::nullopt,
                             std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // Streams the body: `on_chunk` gets each piece as it arrives and returns false to stop early
  // (the result is then the status with an empty body). Statuses outside 2xx are not streamed:
  // their body is read whole (capped) and returned.
  Result<Response> stream(const Request& request,
                          const std::function<bool(std::string_view chunk)>& on_chunk);
  // The same, with `on_answer` called once the final status line and headers have arrived, so a
  // caller can tell a request that got no answer from a stream that broke afterwards, or refuse a
  // body by its declared length: answering false ends the transfer (the result is then an error).
  Result<Response> stream(const Request& request, const std::function<bool(std::string_view chunk)>& on_chunk,
                          const std::function<bool(long status, const Headers& headers)>& on_answer);

  const Options& options() const;

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace support::http
