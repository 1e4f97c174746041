// The pane or page as a whole: its state, header, body and life on the axis
// or the navigator. Rows, the add row with pulls, and keys with renames have
// their own files.
#include "templates_pane/templates_pane_widget.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "l10n/app_texts.h"
#include "pickers/billable_choice.h"
#include "pickers/due_row_toggle_widget.h"
#include "settings/settings_service.h"
#include "teams/owner_buttons_widget.h"
#include "teams/team_access.h"
#include "theme/node_colors.h"
#include "theme/theme_css.h"
#include "theme/theme_state.h"
#include "tree/todo_tree_ops.h"
#include "widgets/app_shell.h"
#include "widgets/pane_band_gtk.h"
#include "widgets/rules/page_axis.h"
#include "widgets/rules/page_chrome_layout.h"
#include "widgets/shell_messenger_gtk.h"
#include "widgets/velkanstrom_tamlo_logo.h"

namespace tamlo::templates_pane {

namespace {

// Class put on the shell's snack bar for this pane's undo messages, matched by the dark rules in
// installCss.
constexpr const char* kUndoSnackClass = "tamlo-templates-undo-snack";

// The band is painted in the tree's colour in every theme: its texts and
// icons are white. The undo bar keeps its own dark red-brown.
void installCss() {
  // The providers are added once per process for the default screen; every later pane or page
  // reuses them instead of stacking duplicates.
  static bool installed = false;
  if (installed) return;
  installed = true;
  auto css = Gtk::CssProvider::create();
  css->load_from_data(
      "#tamlo-templates-header label, #tamlo-templates-header image { color: #ffffff; }"
      "#tamlo-templates-header entry { color: #ffffff; background: transparent; border: none;"
      " box-shadow: none; font-size: 16pt; }"
      "#tamlo-templates-header button { min-height: 36px; min-width: 36px; }"
      "#tamlo-templates-header label.tamlo-team-avatar { color: @tamlo_textMuted; }"
      ".tamlo-templates-edit-row entry { color: #ffffff; background: transparent; border: none;"
      " box-shadow: none; }"
      ".tamlo-templates-edit-row image { color: #ffffff; }"
      ".tamlo-templates-empty-text { font-size: 18pt; }"
      "#tamlo-snackbar.tamlo-templates-undo-snack { background-color: #2a1a1a; background-image: none; }"
      "#tamlo-snackbar.tamlo-templates-undo-snack label { color: #ffffff; }"
      "#tamlo-snackbar.tamlo-templates-undo-snack button label { color: #ffaa00; }");
  // One level above application priority so these rules win over the app's own CSS; the row rules
  // at +2 win over both.
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  // Rows on the page's surface take the palette's text roles; only a list
  // in its own colour (dark chrome) keeps the list's white texts.
  auto rows = Gtk::CssProvider::create();
  rows->load_from_data(
      ".tamlo-row.tamlo-templates-plain label.tamlo-row-title { color: @tamlo_textStrong; text-shadow: none; "
      "}"
      ".tamlo-row.tamlo-templates-plain label:not(.tamlo-row-title) { color: @tamlo_textMuted; }"
      ".tamlo-row.tamlo-templates-plain image, .tamlo-row.tamlo-templates-plain .tamlo-row-lock,"
      " .tamlo-row.tamlo-templates-plain .tamlo-row-button image { color: @tamlo_textMuted; }");
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), rows,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 2);
}

void addRole(Gtk::Widget& w, theme::PaletteRole role) {
  w.get_style_context()->add_class(theme::cssForegroundClass(role));
}

// Hit test in root coordinates. A widget without its own window has an allocation relative to its
// parent's window, so the offset is added. For example, origin (100,200) and allocation
// (10,20,300,40) accept x_root 110..409 and y_root 220..259. A hidden or unrealized widget never
// matches.
bool pressedIn(Gtk::Widget& w, const GdkEventButton* e) {
  auto window = w.get_window();
  if (!w.get_visible() || !window) return false;
  int x = 0, y = 0;
  window->get_origin(x, y);
  const auto a = w.get_allocation();
  if (!w.get_has_window()) {
    x += a.get_x();
    y += a.get_y();
  }
  return e->x_root >= x && e->x_root < x + a.get_width() && e->y_root >= y && e->y_root < y + a.get_height();
}

}  // namespace

