/*
 * Provides SecureStore over the engine's secure-storage channel. read, write and delete are sent
 * as JSON arguments keyed by "key" (and "value" for writes). The shared call helper turns any
 * ChannelError into a SecureStoreError, so each method only builds its arguments and, for read,
 * unpacks the reply.
 */
#include "bridge/channel_secure_store.h"

#include "bridge/engine_channel.h"

namespace tamlo::ui {
namespace {

using platform::SecureStoreError;

[[noreturn]] void rethrowAsStoreError(const ChannelError& e) {
  const auto& c = e.code();
  // "timeout" maps to Timeout. "unavailable" and "no_channel" (no engine registry) map to
  // Unavailable. Any other code maps to Failed, and the channel's message is kept.
  auto kind = c == "timeout"                              ? SecureStoreError::Kind::Timeout
              : (c == "unavailable" || c == "no_channel") ? SecureStoreError::Kind::Unavailable
                                                          : SecureStoreError::Kind::Failed;
  throw SecureStoreError(kind, e.what());
}

platform::Task<nlohmann::json> call(TamloRegistry* registry, std::string method, nlohmann::json args) {
  try {
    co_return co_await invokeChannel(registry, TAMLO_CHANNEL_SECURE_STORAGE, std::move(method),
                                     std::move(args));
  } catch (const ChannelError& e) {
    rethrowAsStoreError(e);
  }
}

}  // namespace

platform::Task<std::optional<std::string>> ChannelSecureStore::read(std::string key) {
  nlohmann::json args = {{"key", key}};
  nlohmann::json result = co_await call(registry_, "read", std::move(args));
  // A reply that is not an object holding a string "value" reads as no value, for example null, a
  // missing key or a number.
  if (result.is_object() && result.contains("value") && result["value"].is_string())
    co_return result["value"].get<std::string>();
  co_return std::nullopt;
}

platform::Task<void> ChannelSecureStore::write(std::string key, std::string value) {
  nlohmann::json args = {{"key", key}, {"value", value}};
  co_await call(registry_, "write", std::move(args));
}

platform::Task<void> ChannelSecureStore::remove(std::string key) {
  nlohmann::json args = {{"key", key}};
  co_await call(registry_, "delete", std::move(args));
}

}  // namespace tamlo::ui
