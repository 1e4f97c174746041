// The random template edits of the convergence tests (add, rename, move,
// trash, restore, delete for good), and what they took away on purpose, so
// a test can tell a template removed by an edit from one the sync lost.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "server/sync/sync_device.h"
#include "tree/todo_node.h"
#include "tree/todo_tree_ops.h"

namespace tamlo::testing {

inline void collectIds(const TodoNode& node, std::vector<std::string>& ids) {
  ids.push_back(node.id);
  for (const auto& c : node.children) collectIds(*c, ids);
}

class TemplateEditMix {
 public:
  explicit TemplateEditMix(std::mt19937& rng) : rng_(rng) {}

  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  // One edit of root touching only nodes and bin; a new top-level template
  // takes the team newTeam gives (a child takes its folder's).
  void edit(TodoNode& root, const std::vector<TodoNodePtr>& nodes, const std::vector<TrashedItem>& bin,
            int step, const std::function<std::optional<std::string>()>& newTeam = {}) {
    const size_t op = pick(6);
    if (op == 0 || nodes.empty()) {
      add(root, nodes, step, newTeam);
    } else if (op == 1) {
      nodes[pick(nodes.size())]->text = "r" + std::to_string(step);
    } else if (op == 2) {
      move(root, nodes[pick(nodes.size())]);
    } else if (op == 3) {
      auto n = nodes[pick(nodes.size())];
      forget(*n);
      moveToTrash(root, n, wallClockMs());
    } else if (op == 4 && !bin.empty()) {  // restore, to the top level
      auto entry = bin[pick(bin.size())];
      std::erase_if(root.trashBin, [&](const TrashedItem& e) { return e.node->id == entry.node->id; });
      root.children.insert(root.children.begin(), entry.node);
    } else if (op == 5 && !bin.empty()) {  // delete for good
      auto entry = bin[pick(bin.size())];
      forget(*entry.node);
      std::erase_if(root.trashBin, [&](const TrashedItem& e) { return e.node->id == entry.node->id; });
    }
  }

  // Removed by an edit, or placed in a folder that was at some time.
  bool excused(const std::string& id) const {
    if (removed_.count(id)) return true;
    auto it = placedIn_.find(id);
    if (it == placedIn_.end()) return false;
    for (const auto& parent : it->second) {
      if (parent != id && excused(parent)) return true;
    }
    return false;
  }

  // Every template an edit added, in order.
  const std::vector<std::string>& added() const { return added_; }

 private:
  void forget(const TodoNode& n) {
    std::vector<std::string> ids;
    collectIds(n, ids);
    removed_.insert(ids.begin(), ids.end());
  }

  void add(TodoNode& root, const std::vector<TodoNodePtr>& nodes, int step,
           const std::function<std::optional<std::string>()>& newTeam) {
    auto node = TodoNode::make(TodoNode::newId(), "n" + std::to_string(step), pick(2) == 0);
    std::vector<TodoNodePtr> folders;
    for (const auto& n : nodes) {
      if (n->isList) folders.push_back(n);
    }
    if (!folders.empty() && pick(2) == 0) {
      auto parent = folders[pick(folders.size())];
      node->ownerTeamId = parent->ownerTeamId;
      parent->children.push_back(node);
      placedIn_[node->id].insert(parent->id);
    } else {
      if (newTeam) node->ownerTeamId = newTeam();
      root.children.push_back(node);
    }
    added_.push_back(node->id);
  }

  // Among its siblings, or out to the top level.
  void move(TodoNode& root, const TodoNodePtr& n) {
    TodoNode* parent = findParentOf(root, n->id);
    if (!parent) return;
    auto& kids = parent->children;
    kids.erase(std::find(kids.begin(), kids.end(), n));
    if (parent != &root && pick(2) == 0) {
      root.children.push_back(n);
      return;
    }
    kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(pick(kids.size() + 1)), n);
  }

  std::mt19937& rng_;
  std::vector<std::string> added_;
  std::set<std::string> removed_;
  std::map<std::string, std::set<std::string>> placedIn_;
};

}  // namespace tamlo::testing
