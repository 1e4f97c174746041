/*
 * Builds the GTK face of the tasks pane on top of TasksPaneState: a header band with logo, title
 * and header buttons, a search band, and a hand-placed row area that holds a pool of task row
 * widgets, the completed bar and an inline rename row. State changes arrive through onStateChanged
 * and are folded by scheduleRebuild into one idle rebuild. That rebuild copies the host's
 * surroundings into the state, flattens its view into rows_ (open rows, the bar, then done rows
 * when shown) and binds widgets only to rows near the scroll position. A highlight-only change
 * rebinds just the two affected widgets. Row taps, swipes, keys, drags and sheet entries mostly go
 * to the state's actions, which decide and may refuse; the widget then only places what changed.
 * Idle and row callbacks carry a lifetime token and do nothing once it reports the pane gone.
 */
#include "tasks_pane/tasks_pane_widget.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "l10n/app_texts.h"
#include "platform/display_text.h"
#include "teams/owner_actions.h"
#include "teams/owner_buttons_widget.h"
#include "theme/theme_css.h"
#include "theme/theme_state.h"
#include "tree/todo_tree_ops.h"
#include "widgets/app_assets.h"
#include "widgets/app_shell.h"
#include "widgets/context_sheet_gtk.h"
#include "widgets/list_keys_gtk.h"
#include "widgets/pane_band_gtk.h"
#include "widgets/rules/display_text.h"
#include "widgets/rules/page_axis.h"
#include "widgets/rules/pixel_span.h"
#include "widgets/rules/task_row_model.h"

namespace tamlo {

namespace {

// Rows are bound beyond each edge of the view by a margin of this many row heights. With 76-pixel
// rows, rows up to 228 pixels above and below the view are bound before they scroll in.
constexpr int kOverscanRows = 3;

// Looks the icon up at button size, then overrides its drawn size with size pixels.
void setIcon(Gtk::Image& image, const char* name, int size) {
  image.set_from_icon_name(name, Gtk::ICON_SIZE_BUTTON);
  image.set_pixel_size(size);
}

// Icon of the header's sort button for each sort mode; the button's tap calls the state's
// cycleSortMode.
const char* sortIconName(TasksSortMode mode) {
  switch (mode) {
    case TasksSortMode::dueDate:
      return "alarm-symbolic";
    case TasksSortMode::taskName:
      return "view-sort-ascending-symbolic";
    case TasksSortMode::listName:
      return "view-list-symbolic";
    case TasksSortMode::favoritesFirst:
      return "starred-symbolic";
    case TasksSortMode::unreadMail:
      return "mail-unread-symbolic";
    case TasksSortMode::globalRank:
      return "view-list-ordered-symbolic";
  }
  // Reached only for a value outside the enumerators the switch covers.
  return "view-sort-ascending-symbolic";
}

// Maps a GDK key to a list key; the number sign is turned into ListKey::hash here before listKeyOf
// is consulted.
ListKey keyOf(guint keyval) {
  switch (keyval) {
    case GDK_KEY_numbersign:
      return ListKey::hash;
    default:
      return listKeyOf(keyval);
  }
}

}  // namespace

// Wires the state's inputs to the host, builds the widget tree and defers the first build to idle.
// options_.host must already be set: the lambdas below keep a reference to that host.
TasksPaneWidget::TasksPaneWidget(Options options, ListDependencies deps)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      options_(std::move(options)),
      deps_(deps),
      rowDrag_({.view = &rowsLayout_,
                .adjustment = adjustment_,
                .rowTop = [this](size_t i) { return rowTop(i); },
                .placeRows = [this] { bindVisibleRows(); }}) {
  set_name("tamlo-tasks-pane-body");
  SidePaneHost& host = *options_.host;
  TasksPaneState::Inputs in;
  in.root = host.root();
  in.onChanged = options_.onChanged;
  // Closing shows the list page, and a step to the right shows the times page.
  in.onClose = [&host] { host.showPage(PageAxis::kList); };
  in.onNavRight = [&host] { host.showPage(PageAxis::kTimes); };
  in.onEscUndo = [&host] { return host.tryEscUndo(); };
  in.onToggleDone = [&host](TodoNodePtr n) { host.toggleDone(std::move(n)); };
  in.onDelete = [&host](TodoNodePtr n) { host.remove(std::move(n)); };
  in.onToggleFavorite = [&host](TodoNodePtr n) { host.toggleFavorite(n); };
  // A start request reaches the host only while a timer service is configured; otherwise it is
  // dropped.
  in.onStartTimer = [this, &host](TodoNodePtr n) {
    if (options_.services.timer) host.startTimer(std::move(n));
  };
  in.onStopTimer = [&host] { host.stopTimer(); };
  // The state passes only the node, so the row's entry is looked up again by id; a task that is no
  // longer collected opens nothing.
  in.openDetail = [this](TodoNodePtr n, theme::Argb color) {
    if (auto e = state_->entryById(n->id)) openDetail(*e, color);
  };
  state_ = std::make_shared<TasksPaneState>(std::move(in), deps_);
  // alive turns false when the pane's lifetime ends; callbacks that may run later test it before
  // they touch this.
  const platform::AliveToken alive = lifetime_.token();
  // Every state change is only queued, so several changes in one turn of the main loop lead to a
  // single rebuild.
  state_->onStateChanged = [this, alive] {
    if (alive) scheduleRebuild();
  };
  // A highlight step keeps the rows: only the two it concerns are bound again
  // (a rebuild sorts every task). A queued rebuild draws it anyway.
  // Out of view a rebuild lets go of the rows.
  state_->onHighlightChanged = [this, alive] {
    if (!alive) return;
    if (!active_) return scheduleRebuild();
    if (!rebuildQueued_) rebindHighlight();
  };
  state_->scrollTo = [this, alive](const std::string& id) {
    if (!alive) return;
    // The focus may have opened the completed rows or closed the search.
    if (rebuildQueued_) rebuild();
    scrollToTask(id);
  };
  // Sorting by unread mail reads the same badge counts that the rows show.
  state_->unreadMail = [this](const std::string& id) { return badgeCounts(id).unread; };
  // Mail addresses are offered with a profile.
  state_->mailAvailable = [this, &host] { return options_.services.copyMailAddress && host.profileLoaded(); };
  // Empty when there is no timer service, no running entry, or a running entry with an empty task
  // id, so a timer on no task never matches a row.
  state_->runningTaskId = [this]() -> std::optional<std::string> {
    auto entry = runningEntry();
    if (!entry || entry->taskId.empty()) return std::nullopt;
    return entry->taskId;
  };
  // Set here so the state has the host's row height from construction on; takeInputs refreshes it
  // on each build.
  state_->rowHeight = host.rowHeight();
  // The sharing roads are fixed at construction; the state consults them to decide what a shared
  // row may do.
  state_->sharedRoads = options_.sharedRoads;

  buildHeader();
  column_.pack_start(header_, false, false);
  column_.pack_start(searchBand_, false, false);

  rowsLayout_.set_name("tamlo-tasks-rows");
  // scroller_ is a box, not a scrolled window, so wheel and smooth scroll events are taken by the
  // layout itself and turned into adjustment moves below.
  rowsLayout_.add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK | Gdk::BUTTON_PRESS_MASK);
  scroller_.pack_start(rowsLayout_, true, true);
  scroller_.pack_start(scrollbar_, false, false);
  // As on the list: the right edge strip lies where a scrollbar would be.
  scrollbar_.set_no_show_all(true);
  body_.add(scroller_);
  // Shown over the rows only when a rebuild finds no rows; no_show_all keeps show_all from
  // revealing it.
  empty_.set_text(ui::texts().dueEmpty());
  empty_.set_name("tamlo-tasks-empty");
  empty_.get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textFaint));
  empty_.set_no_show_all(true);
  body_.add_overlay(empty_);
  column_.pack_start(body_, true, true);
  frame_.add(column_);
  pack_start(frame_, true, true);
  // Any change of the scroll value, whether from the wheel, the scrollbar or scrollToTask, binds
  // the rows for the new window.
  adjustment_->signal_value_changed().connect([this] { bindVisibleRows(); });
  // Rebinding inside an allocation would be laid out only a frame later.
  rowsLayout_.signal_size_allocate().connect([this](Gtk::Allocation& a) {
    // Only a real change of size is acted on; allocations that keep the size do nothing.
    if (a.get_width() == layoutWidth_ && a.get_height() == layoutHeight_) return;
    layoutWidth_ = a.get_width();
    layoutHeight_ = a.get_height();
    Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
      if (!alive) return;
      // The window's width decides the header's size, also between rebuilds.
      fillHeaderButtons();
      bindVisibleRows();
    });
  });
  rowsLayout_.signal_scroll_event().connect([this](GdkEventScroll* e) {
    // Smooth events give fractional deltas, and discrete wheel steps count as one unit up or down
    // (sideways steps as none). Each unit moves 60 pixels, clamped between 0 and upper minus page
    // size, so a value of 100 scrolled up once becomes 40.
    double dx = 0, dy = 0;
    if (e->direction == GDK_SCROLL_SMOOTH) {
      gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(e), &dx, &dy);
    } else {
      dy = e->direction == GDK_SCROLL_UP ? -1 : e->direction == GDK_SCROLL_DOWN ? 1 : 0;
    }
    adjustment_->set_value(
        std::clamp(adjustment_->get_value() + dy * 60, 0.0,
                   std::max(0.0, adjustment_->get_upper() - adjustment_->get_page_size())));
    // Consumed, so the event goes no further.
    return true;
  });

  buildBodyDrag();

  buildRenameRow();
  buildDoneBar();

  // Every press passes here first: one beside an open rename saves it (an
  // empty title cancels it) before the press acts; one elsewhere gives the
  // pane the keyboard back.
  pressGate_ = Gtk::GestureMultiPress::create(*this);
  // In the capture phase this runs before the pressed child's own handlers see the press.
  pressGate_->set_propagation_phase(Gtk::PHASE_CAPTURE);
  pressGate_->signal_pressed().connect([this](int, double x, double y) {
    // A press inside the rename row leaves it open, so its field and buttons keep working.
    if (state_->renamingId && !inside(renameRow_, x, y)) endRename(true);
    // A press in the search or rename row leaves the keyboard with that field; grab_focus is
    // skipped when the pane already has the focus.
    if (!inside(searchRow_, x, y) && !inside(renameRow_, x, y) && !is_focus()) grab_focus();
  });
  set_can_focus(true);
  add_events(Gdk::KEY_PRESS_MASK);
  // Connected ahead of the default handler (after = false), so list keys are handled here first;
  // onKey leaves the search and rename fields their own keys.
  signal_key_press_event().connect([this](GdkEventKey* e) { return onKey(e); }, false);
  show_all();
  // The search band stays hidden until updateHeader sees the search open.
  searchBand_.hide();
  // Built after the screen's first frame, so that start-up does not wait for it.
  Glib::signal_idle().connect_once(
      [this, alive] {
        // Low idle priority lets drawing and more urgent idle work run first; if the pane is gone
        // by then, nothing happens.
        if (alive) rebuildAsShown();
      },
      Glib::PRIORITY_LOW);
}

