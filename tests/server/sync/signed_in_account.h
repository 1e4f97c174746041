// The account port of a server test: signed in as the given test user (none:
// signed out); the test raises the account's events through listener.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "accounts/account_port.h"
#include "server/backend/backend_fixture.h"

namespace tamlo::testing {

class SignedInAccount : public AccountPort {
 public:
  std::optional<server::testing::TestUser> user;
  Listener listener;

  bool isLoggedIn() const override { return user.has_value(); }
  std::optional<std::string> sessionUserId() const override {
    return user ? std::optional<std::string>(user->id) : std::nullopt;
  }
  platform::Task<std::string> fetchProfileUserId() override {
    if (!user) throw std::runtime_error("no session");
    co_return user->id;
  }
  std::optional<std::string> cachedUserId() const override { return std::nullopt; }
  platform::Task<bool> tryRecoverSession() override { co_return false; }
  std::shared_ptr<void> listen(Listener l) override {
    listener = std::move(l);
    return nullptr;
  }
};

}  // namespace tamlo::testing
