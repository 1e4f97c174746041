/*
 * Shows the user's pending invitations and the lists shared with them, and lets the user answer,
 * open, leave and drag-reorder those lists. reload reads both sets, drops answers overtaken by a
 * newer reload or clear through generation_, applies the stored order, and show rebuilds every
 * strip and row from pending_ and lists_. A row drag lives in drag_: beginDrag records the row
 * edges, pointer motion and a frame tick that scrolls the carrying list move the row, and endDrag
 * stores the new order or puts the row back. respond and leave run asynchronously and end in a
 * reload, so the section follows what the backend lists.
 */
#include "sharing/shared_lists_section_widget.h"

#include <algorithm>

#include "l10n/app_texts.h"
#include "l10n/failure_text.h"
#include "l10n/text_case.h"
#include "list/shared_list_order.h"
#include "platform/display_text.h"
#include "platform/log.h"
#include "sharing/sharing_css_gtk.h"
#include "theme/color.h"
#include "theme/node_colors.h"
#include "widgets/app_shell.h"
#include "widgets/rules/display_name.h"
#include "widgets/rules/row_drag.h"

namespace tamlo::sharing {
namespace {

// Titles and addresses come from other people.
std::string displayName(const std::string& text) {
  return isolatedOutsideText(text);
}

Gtk::Image* icon(const char* name, const char* cssClass, int pixels) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(name, Gtk::ICON_SIZE_MENU);
  image->set_pixel_size(pixels);
  if (cssClass) image->get_style_context()->add_class(cssClass);
  return image;
}

// The row's colour: the list's preset top colour as stored, 15 % darker.
void paintRow(Gtk::Widget& row, int64_t themeIndex) {
  // Blends the preset's top colour 15 % of the way to opaque black.
  const theme::Argb color = theme::lerpColor(theme::nodeGradientAt(themeIndex).top, 0xFF000000, 0.15);
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data("* { background-color: " + theme::cssColor(color) + "; }");
  // Ranks above providers at plain application priority, so this background wins over them.
  row.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 2);
}

}  // namespace

SharedListsSection::SharedListsSection(SharedListsSectionDependencies deps) : deps_(std::move(deps)) {
  installSharingCss();
  invitations_.set_name("tamlo-shared-invitations");
  listsFrame_.set_name("tamlo-shared-lists");
  listsFrame_.get_style_context()->add_class("tamlo-shared-lists");
  auto* caption = Gtk::make_managed<Gtk::Label>();
  caption->set_name("tamlo-shared-lists-caption");
  caption->set_xalign(0);
  caption->get_style_context()->add_class("tamlo-shared-lists-caption");
  listsFrame_.pack_start(*caption, false, false);
  // Every row at full height: the list that carries the section scrolls it.
  listsFrame_.pack_start(listsBox_, false, false);
  // Shown only with something in them, whatever shows the page around them.
  invitations_.set_no_show_all(true);
  // Neither frame is shown by a parent's show_all; show sets their visibility from their content.
  listsFrame_.set_no_show_all(true);
  show();
}

SharedListsSection::~SharedListsSection() {
  // Running coroutines then see their alive token fail and stop before touching the widget.
  lifetime_.cancelAll();
}

void SharedListsSection::clear() {
  // Any reload still in flight finds a different generation and drops its answer.
  ++generation_;
  pending_.clear();
  lists_.clear();
  show();
}

