// What the root page asks of the signed-in account: whether there is a
// session, whose it is, the account's events and session recovery. The
// authentication service implements it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/task.h"

namespace tamlo {

class AccountPort {
 public:
  enum class Event { signedIn, signedOut, passwordRecovery };
  // userId: the session's user for signedIn, none otherwise.
  using Listener = std::function<void(Event, const std::optional<std::string>& userId)>;

  virtual ~AccountPort() = default;
  virtual bool isLoggedIn() const = 0;
  virtual std::optional<std::string> sessionUserId() const = 0;
  // The user id of the account's profile as the backend has it; throws when
  // it cannot be fetched.
  virtual platform::Task<std::string> fetchProfileUserId() = 0;
  // The profile last known without asking the backend, if any.
  virtual std::optional<std::string> cachedUserId() const = 0;
  virtual platform::Task<bool> tryRecoverSession() = 0;
  // The listener hears every event while the returned handle lives.
  virtual std::shared_ptr<void> listen(Listener listener) = 0;
};

}  // namespace tamlo
