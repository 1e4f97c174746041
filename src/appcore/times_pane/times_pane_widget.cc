/*
 * A GTK side pane that shows a TimesPaneState and turns input into calls on it. The constructor
 * wires the state's ports to the time service, settings and clock, and every state change
 * schedules an idle rebuild. rebuild only redraws when the revision is unchanged. Otherwise it
 * swaps the body for a sign-in prompt, spinner, calendar, day view, empty state or list. List rows
 * live in a Gtk::Layout, are placed by RowOffsets and are built only in view within a per-turn
 * time budget, as are calendar cells. Sheets, export and deletion go through the shell, with
 * lifetime tokens guarding late callbacks.
 */
#include "times_pane/times_pane_widget.h"

#include <cmath>
#include <cstdio>
#include <functional>

#include "l10n/app_texts.h"
#include "l10n/duration_text.h"
#include "platform/worker_thread.h"
#include "settings/settings_service.h"
#include "teams/owner_buttons_widget.h"
#include "theme/theme_css.h"
#include "theme/theme_state.h"
#include "times_pane/calendar.h"
#include "times_pane/entry_sheet.h"
#include "times_pane/row_look.h"
#include "times_pane/row_paint_gtk.h"
#include "widgets/app_shell.h"
#include "widgets/pane_band_gtk.h"
#include "widgets/rules/page_axis.h"
#include "widgets/rules/page_chrome_layout.h"
#include "widgets/snack_bar.h"
#include "widgets/velkanstrom_tamlo_logo.h"

