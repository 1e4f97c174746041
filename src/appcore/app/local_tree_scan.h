// Trees stored on this device that the signed-in account cannot see: the
// signed-out tree and other accounts' trees. Finds them, describes what they
// hold that the current tree lacks, adopts their entries, finds stored trees
// the current tree already covers, and removes stored trees. None of these
// operations throws to its caller; unreadable stored trees are left alone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tree/todo_node.h"
#include "tree/tree_keys.h"

namespace tamlo::platform {
class PreferenceStore;
}

namespace tamlo {

class TeamService;

// In this order: the signed-out tree comes before other accounts' trees.
enum class StrandedSource { loggedOutWork, otherAccount };

struct StrandedCandidate {
  std::string key;
  StrandedSource source = StrandedSource::loggedOutWork;
  friend bool operator==(const StrandedCandidate&, const StrandedCandidate&) = default;
};

struct StrandedLocalTree {
  std::string key;
  StrandedSource source = StrandedSource::loggedOutWork;
  TodoNodePtr root;
  // Entries of the stored tree that the current tree lacks.
  int64_t taskCount = 0;
  int64_t listCount = 0;
  std::vector<std::string> sampleTitles;  // up to 10, trimmed, in walk order
};

struct AdoptedIds {
  // Ids of the top-level subtrees appended to the target's children.
  std::set<std::string> ids;
};

using IdSet = std::unordered_set<std::string>;

// What adoption needs to know of the user's teams.
struct AdoptionRights {
  bool teamsLoaded = false;
  // The user may edit the node (asked only for team nodes once teams are loaded).
  std::function<bool(const TodoNode&)> canEdit;

  static AdoptionRights of(const TeamService& teams);
};

struct CoveredKey {
  IdSet ids;  // the stored tree's ids without its root's own id
  std::string key;
};

class LocalTreeScan {
 public:
  static constexpr size_t kMaxSampleTitles = 10;

  // Keys that may hold a stranded tree, from all keys of the store in its
  // order: the signed-out key first, then other users' tree keys.
  static std::vector<StrandedCandidate> candidateKeys(const std::vector<std::string>& allKeys,
                                                      const std::optional<std::string>& userId);

  // Stored trees holding entries the current tree lacks.
  static std::vector<StrandedLocalTree> scan(const TodoNode& current,
                                             const std::optional<std::string>& userId,
                                             platform::PreferenceStore& store);

  static std::optional<StrandedLocalTree> describe(const TodoNodePtr& stored, const TodoNode& current,
                                                   StrandedSource source, const std::string& key);

  // The root's id, every id reached through children, and for each entry of
  // the root's trash bin its node's id and all ids below it.
  static IdSet collectIds(const TodoNode& tree);

  // Appends the source's entries that the target lacks to the target (the
  // nodes move over), resetting their ownership. Entries both hold take the
  // source's own values where the source changed them later.
  static AdoptedIds adopt(TodoNode& source, TodoNode& target, const AdoptionRights& rights);
  // Entries both trees hold take the source's own values (not its place or
  // subtree) where the source changed them later and the user may edit them;
  // team entries only once the teams are known. False when a later edit
  // was left out.
  static bool takeLaterEdits(const TodoNode& source, TodoNode& target, const AdoptionRights& rights);

  // Stored trees all of whose ids the current tree holds.
  static std::vector<CoveredKey> coveredKeys(const TodoNode& current,
                                             const std::optional<std::string>& userId,
                                             platform::PreferenceStore& store);

  // No entry of stored that current holds was updated later in stored; with
  // requireAll, current also holds every entry of stored.
  static bool holdsNothingNewer(const TodoNode& stored, const TodoNode& current, bool requireAll = true);

  // The account the signed-out tree already went to, other than userId.
  static std::optional<std::string> signedOutTreeOwnedElsewhere(const std::optional<std::string>& userId,
                                                                platform::PreferenceStore& store);

  // Removes the key; a failure is logged and the key stays.
  static void discard(const std::string& key, platform::PreferenceStore& store);
};

}  // namespace tamlo
