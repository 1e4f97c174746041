/*
 * Routes POST requests under /functions/v1/ to named handlers. handle refuses other methods,
 * verifies the caller's key or token, finds the handler by the rest of the path and checks that
 * any body is a JSON object. Signed-in callers then pass the gate, whose answer comes back through
 * a callback, before the handler runs; callers with no uid go straight to the handler. Every
 * answer goes through one shared FunctionReply, which a handler may keep and answer later.
 */
#include "functions_registry.h"

#include <cstring>

#include "body_shape.h"
#include "log.h"

namespace tamlo::server {

void FunctionReply::send(int status, const nlohmann::json& body) {
  if (sent_ || held_.gone()) return;
  sent_ = true;
  std::string text;
  try {
    text = body.dump();
  } catch (const nlohmann::json::exception& e) {
    // Text that is not UTF-8 cannot be sent as JSON.
    log::line("functions", std::string("answer not sendable: ") + e.what());
    // Because sent_ is already set, a failed dump still uses up the one answer, and the caller's
    // answer is replaced by this 500.
    status = 500;
    text = R"({"error":"internal error"})";
  }
  respondText(held_.get(), status, text);
}

void FunctionsRegistry::add(const std::string& name, FunctionHandler handler, Options options) {
  // A second add with the same name replaces the earlier handler and options.
  entries_[name] = Entry{std::move(handler), options};
}

void FunctionsRegistry::handle(SoupServerMessage* msg, const std::string& path, const std::string& anonKey,
                               const std::string& serviceKey, const std::string& jwtSecret) const {
  const auto answer = [msg](int status, const std::string& message) {
    respondText(msg, status, errorText({{"error", message}}));
  };
  if (std::strcmp(soup_server_message_get_method(msg), "POST") != 0) {
    answer(405, "server functions are called with POST");
    return;
  }
  auto verified = verifyCaller(msg, anonKey, serviceKey, jwtSecret);
  if (const auto* refusal = std::get_if<AuthRefusal>(&verified)) {
    answer(refusal->status, refusal->message);
    return;
  }
  const Caller& caller = std::get<Caller>(verified);
  // The function name is the path after the prefix, e.g. /functions/v1/mail-send gives mail-send;
  // this relies on path starting with that prefix.
  const auto entry = entries_.find(path.substr(std::strlen("/functions/v1/")));
  if (entry == entries_.end()) {
    answer(404, "Requested function was not found");
    return;
  }
  if (entry->second.options.userRequired && caller.uid.empty()) {
    answer(401, "a signed-in user is required");
    return;
  }
  FunctionCall call{caller, nullptr};
  const std::string text = requestBody(msg);
  // An empty body leaves call.body null. scanBody checks the top-level shape first, so a body that
  // is not an object is refused before the full parse.
  if (!text.empty()) {
    std::string error;
    const auto shape = scanBody(text, error);
    if (!shape || shape->kind != BodyShape::Kind::Object) {
      answer(400, shape ? "the body must be a JSON object" : error);
      return;
    }
    call.body = nlohmann::json::parse(text, nullptr, false);
    if (call.body.is_discarded()) {
      answer(400, "the body is not valid JSON");
      return;
    }
  }
  // Shared so that the gate callback, and a handler that answers later, keep the reply alive.
  auto reply = std::make_shared<FunctionReply>(msg);
  // Anon or service-key callers have no account to check, so the gate is skipped.
  if (caller.uid.empty()) {
    entry->second.handler(call, reply);
    return;
  }
  gate_(caller, entry->second.options.liveSessionRequired,
        [handler = entry->second.handler, call, reply](std::optional<GateRefusal> refusal) {
          // The gate may answer after the client has left; then nothing runs.
          if (reply->gone()) return;
          if (refusal) {
            reply->send(refusal->status, {{"error", refusal->message}, {"error_code", refusal->code}});
            return;
          }
          handler(call, reply);
        });
}

void addTestEchoFunction(FunctionsRegistry& registry) {
  // The heap pair holds copies of the call and the reply until the idle callback answers and
  // deletes it.
  registry.add("test-echo", [](const FunctionCall& call, std::shared_ptr<FunctionReply> reply) {
    // Answered from the loop, as a function that waits for the database would.
    g_idle_add_once(
        [](gpointer data) {
          auto* pending = static_cast<std::pair<FunctionCall, std::shared_ptr<FunctionReply>>*>(data);
          const FunctionCall& c = pending->first;
          pending->second->send(200, {{"uid", c.caller.uid}, {"role", c.caller.role}, {"body", c.body}});
          delete pending;
        },
        new std::pair<FunctionCall, std::shared_ptr<FunctionReply>>(call, std::move(reply)));
  });
}

}  // namespace tamlo::server
