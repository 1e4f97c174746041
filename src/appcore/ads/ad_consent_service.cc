/*
 * Keeps the ad consent in memory and mirrors every change into the preference store under
 * kConsentKey. load, record and reset each notify listeners afterwards, and resolveAdConsent joins
 * an asking step with a recording step.
 */
#include "ads/ad_consent_service.h"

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
  // A none while the key is still present means the stored value is not a boolean; a key that is
  // simply missing is not logged.
  if (!consent_ && prefs.containsKey(kConsentKey)) {
    log::line("AdConsent", "stored consent is not a boolean — treated as not asked");
  }
  notifyListeners();
}

void AdConsentService::record(bool value) {
  consent_ = value;
  store().setBool(kConsentKey, value);
  notifyListeners();
}

void AdConsentService::reset() {
  consent_.reset();
  store().remove(kConsentKey);
  notifyListeners();
}

platform::Task<std::optional<bool>> resolveAdConsent(std::function<platform::Task<std::optional<bool>>()> ask,
                                                     std::function<platform::Task<void>(bool)> record) {
  const std::optional<bool> answer = co_await ask();
  if (!answer) co_return std::nullopt;
  co_await record(*answer);
  co_return answer;
}

}  // namespace tamlo
