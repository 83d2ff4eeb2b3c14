// One call of a page: a command name, one JSON object of arguments, the calling window (filled
// in by the shell, never by the page) and the way back.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

// Answers a call once, from any thread; later answers are dropped.
class Reply {
 public:
  using Sink = std::function<void(bool ok, std::string payload)>;  // payload: JSON text or error
  explicit Reply(Sink sink);

  void resolve(const nlohmann::json& value) const;
  void resolve_json(std::string json_text) const;
  void reject(std::string sentence) const;
  bool answered() const;

 private:
  struct State {
    Sink sink;
    std::atomic<bool> done{false};
  };
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;
  nlohmann::json args;  // always an object
  std::string window;   // label of the calling page's window
  Reply reply;
};

}  // namespace platform