TemplatesPaneWidget::TemplatesPaneWidget(Options options, templates::TemplateService& templates,
                                         ListDependencies deps)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      options_(std::move(options)),
      templates_(templates),
      deps_(deps),
      rowDrag_({.view = &rowsLayout_,
                .adjustment = adjustment_,
                .rowTop = [this](size_t i) { return rowTop(i); },
                .placeRows = [this] { placeRows(); }}) {
  // A page also gets the page CSS class; the panel sits on the host's axis instead.
  set_name(isPanel() ? "tamlo-templates-pane-body" : "tamlo-templates-sub-page");
  if (!isPanel()) get_style_context()->add_class(theme::kCssPage);
  installCss();
  // Created before makeState, which hands it to the state.
  messenger_ = std::make_shared<widgets::ShellMessenger>(*this, kUndoSnackClass);
  // The state must exist before header and body, whose callbacks read state_.
  makeState();
  buildHeader();
  column_.pack_start(header_, false, false);
  buildBody();
  column_.pack_start(body_, true, true);
  frame_.add(column_);
  pack_start(frame_, true, true);
  if (isPanel()) {
    SidePaneHost& host = *options_.host;
    // Panel only: edge strips toward the trash page on the left and the list page on the right.
    leftEdge_ = addAxisEdge(host, frame_, true, PageAxis::kTrash, "tamlo-templates-edge-left");
    rightEdge_ = addAxisEdge(host, frame_, false, PageAxis::kList, "tamlo-templates-edge-right");
    // The axis drag is held while adding or renaming, so a sideways move does not slide pages
    // while the user types.
    bodyDrag_ =
        host.attachAxisDrag(body_, [this] { return state_->adding() || state_->renamingId().has_value(); });
  } else {
    // A rightward swipe anywhere on the page that no row took closes it.
    bodyDrag_ = widgets::claimSidewaysDrag(
        *this, {.held = [this] { return state_->adding(); },
                .onDelta = [this](double dx) { backSwipe_.drag(dx, get_allocated_width()); },
                .onEnd =
                    [this](double velocity) {
                      // The page closes only when the swipe counts as a back swipe and the add row
                      // is not open.
                      if (backSwipe_.end(velocity) && !state_->adding()) close();
                    },
                .onCancel = [this] { backSwipe_.cancel(); }});
  }
  // Store, settings, theme and style changes all lead to scheduleRebuild.
  templatesSub_ = ListenerSubscription(templates_, [this] { scheduleRebuild(); });
  settingsSub_ = ListenerSubscription(deps_.settings, [this] { scheduleRebuild(); });
  themeSub_ = ListenerSubscription(deps_.theme, [this] { scheduleRebuild(); });
  signal_style_updated().connect([this] { scheduleRebuild(); });
  // Only a page takes keyboard focus itself.
  set_can_focus(!isPanel());
  add_events(Gdk::KEY_PRESS_MASK);
  // Connected before the default handler, so the pane's keys are seen before the box's own
  // handling.
  signal_key_press_event().connect([this](GdkEventKey* e) { return onKey(e); }, false);
  show_all();
  // Built once now so rows exist before any change arrives.
  rebuild();
  if (!isPanel()) {
    // Focus is deferred to idle because the new page is not yet placed when constructed; the token
    // covers a page destroyed before then.
    Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
      if (alive) grab_focus();
    });
  }
}

// The shell may be gone already: the snack bar is left to it.
TemplatesPaneWidget::~TemplatesPaneWidget() {
  // dispose(false): the snack bar is left to the shell.
  if (state_) state_->dispose(false);
}

