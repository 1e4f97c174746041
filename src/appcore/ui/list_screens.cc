/*
 * Registers a "list-page" screen that builds a root from a JSON fixture's "tasks" and "done"
 * string arrays and pushes a list page showing it.
 */
#include "ui/list_screens.h"

#include <gtkmm.h>

#include "todo_list_page.h"
#include "ui/screens_registry.h"
#include "widgets/app_shell.h"

namespace tamlo::ui {

void registerListScreens() {
  // Registration happens once however often this is called; later calls return at once.
  static bool done = false;
  if (done) return;
  done = true;
  registerScreen("list-page", [](widgets::AppShell& shell, const nlohmann::json& f) {
    static TodoNodePtr root;  // lives as long as the harness
    root = makeEmptyRoot();
    auto add = [&](const char* key, bool isDone) {
      // A fixture that is not an object, a missing key or a non-array value adds nothing, and
      // non-string items are skipped.
      if (!f.is_object() || !f.contains(key) || !f[key].is_array()) return;
      for (const auto& t : f[key]) {
        if (!t.is_string()) continue;
        auto n = TodoNode::make(TodoNode::newId(), t.get<std::string>(), false);
        n->isDone = isDone;
        root->children.push_back(n);
      }
    };
    add("tasks", false);
    add("done", true);
    TodoListPage::Options options;
    options.node = root;
    options.isRoot = true;
    options.onChanged = [] { reportScreenEvent("list changed"); };
    shell.navigator().push(Gtk::make_managed<TodoListPage>(options));
  });
}

}  // namespace tamlo::ui
