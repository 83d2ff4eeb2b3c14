// One libcurl easy handle per client: the handle keeps its connection open between requests,
// and every request resets the options first, so nothing of one request (its time limit above
// all) carries over to the next. libcurl itself is loaded with the first client (curl_library).
#include "support/http.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <limits>
#include <mutex>

#include "curl_library.hpp"

namespace support::http {
namespace {

using detail::CurlLibrary;

// Only reached once a client exists, so with the library loaded.
const CurlLibrary& lib() { return detail::curl().value(); }

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char); }

// Header values go onto the wire as given: a line break would start a header of its own.
bool is_header_value(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool has_header(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { lib().slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// The status code of a status line ("HTTP/1.1 404 Not Found", "HTTP/2 200"), 0 when unreadable.
long status_of(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  long code = 0;
  for (const char c : line.substr(space + 1, 3)) {
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

// What one transfer collects; the callbacks below get it as their user pointer.
struct Transfer {
  CURL* handle = nullptr;
  std::size_t max_body = 0;
  const std::function<bool(std::string_view)>* on_chunk = nullptr;
  enum class Mode { Undecided, Stream, Collect } mode = Mode::Undecided;
  // The final status, once its line has arrived: from then on a failure breaks the body only.
  long status = 0;
  bool stopped = false;
  std::exception_ptr thrown;
  Headers headers;
  std::string body;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // Each status line starts a new header block (interim 1xx answers, a proxy's CONNECT answer).
  if (line.substr(0, 5) == "HTTP/") {
    t.headers.clear();
    if (const long code = status_of(line); code >= 200) t.status = code;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    t.headers.emplace_back(lower(trim_blanks(line.substr(0, colon))), std::string(trim_blanks(line.substr(colon + 1))));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view chunk(data, size * count);
  if (t.mode == Transfer::Mode::Undecided) {
    long status = 0;
    lib().easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    t.mode = t.on_chunk != nullptr && status >= 200 && status <= 299 ? Transfer::Mode::Stream
                                                                     : Transfer::Mode::Collect;
  }
  if (t.mode == Transfer::Mode::Stream) {
    try {
      if ((*t.on_chunk)(chunk)) return chunk.size();
    } catch (...) {
      // Never let an exception unwind through libcurl; it is rethrown after the transfer.
      t.thrown = std::current_exception();
    }
    t.stopped = true;
    return 0;
  }
  if (chunk.size() > t.max_body - t.body.size()) return 0;  // over the cap: the body breaks off
  t.body.append(chunk);
  return chunk.size();
}

curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* addr) {
  // Close-on-exec from the start, so no child we spawn ever holds one of our connections.
  return socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

long limit_ms(std::optional<std::chrono::milliseconds> limit) {
  if (!limit) return 0;  // libcurl: no limit
  // libcurl reads 0 as "no limit"; the shortest real limit is 1 ms.
  return static_cast<long>(std::max<std::chrono::milliseconds::rep>(limit->count(), 1));
}

// The request's headers as libcurl takes them, or why they cannot be sent.
Result<Slist> header_list(const Headers& given, bool has_body) {
  Slist list;
  auto add = [&](const std::string& line) {
    curl_slist* head = lib().slist_append(list.get(), line.c_str());
    if (head != nullptr && !list) list.reset(head);
    return head != nullptr;
  };
  for (const auto& [name, value] : given) {
    if (!is_token(name) || !is_header_value(value)) return error("invalid HTTP header \"" + name + "\"");
    // "name;" is libcurl's way to send a header with an empty value.
    if (!add(value.empty() ? name + ";" : name + ": " + value)) return error("out of memory");
  }
  // No "Expect: 100-continue" round trip, and no made-up form content type.
  if (!add("Expect:")) return error("out of memory");
  if (has_body && !has_header(given, "content-type") && !add("Content-Type:")) return error("out of memory");
  return list;
}

}  // namespace

std::string send_error(std::string_view url) {
  return "error sending request for url (" + std::string(url) + ")";
}

struct Client::Impl {
  explicit Impl(Options o, CURL* h) : options(std::move(o)), handle(h) {}
  ~Impl() { lib().easy_cleanup(handle); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  Result<Response> perform(const Request& request, const std::function<bool(std::string_view)>* on_chunk);

  const Options options;
  CURL* const handle;
  std::mutex mu;  // one request at a time: the handle is one connection
};

Result<Response> Client::Impl::perform(const Request& request,
                                       const std::function<bool(std::string_view)>* on_chunk) {
  const CurlLibrary& curl = lib();
  if (!is_token(request.method)) return error("invalid HTTP method \"" + request.method + "\"");
  const bool has_body = request.body.has_value() || request.method == "POST";
  auto list = header_list(request.headers, has_body);
  if (!list) return error(list.error());
  const Slist headers = std::move(list).value();

  std::lock_guard lock(mu);
  curl.easy_reset(handle);
  Transfer t;
  t.handle = handle;
  t.max_body = request.max_body.value_or(options.max_body);
  t.on_chunk = on_chunk;

  curl.easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl.easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (options.direct) {
    // An empty proxy turns off every proxy, including the environment's and NO_PROXY.
    curl.easy_setopt(handle, CURLOPT_PROXY, "");
    curl.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  } else {
    curl.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  }
  curl.easy_setopt(handle, CURLOPT_TIMEOUT_MS, limit_ms(request.timeout ? request.timeout : options.timeout));
  curl.easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl.easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl.easy_setopt(handle, CURLOPT_HEADERDATA, &t);
  curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl.easy_setopt(handle, CURLOPT_WRITEDATA, &t);
  if (on_chunk == nullptr) {
    // Refuses early a body whose announced length is already over the cap.
    const auto cap = std::min<std::size_t>(t.max_body, std::numeric_limits<curl_off_t>::max());
    curl.easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
  }

  if (request.method == "HEAD") {
    curl.easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (has_body) {
    // A given size, even 0, makes libcurl send Content-Length rather than a chunked body.
    static const std::string EMPTY;
    const std::string& body = request.body ? *request.body : EMPTY;
    curl.easy_setopt(handle, CURLOPT_POST, 1L);
    curl.easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl.easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  } else {
    curl.easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  }
  const bool plain = request.method == "POST" || request.method == "HEAD" ||
                     (request.method == "GET" && !request.body);
  if (!plain) {
    curl.easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode rc = curl.easy_perform(handle);
  // The handle keeps pointers to our header list and body; drop them before they go.
  curl.easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  curl.easy_setopt(handle, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
  if (t.thrown) std::rethrow_exception(t.thrown);

  Response response;
  response.headers = std::move(t.headers);
  if (t.stopped) {
    curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
  }
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && !options.direct) {
    return error("only https is allowed for url (" + request.url + ")");
  }
  if (rc != CURLE_OK) {
    if (t.status == 0) return error(send_error(request.url));
    // The status stands; only the body is lost, and none of it is handed on.
    response.status = t.status;
    response.body = error(send_error(request.url));
    return response;
  }
  curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(t.body);
  return response;
}

Result<Client> Client::build(Options options) {
  const auto& curl = detail::curl();
  if (!curl) return error(curl.error());
  CURL* handle = curl->easy_init();
  if (handle == nullptr) return error("could not create an HTTP client");
  return Client(std::make_unique<Impl>(std::move(options), handle));
}

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Response> Client::send(const Request& request) {
  if (!impl_) return error("the HTTP client was moved away");
  return impl_->perform(request, nullptr);
}

Result<Response> Client::get(std::string_view url) {
  Request request;
  request.url = std::string(url);
  return send(request);
}

Result<Response> Client::post_json(std::string_view url, std::optional<std::string> body,
                                   std::optional<std::chrono::milliseconds> timeout) {
  Request request;
  request.method = "POST";
  request.url = std::string(url);
  request.headers.emplace_back("content-type", "application/json");
  request.body = std::move(body);
  request.timeout = timeout;
  return send(request);
}

Result<Response> Client::stream(const Request& request,
                                const std::function<bool(std::string_view chunk)>& on_chunk) {
  if (!impl_) return error("the HTTP client was moved away");
  return impl_->perform(request, &on_chunk);
}

const Options& Client::options() const { return impl_->options; }

}  // namespace support::http
