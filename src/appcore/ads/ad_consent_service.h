// The stored ad consent: true (personalised ads allowed), false (declined)
// or none (not asked yet). Ads stay inactive on this desktop platform; the
// answer is loaded at start-up and can be cleared from the ad diagnostics page.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/change_notifier.h"
#include "platform/task.h"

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
  // Stores the answer and notifies.
  void record(bool value);
  // Back to not asked: the key goes, and the question comes again.
  void reset();

 private:
  platform::PreferenceStore& store() const;

  std::shared_ptr<platform::PreferenceStore> store_;
  std::optional<bool> consent_;
};

// Runs ask; an unanswered question (none) records nothing and gives none,
// an answer is recorded and given.
platform::Task<std::optional<bool>> resolveAdConsent(std::function<platform::Task<std::optional<bool>>()> ask,
                                                     std::function<platform::Task<void>(bool)> record);

}  // namespace tamlo
