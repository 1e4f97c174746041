#include "templates_pane/templates_pane_widget.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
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
#include "widgets/list_keys_gtk.h"
#include "widgets/pane_band_gtk.h"
#include "widgets/rules/page_axis.h"
#include "widgets/rules/page_chrome_layout.h"
#include "widgets/rules/pixel_span.h"
#include "widgets/shell_messenger_gtk.h"
#include "widgets/velkanstrom_tamlo_logo.h"

namespace tamlo::templates_pane {

namespace {

// Gtk::Layout::move relayouts even when nothing moved.
void moveInLayout(Gtk::Layout& layout, Gtk::Widget& w, int x, int y) {
  int x0 = 0, y0 = 0;
  gtk_container_child_get(GTK_CONTAINER(layout.gobj()), w.gobj(), "x", &x0, "y", &y0, nullptr);
  if (x0 != x || y0 != y) layout.move(w, x, y);
}

constexpr const char* kUndoSnackClass = "tamlo-templates-undo-snack";

// The band is painted in the tree's colour in every theme: its texts and
// icons are white. The undo bar keeps its own dark red-brown.
void installCss() {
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

void iconButton(Gtk::Button& b, const char* name, const char* icon, const std::string& tooltip) {
  b.set_name(name);
  b.set_relief(Gtk::RELIEF_NONE);
  b.set_focus_on_click(false);
  b.set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  b.set_tooltip_text(tooltip);
  b.set_valign(Gtk::ALIGN_CENTER);
}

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

ListKey keyOf(const GdkEventKey* e) {
  // A typed "+" or "#" counts whatever key made it.
  const gunichar c = gdk_keyval_to_unicode(e->keyval);
  if (c == '+') return ListKey::plus;
  if (c == '#') return ListKey::hash;
  return listKeyOf(e->keyval);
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
  set_name(isPanel() ? "tamlo-templates-pane-body" : "tamlo-templates-sub-page");
  if (!isPanel()) get_style_context()->add_class(theme::kCssPage);
  installCss();
  messenger_ = std::make_shared<widgets::ShellMessenger>(*this, kUndoSnackClass);
  makeState();
  buildHeader();
  column_.pack_start(header_, false, false);
  buildBody();
  column_.pack_start(body_, true, true);
  frame_.add(column_);
  pack_start(frame_, true, true);
  if (isPanel()) {
    SidePaneHost& host = *options_.host;
    leftEdge_ = addAxisEdge(host, frame_, true, PageAxis::kTrash, "tamlo-templates-edge-left");
    rightEdge_ = addAxisEdge(host, frame_, false, PageAxis::kList, "tamlo-templates-edge-right");
    bodyDrag_ =
        host.attachAxisDrag(body_, [this] { return state_->adding() || state_->renamingId().has_value(); });
  } else {
    // A rightward swipe anywhere on the page that no row took closes it.
    bodyDrag_ = widgets::claimSidewaysDrag(
        *this, {.held = [this] { return state_->adding(); },
                .onDelta = [this](double dx) { backSwipe_.drag(dx, get_allocated_width()); },
                .onEnd =
                    [this](double velocity) {
                      if (backSwipe_.end(velocity) && !state_->adding()) close();
                    },
                .onCancel = [this] { backSwipe_.cancel(); }});
  }
  templatesSub_ = ListenerSubscription(templates_, [this] { scheduleRebuild(); });
  settingsSub_ = ListenerSubscription(deps_.settings, [this] { scheduleRebuild(); });
  themeSub_ = ListenerSubscription(deps_.theme, [this] { scheduleRebuild(); });
  signal_style_updated().connect([this] { scheduleRebuild(); });
  set_can_focus(!isPanel());
  add_events(Gdk::KEY_PRESS_MASK);
  signal_key_press_event().connect([this](GdkEventKey* e) { return onKey(e); }, false);
  show_all();
  rebuild();
  if (!isPanel()) {
    Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
      if (alive) grab_focus();
    });
  }
}

// The shell may be gone already: the snack bar is left to it.
TemplatesPaneWidget::~TemplatesPaneWidget() {
  if (state_) state_->dispose(false);
}

// The tree may be replaced (a sign-in, a pull): the pane follows the store's
// current root; a sub-list page keeps the list it was opened on.
void TemplatesPaneWidget::makeState() {
  const TodoNodePtr root = templates_.root();
  if (state_ && root == stateRoot_) return;
  if (state_) state_->dispose();
  stateRoot_ = root;
  const auto& t = ui::texts();
  TemplatesPaneInputs in;
  in.templatesRoot = root;
  in.shown = options_.node ? options_.node : root;
  in.isPanel = isPanel();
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
  const platform::AliveToken alive = lifetime_.token();
  hooks.onChanged = [this] { saved(); };
  if (isPanel()) {
    SidePaneHost& host = *options_.host;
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
  state_ = std::make_unique<TemplatesPaneState>(std::move(in), std::move(hooks), deps_.clock, messenger_);
}

// The template change callback: the store saves (and pushes) without
// waiting; the list screen shows the change.
void TemplatesPaneWidget::saved() {
  templates_.save();
  if (options_.host) options_.host->refreshList();
}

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

// ---- header ----

void TemplatesPaneWidget::buildHeader() {
  header_.set_name("tamlo-templates-header");
  header_.set_size_request(-1, isPanel() ? 104 : 72);
  widgets::paintSolid(header_, headerColor_);
  headerBox_.set_valign(Gtk::ALIGN_START);
  headerBox_.set_margin_start(36);
  headerBox_.set_margin_end(36);
  headerBox_.set_margin_top(14);
  headerBox_.set_margin_bottom(14);
  header_.add(headerBox_);
  titleEntry_.set_name("tamlo-templates-title-entry");
  titleEntry_.signal_activate().connect([this] { endRename(true); });
  titleEntry_.signal_focus_out_event().connect([this](GdkEventFocus*) {
    // Leaving the field drops the typed text, as the rename row does.
    if (state_->renamingId() && state_->renamingId() == state_->shown()->id) endRename(false);
    return false;
  });
  if (isPanel()) {
    SidePaneHost& host = *options_.host;
    headerDrag_ = widgets::followSidewaysDrag(
        header_, [&host](double dx) { host.dragAxisBy(dx); }, [&host] { host.endAxisDrag(0); });
  }
}

void TemplatesPaneWidget::fillHeader() {
  const auto& t = ui::texts();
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
  if ((signedIn || !isPanel()) && state_->canAddHere()) {
    widgets::HeaderIconButton::Options o;
    o.icon = "list-add-symbolic";
    o.tooltip = isPanel() ? t.vorlagenAddList() : t.addNew();
    o.leadingGap = true;
    o.onTap = [this] { state_->openAddRow(false); };
    auto* add = Gtk::make_managed<widgets::HeaderIconButton>(std::move(o));
    add->set_name("tamlo-templates-add");
    add->set_valign(Gtk::ALIGN_CENTER);
    headerBox_.pack_start(*add, false, false);
  }
  headerBox_.show_all();
}

// ---- body ----

void TemplatesPaneWidget::buildBody() {
  const auto& t = ui::texts();
  rowsLayout_.set_name("tamlo-templates-rows");
  rowsArea_.get_style_context()->add_class(theme::cssBackgroundClass(theme::PaletteRole::surface1));
  rowsArea_.add(rowsLayout_);
  rowsArea_.add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK | Gdk::POINTER_MOTION_MASK |
                       Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  scroller_.pack_start(rowsArea_, true, true);
  scroller_.pack_start(scrollbar_, false, false);
  scrollbar_.set_no_show_all(true);
  for (auto* band : {&topPull_, &bottomPull_}) {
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
    if (isPanel()) options_.host->showPage(PageAxis::kList);
    if (deps_.openAccountPage) deps_.openAccountPage();
  });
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
    cr->set_source_rgba(((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0, 0.8);
    cr->set_line_width(1.5);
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
    if (e->button != 1 || !hoverIndex_) return false;
    insertAtGap(*hoverIndex_);
    return true;
  });
  rowsLayout_.put(hoverLine_, 0, 0);

  buildAddRow();
  buildRenameRow();

  adjustment_->signal_value_changed().connect([this] { placeRows(); });
  rowsLayout_.signal_size_allocate().connect([this](Gtk::Allocation&) {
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
        if (e->button != 1 || e->type != GDK_BUTTON_PRESS || state_->reorderDragActive()) return false;
        if (!state_->adding() && !state_->renamingId() && !has_focus()) grab_focus();
        // A press beside an open rename takes its focus, which drops the text.
        if (state_->renamingId() && !pressedIn(renameRow_, e)) grab_focus();
        const double offset = adjustment_->get_value();
        const double max = std::max(0.0, adjustment_->get_upper() - adjustment_->get_page_size());
        mousePulling_ = true;
        pullStartY_ = e->y_root;
        pullAtTop_ = offset <= 0.5;
        pullAtBottom_ = max <= 0.5 || offset >= max - 0.5;
        return false;
      },
      false);
  rowsArea_.signal_button_release_event().connect(
      [this](GdkEventButton* e) {
        if (e->button == 1 && !state_->reorderDragActive()) finishMousePull();
        return false;
      },
      false);
}

void TemplatesPaneWidget::onPointerMotion(GdkEventMotion* e) {
  if (mousePulling_ && !state_->reorderDragActive() && !state_->adding() && state_->canAddHere() &&
      (e->state & GDK_BUTTON1_MASK)) {
    const double d = e->y_root - pullStartY_;
    if (pullAtTop_ && d > 0) {
      state_->setPulls(d, state_->bottomPull());
    } else if (pullAtBottom_ && d < 0) {
      state_->setPulls(state_->topPull(), -d);
    }
    showPulls();
  }
  std::optional<int> index;
  if (!state_->adding() && !mousePulling_ && state_->canAddHere()) {
    int x = 0, y = 0;
    rowsArea_.translate_coordinates(rowsArea_, 0, 0, x, y);
    double ex = 0, ey = 0;
    gdk_window_get_device_position_double(rowsArea_.get_window()->gobj(), e->device, &ex, &ey, nullptr);
    index = hoverInsertIndex(ey, rowsArea_.get_allocated_height(), adjustment_->get_value(),
                             state_->items().size());
  }
  if (index != hoverIndex_) {
    hoverIndex_ = index;
    placeRows();
  }
}

// The bands above and below the rows follow the pulls, eased.
void TemplatesPaneWidget::showPulls() {
  constexpr double kBandMs = 160;
  for (auto [band, pull] :
       {std::pair{&topBand_, state_->topPull()}, std::pair{&bottomBand_, state_->bottomPull()}}) {
    const double to = pullIndicatorHeight(pull);
    if (to != band->target() || (!band->running() && band->value() != to))
      band->animateTo(band->value(), to, kBandMs);
  }
}

void TemplatesPaneWidget::showBand(Gtk::Box& band, double height) {
  band.set_size_request(-1, static_cast<int>(std::lround(height)));
  band.get_center_widget()->set_visible(height > 12);
}

void TemplatesPaneWidget::scrollTo(double offset, double durationMs) {
  const double end = std::max(0.0, adjustment_->get_upper() - adjustment_->get_page_size());
  scroll_.animateTo(adjustment_->get_value(), std::clamp(offset, 0.0, end), durationMs);
}

// The wheel and the touchpad scroll and pull; two fingers spreading open the
// add row; a sideways fling on the add row switches its kind.
void TemplatesPaneWidget::buildGestures() {
  widgets::WheelScroll::Hooks wheel;
  wheel.adjustment = adjustment_;
  // The rows stay still while adding, and no pull is kept.
  wheel.frozen = [this] {
    if (!state_->adding()) return false;
    state_->overscroll(0);
    showPulls();
    return true;
  };
  wheel.takeOver = [this] { scroll_.stop(); };
  wheel.overscroll = [this](double over, bool) {
    state_->overscroll(over);
    showPulls();
  };
  wheel.pending = [this] { return state_->topPull() > 0 || state_->bottomPull() > 0; };
  wheel.settle = [this] {
    state_->finishPull();
    showPulls();
  };
  wheel_ = std::make_unique<widgets::WheelScroll>(rowsArea_, std::move(wheel));
  spread_ = std::make_unique<widgets::SpreadGesture>(rowsArea_, [this](Point) {
    if (!state_->adding()) state_->openAddRow(false);
  });
  buildAddRowFling();
}

// Seen on the way down and never claimed: the field and the buttons keep
// their presses. A mouse drag in the field selects text, so only a touch
// counts there.
void TemplatesPaneWidget::buildAddRowFling() {
  addFling_ = Gtk::GestureDrag::create(addRow_);
  addFling_->set_propagation_phase(Gtk::PHASE_CAPTURE);
  GtkGesture* gesture = GTK_GESTURE(addFling_->gobj());
  auto eventOf = [gesture] {
    return gtk_gesture_get_last_event(gesture, gtk_gesture_get_last_updated_sequence(gesture));
  };
  addFling_->signal_drag_begin().connect([this, eventOf](double x, double y) {
    const GdkEvent* e = eventOf();
    auto* device = e ? gdk_event_get_source_device(e) : nullptr;
    const bool touch = device && gdk_device_get_source(device) == GDK_SOURCE_TOUCHSCREEN;
    int fx = 0, fy = 0;
    const bool inField =
        addRow_.translate_coordinates(addEntry_, static_cast<int>(x), static_cast<int>(y), fx, fy) &&
        fx >= 0 && fy >= 0 && fx < addEntry_.get_allocated_width() && fy < addEntry_.get_allocated_height();
    addFlingCounts_ = touch || !inField;
    addFlingTrack_.start(x, e ? gdk_event_get_time(e) : 0);
  });
  addFling_->signal_drag_update().connect([this, eventOf](double dx, double) {
    double x = 0, y = 0;
    addFling_->get_start_point(x, y);
    const GdkEvent* e = eventOf();
    addFlingTrack_.move(x + dx, e ? gdk_event_get_time(e) : 0);
  });
  addFling_->signal_drag_end().connect([this, eventOf](double dx, double dy) {
    const GdkEvent* e = eventOf();
    const double velocity = addFlingTrack_.velocityAt(e ? gdk_event_get_time(e) : 0);
    if (addFlingCounts_ && std::abs(dx) > std::abs(dy) && flingSwitchesKind(velocity))
      state_->toggleAddType();
  });
}

void TemplatesPaneWidget::finishMousePull() {
  if (!mousePulling_ && state_->topPull() == 0 && state_->bottomPull() == 0) return;
  mousePulling_ = false;
  state_->finishPull();
  showPulls();
}

void TemplatesPaneWidget::buildAddRow() {
  const auto& t = ui::texts();
  addRow_.set_name("tamlo-templates-add-row");
  addRow_.get_style_context()->add_class("tamlo-templates-edit-row");
  addRow_.set_no_show_all(true);
  widgets::paintSolid(addRow_, addRowColor_);
  addBox_.set_margin_start(36);
  addBox_.set_margin_end(36);
  addEntry_.set_name("tamlo-templates-add-entry");
  addEntry_.set_hexpand(true);
  addEntry_.signal_activate().connect([this] { commitAdd(); });
  addEntry_.signal_changed().connect([this] { state_->setAddText(addEntry_.get_text()); });
  // Tab switches the kind (not at the root) and never leaves the field.
  addEntry_.signal_key_press_event().connect(
      [this](GdkEventKey* e) {
        if (e->keyval != GDK_KEY_Tab && e->keyval != GDK_KEY_ISO_Left_Tab) return false;
        state_->toggleAddType();
        return true;
      },
      false);
  iconButton(addKind_, "tamlo-templates-add-kind", "object-select-symbolic", "");
  addKind_.signal_clicked().connect([this] { state_->toggleAddType(); });
  iconButton(addColor_, "tamlo-templates-add-color", "applications-graphics-symbolic", t.tooltipColor());
  addColor_.signal_clicked().connect([this] { pickAddColor(); });
  iconButton(addCommit_, "tamlo-templates-add-commit", "object-select-symbolic", t.save());
  addCommit_.signal_clicked().connect([this] { commitAdd(); });
  iconButton(addClose_, "tamlo-templates-add-close", "window-close-symbolic", t.cancel());
  addClose_.signal_clicked().connect([this] {
    state_->closeAddRow();
    addEntry_.set_text("");
    grab_focus();
  });
  addBox_.pack_start(addEntry_, true, true);
  addBox_.pack_start(addKind_, false, false);
  addBox_.pack_start(addColor_, false, false);
  addBox_.pack_start(addCommit_, false, false);
  addBox_.pack_start(addClose_, false, false);
  addBox_.show_all();
  addRow_.add(addBox_);
  rowsLayout_.put(addRow_, 0, 0);
}

void TemplatesPaneWidget::buildRenameRow() {
  const auto& t = ui::texts();
  renameRow_.set_name("tamlo-templates-rename-row");
  renameRow_.get_style_context()->add_class("tamlo-templates-edit-row");
  renameRow_.set_no_show_all(true);
  widgets::paintSolid(renameRow_, renameColor_);
  renameBox_.set_margin_start(36);
  renameBox_.set_margin_end(36);
  renameEntry_.set_name("tamlo-templates-rename");
  renameEntry_.set_hexpand(true);
  renameEntry_.signal_activate().connect([this] { endRename(true); });
  // Leaving the field drops the typed text: only Enter and the check apply it.
  renameEntry_.signal_focus_out_event().connect([this](GdkEventFocus*) {
    if (state_->renamingId()) {
      Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
        if (alive && state_->renamingId() && !renameEntry_.has_focus()) endRename(false);
      });
    }
    return false;
  });
  iconButton(renameCommit_, "tamlo-templates-rename-commit", "object-select-symbolic", t.save());
  iconButton(renameCancel_, "tamlo-templates-rename-cancel", "window-close-symbolic", t.cancel());
  // The buttons act on press: a release would come after the field lost focus.
  renameCommit_.signal_button_press_event().connect(
      [this](GdkEventButton*) {
        endRename(true);
        return true;
      },
      false);
  renameCancel_.signal_clicked().connect([this] { endRename(false); });
  renameBox_.pack_start(renameEntry_, true, true);
  renameBox_.pack_start(renameCommit_, false, false);
  renameBox_.pack_start(renameCancel_, false, false);
  renameBox_.show_all();
  renameRow_.add(renameBox_);
  rowsLayout_.put(renameRow_, 0, 0);
}