// The pane's roads for the entries of one task's context sheet.
class TasksPaneWidget::MenuSite final : public ContextSite {
 public:
  // Each action uses the entry captured when the sheet opened and goes through the state, so its
  // edit rules apply. The node argument is used only by the move picker.
  MenuSite(TasksPaneWidget& pane, TaskEntry entry, theme::Argb color)
      : pane_(pane), entry_(std::move(entry)), color_(color) {}
  // Sheets are anchored on the pane itself.
  Gtk::Widget& anchor() override { return pane_; }
  TodoNodePtr root() const override { return pane_.state_->root(); }
  // A node counts as timing when the running task id equals its id; without the running-task
  // lookup, no node does.
  bool timing(const TodoNode& node) const override {
    const auto running = pane_.state_->runningTaskId ? pane_.state_->runningTaskId() : std::nullopt;
    return running && *running == node.id;
  }
  std::function<void(bool)> afterPick() override { return pane_.afterPick(); }
  void tapTimer(const TodoNodePtr&) override { pane_.state_->tapTimer(entry_); }
  void toggleDone(const TodoNodePtr&) override { pane_.state_->toggleDone(entry_); }
  void toggleFavorite(const TodoNodePtr&) override { pane_.state_->toggleFavorite(entry_); }
  void openNotes(const TodoNodePtr&) override { pane_.openDetail(entry_, color_); }
  void openMovePicker(const TodoNodePtr& node) override { pane_.options_.host->openMovePicker(node); }
  // The rename row is placed only when the state accepted the rename.
  void rename(const TodoNodePtr&) override {
    if (pane_.state_->startRename(entry_.task->id)) pane_.placeRename();
  }
  void remove(const TodoNodePtr&) override { pane_.state_->remove(entry_); }

 private:
  TasksPaneWidget& pane_;
  TaskEntry entry_;
  theme::Argb color_;
};

TasksPaneWidget::~TasksPaneWidget() = default;

// Without a badge service, default-constructed counts are returned.
TaskBadgeCounts TasksPaneWidget::badgeCounts(const std::string& taskId) const {
  return options_.services.badgeCounts ? options_.services.badgeCounts(taskId) : TaskBadgeCounts{};
}

// Without a timer service there is never a running entry.
std::optional<models::TimeEntry> TasksPaneWidget::runningEntry() const {
  return options_.services.timer ? options_.services.timer->activeEntry() : std::nullopt;
}

