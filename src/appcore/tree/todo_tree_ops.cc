/*
 * Walks the task tree with an explicit frame stack, and uses that walk to resolve inherited
 * billable flags and to move nodes to their done place or into the trash. The note helpers order
 * and merge note lists and return new vectors. The path and parent lookups read the stack that
 * search stops with, so they rely on the match itself never being pushed.
 */
#include "tree/todo_tree_ops.h"

#include <algorithm>

#include "platform/json_text.h"

namespace tamlo {
namespace {

// One level of the walk: a node and the index of its next child to visit.
struct WalkFrame {
  const TodoNode* node;
  size_t next;
};

// Pre-order search below root. With listsOnly, only lists are descended
// into. On a match the stack holds root and the match's ancestors.
const TodoNode* search(const TodoNode& root, std::string_view id, bool listsOnly,
                       std::vector<WalkFrame>& stack) {
  stack.clear();
  stack.push_back({&root, 0});
  while (!stack.empty()) {
    WalkFrame& f = stack.back();
    if (f.next >= f.node->children.size()) {
      stack.pop_back();
      continue;
    }
    // The index moves on before any descent, so a resumed frame continues at the next sibling.
    const TodoNode* child = f.node->children[f.next++].get();
    if (!child) continue;
    // Returning before the push is what leaves the stack holding exactly root and the match's
    // ancestors.
    if (child->id == id) return child;
    // Past the depth bound, or below a task when listsOnly, children are still compared but not
    // searched, so nodes there are not found.
    if ((!listsOnly || child->isList) && stack.size() < static_cast<size_t>(kMaxTreeDepth)) {
      stack.push_back({child, 0});
    }
  }
  return nullptr;
}

std::vector<const TodoNode*> constPath(const TodoNode& root, std::string_view id) {
  std::vector<WalkFrame> stack;
  const TodoNode* found = search(root, id, false, stack);
  std::vector<const TodoNode*> path;
  if (!found) return path;
  path.reserve(stack.size());
  // Index 0 is root, which the path leaves out: a match at root > A > B leaves stack {root, A} and
  // gives path {A, B}.
  for (size_t i = 1; i < stack.size(); ++i) path.push_back(stack[i].node);
  path.push_back(found);
  return path;
}

const TodoNode* constParent(const TodoNode& root, std::string_view id) {
  std::vector<WalkFrame> stack;
  // The top frame is the match's parent, which is root itself for a top-level node.
  return search(root, id, true, stack) ? stack.back().node : nullptr;
}

size_t firstIndexOf(const std::vector<TodoNodePtr>& siblings, const std::string& id, size_t notFound) {
  for (size_t i = 0; i < siblings.size(); ++i) {
    if (siblings[i] && siblings[i]->id == id) return i;
  }
  return notFound;
}

void removeAllWithId(std::vector<TodoNodePtr>& siblings, const std::string& id) {
  // Every slot with the id goes, so a node listed twice leaves once.
  std::erase_if(siblings, [&id](const TodoNodePtr& n) { return n && n->id == id; });
}

}  // namespace

std::vector<const TodoNode*> pathTo(const TodoNode& root, std::string_view id) {
  return constPath(root, id);
}

std::vector<TodoNode*> pathTo(TodoNode& root, std::string_view id) {
  std::vector<TodoNode*> path;
  for (const TodoNode* n : constPath(root, id)) path.push_back(const_cast<TodoNode*>(n));
  return path;
}

const TodoNode* findParentOf(const TodoNode& root, std::string_view id) {
  return constParent(root, id);
}

TodoNode* findParentOf(TodoNode& root, std::string_view id) {
  return const_cast<TodoNode*>(constParent(root, id));
}

bool resolveBillable(std::span<const std::optional<bool>> values) {
  for (const auto& v : values) {
    // Caller order decides: {nullopt, true, false} gives true.
    if (v) return *v;
  }
  return false;
}

bool resolveBillable(std::initializer_list<std::optional<bool>> values) {
  return resolveBillable(std::span<const std::optional<bool>>(values.begin(), values.size()));
}

bool effectiveBillable(const TodoNode& root, std::string_view id) {
  auto path = constPath(root, id);
  // From the node upward the nearest set flag wins: with A true, B unset and C false, C reads
  // false and B reads true.
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if ((*it)->billable) return *(*it)->billable;
  }
  return false;
}

bool inheritedBillable(const TodoNode& root, std::string_view id) {
  auto path = constPath(root, id);
  // A top-level node has no ancestor in the path, since root is left out; an unknown id gives an
  // empty path.
  if (path.size() < 2) return false;
  for (auto it = path.rbegin() + 1; it != path.rend(); ++it) {
    if ((*it)->billable) return *(*it)->billable;
  }
  return false;
}

