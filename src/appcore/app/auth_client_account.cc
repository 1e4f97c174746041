/*
 * Adapts the backend AuthClient to AccountPort: the session user id comes from currentUser, the
 * profile id from a getUser request, and the client's auth events are narrowed to three port
 * events. listen wraps the subscription in a shared_ptr<void>, which ties the registration's
 * lifetime to the pointer the caller keeps.
 */
#include "app/auth_client_account.h"

#include <utility>

namespace tamlo {

std::optional<std::string> AuthClientAccount::sessionUserId() const {
  const platform::backend::AuthUser* user = auth_.currentUser();
  return user ? std::optional<std::string>(user->id) : std::nullopt;
}

platform::Task<std::string> AuthClientAccount::fetchProfileUserId() {
  // Asks the backend for the user; a failing request propagates as the task's exception.
  platform::backend::AuthUser user = co_await auth_.getUser();
  co_return user.id;
}

std::shared_ptr<void> AuthClientAccount::listen(Listener listener) {
  using platform::backend::AuthChangeEvent;
  auto subscription = std::make_shared<platform::backend::AuthSubscription>(auth_.onAuthStateChange(
      [listener = std::move(listener)](AuthChangeEvent event, const platform::backend::AuthSession* session) {
        switch (event) {
          case AuthChangeEvent::signedIn:
            // A sign-in event without a session still reaches the listener, with nullopt as the
            // id.
            listener(Event::signedIn, session ? std::optional<std::string>(session->user.id) : std::nullopt);
            return;
          case AuthChangeEvent::signedOut:
            listener(Event::signedOut, std::nullopt);
            return;
          case AuthChangeEvent::passwordRecovery:
            listener(Event::passwordRecovery, std::nullopt);
            return;
          default:
            return;  // other events change nothing here
        }
      }));
  // Dropping the returned pointer destroys the AuthSubscription.
  return subscription;
}

}  // namespace tamlo
