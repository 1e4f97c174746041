/*
 * Reconciles a freshly pulled tree with the tree in memory. carryLocalValues copies the root's
 * theme, the global order, notes and newer custom colours into the pulled tree, pairing nodes by
 * id through indexBelow. mergeNotesById decides each pair of notes. applyInPlace then writes the
 * pulled contents into the existing live node objects, so pointers held elsewhere keep reaching
 * the live tree.
 */
#include "app/full_pull_merge.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tamlo {
namespace {

using NodeIndex = std::unordered_map<std::string, TodoNodePtr>;

// Every node below root, trash entries' subtrees included; iterative, so any
// depth is safe. The first node of an id wins.
NodeIndex indexBelow(const TodoNode& root, bool withTrash) {
  NodeIndex index;
  // Trash roots are pushed after the children, so they pop first; with first-wins emplace, a
  // trashed node wins an id it shares with a regular node.
  std::vector<TodoNodePtr> stack(root.children.rbegin(), root.children.rend());
  if (withTrash) {
    for (const TrashedItem& item : root.trashBin) {
      if (item.node) stack.push_back(item.node);
    }
  }
  while (!stack.empty()) {
    TodoNodePtr node = std::move(stack.back());
    stack.pop_back();
    if (!node) continue;
    index.emplace(node->id, node);
    stack.insert(stack.end(), node->children.rbegin(), node->children.rend());
  }
  return index;
}

void carryNodeValues(const TodoNode& local, TodoNode& pulled) {
  // Merged only when either side has notes, so two empty lists are left as they are.
  if (!local.notes.empty() || !pulled.notes.empty()) pulled.notes = mergeNotesById(local.notes, pulled.notes);
  // A colour changed or cleared elsewhere later than here is the newer one.
  const bool localColours = local.customColorTop || local.customColorBottom;
  // Example: local updatedAt 200, pulled 150, local top colour set and bottom unset: both halves
  // are copied, so the pulled bottom colour is cleared.
  if (localColours && local.updatedAt > pulled.updatedAt) {
    pulled.customColorTop = local.customColorTop;
    pulled.customColorBottom = local.customColorBottom;
  }
}

}  // namespace

std::vector<NoteEntry> mergeNotesById(const std::vector<NoteEntry>& local,
                                      const std::vector<NoteEntry>& pulled) {
  auto better = [](const NoteEntry& a, const NoteEntry& b) {  // a: local, b: pulled
    // Both sealed: the later seal wins and a tie keeps local. One sealed: it wins. Both drafts:
    // local wins.
    if (a.sealedAt && b.sealedAt) return *a.sealedAt >= *b.sealedAt ? a : b;
    if (a.sealedAt || b.sealedAt) return a.sealedAt ? a : b;
    return a;
  };
  std::vector<NoteEntry> merged;
  std::unordered_map<std::string, size_t> at;
  for (const NoteEntry& note : local) {
    // A repeated id within local keeps its first occurrence.
    if (at.emplace(note.id, merged.size()).second) merged.push_back(note);
  }
  for (const NoteEntry& note : pulled) {
    // A pulled id already present is compared against the note in its first slot, so repeated
    // pulled ids are each weighed against that slot.
    auto [it, fresh] = at.emplace(note.id, merged.size());
    if (fresh) {
      merged.push_back(note);
    } else {
      merged[it->second] = better(merged[it->second], note);
    }
  }
  // Stable, so drafts keep their merge order; the seal comparison is reached only when neither
  // note is a draft.
  std::stable_sort(merged.begin(), merged.end(), [](const NoteEntry& a, const NoteEntry& b) {
    if (a.isDraft() != b.isDraft()) return a.isDraft();
    if (a.isDraft()) return false;
    return *a.sealedAt > *b.sealedAt;
  });
  return merged;
}

void carryLocalValues(const TodoNode& local, TodoNode& pulled) {
  // The root's theme and colours are taken as a whole only when the pulled root has theme 0 and no
  // custom colour, so a pulled choice is never partly overwritten.
  if (pulled.themeIndex == 0 && !pulled.customColorTop && !pulled.customColorBottom) {
    pulled.themeIndex = local.themeIndex;
    pulled.customColorTop = local.customColorTop;
    pulled.customColorBottom = local.customColorBottom;
  }
  if (pulled.globalOrder.empty()) pulled.globalOrder = local.globalOrder;
  // Root notes merge only when local has some; notes of nodes below go through carryNodeValues.
  if (!local.notes.empty()) pulled.notes = mergeNotesById(local.notes, pulled.notes);
  const NodeIndex pulledNodes = indexBelow(pulled, false);
  // Only ids on both sides are touched; local-only nodes are not added to pulled.
  for (const auto& [id, localNode] : indexBelow(local, false)) {
    if (auto it = pulledNodes.find(id); it != pulledNodes.end()) carryNodeValues(*localNode, *it->second);
  }
}

void applyInPlace(TodoNode& live, TodoNodePtr pulled) {
  if (!pulled) return;
  // Trash subtrees are indexed too, so an entry that moved into or out of the trash still keeps
  // its object.
  NodeIndex existing = indexBelow(live, true);
  std::unordered_set<const TodoNode*> reused;
  // A pulled node becomes the live object of its id, once.
  auto rebind = [&](TodoNodePtr& slot) {
    auto it = existing.find(slot->id);
    // Each live object is reused once; a second pulled node with the same id keeps its own object,
    // so two slots never share one node.
    if (it == existing.end() || !reused.insert(it->second.get()).second) return;
    // Going through a temporary means a slot that already holds the live object is never moved
    // into itself.
    TodoNode fresh = std::move(*slot);
    *it->second = std::move(fresh);
    slot = it->second;
  };
  TodoNode top = std::move(*pulled);
  live = std::move(top);
  // Each child is rebound before it is pushed, so the walk descends through the live objects.
  std::vector<TodoNode*> stack{&live};
  while (!stack.empty()) {
    TodoNode* node = stack.back();
    stack.pop_back();
    for (TodoNodePtr& child : node->children) {
      if (!child) continue;
      rebind(child);
      stack.push_back(child.get());
    }
    for (TrashedItem& item : node->trashBin) {
      if (!item.node) continue;
      rebind(item.node);
      stack.push_back(item.node.get());
    }
  }
}

}  // namespace tamlo
