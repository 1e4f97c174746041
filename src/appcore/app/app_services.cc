/*
 * Builds every service of the app as members, in declaration order, and adds the backend services
 * later through initBackend. Services built before the backend (teams, badges) get lambdas that
 * read backend_ at each call, so they see no user until initBackend has set it. initBackend opens
 * the backend and initializes authentication. It then ties the outbox sender to auth changes and
 * to the connection state, so the sender sends only for a fully signed-in account. The StoreCloser
 * member closes the preference store only after every member declared after it is destroyed.
 */
#include "app/app_services.h"

#include <stdexcept>

namespace tamlo {

// Members initialize in declaration order, so each service given *clock_, *teams_, *settings_ and
// so on is built after what it reads; reordering the header's members would hand a service an
// unbuilt dependency.
AppServices::AppServices(std::shared_ptr<platform::Clock> clock,
                         std::shared_ptr<platform::PreferenceStore> preferences,
                         std::shared_ptr<platform::SecureStore> secureStore,
                         std::shared_ptr<NotificationService> notifications,
                         std::shared_ptr<PushService> push, std::unique_ptr<sync::Outbox> outbox)
    : clock_(std::move(clock)),
      preferences_(std::move(preferences)),
      preferencesCloser_{preferences_},
      secureStore_(std::move(secureStore)),
      // The teams come before the backend, so they ask for the user at each
      // use: nobody is signed in until initBackend has run.
      teams_(std::make_unique<BackendTeamService>(
          preferences_, *clock_,
          TeamIdentity{[this]() -> std::optional<std::string> {
                         // Before initBackend backend_ is null and this yields nullopt. The lambda
                         // captures this, so it reads this object at every call.
                         const auto* user = backend_ ? backend_->authService().currentUser() : nullptr;
                         return user ? std::optional<std::string>(user->id) : std::nullopt;
                       },
                       [this]() -> std::optional<std::string> {
                         // Answers from the auth service's cachedUser rather than currentUser, and
                         // gives nullopt before initBackend or when nothing is cached.
                         if (!backend_ || !backend_->authService().cachedUser()) return std::nullopt;
                         return backend_->authService().cachedUser()->id;
                       }})),
      settings_(std::make_unique<SettingsService>(preferences_, *teams_)),
      theme_(std::make_unique<theme::ThemeState>(*settings_)),
      notifications_(std::move(notifications)),
      push_(std::move(push)),
      adConsent_(std::make_unique<AdConsentService>(preferences_)),
      adDiagnostics_(std::make_unique<ads::AdDiagnostics>(*clock_, preferences_)),
      mediation_(std::make_unique<ads::MediationGateway>(*adDiagnostics_)),
      ads_(std::make_unique<ads::AdsService>(*adConsent_, *adDiagnostics_, *mediation_)),
      devices_(std::make_unique<DeviceService>(*preferences_)),
      badges_(std::make_unique<TaskBadgeService>(
          preferences_, nullptr,
          [this]() -> std::optional<std::string> {
            // Same user rule as the teams' first getter: no backend or no current user gives
            // nullopt.
            const auto* user = backend_ ? backend_->authService().currentUser() : nullptr;
            return user ? std::optional<std::string>(user->id) : std::nullopt;
          })),
      outbox_(outbox ? std::move(outbox) : sync::Outbox::inMemory()),
      outboxSender_(std::make_unique<sync::OutboxSender>(*outbox_, *clock_)) {
  // The roles of the last run count before the backend answers.
  teams_->loadCache();
}

// The closer holds its own reference, so the store is still alive here and gets closed even if
// other owners keep it.
AppServices::StoreCloser::~StoreCloser() {
  if (store) store->close();
}

BackendServices& AppServices::backend() {
  // Throws std::logic_error rather than returning a null reference.
  if (!backend_) throw std::logic_error("the backend services are used before initBackend");
  return *backend_;
}

platform::Task<void> AppServices::initBackend(platform::backend::BackendEndpoint endpoint) {
  // Named, not a temporary in the co_await: GCC 12 destroys such a
  // temporary twice, releasing the stores it holds once too often.
  LocalServices local{*clock_, preferences_, secureStore_, *devices_, *teams_, *badges_};
  // If open throws, backend_ stays null and none of the subscriptions below are made.
  backend_ = co_await BackendServices::open(std::move(endpoint), std::move(local));
  // Runs before the subscriptions and before updateOutboxAccount, so the first account set below
  // already reflects the restored session.
  co_await backend_->auth().initialize();
  // The two subscriptions are declared after backend_, so they are destroyed first and their
  // lambdas cannot run against a destroyed backend.
  outboxAccount_ = backend_->auth().onAuthStateChange(
      [this](platform::backend::AuthChangeEvent, const platform::backend::AuthSession*) {
        updateOutboxAccount();
      });
  outboxOnline_ = ListenerSubscription(backend_->connection(), [this] {
    // A connection change sends only when it reports online; going offline leaves the sender
    // alone.
    if (backend_->connection().isOnline()) outboxSender_->kick();
  });
  // Sets the account for the restored session without waiting for an auth event.
  updateOutboxAccount();
  // First send attempt at start.
  outboxSender_->kick();
}

void AppServices::updateOutboxAccount() {
  auto& auth = backend_->auth();
  const auto* user = auth.currentUser();
  // For example, a user signed in with a password whose second factor is still pending has not
  // reached the assurance level, so the sender gets nullopt and sends nothing.
  const bool full = user && auth.assuranceLevel().reached();
  outboxSender_->setAccount(full ? std::optional<std::string>(user->id) : std::nullopt);
}

}  // namespace tamlo
