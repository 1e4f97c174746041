/*
 * Implements the in-memory secure store, whose every call counts itself and then throws while a
 * test has set a failure, and the fallback store, which forwards to its primary until an
 * Unavailable or Timeout error and then serves every call from its own in-memory store. The switch
 * is one-way: fallenBack_ is set once and never cleared, and values written to the primary before
 * it are not copied to memory.
 */
#include "platform/secure_store.h"

#include "platform/log.h"

namespace tamlo::platform {

void InMemorySecureStore::enter() {
  ++calls_;
  // The check comes after counting, so calls that throw still count.
  if (failure_) {
    const char* what = *failure_ == SecureStoreError::Kind::Unavailable ? "secure store unavailable"
                       : *failure_ == SecureStoreError::Kind::Timeout   ? "secure store timed out"
                                                                        : "secure store failed";
    throw SecureStoreError(*failure_, what);
  }
}

Task<std::optional<std::string>> InMemorySecureStore::read(std::string key) {
  enter();
  auto it = values_.find(key);
  if (it == values_.end()) co_return std::nullopt;
  co_return it->second;
}

Task<void> InMemorySecureStore::write(std::string key, std::string value) {
  enter();
  values_[std::move(key)] = std::move(value);
  co_return;
}

Task<void> InMemorySecureStore::remove(std::string key) {
  enter();
  values_.erase(key);
  co_return;
}

std::shared_ptr<InMemorySecureStore> makeInMemorySecureStore() {
  return std::make_shared<InMemorySecureStore>();
}

FallbackSecureStore::FallbackSecureStore(std::shared_ptr<SecureStore> primary)
    : primary_(std::move(primary)) {}

void FallbackSecureStore::fallBack(const SecureStoreError& why) {
  // Only the first switch logs; later unreachable errors cannot occur because the primary is no
  // longer called.
  if (fallenBack_) return;
  fallenBack_ = true;
  log::error("SecureStore", "no secret service answered; secrets are kept in memory for this run",
             why.what());
}

// Each method awaits the primary inside try and decides after the catch:
// co_await is not allowed in a handler.
Task<std::optional<std::string>> FallbackSecureStore::read(std::string key) {
  if (!fallenBack_) {
    try {
      // key is copied here, not moved, so it is still there for the retry in memory.
      co_return co_await primary_->read(key);
    } catch (const SecureStoreError& e) {
      // A Failed error is rethrown unchanged; an unreachable one switches to memory, and this same
      // call is then retried there.
      if (!e.unreachable()) throw;
      fallBack(e);
    }
  }
  co_return co_await memory_.read(std::move(key));
}

Task<void> FallbackSecureStore::write(std::string key, std::string value) {
  if (!fallenBack_) {
    try {
      // key and value are copied so that the retry in memory still has them.
      co_await primary_->write(key, value);
      co_return;
    } catch (const SecureStoreError& e) {
      if (!e.unreachable()) throw;
      fallBack(e);
    }
  }
  co_await memory_.write(std::move(key), std::move(value));
}

Task<void> FallbackSecureStore::remove(std::string key) {
  if (!fallenBack_) {
    try {
      co_await primary_->remove(key);
      co_return;
    } catch (const SecureStoreError& e) {
      if (!e.unreachable()) throw;
      fallBack(e);
    }
  }
  co_await memory_.remove(std::move(key));
}

}  // namespace tamlo::platform