namespace tamlo::times_pane {

namespace {

// The main loop's time for building rows in one turn.
constexpr gint64 kRowBudgetUs = 4000;

// Adds the stylesheet once per process; the static flag stops later panes from adding it again.
void installCss() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  auto css = Gtk::CssProvider::create();
  css->load_from_data(
      "#tamlo-times-header label, #tamlo-times-header image { color: #ffffff; }"
      "#tamlo-times-header label.tamlo-team-avatar { color: @tamlo_textMuted; }"
      ".tamlo-times-title { font-size: 24pt; letter-spacing: -1.2px; }"
      ".tamlo-times-anchor { font-size: 13pt; }"
      ".tamlo-times-sum-year { font-size: 14pt; font-weight: 600; }"
      ".tamlo-times-sum-month { font-size: 13pt; font-weight: 600; }"
      ".tamlo-times-sum-week { font-size: 12pt; font-weight: 600; }"
      ".tamlo-times-sum-day { font-size: 12pt; font-weight: 500; }"
      ".tamlo-times-task { font-size: 17pt; font-weight: 600; }"
      ".tamlo-times-small { font-size: 12pt; }"
      ".tamlo-times-duration { font-size: 14pt; font-weight: 600; font-feature-settings: \"tnum\"; }"
      ".tamlo-times-running { color: #4caf50; }"
      ".tamlo-times-cell { border-radius: 8px; padding: 5px; margin: 2px; }"
      ".tamlo-times-cell-worked { background-image: linear-gradient(rgba(76,175,80,0.16), "
      "rgba(76,175,80,0.16)); }"
      ".tamlo-times-cell-today { border: 1.5px solid rgba(255,255,255,0.7); }"
      ".tamlo-times-cell-time { color: #4caf50; font-size: 10pt; font-weight: 600; }"
      ".tamlo-times-weekday { font-size: 11pt; font-weight: 600; }"
      ".tamlo-times-empty-text { font-size: 18pt; }"
      ".tamlo-times-prompt-title { font-size: 20pt; font-weight: 600; }"
      ".tamlo-times-dot { font-size: 7pt; }"
      "button.tamlo-times-bar { border-radius: 0; border: none; padding: 0; margin: 0; box-shadow: none; }"
      ".tamlo-times-back-text { font-size: 14pt; font-weight: 600; }"
      ".tamlo-times-add-text { font-size: 15pt; font-weight: 600; }"
      ".tamlo-times-bar-side { font-size: 13pt; }"
      ".tamlo-times-tabular { font-weight: 600; font-feature-settings: \"tnum\"; }"
      // White on black in the dark look, and the reverse in the light one.
      "button.tamlo-times-filled { background-image: none; background-color: @tamlo_textStrong; border: none;"
      " border-radius: 12px; box-shadow: none; padding: 8px 20px; }"
      "button.tamlo-times-filled label { color: @tamlo_bg; font-weight: 600; }"
      "button.tamlo-times-filled:disabled { opacity: 0.4; }"
      ".tamlo-times-sheet-title { font-size: 18pt; font-weight: 600; }"
      ".tamlo-times-warning { color: @tamlo_statusWarn; font-size: 13pt; }"
      "button.tamlo-times-flat { background-image: none; background-color: transparent; border: none;"
      " box-shadow: none; }"
      "button.tamlo-times-flat label { color: @tamlo_textMuted; }"
      "button.tamlo-times-destructive label, button.tamlo-times-destructive image"
      " { color: @tamlo_destructive; }"
      "button.tamlo-times-card { padding: 0; border: none; border-radius: 0; box-shadow: none;"
      " background-image: none; background-color: transparent; }"
      ".tamlo-times-card-title { font-size: 17pt; font-weight: 600; }"
      ".tamlo-times-card-title-compact { font-size: 13pt; font-weight: 600; }"
      ".tamlo-times-card-sub { font-size: 12pt; }"
      ".tamlo-times-card-sub-compact { font-size: 10pt; }"
      ".tamlo-times-pick-value { font-size: 13pt; }"
      ".tamlo-times-comment-box, .tamlo-times-comment-box textview, .tamlo-times-comment-box text"
      " { background-color: @tamlo_surface2; }"
      ".tamlo-times-comment-box { border-radius: 8px; }"
      // Days the date picker does not offer must not look like they could be picked.
      "#tamlo-times-date-picker button.tamlo-day:disabled label { color: @tamlo_textVeryFaint; }"
      "#tamlo-times-date-picker button.tamlo-day:disabled { background: none; border-color: transparent; }");
  // Set one above application priority, so these rules win over providers at application priority.
  // The @tamlo_ names are GTK named colours and resolve only where some provider defines them.
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

void addRole(Gtk::Widget& w, theme::PaletteRole role) {
  // Adds the CSS class cssForegroundClass gives for the role, so the text colour follows the
  // palette through CSS.
  w.get_style_context()->add_class(theme::cssForegroundClass(role));
}

void addClass(Gtk::Widget& w, const char* name) {
  w.get_style_context()->add_class(name);
}

// A calendar day: the first surface, tinted green when worked, framed white
// for today; rounded 8 inside a margin of 2.
void paintCell(Gtk::Widget& cell, const theme::ThemeState& themeState, bool worked, bool today) {
  cell.signal_draw().connect(
      [&cell, &themeState, worked, today](const Cairo::RefPtr<Cairo::Context>& cr) {
        // The shape sits 2 in from each edge: a 100 × 60 cell gives a 96 × 56 rounded rectangle at
        // (2, 2).
        const double x = 2, y = 2, w = cell.get_allocated_width() - 4, h = cell.get_allocated_height() - 4,
                     r = 8;
        cr->begin_new_path();
        // Four quarter arcs run clockwise from the top right corner; close_path then closes the
        // outline back to the start.
        cr->arc(x + w - r, y + r, r, -M_PI / 2, 0);
        cr->arc(x + w - r, y + h - r, r, 0, M_PI / 2);
        cr->arc(x + r, y + h - r, r, M_PI / 2, M_PI);
        cr->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
        cr->close_path();
        const theme::Argb base = themeState.palette().surface1();
        cr->set_source_rgb(((base >> 16) & 0xFF) / 255.0, ((base >> 8) & 0xFF) / 255.0,
                           (base & 0xFF) / 255.0);
        // fill_preserve keeps the path, so the tint and the frame reuse it.
        cr->fill_preserve();
        if (worked) {
          cr->set_source_rgba(0x4C / 255.0, 0xAF / 255.0, 0x50 / 255.0, 0.16);
          cr->fill_preserve();
        }
        if (today) {
          cr->set_source_rgba(1, 1, 1, 0.7);
          // The frame is white in the dark chrome and black otherwise, both at 70 %.
          if (!themeState.isDarkChrome()) cr->set_source_rgba(0, 0, 0, 0.7);
          cr->set_line_width(1.5);
          cr->stroke_preserve();
        }
        // Clears the path so nothing the button draws afterwards inherits it.
        cr->begin_new_path();
        return false;
      },
      false);
}

std::string clockText(const LocalTime& t) {
  char buf[16];
  // Hours and minutes only, zero-padded: 9:05:30 gives "09:05".
  std::snprintf(buf, sizeof buf, "%02d:%02d", t.hour, t.minute);
  return buf;
}

PaneKey paneKeyOf(const GdkEventKey& e) {
  // Shift is tested before Ctrl on Left, so Shift+Ctrl+Left gives shiftLeft.
  const bool shift = (e.state & GDK_SHIFT_MASK) != 0;
  const bool ctrl = (e.state & GDK_CONTROL_MASK) != 0;
  switch (e.keyval) {
    case GDK_KEY_Escape:
      return PaneKey::escape;
    case GDK_KEY_plus:
    case GDK_KEY_KP_Add:
      return PaneKey::plus;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete:
      return PaneKey::remove;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_space:
    case GDK_KEY_F2:
      return PaneKey::open;
    case GDK_KEY_Left:
      if (shift) return PaneKey::shiftLeft;
      // Ctrl+Left asks to delete the selected entry.
      if (ctrl) return PaneKey::remove;
      return PaneKey::previous;
    case GDK_KEY_Up:
      // Arrows with a modifier map to none, which key() reports as ignored, so onKey returns false
      // and GTK passes the press on.
      return shift || ctrl ? PaneKey::none : PaneKey::previous;
    case GDK_KEY_Down:
    case GDK_KEY_Right:
      return shift || ctrl ? PaneKey::none : PaneKey::next;
    default:
      return PaneKey::none;
  }
}

const char* filterIcon(TimeFilter f) {
  switch (f) {
    case TimeFilter::calendar:
      return "view-grid-symbolic";
    case TimeFilter::day:
      return "view-paged-symbolic";
    case TimeFilter::week:
      return "view-continuous-symbolic";
    case TimeFilter::month:
      return "x-office-calendar-symbolic";
    case TimeFilter::year:
      return "tamlo-calendar-page-symbolic";
    case TimeFilter::all:
      break;
  }
  // `all` falls out of the switch to this last return; filterLabel and filterName do the same.
  return "tamlo-infinity-symbolic";
}

std::string filterLabel(TimeFilter f) {
  const auto& t = ui::texts();
  switch (f) {
    case TimeFilter::calendar:
      return t.timesFilterCalendar();
    case TimeFilter::day:
      return t.timesFilterDay();
    case TimeFilter::week:
      return t.timesFilterWeek();
    case TimeFilter::month:
      return t.timesFilterMonth();
    case TimeFilter::year:
      return t.timesFilterYear();
    case TimeFilter::all:
      break;
  }
  return t.timesFilterAll();
}

const char* filterName(TimeFilter f) {
  switch (f) {
    case TimeFilter::calendar:
      return "calendar";
    case TimeFilter::day:
      return "day";
    case TimeFilter::week:
      return "week";
    case TimeFilter::month:
      return "month";
    case TimeFilter::year:
      return "year";
    case TimeFilter::all:
      break;
  }
  // This name goes into the body box's name in setBody.
  return "all";
}

}  // namespace

TimesPaneWidget::TimesPaneWidget(Options options, ListDependencies deps)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), options_(std::move(options)), deps_(deps) {
  set_name("tamlo-times-pane-body");
  installCss();
  labels_ = std::make_unique<DateLabels>(ui::texts());
  TimesPanePorts ports;
  auto* service = options_.service;
  // The service pointer is captured raw, so the service must outlive the state's ports.
  ports.fetch = [service](std::optional<int64_t> from, std::optional<int64_t> to, std::string user) {
    return service->fetchEntries(from, to, std::move(user));
  };
  ports.remove = [service](std::string id, std::string user) -> platform::Task<bool> {
    co_return co_await service->deleteEntry(std::move(id), std::move(user));
  };
  ports.userId = options_.userId;
  // The string_view points into team, which lives only for the call, so accepts must not keep it.
  ports.accepts = [&settings = deps_.settings](const std::optional<std::string>& team) {
    return settings.ownerFilter().accepts(team ? std::optional<std::string_view>(*team) : std::nullopt);
  };
  ports.nowMs = [&clock = deps_.clock] { return clock.nowMs(); };
  // Sorting and grouping run on a worker thread, which is why periodView may touch only its
  // arguments.
  ports.offLoop = [](std::function<PeriodView()> work) {
    return platform::onWorkerThread<PeriodView>(std::move(work));
  };
  // state_ is shared so that the sheets' reload callbacks and the delete coroutine can hold it
  // past the pane.
  state_ = std::make_shared<TimesPaneState>(std::move(ports), LocalZone());
  buildHeader();
  buildPeriodRow();
  column_.pack_start(header_, false, false);
  column_.pack_start(periodRow_, false, false);
  body_.set_name("tamlo-times-body");
  column_.pack_start(body_, true, true);
  frame_.add(column_);
  pack_start(frame_, true, true);

  SidePaneHost& host = *options_.host;
  leftEdge_ = addAxisEdge(host, frame_, true, PageAxis::kDue, "tamlo-times-edge-left");
  bodyDrag_ = host.attachAxisDrag(body_, [] { return false; });

  // Every state change, including a new selection, asks for an idle rebuild.
  stateSub_ = ListenerSubscription(*state_, [this] { scheduleRebuild(); });
  // A new owner filter cuts the period again from the entries already read.
  settingsSub_ = ListenerSubscription(deps_.settings, [this] {
    if (active_) state_->showPeriod();
  });
  trackerSub_ = ListenerSubscription(*options_.service, [this] { tick(); });
  // Fonts and sizes come from the look: rows are measured again.
  themeSub_ = ListenerSubscription(deps_.theme, [this] { rowHeights_ = {}; });
  // Focus stays off until setActive turns the pane on.
  set_can_focus(false);
  add_events(Gdk::KEY_PRESS_MASK);
  // Connected before the default handler, so the pane sees its keys before the default handling
  // runs.
  signal_key_press_event().connect([this](GdkEventKey* e) { return onKey(e); }, false);
  show_all();
  // The shown user is recorded before the first build, so the next refresh sees no change of user
  // and does not forget the state.
  shownUser_ = options_.userId();
  rebuild();
}

// Out of view the pane asks nothing of the backend: coming into view loads.
void TimesPaneWidget::reloadIfShown() {
  // Only while active; an inactive pane reads when setActive turns it on.
  if (active_) state_->load().detach("times-load");
}

