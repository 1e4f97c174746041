/*
 * Holds the consent read from the preference store by load; it only reads, the value stays as
 * loaded, and listeners are told after each load.
 */
#include "app/ad_consent_service.h"

#include "platform/log.h"
#include "platform/preference_store.h"

namespace tamlo {
AdConsentService::AdConsentService(std::shared_ptr<platform::PreferenceStore> store)
    : store_(std::move(store)) {}

platform::PreferenceStore& AdConsentService::store() const {
  return *store_;
}

void AdConsentService::load() {
  platform::PreferenceStore& prefs = store();
  consent_ = prefs.getBool(kConsentKey);
  if (!consent_ && prefs.containsKey(kConsentKey)) {
    log::line("AdConsent", "stored consent is not a boolean — treated as not asked");
  }
  notifyListeners();
}

}  // namespace tamlo