// The tree may be replaced (a sign-in, a pull): the pane follows the store's
// current root, and a sub-list page its list's node there: rows added to the
// list as it was would be in no tree the store saves.
void TemplatesPaneWidget::makeState() {
  const TodoNodePtr root = templates_.root();
  // Same root and an existing state: nothing to redo. A replaced root rebuilds the state.
  if (state_ && root == stateRoot_) return;
  // A page re-points its node to the child with the same id in the new tree; when no parent is
  // found the old node stays.
  if (options_.node && root) {
    if (const TodoNode* parent = findParentOf(*root, options_.node->id)) {
      for (const auto& child : parent->children)
        if (child->id == options_.node->id) options_.node = child;
    }
  }
  // The old state is disposed first so its timers and undo offer end before the new one starts.
  if (state_) state_->dispose();
  stateRoot_ = root;
  const auto& t = ui::texts();
  TemplatesPaneInputs in;
  in.templatesRoot = root;
  in.shown = options_.node ? options_.node : root;
  in.isPanel = isPanel();
  // Each input reads deps_ at call time, so later settings and team changes reach the state
  // without rebuilding it.
  in.canEdit = [this](const TodoNode& n) { return deps_.teams.canEditNode(n); };
  in.canEditOwnedBy = [this](const std::optional<std::string>& team) {
    return deps_.teams.canEditOwnedBy(team);
  };
  in.listsAtEnd = [this] { return deps_.settings.listsAtEnd(); };
  in.lastOwnerTeamId = [this] { return deps_.settings.lastOwnerTeamId(); };
  in.ownerFilter = [this] { return deps_.settings.ownerFilter(); };
  in.removedText = [](const std::string& title) { return ui::texts().vorlagenRemovedSnack(title); };
  in.undoLabel = t.undo();
  TemplatesPaneHooks hooks;
  // Taken once for the stateChanged hook, which may run from a timer after the pane is gone.
  const platform::AliveToken alive = lifetime_.token();
  hooks.onChanged = [this] { saved(); };
  if (isPanel()) {
    SidePaneHost& host = *options_.host;
    // Only the panel has a host; on a page these hooks stay empty.
    hooks.onEscUndo = [&host] { return host.tryEscUndo(); };
    hooks.onNavLeft = [&host] { host.showPage(PageAxis::kTrash); };
    hooks.onNavRight = [&host] { host.showPage(PageAxis::kList); };
  }
  hooks.onClose = [this] { close(); };
  hooks.openSubList = [this](TodoNodePtr n) { pushSubList(n); };
  hooks.askRemove = [this](TodoNodePtr n) { confirmRemove(n); };
  hooks.pickColor = [this](TodoNodePtr n) { pickColor(n); };
  hooks.scrollToHighlighted = [this] { scrollToHighlighted(); };
  hooks.stateChanged = [this, alive] {
    if (alive) scheduleRebuild();
  };
  // The state receives the messenger, so its snack bars carry the undo class.
  state_ = std::make_unique<TemplatesPaneState>(std::move(in), std::move(hooks), deps_.clock, messenger_);
}

// The template change callback: the store saves (and pushes) without
// waiting; the list screen shows the change.
void TemplatesPaneWidget::saved() {
  // Saves the store and, on the panel, refreshes the list screen.
  templates_.save();
  if (options_.host) options_.host->refreshList();
}

// The panel returns to the list page; a page pops only when it is the navigator's top, so a page
// under another never pops someone else.
void TemplatesPaneWidget::close() {
  if (isPanel()) {
    options_.host->showPage(PageAxis::kList);
    return;
  }
  if (auto* shell = widgets::AppShell::of(*this); shell && shell->navigator().top() == this)
    shell->navigator().pop();
}

int TemplatesPaneWidget::axisPage() const {
  return PageAxis::kTemplates;
}

std::string TemplatesPaneWidget::title() const {
  return ui::texts().vorlagenPageTitle();
}

void TemplatesPaneWidget::setActive(bool active) {
  // change returns false when the state is unchanged, so repeated calls do nothing.
  if (!activity_.change(active)) return;
  if (!active) {
    state_->deactivate();
    return;
  }
  // A device that has not pulled must not push an old tree over newer edits.
  platform::spawn(templates_.pullOnceBeforeEditing(), "templates-pull");
  rebuild();
  activity_.focusSoon();
}

