/*
 * Finds trees stored on this device other than the signed-in user's, measures what they add to the
 * current tree, and merges or removes them. candidateKeys picks the keys, forEachStoredTree
 * decodes each one, and scan and coveredKeys build on that walk. adopt first applies later edits
 * to shared entries through takeLaterEdits, then moves new subtrees and trash entries into the
 * target and clears their ownership. Walks are iterative, and preOrder stops descending at
 * kMaxTreeDepth. scan, coveredKeys and discard catch and log failures.
 */
#include "app/local_tree_scan.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <unordered_map>

#include "app/boot_sequence.h"
#include "app/full_pull_merge.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "teams/team_access.h"
#include "tree/todo_tree_ops.h"

namespace tamlo {
namespace {

// Visits node and every node below it through children, a node before its
// children, in list order.
template <typename Node, typename Visit>
void preOrder(Node& node, Visit&& visit) {
  // The start node is depth 1; nodes at kMaxTreeDepth are visited but their children are not, and
  // null children are skipped.
  std::vector<std::pair<Node*, int>> stack{{&node, 1}};
  while (!stack.empty()) {
    auto [n, depth] = stack.back();
    stack.pop_back();
    visit(*n);
    if (depth >= kMaxTreeDepth) continue;
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) {
      if (*it) stack.push_back({it->get(), depth + 1});
    }
  }
}

void addSubtreeIds(const TodoNode& node, IdSet& into) {
  preOrder(node, [&](const TodoNode& n) { into.insert(n.id); });
}

// The tree's nodes by id, the trash bin's included.
std::unordered_map<std::string, TodoNode*> mutableNodesById(TodoNode& root) {
  std::unordered_map<std::string, TodoNode*> out;
  // First node of an id wins; the live tree is added before the trash, so it wins over a trashed
  // copy.
  auto add = [&](TodoNode& subtree) { preOrder(subtree, [&](TodoNode& n) { out.emplace(n.id, &n); }); };
  add(root);
  for (TrashedItem& entry : root.trashBin) {
    if (entry.node) add(*entry.node);
  }
  return out;
}

// A later edit of an entry the target holds: its own values go over, its
// place, subtree and owner stay the target's. Notes merge by id.
void takeOwnValues(TodoNode& target, const TodoNode& source) {
  // Copying source brings its children as well, so these are at once replaced by the target's own.
  TodoNodeFields own = source;
  own.children = std::move(target.children);
  own.trashBin = std::move(target.trashBin);
  own.globalOrder = std::move(target.globalOrder);
  own.ownerUserId = target.ownerUserId;
  own.ownerTeamId = target.ownerTeamId;
  own.ownerIsExplicit = target.ownerIsExplicit;
  own.createdBy = target.createdBy;
  // source is passed as the local side, so its drafts and seal ties win.
  own.notes = mergeNotesById(source.notes, target.notes);
  static_cast<TodoNodeFields&>(target) = std::move(own);
  target.text = source.text;
}

// The adopted entries go up under the current account on the next push.
void claimOwnership(TodoNode& subtree, const AdoptionRights& rights) {
  preOrder(subtree, [&](TodoNode& n) {
    // A team owner is kept only when the node has one and either teams are not loaded yet or the
    // user may edit it; losing the team drops the explicit flag and the assignee.
    if (!n.ownerTeamId || (rights.teamsLoaded && !(rights.canEdit && rights.canEdit(n)))) {
      n.ownerTeamId.reset();
      n.ownerIsExplicit = false;
      n.assigneeId.reset();
    }
    n.ownerUserId.reset();
    n.createdBy.reset();
    n.updatedAt = 0;
  });
}

// Calls visit(candidate, tree) for every candidate holding a readable,
// non-blank tree, and unreadable(candidate, error) for one that cannot be read.
template <typename Unreadable, typename Visit>
void forEachStoredTree(platform::PreferenceStore& store, const std::optional<std::string>& userId,
                       Unreadable&& unreadable, Visit&& visit) {
  for (const StrandedCandidate& candidate : LocalTreeScan::candidateKeys(store.keys(), userId)) {
    std::optional<std::string> text = store.getString(candidate.key);
    // Missing or blank values are skipped silently; only decode failures reach unreadable.
    if (!text || isBlankText(*text)) continue;
    TodoNodePtr tree;
    try {
      tree = decodeTreeDocument(*text);
    } catch (const std::exception& e) {
      unreadable(candidate, e.what());
      continue;
    }
    visit(candidate, tree);
  }
}

}  // namespace

