// The secure key-value store (secrets such as the backend session). On the
// desktop it is the secure-storage extension over libsecret; tests use the
// in-memory store. Values are never logged.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/task.h"

namespace tamlo::platform {

class SecureStoreError : public std::runtime_error {
 public:
  enum class Kind {
    Unavailable,  // no Secret Service (no bus, no keyring)
    Timeout,      // the service did not answer in time (e.g. a hanging unlock prompt)
    Failed,       // any other failure
  };
  SecureStoreError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }
  // Unavailable or Timeout: the service cannot be reached at all.
  bool unreachable() const { return kind_ != Kind::Failed; }

 private:
  Kind kind_;
};

// Parameters by value: a coroutine must own what it keeps across suspensions.
class SecureStore {
 public:
  virtual ~SecureStore() = default;
  // nullopt when nothing is stored under key.
  virtual Task<std::optional<std::string>> read(std::string key) = 0;
  virtual Task<void> write(std::string key, std::string value) = 0;
  // Removing a missing key succeeds.
  virtual Task<void> remove(std::string key) = 0;
};

// A store in memory, with failures that tests switch on.
class InMemorySecureStore : public SecureStore {
 public:
  Task<std::optional<std::string>> read(std::string key) override;
  Task<void> write(std::string key, std::string value) override;
  Task<void> remove(std::string key) override;

  // Every call throws SecureStoreError(kind) while set; nullopt clears it.
  void setFailure(std::optional<SecureStoreError::Kind> kind) { failure_ = kind; }
  void setUnavailable(bool on) {
    setFailure(on ? std::optional(SecureStoreError::Kind::Unavailable) : std::nullopt);
  }
  // Number of read/write/remove calls so far.
  int callCount() const { return calls_; }
  const std::map<std::string, std::string>& contents() const { return values_; }

 private:
  void enter();
  std::map<std::string, std::string> values_;
  std::optional<SecureStoreError::Kind> failure_;
  int calls_ = 0;
};

std::shared_ptr<InMemorySecureStore> makeInMemorySecureStore();

// Uses primary until it reports itself unreachable (Unavailable or Timeout);
// from then on, for the rest of the run, values live in memory only and one
// line is logged. Never a clear-text file. Other failures pass through.
class FallbackSecureStore : public SecureStore {
 public:
  explicit FallbackSecureStore(std::shared_ptr<SecureStore> primary);
  Task<std::optional<std::string>> read(std::string key) override;
  Task<void> write(std::string key, std::string value) override;
  Task<void> remove(std::string key) override;

  bool usingMemory() const { return fallenBack_; }

 private:
  void fallBack(const SecureStoreError& why);
  std::shared_ptr<SecureStore> primary_;
  InMemorySecureStore memory_;
  bool fallenBack_ = false;
};

}  // namespace tamlo::platform