void TemplatesPaneWidget::buildHeader() {
  header_.set_name("tamlo-templates-header");
  // The panel's band is taller than a page's: 104 against 72.
  header_.set_size_request(-1, isPanel() ? 104 : 72);
  widgets::paintSolid(header_, headerColor_);
  headerBox_.set_valign(Gtk::ALIGN_START);
  headerBox_.set_margin_start(36);
  headerBox_.set_margin_end(36);
  headerBox_.set_margin_top(14);
  headerBox_.set_margin_bottom(14);
  header_.add(headerBox_);
  titleEntry_.set_name("tamlo-templates-title-entry");
  // Enter commits the title rename.
  titleEntry_.signal_activate().connect([this] { endRename(true); });
  titleEntry_.signal_focus_out_event().connect([this](GdkEventFocus*) {
    // Leaving the field drops the typed text, as the rename row does.
    if (state_->renamingId() && state_->renamingId() == state_->shown()->id) endRename(false);
    return false;
  });
  if (isPanel()) {
    SidePaneHost& host = *options_.host;
    // Panel only: the header drags the axis sideways, and release ends the drag with velocity 0.
    headerDrag_ = widgets::followSidewaysDrag(
        header_, [&host](double dx) { host.dragAxisBy(dx); }, [&host] { host.endAxisDrag(0); });
  }
}

void TemplatesPaneWidget::fillHeader() {
  const auto& t = ui::texts();
  // The header is cleared and refilled on every fill.
  for (auto* child : headerBox_.get_children()) headerBox_.remove(*child);
  const TodoNode& shown = *state_->shown();
  const bool signedIn = templates_.userId().has_value();
  if (isPanel()) {
    auto* logoBox = Gtk::make_managed<Gtk::EventBox>();
    logoBox->set_name("tamlo-templates-logo");
    auto* logo = Gtk::make_managed<widgets::VelkanstromTamloLogo>(52);
    widgets::makeLogoTapTarget(*logoBox, *logo, [this] { close(); });
    headerBox_.pack_start(*logoBox, false, false);
  } else {
    auto* back = widgets::makeHeaderBackButton([this] { close(); }, false);
    back->set_name("tamlo-templates-back");
    headerBox_.pack_start(*back, false, false);
  }
  // The title field appears only on a page whose own node is being renamed; the panel's title is
  // fixed text.
  const bool renamingTitle = !isPanel() && state_->renamingId() == shown.id;
  if (renamingTitle) {
    headerBox_.pack_start(titleEntry_, true, true);
  } else {
    auto* titleBox = Gtk::make_managed<Gtk::EventBox>();
    auto* title = Gtk::make_managed<Gtk::Label>(isPanel() ? t.vorlagenPageTitle() : shown.text);
    title->set_name("tamlo-templates-title");
    title->set_xalign(0);
    title->set_ellipsize(Pango::ELLIPSIZE_END);
    title->get_style_context()->add_class("tamlo-pane-title");
    title->get_style_context()->add_class("tamlo-shadow-1");
    titleBox->add(*title);
    if (!isPanel()) {
      titleBox->add_events(Gdk::BUTTON_RELEASE_MASK);
      titleBox->signal_button_release_event().connect([this](GdkEventButton* e) {
        // A left-button release schedules the rename, which the state starts 600 ms after the last
        // tap; other buttons pass on.
        if (e->button == 1) state_->scheduleRename(state_->shown());
        return e->button == 1;
      });
    }
    headerBox_.pack_start(*titleBox, true, true);
  }
  if (isPanel()) {
    headerBox_.pack_start(*Gtk::make_managed<teams::OwnerFilterButton>(deps_.settings, deps_.teams, false,
                                                                       false, deps_.teamPictures),
                          false, false);
  } else {
    if (signedIn && state_->editable(shown)) {
      // The list's own value, else the one it inherits within the templates.
      const bool inherited = inheritedBillable(*templates_.root(), shown.id);
      pickers::DueRowToggle::Options o{
          "$",
          shown.billable.value_or(inherited),
          shown.billable ? pickers::DueRowRing::solid : pickers::DueRowRing::dashed,
          t.billableTitle() + ": " + pickers::billableSubtitle(t, inherited, shown.billable),
          [this] { changeBillable(state_->shown()); },
          false};
      o.icon = pickers::kBillableIcon;
      auto* billable = Gtk::make_managed<pickers::DueRowToggle>(std::move(o));
      billable->set_name("tamlo-templates-billable");
      billable->set_valign(Gtk::ALIGN_CENTER);
      headerBox_.pack_start(*billable, false, false);
    }
    auto* owner = Gtk::make_managed<teams::NodeOwnerButton>(
        state_->shown(), deps_.teams, deps_.settings,
        [this, alive = lifetime_.token()] {
          if (!alive) return;
          deps_.settings.setLastOwnerTeamId(
              static_cast<std::optional<std::string>>(state_->shown()->ownerTeamId));
          saved();
          scheduleRebuild();
        },
        false, deps_.teamPictures);
    headerBox_.pack_start(*owner, false, false);
  }
  // On the panel the plus needs a signed-in user; on a page only the right to add counts.
  if ((signedIn || !isPanel()) && state_->canAddHere()) {
    widgets::HeaderIconButton::Options o;
    o.icon = "list-add-symbolic";
    o.tooltip = isPanel() ? t.vorlagenAddList() : t.addNew();
    o.leadingGap = true;
    // The header's plus opens the add row at the top.
    o.onTap = [this] { state_->openAddRow(false); };
    auto* add = Gtk::make_managed<widgets::HeaderIconButton>(std::move(o));
    add->set_name("tamlo-templates-add");
    add->set_valign(Gtk::ALIGN_CENTER);
    headerBox_.pack_start(*add, false, false);
  }
  headerBox_.show_all();
}

