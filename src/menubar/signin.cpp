// The sign-in reads the daemon's stream through the shared event-stream parser: raw bytes wait
// until a block is cut, so a character split between chunks comes out whole.
#include "menubar/signin.hpp"

#include <chrono>

#include "menubar/atproto.hpp"
#include "menubar/link.hpp"
#include "support/http.hpp"
#include "support/text.hpp"

namespace vemlo::menubar::atproto {

namespace {

using Json = support::json::Json;

constexpr std::size_t kBlockCap = 1u << 20;
constexpr std::chrono::milliseconds kClockSlack{5};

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

std::string trimmed(std::string_view raw) {
  std::string text = support::text::lossy_utf8(raw);
  return std::string(support::text::trim(text));
}

// What one event of the stream decides: the sign-in's outcome, or nothing to go on.
std::optional<support::Status> act(const platform::App& app, const support::event_stream::Event& block) {
  auto event = sse_event(block);
  if (!event) return std::nullopt;
  const auto& [name, data] = *event;
  if (name == "authorize") {
    auto url = data.is_object() ? data.find("url") : data.end();
    if (!data.is_object() || url == data.end() || !url->is_string()) {
      return support::error("The sign in came without a url");
    }
    // Only web links leave the app.
    if (!web_link(url->get<std::string>())) {
      return support::error("Could not open the browser: the address is not a web link");
    }
    if (auto opened = app.desktop().open_url(url->get<std::string>()); !opened) {
      return support::error("Could not open the browser: " + opened.error());
    }
    return std::nullopt;
  }
  if (name == "signed_in") return support::Status();
  if (name == "error") {
    auto text = data.is_object() ? data.find("reason") : data.end();
    if (data.is_object() && text != data.end() && text->is_string()) return support::error(text->get<std::string>());
    return support::error("The sign in failed");
  }
  return std::nullopt;
}

}  // namespace

Login::Login(std::shared_ptr<Atproto> holder) : holder_(std::move(holder)) {}

Login::~Login() { holder_->signing_in.store(false); }

std::optional<std::pair<std::string, Json>> sse_event(const support::event_stream::Event& event) {
  // Each "data:" line replaces the one before, so only the last counts, JSON or not.
  if (!event.event || event.data.empty()) return std::nullopt;
  auto data = support::json::parse(trimmed(event.data.back()));
  if (!data) return std::nullopt;
  return std::make_pair(trimmed(*event.event), std::move(*data));
}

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
  std::optional<support::Status> outcome;
  support::event_stream::Parser parser(kBlockCap);
  auto began = std::chrono::steady_clock::now();

  auto on_chunk = [&](std::string_view chunk) {
    auto fed = parser.feed(chunk, [&](support::event_stream::Event event) {
      if (!outcome) outcome = act(app, event);  // nothing after the outcome is acted on
    });
    if (!fed && !outcome) {
      outcome = support::error("the sign in sent more than " + std::to_string(kBlockCap) +
                               " bytes without ending an event");
    }
    return !outcome;
  };
  auto answer = client->stream(post, on_chunk);

  if (outcome) return *outcome;
  if (!answer) {
    // No status arrived: a daemon that kept the POST for the whole limit was waiting on the browser.
    // libcurl's clock may end the transfer a fraction of a millisecond before ours sees the limit.
    if (std::chrono::steady_clock::now() - began >= limit - kClockSlack) {
      return support::error("The browser did not come back in time");
    }
    return support::error(answer.error());
  }
  if (!answer->success()) {
    // A body that cannot be read counts as empty: the status still tells.
    std::string body = answer->body ? support::text::lossy_utf8(*answer->body) : std::string();
    return support::error(reason(body, answer->status));
  }
  if (!answer->body) return support::error(answer->body.error());  // the stream broke off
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
  if (atp->signing_in.exchange(true)) return support::error("A sign-in is already waiting");
  support::Status outcome;
  {
    Login guard(atp);
    set(app, Pending{normalised});
    outcome = request(app, normalised);
  }
  refresh(app);
  return outcome;
}

}  // namespace vemlo::menubar::atproto
