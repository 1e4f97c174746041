/*
 * Runs the offer of stored trees after a sign-in. offer first sweeps the signed-out tree away when
 * it holds nothing newer and the server knows every id it covers. It then scans the remaining
 * stranded trees and asks about each in turn, passing the answer to handle. Adoption clones the
 * stored tree into the current root and runs the initial sync. The stored key is discarded only
 * once adoptionReachedServer confirms the rows arrived. Each coroutine takes a lifetime token and
 * returns after an await if the offer is gone.
 */
#include "app/stranded_offer.h"

#include <algorithm>
#include <exception>

#include "platform/log.h"
#include "platform/preference_store.h"

namespace tamlo {

// Returns false when there is no current root, no stored text, or the decode or comparison throws,
// so a tree that cannot be judged is kept.
bool StrandedOffer::storedTreeIsNoNewer(const std::string& key) const {
  const TodoNodePtr& current = state_.root();
  std::optional<std::string> text = store_.getString(key);
  if (!current || !text) return false;
  try {
    return LocalTreeScan::holdsNothingNewer(*decodeTreeDocument(*text), *current);
  } catch (...) {
    log::error("stranded", "stored tree not compared", describeError(std::current_exception()));
    return false;
  }
}

platform::Task<void> StrandedOffer::sweep(std::string userId) {
  (void)userId;
  platform::AliveToken alive = lifetime_.token();
  const TodoNodePtr current = state_.root();
  // Only the signed-out key can be removed by the sweep; every other covered key is skipped.
  for (const CoveredKey& covered : LocalTreeScan::coveredKeys(*current, state_.loadedForUserId(), store_)) {
    // Another account's tree may hold that account's unsent edits: never
    // removed without asking. Nor is a signed-out tree with newer edits.
    if (covered.key != kSignedOutTreeKey || !storedTreeIsNoNewer(covered.key)) continue;
    std::vector<std::string> ids(covered.ids.begin(), covered.ids.end());
    const std::set<std::string> known = co_await ports_.serverKnownIds(ids);
    if (!alive) co_return;
    // The difference is clamped at zero. For example, 5 ids with 3 known leaves 2 missing, and the
    // key stays.
    const size_t missing = ids.size() - std::min(ids.size(), known.size());
    if (missing == 0) {
      LocalTreeScan::discard(covered.key, store_);
      log::line("localScan", covered.key + " ist vollstaendig oben — entfernt");
    } else {
      log::line("localScan", covered.key + ": " + std::to_string(missing) +
                                 " Kennungen fehlen auf dem Server — Schluessel bleibt liegen");
    }
  }
}

platform::Task<bool> StrandedOffer::adoptionReachedServer(const std::set<std::string>& adopted,
                                                          const TodoNode& stored) {
  // Every stored id except the stored root's own must now be in the current tree. Otherwise the
  // method returns false without asking the server.
  const IdSet have = LocalTreeScan::collectIds(*state_.root());
  for (const std::string& id : LocalTreeScan::collectIds(stored)) {
    if (id != stored.id && !have.contains(id)) co_return false;
  }
  // With nothing adopted, there is nothing for the server to confirm.
  if (adopted.empty()) co_return true;
  const std::set<std::string> known =
      co_await ports_.serverKnownIds(std::vector<std::string>(adopted.begin(), adopted.end()));
  const size_t missing = adopted.size() - std::min(adopted.size(), known.size());
  if (missing == 0) co_return true;
  log::line("localScan", std::to_string(missing) + " von " + std::to_string(adopted.size()) +
                             " uebernommenen Zeilen fehlen auf dem Server");
  co_return false;
}

// False when the offer stops here.
platform::Task<bool> StrandedOffer::handle(const StrandedLocalTree& tree, LocalDataChoice choice) {
  platform::AliveToken alive = lifetime_.token();
  if (choice == LocalDataChoice::later) co_return false;
  if (choice == LocalDataChoice::discard) {
    const bool confirmed = co_await ports_.confirmDiscard(tree.taskCount + tree.listCount);
    if (!alive || !confirmed) co_return false;
    LocalTreeScan::discard(tree.key, store_);
    co_return true;
  }
  if (!tree.root) co_return false;
  // Adoption moves the nodes over; the stored tree stays as it was.
  const TodoNodePtr source = tree.root->clone();
  const AdoptedIds adopted = LocalTreeScan::adopt(*source, *state_.root(), AdoptionRights::of(teams_));
  state_.saveInBackground();
  state_.replaceRoot(state_.root());
  co_await ports_.initSync();
  if (!alive) co_return false;
  // The check uses the stored tree, not source, because adopt moved nodes out of the clone.
  if (co_await adoptionReachedServer(adopted.ids, *tree.root)) {
    LocalTreeScan::discard(tree.key, store_);
  } else {
    log::line("localScan", "adopted rows did not reach the server — keeping " + tree.key);
    if (ports_.keptLocal) ports_.keptLocal();
  }
  // The result is true only while the offer is alive, so the loop in offer goes on only for a live
  // offer.
  co_return alive.alive();
}

platform::Task<void> StrandedOffer::offer(std::optional<std::string> userId) {
  platform::AliveToken alive = lifetime_.token();
  // offered_ is set before the first await, so a second call during the sweep returns at once
  // until reset().
  if (offered_ || !state_.root() || !userId) co_return;
  offered_ = true;
  co_await sweep(*userId);
  if (!alive) co_return;
  for (const StrandedLocalTree& tree : LocalTreeScan::scan(*state_.root(), userId, store_)) {
    // Another account's entries are never copied into this one, nor is a
    // signed-out tree that already went to another account.
    const bool adoptable = tree.source == StrandedSource::loggedOutWork &&
                           !LocalTreeScan::signedOutTreeOwnedElsewhere(userId, store_);
    const LocalDataChoice choice = co_await ports_.ask(tree, adoptable);
    if (!alive) co_return;
    // A tree that is not adoptable but is answered with adopt ends the offer without touching that
    // tree.
    if (!adoptable && choice == LocalDataChoice::adopt) co_return;
    // A later choice, a declined confirmation, or a tree without a root leaves the remaining trees
    // unasked.
    if (!co_await handle(tree, choice)) co_return;
  }
}

}  // namespace tamlo