void TemplatesPaneWidget::buildBody() {
  const auto& t = ui::texts();
  rowsLayout_.set_name("tamlo-templates-rows");
  rowsArea_.get_style_context()->add_class(theme::cssBackgroundClass(theme::PaletteRole::surface1));
  rowsArea_.add(rowsLayout_);
  rowsArea_.add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK | Gdk::POINTER_MOTION_MASK |
                       Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  scroller_.pack_start(rowsArea_, true, true);
  scroller_.pack_start(scrollbar_, false, false);
  // Kept hidden through show_all until shown explicitly.
  scrollbar_.set_no_show_all(true);
  for (auto* band : {&topPull_, &bottomPull_}) {
    // Both pull bands start at zero height; their plus icons stay hidden until shown on purpose.
    band->set_size_request(-1, 0);
    auto* plus = Gtk::make_managed<Gtk::Image>();
    plus->set_from_icon_name("list-add-symbolic", Gtk::ICON_SIZE_BUTTON);
    addRole(*plus, theme::PaletteRole::textMuted);
    plus->set_no_show_all(true);
    band->set_center_widget(*plus);
  }
  topPull_.set_name("tamlo-templates-pull-top");
  bottomPull_.set_name("tamlo-templates-pull-bottom");
  bodyColumn_.pack_start(topPull_, false, false);
  bodyColumn_.pack_start(scroller_, true, true);
  bodyColumn_.pack_start(bottomPull_, false, false);
  body_.add(bodyColumn_);

  emptyState_.set_name("tamlo-templates-empty");
  emptyState_.set_halign(Gtk::ALIGN_CENTER);
  emptyState_.set_valign(Gtk::ALIGN_CENTER);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("view-dual-symbolic", Gtk::ICON_SIZE_DIALOG);
  icon->set_pixel_size(72);
  addRole(*icon, theme::PaletteRole::borderSoft);
  auto* text = Gtk::make_managed<Gtk::Label>(t.vorlagenEmpty());
  text->get_style_context()->add_class("tamlo-templates-empty-text");
  addRole(*text, theme::PaletteRole::textVeryFaint);
  emptyState_.pack_start(*icon, false, false);
  emptyState_.pack_start(*text, false, false);
  icon->show();
  text->show();
  // The empty state lets clicks through to the rows under it; the login hint does not, so its
  // button gets the click.
  emptyState_.set_no_show_all(true);
  body_.add_overlay(emptyState_);
  body_.set_overlay_pass_through(emptyState_, true);

  loginHint_.set_name("tamlo-templates-login");
  loginHint_.set_halign(Gtk::ALIGN_CENTER);
  loginHint_.set_valign(Gtk::ALIGN_CENTER);
  loginHint_.set_margin_start(48);
  loginHint_.set_margin_end(48);
  auto* lockIcon = Gtk::make_managed<Gtk::Image>();
  lockIcon->set_from_icon_name("view-dual-symbolic", Gtk::ICON_SIZE_DIALOG);
  lockIcon->set_pixel_size(56);
  addRole(*lockIcon, theme::PaletteRole::textMuted);
  auto* heading = Gtk::make_managed<Gtk::Label>(t.vorlagenPageTitle());
  heading->get_style_context()->add_class("tamlo-templates-empty-text");
  addRole(*heading, theme::PaletteRole::textStrong);
  auto* bodyText = Gtk::make_managed<Gtk::Label>(t.vorlagenLoginBody());
  bodyText->set_name("tamlo-templates-login-body");
  bodyText->set_line_wrap(true);
  bodyText->set_justify(Gtk::JUSTIFY_CENTER);
  addRole(*bodyText, theme::PaletteRole::textBody);
  auto* signIn = Gtk::make_managed<Gtk::Button>(t.signIn());
  signIn->set_name("tamlo-templates-sign-in");
  signIn->get_style_context()->add_class("suggested-action");
  signIn->set_halign(Gtk::ALIGN_CENTER);
  signIn->signal_clicked().connect([this] {
    // The panel first returns to the list page; the account page opens only if a handler was
    // given.
    if (isPanel()) options_.host->showPage(PageAxis::kList);
    if (deps_.openAccountPage) deps_.openAccountPage();
  });
  // Each child is shown by hand because the box itself ignores show_all.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{lockIcon, heading, bodyText, signIn}) {
    loginHint_.pack_start(*w, false, false);
    w->show();
  }
  loginHint_.set_no_show_all(true);
  body_.add_overlay(loginHint_);

  // The hover line: a plus circle and a faint line across the gap.
  hoverLine_.set_name("tamlo-templates-hover-line");
  hoverLine_.set_no_show_all(true);
  hoverLine_.set_app_paintable(true);
  hoverLine_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = hoverLine_.get_allocated_width(), h = hoverLine_.get_allocated_height();
    const auto c = deps_.theme.palette().textMuted();
    // The palette colour is 0xRRGGBB split into channels, e.g. 0x808080 gives 128/255 for each.
    cr->set_source_rgba(((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0, 0.8);
    cr->set_line_width(1.5);
    // Circle of radius 8 centred at x 48, with a plus of arm length 4; the faint line then runs
    // from x 60 to 36 px short of the right edge.
    cr->arc(48, h / 2, 8, 0, 2 * M_PI);
    cr->stroke();
    cr->move_to(44, h / 2);
    cr->line_to(52, h / 2);
    cr->move_to(48, h / 2 - 4);
    cr->line_to(48, h / 2 + 4);
    cr->stroke();
    cr->set_source_rgba(((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0, 0.3);
    cr->move_to(60, h / 2);
    cr->line_to(w - 36, h / 2);
    cr->stroke();
    return true;
  });
  hoverLine_.add_events(Gdk::BUTTON_RELEASE_MASK);
  hoverLine_.signal_button_release_event().connect([this](GdkEventButton* e) {
    // Only a left click on a marked gap inserts; anything else passes on.
    if (e->button != 1 || !hoverIndex_) return false;
    insertAtGap(*hoverIndex_);
    return true;
  });
  // Placed at the origin; placeRows moves it to the hovered gap.
  rowsLayout_.put(hoverLine_, 0, 0);

  buildAddRow();
  buildRenameRow();

  adjustment_->signal_value_changed().connect([this] { placeRows(); });
  rowsLayout_.signal_size_allocate().connect([this](Gtk::Allocation&) {
    // Placing rows is deferred to idle, since moving children inside a size allocation would queue
    // another allocation in the same pass.
    Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
      if (alive) placeRows();
    });
  });
  buildGestures();
  rowsArea_.signal_motion_notify_event().connect(
      [this](GdkEventMotion* e) {
        onPointerMotion(e);
        return false;
      },
      false);
  rowsArea_.signal_leave_notify_event().connect([this](GdkEventCrossing* e) {
    // Moving into a child is not leaving the rows, so the hover line stays.
    if (e->detail == GDK_NOTIFY_INFERIOR) return false;
    if (hoverIndex_) {
      hoverIndex_.reset();
      placeRows();
    }
    return false;
  });
  // A mouse pull: pressed at an end of the rows, dragged past it. Seen on
  // its way down, so that the rows' own taps keep working.
  rowsArea_.signal_button_press_event().connect(
      [this](GdkEventButton* e) {
        // Only a single left press starts a pull, never during a row reorder drag.
        if (e->button != 1 || e->type != GDK_BUTTON_PRESS || state_->reorderDragActive()) return false;
        // The pane takes focus so its keys work, but not while the add row or a rename holds the
        // typing.
        if (!state_->adding() && !state_->renamingId() && !has_focus()) grab_focus();
        // A press beside an open rename takes its focus, which drops the text.
        if (state_->renamingId() && !pressedIn(renameRow_, e)) grab_focus();
        const double offset = adjustment_->get_value();
        // Furthest scroll offset. For example, upper 600 and page 400 give 200, and an offset of
        // 199.6 counts as at the bottom; content that fits gives 0 and counts as both ends.
        const double max = std::max(0.0, adjustment_->get_upper() - adjustment_->get_page_size());
        mousePulling_ = true;
        pullStartY_ = e->y_root;
        pullAtTop_ = offset <= 0.5;
        pullAtBottom_ = max <= 0.5 || offset >= max - 0.5;
        // Returning false lets the press reach the rows' own handlers.
        return false;
      },
      false);
  rowsArea_.signal_button_release_event().connect(
      [this](GdkEventButton* e) {
        // Release ends a mouse pull unless a row reorder drag owns the pointer.
        if (e->button == 1 && !state_->reorderDragActive()) finishMousePull();
        return false;
      },
      false);
}

