// The authentication service as a new user goes through it, against the
// throwaway stand-in: register, confirm through the mailed link, switch the
// second factor on (twice, after an abandoned enrolment), sign in with
// password and code, reset the password through the mailed link, sign in
// with the new one; the avatar through the real profile and storage. The
// log of the whole journey holds no password, token, code, secret or link.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "accounts/auth_service.h"
#include "accounts/profile_backend.h"
#include "accounts/resilient_local_storage.h"
#include "platform/backend/auth_client.h"
#include "platform/backend/rest_client.h"
#include "platform/backend/storage_client.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "platform/secure_store.h"
#include "server/auth/auth_helpers.h"
#include "support/run_loop.h"
#include "totp.h"

namespace tamlo::server::testing {
namespace {

using platform::backend::AuthClient;
using platform::backend::AuthError;
using platform::backend::BackendEndpoint;
using platform::backend::CallbackOutcome;
using tamlo::testing::runSync;

constexpr const char* kKey = "sb-authservice-auth-token";

// Members are initialised in declaration order, which this layout relies on: the secure store
// before storage, the endpoint before the REST, storage and auth clients, those before profiles
// and the service, and the token subscription last.
struct App {
  platform::SystemClock clock;
  std::shared_ptr<platform::InMemorySecureStore> secure = platform::makeInMemorySecureStore();
  std::shared_ptr<ResilientLocalStorage> storage =
      std::make_shared<ResilientLocalStorage>(kKey, secure, platform::makeInMemoryPreferenceStore());
  BackendEndpoint endpoint{backendUrl(), anonKey()};
  std::shared_ptr<platform::backend::RestClient> rest =
      std::make_shared<platform::backend::RestClient>(endpoint);
  platform::backend::StorageClient files{endpoint};
  AuthClient client{endpoint, storage, clock};
  RestProfileBackend profiles{*rest, files};
  AuthService auth{client, *storage, profiles, clock};
  // Each access-token change is pushed into both the REST and the storage client, so profile reads
  // and avatar uploads go out under the current session.
  platform::backend::AuthSubscription token = client.onAccessTokenChanged([this](const std::string& t) {
    rest->setAccessToken(t);
    files.setAccessToken(t);
  });
};

std::string codeFor(const std::string& secret) {
  // A secret that does not decode gives an empty key and so a wrong code.
  return hotpCode(base32Decode(secret).value_or(""), static_cast<std::uint64_t>(totpStep(time(nullptr))));
}

// Opens the newest mailed link, expects a 303 and returns its redirect location.
std::string mailedRedirect(const std::string& email) {
  const auto [status, location] = openLink(newestLink(email));
  EXPECT_EQ(status, 303);
  return location;
}

TEST(AuthServiceFlow, NewUserJourneyLeavesNoSecretInTheLog) {
  REQUIRE_BACKEND();
  App app;
  const std::string email = freshEmail();
  const std::string newPassword = "second-Password-77";
  std::vector<std::string> secrets = {kPassword, newPassword};
  log::Capture capture;

  runSync(app.auth.signUp(email, kPassword, "Ann"));
  // Before confirmation the service reports emailNotVerified as a result, not as an exception.
  EXPECT_EQ(runSync(app.auth.signIn(email, kPassword)).result, SignInResult::emailNotVerified);
  std::string link = mailedRedirect(email);
  // Everything after '#' is the fragment with the link's tokens; with no '#', find gives npos,
  // npos + 1 wraps to 0 and the whole link is kept.
  secrets.push_back(link.substr(link.find('#') + 1));
  EXPECT_EQ(runSync(app.client.handleCallbackLink(link)).kind, CallbackOutcome::Kind::signedIn);
  secrets.push_back(app.client.currentSession()->refreshToken);

  // An enrolment left unconfirmed does not block the next one.
  const auto abandoned = runSync(app.auth.enrollTotp());
  // Enrolling again while the first factor is unverified yields a new factor id.
  const auto enrolment = runSync(app.auth.enrollTotp());
  EXPECT_NE(abandoned.id, enrolment.id);
  secrets.insert(secrets.end(), {abandoned.secret, enrolment.secret});
  const std::string code = codeFor(enrolment.secret);
  secrets.push_back(code);
  runSync(app.auth.verifyTotp(enrolment.id, code));
  // Only the verified factor is listed.
  EXPECT_EQ(runSync(app.auth.listFactors()).size(), 1u);
  runSync(app.auth.signOut());
  // The service's sign-out leaves the secure store empty, backup included.
  EXPECT_TRUE(app.secure->contents().empty());

  const SignInOutcome second = runSync(app.auth.signIn(email, kPassword));
  // With a factor on, password sign-in stops at mfaRequired and names the factor to verify.
  EXPECT_EQ(second.result, SignInResult::mfaRequired);
  EXPECT_EQ(second.factorId, enrolment.id);
  EXPECT_THROW(runSync(app.auth.verifyTotp(enrolment.id, "000000")), AuthError);
  EXPECT_EQ(app.auth.assuranceLevel().current, "aal1");
  runSync(app.auth.signOut());

  // The recovery link opens a session; the new password ends it, backup and all.
  runSync(app.auth.resetPassword(email));
  link = mailedRedirect(email);
  secrets.push_back(link.substr(link.find('#') + 1));
  EXPECT_EQ(runSync(app.client.handleCallbackLink(link)).kind, CallbackOutcome::Kind::passwordRecovery);
  // The new password is set inside the recovery session, which endRecoverySession then closes;
  // storage is empty and nothing is left to recover.
  runSync(app.auth.updatePassword(newPassword));
  runSync(app.auth.endRecoverySession());
  EXPECT_FALSE(app.auth.isLoggedIn());
  EXPECT_TRUE(app.secure->contents().empty());
  EXPECT_FALSE(runSync(app.auth.tryRecoverSession()));
  // Through the service a wrong password throws AuthError instead of returning a result.
  EXPECT_THROW(runSync(app.auth.signIn(email, kPassword)), AuthError) << "the old password is gone";
  EXPECT_EQ(runSync(app.auth.signIn(email, newPassword)).result, SignInResult::mfaRequired);

  for (const std::string& s : secrets) {
    ASSERT_FALSE(s.empty());
    EXPECT_FALSE(capture.contains(s)) << "the log shows a secret:\n" << capture.text();
  }
}

TEST(AuthServiceFlow, AvatarReplacesTheOldObjectAndProfileNames) {
  REQUIRE_BACKEND();
  App app;
  const std::string email = confirmedAccount();
  ASSERT_EQ(runSync(app.auth.signIn(email, kPassword)).result, SignInResult::success);
  app.auth.setCachedUser(runSync(app.auth.fetchProfile()));
  ASSERT_TRUE(app.auth.cachedUser());

  // The second argument names the kind of file; "../x.png" must not put ".." into the stored path.
  const auto first = runSync(app.auth.uploadAvatar("\x89PNG first", "PNG"));
  ASSERT_TRUE(first);
  const std::string firstPath = *app.auth.cachedUser()->avatarPath;
  const auto second = runSync(app.auth.uploadAvatar("\x89PNG second", "../x.png"));
  ASSERT_TRUE(second);
  const std::string secondPath = *app.auth.cachedUser()->avatarPath;
  EXPECT_NE(firstPath, secondPath);
  EXPECT_EQ(secondPath.find(".."), std::string::npos);

  const auto row = runSync(app.auth.fetchProfile());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->avatarPath, secondPath);
  // The profile row holds the new path and the URL the upload returned.
  EXPECT_EQ(row->avatarUrl, second);
  // After the replacement the first object can no longer be downloaded.
  EXPECT_THROW(runSync(app.files.download("attachments", firstPath)), std::exception) << "old object removed";
  EXPECT_EQ(runSync(app.files.download("attachments", secondPath)), "\x89PNG second");

  // The display name is stored trimmed.
  EXPECT_TRUE(runSync(app.auth.updateDisplayName("  Ann ")));
  EXPECT_EQ(runSync(app.auth.fetchProfile())->displayName, "Ann");
  runSync(app.auth.removeAvatar());
  EXPECT_FALSE(runSync(app.auth.fetchProfile())->avatarPath);
}

}  // namespace
}  // namespace tamlo::server::testing