// ---- rebuilding ----

void TemplatesPaneWidget::rebuild() {
  ++generation_;
  if (!options_.node) makeState();
  const TodoNode& shown = *state_->shown();
  if (isPanel() && options_.host->root()) {
    headerColor_ = deps_.theme.headerColorForIndex(((options_.host->root()->themeIndex % 18) + 18) % 18);
  } else {
    headerColor_ = deps_.theme.headerColor(shown);
  }
  header_.queue_draw();
  fillHeader();
  const bool signedIn = templates_.userId().has_value();
  loginHint_.set_visible(!signedIn);
  scroller_.set_visible(signedIn);
  visible_ = state_->visibleItems();
  emptyState_.set_visible(signedIn && visible_.empty() && !state_->adding());
  for (auto* edge : {leftEdge_.get(), rightEdge_.get()})
    if (edge) edge->set_sensitive(!state_->adding() && !state_->renamingId());
  if (state_->adding()) {
    const auto& t = ui::texts();
    addEntry_.set_placeholder_text(state_->atRoot()          ? t.vorlagenNewTemplate()
                                   : state_->addRow().asList ? t.vorlagenNewList()
                                                             : t.vorlagenNewTask());
    addKind_.set_visible(!state_->atRoot());
    addColor_.set_visible(state_->atRoot());
    addKind_.set_image_from_icon_name(
        state_->addRow().asList ? "folder-open-symbolic" : "object-select-symbolic", Gtk::ICON_SIZE_BUTTON);
    addRowColor_ = state_->addRow().colorTop ? *state_->addRow().colorTop
                                             : theme::nodeGradientAt(state_->addRow().themeIndex % 18).top;
    if (addEntry_.get_text() != state_->addRow().text) addEntry_.set_text(state_->addRow().text);
    const bool wasShown = addRow_.get_visible();
    addRow_.show();
    addRow_.queue_draw();
    if (!wasShown) {
      Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
        if (!alive || !state_->adding()) return;
        const double end = std::max(0.0, adjustment_->get_upper() - adjustment_->get_page_size());
        const double target = std::clamp(static_cast<double>(state_->addRowDisplayIndex()) * kRowPitch -
                                             adjustment_->get_page_size() / 2 + kRowPitch / 2,
                                         0.0, end);
        if (std::abs(target - adjustment_->get_value()) > 2) scrollTo(target, 250);
        addEntry_.grab_focus();
      });
    }
  } else if (addRow_.get_visible()) {
    addRow_.hide();
    if (!state_->renamingId()) grab_focus();
  }
  const bool renamingTitle = !isPanel() && state_->renamingId() == shown.id;
  if (renamingTitle && !titleEntry_.has_focus()) {
    titleEntry_.set_text(shown.text);
    Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
      if (!alive) return;
      titleEntry_.grab_focus();
      titleEntry_.select_region(0, -1);
    });
  }
  const bool renamingRow = state_->renamingId() && !renamingTitle;
  if (renamingRow && !renameRow_.get_visible()) {
    auto it = std::find_if(visible_.begin(), visible_.end(),
                           [&](const auto& n) { return n->id == *state_->renamingId(); });
    if (it != visible_.end()) {
      renameEntry_.set_text((*it)->text);
      // White text on a coloured band, whatever the palette.
      renameColor_ = (*it)->isList ? deps_.theme.nodeColors(**it).top : headerColor_;
      renameRow_.show();
      focusRenameSoon();
    }
  } else if (!renamingRow && renameRow_.get_visible()) {
    renameRow_.hide();
  }
  if (rowDrag_.active()) {
    const auto at = std::find_if(visible_.begin(), visible_.end(),
                                 [&](const auto& n) { return n->id == rowDrag_.key(); });
    if (at == visible_.end()) {
      rowDrag_.end(false);
    } else {
      rowDrag_.resync({0, visible_.size()}, static_cast<size_t>(at - visible_.begin()));
    }
  }
  placeRows();
}