std::optional<DoneToggle> toggleDoneInTree(TodoNode& root, const TodoNodePtr& node) {
  if (!node) return std::nullopt;
  TodoNode* parent = findParentOf(root, node->id);
  // An unknown id, or a node below a task, has no parent here, and nothing changes.
  if (!parent) return std::nullopt;
  return toggleDoneAmong(*parent, node);
}

DoneToggle toggleDoneAmong(TodoNode& parent, const TodoNodePtr& node) {
  TodoNodePtr keep = node;  // `node` may be one of the slots removed below
  auto& siblings = parent.children;
  size_t first = firstIndexOf(siblings, keep->id, siblings.size());
  int formerIndex = first == siblings.size() ? -1 : static_cast<int>(first);
  // Flipped before the removal so the placement below sees the new state.
  keep->isDone = !keep->isDone;
  removeAllWithId(siblings, keep->id);

  size_t at = siblings.size();
  if (!keep->isDone) {
    if (!keep->isList) {
      // The insert index is the count of undone tasks left: with [t1, t2, L1, d1], t3 goes to
      // index 2, after t2.
      at = static_cast<size_t>(std::count_if(siblings.begin(), siblings.end(), [](const TodoNodePtr& s) {
        return s && !s->isList && !s->isDone;
      }));
    } else {
      auto done =
          std::find_if(siblings.begin(), siblings.end(), [](const TodoNodePtr& s) { return s && s->isDone; });
      // With no done sibling this is end(), so the list goes last.
      at = static_cast<size_t>(done - siblings.begin());
    }
  }
  siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(at), std::move(keep));
  // The pointer is into parent's children, usable only while parent lives.
  return DoneToggle{formerIndex, &siblings};
}

std::optional<TrashedItem> moveToTrash(TodoNode& root, const TodoNodePtr& node, int64_t deletedAtMs) {
  if (!node) return std::nullopt;
  TodoNodePtr keep = node;
  TodoNode* parent = findParentOf(root, keep->id);
  if (!parent) return std::nullopt;
  // The parent was found by matching among its children, so the id is present here.
  size_t index = firstIndexOf(parent->children, keep->id, 0);
  removeAllWithId(parent->children, keep->id);
  TrashedItem item{std::move(keep), parent->id, static_cast<int64_t>(index), deletedAtMs};
  // Newest first; the returned item shares its node with the bin entry.
  root.trashBin.insert(root.trashBin.begin(), item);
  return item;
}

std::vector<NoteEntry> normalizeNoteOrder(const std::vector<NoteEntry>& notes) {
  // Only a draft past index 0 needs reordering: [sealed, draft] becomes [draft, sealed], while
  // [draft, sealed] comes back as is.
  bool laterDraft = std::any_of(notes.begin() + (notes.empty() ? 0 : 1), notes.end(),
                                [](const NoteEntry& n) { return n.isDraft(); });
  if (notes.size() <= 1 || !laterDraft) return notes;
  std::vector<NoteEntry> out;
  out.reserve(notes.size());
  for (const auto& n : notes) {
    if (n.isDraft()) out.push_back(n);
  }
  for (const auto& n : notes) {
    if (!n.isDraft()) out.push_back(n);
  }
  return out;
}

std::vector<NoteEntry> mergeArrivedNotes(const std::vector<NoteEntry>& current,
                                         const std::vector<NoteEntry>& arrived) {
  std::vector<const NoteEntry*> extra;
  for (const auto& a : arrived) {
    if (a.isDraft()) continue;
    bool known =
        std::any_of(current.begin(), current.end(), [&a](const NoteEntry& c) { return c.id == a.id; });
    // Only sealed notes unknown to current are kept; arrived drafts never are.
    if (!known) extra.push_back(&a);
  }
  if (extra.empty()) return current;
  std::vector<NoteEntry> out;
  out.reserve(current.size() + extra.size());
  size_t rest = 0;
  // current [draft, s1] with arrived [s2, s1] gives [draft, s2, s1].
  if (!current.empty() && current.front().isDraft()) {
    out.push_back(current.front());
    rest = 1;
  }
  for (const NoteEntry* e : extra) out.push_back(*e);
  out.insert(out.end(), current.begin() + static_cast<std::ptrdiff_t>(rest), current.end());
  return out;
}

std::string notePlainText(std::string_view content) {
  if (content.empty()) return {};
  nlohmann::json ops;
  try {
    // Bounded like every document from outside; nothing here recurses.
    ops = models::readJsonText(content, kMaxTreeDepth);
  } catch (const MapReadError&) {
    // Text that is not JSON is taken as plain text already.
    return std::string(content);
  }
  if (!ops.is_array()) return std::string(content);
  std::string out;
  for (const auto& op : ops) {
    // Non-object ops and non-string inserts add nothing.
    if (!op.is_object()) continue;
    auto it = op.find("insert");
    if (it != op.end() && it->is_string()) out += it->get_ref<const std::string&>();
  }
  return out;
}

}  // namespace tamlo
