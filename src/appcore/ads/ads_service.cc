/*
 * Turns consent, eligibility and configuration into the slot to show and its explanation, and maps
 * consent to per-network flags. MediationGateway runs the mediation start and lets concurrent
 * callers share one attempt. AdsService reads its settings and the consent service anew on each
 * call, so a changed answer counts from the next slotFor or ensureInitialized.
 */
#include "ads/ads_service.h"

#include <utility>

namespace tamlo::ads {

const char* adSlotName(AdSlot slot) {
  switch (slot) {
    case AdSlot::none:
      return "none";
    case AdSlot::partner:
      return "partner";
    case AdSlot::partnerAndAsk:
      return "partnerAndAsk";
    case AdSlot::levelPlay:
      return "levelPlay";
  }
  // Reached only for a value outside the four enumerators.
  return "none";
}

AdSlot adSlotFor(const std::optional<bool>& consent, bool eligible, bool configured) {
  // The checks run in this order, so eligibility outranks everything. Eligible and configured with
  // no answer gives partnerAndAsk; not eligible gives none whatever the consent.
  if (!eligible) return AdSlot::none;
  if (!configured) return AdSlot::partner;
  if (!consent) return AdSlot::partnerAndAsk;
  return AdSlot::levelPlay;
}

std::string adSlotReason(const std::optional<bool>& consent, bool eligible, bool configured) {
  const AdSlot slot = adSlotFor(consent, eligible, configured);
  std::string why;
  switch (slot) {
    case AdSlot::none:
      why = "this installation is not eligible for ads — nothing is shown and nothing runs";
      break;
    case AdSlot::partner:
      why = "no LevelPlay app keys / ad unit ids configured — SDK stays dormant";
      break;
    case AdSlot::partnerAndAsk:
      why = "not asked yet — asking before anything starts";
      break;
    case AdSlot::levelPlay:
      // consent holds a value here, because adSlotFor returns levelPlay only after its none check.
      why = *consent ? "answered yes — personalised ads" : "answered no — ads without personalisation";
      break;
  }
  return std::string("slot=") + adSlotName(slot) + ": " + why;
}

std::string GdprConsents::toString() const {
  auto text = [](bool v) { return v ? "true" : "false"; };
  return std::string("{IronSource: ") + text(ironSource) + ", UnityAds: " + text(unityAds) +
         ", Chartboost: " + text(chartboost) + "}";
}

GdprConsents gdprConsentsFor(const std::optional<bool>& consent) {
  // A decline and an unanswered question both give all three flags false.
  const bool yes = consent.value_or(false);
  return {yes, yes, yes};
}

platform::Task<bool> MediationGateway::initLevelPlay(std::string appKey, GdprConsents consents) {
  // A call made while another runs waits for that attempt's outcome; after a success it returns
  // true without starting again.
  if (running_ || succeeded_) {
    diagnostics_.log("init: an attempt is already running or done, reusing it");
    if (succeeded_) co_return true;
    platform::Completion<bool> waiter;
    waiters_.push_back(waiter);
    co_return co_await waiter;
  }
  running_ = true;
  const bool ok = co_await start(std::move(appKey), consents);
  finish(ok);
  co_return ok;
}

// A failed attempt is forgotten, so the next call starts anew.
void MediationGateway::finish(bool ok) {
  running_ = false;
  succeeded_ = ok;
  // The list is swapped out before resolving, so a waiter that starts another call while being
  // resolved adds to a fresh list, not to the one being walked.
  for (platform::Completion<bool>& waiter : std::exchange(waiters_, {})) waiter.resolve(ok);
}

platform::Task<bool> MediationGateway::start(std::string appKey, GdprConsents consents) {
  try {
    diagnostics_.log("init: appKey=" + appKey + " consents=" + consents.toString());
    if (diagnostics_.testSuiteArmed()) diagnostics_.log("init: test suite armed (is_test_suite=enable)");
    // The SDK's first call; no implementation exists on this desktop.
    throw std::runtime_error("MissingPluginException: setConsent is not implemented on linux");
  } catch (const std::exception& e) {
    // The throw is caught right here, so each attempt ends as a logged failure returning false,
    // and finish then lets the next call try again.
    diagnostics_.log(std::string("init threw: ") + e.what());
  }
  co_return false;
}

platform::Task<std::optional<std::string>> MediationGateway::launchTestSuite() {
  const std::string error = "MissingPluginException: launchTestSuite is not implemented on linux";
  diagnostics_.log("test suite failed to launch: " + error);
  co_return error;
}

AdSlot AdsService::slotFor() const {
  return adSlotFor(consent_.consent(), settings_.eligible, settings_.configured);
}

std::string AdsService::slotReason() const {
  return adSlotReason(consent_.consent(), settings_.eligible, settings_.configured);
}

platform::Task<bool> AdsService::ensureInitialized() {
  if (slotFor() != AdSlot::levelPlay) co_return false;
  co_return co_await gateway_.initLevelPlay(settings_.appKey, gdprConsentsFor(consent_.consent()));
}

}  // namespace tamlo::ads