// Builds the inline rename row once. It lives on the row layout, hidden, and placeRename moves it
// over the row being renamed. Enter and the check button save, while Escape and the cross cancel,
// all through endRename.
void TasksPaneWidget::buildRenameRow() {
  renameRow_.set_name("tamlo-tasks-rename-row");
  renameRow_.set_no_show_all(true);
  // The list's rename strip: a white field on the row's own colour.
  renameRow_.get_style_context()->add_class("tamlo-add-strip");
  renameRow_.set_margin_start(0);
  // The 36-pixel insets match the side margins of the header and the search row.
  renameEntry_.set_margin_start(36);
  renameCancel_.set_margin_end(36);
  widgets::paintSolid(renameRow_, renameColor_);
  renameEntry_.set_name("tamlo-tasks-rename");
  renameEntry_.set_placeholder_text(ui::texts().tasksPaneRenameHint());
  renameEntry_.signal_activate().connect([this] { endRename(true); });
  // Connected ahead of the default handler, so Escape cancels the rename and is consumed before it
  // can bubble up to the pane's key handler; every other key stays with the entry.
  renameEntry_.signal_key_press_event().connect(
      [this](GdkEventKey* e) {
        if (e->keyval != GDK_KEY_Escape) return false;
        endRename(false);
        return true;
      },
      false);
  const auto& t = ui::texts();
  // Shared look of the two icon buttons; since they do not take focus on click, the entry keeps
  // the keyboard.
  auto button = [](Gtk::Button& b, const char* name, const char* icon, const std::string& tooltip) {
    b.set_name(name);
    b.set_relief(Gtk::RELIEF_NONE);
    b.set_focus_on_click(false);
    b.set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
    b.set_tooltip_text(tooltip);
    b.set_valign(Gtk::ALIGN_CENTER);
  };
  button(renameCommit_, "tamlo-tasks-rename-commit", "object-select-symbolic", t.save());
  button(renameCancel_, "tamlo-tasks-rename-cancel", "window-close-symbolic", t.cancel());
  renameCommit_.signal_clicked().connect([this] { endRename(true); });
  renameCancel_.signal_clicked().connect([this] { endRename(false); });
  renameRow_.pack_start(renameEntry_, true, true);
  renameRow_.pack_start(renameCommit_, false, false);
  renameRow_.pack_start(renameCancel_, false, false);
  renameEntry_.show();
  renameCommit_.show();
  renameCancel_.show();
  // Put at the origin for now; placeRename moves it into place.
  rowsLayout_.put(renameRow_, 0, 0);
}