void TemplatesPaneWidget::focusRenameSoon() {
  Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
    if (!alive || !renameRow_.get_visible()) return;
    renameEntry_.grab_focus();
    renameEntry_.select_region(0, -1);
  });
}

// Row i of the display: the visible rows with the add row among them.
double TemplatesPaneWidget::rowTop(size_t displayIndex) const {
  return static_cast<double>(displayIndex) * kRowPitch;
}

void TemplatesPaneWidget::placeRows() {
  if (!state_) return;
  const int width = std::max(1, rowsLayout_.get_allocated_width());
  const double view = std::max(1, rowsLayout_.get_allocated_height());
  const bool adding = state_->adding();
  const size_t addAt = adding ? std::min(state_->addRowDisplayIndex(), visible_.size()) : visible_.size() + 1;
  const size_t slots = visible_.size() + (adding ? 1 : 0);
  const double total = rowTop(slots);
  if (adjustment_->get_upper() != total) adjustment_->set_upper(total);
  if (adjustment_->get_page_size() != std::min(view, total))
    adjustment_->set_page_size(std::min(view, total));
  if (adjustment_->get_page_increment() != view * 0.9) adjustment_->set_page_increment(view * 0.9);
  if (adjustment_->get_value() > std::max(0.0, total - view))
    adjustment_->set_value(std::max(0.0, total - view));
  scrollbar_.set_visible(total > view);
  const double top = adjustment_->get_value();
  auto* dragged = rowDrag_.active() ? rowDrag_.widget() : nullptr;
  if (dragged) rowDrag_.updateTarget();
  // Moving a child relayouts the whole layout, whose allocation places the
  // rows again: only what really moved or resized is touched, or a still
  // pane would never rest.
  auto place = [&](Gtk::Widget& w, double at) {
    const auto span = widgets::pixelSpan(at, at + kRowPitch, top);
    int rw = 0, rh = 0;
    w.get_size_request(rw, rh);
    if (rw != width || rh != span.height) w.set_size_request(width, span.height);
    moveInLayout(rowsLayout_, w, 0, span.y);
  };
  // Only the rows in view (and one beyond each end) have a widget; a row
  // keeps its widget while it stays in view and the rows are unchanged.
  std::vector<std::pair<size_t, double>> inView;
  for (size_t i = 0; i < visible_.size(); ++i) {
    const size_t slot = i >= addAt ? i + 1 : i;
    const double at = dragged ? rowDrag_.displayedTop(i) : rowTop(slot);
    const bool isDragged = dragged && i == rowDrag_.draggedRow();
    if (isDragged) {
      place(*dragged, at);
      continue;
    }
    if (at + 2 * kRowPitch < top || at > top + view + kRowPitch) continue;
    inView.emplace_back(i, at);
  }
  poolKeys_.resize(pool_.size());
  std::vector<bool> taken(pool_.size(), false);
  std::vector<widgets::TaskRowWidget*> chosen(inView.size(), nullptr);
  for (size_t k = 0; k < pool_.size(); ++k) {
    if (pool_[k] == dragged) taken[k] = true;
  }
  for (size_t v = 0; v < inView.size(); ++v) {
    const std::string& id = visible_[inView[v].first]->id;
    for (size_t k = 0; k < pool_.size(); ++k) {
      if (taken[k] || poolKeys_[k].first != id || poolKeys_[k].second != generation_) continue;
      taken[k] = true;
      chosen[v] = pool_[k];
      break;
    }
  }
  size_t free = 0;
  for (size_t v = 0; v < inView.size(); ++v) {
    if (chosen[v]) continue;
    while (free < pool_.size() && taken[free]) ++free;
    if (free == pool_.size()) {
      auto* w = Gtk::make_managed<widgets::TaskRowWidget>();
      rowsLayout_.put(*w, 0, 0);
      pool_.push_back(w);
      poolKeys_.emplace_back();
      taken.push_back(false);
    }
    taken[free] = true;
    chosen[v] = pool_[free];
    const TodoNodePtr& n = visible_[inView[v].first];
    chosen[v]->bind(viewFor(n, inView[v].first));
    poolKeys_[free] = {n->id, generation_};
    const bool wantPlain = !(n->isList && deps_.theme.isDarkChrome());
    auto style = chosen[v]->get_style_context();
    if (style->has_class("tamlo-templates-plain") != wantPlain) {
      if (wantPlain) {
        style->add_class("tamlo-templates-plain");
      } else {
        style->remove_class("tamlo-templates-plain");
      }
    }
  }
  for (size_t v = 0; v < inView.size(); ++v) {
    const TodoNodePtr& n = visible_[inView[v].first];
    widgets::TaskRowWidget* w = chosen[v];
    const double at = inView[v].second;
    place(*w, at);
    const bool renaming = renameRow_.get_visible() && state_->renamingId() == n->id;
    w->set_visible(!renaming);
    if (renaming) place(renameRow_, at);
  }
  for (size_t k = 0; k < pool_.size(); ++k) {
    if (taken[k]) continue;
    pool_[k]->hide();
    poolKeys_[k] = {};
  }
  if (dragged) {
    if (auto window = dragged->get_window()) window->raise();
  }
  if (adding) place(addRow_, rowTop(addAt));
  const bool hover = hoverIndex_ && !adding;
  if (hover) {
    hoverLine_.set_size_request(width, 28);
    moveInLayout(rowsLayout_, hoverLine_, 0,
                 static_cast<int>(std::lround(*hoverIndex_ * kRowPitch - top - 14)));
  }
  hoverLine_.set_visible(hover);
  if (auto window = hoverLine_.get_window(); hover && window) window->raise();
}

