/*
 * Builds the GTK trash pane. A header band holds the logo, title, owner filter and an empty-all
 * button, above a scrolled Gtk::Layout that only creates rows for the entries in view. Entries,
 * permissions, restore, delete for good and emptying all go through a TrashPaneState, which is
 * replaced when the host's root object changes. Key presses go through TrashSelection, which
 * returns an action that this widget carries out. Changes to settings, templates or theme schedule
 * an idle rebuild, which re-reads the entries, drops every built row and places the visible ones
 * again. Callbacks that can outlive the widget hold a lifetime token and do nothing once it is
 * dead.
 */
#include "templates/trash_pane_widget.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "l10n/app_texts.h"
#include "settings/settings_service.h"
#include "teams/owner_buttons_widget.h"
#include "theme/theme_css.h"
#include "theme/theme_state.h"
#include "widgets/app_shell.h"
#include "widgets/context_sheet_gtk.h"
#include "widgets/pane_band_gtk.h"
#include "widgets/row_swipe_gtk.h"
#include "widgets/rules/page_axis.h"
#include "widgets/rules/page_chrome_layout.h"

namespace tamlo::templates {

namespace {

// Left inset passed to sheetRow for both entries of the context sheet.
constexpr int kSheetInset = 24;

// The band is painted in the tree's colour in every theme: its texts and
// icons are white. The rows take the palette's roles.
void installCss() {
  // The provider goes onto the default screen, so one install serves every trash pane; later
  // constructors return here instead of stacking duplicate providers.
  static bool installed = false;
  if (installed) return;
  installed = true;
  auto css = Gtk::CssProvider::create();
  css->load_from_data(
      "#tamlo-trash-header label, #tamlo-trash-header image { color: #ffffff; }"
      "#tamlo-trash-header button { min-height: 36px; min-width: 36px; }"
      "#tamlo-trash-header label.tamlo-team-avatar { color: @tamlo_textMuted; }"
      ".tamlo-trash-title { font-size: 18pt; font-weight: 600; }"
      ".tamlo-trash-done { text-decoration-line: line-through; }"
      ".tamlo-trash-template { color: #ffb300; font-size: 9pt; }"
      ".tamlo-trash-meta { font-size: 9pt; }"
      ".tamlo-trash-empty-text { font-size: 18pt; }");
  // One above application priority, so these rules win over ordinary application CSS; colourIn
  // uses one more again to win over these.
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

// A symbolic icon takes its colour from CSS only.
void colourIn(Gtk::Widget& w, theme::Argb c) {
  // The longest result is 16 characters of prefix, 6 hex digits and "; }" plus the terminator,
  // well under 48. The mask drops alpha, so 0x80123456 prints as "#123456".
  char css[48];
  std::snprintf(css, sizeof css, "image { color: #%06x; }", static_cast<unsigned>(c & 0xFFFFFF));
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(css);
  // The provider is attached to this widget's own style context, so only this icon is recoloured.
  w.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 2);
}

// The keyboard's entry is framed at 70 %, 2 pixels wide: white on the dark
// look, the strong text colour on the light one, where white would vanish.
void frameWhenSelected(Gtk::Widget& row) {
  // Connected to run after the default handler, so the frame is stroked over the row's children;
  // returning false leaves later handlers free to run. The lambda holds the row by reference,
  // which lives exactly as long as its own signal.
  row.signal_draw().connect(
      [&row](const Cairo::RefPtr<Cairo::Context>& cr) {
        // markSelection and buildRow toggle this class and queue the redraw that brings the frame
        // in or out.
        if (!row.get_style_context()->has_class("tamlo-trash-selected")) return false;
        Gdk::RGBA c("#ffffff");
        Gdk::RGBA strong;
        // White stays when the style context defines no colour under that name.
        if (row.get_style_context()->lookup_color("tamlo_textStrong", strong)) c = strong;
        cr->set_source_rgba(c.get_red(), c.get_green(), c.get_blue(), 0.7);
        cr->set_line_width(2);
        // A 2-pixel stroke is centred on the path, so insetting by 1 keeps it inside the
        // allocation: at width 300 the path spans 1..299 and the ink spans 0..300.
        cr->rectangle(1, 1, row.get_allocated_width() - 2, row.get_allocated_height() - 2);
        cr->stroke();
        return false;
      },
      true);
}

// The role's foreground class lets theme CSS set the colour, so a theme change recolours without
// rebuilding.
void addRole(Gtk::Widget& w, theme::PaletteRole role) {
  w.get_style_context()->add_class(theme::cssForegroundClass(role));
}

// Unlisted keys give nullopt; onKey turns them into TrashKey::other and still hands them to the
// selection.
std::optional<TrashKey> trashKeyOf(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Escape:
      return TrashKey::escape;
    case GDK_KEY_Left:
      return TrashKey::left;
    case GDK_KEY_Right:
      return TrashKey::right;
    case GDK_KEY_Up:
      return TrashKey::up;
    case GDK_KEY_Down:
      return TrashKey::down;
    case GDK_KEY_F3:
      return TrashKey::f3;
    case GDK_KEY_Delete:
      return TrashKey::del;
    default:
      return std::nullopt;
  }
}

// A trash row: its content slides sideways under the pointer and uncovers
// what the swipe will do; the row springs back either way.
class SwipeRow : public Gtk::EventBox {
 public:
  // The content's original margins are kept so that shift adds the swipe offset on top of them.
  // The hooks give the swipe a fixed set of rights, a way to move the content and the action
  // callback.
  SwipeRow(Gtk::Widget& content, RowSwipeRights rights, std::function<void(int)> onSwipe)
      : content_(content), baseStart_(content.get_margin_start()), baseEnd_(content.get_margin_end()) {
    add(content_);
    widgets::RowSwipe::Hooks hooks;
    hooks.rights = [rights] { return rights; };
    hooks.shift = [this](double dx) { shift(dx); };
    // The hook returns the callback itself; the caller supplies the direction, positive for a
    // right swipe.
    hooks.action = [onSwipe = std::move(onSwipe)] { return onSwipe; };
    // Built last, after content_ is added, because the hooks capture this; the swipe is destroyed
    // with the row.
    swipe_ = std::make_unique<widgets::RowSwipe>(*this, std::move(hooks));
  }