TimesPaneWidget::~TimesPaneWidget() = default;

int TimesPaneWidget::axisPage() const {
  return PageAxis::kTimes;
}

std::string TimesPaneWidget::title() const {
  return ui::texts().timesPageTitle();
}

void TimesPaneWidget::buildHeader() {
  header_.set_name("tamlo-times-header");
  // Tall enough that the screen's page dots (white) sit on the band, not on
  // the pane's light body.
  header_.set_size_request(-1, 104);
  widgets::paintSolid(header_, headerColor_);
  headerBox_.set_valign(Gtk::ALIGN_START);
  headerBox_.set_margin_start(36);
  headerBox_.set_margin_end(16);
  headerBox_.set_margin_top(14);
  headerBox_.set_margin_bottom(14);
  auto* logo = Gtk::make_managed<widgets::VelkanstromTamloLogo>(52);
  // Tapping the logo shows the list page.
  widgets::makeLogoTapTarget(logoBox_, *logo, [&host = *options_.host] { host.showPage(PageAxis::kList); });
  title_.set_name("tamlo-times-title");
  title_.set_text(ui::texts().timesPageTitle());
  title_.set_xalign(0);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  addClass(title_, "tamlo-times-title");
  headerBox_.pack_start(logoBox_, false, false);
  headerBox_.pack_start(title_, true, true);
  headerBox_.pack_start(buttons_, false, false);
  header_.add(headerBox_);
  // A sideways drag on the header moves the page axis, and the drag's end passes 0 to endAxisDrag.
  headerDrag_ = widgets::followSidewaysDrag(
      header_, [this](double dx) { options_.host->dragAxisBy(dx); },
      [this] { options_.host->endAxisDrag(0); });
}

void TimesPaneWidget::buildPeriodRow() {
  periodRow_.set_name("tamlo-times-period");
  periodRow_.set_halign(Gtk::ALIGN_CENTER);
  periodRow_.set_margin_top(6);
  periodRow_.set_margin_bottom(6);
  previous_.set_name("tamlo-times-previous");
  next_.set_name("tamlo-times-next");
  previous_.set_image_from_icon_name("go-previous-symbolic");
  next_.set_image_from_icon_name("go-next-symbolic");
  for (auto* b : {&previous_, &next_}) b->set_relief(Gtk::RELIEF_NONE);
  previous_.set_tooltip_text(ui::texts().timesPreviousPeriod());
  // The accessible name carries the tooltip's text for assistive tools.
  previous_.get_accessible()->set_name(ui::texts().timesPreviousPeriod());
  next_.set_tooltip_text(ui::texts().timesNextPeriod());
  next_.get_accessible()->set_name(ui::texts().timesNextPeriod());
  // Each chevron steps one period back or forward; shift() ignores them under `all`.
  previous_.signal_clicked().connect([this] { state_->shift(-1); });
  next_.signal_clicked().connect([this] { state_->shift(1); });
  anchorLabel_.set_name("tamlo-times-anchor");
  addClass(anchorLabel_, "tamlo-times-anchor");
  addRole(anchorLabel_, theme::PaletteRole::textBody);
  periodRow_.pack_start(previous_, false, false);
  periodRow_.pack_start(anchorLabel_, false, false);
  periodRow_.pack_start(next_, false, false);
}

// Header buttons carry their state in their options: rebuilt with it.
void TimesPaneWidget::fillHeaderButtons() {
  // The row of buttons is rebuilt each time, since each button's icon, tooltip and flag come from
  // the state at that moment.
  for (auto* child : buttons_.get_children()) buttons_.remove(*child);
  // Signed out: no buttons are shown.
  if (!options_.userId()) return;
  const auto& t = ui::texts();
  auto* owner = Gtk::make_managed<teams::OwnerFilterButton>(deps_.settings, deps_.teams, false, false,
                                                            deps_.teamPictures);
  buttons_.pack_start(*owner, false, false);
  auto add = [this](const char* name, widgets::HeaderIconButton::Options o) {
    o.leadingGap = true;
    auto* b = Gtk::make_managed<widgets::HeaderIconButton>(std::move(o));
    b->set_name(name);
    buttons_.pack_start(*b, false, false);
  };
  const TimeFilter f = state_->filter();
  // The period button shows the current filter's icon and names the filter in its tooltip; its
  // last option is false only for the week filter.
  add("tamlo-times-period-button", {filterIcon(f), [this] { state_->cycleFilter(); },
                                    t.tooltipPeriod() + ": " + filterLabel(f), f != TimeFilter::week});
  const bool oldest = state_->oldestFirst();
  // The arrow points up when oldest first, and the last option is true in that case only.
  add("tamlo-times-sort",
      {oldest ? "tamlo-arrow-up-symbolic" : "tamlo-arrow-down-symbolic", [this] { state_->flipSort(); },
       t.tooltipSort() + ": " + (oldest ? t.sortOldestFirst() : t.sortNewestFirst()), oldest});
  add("tamlo-times-export",
      {"document-save-symbolic", [this] { exportCsv().detach("times-export"); }, t.timesExportCsv()});
  add("tamlo-times-add", {"list-add-symbolic", [this] { showAddSheet(std::nullopt); }, t.timesAddEntry()});
  buttons_.show_all();
}

void TimesPaneWidget::setActive(bool active) {
  // A repeated call with the same value does nothing, so a load starts once for each activation.
  if (active == active_) return;
  active_ = active;
  set_can_focus(active);
  if (!active) return;
  state_->load().detach("times-load");
  // Focus is taken on an idle turn. The token and the active_ check drop the grab if the pane was
  // destroyed or deactivated meanwhile.
  Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
    if (alive && active_) grab_focus();
  });
}

// The tree or the session changed: colours follow the tree, a new user reloads.
void TimesPaneWidget::refresh() {
  const auto user = options_.userId();
  const bool userChanged = user != shownUser_;
  // A new user: the old user's entries are dropped and read again if the pane is in view.
  if (userChanged) {
    shownUser_ = user;
    state_->forget();
    reloadIfShown();
  }
  // Axis moves refresh too: the list is built again (and its scroll lost)
  // only when what it shows changed.
  if (userChanged || options_.host->root() != shownRoot_) builtRevision_.reset();
  scheduleRebuild();
}

void TimesPaneWidget::prepareShow() {
  refresh();
}

void TimesPaneWidget::scheduleRebuild() {
  idleRebuild_.schedule();
}

// Only when an entry or a sheet needs them: the whole tree is walked, which
// at start-up would cost a large tree's owner for a pane not yet looked at.
void TimesPaneWidget::computeColors() {
  const TodoNodePtr root = options_.host->root();
  // Cached per tree root: the same root pointer skips the walk.
  if (colorsKnown_ && root == colorRoot_) return;
  colorsKnown_ = true;
  colorRoot_ = root;
  colors_.clear();
  if (!root) return;
  // Only top-level lists carry a colour. Every node below one, at any depth, maps to that list's
  // top colour.
  for (const auto& list : root->children) {
    if (!list || !list->isList) continue;
    const theme::Argb c = deps_.theme.nodeColors(*list).top;
    std::vector<const TodoNode*> stack{list.get()};
    // An explicit stack walks the subtree without recursion, so depth does not grow the call
    // stack.
    while (!stack.empty()) {
      const TodoNode* n = stack.back();
      stack.pop_back();
      colors_[n->id] = c;
      for (const auto& child : n->children)
        if (child) stack.push_back(child.get());
    }
  }
}