// The header band is painted in the tree's colour in every theme: its texts
// and icons are white, as on the list rows.
static void installHeaderCss() {
  // Installed once per process: the provider is added to the whole screen, so a second pane needs
  // no second copy.
  static bool installed = false;
  if (installed) return;
  installed = true;
  auto css = Gtk::CssProvider::create();
  css->load_from_data(
      "#tamlo-tasks-header label, #tamlo-tasks-header image { color: #ffffff; }"
      "#tamlo-tasks-show-done label, #tamlo-tasks-show-done image { color: #ffffff; }"
      "#tamlo-tasks-header button { min-height: 36px; min-width: 36px; }"
      "#tamlo-tasks-header label.tamlo-team-avatar { color: @tamlo_textMuted; }"
      ".tamlo-row label.tamlo-row-path:not(.tamlo-row-line) { font-size: 8.25pt; font-weight: 500;"
      " color: rgba(255,255,255,0.55); text-shadow: 0 1px 3px rgba(0,0,0,0.533); }"
      ".tamlo-row label.tamlo-row-path.tamlo-row-path-done:not(.tamlo-row-line) {"
      " color: rgba(255,255,255,0.25); text-shadow: none; }");
  // One step above application priority, so these colours win over rules installed at application
  // priority.
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

// Builds the header band and the search band once. The three button slots stay empty here;
// fillHeaderButtons fills them once the window width is known.
void TasksPaneWidget::buildHeader() {
  const auto& t = ui::texts();
  installHeaderCss();
  header_.set_name("tamlo-tasks-header");
  // Tall enough that the screen's page dots sit on the band, not on a row.
  header_.set_size_request(-1, 104);
  headerBox_.set_valign(Gtk::ALIGN_START);
  widgets::paintSolid(header_, headerColor_);
  headerBox_.set_margin_start(36);
  headerBox_.set_margin_end(36);
  headerBox_.set_margin_top(14);
  headerBox_.set_margin_bottom(14);
  logoBox_.set_name("tamlo-tasks-logo");
  logo_ = Gtk::make_managed<widgets::VelkanstromTamloLogo>(52);
  // A tap on the logo goes back to the list page.
  widgets::makeLogoTapTarget(logoBox_, *logo_, [&host = *options_.host] { host.showPage(PageAxis::kList); });
  title_.set_text(t.duePageTitle());
  title_.set_xalign(0);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  title_.get_style_context()->add_class("tamlo-pane-title");
  title_.get_style_context()->add_class("tamlo-shadow-1");
  headerBox_.pack_start(logoBox_, false, false);
  headerBox_.pack_start(title_, true, true);
  // The owner filter is built once and kept; only the search, favourites and sort slots are
  // refilled.
  ownerFilter_ = Gtk::make_managed<teams::OwnerFilterButton>(deps_.settings, deps_.teams, false, true,
                                                             deps_.teamPictures);
  // The owner filter and the assigned-to-me switch narrow the rows.
  settingsSub_ = ListenerSubscription(deps_.settings, [this] { scheduleRebuild(); });
  for (auto* slot : {&searchSlot_, &favoritesSlot_, &sortSlot_}) slot->set_valign(Gtk::ALIGN_CENTER);
  headerBox_.pack_start(searchSlot_, false, false);
  headerBox_.pack_start(*ownerFilter_, false, false);
  headerBox_.pack_start(favoritesSlot_, false, false);
  headerBox_.pack_start(sortSlot_, false, false);
  header_.add(headerBox_);
  // Sideways drags on the band move the axis, step by step.
  headerDrag_ = widgets::followSidewaysDrag(
      header_, [this](double dx) { options_.host->dragAxisBy(dx); },
      [this] { options_.host->endAxisDrag(0); });

  searchBand_.set_name("tamlo-tasks-search-band");
  widgets::paintSolid(searchBand_, searchBandColor_);
  searchBand_.add(searchRow_);
  searchBand_.set_no_show_all(true);
  searchRow_.set_name("tamlo-tasks-search-row");
  searchRow_.set_margin_start(36);
  searchRow_.set_margin_end(36);
  searchRow_.set_margin_top(6);
  searchRow_.set_margin_bottom(6);
  searchEntry_.set_name("tamlo-tasks-search-entry");
  searchEntry_.set_placeholder_text(t.searchHint());
  searchEntry_.set_icon_from_icon_name("system-search-symbolic");
  // Every edit of the field reaches the state as the new query.
  searchEntry_.signal_changed().connect([this] { state_->setSearchQuery(searchEntry_.get_text()); });
  searchEntry_.signal_key_press_event().connect(
      [this](GdkEventKey* e) {
        if (e->keyval != GDK_KEY_Escape) return false;
        // Clearing the text first sends an empty query through signal_changed. The search then
        // closes, and the keyboard goes back to the pane's list keys.
        searchEntry_.set_text("");
        state_->setSearchOpen(false);
        grab_focus();
        return true;
      },
      false);
  searchClose_.set_name("tamlo-tasks-search-close");
  searchClose_.set_image_from_icon_name("window-close-symbolic");
  searchClose_.set_relief(Gtk::RELIEF_NONE);
  // The close button does what Escape does in the field.
  searchClose_.signal_clicked().connect([this] {
    searchEntry_.set_text("");
    state_->setSearchOpen(false);
    grab_focus();
  });
  searchRow_.pack_start(searchEntry_, true, true);
  searchRow_.pack_start(searchClose_, false, false);
}

// Recolours the header from the current root, refills the header buttons when needed and matches
// the search band to the state.
void TasksPaneWidget::updateHeader() {
  const auto& root = state_->root();
  // Without a root, the previous header colour stays.
  if (root) headerColor_ = deps_.theme.headerColor(*root);
  header_.queue_draw();
  // The search band is the header colour blended 30 % towards black; the done bar uses 25 %
  // (placeDoneBar), so the two bands look different.
  searchBandColor_ = theme::lerpColor(headerColor_, 0xFF000000, 0.30);
  fillHeaderButtons();
  const bool wasOpen = searchBand_.get_visible();
  searchBand_.set_visible(state_->searchOpen);
  searchRow_.show_all();
  // The field takes the focus only when the band has just opened, so later rebuilds leave the
  // keyboard where the user put it.
  if (state_->searchOpen && !wasOpen) searchEntry_.grab_focus();
  // A closed search keeps no text; clearing it also sends the empty query to the state.
  if (!state_->searchOpen && searchEntry_.get_text() != "") searchEntry_.set_text("");
}

void TasksPaneWidget::fillHeaderButtons() {
  const auto& t = ui::texts();
  const bool compact = compactHeaderButtons(widgets::windowWidthOf(*this));
  // Packs everything the slot buttons depend on into one string. For example, a wide window, an
  // open search, no favourites filter and sort mode 2 give "0102". An unchanged signature skips
  // the refill, which keeps calls on every rebuild and resize cheap.
  const std::string signature = std::to_string(compact) + std::to_string(state_->searchOpen) +
                                std::to_string(state_->favoritesOnly) +
                                std::to_string(static_cast<int>(state_->sortMode));
  if (signature == headerSignature_) return;
  headerSignature_ = signature;
  // In the compact header the logo shrinks from 52 to 44 pixels.
  logo_->setSize(compact ? 44 : 52);
  auto put = [compact](Gtk::Box& slot, const char* name, widgets::HeaderIconButton::Options o) {
    // The old button is removed before the new one is packed, so each slot holds one button.
    for (auto* child : slot.get_children()) slot.remove(*child);
    o.compact = compact;
    o.leadingGap = true;
    auto* button = Gtk::make_managed<widgets::HeaderIconButton>(std::move(o));
    button->set_name(name);
    slot.pack_start(*button, false, false);
    button->show();
  };
  const bool open = state_->searchOpen;
  put(searchSlot_, "tamlo-tasks-search",
      {.icon = open ? widgets::kSearchOffIcon : "system-search-symbolic",
       .onTap = [this] { state_->setSearchOpen(!state_->searchOpen); },
       .tooltip = open ? t.tooltipSearchClose() : t.tooltipSearch(),
       .active = open});
  const bool favorites = state_->favoritesOnly;
  put(favoritesSlot_, "tamlo-tasks-favorites",
      {.icon = favorites ? "starred-symbolic" : "non-starred-symbolic",
       .onTap = [this] { state_->toggleFavoritesOnly(); },
       .tooltip = favorites ? t.tooltipShowAll() : t.tooltipFavoritesOnly(),
       .active = favorites});
  put(sortSlot_, "tamlo-tasks-sort",
      {.icon = sortIconName(state_->sortMode),
       .onTap = [this] { state_->cycleSortMode(); },
       .tooltip = state_->sortTooltip(t)});
}

int TasksPaneWidget::axisPage() const {
  return PageAxis::kDue;
}

std::string TasksPaneWidget::title() const {
  return ui::texts().duePageTitle();
}

// Leaving saves the rename and clears the highlight through focusTask(nullopt). Entering reloads
// the root, builds at once instead of on idle, takes the keyboard and shows the task the list last
// asked for.
void TasksPaneWidget::setActive(bool active) {
  if (active == active_) return;
  active_ = active;
  if (!active) {
    // Leaving the pane saves a rename, as a press beside it does.
    if (state_->renamingId) endRename(true);
    state_->focusTask(std::nullopt);
    return;
  }
  state_->setRoot(options_.host->root());
  rebuild();
  grab_focus();
  // Coming into view, the pane shows the task the list last asked for.
  seenFocusRequest_ = options_.host->dueFocusRequest();
  if (const auto id = options_.host->dueFocusTaskId()) state_->focusTask(id);
}

// Picks up a new root, queues a rebuild, then takes any newer focus request.
void TasksPaneWidget::refresh() {
  state_->setRoot(options_.host->root());
  scheduleRebuild();
  takeFocusRequest();
}

// Out of view the request is only noted: coming into view focuses it.
void TasksPaneWidget::takeFocusRequest() {
  // The host counts requests: a number that differs from the one last seen means a new request,
  // even when it names the same task.
  const int request = options_.host->dueFocusRequest();
  if (request == seenFocusRequest_) return;
  seenFocusRequest_ = request;
  if (active_) state_->focusTask(options_.host->dueFocusTaskId());
}

// Out of view only the header is kept up to date: the rows and the order's
// index cost a few hundred bytes per task, and coming into view builds them
// anyway. Rows of an earlier look go, as they would hold every task of a
// tree since replaced.
void TasksPaneWidget::rebuildAsShown() {
  if (active_) return rebuild();
  takeInputs();
  // Swapping with an empty vector also releases the storage, which clear alone would keep.
  std::vector<Row>().swap(rows_);
  // With both counts at zero, rowTop gives zero heights until the next rebuild.
  openCount_ = 0;
  doneCount_ = 0;
  updateHeader();
}

void TasksPaneWidget::refreshNow() {
  state_->setRoot(options_.host->root());
  rebuild();
}

// At most one rebuild is queued at a time. High idle priority runs it ahead of GTK's redraw idle,
// so the next frame already shows the change.
void TasksPaneWidget::scheduleRebuild() {
  if (rebuildQueued_) return;
  rebuildQueued_ = true;
  const platform::AliveToken alive = lifetime_.token();
  Glib::signal_idle().connect_once(
      [this, alive] {
        if (!alive) return;
        // Cleared before building, so changes made during the build can queue another rebuild.
        rebuildQueued_ = false;
        rebuildAsShown();
      },
      Glib::PRIORITY_HIGH_IDLE);
}

// Before each build, copies the host's current surroundings into the state: theme, row height,
// user, whether a timer exists, and the shared tasks when a source for them is set.
void TasksPaneWidget::takeInputs() {
  state_->themeMode = deps_.theme.effectiveMode();
  state_->rowHeight = options_.host->rowHeight();
  state_->userId = options_.userId ? options_.userId() : std::nullopt;
  state_->timerAvailable = options_.services.timer != nullptr;
  if (options_.sharedTasks) state_->setSharedTasks(options_.sharedTasks());
}

// Flattens the state's view into rows_. Open rows come first with their blended colours and open
// index. One bar row follows when any task is done, then the done rows, but only while showDone is
// set. For example, 3 open and 2 done tasks with done rows hidden give 4 rows, with the bar at
// index 3.
void TasksPaneWidget::rebuild() {
  rebuildQueued_ = false;
  takeInputs();
  auto view = state_->view();
  const auto colors = openRowColors(view.open);
  rows_.clear();
  rows_.reserve(view.open.size() + view.done.size() + 1);
  // colors holds one colour per open entry, indexed alongside them.
  for (size_t i = 0; i < view.open.size(); ++i)
    rows_.push_back({Row::Kind::open, std::move(view.open[i]), colors[i], static_cast<int>(i)});
  openCount_ = view.open.size();
  if (!view.done.empty()) {
    rows_.push_back({Row::Kind::bar, {}, 0, -1});
    if (state_->showDone) {
      for (auto& e : view.done) {
        const theme::Argb color = e.colorBot;
        rows_.push_back({Row::Kind::done, std::move(e), color, -1});
      }
    }
  }
  // Counted even while the done rows are hidden, because the bar's text shows this number.
  doneCount_ = view.done.size();
  // Once rows_ has changed, a running drag is moved to its row's new index or ended.
  syncRowDrag();
  // The empty label shows only when there are neither open nor done tasks; a pane with only done
  // tasks still shows its bar.
  empty_.set_visible(rows_.empty());
  updateHeader();
  bindVisibleRows();
  placeRename();
  placeEdges();
}

// Top of a row in layout pixels: open rows stack from 0, the bar takes kCompletedBarHeight, and
// done rows follow. With 76-pixel rows and 3 open rows, rowTop(3) = 228 (the bar), rowTop(4) = 272
// and rowTop(5) = 348. rowTop(rows_.size()) is the full height.
double TasksPaneWidget::rowTop(size_t index) const {
  const double h = state_->rowHeight;
  if (index <= openCount_) return static_cast<double>(index) * h;
  return static_cast<double>(openCount_) * h + TasksPaneState::kCompletedBarHeight +
         static_cast<double>(index - openCount_ - 1) * h;
}

void TasksPaneWidget::onHandleDrag(const std::string& key, widgets::TaskRowView::HandlePhase phase,
                                   double rootY) {
  using Phase = widgets::TaskRowView::HandlePhase;
  // A drag starts only when none is running, no rename is open, the key names an open row and a
  // visible pool widget is bound to it. The row may move only within the open rows.
  if (phase == Phase::begin) {
    if (rowDrag_.active() || state_->renamingId) return;
    const auto row = openRowOf(key);
    auto widget = std::find_if(pool_.begin(), pool_.end(),
                               [&](auto* w) { return w->get_visible() && w->boundKey() == key; });
    if (!row || widget == pool_.end()) return;
    rowDrag_.begin(key, *widget, {0, openCount_}, *row, rootY);
    return;
  }
  if (!rowDrag_.active()) return;
  // A move only updates the drag; the rows are placed through its placeRows callback.
  if (phase == Phase::move) return rowDrag_.move(rootY);
  // Any phase other than end finishes the drag as not committed.
  const auto landed = rowDrag_.end(phase == Phase::end);
  bindVisibleRows();
  // Rebinding first places the released widget again; dropOpenRow then reorders through the state,
  // which refuses what it does not allow.
  if (landed) state_->dropOpenRow(landed->oldIndex, dropSlotOf(landed->oldIndex, landed->target));
}

void TasksPaneWidget::syncRowDrag() {
  if (!rowDrag_.active()) return;
  const std::string key = rowDrag_.key();
  const auto row = openRowOf(key);
  if (!row) {
    rowDrag_.end(false);  // the row left the open rows: no drop
    return;
  }
  // Row indexes can shift in a rebuild, so the drag is given the row's new index and the new open
  // range.
  rowDrag_.resync({0, openCount_}, *row);
}

// The index of the open row bound to key, if it is one.
std::optional<size_t> TasksPaneWidget::openRowOf(const std::string& key) const {
  // Row widgets are keyed "due_" plus the task id, and only the first openCount_ rows are
  // searched.
  for (size_t i = 0; i < openCount_ && i < rows_.size(); ++i)
    if ("due_" + rows_[i].entry.task->id == key) return i;
  return std::nullopt;
}

// Pool widgets that are shown, whether bound to a row or being dragged.
size_t TasksPaneWidget::boundRowCount() const {
  return static_cast<size_t>(
      std::count_if(pool_.begin(), pool_.end(), [](auto* w) { return w->get_visible(); }));
}

// Sizes the adjustment to the full height of the rows, then binds pool widgets to the rows within
// the overscan margin of the view. New widgets are created only when the pool runs out, and the
// rest are hidden.
void TasksPaneWidget::bindVisibleRows() {
  const int width = std::max(1, rowsLayout_.get_allocated_width());
  const double view = std::max(1, rowsLayout_.get_allocated_height());
  const double total = rowTop(rows_.size());
  adjustment_->set_upper(total);
  adjustment_->set_page_size(std::min(view, total));
  adjustment_->set_page_increment(view * 0.9);
  // Keeps the value in range when the rows shrink: a total of 500 with a view of 400 caps it at
  // 100.
  if (adjustment_->get_value() > std::max(0.0, total - view))
    adjustment_->set_value(std::max(0.0, total - view));
  const double top = adjustment_->get_value();
  const double margin = kOverscanRows * state_->rowHeight;
  // Rows are uniform, so the first row in view is found by division.
  size_t first = 0;
  // With 76-pixel rows, a top of 1000 and a margin of 228, the edge is at 772. From row 0 the
  // first jump is (772 - 76) / 76, so 9 rows; a step of 1 then reaches row 10, which spans 760 to
  // 836. The minimum of 1 keeps the loop from stalling on a gap smaller than one row.
  while (first < rows_.size() && rowTop(first + 1) < top - margin) {
    const size_t jump =
        static_cast<size_t>(std::max(1.0, (top - margin - rowTop(first + 1)) / state_->rowHeight));
    first = std::min(rows_.size(), first + jump);
  }
  size_t used = 0;
  bool barShown = false;
  // poolRows_ maps each pool widget to the row it shows, npos for none; rebindHighlight relies on
  // it.
  poolRows_.assign(pool_.size(), std::string::npos);
  // Records which highlight these bindings show, so rebindHighlight knows which old row to clear.
  boundHighlight_ = state_->highlightedId;
  // The dragged row keeps its widget wherever it is: the widget holds the drag.
  auto* dragged = rowDrag_.active() ? rowDrag_.widget() : nullptr;
  // The target is updated before displayedTop is asked for any row.
  if (dragged) rowDrag_.updateTarget();
  auto place = [&](widgets::TaskRowWidget* w, size_t i) {
    const double at = rowDrag_.displayedTop(i);
    // pixelSpan turns layout coordinates into whole pixels relative to the scroll top.
    const auto span = widgets::pixelSpan(at, at + rowTop(i + 1) - rowTop(i), top);
    int rw = 0, rh = 0;
    w->get_size_request(rw, rh);
    // Size requests are set only when they change, so rows that stayed put do not queue a
    // relayout.
    if (rw != width || rh != span.height) w->set_size_request(width, span.height);
    rowsLayout_.move(*w, 0, span.y);
    w->show();
  };
  // Rows are bound while their top lies above the bottom of the view plus the margin.
  for (size_t i = first; i < rows_.size() && rowTop(i) < top + view + margin; ++i) {
    if (rows_[i].kind == Row::Kind::bar) {
      placeDoneBar(widgets::pixelSpan(rowTop(i), rowTop(i + 1), top).y, width);
      barShown = true;
      continue;
    }
    // The dragged row is placed after the loop, on its own widget.
    if (dragged && i == rowDrag_.draggedRow()) continue;
    // The rename row stands in for the row being renamed, in its colour. That
    // row keeps its widget, hidden: the press that ends the rename must find
    // every other row still showing its own task on release.
    const bool renamed = renameRow_.get_visible() && state_->renamingId == rows_[i].entry.task->id;
    // The dragged widget sits somewhere in the pool and is passed over, so no other row takes it.
    if (used < pool_.size() && pool_[used] == dragged) ++used;
    if (used == pool_.size()) {
      auto* w = Gtk::make_managed<widgets::TaskRowWidget>();
      rowsLayout_.put(*w, 0, 0);
      pool_.push_back(w);
      poolRows_.push_back(std::string::npos);
    }
    auto* w = pool_[used];
    // Compared before bind overwrites the widget's key.
    const bool rebound = w->boundKey() != "due_" + rows_[i].entry.task->id;
    w->bind(viewFor(rows_[i]));
    poolRows_[used] = i;
    // A row that shows another task lays its texts out anew: same size, new content.
    if (rebound) w->queue_resize();
    place(w, i);
    if (renamed) w->hide();
    ++used;
  }
  if (dragged) {
    place(dragged, rowDrag_.draggedRow());
    // Raising its window draws the dragged row above the rows it passes.
    if (auto window = dragged->get_window()) window->raise();
  }
  for (size_t k = used; k < pool_.size(); ++k)
    if (pool_[k] != dragged) pool_[k]->hide();
  // The bar is shown only when it fell inside the bound range.
  doneBar_.set_visible(barShown);
  if (renameRow_.get_visible()) placeRename();
}

// Rebinds only the widgets showing the newly and the previously highlighted task, using poolRows_
// from the last bindVisibleRows. A highlight step thus costs two binds, not a rebuild.
void TasksPaneWidget::rebindHighlight() {
  const auto& now = state_->highlightedId;
  for (size_t k = 0; k < pool_.size() && k < poolRows_.size(); ++k) {
    const size_t i = poolRows_[k];
    if (i >= rows_.size() || !pool_[k]->get_visible() || rows_[i].kind == Row::Kind::bar) continue;
    const auto& id = rows_[i].entry.task->id;
    if (now == id || boundHighlight_ == id) pool_[k]->bind(viewFor(rows_[i]));
  }
  boundHighlight_ = now;
}

// The completed bar stands in the header's colour, a quarter darker, with
// white text like the band above the rows.
void TasksPaneWidget::buildDoneBar() {
  doneBar_.set_name("tamlo-tasks-show-done");
  doneBar_.set_no_show_all(true);
  widgets::paintSolid(doneBar_, doneBarColor_);
  doneBarBox_.set_halign(Gtk::ALIGN_CENTER);
  doneBarBox_.pack_start(doneBarArrow_, false, false);
  doneBarBox_.pack_start(doneBarText_, false, false);
  doneBarBox_.show_all();
  doneBar_.add(doneBarBox_);
  doneBar_.add_events(Gdk::BUTTON_RELEASE_MASK | Gdk::ENTER_NOTIFY_MASK);
  // A left-button release toggles whether done rows are shown; the state then asks for a rebuild.
  doneBar_.signal_button_release_event().connect([this](GdkEventButton* e) {
    if (e->button != 1) return false;
    state_->toggleShowDone();
    return true;
  });
  // Shows a pointer cursor on entry; returning false lets other enter handlers run.
  doneBar_.signal_enter_notify_event().connect([this](GdkEventCrossing*) {
    if (auto window = doneBar_.get_window())
      window->set_cursor(Gdk::Cursor::create(doneBar_.get_display(), "pointer"));
    return false;
  });
  rowsLayout_.put(doneBar_, 0, 0);
}

// Colours, labels and moves the bar. Its text shows the done count while collapsed and a hide
// label while open. The colour is derived from the header colour each time the bar is placed.
void TasksPaneWidget::placeDoneBar(double top, int width) {
  const auto& t = ui::texts();
  doneBarColor_ = theme::lerpColor(headerColor_, 0xFF000000, 0.25);
  setIcon(doneBarArrow_, state_->showDone ? "pan-up-symbolic" : "pan-down-symbolic", 16);
  doneBarText_.set_text(state_->showDone ? t.hideDone() : t.showDone(static_cast<int64_t>(doneCount_)));
  doneBar_.set_size_request(width, static_cast<int>(TasksPaneState::kCompletedBarHeight));
  // top is already relative to the scroll position.
  rowsLayout_.move(doneBar_, 0, static_cast<int>(std::lround(top)));
  doneBar_.queue_draw();
}

void TasksPaneWidget::buildBodyDrag() {
  // The predicate tells the axis drag whether a rename is open.
  bodyDrag_ = options_.host->attachAxisDrag(body_, [this] { return state_->renamingId.has_value(); });
}

// Edge strips lead to the list page on the left and the times page on the right, and are built
// disabled while a rename is open. They are rebuilt only when that flag flips, after the old ones
// are removed from the frame.
void TasksPaneWidget::placeEdges() {
  const bool enabled = !state_->renamingId;
  if (edgesEnabled_ == enabled) return;
  edgesEnabled_ = enabled;
  for (auto* edge : {&leftEdge_, &rightEdge_}) {
    if (*edge) static_cast<Gtk::Container&>(frame_).remove(**edge);
    edge->reset();
  }
  SidePaneHost& host = *options_.host;
  leftEdge_ = addAxisEdge(host, frame_, true, PageAxis::kList, "tamlo-tasks-edge-left", enabled);
  rightEdge_ = addAxisEdge(host, frame_, false, PageAxis::kTimes, "tamlo-tasks-edge-right", enabled);
  for (auto* edge : {leftEdge_.get(), rightEdge_.get()}) edge->show_all();
}

// Builds one row's view model from its entry: texts, colour, controls and callbacks. The callbacks
// capture the entry by value together with the alive token, so a tap on a row whose pane is gone
// does nothing.
widgets::TaskRowView TasksPaneWidget::viewFor(const Row& row) {
  const auto& t = ui::texts();
  widgets::TaskRowView v;
  const platform::AliveToken alive = lifetime_.token();
  const TaskEntry entry = row.entry;
  const TodoNode& node = *entry.task;
  const bool done = row.kind == Row::Kind::done;
  const bool editable = state_->canEdit(entry);
  const SidePaneHost& host = *options_.host;
  v.mode = done ? widgets::TaskRowView::Mode::done : widgets::TaskRowView::Mode::task;
  // The key format that openRowOf and the drag handle match.
  v.key = "due_" + node.id;
  v.title = node.text;
  v.favorite = node.isFavorite;
  v.highlighted = state_->highlightedId == node.id;
  // Done rows use their darkened paint, and open rows the blend chosen in rebuild.
  v.color = done ? doneRowPaint(entry) : row.color;
  v.textShadows = textShadowCount(v.color);
  RowControlsInput in;
  in.node = &node;
  in.doneRow = done;
  in.editable = editable;
  in.profileLoaded = host.profileLoaded();
  in.reorderable = !done && state_->reorderEnabled();
  in.badges = badgeCounts(node.id);
  const auto running = runningEntry();
  in.running = running ? &*running : nullptr;
  in.nowMs = deps_.clock.nowMs();
  if (node.ownerTeamId) {
    if (auto team = deps_.teams.teamById(node.ownerTeamId)) in.teamName = team->name;
    if (node.assigneeId && options_.services.memberLabel)
      in.assigneeLabel = options_.services.memberLabel(*node.ownerTeamId, *node.assigneeId);
  }
  v.controls = decideRowControls(t, in);
  if (node.dueAt) {
    // The pane's own due text replaces what decideRowControls set.
    const auto due = tasksPaneDueLabel(t, *node.dueAt, in.nowMs);
    v.controls.dueText = due.text;
    v.controls.dueOverdue = due.overdue;
  }
  // The team as the list rows show it, then the list's path.
  // A shared list's path is its owner's text: isolated, never cut at its end
  // (the label ellipsises at the start so the list's own name stays).
  v.pathLabel = entry.shared
                    ? isolatedOutsideText(entry.listName.str(), std::numeric_limits<std::size_t>::max())
                    : entry.listName.str();
  v.pathDone = done;
  v.themedTexts = true;
  // The separator appears only when there is a list path to separate.
  v.controls.separator = !entry.listName.empty();
  v.controls.showDelete = !entry.shared;
  // Every row keeps the handle's place: a working handle only on open own
  // rows that can be reordered, else a faint inert one.
  const bool draggable = !done && !entry.shared && state_->reorderEnabled();
  v.controls.showDragHandle = true;
  // dragEnabled also needs edit rights, while dragInert depends only on the row being an open own
  // row with reordering on.
  v.controls.dragEnabled = draggable && editable;
  v.dragInert = !draggable;
  const bool sharedRoad = state_->canUseSharedRoads(entry);
  // The lock marks rows that take no change at all: neither editable nor reachable through the
  // sharing road.
  if (!editable && !sharedRoad) {
    v.controls.showLock = true;
    v.controls.lockTooltip = t.permReadOnly();
  }
  // A shared row is only ever completed or reopened (the sharing road), never deleted.
  v.swipe = editable ? RowSwipeRights{true, true} : RowSwipeRights{.right = sharedRoad, .left = false};
  v.swipeRightBackground = rowSwipeBackground(t, done, 1);
  v.swipeLeftBackground = rowSwipeBackground(t, done, -1);
  const theme::Argb color = done ? entry.colorBot : row.color;
  auto openDetailHere = [this, alive, entry, color] {
    if (alive) openDetail(entry, color);
  };
  // Done rows open nothing on a tap; their badge still opens the detail.
  if (!done) v.onOpen = openDetailHere;
  // A double tap renames an open row in place.
  if (!done && (editable || sharedRoad)) {
    v.onDoubleTap = [this, alive, id = node.id] {
      if (alive && state_->startRename(id)) placeRename();
    };
  }
  v.onBadge = openDetailHere;
  v.onFavorite = [this, alive, entry] {
    if (alive) state_->toggleFavorite(entry);
  };
  v.onDelete = [this, alive, entry] {
    if (alive) state_->remove(entry);
  };
  v.onTimer = [this, alive, entry] {
    if (alive) state_->tapTimer(entry);
  };
  v.onContext = [this, alive, entry, color] {
    if (alive) showContextSheet(entry, color);
  };
  v.onHandleDrag = [this, alive, key = v.key](widgets::TaskRowView::HandlePhase phase, double rootY) {
    if (alive) onHandleDrag(key, phase, rootY);
  };
  // A positive direction is the right swipe; zero does nothing.
  v.onSwipe = [this, alive, entry](int direction) {
    if (!alive) return;
    if (direction > 0) {
      state_->toggleDone(entry);
    } else if (direction < 0) {
      state_->remove(entry);
    }
  };
  return v;
}

bool TasksPaneWidget::onKey(GdkEventKey* e) {
  // Returning false lets the focused field handle the key itself.
  if (searchEntry_.has_focus() || renameEntry_.has_focus()) return false;
  // A held key moves one row, as on the list; its repeats go nowhere.
  if (options_.host->pressRepeats()) return true;
  // Holds the mapped key, shift, control and a fourth flag that is left false here.
  ListKeyEvent key{keyOf(e->keyval), (e->state & GDK_SHIFT_MASK) != 0, (e->state & GDK_CONTROL_MASK) != 0,
                   false};
  const bool renaming = state_->renamingId.has_value();
  state_->handleKey(key);
  // A key that started a rename needs the rename row placed, because the state places no widgets.
  if (!renaming && state_->renamingId) placeRename();
  // While the pane is in view the keys are its own, never the list's.
  return true;
}

// Leaves the scroll alone when the row is fully in view. Otherwise the row's centre goes to 45 %
// of the view height. With a view of 760, rows of 76 and a target of 3040, the value becomes 3040
// - 342 + 38 = 2736, so the row spans 304 to 380 on screen with its centre at 342.
void TasksPaneWidget::scrollToTask(const std::string& id) {
  const double target = state_->estimatedScrollOffset(id);
  const double view = adjustment_->get_page_size();
  const double h = state_->rowHeight;
  const double value = adjustment_->get_value();
  if (target >= value && target + h <= value + view) return;
  // Centre it a little above the middle, as far as the list reaches.
  const double centred = target - view * 0.45 + h / 2;
  adjustment_->set_value(std::clamp(centred, 0.0, std::max(0.0, adjustment_->get_upper() - view)));
}

// Moves the rename row over the row being renamed. When that task is not among the rows (no
// rename, or its row is not shown), the rename row is hidden instead.
void TasksPaneWidget::placeRename() {
  const auto& id = state_->renamingId;
  size_t index = rows_.size();
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].kind != Row::Kind::bar && id && rows_[i].entry.task->id == *id) index = i;
  }
  if (index == rows_.size()) {
    renameRow_.hide();
    return;
  }
  const bool fresh = !renameRow_.get_visible();
  const Row& row = rows_[index];
  renameColor_ = row.kind == Row::Kind::done ? doneRowPaint(row.entry) : row.color;
  renameRow_.set_size_request(std::max(1, rowsLayout_.get_allocated_width()),
                              static_cast<int>(rowTop(index + 1) - rowTop(index)));
  // Placed in view coordinates, since the layout itself does not scroll.
  rowsLayout_.move(renameRow_, 0, static_cast<int>(std::lround(rowTop(index) - adjustment_->get_value())));
  renameRow_.queue_draw();
  // Only a fresh open fills, focuses and selects the field; repositioning during a scroll or
  // rebuild keeps what the user typed.
  if (fresh) {
    renameEntry_.set_text(row.entry.task->text);
    renameRow_.show();
    renameEntry_.grab_focus();
    renameEntry_.select_region(0, -1);
    // Rebinding hides the renamed row's own widget under the rename row.
    bindVisibleRows();
  }
}

