// The stored ad consent. Ads stay inactive on this desktop platform; start-up
// only reads the stored answer so the rest of the app sees the same value as
// elsewhere.
#pragma once

#include <memory>
#include <optional>

#include "settings/settings_service.h"

namespace tamlo::platform {
class PreferenceStore;
}

namespace tamlo {

class AdConsentService : public ChangeNotifier {
 public:
  static constexpr const char* kConsentKey = "velkanstrom-tamlo.ads.consent.v1";

  explicit AdConsentService(std::shared_ptr<platform::PreferenceStore> store);

  // Reads the stored answer and notifies. A value of another type than a
  // boolean reads as not asked (one log line) rather than stopping start-up.
  void load();
  // none: not asked yet.
  const std::optional<bool>& consent() const { return consent_; }

 private:
  platform::PreferenceStore& store() const;

  std::shared_ptr<platform::PreferenceStore> store_;
  std::optional<bool> consent_;
};

}  // namespace tamlo