std::optional<theme::Argb> TimesPaneWidget::colorOf(const TimeEntry& e) {
  computeColors();
  // The task's own id comes first, then the root list, then the list; the first id found in
  // colors_ wins.
  for (const std::optional<std::string>& id :
       {std::optional<std::string>(e.taskId), e.rootListId, e.listId}) {
    if (!id) continue;
    if (auto it = colors_.find(*id); it != colors_.end()) return it->second;
  }
  return std::nullopt;
}

// Each body sits in a new box named by what it shows ("week-2024-03-04"):
// a journey can wait for the period it stepped to.
void TimesPaneWidget::setBody(Gtk::Widget* w) {
  // Removing the old body destroys its rows, so the maps of built rows, entry rows and running
  // labels are cleared with it.
  for (auto* child : body_.get_children()) body_.remove(*child);
  running_.clear();
  entryRows_.clear();
  built_.clear();
  // Nulling scroller_, rows_ and calendar_ stops idle callbacks left by the old body, since each
  // compares its pointer with these.
  scroller_ = nullptr;
  rows_ = nullptr;
  calendar_ = nullptr;
  const Period p = periodOf(state_->filter(), state_->anchor(), state_->zone());
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  // A week whose range starts on 2024-03-04 gives "tamlo-times-shows-week-2024-03-04", and `all`
  // gives "tamlo-times-shows-all-all".
  box->set_name(std::string("tamlo-times-shows-") + filterName(state_->filter()) + "-" +
                (p.from ? dayKey(state_->zone().dayOf(*p.from)) : std::string("all")));
  box->pack_start(*w, true, true);
  body_.pack_start(*box, true, true);
  body_.show_all();
}

void TimesPaneWidget::rebuild() {
  if (builtRevision_ == state_->revision()) {
    // Only the selection moved: frame the rows again and bring it into view.
    if (const auto id = state_->selectedId()) revealEntry(*id);
    // Each entry row's draw handler asks the state whether it is selected, so a redraw is enough.
    for (auto& [id, row] : entryRows_) row->queue_draw();
    return;
  }
  builtRevision_ = state_->revision();
  // A new language brings new date labels and new row measurements, since texts of other lengths
  // change row heights.
  if (labelsLocale_ != ui::texts().localeName()) {
    labelsLocale_ = ui::texts().localeName();
    labels_ = std::make_unique<DateLabels>(ui::texts());
    rowHeights_ = {};
  }
  shownRoot_ = options_.host->root();
  // A tree without lists gets another look at each build: one may have come.
  if (colors_.empty()) colorsKnown_ = false;
  // The header band takes its colour from the tree root; without a root it keeps its last colour.
  if (const TodoNodePtr root = shownRoot_) headerColor_ = deps_.theme.headerColor(*root);
  header_.queue_draw();
  fillHeaderButtons();
  const bool signedIn = options_.userId().has_value();
  periodRow_.set_visible(signedIn);
  const TimeFilter f = state_->filter();
  anchorLabel_.set_text(labels_->anchor(f, state_->anchorDay()));
  // Under `all` the chevrons are hidden by opacity 0 and stay clickable, but shift() ignores them.
  const double chevrons = f == TimeFilter::all ? 0 : 1;
  previous_.set_opacity(chevrons);
  next_.set_opacity(chevrons);
  // Signed out: the sign-in prompt replaces whatever body was shown.
  if (!signedIn) return setBody(loginPrompt());
  // A period being cut from entries already read, or a read behind what is
  // shown: the rows shown stay until the new ones are ready.
  if (state_->loading() && !state_->waitingForFirstRead()) {
    // Cleared so the next rebuild builds the body, whatever revision it sees.
    builtRevision_.reset();
    return;
  }
  // Only the first read is left here; there are no rows to keep, so a spinner shows.
  if (state_->loading()) {
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->set_name("tamlo-times-loading");
    spinner->start();
    spinner->set_size_request(32, 32);
    spinner->set_halign(Gtk::ALIGN_CENTER);
    spinner->set_valign(Gtk::ALIGN_CENTER);
    return setBody(spinner);
  }
  // The calendar and the day view show even with no entries; only the list needs entries.
  if (f == TimeFilter::calendar) return showCalendar();
  if (f == TimeFilter::day) return showDayView();
  // An empty period under week, month, year or all shows the empty state.
  if (state_->entries().empty()) return setBody(emptyState());
  showList();
}

void TimesPaneWidget::showList() {
  auto* scroller = makeList();
  scroller->set_name("tamlo-times-list");
  setBody(scroller);
  startList(scroller);
}

Gtk::ScrolledWindow* TimesPaneWidget::makeList() {
  // items_ is taken once per list here; measureRows, placeRows and revealEntry all index into it.
  items_ = state_->items(*labels_);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // A Gtk::Layout places children at fixed positions, so each row can go to its offset while the
  // rest of the list area stays empty.
  auto* rows = Gtk::make_managed<Gtk::Layout>();
  rows->set_name("tamlo-times-rows");
  scroller->add(*rows);
  return scroller;
}

// Rows are built as they come into view and dropped when they leave it: a
// list of thousands costs a screenful of widgets, and a scroll step lays out
// only those.
void TimesPaneWidget::startList(Gtk::ScrolledWindow* scroller) {
  scroller_ = scroller;
  rows_ = dynamic_cast<Gtk::Layout*>(scroller->get_child());
  // At least 1, since the body may not be allocated yet.
  rowsWidth_ = std::max(1, body_.get_allocated_width());
  measureRows();
  placeRows();
  scroller->get_vadjustment()->signal_value_changed().connect([this, scroller] {
    // Each handler checks that its scroller is still the one shown, so signals from a replaced
    // body do nothing.
    if (scroller_ == scroller) placeRows();
  });
  rows_->signal_size_allocate().connect([this, scroller](Gtk::Allocation& a) {
    // Only a new width lays the rows out again; an allocation at the same width ends here.
    if (scroller_ != scroller || a.get_width() == rowsWidth_) return;
    // Not inside the allocation: the rows' new width lays them out again.
    Glib::signal_idle().connect_once([this, scroller, alive = lifetime_.token()] {
      if (alive && scroller_ == scroller) placeRows();
    });
  });
}

// One row of each kind shown is built and asked its height, once until the
// look or the language changes.
void TimesPaneWidget::measureRows() {
  const auto& sorted = state_->sorted();
  std::vector<RowKind> kinds;
  kinds.reserve(items_.size());
  // Every item gets a kind, so offsets_ covers the whole list although few rows exist.
  for (const auto& item : items_) kinds.push_back(rowKindOf(item, sorted));
  for (size_t i = 0; i < kinds.size(); ++i) {
    int& h = rowHeights_[static_cast<size_t>(kinds[i])];
    // A kind measured before keeps its height. rowHeights_ is zeroed when the theme or the
    // language changes.
    if (h) continue;
    const ListItem& item = items_[i];
    // The first item of an unmeasured kind is built, put in the layout and shown, so GTK can
    // measure it at the list's width.
    Gtk::Widget* row = item.isEntry ? entryRow(sorted[item.entry]) : summaryRow(item);
    rows_->put(*row, 0, 0);
    row->show_all();
    int minimum = 0, natural = 0;
    row->get_preferred_height_for_width(rowsWidth_, minimum, natural);
    // At least 1, so every row has a height and the offsets keep rising.
    h = std::max(1, natural);
    built_[i] = row;
    // Entered in built_ only so that dropRow removes it from the layout and from the entry maps.
    dropRow(i);
  }
  offsets_ = RowOffsets(kinds, rowHeights_);
}