// x and y are in the pane's coordinates and are translated into w's, then tested against its
// allocation. A hidden widget, or one the point cannot be translated to, contains nothing.
bool TasksPaneWidget::inside(Gtk::Widget& w, double x, double y) {
  int wx = 0, wy = 0;
  if (!w.get_visible() || !translate_coordinates(w, static_cast<int>(x), static_cast<int>(y), wx, wy))
    return false;
  return wx >= 0 && wy >= 0 && wx < w.get_allocated_width() && wy < w.get_allocated_height();
}

void TasksPaneWidget::endRename(bool commit) {
  if (!state_->renamingId) return;
  // The text is read before anything is hidden. Hiding and rebinding first brings back the row's
  // own widget; the state then commits or cancels, and the pane takes the keyboard back.
  const std::string text = renameEntry_.get_text();
  renameRow_.hide();
  bindVisibleRows();
  if (commit) {
    state_->commitRename(text);
  } else {
    state_->cancelRename();
  }
  grab_focus();
}

// Fills the detail request with only the actions the row allows. Toggles are added for editable or
// shared-road rows, delete and move for editable ones, and change keeping for shared-road rows.
// Nothing opens without an onOpenDetail handler.
void TasksPaneWidget::openDetail(const TaskEntry& entry, theme::Argb color) {
  if (!options_.onOpenDetail) return;
  DetailRequest request;
  request.node = entry.task;
  request.color = color;
  const platform::AliveToken alive = lifetime_.token();
  if (state_->canEdit(entry) || state_->canUseSharedRoads(entry)) {
    request.onToggleDone = [this, alive, entry] {
      if (alive) state_->toggleDone(entry);
    };
    request.onToggleFavorite = [this, alive, entry] {
      if (alive) state_->toggleFavorite(entry);
    };
  }
  if (state_->canEdit(entry)) {
    request.onDelete = [this, alive, entry] {
      if (alive) state_->remove(entry);
    };
    request.onMove = [this, alive, task = entry.task] {
      if (alive && options_.host) options_.host->openMovePicker(task);
    };
  }
  // A shared task's page edits the node the pane shows; each change is kept
  // for the owner's row, even after the pane has gone.
  if (const auto shared = state_->sharedEntry(entry); shared && state_->canUseSharedRoads(entry)) {
    request.onChanged = [keep = options_.sharedRoads.keep, shared = *shared] { keep(shared); };
  }
  // Closing the page queues a rebuild, since the page may have changed the task.
  request.onClosed = [this, alive] {
    if (alive) scheduleRebuild();
  };
  // Mail is offered under the same rule the context sheet uses.
  if (state_->contextMenuInputs(entry).mailAvailable) {
    request.onShowMailAddress = [this, alive, task = entry.task] {
      if (alive && options_.services.copyMailAddress) options_.services.copyMailAddress(task);
    };
  }
  options_.onOpenDetail(std::move(request));
}