std::vector<StrandedCandidate> LocalTreeScan::candidateKeys(const std::vector<std::string>& allKeys,
                                                            const std::optional<std::string>& userId) {
  std::vector<StrandedCandidate> out;
  // Listed first whenever the store holds it, whether or not a user is signed in.
  if (std::find(allKeys.begin(), allKeys.end(), kSignedOutTreeKey) != allKeys.end()) {
    out.push_back({kSignedOutTreeKey, StrandedSource::loggedOutWork});
  }
  const std::string prefix = kUserTreeKeyPrefix;
  // Without a user, every user tree key counts as another account's.
  const std::optional<std::string> ownKey = userId ? std::optional(userTreeKey(*userId)) : std::nullopt;
  for (const std::string& key : allKeys) {
    if (ownKey && key == *ownKey) continue;
    // Keys holding an unreadable copy are never candidates.
    if (key.find(kUnreadableCopyInfix) != std::string::npos) continue;
    // Strictly longer than the prefix, so a key equal to the bare prefix is not taken.
    if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0) {
      out.push_back({key, StrandedSource::otherAccount});
    }
  }
  // Stable, so other accounts' keys keep the store's order behind the signed-out key.
  std::stable_sort(out.begin(), out.end(), [](const StrandedCandidate& a, const StrandedCandidate& b) {
    return a.source < b.source;
  });
  return out;
}

std::vector<StrandedLocalTree> LocalTreeScan::scan(const TodoNode& current,
                                                   const std::optional<std::string>& userId,
                                                   platform::PreferenceStore& store) {
  std::vector<StrandedLocalTree> found;
  platform::PreferenceStore& prefs = store;
  try {
    forEachStoredTree(
        prefs, userId,
        [](const StrandedCandidate& candidate, const char* error) {
          log::error("localScan", candidate.key + " unreadable, leaving it alone", error);
        },
        [&](const StrandedCandidate& candidate, const TodoNodePtr& stored) {
          if (auto described = describe(stored, current, candidate.source, candidate.key)) {
            found.push_back(std::move(*described));
          }
        });
  } catch (...) {
    // A failure ends the scan, returning the trees found before it.
    log::error("localScan", "failed", describeError(std::current_exception()));
  }
  return found;
}

std::optional<StrandedLocalTree> LocalTreeScan::describe(const TodoNodePtr& stored, const TodoNode& current,
                                                         StrandedSource source, const std::string& key) {
  if (!stored) return std::nullopt;
  // Ids in current's children or trash count as known.
  const IdSet known = collectIds(current);
  StrandedLocalTree tree;
  tree.key = key;
  tree.source = source;
  tree.root = stored;
  // The stored root is not counted, and neither is the stored trash; only nodes below the root's
  // children are described.
  for (const TodoNodePtr& child : stored->children) {
    if (!child) continue;
    preOrder(*child, [&](const TodoNode& n) {
      if (known.contains(n.id)) return;
      // A known node is not counted, but its children are still visited, since returning from
      // visit does not prune.
      ++(n.isList ? tree.listCount : tree.taskCount);
      // Counting goes on past the sample limit. A blank title takes no slot: titles "  " and
      // "Milk" give one sample.
      if (tree.sampleTitles.size() >= kMaxSampleTitles) return;
      std::string_view title = trimText(n.text);
      if (!title.empty()) tree.sampleTitles.emplace_back(title);
    });
  }
  // Everything is already known, so there is nothing to offer.
  if (tree.taskCount == 0 && tree.listCount == 0) return std::nullopt;
  return tree;
}

IdSet LocalTreeScan::collectIds(const TodoNode& tree) {
  IdSet ids;
  addSubtreeIds(tree, ids);
  for (const TrashedItem& entry : tree.trashBin) {
    if (entry.node) addSubtreeIds(*entry.node, ids);
  }
  return ids;
}

AdoptionRights AdoptionRights::of(const TeamService& teams) {
  // teams is captured by reference, so the rights must not outlive it.
  return {teams.teamsLoaded(), [&teams](const TodoNode& node) { return teams.canEditNode(node); }};
}

bool LocalTreeScan::takeLaterEdits(const TodoNode& source, TodoNode& target, const AdoptionRights& rights) {
  // Trash included, so later edits also reach trashed entries.
  std::unordered_map<std::string, TodoNode*> held = mutableNodesById(target);
  bool allTaken = true;
  auto visit = [&](const TodoNode& n) {
    auto it = held.find(n.id);
    // Skipped: ids the target lacks, the target root itself, and source copies not strictly newer.
    // Example: source 300 over target 250 is taken; equal times keep the target.
    if (it == held.end() || it->second == &target || n.updatedAt <= it->second->updatedAt) return;
    TodoNode& mine = *it->second;
    // Team entries are left out unless teams are loaded and the user may edit them; entries
    // without a team are always taken.
    if (mine.ownerTeamId && !(rights.teamsLoaded && rights.canEdit && rights.canEdit(mine))) {
      allTaken = false;
      return;
    }
    takeOwnValues(mine, n);
  };
  for (const TodoNodePtr& child : source.children) {
    if (child) preOrder(*child, visit);
  }
  for (const TrashedItem& entry : source.trashBin) {
    if (entry.node) preOrder(*entry.node, visit);
  }
  return allTaken;
}