void TimesPaneWidget::dropRow(size_t index) {
  auto it = built_.find(index);
  if (it == built_.end()) return;
  // Entry rows also leave entryRows_ and running_, so redraws and ticks never reach a removed
  // widget.
  if (items_[index].isEntry) {
    const std::string& id = state_->sorted()[items_[index].entry].id;
    entryRows_.erase(id);
    running_.erase(id);
  }
  rows_->remove(*it->second);
  built_.erase(it);
}

void TimesPaneWidget::placeRows() {
  if (!rows_ || !scroller_) return;
  // Uses the scroller's width once it is allocated, else the last known width, and at least 1.
  const int width =
      std::max(1, scroller_->get_allocated_width() > 1 ? scroller_->get_allocated_width() : rowsWidth_);
  guint w = 0, h = 0;
  rows_->get_size(w, h);
  // The layout's area is set to the full list height, so the scroll bar reflects every row, built
  // or not.
  if (static_cast<int>(w) != width || static_cast<int>(h) != offsets_.total())
    rows_->set_size(width, offsets_.total());
  if (width != rowsWidth_) {
    rowsWidth_ = width;
    // A new width resizes every built row; rows built later get it from width below.
    for (auto& [index, row] : built_) row->set_size_request(width, offsets_.height(index));
  }
  if (items_.empty()) return;
  const auto adjustment = scroller_->get_vadjustment();
  // Before the first allocation the page is unknown: a screenful of a tall window.
  const double page = adjustment->get_page_size() > 1 ? adjustment->get_page_size() : 1200;
  const double top = adjustment->get_value();
  // One row above the view is built, and with end exclusive, one below it. With 50-high rows, top
  // 120 and page 300, rowAt gives 2 and 8, so rows 1 to 9 exist.
  const size_t first = offsets_.rowAt(top) > 0 ? offsets_.rowAt(top) - 1 : 0;
  const size_t end = std::min(items_.size(), offsets_.rowAt(top + page) + 2);
  std::vector<size_t> gone;
  // Indexes are collected first because dropRow erases from built_, which the loop is walking.
  for (const auto& [index, row] : built_)
    if (index < first || index >= end) gone.push_back(index);
  for (size_t index : gone) dropRow(index);
  // A row costs a millisecond or more: a screenful built at once would hold
  // the frame up, so rows past the budget come in the next turns, top first.
  const gint64 until = g_get_monotonic_time() + kRowBudgetUs;
  const auto& sorted = state_->sorted();
  for (size_t i = first; i < end; ++i) {
    if (built_.count(i)) continue;
    // The clock is checked before each row, so a turn that starts within budget builds at least
    // one.
    if (g_get_monotonic_time() > until) {
      placeRowsLater();
      return;
    }
    const ListItem& item = items_[i];
    Gtk::Widget* row = item.isEntry ? entryRow(sorted[item.entry]) : summaryRow(item);
    // The size request holds each row to its kind's measured height, so the rows line up with
    // offsets_.
    row->set_size_request(width, offsets_.height(i));
    rows_->put(*row, 0, offsets_.top(i));
    row->show_all();
    built_[i] = row;
  }
}

void TimesPaneWidget::placeRowsLater() {
  // placeLater_ keeps a single idle callback pending, however often the budget runs out.
  if (placeLater_) return;
  placeLater_ = true;
  Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
    // A destroyed pane ends here. The flag is cleared before the call so placeRows can schedule
    // another turn.
    if (!alive) return;
    placeLater_ = false;
    placeRows();
  });
}

Glib::RefPtr<Gtk::Adjustment> TimesPaneWidget::listScroll() {
  // Empty when no list is shown, as in the calendar.
  if (!scroller_) return {};
  return scroller_->get_vadjustment();
}

void TimesPaneWidget::revealEntry(const std::string& id) {
  if (!rows_ || !scroller_) return;
  const auto& sorted = state_->sorted();
  for (size_t i = 0; i < items_.size(); ++i) {
    // A linear search for the row index that shows this entry id.
    if (!items_[i].isEntry || sorted[items_[i].entry].id != id) continue;
    auto adj = scroller_->get_vadjustment();
    const double y = offsets_.top(i), h = offsets_.height(i);
    // Scrolls only as far as needed: a row above the view is brought to the top, one below to the
    // bottom, and one already in view stays.
    if (y < adj->get_value())
      adj->set_value(y);
    else if (y + h > adj->get_value() + adj->get_page_size())
      adj->set_value(y + h - adj->get_page_size());
    return;
  }
}

Gtk::Widget* TimesPaneWidget::summaryRow(const ListItem& item) {
  // Both arrays are indexed by the level's value, so they follow SummaryLevel's order.
  static const char* kClass[] = {"tamlo-times-sum-year", "tamlo-times-sum-month", "tamlo-times-sum-week",
                                 "tamlo-times-sum-day"};
  static const int kIndent[] = {16, 16, 20, 22};
  const auto level = static_cast<size_t>(item.level);
  auto* box = Gtk::make_managed<Gtk::EventBox>();
  box->set_name("tamlo-times-sum-" + item.key);
  addClass(*box, kClass[level]);
  paintFill(*box, deps_.theme, [level = item.level](const theme::AppPalette& p) {
    const RowLook look = rowLook(p);
    switch (level) {
      case SummaryLevel::year:
        return look.year;
      case SummaryLevel::month:
        return look.month;
      case SummaryLevel::week:
        return look.week;
      case SummaryLevel::day:
        break;
    }
    return look.day;
  });
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  // The text starts 20 past the level's indent: 36 for years and months, 40 for weeks and 42 for
  // days.
  line->set_margin_start(kIndent[level] + 20);
  line->set_margin_end(12);
  line->set_margin_top(7);
  line->set_margin_bottom(7);
  // Years use the strong text role, months body text, and weeks and days muted text.
  const auto role = item.level == SummaryLevel::year    ? theme::PaletteRole::textStrong
                    : item.level == SummaryLevel::month ? theme::PaletteRole::textBody
                                                        : theme::PaletteRole::textMuted;
  auto* label = Gtk::make_managed<Gtk::Label>(item.label);
  label->set_xalign(0);
  addRole(*label, role);
  auto* total = Gtk::make_managed<Gtk::Label>(l10n::formatDuration(ui::texts(), item.total));
  addRole(*total, role);
  addClass(*total, "tamlo-times-duration");
  line->pack_start(*label, true, true);
  line->pack_start(*total, false, false);
  // Only day rows collapse, and the chevron toggles the item's key in the state's collapsed days.
  if (item.level == SummaryLevel::day) {
    const bool closed = state_->collapsedDays().count(item.key) > 0;
    auto* chevron = Gtk::make_managed<Gtk::Button>();
    chevron->set_name("tamlo-times-collapse-" + item.key);
    chevron->set_relief(Gtk::RELIEF_NONE);
    // A collapsed day shows a down arrow and an open one an up arrow.
    chevron->set_image_from_icon_name(closed ? "pan-down-symbolic" : "pan-up-symbolic");
    addRole(*chevron, theme::PaletteRole::textFaint);
    chevron->signal_clicked().connect([this, key = item.key] { state_->toggleDay(key); });
    line->pack_start(*chevron, false, false);
  }
  box->add(*line);
  return box;
}

