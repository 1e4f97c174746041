/*
 * Keeps the link states this app issued as a JSON array of {"s": state, "at": ms} under one
 * preference key. Both issue and consume read the whole list (dropping broken, too old or future
 * entries), change it and write it back whole, so each call also saves the pruning.
 * linkNeedsConsent does not touch the store.
 */
#include "accounts/callback_states.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "platform/random_text.h"

namespace tamlo::accounts {

namespace {

constexpr const char* kKey = "auth_callback_states";

struct Kept {
  std::string state;
  int64_t atMs = 0;
};

std::vector<Kept> read(const platform::PreferenceStore& prefs, int64_t nowMs) {
  std::vector<Kept> kept;
  const auto text = prefs.getString(kKey);
  // Parsing without exceptions: a missing key reads as "[]", and unreadable text gives a non-array
  // value and so an empty list.
  const auto j = nlohmann::json::parse(text.value_or("[]"), nullptr, false);
  if (!j.is_array()) return kept;
  for (const auto& e : j) {
    if (!e.is_object() || !e.contains("s") || !e["s"].is_string() || !e.contains("at") ||
        !e["at"].is_number_integer())
      continue;
    Kept k{e["s"].get<std::string>(), e["at"].get<int64_t>()};
    // Keeps entries at most kKeepMs (604800000 ms) old and none stamped after now; an entry
    // 604800001 ms old is dropped.
    if (nowMs - k.atMs <= CallbackStates::kKeepMs && k.atMs <= nowMs) kept.push_back(std::move(k));
  }
  return kept;
}

void write(platform::PreferenceStore& prefs, const std::vector<Kept>& kept) {
  nlohmann::json j = nlohmann::json::array();
  for (const auto& k : kept) j.push_back({{"s", k.state}, {"at", k.atMs}});
  if (!prefs.setString(kKey, j.dump())) log::line("auth", "link states not kept");
}

}  // namespace

CallbackStates::CallbackStates(platform::PreferenceStore& prefs, platform::Clock& clock)
    : prefs_(prefs), clock_(clock) {}

std::string CallbackStates::issue() {
  const int64_t now = clock_.nowMs();
  std::vector<Kept> kept = read(prefs_, now);
  Kept fresh{platform::randomHex(16), now};
  kept.push_back(fresh);
  // Entries are appended in time order, so the front holds the oldest: with 17 kept, the first one
  // is erased to leave 16.
  if (kept.size() > kMaxKept) kept.erase(kept.begin(), kept.end() - kMaxKept);
  write(prefs_, kept);
  return fresh.state;
}

bool CallbackStates::consume(std::string_view state) {
  if (state.empty()) return false;
  const int64_t now = clock_.nowMs();
  std::vector<Kept> kept = read(prefs_, now);
  const auto before = kept.size();
  // Removes every matching entry, so a second consume of the same state finds nothing and returns
  // false.
  std::erase_if(kept, [&](const Kept& k) { return k.state == state; });
  write(prefs_, kept);
  return kept.size() != before;
}

bool linkNeedsConsent(bool issuedHere, const std::string* signedInUserId, const std::string& linkUserId) {
  // While signed out, or for a link issued here, no account is replaced without a request;
  // otherwise only a different user id needs a yes.
  if (issuedHere || signedInUserId == nullptr) return false;
  return *signedInUserId != linkUserId;
}

}  // namespace tamlo::accounts