void TemplatesPaneWidget::pushSubList(const TodoNodePtr& n) {
  auto* shell = widgets::AppShell::of(*this);
  // Only lists open as pages; a missing shell or node does nothing.
  if (!shell || !n || !n->isList) return;
  Options sub;
  sub.node = n;
  // The new page shares the store and dependencies with this pane.
  auto* page = Gtk::make_managed<TemplatesPaneWidget>(std::move(sub), templates_, deps_);
  subPage_ = page;
  shell->navigator().push(page, [this, alive = lifetime_.token(), page] {
    // Still whole while it slides out: its undo offer ends with it.
    page->state().dispose();
    if (!alive) return;
    // Cleared only if no newer page replaced it meanwhile.
    if (subPage_ == page) subPage_ = nullptr;
    scheduleRebuild();
    grab_focus();
  });
}

// Adds the panel to the host. Using a template copies it into the host's list tree, passes the
// copy through withRootListOwner with the last owner team and the edit check, then saves,
// refreshes and shows the list page.
TemplatesPaneWidget* attachTemplatesPane(SidePaneHost& host, templates::TemplateService& store,
                                         std::function<void()> onSaveTree, ListDependencies deps) {
  TemplatesPaneWidget::Options options;
  options.host = &host;
  // Captures host by reference and deps by copy; the host must outlive the panel.
  options.onUseTemplate = [&host, deps, onSaveTree = std::move(onSaveTree)](TodoNodePtr tmpl,
                                                                            TemplateUse use) {
    const TodoNodePtr root = host.root();
    // Without a list root or a template nothing is copied.
    if (!root || !tmpl) return;
    const auto lastTeam = deps.settings.lastOwnerTeamId();
    // The ownership callback captures lastTeam and deps by reference, valid only for this call.
    insertTemplateCopy(*root, *tmpl, use, [&](TodoNodePtr copy) {
      return withRootListOwner(std::move(copy), lastTeam, [&](const std::optional<std::string>& team) {
        return deps.teams.canEditOwnedBy(team);
      });
    });
    if (onSaveTree) onSaveTree();
    host.refreshList();
    host.showPage(PageAxis::kList);
  };
  auto* pane = Gtk::make_managed<TemplatesPaneWidget>(std::move(options), store, deps);
  host.addSidePane(*pane);
  return pane;
}

}  // namespace tamlo::templates_pane
