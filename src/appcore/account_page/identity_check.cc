/*
 * Re-checks the signed-in user by signing in again with their email and the given password; when
 * the backend then demands the second factor, the code is verified against the factor it names. A
 * refused password or code comes back as an IdentityCheck value, while other backend errors are
 * rethrown.
 */
#include "account_page/identity_check.h"

#include "accounts/auth_forms.h"
#include "accounts/auth_service.h"

namespace tamlo::account {

namespace {

// The codes the backend gives for a refused password.
bool refusedCredentials(const platform::backend::AuthError& e) {
  return e.code() == "invalid_credentials" || e.code() == "invalid_grant";
}

bool refusedCode(const platform::backend::AuthError& e) {
  // A 422 with no code also counts as a refused code.
  return e.code() == "mfa_verification_failed" || e.code() == "mfa_challenge_expired" ||
         (e.status() == 422 && e.code().empty());
}

}  // namespace

platform::Task<IdentityCheck> confirmIdentity(AuthService& auth, std::string password, std::string code) {
  const auto* user = auth.currentUser();
  if (user == nullptr || user->email.empty())
    throw DataFailure(DataFailureKind::notSignedIn, "no signed-in user to confirm");
  code = accounts::codeFieldText(code);
  // When the session is already at aal2, an incomplete code stops the check before any sign-in is
  // sent.
  const bool secondFactor = auth.assuranceLevel().current == "aal2";
  if (secondFactor && !accounts::isCompleteCode(code)) co_return IdentityCheck::codeNeeded;
  const std::string email = user->email;
  SignInOutcome outcome;
  try {
    outcome = co_await auth.signIn(email, std::move(password));
  } catch (const platform::backend::AuthError& e) {
    if (refusedCredentials(e)) co_return IdentityCheck::wrongPassword;
    throw;
  }
  if (outcome.result != SignInResult::mfaRequired) co_return IdentityCheck::confirmed;
  // A demand for a second factor with no factor id cannot be met, so it is thrown as a failure
  // rather than reported as a wrong code.
  if (!outcome.factorId) throw DataFailure(DataFailureKind::notSignedIn, "second factor asked, none listed");
  if (!accounts::isCompleteCode(code)) co_return IdentityCheck::codeNeeded;
  try {
    co_await auth.verifyTotp(*outcome.factorId, std::move(code));
  } catch (const platform::backend::AuthError& e) {
    if (refusedCode(e)) co_return IdentityCheck::wrongCode;
    throw;
  }
  co_return IdentityCheck::confirmed;
}

}  // namespace tamlo::account
