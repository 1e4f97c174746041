// What the share token page shows of a list opened by its link: the list's
// title and theme and its direct entries, and the colours of their rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sharing/sharing_backend.h"
#include "theme/node_colors.h"
#include "tree/todo_node.h"

namespace tamlo::sharing {

struct ShareTokenView {
  bool notFound = false;
  std::string title;
  int64_t themeIndex = 0;
  std::vector<TodoNodePtr> items;  // titles and flags only, in display order
};

// From the answer of the token procedure (none = a null answer). The root is
// the first row that is another row's parent, else the first row; its
// entries are the rows under it by sort order. Throws on a row without an id.
ShareTokenView shareTokenView(const std::optional<Rows>& rows);

// Entry `index` of `count`: top colour to bottom colour down the list.
theme::Argb shareTokenEntryColor(const theme::NodeColorPair& pair, std::size_t index, std::size_t count);
// A done task's row: its colour 45 % of the way to black.
theme::Argb shareTokenDoneColor(theme::Argb rowColor);

}  // namespace tamlo::sharing
