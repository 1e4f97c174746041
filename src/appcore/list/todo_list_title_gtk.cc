// The list title header of a pushed list page: the list's own title, its
// billable toggle, and swipes on the band that complete or delete the list.
#include <algorithm>
#include <cmath>
#include <memory>

#include "l10n/app_texts.h"
#include "list/todo_list_page.h"
#include "pickers/billable_choice.h"
#include "pickers/billable_sheet.h"
#include "pickers/due_row_toggle_widget.h"
#include "tree/todo_tree_ops.h"
#include "widgets/app_shell.h"

namespace tamlo {

namespace {

constexpr uint32_t kTitleHeaderColor = 0xFF1E1E1E;
// Pixels a press may wander and still count as a tap.
constexpr double kTapSlop = 8;

// The list leaves the tree only after both delete questions; its page then closes.
platform::Task<void> removeOwnList(std::shared_ptr<TodoListPageState> state, TodoNodePtr list,
                                   std::function<void()> close) {
  co_await state->swipeLeft(list);
  if (state->root() && !findParentOf(*state->root(), list->id)) close();
}

}  // namespace

void TodoListPage::buildListTitleHeader() {
  titleHeader_.set_name("tamlo-list-title-header");
  titleHeader_.get_style_context()->add_class("tamlo-title-header");
  titleHeader_.set_app_paintable(true);
  titleHeader_.signal_draw().connect(
      [this](const Cairo::RefPtr<Cairo::Context>& cr) {
        cr->set_source_rgb(((kTitleHeaderColor >> 16) & 0xFF) / 255.0,
                           ((kTitleHeaderColor >> 8) & 0xFF) / 255.0, (kTitleHeaderColor & 0xFF) / 255.0);
        // A window-less box is not clipped to itself: fill its own area only.
        cr->rectangle(0, 0, titleHeader_.get_allocated_width(), titleHeader_.get_allocated_height());
        cr->fill();
        return false;
      },
      false);
  titleRow_.set_margin_start(20);
  titleRow_.set_margin_end(20);
  titleRow_.set_margin_top(14);
  titleRow_.set_margin_bottom(12);
  // A window of its own, so that a press on the title reaches it first.
  titleTap_.set_visible_window(true);
  titleTap_.set_name("tamlo-list-title-tap");
  titleTap_.add(title_);
  // The release that ends a swipe reaches the title too: only a press that
  // stayed in place is a tap.
  auto pressX = std::make_shared<double>(0);
  titleTap_.signal_button_press_event().connect([pressX](GdkEventButton* e) {
    *pressX = e->x_root;
    return false;
  });
  titleTap_.signal_button_release_event().connect([this, pressX](GdkEventButton* e) {
    if (e->button == 1 && std::abs(e->x_root - *pressX) < kTapSlop && state_->node())
      state_->startRename(state_->node());
    return false;
  });
  title_.set_line_wrap(true);
  title_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  title_.set_lines(6);
  titleRenameEntry_.set_name("tamlo-list-title-rename");
  titleRenameEntry_.get_style_context()->add_class("tamlo-list-title");
  titleRenameEntry_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  titleRenameEntry_.set_accepts_tab(false);
  // Return is the done action: a title has no line breaks of its own.
  titleRenameEntry_.signal_key_press_event().connect(
      [this](GdkEventKey* e) {
        if (e->keyval == GDK_KEY_Return || e->keyval == GDK_KEY_KP_Enter || e->keyval == GDK_KEY_ISO_Enter) {
          endRename(true);
          return true;
        }
        if (e->keyval != GDK_KEY_Escape) return false;
        endRename(false);
        return true;
      },
      false);
  // As for a row: focus moving elsewhere keeps the typed title; an inactive
  // window leaves the rename open.
  titleRenameEntry_.signal_focus_out_event().connect([this](GdkEventFocus*) {
    Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
      if (alive && titleRenameShown_ && !titleRenameEntry_.is_focus()) endRename(true);
    });
    return false;
  });
  titleRenameScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  titleRenameScroll_.set_propagate_natural_height(true);
  titleRenameScroll_.add(titleRenameEntry_);
  titleRenameEntry_.show();
  // Six lines of the title's font, whatever the text scale.
  titleRenameEntry_.signal_style_updated().connect([this] {
    int w = 0, h = 0;
    titleRenameEntry_.create_pango_layout("Ag")->get_pixel_size(w, h);
    titleRenameScroll_.set_max_content_height(6 * std::max(1, h));
  });
  titleRow_.pack_start(titleTap_, true, true);
  titleRow_.pack_start(titleRenameScroll_, true, true);
  titleRow_.pack_start(titleBillable_, false, false);
  titleRenameScroll_.set_no_show_all(true);
  listPane_.pack_start(titleHeader_, false, false);
  listPane_.reorder_child(titleHeader_, 1);
  titleHeader_.show();
}

