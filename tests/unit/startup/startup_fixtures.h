// Small helpers shared by the start-up tests.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/preference_store.h"
#include "todo_node.h"

namespace tamlo::testing {

// An in-memory store whose writes to keys holding `failOn` can be refused.
class GuardedStore : public platform::PreferenceStore {
 public:
  std::shared_ptr<platform::PreferenceStore> inner = platform::makeInMemoryPreferenceStore();
  std::string failOn;  // refuse writes to keys containing this text (empty: none)
  int stringWrites = 0;

  std::optional<std::string> getString(const std::string& k) const override { return inner->getString(k); }
  std::optional<bool> getBool(const std::string& k) const override { return inner->getBool(k); }
  std::optional<int64_t> getInt(const std::string& k) const override { return inner->getInt(k); }
  std::optional<double> getDouble(const std::string& k) const override { return inner->getDouble(k); }
  std::optional<std::vector<std::string>> getStringList(const std::string& k) const override {
    return inner->getStringList(k);
  }
  bool containsKey(const std::string& k) const override { return inner->containsKey(k); }
  std::vector<std::string> keys() const override { return inner->keys(); }
  bool setString(const std::string& k, const std::string& v) override {
    ++stringWrites;
    return refused(k) ? false : inner->setString(k, v);
  }
  bool setBool(const std::string& k, bool v) override { return refused(k) ? false : inner->setBool(k, v); }
  bool setInt(const std::string& k, int64_t v) override { return refused(k) ? false : inner->setInt(k, v); }
  bool setDouble(const std::string& k, double v) override {
    return refused(k) ? false : inner->setDouble(k, v);
  }
  bool setStringList(const std::string& k, const std::vector<std::string>& v) override {
    return refused(k) ? false : inner->setStringList(k, v);
  }
  bool remove(const std::string& k) override { return refused(k) ? false : inner->remove(k); }
  void reload() override { inner->reload(); }

 private:
  bool refused(const std::string& k) const { return !failOn.empty() && k.find(failOn) != std::string::npos; }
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