 protected:
  // The backdrop is painted before the EventBox draws its child, so the shifted content covers all
  // but the uncovered strip.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    if (offset_ != 0) drawUncovered(cr);
    return Gtk::EventBox::on_draw(cr);
  }

 private:
  // Only one margin grows at a time. For dx = 40 the start margin becomes base + 40 and the end
  // margin stays at base; for dx = -40 the reverse. Fractions are truncated.
  void shift(double dx) {
    offset_ = dx;
    content_.set_margin_start(baseStart_ + static_cast<int>(std::max(0.0, dx)));
    content_.set_margin_end(baseEnd_ + static_cast<int>(std::max(0.0, -dx)));
    queue_draw();
  }
  // Only the strip the content left: the rows have no fill of their own.
  void drawUncovered(const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = get_allocated_width(), h = get_allocated_height();
    // The sign of the offset picks the background: a positive offset gives 1, which buildRow wires
    // to restore, and anything else gives -1.
    const RowSwipeBackground bg = trashSwipeBackground(ui::texts(), offset_ > 0 ? 1 : -1);
    cr->save();
    // Clip to the strip that the content left. At width 300, an offset of 40 clips x 0..40 and an
    // offset of -40 clips x 260..300.
    if (offset_ > 0) {
      cr->rectangle(0, 0, offset_, h);
    } else {
      cr->rectangle(w + offset_, 0, -offset_, h);
    }
    cr->clip();
    widgets::drawSwipeBackdrop(cr, *this, w, h, bg.color, bg.label, bg.icon, bg.atLeft, bg.textAlpha);
    // The restore undoes the clip so the child is drawn unclipped afterwards.
    cr->restore();
  }

  Gtk::Widget& content_;
  int baseStart_, baseEnd_;
  double offset_ = 0;
  std::unique_ptr<widgets::RowSwipe> swipe_;
};

// A title from another user may hold line breaks: the row shows one line.
std::string oneLine(const std::string& text) {
  // Newline, carriage return and tab each become one space, so "a\nb" becomes "a b" and the length
  // stays the same.
  std::string out = text;
  for (char& c : out)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return out;
}

// Resolves to the shell's answer; the message uses the node's raw text, not the one-line form.
platform::Task<bool> confirmDelete(widgets::AppShell& shell, const std::string& title) {
  const auto& t = ui::texts();
  // A named value: a braced temporary inside co_await is freed twice by GCC 12.
  widgets::ConfirmDialogArgs args{.title = t.trashDeleteConfirmTitle(),
                                  .message = t.trashDeleteConfirmBody(title),
                                  .confirmLabel = t.delete_(),
                                  .cancelLabel = t.cancel(),
                                  .destructive = true};
  co_return co_await shell.confirm(std::move(args));
}

}  // namespace

