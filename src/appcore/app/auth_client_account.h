// The account as the backend client knows it, until the authentication
// service takes over: the session's user, the client's auth events and its
// session recovery. The profile's id is the session user's, confirmed by
// the backend.
#pragma once

#include "app/account_port.h"
#include "platform/backend/auth_client.h"

namespace tamlo {

class AuthClientAccount final : public AccountPort {
 public:
  // auth must outlive this object.
  explicit AuthClientAccount(platform::backend::AuthClient& auth) : auth_(auth) {}

  bool isLoggedIn() const override { return auth_.hasSession(); }
  std::optional<std::string> sessionUserId() const override;
  platform::Task<std::string> fetchProfileUserId() override;
  std::optional<std::string> cachedUserId() const override { return std::nullopt; }
  platform::Task<bool> tryRecoverSession() override { return auth_.tryRecoverSession(); }
  std::shared_ptr<void> listen(Listener listener) override;

 private:
  platform::backend::AuthClient& auth_;
};

}  // namespace tamlo