std::vector<widgets::TaskRowWidget*> TemplatesPaneWidget::shownRows() const {
  std::vector<widgets::TaskRowWidget*> rows;
  for (const auto& n : visible_)
    for (auto* w : pool_)
      if (w->boundKey() == n->id && (w->get_visible() || state_->renamingId() == n->id)) rows.push_back(w);
  return rows;
}

// The surface as the screen's style sheet has it now: the rows paint
// themselves, and the sheet may change before the theme state tells.
uint32_t TemplatesPaneWidget::surfaceColor() {
  Gdk::RGBA c;
  if (!get_style_context()->lookup_color("tamlo_surface1", c)) return deps_.theme.palette().surface1();
  auto byte = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return 0xFF000000u | byte(c.get_red()) << 16 | byte(c.get_green()) << 8 | byte(c.get_blue());
}

widgets::TaskRowView TemplatesPaneWidget::viewFor(const TodoNodePtr& n, size_t index) {
  const auto& t = ui::texts();
  widgets::TaskRowView v;
  const platform::AliveToken alive = lifetime_.token();
  const bool editable = state_->editable(*n);
  const bool useSwipe = state_->atRoot() && n->isList && isPanel();
  v.mode = n->isList ? widgets::TaskRowView::Mode::list : widgets::TaskRowView::Mode::task;
  v.key = n->id;
  v.title = n->text;
  v.favorite = n->isFavorite;
  v.highlighted = state_->highlightedId() == n->id;
  // Lists take their own colour on dark chrome; everything else the
  // surface, with the palette's text roles.
  const bool coloured = n->isList && deps_.theme.isDarkChrome();
  v.color = coloured ? deps_.theme.nodeColors(*n).top : surfaceColor();
  v.textShadows = coloured ? textShadowCount(v.color) : 0;
  v.folderColor = coloured ? 0xB3FFFFFF : folderIconColor(deps_.theme.nodeColors(*n).top, v.color);
  v.themedTexts = !coloured;
  (void)index;
  if (n->ownerTeamId)
    if (auto team = deps_.teams.teamById(n->ownerTeamId)) v.controls.teamLabel = team->name;
  v.controls.showBadge = false;  // templates have no detail page
  v.controls.showLock = !editable;
  v.controls.lockTooltip = t.permReadOnly();
  v.controls.starMark = true;
  v.controls.showDragHandle = true;
  v.controls.dragEnabled = editable && !state_->adding();
  v.dragInert = !editable;
  v.controls.tapOpens = true;
  v.controls.doubleTapRenames = editable;
  v.swipe = editable ? RowSwipeRights{true, true} : RowSwipeRights{};
  if (useSwipe) {
    v.swipeRightBackground = {0xFFFF8F00, t.vorlagenApplyAction(), "edit-copy-symbolic", true, 1};
  } else if (!n->isList) {
    v.swipeRightBackground = {0xFFFF8F00, t.tooltipFavorite(), "starred-symbolic", true, 1};
  } else {
    v.swipeRightBackground = {deps_.theme.palette().surface1(), "", "", true, 0};
  }
  v.swipeLeftBackground = {0xFFB71C1C, t.deleteAction(), "edit-delete-symbolic", false, 1};
  v.onOpen = [this, alive, n] {
    if (!alive) return;
    if (n->isList) {
      pushSubList(n);
    } else {
      state_->startRename(n);
    }
  };
  if (editable) {
    v.onDoubleTap = [this, alive, n] {
      if (!alive) return;
      if (state_->renamingId() && *state_->renamingId() != n->id) state_->cancelRename();
      state_->startRename(n);
    };
  }
  v.onContext = [this, alive, n] {
    if (alive) showContextSheet(n);
  };
  v.onHandleDrag = [this, alive, key = v.key](widgets::TaskRowView::HandlePhase phase, double rootY) {
    if (alive) onHandleDrag(key, phase, rootY);
  };
  v.onSwipe = [this, alive, n, useSwipe](int direction) {
    if (!alive) return;
    if (direction < 0) return state_->remove(n);
    if (direction > 0 && useSwipe) return showUseTemplateDialog(n);
    if (direction > 0 && !n->isList) state_->toggleFavorite(n);
  };
  return v;
}