Gtk::Widget* TimesPaneWidget::entryRow(const TimeEntry& e) {
  const auto& t = ui::texts();
  const bool running = !e.stoppedAt;
  const auto color = colorOf(e);
  auto* row = Gtk::make_managed<Gtk::EventBox>();
  row->set_name("tamlo-times-entry-" + e.id);
  // The predicate reads the state at each draw, so a change of selection needs only queue_draw. It
  // holds a raw pointer to the state, which must outlive the row.
  paintEntryRow(*row, deps_.theme, color, running,
                [state = state_.get(), id = e.id] { return state->selectedId() == id; });
  // Registered so that rebuild can redraw the row when only the selection changes.
  entryRows_[e.id] = row;
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  line->set_margin_start(36);
  line->set_margin_end(16);
  line->set_margin_top(8);
  line->set_margin_bottom(8);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  auto* first = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  if (running) {
    auto* dot = Gtk::make_managed<Gtk::Label>("\u25CF");
    addClass(*dot, "tamlo-times-running");
    addClass(*dot, "tamlo-times-dot");
    first->pack_start(*dot, false, false);
  }
  auto* name = Gtk::make_managed<Gtk::Label>(e.taskName);
  name->set_name("tamlo-times-task-" + e.id);
  name->set_xalign(0);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  // One line whatever the text holds: rows of a kind are of one height.
  name->set_single_line_mode(true);
  addClass(*name, "tamlo-times-task");
  addRole(*name, running ? theme::PaletteRole::textStrong : theme::PaletteRole::textBody);
  first->pack_start(*name, true, true);
  texts->pack_start(*first, false, false);
  if (e.listHierarchy) {
    auto* path = Gtk::make_managed<Gtk::Label>(*e.listHierarchy);
    path->set_name("tamlo-times-path-" + e.id);
    path->set_xalign(0);
    path->set_ellipsize(Pango::ELLIPSIZE_END);
    path->set_single_line_mode(true);
    path->set_opacity(0.75);
    addClass(*path, "tamlo-times-small");
    // The path takes the list's colour only when it reaches 3:1 against the entry background;
    // otherwise it uses the faint role.
    if (const auto readable = readableListColor(color, rowLook(deps_.theme.palette()).entry))
      colorText(*path, *readable);
    else
      addRole(*path, theme::PaletteRole::textFaint);
    texts->pack_start(*path, false, false);
  }
  const LocalZone& zone = state_->zone();
  const LocalTime start = zone.toLocal(e.startedAt);
  // A stopped entry reads "<short date> · 09:05 – 10:30"; a running one ends with the running
  // text.
  std::string range = labels_->shortDate(start.day) + " \u00B7 " + clockText(start) + " \u2013 ";
  range += running ? t.timerRunning() : clockText(zone.toLocal(*e.stoppedAt));
  auto* when = Gtk::make_managed<Gtk::Label>(range);
  when->set_xalign(0);
  addClass(*when, "tamlo-times-small");
  if (running)
    addClass(*when, "tamlo-times-running");
  else
    addRole(*when, theme::PaletteRole::textFaint);
  texts->pack_start(*when, false, false);
  line->pack_start(*texts, true, true);
  auto* duration = Gtk::make_managed<Gtk::Label>();
  duration->set_name("tamlo-times-duration-" + e.id);
  addClass(*duration, "tamlo-times-duration");
  addRole(*duration, running ? theme::PaletteRole::textStrong : theme::PaletteRole::textBody);
  // A running duration starts empty and is filled by tick(). A stopped entry without
  // durationSeconds shows nothing.
  if (running) {
    running_[e.id] = duration;
  } else if (e.durationSeconds) {
    duration->set_text(l10n::formatDuration(ui::texts(), *e.durationSeconds));
  }
  line->pack_start(*duration, false, false);
  row->add(*line);
  if (running) {
    // Fills the new running label at once instead of waiting for the next tracker notice.
    tick();
  } else {
    row->add_events(Gdk::BUTTON_RELEASE_MASK);
    // Only stopped entries open the edit sheet, on release of the primary button; the entry is
    // captured by value.
    row->signal_button_release_event().connect([this, e](GdkEventButton* ev) {
      if (ev->button != 1) return false;
      showEditSheet(e);
      return true;
    });
  }
  return row;
}

// A running entry's elapsed time from the service's copy, so pauses count.
void TimesPaneWidget::tick() {
  const auto& active = options_.service->activeEntry();
  const bool isActive = active.has_value();
  // A timer that stops (or starts) changes the period's entries.
  if (isActive != timerWasActive_) reloadIfShown();
  timerWasActive_ = isActive;
  const int64_t now = deps_.clock.nowMs();
  for (auto& [id, label] : running_) {
    // The state's copy gives the time worked, and the service's active entry replaces it when the
    // ids match; an id found in neither shows 0.
    int64_t secs = 0;
    for (const auto& e : state_->entries())
      if (e.id == id) secs = e.workedAt(now);
    if (active && active->id == id) secs = active->workedAt(now);
    label->set_text(l10n::formatDuration(ui::texts(), secs));
  }
}

Gtk::Widget* TimesPaneWidget::emptyState() {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  box->set_name("tamlo-times-empty");
  box->set_halign(Gtk::ALIGN_CENTER);
  box->set_valign(Gtk::ALIGN_CENTER);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("alarm-symbolic", Gtk::ICON_SIZE_DIALOG);
  icon->set_pixel_size(72);
  addRole(*icon, theme::PaletteRole::borderSoft);
  auto* text = Gtk::make_managed<Gtk::Label>(ui::texts().timesEmpty());
  addClass(*text, "tamlo-times-empty-text");
  addRole(*text, theme::PaletteRole::textVeryFaint);
  box->pack_start(*icon, false, false);
  box->pack_start(*text, false, false);
  return box;
}

Gtk::Widget* TimesPaneWidget::loginPrompt() {
  const auto& t = ui::texts();
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  box->set_name("tamlo-times-signin");
  box->set_halign(Gtk::ALIGN_CENTER);
  box->set_valign(Gtk::ALIGN_CENTER);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("alarm-symbolic", Gtk::ICON_SIZE_DIALOG);
  icon->set_pixel_size(64);
  addRole(*icon, theme::PaletteRole::textVeryFaint);
  auto* title = Gtk::make_managed<Gtk::Label>(t.timesSignInTitle());
  addClass(*title, "tamlo-times-prompt-title");
  addRole(*title, theme::PaletteRole::textStrong);
  auto* line = Gtk::make_managed<Gtk::Label>(t.timesSignInBody());
  line->set_justify(Gtk::JUSTIFY_CENTER);
  line->set_line_wrap(true);
  addRole(*line, theme::PaletteRole::textMuted);
  auto* button = Gtk::make_managed<Gtk::Button>(t.signIn());
  button->set_name("tamlo-times-signin-button");
  button->set_halign(Gtk::ALIGN_CENTER);
  addClass(*button, "tamlo-times-filled");
  button->signal_clicked().connect([this] {
    // The account page opens only when that dependency is set.
    if (deps_.openAccountPage) deps_.openAccountPage();
  });
  box->pack_start(*icon, false, false);
  box->pack_start(*title, false, false);
  box->pack_start(*line, false, false);
  box->pack_start(*button, false, false);
  return box;
}