platform::Task<void> SharedListsSection::reload() {
  SharingService* sharing = &deps_.sharing;
  auto alive = lifetime_.token();
  const uint64_t generation = ++generation_;
  // Each read on its own: a failed one keeps what it showed.
  std::vector<models::SharedListMeta> pending = co_await sharing->getPendingInvitations();
  std::optional<std::vector<models::SharedListMeta>> lists;
  try {
    lists = co_await sharing->getSharedWithMeDetails();
  } catch (const std::exception& e) {
    log::error("sharing", "lists shared with the user not read", e.what());
  }
  // A destroyed section, or a newer reload or clear, discards this answer.
  if (!alive || generation != generation_) co_return;
  // A failed read hands nothing on: the tasks pane keeps what it shows, as the rows do.
  if (lists && deps_.onListsRead) deps_.onListsRead(*lists);
  pending_ = std::move(pending);
  // pending_ is always replaced, but lists_ only when its read succeeded, so a failed read keeps
  // the rows already shown.
  if (lists) lists_ = applySharedListOrder(std::move(*lists), storedSharedListOrder(deps_.preferences));
  show();
}

void SharedListsSection::show() {
  // The rows a drag points at are about to be removed, so it ends without a drop.
  if (drag_) endDrag(false);
  // The strips and rows are managed: taken out, they go.
  for (auto* child : invitations_.get_children()) invitations_.remove(*child);
  for (auto* child : listsBox_.get_children()) listsBox_.remove(*child);
  for (const auto& invitation : pending_) invitations_.pack_start(*invitationStrip(invitation), false, false);
  for (const auto& meta : lists_) listsBox_.pack_start(*listRow(meta), false, false);
  // The caption is the frame's first child, packed first in the constructor; its text is set again
  // on every show.
  if (auto* caption = dynamic_cast<Gtk::Label*>(listsFrame_.get_children().front())) {
    caption->set_text(l10n::upperCase(ui::texts(), ui::texts().sharedListsSection()));
  }
  // The frames ignore show_all: their content is shown one by one.
  for (auto* child : invitations_.get_children()) child->show_all();
  for (auto* child : listsFrame_.get_children()) child->show_all();
  invitations_.set_visible(!pending_.empty());
  listsFrame_.set_visible(!lists_.empty());
}

Gtk::Widget* SharedListsSection::invitationStrip(const models::SharedListMeta& invitation) {
  const auto& t = ui::texts();
  auto* strip = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  strip->set_name("tamlo-shared-invitation-" + invitation.id);
  strip->get_style_context()->add_class("tamlo-shared-invitation");
  strip->pack_start(*icon("system-users-symbolic", "tamlo-shared-invitation-icon", 18), false, false);
  auto* text = Gtk::make_managed<Gtk::Label>(widgets::displayText(
      invitation.ownerEmail.empty()
          ? t.sharedInvitationBodyUnknownOwner(displayName(invitation.listTitle))
          : t.sharedInvitationBody(displayName(invitation.ownerEmail), displayName(invitation.listTitle))));
  text->get_style_context()->add_class("tamlo-shared-invitation-text");
  text->set_xalign(0);
  text->set_line_wrap(true);
  // Wraps rather than widening the window, also inside an address or a
  // title that is one long word.
  text->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  text->set_max_width_chars(36);
  strip->pack_start(*text, true, true);
  // Decline is packed before accept.
  for (const bool accept : {false, true}) {
    auto* button = Gtk::make_managed<Gtk::Button>(accept ? t.teamsAccept() : t.teamsDecline());
    button->set_name(std::string("tamlo-shared-invitation-") + (accept ? "accept-" : "decline-") +
                     invitation.id);
    button->get_style_context()->add_class(accept ? "tamlo-shared-invitation-accept"
                                                  : "tamlo-shared-invitation-decline");
    button->set_valign(Gtk::ALIGN_CENTER);
    button->signal_clicked().connect(
        [this, invitation, accept] { respond(invitation, accept).detach("shared-invitation"); });
    strip->pack_start(*button, false, false);
  }
  return strip;
}