TrashPaneWidget::TrashPaneWidget(Options options, TemplateService& templates, ListDependencies deps)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      options_(std::move(options)),
      templates_(templates),
      deps_(deps) {
  set_name("tamlo-trash-pane-body");
  installCss();
  // state_ must exist before the final rebuild, which fills the header button and rows from it.
  makeState();
  buildHeader();
  column_.pack_start(header_, false, false);
  rows_.set_name("tamlo-trash-rows");
  // No horizontal scrolling: placeRows sizes the layout and every row to the scroller's width.
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(rows_);
  // Rows are built as they come into view: thousands of entries cost a
  // screenful of widgets.
  scroller_.get_vadjustment()->signal_value_changed().connect([this] { placeRows(); });
  rows_.signal_size_allocate().connect([this](Gtk::Allocation& a) {
    // rowsWidth_ holds the width that placeRows last applied; an allocation at that width
    // schedules nothing, so the idle pass does not trigger itself again.
    if (a.get_width() == rowsWidth_) return;
    // Not inside the allocation: the rows' new width lays them out again.
    Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
      if (alive) placeRows();
    });
  });
  body_.add(scroller_);
  emptyState_.set_name("tamlo-trash-empty");
  emptyState_.set_halign(Gtk::ALIGN_CENTER);
  emptyState_.set_valign(Gtk::ALIGN_CENTER);
  emptyIcon_.set_from_icon_name("user-trash-symbolic", Gtk::ICON_SIZE_DIALOG);
  emptyIcon_.set_pixel_size(72);
  addRole(emptyIcon_, theme::PaletteRole::borderSoft);
  emptyText_.set_text(ui::texts().trashIsEmpty());
  emptyText_.get_style_context()->add_class("tamlo-trash-empty-text");
  addRole(emptyText_, theme::PaletteRole::textVeryFaint);
  emptyState_.pack_start(emptyIcon_, false, false);
  emptyState_.pack_start(emptyText_, false, false);
  // Shown and hidden as a whole: show_all() leaves a no-show-all widget's children alone.
  emptyIcon_.show();
  emptyText_.show();
  emptyState_.set_no_show_all(true);
  // Floats centred over the scroller; rebuild shows it only while there are no entries.
  body_.add_overlay(emptyState_);
  column_.pack_start(body_, true, true);
  frame_.add(column_);
  pack_start(frame_, true, true);

  SidePaneHost& host = *options_.host;
  // The right edge leads to the templates page.
  rightEdge_ = addAxisEdge(host, frame_, false, PageAxis::kTemplates, "tamlo-trash-edge-right");
  bodyDrag_ = host.attachAxisDrag(body_, [] { return false; });

  // All three sources go through the idle rebuild rather than rebuilding inside the notifier's
  // call.
  settingsSub_ = ListenerSubscription(deps_.settings, [this] { scheduleRebuild(); });
  templatesSub_ = ListenerSubscription(templates_, [this] { scheduleRebuild(); });
  themeSub_ = ListenerSubscription(deps_.theme, [this] { scheduleRebuild(); });
  // Out of view the pane takes no keyboard focus.
  set_can_focus(false);
  add_events(Gdk::KEY_PRESS_MASK);
  // Connected before the default handler; onKey returns true on every path, so each key press
  // reaching the pane stops there.
  signal_key_press_event().connect([this](GdkEventKey* e) { return onKey(e); }, false);
  show_all();
  // Runs after show_all, so the rows it places and the empty state's visibility are not
  // overridden.
  rebuild();
}

TrashPaneWidget::~TrashPaneWidget() = default;