void TimesPaneWidget::showCalendar() {
  const Day anchor = state_->anchorDay();
  CalendarFill fill;
  fill.anchor = anchor;
  // Today comes from the clock, not the anchor, so today's frame only appears in today's month.
  fill.today = state_->zone().dayOf(deps_.clock.nowMs());
  fill.grid = calendarGrid(anchor.year, anchor.month);
  // Totals are indexed by day of the month, as fillCalendar reads totals[day].
  fill.totals = dayTotalsForMonth(state_->entries(), anchor.year, anchor.month, state_->zone());
  auto* table = Gtk::make_managed<Gtk::Grid>();
  table->set_name("tamlo-times-calendar");
  table->set_row_homogeneous(false);
  table->set_column_homogeneous(true);
  table->set_margin_start(30);
  table->set_margin_end(10);
  table->set_margin_top(10);
  table->set_margin_bottom(10);
  const auto& heads = labels_->weekdayHeads();
  for (int c = 0; c < 7; ++c) {
    auto* head = Gtk::make_managed<Gtk::Label>(heads[static_cast<size_t>(c)]);
    addClass(*head, "tamlo-times-weekday");
    addRole(*head, theme::PaletteRole::textFaint);
    head->set_margin_bottom(6);
    // Row 0 holds the weekday heads; the day cells start at row 1.
    table->attach(*head, c, 0);
  }
  setBody(table);
  // Set after setBody, because setBody clears calendar_.
  calendar_ = table;
  fillCalendar(std::make_shared<CalendarFill>(std::move(fill)));
}

// A cell is a button with two labels and its own painting, a millisecond or
// more each: the month's cells come a few per turn within the row budget.
void TimesPaneWidget::fillCalendar(std::shared_ptr<CalendarFill> fill) {
  Gtk::Grid* table = calendar_;
  if (!table) return;
  const gint64 until = g_get_monotonic_time() + kRowBudgetUs;
  const auto& grid = fill->grid;
  // fill->next lives in the shared fill, so a later turn resumes at the first cell not yet built.
  for (; fill->next < grid.rows * 7; ++fill->next) {
    if (g_get_monotonic_time() > until) {
      Glib::signal_idle().connect_once([this, fill, table, alive = lifetime_.token()] {
        // A replaced calendar or a destroyed pane ends the fill.
        if (alive && calendar_ == table) fillCalendar(fill);
      });
      return;
    }
    // Cell n sits at row n / 7 and column n % 7: cell 9 is the third column of the second week.
    const int r = fill->next / 7, c = fill->next % 7;
    const int day = grid.cells[static_cast<size_t>(fill->next)];
    auto* cell = Gtk::make_managed<Gtk::Button>();
    cell->set_relief(Gtk::RELIEF_NONE);
    cell->set_hexpand(true);
    cell->set_vexpand(true);
    table->attach(*cell, c, r + 1);
    // Day 0 marks a grid place outside the month; an invisible, insensitive button keeps the
    // columns even.
    if (day == 0) {
      cell->set_sensitive(false);
      cell->set_opacity(0);
      cell->show();
      continue;
    }
    const Day date{fill->anchor.year, fill->anchor.month, day};
    cell->set_name("tamlo-times-day-" + dayKey(date));
    const int64_t total = fill->totals[static_cast<size_t>(day)];
    // Tinted green when any time was worked that day, and framed when it is today.
    paintCell(*cell, deps_.theme, total > 0, date == fill->today);
    auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    auto* number = Gtk::make_managed<Gtk::Label>(std::to_string(day));
    number->set_xalign(0);
    number->set_valign(Gtk::ALIGN_START);
    addRole(*number, date == fill->today ? theme::PaletteRole::textStrong : theme::PaletteRole::textBody);
    inner->pack_start(*number, true, true);
    if (total > 0) {
      auto* worked = Gtk::make_managed<Gtk::Label>(l10n::formatCompactDuration(ui::texts(), total));
      worked->set_xalign(0);
      worked->set_ellipsize(Pango::ELLIPSIZE_END);
      addClass(*worked, "tamlo-times-cell-time");
      inner->pack_end(*worked, false, false);
    }
    cell->add(*inner);
    // A click opens the day in the day view, with the way back to the calendar kept.
    cell->signal_clicked().connect([this, date] { state_->openDay(date); });
    cell->show_all();
  }
}

void TimesPaneWidget::showDayView() {
  const auto& t = ui::texts();
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->set_name("tamlo-times-dayview");
  const Day day = state_->anchorDay();
  auto bar = [](const theme::AppPalette& p) { return rowLook(p).dayViewBar; };
  // The back bar appears only when the day was opened from the calendar.
  if (state_->fromCalendar()) {
    auto* back = Gtk::make_managed<Gtk::Button>();
    back->set_name("tamlo-times-back-to-calendar");
    back->set_relief(Gtk::RELIEF_NONE);
    addClass(*back, "tamlo-times-bar");
    paintFill(*back, deps_.theme, bar);
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    line->set_margin_start(30 + 14);  // clear of the edge strip
    line->set_margin_end(16);
    line->set_margin_top(10);
    line->set_margin_bottom(10);
    auto* chevron = Gtk::make_managed<Gtk::Image>();
    chevron->set_from_icon_name("go-previous-symbolic", Gtk::ICON_SIZE_BUTTON);
    chevron->set_pixel_size(22);
    addRole(*chevron, theme::PaletteRole::textBody);
    auto* text = Gtk::make_managed<Gtk::Label>(t.timesBackToCalendar());
    addClass(*text, "tamlo-times-back-text");
    addRole(*text, theme::PaletteRole::textBody);
    auto* month = Gtk::make_managed<Gtk::Label>(labels_->month(day.year, day.month));
    addClass(*month, "tamlo-times-bar-side");
    addRole(*month, theme::PaletteRole::textMuted);
    line->pack_start(*chevron, false, false);
    line->pack_start(*text, false, false);
    line->pack_end(*month, false, false);
    back->add(*line);
    back->signal_clicked().connect([this] { state_->returnToCalendar(); });
    column->pack_start(*back, false, false);
    // A line of the page's background between the two bars.
    auto* divider = Gtk::make_managed<Gtk::EventBox>();
    divider->set_name("tamlo-times-day-divider");
    divider->set_size_request(-1, 1);
    paintFill(*divider, deps_.theme, [](const theme::AppPalette& p) { return p.bg(); });
    column->pack_start(*divider, false, false);
  }
  auto* add = Gtk::make_managed<Gtk::Button>();
  add->set_name("tamlo-times-day-add");
  add->set_relief(Gtk::RELIEF_NONE);
  addClass(*add, "tamlo-times-bar");
  paintFill(*add, deps_.theme, bar);
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  line->set_margin_start(30 + 18);
  line->set_margin_end(16);
  line->set_margin_top(12);
  line->set_margin_bottom(12);
  auto* plus = Gtk::make_managed<Gtk::Image>();
  plus->set_from_icon_name("tamlo-add-circle-symbolic", Gtk::ICON_SIZE_BUTTON);
  plus->set_pixel_size(20);
  addRole(*plus, theme::PaletteRole::textBody);
  auto* text = Gtk::make_managed<Gtk::Label>(t.timesAddEntry());
  addClass(*text, "tamlo-times-add-text");
  addRole(*text, theme::PaletteRole::textBody);
  line->pack_start(*plus, false, false);
  line->pack_start(*text, false, false);
  // The day total comes from stoppedTotal over the period's entries and shows only when it is
  // above 0.
  const int64_t total = stoppedTotal(state_->entries());
  if (total > 0) {
    auto* sum = Gtk::make_managed<Gtk::Label>(t.timesDayTotal(l10n::formatDuration(t, total)));
    sum->set_name("tamlo-times-day-total");
    addClass(*sum, "tamlo-times-bar-side");
    addClass(*sum, "tamlo-times-tabular");
    addRole(*sum, theme::PaletteRole::textMuted);
    line->pack_end(*sum, false, false);
  }
  add->add(*line);
  // Adding from this bar opens the sheet on the day shown.
  add->signal_clicked().connect([this, day] { showAddSheet(day); });
  column->pack_start(*add, false, false);
  // An empty day keeps the bars above the empty state.
  if (state_->entries().empty()) {
    column->pack_start(*emptyState(), true, true);
    return setBody(column);
  }
  auto* scroller = makeList();
  column->pack_start(*scroller, true, true);
  setBody(column);
  startList(scroller);
}

