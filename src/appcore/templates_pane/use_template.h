// Using a template on the list screen: where the copy goes and what it takes
// from the page.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "theme/color.h"
#include "tree/todo_node.h"

namespace tamlo::templates_pane {

struct TemplateUse {
  std::string title;
  int64_t themeIndex = 0;
  bool atTop = false;
  std::optional<theme::Argb> colorTop{};
  std::optional<theme::Argb> colorBottom{};
};

// Where a template copy goes among a list's children: first at the top, else
// before the first task or done list (at the end when there is none).
size_t templateInsertIndex(const TodoNode& list, bool atTop);

// Deep-copies templateNode under the title, gives it the page's owner through
// inheritOwner and the whole copied subtree that owner, colours it and every
// list reached through lists, and inserts it into list. The copy.
TodoNodePtr insertTemplateCopy(TodoNode& list, const TodoNode& templateNode, const TemplateUse& use,
                               const std::function<TodoNodePtr(TodoNodePtr)>& inheritOwner);

// The list screen's owner for a new list in its root list: the last chosen
// team when the user may edit its content (explicit), else private.
TodoNodePtr withRootListOwner(TodoNodePtr node, const std::optional<std::string>& lastTeam,
                              const std::function<bool(const std::optional<std::string>&)>& canEditOwnedBy);

}  // namespace tamlo::templates_pane