// The tree may be replaced (a sign-in, a pull): the rules follow the host's
// current root. A deletion still running keeps the old rules alive.
void TrashPaneWidget::makeState() {
  // When the host has no root yet, a placeholder root with an empty trash stands in.
  TodoNodePtr root = options_.host->root();
  if (!root) root = std::make_shared<TodoNode>("root", "", true);
  // The state is kept while the host's root is the same object; any other root object gets a fresh
  // state.
  if (state_ && root == stateRoot_) return;
  stateRoot_ = root;
  SidePaneHost& host = *options_.host;
  TrashPaneHooks hooks;
  hooks.onSaveTree = options_.onSaveTree;
  // The hooks hold the host by reference, so the host must outlive every state it is given to.
  hooks.onRefreshList = [&host] { host.refreshList(); };
  hooks.onShowUndo = [&host](std::string message, std::function<void()> undo) {
    host.showUndo(message, std::move(undo));
  };
  // Whether an entry may be changed is decided by the teams service's edit right on the node.
  hooks.canChange = [&teams = deps_.teams](const TodoNode& n) { return teams.canEditNode(n); };
  state_ = std::make_shared<TrashPaneState>(root, templates_, std::move(hooks), options_.deletion,
                                            deps_.clock, ui::textsShared());
  // The state asks for redraws through the idle rebuild, guarded in case the pane is already gone.
  state_->setRebuild([this, alive = lifetime_.token()] {
    if (alive) scheduleRebuild();
  });
}

void TrashPaneWidget::buildHeader() {
  header_.set_name("tamlo-trash-header");
  // The band is 104 pixels high whatever its content is.
  header_.set_size_request(-1, 104);
  // rebuild writes headerColor_ from the theme for the current root and queues a redraw of the
  // header.
  widgets::paintSolid(header_, headerColor_);
  headerBox_.set_valign(Gtk::ALIGN_START);
  headerBox_.set_margin_start(36);
  headerBox_.set_margin_end(36);
  headerBox_.set_margin_top(14);
  headerBox_.set_margin_bottom(14);
  logoBox_.set_name("tamlo-trash-logo");
  logo_ = Gtk::make_managed<widgets::VelkanstromTamloLogo>(52);
  // A tap on the logo goes back to the list page.
  widgets::makeLogoTapTarget(logoBox_, *logo_, [&host = *options_.host] { host.showPage(PageAxis::kList); });
  title_.set_name("tamlo-trash-title");
  title_.set_text(ui::texts().trashPageTitle());
  title_.set_xalign(0);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  title_.get_style_context()->add_class("tamlo-pane-title");
  title_.get_style_context()->add_class("tamlo-shadow-1");
  // Without the assigned-to-me switch: the trash does not apply it.
  ownerFilter_ = Gtk::make_managed<teams::OwnerFilterButton>(deps_.settings, deps_.teams, false, false,
                                                             deps_.teamPictures);
  emptySlot_.set_valign(Gtk::ALIGN_CENTER);
  headerBox_.pack_start(logoBox_, false, false);
  headerBox_.pack_start(title_, true, true);
  headerBox_.pack_start(*ownerFilter_, false, false);
  headerBox_.pack_start(emptySlot_, false, false);
  header_.add(headerBox_);
  // A sideways drag on the header moves the page axis by the drag distance and ends with 0.
  headerDrag_ = widgets::followSidewaysDrag(
      header_, [this](double dx) { options_.host->dragAxisBy(dx); },
      [this] { options_.host->endAxisDrag(0); });
}

// The button shows while either trash holds anything the user may delete,
// filtered out or not.
void TrashPaneWidget::fillEmptyButton() {
  // The button shows when at least one entry is removable.
  const bool show = state_->removableCount() > 0;
  // Nothing to do when the wanted state matches both the flag and the slot: for example, show is
  // true and the slot already holds the button. The second test rebuilds when the slot's contents
  // disagree with the flag.
  if (show == emptyShown_ && (show == !emptySlot_.get_children().empty())) return;
  emptyShown_ = show;
  // The slot is cleared first, so it never holds two buttons.
  for (auto* child : emptySlot_.get_children()) emptySlot_.remove(*child);
  if (!show) return;
  widgets::HeaderIconButton::Options o;
  o.icon = "edit-clear-all-symbolic";
  // The tap only asks; emptying happens in askEmptyTrash after confirmation.
  o.onTap = [this] { askEmptyTrash(); };
  o.tooltip = ui::texts().trashEmpty();
  o.leadingGap = true;
  auto* button = Gtk::make_managed<widgets::HeaderIconButton>(std::move(o));
  button->set_name("tamlo-trash-empty-all");
  emptySlot_.pack_start(*button, false, false);
  // Needed because the constructor's show_all ran before this button existed.
  button->show();
}

int TrashPaneWidget::axisPage() const {
  return PageAxis::kTrash;
}

std::string TrashPaneWidget::title() const {
  return ui::texts().trashPageTitle();
}

