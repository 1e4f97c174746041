/*
 * Keeps the context-menu entries sorted by order and filters them against the menu's inputs. The
 * constructor registers the menu's own entries through add, the same path features use, so a later
 * add with the same id replaces a built-in entry. Each entry bundles three parts: a visibility
 * test on ContextMenuInputs, a row builder that reads the node and the site when the menu is
 * drawn, and an action that calls back into the ContextSite.
 */
#include "widgets/rules/context_entries.h"

#include <algorithm>

#include "l10n/app_texts.h"

namespace tamlo {

void ContextEntries::add(ContextEntry entry) {
  // Removing any entry with the same id first means a re-added id appears once; the replacement
  // takes the place of its own order, not the old entry's place.
  std::erase_if(entries_, [&entry](const ContextEntry& e) { return e.id == entry.id; });
  // upper_bound puts the new entry after every entry of equal order, so equal orders keep the
  // sequence they were added in; with orders 10, 20, 20 a new 20 lands fourth.
  const auto at = std::upper_bound(entries_.begin(), entries_.end(), entry.order,
                                   [](int order, const ContextEntry& e) { return order < e.order; });
  entries_.insert(at, std::move(entry));
}

// An entry without a shown test is never returned. The pointers point into entries_, so they hold
// only until the next add shifts or reallocates the vector.
std::vector<const ContextEntry*> ContextEntries::shownFor(const ContextMenuInputs& in) const {
  std::vector<const ContextEntry*> out;
  for (const auto& e : entries_)
    if (e.shown && e.shown(in)) out.push_back(&e);
  return out;
}

ContextEntries::ContextEntries() {
  using theme::PaletteRole;
  add({"timer", context_order::timer,
       [](const ContextMenuInputs& in) { return in.canEdit && in.timerAllowed; },
       [](ContextSite& site, const TodoNode& node) -> ContextRow {
         const auto& t = ui::texts();
         // The row is built per node when the menu is drawn, so the label flips between stop and
         // start according to what the site reports at that moment.
         if (site.timing(node))
           return {"media-playback-stop-symbolic", t.timerStop(), {}, PaletteRole::destructive};
         return {"media-playback-start-symbolic", t.timerStart()};
       },
       [](ContextSite& site, const TodoNodePtr& node) { site.tapTimer(node); }});
  // A shared task's done flag and title reach its owner's row, nothing else.
  add({"done", context_order::done, [](const ContextMenuInputs& in) { return in.canEdit || in.sharedRoads; },
       [](ContextSite&, const TodoNode& node) -> ContextRow {
         const auto& t = ui::texts();
         // A completed node offers reopening and an open one offers completion; the action toggles
         // the flag either way.
         return {node.isDone ? "edit-undo-symbolic" : "object-select-symbolic",
                 node.isDone ? t.swipeReopen() : t.swipeComplete()};
       },
       [](ContextSite& site, const TodoNodePtr& node) { site.toggleDone(node); }});
  // A favourite's star is amber.
  add({"favorite", context_order::favorite,
       [](const ContextMenuInputs& in) { return in.canEdit && !in.isList; },
       [](ContextSite&, const TodoNode& node) -> ContextRow {
         const auto& t = ui::texts();
         // A starred node's icon takes the statusWarn role; an unstarred one leaves iconRole empty
         // and uses the row's text colour.
         if (node.isFavorite)
           return {"starred-symbolic", t.contextFavoriteRemove(), {}, PaletteRole::statusWarn};
         return {"non-starred-symbolic", t.contextFavoriteAdd()};
       },
       [](ContextSite& site, const TodoNodePtr& node) { site.toggleFavorite(node); }});
  // Notes need no edit right, so they open on read-only tasks too; lists never show them.
  add({"notes", context_order::notes, [](const ContextMenuInputs& in) { return !in.isList && in.hasNotes; },
       [](ContextSite&, const TodoNode&) -> ContextRow {
         return {"text-x-generic-symbolic", ui::texts().contextNoteAction()};
       },
       [](ContextSite& site, const TodoNodePtr& node) { site.openNotes(node); }});
  add({"move", context_order::move, [](const ContextMenuInputs& in) { return in.canEdit; },
       [](ContextSite&, const TodoNode&) -> ContextRow {
         return {"folder-symbolic", ui::texts().contextMove()};
       },
       [](ContextSite& site, const TodoNodePtr& node) { site.openMovePicker(node); }});
  // Rename, like done, is reachable through sharedRoads without canEdit, while move above needs
  // canEdit.
  add({"rename", context_order::rename,
       [](const ContextMenuInputs& in) { return in.canEdit || in.sharedRoads; },
       [](ContextSite&, const TodoNode&) -> ContextRow {
         return {"document-edit-symbolic", ui::texts().contextRename()};
       },
       [](ContextSite& site, const TodoNodePtr& node) { site.rename(node); }});
  // Delete needs canDelete as well as canEdit, so read-only and non-deletable nodes both hide it.
  add({"delete", context_order::remove,
       [](const ContextMenuInputs& in) { return in.canEdit && in.canDelete; },
       [](ContextSite&, const TodoNode&) -> ContextRow {
         return {"user-trash-symbolic", ui::texts().deleteAction()};
       },
       [](ContextSite& site, const TodoNodePtr& node) { site.remove(node); }});
}

}  // namespace tamlo
