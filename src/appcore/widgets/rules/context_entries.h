// The entries of a task's context menu, read by both menus (the list's sheet
// and the tasks pane's). The menu's own roads come first in the registry;
// features add theirs (mail, owner and assignee, recurrence and billable)
// from their attach functions, each with its place, so no menu names them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "theme/app_palette.h"
#include "tree/todo_node.h"
#include "widgets/rules/context_menu.h"

namespace Gtk {
class Widget;
}

namespace tamlo {

// The menu an entry acts in: where pickers open, and the menu's own roads.
class ContextSite {
 public:
  virtual Gtk::Widget& anchor() = 0;
  virtual TodoNodePtr root() const = 0;
  // Whether the timer runs on the node now.
  virtual bool timing(const TodoNode& node) const = 0;
  // What a picker calls when it is done (true: the node changed).
  virtual std::function<void(bool)> afterPick() = 0;
  virtual void tapTimer(const TodoNodePtr& node) = 0;
  virtual void toggleDone(const TodoNodePtr& node) = 0;
  virtual void toggleFavorite(const TodoNodePtr& node) = 0;
  virtual void openNotes(const TodoNodePtr& node) = 0;
  virtual void openMovePicker(const TodoNodePtr& node) = 0;
  virtual void rename(const TodoNodePtr& node) = 0;
  virtual void remove(const TodoNodePtr& node) = 0;

 protected:
  ~ContextSite() = default;
};

// How an entry's row looks for one node.
struct ContextRow {
  ContextRow(std::string icon, std::string label, std::string subtitle = {},
             std::optional<theme::PaletteRole> iconRole = std::nullopt)
      : icon(std::move(icon)), label(std::move(label)), subtitle(std::move(subtitle)), iconRole(iconRole) {}
  std::string icon;
  std::string label;
  std::string subtitle;                        // empty: one line
  std::optional<theme::PaletteRole> iconRole;  // none: the row's text colour
};

struct ContextEntry {
  // Names the row: "<menu prefix>-<id>".
  std::string id;
  // Its place: lower comes first, whoever added it first.
  int order = 0;
  std::function<bool(const ContextMenuInputs&)> shown;
  std::function<ContextRow(ContextSite&, const TodoNode&)> row;
  std::function<void(ContextSite&, const TodoNodePtr&)> act;
};

// The places of the entries, so that contributions land where the menus have
// always shown them.
namespace context_order {
inline constexpr int timer = 10, done = 20, favorite = 30, notes = 40, copyMail = 50, sendMail = 60,
                     assignee = 70, owner = 80, recurrence = 90, billable = 100, move = 110, rename = 120,
                     remove = 130;
}

// Holds the menu's own entries (timer, done, favourite, notes, move, rename,
// delete) from the start; features add theirs.
class ContextEntries {
 public:
  ContextEntries();
  // Kept sorted by order; an id added twice replaces the first.
  void add(ContextEntry entry);
  // The entries shown for these inputs, in the menu's order.
  std::vector<const ContextEntry*> shownFor(const ContextMenuInputs& in) const;

 private:
  std::vector<ContextEntry> entries_;
};

}  // namespace tamlo
