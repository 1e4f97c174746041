// What the ad slot at the foot of the task list shows, and the mediation
// gateway. On this desktop the installation is not eligible for ads and the
// mediation is not configured: the slot is always none, the mediation never
// starts, and its test suite fails with "not implemented".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ads/ad_consent_service.h"
#include "ads/ad_diagnostics.h"
#include "platform/task.h"

namespace tamlo::ads {

enum class AdSlot { none, partner, partnerAndAsk, levelPlay };
const char* adSlotName(AdSlot slot);

AdSlot adSlotFor(const std::optional<bool>& consent, bool eligible, bool configured);
// "slot=" + the slot's name + ": " + why.
std::string adSlotReason(const std::optional<bool>& consent, bool eligible, bool configured);

// The per-network consent handed to the mediation: true exactly when the
// user agreed.
struct GdprConsents {
  bool ironSource = false;
  bool unityAds = false;
  bool chartboost = false;
  // "{IronSource: false, UnityAds: false, Chartboost: false}"
  std::string toString() const;
};
GdprConsents gdprConsentsFor(const std::optional<bool>& consent);

// The mediation's build settings (S9: build settings, never literals here).
struct MediationSettings {
  std::string appKey = TAMLO_LEVELPLAY_APP_KEY;
  std::string bannerAdUnitId = TAMLO_LEVELPLAY_BANNER_AD_UNIT;
  bool configured = false;  // not on this desktop
  bool eligible = false;    // installations here never get ads
};

// The mediation SDK's entry points. None exists on this desktop: every call
// fails with the platform's "not implemented" error. One start at a time per
// gateway; a failed start lets the next call try again.
class MediationGateway {
 public:
  explicit MediationGateway(AdDiagnostics& diagnostics) : diagnostics_(diagnostics) {}

  platform::Task<bool> initLevelPlay(std::string appKey, GdprConsents consents);
  // None on success, else the error's text.
  platform::Task<std::optional<std::string>> launchTestSuite();

 private:
  platform::Task<bool> start(std::string appKey, GdprConsents consents);

  void finish(bool ok);

  AdDiagnostics& diagnostics_;
  // The current attempt: running, or done with success.
  bool running_ = false;
  bool succeeded_ = false;
  std::vector<platform::Completion<bool>> waiters_;
};

class AdsService {
 public:
  AdsService(AdConsentService& consent, AdDiagnostics& diagnostics, MediationGateway& gateway,
             MediationSettings settings = {})
      : consent_(consent), diagnostics_(diagnostics), gateway_(gateway), settings_(std::move(settings)) {}

  AdSlot slotFor() const;
  std::string slotReason() const;
  // The mediation's start when the slot is levelPlay; false at once otherwise.
  platform::Task<bool> ensureInitialized();
  const MediationSettings& settings() const { return settings_; }
  AdConsentService& consent() { return consent_; }
  AdDiagnostics& diagnostics() { return diagnostics_; }
  MediationGateway& gateway() { return gateway_; }

 private:
  AdConsentService& consent_;
  AdDiagnostics& diagnostics_;
  MediationGateway& gateway_;
  MediationSettings settings_;
};

}  // namespace tamlo::ads