Gtk::Widget* SharedListsSection::listRow(const models::SharedListMeta& meta) {
  const auto& t = ui::texts();
  auto* row = Gtk::make_managed<Gtk::EventBox>();
  row->set_name("tamlo-shared-row-" + meta.id);
  row->get_style_context()->add_class("tamlo-shared-row");
  paintRow(*row, meta.themeIndex);
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  content->pack_start(*icon("folder-symbolic", "tamlo-shared-row-icon", 22), false, false);
  auto* title = Gtk::make_managed<Gtk::Label>(displayName(meta.listTitle));
  title->set_name("tamlo-shared-row-title-" + meta.listTitle);
  title->get_style_context()->add_class("tamlo-shared-row-title");
  title->set_xalign(0);
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  content->pack_start(*title, true, true);
  auto* owner = icon("avatar-default-symbolic", "tamlo-shared-row-icon", 18);
  // An owner whose address is not known is named by the section's own words.
  owner->set_tooltip_text(meta.ownerEmail.empty() ? t.sharedListsSection()
                                                  : t.sharedByOwner(displayName(meta.ownerEmail)));
  content->pack_start(*owner, false, false);
  const bool editable = meta.permissions.canEdit;
  auto* right =
      icon(editable ? "document-edit-symbolic" : "view-reveal-symbolic", "tamlo-shared-row-icon", 18);
  right->set_name(editable ? "tamlo-shared-row-editable" : "tamlo-shared-row-read-only");
  right->set_tooltip_text(editable ? t.editable() : t.permReadOnly());
  content->pack_start(*right, false, false);
  auto* leaveButton = Gtk::make_managed<Gtk::Button>();
  leaveButton->set_name("tamlo-shared-row-leave-" + meta.id);
  leaveButton->set_image(*icon("system-log-out-symbolic", nullptr, 18));
  leaveButton->set_relief(Gtk::RELIEF_NONE);
  leaveButton->set_tooltip_text(t.leaveListTooltip());
  leaveButton->get_style_context()->add_class("tamlo-shared-row-leave");
  leaveButton->set_valign(Gtk::ALIGN_CENTER);
  leaveButton->signal_clicked().connect([this, meta] { leave(meta).detach("shared-leave"); });
  content->pack_start(*leaveButton, false, false);
  content->pack_start(*dragHandle(meta, *row), false, false);
  row->add(*content);
  row->add_events(Gdk::BUTTON_RELEASE_MASK);
  row->signal_button_release_event().connect([this, meta, leaveButton](GdkEventButton* event) {
    // Other buttons return false and pass on; only the primary button opens.
    if (event->button != 1) return false;
    // The leave button's click reaches the row too: it leaves, never opens.
    if (gtk_get_event_widget(reinterpret_cast<GdkEvent*>(event)) == GTK_WIDGET(leaveButton->gobj()))
      return true;
    if (deps_.openList) deps_.openList(meta);
    return true;
  });
  return row;
}

Gtk::Widget* SharedListsSection::dragHandle(const models::SharedListMeta& meta, Gtk::Widget& row) {
  auto* handle = Gtk::make_managed<Gtk::EventBox>();
  handle->set_name("tamlo-shared-row-handle-" + meta.id);
  handle->add(*icon("list-drag-handle-symbolic", "tamlo-shared-row-icon", 22));
  handle->set_valign(Gtk::ALIGN_CENTER);
  handle->set_visible_window(false);
  handle->add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON1_MOTION_MASK);
  // The handle starts the drag at once; its clicks never open the list.
  handle->signal_button_press_event().connect([this, id = meta.id, &row](GdkEventButton* e) {
    // Only a single press starts a drag, not the double-press events; returning true keeps the
    // press from propagating.
    if (e->button == 1 && e->type == GDK_BUTTON_PRESS) beginDrag(id, row, e->y_root);
    return true;
  });
  handle->signal_motion_notify_event().connect([this](GdkEventMotion* e) {
    // Motion outside a drag passes on.
    if (!drag_) return false;
    drag_->rootY = e->y_root;
    followDrag();
    return true;
  });
  handle->signal_button_release_event().connect([this](GdkEventButton* e) {
    // Returning true also keeps this release from reaching the row, which would open the list.
    if (e->button == 1) endDrag(true);
    return true;
  });
  handle->signal_grab_broken_event().connect([this](GdkEventGrabBroken*) {
    // A lost pointer grab cancels the drag without a drop.
    endDrag(false);
    return false;
  });
  return handle;
}