void TemplatesPaneWidget::onHandleDrag(const std::string& key, widgets::TaskRowView::HandlePhase phase,
                                       double rootY) {
  using Phase = widgets::TaskRowView::HandlePhase;
  if (phase == Phase::begin) {
    if (rowDrag_.active() || state_->adding() || state_->renamingId()) return;
    const auto at =
        std::find_if(visible_.begin(), visible_.end(), [&](const auto& n) { return n->id == key; });
    auto widget = std::find_if(pool_.begin(), pool_.end(),
                               [&](auto* w) { return w->get_visible() && w->boundKey() == key; });
    if (at == visible_.end() || widget == pool_.end()) return;
    state_->setReorderDragActive(true);
    mousePulling_ = false;
    rowDrag_.begin(key, *widget, {0, visible_.size()}, static_cast<size_t>(at - visible_.begin()), rootY);
    return;
  }
  if (!rowDrag_.active()) return;
  if (phase == Phase::move) return rowDrag_.move(rootY);
  const auto landed = rowDrag_.end(phase == Phase::end);
  state_->setReorderDragActive(false);
  placeRows();
  if (landed) state_->dropVisible(landed->oldIndex, landed->target);
}

// ---- keys, renames, adding ----

bool TemplatesPaneWidget::onKey(GdkEventKey* e) {
  if (auto* shell = widgets::AppShell::of(*this); shell && (shell->sheetOpen() || shell->dialogOpen()))
    return false;
  if (!isPanel()) {
    if (auto* shell = widgets::AppShell::of(*this); shell && shell->navigator().top() != this) return false;
  }
  // The fields keep what they type; only Escape travels on from them.
  const bool inField = addEntry_.has_focus() || renameEntry_.has_focus() || titleEntry_.has_focus();
  if (inField && e->keyval != GDK_KEY_Escape) return false;
  const bool repeat = options_.host && options_.host->pressRepeats();
  ListKeyEvent key{keyOf(e), (e->state & GDK_SHIFT_MASK) != 0, (e->state & GDK_CONTROL_MASK) != 0, repeat};
  if (key.key == ListKey::escape && state_->adding()) addEntry_.set_text("");
  const bool renaming = state_->renamingId().has_value();
  const bool handled = state_->handleKey(key);
  if (renaming && !state_->renamingId()) grab_focus();
  return handled;
}

