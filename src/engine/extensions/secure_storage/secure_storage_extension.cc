// The secure-storage channel: "read" {"key"} -> {"value": text or null},
// "write" {"key","value"} -> {}, "delete" {"key"} -> {}. Failures answer
// {"code": "unavailable" | "timeout" | "error", "message": ...}. Values are
// never logged or echoed in errors.
#include <nlohmann/json.hpp>
#include <string>

#include "extension_api.h"
#include "libsecret_store.h"

namespace {

using tamlo::secure::ErrorCode;
using tamlo::secure::LibsecretStore;
using tamlo::secure::Result;

std::string dumpJson(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void fail(TamloResponder* responder, const char* code, const std::string& message) {
  nlohmann::json e = {{"code", code}, {"message", message}};
  tamlo_responder_finish(responder, FALSE, dumpJson(e).c_str());
}

void finish(TamloResponder* responder, const Result& r, bool withValue) {
  if (!r.ok()) return fail(responder, tamlo::secure::errorCodeName(r.code), r.message);
  nlohmann::json out = nlohmann::json::object();
  if (withValue) out["value"] = r.value ? nlohmann::json(*r.value) : nlohmann::json(nullptr);
  tamlo_responder_finish(responder, TRUE, dumpJson(out).c_str());
}

bool stringField(const nlohmann::json& args, const char* name, std::string& out) {
  auto it = args.find(name);
  if (it == args.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

void handle(const char* method, const char* argsJson, TamloResponder* responder, gpointer data) {
  auto* store = static_cast<LibsecretStore*>(data);
  const std::string m = method ? method : "";
  nlohmann::json args;
  try {
    args = nlohmann::json::parse(argsJson ? argsJson : "{}");
  } catch (const nlohmann::json::exception&) {
    return fail(responder, "error", "arguments are not JSON");
  }
  std::string key;
  if (!args.is_object() || !stringField(args, "key", key) || key.empty()) {
    return fail(responder, "error", "a non-empty \"key\" is required");
  }
  if (m == "read") {
    store->read(key, [responder](Result r) { finish(responder, r, true); });
  } else if (m == "write") {
    std::string value;
    if (!stringField(args, "value", value)) return fail(responder, "error", "a text \"value\" is required");
    store->write(key, value, [responder](Result r) { finish(responder, r, false); });
  } else if (m == "delete") {
    store->remove(key, [responder](Result r) { finish(responder, r, false); });
  } else {
    fail(responder, "error", "unknown method");
  }
}

}  // namespace

void tamlo_secure_storage_register_with_registrar(TamloRegistrar* registrar) {
  auto* store = new LibsecretStore();
  tamlo_registrar_set_handler(registrar, handle, store,
                              [](gpointer data) { delete static_cast<LibsecretStore*>(data); });
}
