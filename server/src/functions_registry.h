// /functions/v1/<name> of the published protocol: server functions called
// with POST and the caller's verified token. Each function is a handler in a
// registry, given the caller and the JSON body, that answers once through its
// FunctionReply.
#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "request_context.h"

namespace tamlo::server {

struct FunctionCall {
  Caller caller;        // caller.uid is the signed-in user
  nlohmann::json body;  // null when the request had no body
};

// The one answer of a call. Answers 500 if dropped unanswered.
class FunctionReply {
 public:
  explicit FunctionReply(SoupServerMessage* msg) : held_(msg) {}
  // Later answers are ignored; so is an answer to a client that left.
  void send(int status, const nlohmann::json& body);
  void error(int status, const std::string& message) { send(status, {{"error", message}}); }
  bool gone() const { return held_.gone(); }

 private:
  HeldMessage held_;
  bool sent_ = false;
};

using FunctionHandler = std::function<void(const FunctionCall&, std::shared_ptr<FunctionReply>)>;

// Why a signed-in caller may not use a function at all.
struct GateRefusal {
  int status = 403;
  std::string code;  // user_not_found, insufficient_aal, session_not_found
  std::string message;
};
using GateAnswer = std::function<void(std::optional<GateRefusal>)>;
// Checks a signed-in caller before any function runs: the account still
// exists, the second factor where the user has one, and, when `liveSession`,
// that the token's session has not ended. Answers exactly once.
using FunctionGate = std::function<void(const Caller&, bool liveSession, GateAnswer)>;

class FunctionsRegistry {
 public:
  struct Options {
    // Callers without a signed-in user (the anon or service key alone) get 401.
    bool userRequired = true;
    // Irreversible actions: a signed-out (or stolen and revoked) session's
    // token, still unexpired, is refused.
    bool liveSessionRequired = false;
  };

  explicit FunctionsRegistry(FunctionGate gate) : gate_(std::move(gate)) {}

  void add(const std::string& name, FunctionHandler handler, Options options);
  void add(const std::string& name, FunctionHandler handler) { add(name, std::move(handler), Options{}); }

  // path starts with /functions/v1/.
  void handle(SoupServerMessage* msg, const std::string& path, const std::string& anonKey,
              const std::string& serviceKey, const std::string& jwtSecret) const;

 private:
  struct Entry {
    FunctionHandler handler;
    Options options;
  };
  FunctionGate gate_;
  std::map<std::string, Entry> entries_;
};

// A function for tests (--test-hooks only): answers {"uid", "role", "body"}.
void addTestEchoFunction(FunctionsRegistry& registry);

}  // namespace tamlo::server