void TemplatesPaneWidget::endRename(bool commit) {
  if (!state_->renamingId()) return;
  const std::string id = *state_->renamingId();
  TodoNodePtr node;
  if (state_->shown()->id == id) node = state_->shown();
  for (const auto& c : state_->items())
    if (c->id == id) node = c;
  const std::string text =
      id == state_->shown()->id && !isPanel() ? titleEntry_.get_text() : renameEntry_.get_text();
  if (commit && node) {
    state_->commitRename(node, text);
  } else {
    state_->cancelRename();
  }
  renameRow_.hide();
  grab_focus();
}

void TemplatesPaneWidget::commitAdd() {
  state_->commitAdd(addEntry_.get_text());
  if (!state_->adding()) {
    if (state_->addRow().text.empty()) addEntry_.set_text("");
    grab_focus();
  }
}

void TemplatesPaneWidget::insertAtGap(int index) {
  hoverIndex_.reset();
  state_->insertAt(index);
  // Once the rows hold the new item.
  Glib::signal_idle().connect_once([this, alive = lifetime_.token(), index] {
    if (alive) scrollTo(index * kRowPitch - adjustment_->get_page_size() / 3, 250);
  });
}

void TemplatesPaneWidget::scrollToHighlighted() {
  const int a = state_->highlightedIndex();
  if (a < 0) return;
  const double top = a * kRowPitch, bottom = top + kRowPitch;
  // Keys pressed while it eases count from where it is going.
  const double offset = scroll_.running() ? scroll_.target() : adjustment_->get_value();
  const double view = adjustment_->get_page_size();
  double target = offset;
  if (top < offset + 8) {
    target = top - 8;
  } else if (bottom > offset + view - 8) {
    target = bottom - view + 8;
  } else {
    return;
  }
  scrollTo(target, 150);
}

void TemplatesPaneWidget::pushSubList(const TodoNodePtr& n) {
  auto* shell = widgets::AppShell::of(*this);
  if (!shell || !n || !n->isList) return;
  Options sub;
  sub.node = n;
  auto* page = Gtk::make_managed<TemplatesPaneWidget>(std::move(sub), templates_, deps_);
  subPage_ = page;
  shell->navigator().push(page, [this, alive = lifetime_.token(), page] {
    // Still whole while it slides out: its undo offer ends with it.
    page->state().dispose();
    if (!alive) return;
    if (subPage_ == page) subPage_ = nullptr;
    scheduleRebuild();
    grab_focus();
  });
}

TemplatesPaneWidget* attachTemplatesPane(SidePaneHost& host, templates::TemplateService& store,
                                         std::function<void()> onSaveTree, ListDependencies deps) {
  TemplatesPaneWidget::Options options;
  options.host = &host;
  options.onUseTemplate = [&host, deps, onSaveTree = std::move(onSaveTree)](TodoNodePtr tmpl,
                                                                            TemplateUse use) {
    const TodoNodePtr root = host.root();
    if (!root || !tmpl) return;
    const auto lastTeam = deps.settings.lastOwnerTeamId();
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