// On leaving, the selection is cleared and the rebuild deferred. On entering, the rows are rebuilt
// at once and focus is taken on idle, and only if the pane is still active then.
void TrashPaneWidget::setActive(bool active) {
  if (active == active_) return;
  active_ = active;
  set_can_focus(active);
  if (!active) {
    selection_.clear();
    scheduleRebuild();
    return;
  }
  rebuild();
  Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
    if (alive && active_) grab_focus();
  });
}

void TrashPaneWidget::refresh() {
  scheduleRebuild();
}

void TrashPaneWidget::scheduleRebuild() {
  idleRebuild_.schedule();
}

// makeState runs first, so a replaced root is picked up before any field reads state_.
void TrashPaneWidget::rebuild() {
  makeState();
  headerColor_ = deps_.theme.headerColor(*stateRoot_);
  header_.queue_draw();
  fillEmptyButton();
  // The new list invalidates the indices in built_, hence the full drop before placing.
  entries_ = state_->entries(deps_.settings.ownerFilter());
  dropRows();
  placeRows();
  emptyState_.set_visible(entries_.empty());
}

// Rows are managed widgets, so removing them from the layout frees them.
void TrashPaneWidget::dropRows() {
  for (auto& [index, row] : built_) rows_.remove(*row);
  built_.clear();
}

// The layout is as tall as all entries, but only a window of rows exists. For 100 entries the
// layout is 7200 high; with a scroll value of 720 and a page of 360, first = 10 - 1 = 9 and end =
// 1080 / 72 + 2 = 17, so rows 9 to 16 are built.
void TrashPaneWidget::placeRows() {
  // At least 1, so an unallocated scroller still gives the layout a valid size.
  const int width = std::max(1, scroller_.get_allocated_width());
  const auto adjustment = scroller_.get_vadjustment();
  const int total = static_cast<int>(entries_.size()) * kRowHeight;
  guint w = 0, h = 0;
  rows_.get_size(w, h);
  // Resizing only on change avoids a fresh allocation on every scroll step.
  if (static_cast<int>(w) != width || static_cast<int>(h) != total) rows_.set_size(width, total);
  if (width != rowsWidth_) {
    rowsWidth_ = width;
    // Rows that already exist follow a width change; new rows get the width as they are built.
    for (auto& [index, row] : built_) row->set_size_request(width, kRowHeight);
  }
  // Before the first allocation the page is unknown: a screenful of a tall window.
  const double page = adjustment->get_page_size() > 1 ? adjustment->get_page_size() : 1200;
  // The clamp happens in double before the cast, so a negative value cannot wrap to a huge size_t.
  const auto first = static_cast<size_t>(std::max(0.0, adjustment->get_value() / kRowHeight - 1));
  const size_t end =
      std::min(entries_.size(), static_cast<size_t>((adjustment->get_value() + page) / kRowHeight) + 2);
  // Rows outside [first, end) are removed and forgotten.
  for (auto it = built_.begin(); it != built_.end();) {
    if (it->first >= first && it->first < end) {
      ++it;
      continue;
    }
    rows_.remove(*it->second);
    it = built_.erase(it);
  }
  for (size_t i = first; i < end; ++i) {
    if (built_.count(i)) continue;
    // Each row sits at y = i × 72, its place in the full list.
    Gtk::Widget* row = buildRow(entries_[i]);
    row->set_size_request(width, kRowHeight);
    rows_.put(*row, 0, static_cast<int>(i) * kRowHeight);
    // Needed because rows added after the constructor's show_all start out hidden.
    row->show_all();
    built_[i] = row;
  }
}

void TrashPaneWidget::markSelection() {
  const auto& id = selection_.selectedId();
  for (auto& [index, row] : built_) {
    // The index check guards against a built index that is past the end of the current entries.
    const bool selected = id && index < entries_.size() && entries_[index].item.node->id == *id;
    auto style = row->get_style_context();
    // A row whose class already matches is skipped, so only changed rows are redrawn.
    if (style->has_class("tamlo-trash-selected") == selected) continue;
    if (selected) {
      style->add_class("tamlo-trash-selected");
    } else {
      style->remove_class("tamlo-trash-selected");
    }
    row->queue_draw();
  }
}

