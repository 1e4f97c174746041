// The password asked again before the account is deleted: a stolen or
// forgotten-open session alone must not delete it.
#pragma once

#include <string>

#include "account_page/account_data_ports.h"
#include "platform/task.h"

namespace tamlo {
class AuthService;
}

namespace tamlo::account {

// Signs the current user in again with the password; where the session is
// at the second factor's level, the code raises the new session to it (with
// no code given, nothing is sent and codeNeeded comes back, so the session
// is never left below its level for want of a code).
platform::Task<IdentityCheck> confirmIdentity(AuthService& auth, std::string password, std::string code);

}  // namespace tamlo::account