void TasksPaneWidget::showContextSheet(const TaskEntry& entry, theme::Argb color) {
  auto* shell = widgets::AppShell::of(*this);
  // No sheet opens without an app shell or while a rename is open.
  if (!shell || state_->renamingId) return;
  auto* sheet = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  sheet->set_name("tamlo-tasks-context");
  sheet->set_margin_top(8);
  sheet->set_margin_bottom(16);
  const platform::AliveToken alive = lifetime_.token();
  // Every entry closes the sheet first, after its own click has ended.
  SheetAdd add = [shell, alive, sheet](Gtk::Button* button, std::function<void()> action) {
    addSheetEntry(*sheet, button, *shell, alive, std::move(action));
  };
  // One sheet at a time: the site of the last one opened.
  menuSite_ = std::make_unique<MenuSite>(*this, entry, color);
  // The same entries as the list's sheet, in the same look.
  const ContextEntries& entries = deps_.contextEntries ? *deps_.contextEntries : ownEntries_;
  addContextRows(entries, state_->contextMenuInputs(entry), *menuSite_, entry.task, "tamlo-tasks-context",
                 add);
  sheet->show_all();
  shell->showSheet(sheet);
}

std::function<void(bool)> TasksPaneWidget::afterPick() {
  return [this, alive = lifetime_.token()](bool changed) {
    // A pick that changed nothing neither rebuilds nor reports a change.
    if (!alive || !changed) return;
    scheduleRebuild();
    if (options_.onChanged) options_.onChanged();
  };
}

TasksPaneWidget* attachTasksPane(SidePaneHost& host, TasksPaneWidget::Options options,
                                 ListDependencies deps) {
  // The host is set before construction because the constructor dereferences options_.host. The
  // pane is managed, so the container it is added to owns it.
  options.host = &host;
  auto* pane = Gtk::make_managed<TasksPaneWidget>(std::move(options), deps);
  host.addSidePane(*pane);
  return pane;
}

}  // namespace tamlo