// The keyboard's entry stays in view.
void TrashPaneWidget::scrollToSelected() {
  // Scrolls by the least amount needed. With a page of 360 and value 0, index 6 has top 432; 504 >
  // 360 gives value 144, aligning its bottom. Index 1 at value 144 has top 72 < 144, so the value
  // becomes 72.
  const auto& id = selection_.selectedId();
  if (!id) return;
  const auto at = std::find_if(entries_.begin(), entries_.end(), [&](const TrashPaneEntry& e) {
    return e.item.node && e.item.node->id == *id;
  });
  if (at == entries_.end()) return;
  const auto adjustment = scroller_.get_vadjustment();
  const double top = static_cast<double>(at - entries_.begin()) * kRowHeight;
  const double page = adjustment->get_page_size();
  if (top < adjustment->get_value()) {
    adjustment->set_value(top);
  } else if (top + kRowHeight > adjustment->get_value() + page) {
    adjustment->set_value(top + kRowHeight - page);
  }
}

Gtk::Widget* TrashPaneWidget::buildRow(const TrashPaneEntry& entry) {
  const auto& t = ui::texts();
  const TodoNode& node = *entry.item.node;
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  // Clear of the edge strip on the right, as the other panes' rows.
  line->set_margin_start(36);
  line->set_margin_end(36);
  line->set_margin_top(8);
  line->set_margin_bottom(8);
  // Every callback of this row copies the token and does nothing once the pane is gone.
  const platform::AliveToken alive = lifetime_.token();
  // An entry the user may not change (an observed team's) offers nothing.
  const bool changeable = state_->mayChange(entry);
  // Right restores at once; left asks first, as the delete button does.
  auto* row = Gtk::make_managed<SwipeRow>(*line, changeable ? kTrashSwipeRights : RowSwipeRights{},
                                          [this, alive, entry](int direction) {
                                            if (!alive) return;
                                            if (direction > 0) {
                                              state_->restore(entry);
                                            } else {
                                              askDeleteForGood(entry);
                                            }
                                          });
  row->set_name("tamlo-trash-row-" + node.id);
  row->get_style_context()->add_class("tamlo-trash-row");
  // Setting the class at build time lets a row that scrolls back into view keep its frame.
  if (selection_.selectedId() == node.id) row->get_style_context()->add_class("tamlo-trash-selected");
  frameWhenSelected(*row);
  if (node.isList) {
    auto* folder = Gtk::make_managed<Gtk::Image>();
    folder->set_from_icon_name("folder-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
    folder->set_name("tamlo-trash-folder");
    // The folder colour derives from the node's top colour against the palette background.
    colourIn(*folder, folderIconColor(deps_.theme.nodeColors(node).top, deps_.theme.palette().bg()));
    line->pack_start(*folder, false, false);
  }
  auto* text = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  auto* top = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* title = Gtk::make_managed<Gtk::Label>(oneLine(node.text));
  title->set_name("tamlo-trash-row-title");
  title->set_xalign(0);
  title->set_single_line_mode(true);
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  title->get_style_context()->add_class("tamlo-trash-title");
  // Done entries are struck through and drawn in the faint role instead of the strong one.
  if (node.isDone) title->get_style_context()->add_class("tamlo-trash-done");
  addRole(*title, node.isDone ? theme::PaletteRole::textFaint : theme::PaletteRole::textStrong);
  top->pack_start(*title, true, true);
  if (entry.isTemplate) {
    auto* tag = Gtk::make_managed<Gtk::Label>(t.vorlagenTemplateLabel());
    tag->set_name("tamlo-trash-row-template");
    tag->get_style_context()->add_class("tamlo-trash-template");
    top->pack_start(*tag, false, false);
  }
  text->pack_start(*top, false, false);
  auto* meta = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  // The parent line appears only when the state returns a name.
  if (auto parent = state_->parentName(entry)) {
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("folder-symbolic", Gtk::ICON_SIZE_MENU);
    addRole(*icon, theme::PaletteRole::textMuted);
    auto* name = Gtk::make_managed<Gtk::Label>(*parent);
    name->set_name("tamlo-trash-row-parent");
    name->set_ellipsize(Pango::ELLIPSIZE_END);
    name->get_style_context()->add_class("tamlo-trash-meta");
    addRole(*name, theme::PaletteRole::textMuted);
    meta->pack_start(*icon, false, false);
    meta->pack_start(*name, false, false);
  }
  auto* date = Gtk::make_managed<Gtk::Label>(state_->dateText(entry));
  date->set_name("tamlo-trash-row-date");
  date->get_style_context()->add_class("tamlo-trash-meta");
  addRole(*date, theme::PaletteRole::textVeryFaint);
  meta->pack_start(*date, false, false);
  text->pack_start(*meta, false, false);
  line->pack_start(*text, true, true);
  // Buttons pack into the line in call order, so restore ends up left of delete.
  auto button = [&](const char* name, const char* icon, const std::string& tooltip) {
    auto* b = Gtk::make_managed<Gtk::Button>();
    b->set_name(name);
    b->set_relief(Gtk::RELIEF_NONE);
    b->set_focus_on_click(false);
    b->set_image_from_icon_name(icon, Gtk::ICON_SIZE_LARGE_TOOLBAR);
    b->set_tooltip_text(tooltip);
    b->set_valign(Gtk::ALIGN_CENTER);
    line->pack_start(*b, false, false);
    return b;
  };
  // Read-only rows get a lock and nothing else: the return skips both buttons and the right-click
  // handler.
  if (!changeable) {
    auto* lock = Gtk::make_managed<Gtk::Image>();
    lock->set_from_icon_name("changes-prevent-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
    lock->set_name("tamlo-trash-row-lock");
    lock->set_tooltip_text(t.permReadOnly());
    addRole(*lock, theme::PaletteRole::textMuted);
    line->pack_start(*lock, false, false);
    return row;
  }
  button("tamlo-trash-row-restore", "edit-undo-symbolic", t.trashRestore())
      ->signal_clicked()
      .connect([this, alive, entry] {
        if (alive) state_->restore(entry);
      });
  auto* del = button("tamlo-trash-row-delete", "edit-delete-symbolic", t.trashDeletePermanent());
  withIconRole(del, theme::PaletteRole::destructive);
  del->signal_clicked().connect([this, alive, entry] {
    if (alive) askDeleteForGood(entry);
  });
  row->add_events(Gdk::BUTTON_PRESS_MASK);
  row->signal_button_press_event().connect([this, alive, entry](GdkEventButton* e) {
    // Only a single press of button 3 opens the sheet; double-press events carry another type and
    // pass through.
    if (e->type != GDK_BUTTON_PRESS || e->button != 3 || !alive) return false;
    showContextSheet(entry);
    return true;
  });
  return row;
}

void TrashPaneWidget::showContextSheet(const TrashPaneEntry& entry) {
  auto* shell = widgets::AppShell::of(*this);
  // Without a shell to host it, no sheet appears.
  if (!shell) return;
  const auto& t = ui::texts();
  auto* sheet = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  sheet->set_name("tamlo-trash-context");
  sheet->set_margin_top(8);
  sheet->set_margin_bottom(16);
  const platform::AliveToken alive = lifetime_.token();
  // Each entry closes the sheet and acts at once: the sheet's delete asks
  // nothing more, the choice was already made there.
  auto add = [&](Gtk::Button* button, std::function<void()> action) {
    // Each entry gets the lifetime token, so an action does not run after the pane is gone.
    addSheetEntry(*sheet, button, *shell, alive, std::move(action));
  };
  add(sheetRow("tamlo-trash-context-restore", "edit-undo-symbolic", t.trashRestore(), kSheetInset),
      [this, entry] { state_->restore(entry); });
  add(withIconRole(sheetRow("tamlo-trash-context-delete", "edit-delete-symbolic", t.trashDeletePermanent(),
                            kSheetInset),
                   theme::PaletteRole::destructive),
      [this, entry] { deleteNow(entry); });
  sheet->show_all();
  shell->showSheet(sheet);
}

void TrashPaneWidget::deleteNow(TrashPaneEntry entry) {
  // Runs detached under a name; the selection is not touched here.
  state_->deleteForGood(std::move(entry)).detach("trash-delete");
}

namespace {

// The entry is taken by value so it survives the await. The token is checked after the dialog,
// since the pane can be destroyed while it is open.
platform::Task<void> askThenDelete(TrashPaneWidget* pane, platform::AliveToken alive,
                                   widgets::AppShell* shell, TrashPaneEntry entry,
                                   std::function<void(TrashPaneEntry)> onConfirmed) {
  const bool yes = co_await confirmDelete(*shell, entry.item.node->text);
  if (!yes || !alive) co_return;
  (void)pane;
  onConfirmed(std::move(entry));
}

// The count is fixed at ask time and shown in the message.
platform::Task<void> askThenEmpty(platform::AliveToken alive, widgets::AppShell* shell, int64_t count,
                                  std::function<void()> onConfirmed) {
  const auto& t = ui::texts();
  widgets::ConfirmDialogArgs args{.title = t.trashEmptyConfirmTitle(),
                                  .message = t.trashEmptyConfirmBody(count),
                                  .confirmLabel = t.trashEmptyConfirmAction(),
                                  .cancelLabel = t.cancel(),
                                  .destructive = true};
  const bool yes = co_await shell->confirm(std::move(args));
  if (yes && alive) onConfirmed();
}

}  // namespace

void TrashPaneWidget::askDeleteForGood(TrashPaneEntry entry) {
  auto* shell = widgets::AppShell::of(*this);
  // The call returns without asking when there is no shell or the user may not change the entry.
  if (!shell || !state_->mayChange(entry)) return;
  askThenDelete(this, lifetime_.token(), shell, std::move(entry), [this](TrashPaneEntry confirmed) {
    // Only while still shown, as the swipe's confirmation.
    if (!active_) return;
    // The selection is cleared before the entry it may point at is deleted.
    selection_.clear();
    deleteNow(std::move(confirmed));
  }).detach("trash-ask-delete");
}

void TrashPaneWidget::askEmptyTrash() {
  auto* shell = widgets::AppShell::of(*this);
  // The count is read once; zero shows no dialog.
  const auto count = static_cast<int64_t>(state_->removableCount());
  if (!shell || count == 0) return;
  askThenEmpty(lifetime_.token(), shell, count, [this] {
    selection_.clear();
    // The selection is cleared first so it cannot point at an emptied entry.
    state_->emptyTrash();
  }).detach("trash-ask-empty");
}

bool TrashPaneWidget::onKey(GdkEventKey* e) {
  // Keys belong to what is on top: a pane under a sheet or dialog takes none.
  if (auto* shell = widgets::AppShell::of(*this); shell && (shell->sheetOpen() || shell->dialogOpen()))
    return true;
  // Auto-repeated presses are swallowed.
  if (options_.host->pressRepeats()) return true;
  TrashKeyPress press;
  // Modifier state is read from the event mask and passed along with the key.
  press.key = trashKeyOf(e->keyval).value_or(TrashKey::other);
  press.shift = (e->state & GDK_SHIFT_MASK) != 0;
  press.ctrl = (e->state & GDK_CONTROL_MASK) != 0;
  // The list as shown at this key press; the rows are built anew when it
  // changed since they were.
  auto now = state_->entries(deps_.settings.ownerFilter());
  // Compares node identity element by element and also the lengths; an entry removed elsewhere
  // shortens the list and counts as a change.
  const bool same = std::equal(now.begin(), now.end(), entries_.begin(), entries_.end(),
                               [](const auto& a, const auto& b) { return a.item.node == b.item.node; });
  entries_ = std::move(now);
  // Otherwise built_ would map indices to rows of different entries.
  if (!same) dropRows();
  SidePaneHost& host = *options_.host;
  // The host gets a chance to use Escape for an undo first.
  const auto action = selection_.handleKey(press, entries_, [&host] { return host.tryEscUndo(); });
  using Kind = TrashKeyAction::Kind;
  switch (action.kind) {
    case Kind::close:
      host.showPage(PageAxis::kList);
      break;
    case Kind::navRight:
      host.showPage(PageAxis::kTemplates);
      break;
    case Kind::restore:
      state_->restore(*action.entry);
      break;
    case Kind::confirmDelete:
      askDeleteForGood(*action.entry);
      break;
    case Kind::none:
      // Only the selection moved: the rows stay, their frames follow.
      markSelection();
      scrollToSelected();
      // Builds any rows that were dropped, or that came into view by the scroll.
      placeRows();
      return true;
  }
  // After an action the list may change; the idle rebuild applies that, and the scroll runs first
  // against the current entries.
  scrollToSelected();
  scheduleRebuild();
  return true;
}

TrashPaneWidget* attachTrashPane(SidePaneHost& host, TemplatesServices& services,
                                 TrashPaneWidget::Options options, ListDependencies deps) {
  // The host is set before construction because the constructor dereferences options_.host.
  options.host = &host;
  auto* pane = Gtk::make_managed<TrashPaneWidget>(std::move(options), services.store(), deps);
  host.addSidePane(*pane);
  return pane;
}

}  // namespace tamlo::templates
