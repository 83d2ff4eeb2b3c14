// The AT Protocol sign-in: one POST to the daemon, then its event stream until "signed_in" or
// "error"; the browser is opened for each "authorize" event.
#include <chrono>

#include "menubar/atproto.hpp"
#include "menubar/daemon.hpp"
#include "menubar/link.hpp"
#include "programs.hpp"
#include "support/text.hpp"

namespace vemlo::menubar::atproto {

namespace {

using Json = support::json::Json;

// 1,048,576 bytes, the most that may pile up without a blank line ending the event.
constexpr std::size_t kBufferCap = 1u << 20;

// Clears `signing_in` however the sign-in ends.
class Login {
 public:
  // The caller has already set the flag; this object only clears it. Sharing ownership keeps the
  // flag's holder alive until then.
  explicit Login(std::shared_ptr<Atproto> holder) : holder_(std::move(holder)) {}
  Login(const Login&) = delete;
  Login& operator=(const Login&) = delete;
  ~Login() { holder_->signing_in.store(false); }

 private:
  std::shared_ptr<Atproto> holder_;
};

// " @@Me.Example " becomes "me.example". A handle of only spaces or "@" signs comes out empty, and
// atproto_login turns that away.
std::string normalise(const std::string& handle) {
  std::string_view text = support::text::trim(handle);
  while (!text.empty() && text.front() == '@') text.remove_prefix(1);
  return support::text::to_lower(text);
}

bool web_link(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = support::text::to_lower(url.substr(0, colon));
  return scheme == "https" || scheme == "http";
}

}  // namespace

// Turns "event: authorize" and "data: {...}" lines into a name and a parsed document. Other lines,
// such as comments, are ignored, and a block lacking either part gives nullopt, which request
// skips.
std::optional<std::pair<std::string, Json>> sse_event(std::string_view block) {
  std::optional<std::string> name;
  std::optional<Json> data;
  while (!block.empty()) {
    auto end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // "data:" is the shorter of the two prefixes, with 5 characters, so nothing shorter can match.
    if (line.size() < 5) continue;
    if (line.rfind("event:", 0) == 0) {
      name = std::string(support::text::trim(support::text::lossy_utf8(line.substr(6))));
    } else if (line.rfind("data:", 0) == 0) {
      data = support::json::parse(support::text::trim(support::text::lossy_utf8(line.substr(5))));
    }
  }
  if (!name || !data) return std::nullopt;
  return std::make_pair(std::move(*name), std::move(*data));
}

// Prefers the text under "reason" in a JSON object; a body that is not JSON, or has no such
// string, falls back to the status.
std::string reason(std::string_view body, long status) {
  auto document = support::json::parse(body);
  if (document && document->is_object()) {
    auto it = document->find("reason");
    if (it != document->end() && it->is_string()) return it->get<std::string>();
  }
  return "The daemon answered " + support::http::status_text(status);
}

support::Status request(const platform::App& app, const std::string& handle) {
  auto limit = link(app).login_limit;
  auto client = support::http::Client::build({.timeout = limit});
  if (!client) return support::error(client.error());

  support::http::Request post{.method = "POST",
                              .url = daemon::url(app, "/v1/kestrun/atproto/login"),
                              .headers = {{"content-type", "application/json"}},
                              .body = support::json::write(Json{{"user_handle", handle}})};
  bool answered = false;
  // Unset while the sign-in is still going; the first event that settles it fills it and ends the
  // stream.
  std::optional<support::Status> outcome;
  std::string buffer;
  auto began = std::chrono::steady_clock::now();

  // Raw bytes are kept until a block is cut, so a character split between chunks survives.
  auto on_chunk = [&](std::string_view chunk) {
    buffer.append(chunk);
    std::size_t cut;
    // One chunk may complete several events, or none. For "a\n\nb" the cut is at 1: "a\n\n" is
    // handled and "b" waits for more bytes. Events after the settling one are not read.
    while (!outcome && (cut = buffer.find("\n\n")) != std::string::npos) {
      std::string block = buffer.substr(0, cut + 2);
      buffer.erase(0, cut + 2);
      auto event = sse_event(block);
      if (!event) continue;
      const auto& [name, data] = *event;
      if (name == "authorize") {
        // For data that is not an object, end() is just a placeholder; the check below tests
        // is_object() first and never looks at it.
        auto url = data.is_object() ? data.find("url") : data.end();
        if (!data.is_object() || url == data.end() || !url->is_string()) {
          outcome = support::error("The sign in came without a url");
        } else if (!web_link(url->get<std::string>())) {
          // Only web links leave the app.
          outcome = support::error("Could not open the browser: the address is not a web link");
        } else if (auto opened = open_url(app, url->get<std::string>()); !opened) {
          outcome = support::error("Could not open the browser: " + opened.error());
        }
      } else if (name == "signed_in") {
        outcome = support::Status();
      } else if (name == "error") {
        auto text = data.is_object() ? data.find("reason") : data.end();
        outcome = data.is_object() && text != data.end() && text->is_string()
                      ? support::error(text->get<std::string>())
                      : support::error("The sign in failed");
      }
    }
    // Checked after the cutting, so the buffer holds only an unfinished event and a long stream of
    // complete ones never reaches the cap.
    if (!outcome && buffer.size() > kBufferCap) {
      outcome = support::error("the sign in sent more than " + std::to_string(kBufferCap) +
                               " bytes without ending an event");
    }
    // Returning false stops the stream as soon as there is an outcome.
    return !outcome;
  };
  auto answer = client->stream(post, on_chunk, [&](long, const support::http::Headers&) {
    answered = true;
    return true;
  });

  // Comes before the client's own result, since a stream we stopped ourselves may be reported as a
  // failure.
  if (outcome) return *outcome;
  if (!answer) {
    // Only a request that got no headers and used up the whole limit is put down to the browser;
    // other failures keep the client's message.
    if (!answered && std::chrono::steady_clock::now() - began >= limit) {
      return support::error("The browser did not come back in time");
    }
    return support::error(answer.error());
  }
  if (!answer->success()) return support::error(reason(support::text::lossy_utf8(answer->body), answer->status));
  return support::error("The daemon closed the sign in before it finished");
}

void refresh(const platform::App& app) {
  auto client = support::http::Client::build({.timeout = std::chrono::seconds(5)});
  if (!client) return;
  poll(app, *client);
}

support::Status atproto_login(const platform::App& app, const std::string& handle) {
  std::string normalised = normalise(handle);
  if (normalised.empty()) return support::error("A handle is needed");
  auto atp = app.state<Atproto>();
  // exchange sets the flag and returns its old value in one step, so of two simultaneous calls
  // just one goes on.
  if (atp->signing_in.exchange(true)) return support::error("A sign-in is already waiting");
  support::Status outcome;
  {
    // The block ends before refresh, so signing_in is already false again when the poll runs.
    Login guard(atp);
    set(app, Pending{normalised});
    outcome = request(app, normalised);
  }
  // Runs after a failure too, because Pending was set above whatever the outcome.
  refresh(app);
  return outcome;
}

}  // namespace vemlo::menubar::atproto
