// Small helpers shared by the start-up tests.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/preference_store.h"
#include "support/forwarding_preference_store.h"
#include "tree/todo_node.h"

namespace tamlo::testing {

// An in-memory store whose writes to keys holding `failOn` can be refused.
class GuardedStore : public ForwardingPreferenceStore {
 public:
  std::string failOn;  // refuse writes to keys containing this text (empty: none)
  int stringWrites = 0;

 protected:
  bool allowWrite(const std::string& k, Write kind) override {
    if (kind == Write::String) ++stringWrites;
    return failOn.empty() || k.find(failOn) == std::string::npos;
  }
};

inline TodoNodePtr task(const std::string& id, TodoNodeFields fields = {}) {
  return TodoNode::make(id, "Task " + id, false, std::move(fields));
}
inline TodoNodePtr list(const std::string& id, std::vector<TodoNodePtr> children) {
  TodoNodeFields fields;
  fields.children = std::move(children);
  return TodoNode::make(id, "List " + id, true, std::move(fields));
}
// A root ("root", "tamlo") holding children.
inline TodoNodePtr rootWith(std::vector<TodoNodePtr> children) {
  TodoNodePtr root = makeEmptyRoot();
  root->children = std::move(children);
  return root;
}
// Ids of the root's direct children, in order.
inline std::vector<std::string> topIds(const TodoNode& root) {
  std::vector<std::string> ids;
  for (const auto& c : root.children) ids.push_back(c->id);
  return ids;
}

}  // namespace tamlo::testing