namespace {

double rootTopOf(Gtk::Widget& widget) {
  auto* top = widget.get_toplevel();
  int x = 0, y = 0, ox = 0, oy = 0;
  // An unrealized toplevel or a failed translation yields 0.
  if (!top->get_window() || !widget.translate_coordinates(*top, 0, 0, x, y)) return 0;
  top->get_window()->get_origin(ox, oy);
  // Root y is the toplevel window's screen origin plus the widget's offset inside it.
  return oy + y;
}

// Where a root y lies in the rows' box, wherever the carrying list scrolled it.
double boxYOf(Gtk::Widget& box, double rootY) {
  // Example: root y 500 with the box's top at root 320 gives 180.
  return rootY - rootTopOf(box);
}

}  // namespace

void SharedListsSection::beginDrag(const std::string& id, Gtk::Widget& row, double rootY) {
  const auto it = std::find_if(lists_.begin(), lists_.end(), [&](const auto& m) { return m.id == id; });
  // A second drag, or an id no longer in lists_, starts nothing.
  if (drag_ || it == lists_.end()) return;
  RowDrag d;
  d.row = &row;
  d.oldIndex = d.target = static_cast<int>(it - lists_.begin());
  const int boxTop = listsBox_.get_allocation().get_y();
  // Tops are relative to the box; the last row's bottom edge is added, so for n rows there are n +
  // 1 edges and tops[i+1] - tops[i] is row i's height.
  for (auto* child : listsBox_.get_children()) d.tops.push_back(child->get_allocation().get_y() - boxTop);
  const auto& last = listsBox_.get_children().back()->get_allocation();
  d.tops.push_back(last.get_y() + last.get_height() - boxTop);
  // If the children and lists_ disagree in number, no drag starts.
  if (d.tops.size() != lists_.size() + 1) return;
  d.rootY = rootY;
  // Where in the row the pointer grabbed: pointer at box y 130 on a row whose top is 100 gives 30.
  d.grabOffset = boxYOf(listsBox_, rootY) - d.tops[static_cast<size_t>(d.oldIndex)];
  drag_ = std::move(d);
  drag_->tickId = listsBox_.add_tick_callback(
      [this](const Glib::RefPtr<Gdk::FrameClock>& clock) { return tickDrag(clock); });
  if (deps_.dragActive) deps_.dragActive(true);
}

void SharedListsSection::followDrag() {
  auto& d = *drag_;
  const auto old = static_cast<size_t>(d.oldIndex);
  // The dragged row's centre as if it followed the pointer: box y 170, grab offset 30 and height
  // 40 give 170 - 30 + 20 = 160.
  const double centre = boxYOf(listsBox_, d.rootY) - d.grabOffset + (d.tops[old + 1] - d.tops[old]) / 2;
  const int target = dragTargetIndex(d.tops, d.oldIndex, centre);
  if (target == d.target) return;
  d.target = target;
  // Only the widget moves here; lists_ and the stored order change in endDrag.
  listsBox_.reorder_child(*d.row, target);
}