void TodoListPage::updateListTitleHeader() {
  const auto node = state_->node();
  if (state_->isRoot() || !node) return;
  const bool editable = state_->canEdit(*node);
  const bool renaming = state_->renamingId() == node->id;
  const bool billable = editable && state_->canTrackTime();
  const auto inherited = billable && state_->root() ? inheritedBillable(*state_->root(), node->id) : false;
  const std::string signature = std::string(editable ? "E" : "e") + (renaming ? "R" : "r") +
                                (node->isDone ? "D" : "d") + (billable ? "B" : "b") +
                                (inherited ? "I" : "i") +
                                (node->billable ? (*node->billable ? "1" : "0") : "-");
  if (renaming != titleRenameShown_) {
    titleRenameShown_ = renaming;
    titleTap_.set_visible(!renaming);
    titleRenameScroll_.set_visible(renaming);
    if (renaming) {
      titleRenameEntry_.get_buffer()->set_text(node->text);
      titleRenameEntry_.grab_focus();
    }
  }
  if (signature == titleHeaderSignature_) return;
  titleHeaderSignature_ = signature;

  for (auto* child : titleBillable_.get_children()) titleBillable_.remove(*child);
  if (billable) {
    const auto& t = ui::texts();
    pickers::DueRowToggle::Options o{
        "$",
        node->billable.value_or(inherited),
        node->billable ? pickers::DueRowRing::solid : pickers::DueRowRing::dashed,
        t.billableTitle() + ": " + pickers::billableSubtitle(t, inherited, node->billable),
        [this, node] { pickers::pickAndApplyBillable(*this, node, state_->root(), afterPick_); },
        widgets::windowWidthOf(*this) < 420};
    o.icon = pickers::kBillableIcon;
    auto* toggle = Gtk::make_managed<pickers::DueRowToggle>(std::move(o));
    toggle->set_name("tamlo-list-title-billable");
    titleBillable_.pack_start(*toggle, false, false);
    toggle->show();
  }
  titleBillable_.set_visible(billable);

  // The swipe's actions are fixed when it is made: a new one per change.
  if (titleSwipe_) {
    titleSwipe_->remove();
    titleHeader_.remove(*titleSwipe_);
  }
  widgets::SwipeTitle::Options swipe;
  swipe.id = node->id;
  swipe.done = node->isDone;
  swipe.enabled = editable && !renaming;
  auto alive = lifetime_.token();
  swipe.onSwipeRight = [this, alive, node] {
    if (alive && !state_->renamingId()) state_->guardedToggle(node).detach("list-title-swipe");
  };
  swipe.onSwipeLeft = [this, alive, node] {
    if (!alive || state_->renamingId()) return;
    removeOwnList(state_, node, [this, alive] {
      if (!alive) return;
      if (auto* shell = widgets::AppShell::of(*this); shell && shell->navigator().canPop())
        shell->navigator().pop();
    }).detach("list-title-delete");
  };
  titleSwipe_ = Gtk::make_managed<widgets::SwipeTitle>(std::move(swipe), titleRow_);
  titleHeader_.pack_start(*titleSwipe_, false, false);
  titleSwipe_->show_all();
  titleRenameScroll_.set_visible(renaming);
  titleTap_.set_visible(!renaming);
}

}  // namespace tamlo
