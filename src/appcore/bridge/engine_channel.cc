/*
 * Turns the engine's callback-based tamlo_registry_invoke into a coroutine. invokeChannel
 * serialises the arguments, passes a heap copy of a Completion as the callback's user data, and
 * awaits the Completion it kept. onReply parses the reply text, resolves or rejects through that
 * copy (rejecting with a ChannelError), then deletes it.
 */
#include "bridge/engine_channel.h"

namespace tamlo::ui {
namespace {

void onReply(gboolean ok, const char* json, gpointer data) {
  auto* completion = static_cast<platform::Completion<nlohmann::json>*>(data);
  // Parsing without exceptions: a null pointer is read as "null". Text that does not parse comes
  // out discarded, and a successful call then resolves with a null JSON value.
  nlohmann::json parsed = nlohmann::json::parse(json ? json : "null", nullptr, false);
  if (ok) {
    completion->resolve(parsed.is_discarded() ? nlohmann::json() : parsed);
  } else {
    // These defaults hold when an error reply lacks a string code or message.
    std::string code = "error", message = "extension call failed";
    if (parsed.is_object()) {
      if (parsed.contains("code") && parsed["code"].is_string()) code = parsed["code"].get<std::string>();
      if (parsed.contains("message") && parsed["message"].is_string())
        message = parsed["message"].get<std::string>();
    }
    completion->reject(std::make_exception_ptr(ChannelError(code, message)));
  }
  // Freed here because the reply comes once per call; this is the only owner of the heap copy.
  delete completion;
}

}  // namespace

platform::Task<nlohmann::json> invokeChannel(TamloRegistry* registry, std::string channel, std::string method,
                                             nlohmann::json args) {
  if (!registry) throw ChannelError("no_channel", "no engine registry");
  platform::Completion<nlohmann::json> done;
  // The registry always replies later from the main loop, exactly once.
  auto* handle = new platform::Completion<nlohmann::json>(done);
  // The replace handler writes invalid UTF-8 in strings as the replacement character instead of
  // throwing.
  const std::string text = args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  tamlo_registry_invoke(registry, channel.c_str(), method.c_str(), text.c_str(), onReply, handle);
  co_return co_await done;
}

}  // namespace tamlo::ui