bool SharedListsSection::tickDrag(const Glib::RefPtr<Gdk::FrameClock>& clock) {
  // Returning false removes this tick callback.
  if (!drag_) return false;
  const gint64 now = clock->get_frame_time();
  // Seconds since the last frame, capped at 0.1; the first frame gives 0, so scrolling never
  // jumps.
  const double dt = drag_->lastFrameUs ? std::min(0.1, (now - drag_->lastFrameUs) / 1e6) : 0;
  drag_->lastFrameUs = now;
  // Near the ends of the carrying list's view the list scrolls by.
  auto adjustment = deps_.carrierScroll ? deps_.carrierScroll() : Glib::RefPtr<Gtk::Adjustment>();
  auto* carrier = listsFrame_.get_parent();
  // Without a scroll adjustment or a parent the tick keeps running but scrolls nothing.
  if (!adjustment || !carrier) return true;
  const double viewTop = rootTopOf(*carrier);
  const double view = std::max(1, carrier->get_allocated_height());
  // The speed depends on the pointer's distance from the top of the carrier's visible height.
  const double speed = autoScrollSpeed(AutoScroll{}, drag_->rootY - viewTop, view);
  // The highest scroll value is upper minus page size, never below 0.
  const double end = std::max(0.0, adjustment->get_upper() - adjustment->get_page_size());
  const double value = std::clamp(adjustment->get_value() + speed * dt, 0.0, end);
  if (value != adjustment->get_value()) {
    adjustment->set_value(value);
    // Scrolling moves the rows under a still pointer, so the target is worked out again.
    followDrag();
  }
  return true;
}

void SharedListsSection::endDrag(bool drop) {
  if (!drag_) return;
  // drag_ is emptied first, so handlers reached from here see no drag running.
  const RowDrag d = std::move(*drag_);
  drag_.reset();
  if (d.tickId) listsBox_.remove_tick_callback(d.tickId);
  if (drop && d.target != d.oldIndex) {
    // lists_ and the stored preferences take the move; dropSlotOf turns the shown target into the
    // slot that reorderSharedLists takes.
    reorderSharedLists(lists_, d.oldIndex, dropSlotOf(d.oldIndex, d.target), deps_.preferences);
  } else if (d.target != d.oldIndex) {
    // A cancelled drag puts the widget back at its old index.
    listsBox_.reorder_child(*d.row, d.oldIndex);
  }
  if (deps_.dragActive) deps_.dragActive(false);
}

platform::Task<void> SharedListsSection::respond(models::SharedListMeta invitation, bool accept) {
  SharingService* sharing = &deps_.sharing;
  auto alive = lifetime_.token();
  std::string error;
  try {
    co_await sharing->respondToInvitation(invitation.id, accept);
  } catch (const std::exception& e) {
    log::error("sharing", "answering an invitation failed", e.what());
    error = l10n::failureReason(ui::texts(), e);
  }
  // A destroyed section neither reports nor reloads.
  if (!alive) co_return;
  // The strip stays until the backend no longer lists it.
  if (!error.empty()) say(ui::texts().errorWithMessage(error));
  // The reload runs whether the answer succeeded or failed.
  co_await reload();
}

platform::Task<void> SharedListsSection::leave(models::SharedListMeta meta) {
  const auto& t = ui::texts();
  SharingService* sharing = &deps_.sharing;
  auto alive = lifetime_.token();
  const bool confirmed = co_await widgets::showConfirmDialog(
      listsFrame_, t.leaveSharedListTitle(), t.leaveSharedListMessage(displayName(meta.listTitle)),
      t.leaveAction(), std::nullopt, true);
  if (!confirmed || !alive) co_return;
  // The row goes from view before the backend answers.
  std::erase_if(lists_, [&](const models::SharedListMeta& m) { return m.id == meta.id; });
  show();
  std::string error;
  try {
    co_await sharing->leaveSharedList(meta.id);
  } catch (const std::exception& e) {
    log::error("sharing", "leaving a shared list failed", e.what());
    error = l10n::failureReason(t, e);
  }
  if (!alive) co_return;
  if (!error.empty()) say(t.errorWithMessage(error));
  // A refused leave brings the row back.
  co_await reload();
}

void SharedListsSection::say(const std::string& text) {
  widgets::SnackBar bar;
  bar.text = text;
  auto* shell = widgets::AppShell::of(listsFrame_);
  // If the lists frame finds no shell, the invitations frame is tried.
  if (!shell) shell = widgets::AppShell::of(invitations_);
  widgets::showSnackBarSafely(shell ? &shell->snackBars() : nullptr, std::move(bar));
}

}  // namespace tamlo::sharing
