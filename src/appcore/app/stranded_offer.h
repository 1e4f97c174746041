// After each sign-in (and a start with a session) the stored trees the
// account cannot see are offered, one at a time: adopt the entries, delete
// the local copy, or decide later. Trees already fully in the account and on
// the server are removed without asking first.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/local_tree_scan.h"
#include "app/root_page_state.h"
#include "platform/task.h"

namespace tamlo {

enum class LocalDataChoice { adopt, discard, later };

struct StrandedOfferPorts {
  // Asks about one tree; adoption is offered only when adoptable.
  std::function<platform::Task<LocalDataChoice>(const StrandedLocalTree& tree, bool adoptable)> ask;
  // Confirms deleting a local copy of count entries.
  std::function<platform::Task<bool>(int64_t count)> confirmDiscard;
  // The subset of ids that exist on the server as the user's undeleted rows.
  std::function<platform::Task<std::set<std::string>>(std::vector<std::string> ids)> serverKnownIds;
  // The initial sync, which pushes adopted entries.
  std::function<platform::Task<void>()> initSync;
  // Tells the user the local copy was kept.
  std::function<void()> keptLocal;
};

class StrandedOffer {
 public:
  // Everything given must outlive the offer.
  StrandedOffer(RootPageState& state, platform::PreferenceStore& store, const TeamService& teams,
                StrandedOfferPorts ports)
      : state_(state), store_(store), teams_(teams), ports_(std::move(ports)) {}

  // Offers once per sign-in; a sign-out allows the next offer.
  platform::Task<void> offer(std::optional<std::string> userId);
  void reset() { offered_ = false; }

 private:
  platform::Task<void> sweep(std::string userId);
  // The stored tree holds nothing newer than the account's tree.
  bool storedTreeIsNoNewer(const std::string& key) const;
  platform::Task<bool> adoptionReachedServer(const std::set<std::string>& adopted, const TodoNode& stored);
  platform::Task<bool> handle(const StrandedLocalTree& tree, LocalDataChoice choice);

  RootPageState& state_;
  platform::PreferenceStore& store_;
  const TeamService& teams_;
  StrandedOfferPorts ports_;
  bool offered_ = false;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo
