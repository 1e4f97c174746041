// The state values this app put into the addresses its mails lead back to.
// A callback link that carries one of them answers a request made here; any
// other link may come from anyone (a web page, another program) and must not
// change the signed-in account without the user's word. Kept in the
// preference store, since the mail is read after the app may have closed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamlo::platform {
class Clock;
class PreferenceStore;
}  // namespace tamlo::platform

namespace tamlo::accounts {

class CallbackStates {
 public:
  // Both must outlive this.
  CallbackStates(platform::PreferenceStore& prefs, platform::Clock& clock);

  // A new random state, kept until it is used or too old.
  std::string issue();
  // True when state was issued here, not used yet and not too old; it is
  // used up either way.
  bool consume(std::string_view state);

  // Links of older mails have run out on the server long before.
  static constexpr int64_t kKeepMs = 7LL * 24 * 3600 * 1000;
  // Requests a user makes before reading the mails; older ones go first.
  static constexpr std::size_t kMaxKept = 16;

 private:
  platform::PreferenceStore& prefs_;
  platform::Clock& clock_;
};

// Whether a callback link's session may only replace the current one after
// the user said yes: a link this app never asked for (issuedHere false) that
// would put another account in place of the signed-in one (signedInUserId,
// null while signed out: then no account is replaced, as when the mail's
// link of a sign-up made elsewhere opens the app).
bool linkNeedsConsent(bool issuedHere, const std::string* signedInUserId, const std::string& linkUserId);

}  // namespace tamlo::accounts
