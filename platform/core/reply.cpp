/*
 * Passes an answer to the sink a Reply was made with, and drops whatever comes after the first.
 */
#include "platform/invocation.hpp"

#include "support/json.hpp"

namespace platform {

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Reply::resolve(const nlohmann::json& value) const { resolve_json(support::json::write(value)); }

void Reply::resolve_json(std::string json_text) const {
  // The exchange returns the old value, so of two threads answering at once just one sees false
  // and goes on.
  if (state_->done.exchange(true)) return;
  state_->sink(true, std::move(json_text));
}

void Reply::reject(std::string sentence) const {
  if (state_->done.exchange(true)) return;
  state_->sink(false, std::move(sentence));
}

bool Reply::answered() const { return state_->done.load(); }

}  // namespace platform