AdoptedIds LocalTreeScan::adopt(TodoNode& source, TodoNode& target, const AdoptionRights& access) {
  // A refused later edit does not stop the adoption of new entries.
  takeLaterEdits(source, target, access);
  // Collected after the edits, from the target's children and trash.
  IdSet known = collectIds(target);
  AdoptedIds adopted;
  for (const TodoNodePtr& child : source.children) {
    // A top-level child whose id the target already has is not moved, even if nodes below it are
    // new.
    if (!child || known.contains(child->id)) continue;
    claimOwnership(*child, access);
    // The shared pointer is appended; source still points at the same node.
    target.children.push_back(child);
    IdSet subtree;
    addSubtreeIds(*child, subtree);
    adopted.ids.insert(subtree.begin(), subtree.end());
    // Recording the subtree keeps a later child or trash entry with a repeated id from being
    // adopted twice.
    known.merge(subtree);
  }
  for (const TrashedItem& entry : source.trashBin) {
    if (!entry.node || known.contains(entry.node->id)) continue;
    claimOwnership(*entry.node, access);
    // Adopted trash entries are not reported in adopted.ids.
    target.trashBin.push_back(entry);
    addSubtreeIds(*entry.node, known);
  }
  std::unordered_set<std::string> ordered(target.globalOrder.begin(), target.globalOrder.end());
  // Appends only ids the target now holds and has not ordered yet, after the target's own order.
  for (const std::string& id : source.globalOrder) {
    if (!known.contains(id) || ordered.contains(id)) continue;
    target.globalOrder.push_back(id);
    ordered.insert(id);
  }
  return adopted;
}

std::vector<CoveredKey> LocalTreeScan::coveredKeys(const TodoNode& current,
                                                   const std::optional<std::string>& userId,
                                                   platform::PreferenceStore& store) {
  std::vector<CoveredKey> covered;
  platform::PreferenceStore& prefs = store;
  try {
    const IdSet known = collectIds(current);
    forEachStoredTree(
        prefs, userId, [](const StrandedCandidate&, const char*) {},  // the scan reports unreadable trees
        [&](const StrandedCandidate& candidate, const TodoNodePtr& stored) {
          // The stored root's own id is left out of the comparison.
          IdSet ids = collectIds(*stored);
          ids.erase(stored->id);
          // A tree with nothing below its root is never reported.
          if (ids.empty()) return;
          if (std::all_of(ids.begin(), ids.end(),
                          [&](const std::string& id) { return known.contains(id); })) {
            covered.push_back({std::move(ids), candidate.key});
          }
        });
  } catch (...) {
    log::error("localScan", "coveredKeys failed", describeError(std::current_exception()));
  }
  return covered;
}

namespace {

// No depth cap here. Trash roots are pushed after the root, so they pop first and a trashed copy
// wins an id it shares with a live node.
std::unordered_map<std::string, const TodoNode*> nodesById(const TodoNode& root) {
  std::unordered_map<std::string, const TodoNode*> out;
  std::vector<const TodoNode*> stack{&root};
  for (const TrashedItem& item : root.trashBin) {
    if (item.node) stack.push_back(item.node.get());
  }
  while (!stack.empty()) {
    const TodoNode* node = stack.back();
    stack.pop_back();
    out.emplace(node->id, node);
    for (const auto& child : node->children) {
      if (child) stack.push_back(child.get());
    }
  }
  return out;
}

}  // namespace

bool LocalTreeScan::holdsNothingNewer(const TodoNode& stored, const TodoNode& current, bool requireAll) {
  const auto have = nodesById(current);
  for (const auto& [id, node] : nodesById(stored)) {
    // The root's own id is not compared.
    if (id == stored.id) continue;
    auto it = have.find(id);
    // A missing entry fails only with requireAll; a present one fails when stored is strictly
    // newer, e.g. stored 500 against current 400.
    if (it == have.end() ? requireAll : node->updatedAt > it->second->updatedAt) return false;
  }
  return true;
}

std::optional<std::string> LocalTreeScan::signedOutTreeOwnedElsewhere(
    const std::optional<std::string>& userId, platform::PreferenceStore& store) {
  std::optional<std::string> owner = store.getString(kSignedOutMergedIntoKey);
  // None when there is no merge record, it names userId, or the signed-out tree is gone; with no
  // userId any recorded owner counts.
  if (!owner || owner == userId || !store.containsKey(kSignedOutTreeKey)) return std::nullopt;
  return owner;
}

void LocalTreeScan::discard(const std::string& key, platform::PreferenceStore& store) {
  try {
    // remove returning false is a refusal and the key stays.
    if (!store.remove(key)) {
      log::error("localScan", "could not remove " + key, "the store refused the removal");
    } else if (key == kSignedOutTreeKey && store.containsKey(kSignedOutMergedIntoKey)) {
      store.remove(kSignedOutMergedIntoKey);
    }
  } catch (...) {
    log::error("localScan", "could not remove " + key, describeError(std::current_exception()));
  }
}

}  // namespace tamlo
