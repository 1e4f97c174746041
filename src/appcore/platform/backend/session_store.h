// Where the authentication client keeps the session document. The product's
// store (secure store plus backup) lives with the accounts; the client only
// needs these operations.
#pragma once

#include <optional>
#include <string>

#include "platform/task.h"

namespace tamlo::platform::backend {

class SessionStore {
 public:
  virtual ~SessionStore() = default;
  // Whether a valid session is kept.
  virtual Task<bool> hasAccessToken() = 0;
  // The whole session document.
  virtual Task<std::optional<std::string>> accessToken() = 0;
  virtual Task<void> persistSession(std::string session) = 0;
  // Deletes the session; during an explicit sign-out the backup too.
  virtual Task<void> removePersistedSession() = 0;
  // The backup copy when it is a valid session.
  virtual Task<std::optional<std::string>> backupSession() = 0;
  virtual Task<void> clearBackup() = 0;
};

}  // namespace tamlo::platform::backend