void TimesPaneWidget::showAddSheet(std::optional<Day> day) {
  const auto user = options_.userId();
  if (!user) return;
  // With no day given, the day view's day is used; other filters pass none.
  if (!day && state_->filter() == TimeFilter::day) day = state_->anchorDay();
  // Colours are computed only here, when a sheet needs them.
  computeColors();
  // The callback given last holds the shared state and starts a load through it.
  EntrySheetArgs args{*user,
                      {},
                      colors_,
                      std::nullopt,
                      day,
                      state_->zone(),
                      deps_.clock.nowMs(),
                      options_.service,
                      [state = state_] { state->load().detach("times-load"); }};
  args.theme = &deps_.theme;
  if (const TodoNodePtr root = options_.host->root()) args.options = collectTasks(*root);
  showEntrySheet(*this, std::move(args));
}

void TimesPaneWidget::showEditSheet(const TimeEntry& entry) {
  const auto user = options_.userId();
  // Running entries are not edited.
  if (!user || !entry.stoppedAt) return;
  computeColors();
  EntrySheetArgs args{*user,
                      {},
                      colors_,
                      entry,
                      std::nullopt,
                      state_->zone(),
                      deps_.clock.nowMs(),
                      options_.service,
                      [state = state_] { state->load().detach("times-load"); }};
  args.theme = &deps_.theme;
  if (const TodoNodePtr root = options_.host->root()) args.options = collectTasks(*root);
  showEntrySheet(*this, std::move(args));
}

void TimesPaneWidget::toast(const std::string& text) {
  auto* shell = widgets::AppShell::of(*this);
  if (!shell) return;
  widgets::SnackBar bar;
  bar.text = text;
  // The snack bar stays for 2000 ms.
  bar.durationMs = 2000;
  widgets::showSnackBarSafely(&shell->snackBars(), std::move(bar));
}

platform::Task<SaveOutcome> TimesPaneWidget::exportCsv() {
  const auto& t = ui::texts();
  // A copy: a reload while the dialog is open must not change what is written.
  auto entries = std::make_shared<std::vector<TimeEntry>>(state_->sorted());
  // With nothing to export, a toast says so and no dialog opens.
  if (!hasExportable(*entries)) {
    toast(t.timesEmpty());
    co_return SaveOutcome::empty;
  }
  // Without a file service the export counts as cancelled.
  if (!options_.files) co_return SaveOutcome::cancelled;
  const auto alive = lifetime_.token();
  const std::string name = exportFileName(state_->filter(), state_->anchor(), state_->zone());
  const auto path = co_await options_.files->pickSave(t.timesExportCsv(), name);
  if (!path) co_return SaveOutcome::cancelled;
  CsvTexts texts = csvTexts(ui::texts());
  const SaveResult result = co_await writeCsvFile(*path, *entries, std::move(texts), state_->zone());
  // If the pane is gone, the outcome is returned without a toast.
  if (!alive) co_return result.outcome;
  if (result.outcome == SaveOutcome::saved) toast(ui::texts().timesExportSaved());
  if (result.outcome == SaveOutcome::failed) toast(ui::texts().timesExportError(result.error));
  co_return result.outcome;
}

namespace {

// A free coroutine that holds the state shared and an alive token, so it can finish after the pane
// is gone without touching the pane.
platform::Task<void> confirmThenDelete(widgets::AppShell* shell, platform::AliveToken alive,
                                       std::shared_ptr<TimesPaneState> state, TimeEntry entry,
                                       std::function<void(const std::string&)> toast) {
  const auto& t = ui::texts();
  // An entry without durationSeconds shows a duration of 0 in the message.
  widgets::ConfirmDialogArgs args{
      .title = t.timesDeleteEntryTitle(),
      .message = t.timesDeleteEntryMessage(entry.taskName,
                                           l10n::formatDuration(t, entry.durationSeconds.value_or(0))),
      .confirmLabel = t.delete_(),
      .cancelLabel = t.cancel(),
      .destructive = true};
  const bool yes = co_await shell->confirm(std::move(args));
  // A dismissed dialog, or a pane destroyed while the dialog was open, ends here.
  if (!yes || !alive) co_return;
  const bool ok = co_await state->remove(entry.id);
  // remove() has already put the row back; the toast runs only while the pane lives.
  if (!ok && alive) toast(ui::texts().timesDeleteFailed());
}

}  // namespace

void TimesPaneWidget::askDelete(const TimeEntry& e) {
  auto* shell = widgets::AppShell::of(*this);
  if (!shell) return;
  // The toast callback captures this, and confirmThenDelete calls it only while the token is
  // alive.
  confirmThenDelete(shell, lifetime_.token(), state_, e, [this](const std::string& text) {
    toast(text);
  }).detach("times-delete");
}

bool TimesPaneWidget::onKey(GdkEventKey* e) {
  // While a sheet or dialog is open, every key is swallowed here, so the pane does not act behind
  // it.
  if (auto* shell = widgets::AppShell::of(*this); shell && (shell->sheetOpen() || shell->dialogOpen()))
    return true;
  // When the host's pressRepeats() holds, the key is swallowed as well.
  if (options_.host->pressRepeats()) return true;
  SidePaneHost& host = *options_.host;
  const auto outcome = state_->key(paneKeyOf(*e), [&host] { return host.tryEscUndo(); });
  const auto selected = state_->selectedId();
  // The entry is looked up after key() has acted, so it is the one selected afterwards.
  const TimeEntry* entry = nullptr;
  for (const auto& x : state_->sorted())
    if (selected && x.id == *selected) entry = &x;
  switch (outcome) {
    case KeyOutcome::close:
      host.showPage(PageAxis::kList);
      break;
    case KeyOutcome::navLeft:
      host.showPage(PageAxis::kDue);
      break;
    case KeyOutcome::add:
      showAddSheet(std::nullopt);
      break;
    case KeyOutcome::edit:
      if (entry) showEditSheet(*entry);
      break;
    case KeyOutcome::askDelete:
      if (entry) askDelete(*entry);
      break;
    case KeyOutcome::ignored:
      // Only ignored keys go on to other handlers.
      return false;
    case KeyOutcome::handled:
      break;
  }
  return true;
}

TimesPaneWidget* attachTimesPane(SidePaneHost& host, TimesPaneWidget::Options options,
                                 ListDependencies deps) {
  // The host is set before construction, because the constructor dereferences options_.host.
  options.host = &host;
  auto* pane = Gtk::make_managed<TimesPaneWidget>(std::move(options), deps);
  host.addSidePane(*pane);
  return pane;
}

}  // namespace tamlo::times_pane
