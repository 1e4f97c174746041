// /functions/v1/<name> of the published protocol: server functions called
// with POST and the caller's verified token. Each function is a handler in a
// registry, given the caller and the JSON body, that answers once through its
// FunctionReply.
#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <map>
#include <memory>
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

class FunctionsRegistry {
 public:
  struct Options {
    // Callers without a signed-in user (the anon or service key alone) get 401.
    bool userRequired = true;
  };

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
  std::map<std::string, Entry> entries_;
};

// A function for tests (--test-hooks only): answers {"uid", "role", "body"}.
void addTestEchoFunction(FunctionsRegistry& registry);

}  // namespace tamlo::server
