#include "list/todo_list_page.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "l10n/app_texts.h"
#include "list/list_css_gtk.h"
#include "list/side_pane_rules.h"
#include "pickers/gradient_color_sheet.h"
#include "pickers/recurrence_sheet.h"
#include "pickers/recurrence_text.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/tamlo_assert.h"
#include "platform/task.h"
#include "teams/team_service.h"
#include "theme/color.h"
#include "theme/theme_css.h"
#include "theme/theme_state.h"
#include "tree/todo_tree_ops.h"
#include "tree/tree_changes.h"
#include "widgets/app_shell.h"
#include "widgets/context_sheet_gtk.h"
#include "widgets/entry_hint.h"
#include "widgets/field_keys.h"
#include "widgets/kit_css.h"
#include "widgets/list_keys_gtk.h"
#include "widgets/page_chrome.h"
#include "widgets/rules/display_text.h"
#include "widgets/rules/page_axis.h"
#include "widgets/rules/pixel_span.h"
#include "widgets/rules/task_row_model.h"
#include "widgets/shell_messenger_gtk.h"
#include "widgets/snack_bar.h"

namespace tamlo {

namespace {

constexpr double kPaneMs = 280;
constexpr int kOverscanRows = 3;
constexpr widgets::DisplayTextLimits kHeaderTitleLimits{16, 200, 1, 200};
constexpr widgets::DisplayTextLimits kNameLimits{16, 80, 1, 80};
constexpr const char* kListKindIcon = "folder-open-symbolic";
constexpr const char* kTaskKindIcon = "object-select-symbolic";

// The kit's dialog on the shell around the page; without a shell nobody can
// answer, which counts as declined.
platform::Task<bool> askOnShell(Gtk::Widget* page, platform::AliveToken alive, ConfirmRequest request) {
  auto* shell = alive ? widgets::AppShell::of(*page) : nullptr;
  if (!shell) co_return false;
  co_return co_await confirmOnShell(*shell, std::move(request));
}

// Paints w in the colour held by color (read at each draw) under its children.
void paintIn(Gtk::Widget& w, const uint32_t& color) {
  w.set_app_paintable(true);
  w.signal_draw().connect(
      [&color](const Cairo::RefPtr<Cairo::Context>& cr) {
        cr->set_source_rgba(((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                            (color & 0xFF) / 255.0, ((color >> 24) & 0xFF) / 255.0);
        cr->paint();
        return false;
      },
      false);
}

// The desktop's text scale, as fonts in points follow it.
double desktopTextScale() {
  auto screen = Gdk::Screen::get_default();
  const double dpi = screen ? screen->get_resolution() : -1;
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

double easeOut(double t) {
  return 1 - (1 - t) * (1 - t) * (1 - t);
}

}  // namespace

platform::Task<bool> confirmOnShell(widgets::AppShell& shell, ConfirmRequest request) {
  widgets::ConfirmDialogArgs args;
  args.title = std::move(request.title);
  args.message = std::move(request.message);
  args.confirmLabel = std::move(request.confirmLabel);
  args.destructive = request.destructive;
  co_return co_await shell.confirm(std::move(args));
}

// The state's roads back to the page. The state may outlive the page (a
// sheet's action holds it): every road checks that the page is still there.
class TodoListPage::Roads : public ListNavigator {
 public:
  Roads(TodoListPage& page, platform::AliveToken alive) : page_(page), alive_(std::move(alive)) {}
  void openList(TodoNodePtr list) override {
    if (alive_) page_.pushList(list);
  }
  bool opensDetail() const override { return alive_ && page_.onOpenDetail_; }
  void openDetail(TodoNodePtr node, theme::Argb color) override {
    if (alive_) page_.openDetail(node, color);
  }
  bool goBack() override {
    auto* shell = alive_ ? widgets::AppShell::of(page_) : nullptr;
    return shell && shell->navigator().canPop() && shell->navigator().pop();
  }
  void showPane(int page) override {
    if (alive_) page_.animateAxisTo(page);
  }
  bool openAddRowAtTop() override {
    if (alive_) page_.openAddRow(false);
    return true;
  }
  void pickTheme(TodoNodePtr node) override {
    if (alive_ && node) page_.pickColorOf(node);
  }
  bool picksRecurrence() const override { return true; }
  void pickRecurrence(TodoNodePtr node) override {
    if (!alive_) return;
    pickers::pickAndApplyRecurrence(page_, node, page_.deps_.clock.nowMs(),
                                    page_.deps_.settings.recurResetAssignee(), page_.afterPick_);
  }
  void scrollToHighlight() override {
    if (!alive_) return;
    page_.rebuild();
    page_.scrollToHighlight();
  }
  void scrollToTop(double durationMs) override {
    if (!alive_) return;
    page_.rebuild();
    page_.animateScrollTo(0, durationMs);
  }
  bool themeChanged(int64_t themeIndex) override {
    if (!alive_ || !page_.onThemeChanged_) return false;
    page_.onThemeChanged_(themeIndex);
    return true;
  }
  void stateChanged() override {
    if (alive_) page_.scheduleRebuild();
  }

 private:
  TodoListPage& page_;
  platform::AliveToken alive_;
};

TodoListPage::TodoListPage(Options options, ListDependencies deps)
    : onChanged_(options.onChanged),
      onOpenDetail_(options.onOpenDetail),
      composeInstance_(options.composeInstance),
      onResync_(options.onResync),
      onThemeChanged_(options.onThemeChanged),
      deps_(deps),
      rowDrag_({.view = &rowsLayout_,
                .adjustment = adjustment_,
                .rowTop = [this](size_t i) { return offsets_[i]; },
                .placeRows = [this] { bindVisibleRows(); }}) {
  ui::installListCss();
  set_name(options.isRoot ? "tamlo-list-page-root" : "tamlo-list-page");
  buildState(options);
  buildAxis();
  buildListHeader(options.isRoot);
  buildRowsArea();
  buildAddStrip();
  buildEdges(options.isRoot);
  buildPressGate();
  buildRenameStrip();
  buildSubscriptions();
  // Over the edge strips: the disc takes its clicks where it is shown.
  buildHoverLine();
  show_all();
  rebuild();
}

// The state with its ports: what the caller gave, and the page's own dialog,
// snack bars and texts where none was given.
void TodoListPage::buildState(Options& options) {
  const platform::AliveToken alive = lifetime_.token();
  ListPorts ports = std::move(options.ports);
  if (!ports.confirm) {
    ports.confirm = [this, alive](ConfirmRequest request) {
      return askOnShell(this, alive, std::move(request));
    };
  }
  if (!ports.messenger)
    ports.messenger = std::make_shared<widgets::ShellMessenger>(*this, ui::kUndoSnackClass);
  // A language switch replaces the catalogue: the state reads the current one.
  if (!ports.texts) ports.texts = [] { return ui::textsShared(); };
  state_ = std::make_shared<TodoListPageState>(
      TodoListPageState::Inputs{options.node, options.rootNode, options.isRoot, options.onChanged}, deps_,
      std::move(ports), std::make_shared<Roads>(*this, alive));
  paneActions_ = std::make_unique<SidePaneActions>(*state_, onChanged_);
  takeAppearance();
  bandColor_ = state_->slotColor(0);
  searchBandColor_ = theme::lerpColor(bandColor_, 0xFF000000, 0.3);
  header_.queue_draw();
  // The pickers write into the node; the page redraws and reports it.
  afterPick_ = [this, alive](bool changed) {
    if (!alive || !changed) return;
    if (onChanged_) onChanged_();
    refresh();
  };
}

// The five panes on the axis: the list in the middle, placeholders in the
// side slots until a pane registers.
void TodoListPage::buildAxis() {
  const char* paneNames[] = {"tamlo-pane-trash", "tamlo-pane-templates", "", "tamlo-pane-tasks",
                             "tamlo-pane-times"};
  const std::string paneTitles[] = {ui::texts().trashPageTitle(), ui::texts().vorlagenPageTitle(), "",
                                    ui::texts().duePageTitle(), ui::texts().timesPageTitle()};
  for (int p = 0; p < 5; ++p) {
    if (p == PageAxis::kList) {
      panes_[p] = &listPane_;
      continue;
    }
    auto* pane = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    pane->set_name(paneNames[p]);
    pane->get_style_context()->add_class(theme::kCssPage);
    auto* head = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    head->set_margin_start(16);
    head->set_margin_end(16);
    head->set_margin_top(19);
    auto* back = Gtk::make_managed<Gtk::Button>(p < PageAxis::kList ? "›" : "‹");
    back->set_relief(Gtk::RELIEF_NONE);
    back->set_name(std::string(paneNames[p]) + "-back");
    back->signal_clicked().connect([this] { animateAxisTo(PageAxis::kList); });
    auto* label = Gtk::make_managed<Gtk::Label>(paneTitles[p]);
    label->get_style_context()->add_class("tamlo-pane-title");
    label->get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textStrong));
    label->set_xalign(p < PageAxis::kList ? 0 : 1);
    if (p < PageAxis::kList) {
      head->pack_start(*label, true, true);
      head->pack_end(*back, false, false);
    } else {
      head->pack_start(*back, false, false);
      head->pack_start(*label, true, true);
    }
    pane->pack_start(*head, false, false);
    panes_[p] = pane;
  }
  for (auto* pane : panes_) axis_.put(*pane, 0, 0);
  add(axis_);
}

void TodoListPage::buildListHeader(bool isRoot) {
  // The list pane: header, then the list area.
  listPane_.get_style_context()->add_class(theme::kCssPage);
  // The band's padding (19 above, 8 below, 16 aside) comes from its CSS class,
  // so that the band's colour fills it too: 52 for the button row inside.
  // On the root a free strip 16 high under the buttons holds the page dots,
  // clear of the search bar and the rows below.
  header_.set_size_request(-1, 19 + 52 + 8 + (isRoot ? 16 : 0));
  // The band is painted in the list's first slot colour: the header's white
  // buttons and title read on it in every mode.
  header_.get_style_context()->add_class("tamlo-list-band");
  if (isRoot) header_.get_style_context()->add_class("tamlo-list-band-dots");
  paintIn(header_, bandColor_);
  if (!isRoot) {
    header_.pack_start(*widgets::makeHeaderBackButton(
                           [this] {
                             if (auto* shell = widgets::AppShell::of(*this)) shell->navigator().pop();
                           },
                           false),
                       false, false);
  }
  title_.set_name("tamlo-list-title");
  title_.set_xalign(0);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  title_.get_style_context()->add_class("tamlo-list-title");
  title_.get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textStrong));
  // Stacked marks of another member's title stay inside the title's box.
  title_.signal_draw().connect(
      [this](const Cairo::RefPtr<Cairo::Context>& cr) {
        cr->rectangle(0, 0, title_.get_allocated_width(), title_.get_allocated_height());
        cr->clip();
        return false;
      },
      false);
  if (isRoot) {
    header_.pack_start(title_, true, true);
  } else {
    // A pushed list shows its title in the header under the band.
    header_.pack_start(*Gtk::make_managed<Gtk::Box>(), true, true);
  }
  widgets::HeaderIconButton::Options add;
  add.icon = "list-add-symbolic";
  add.onTap = [this] { openAddRow(deps_.settings.addToBottom()); };
  addButton_ = Gtk::make_managed<widgets::HeaderIconButton>(std::move(add));
  addButton_->set_name("tamlo-list-add");
  header_.pack_end(*addButton_, false, false);
  listPane_.pack_start(header_, false, false);
  buildHeaderChrome();
  if (!isRoot) buildListTitleHeader();
}

void TodoListPage::buildRowsArea() {
  scroller_.set_name("tamlo-list-scroller");
  scroller_.pack_start(rowsLayout_, true, true);
  scroller_.pack_start(scrollbar_, false, false);
  // The right edge strip lies where a scrollbar would be; the wheel, the
  // touchpad and the keyboard scroll the list.
  scrollbar_.set_no_show_all(true);
  listArea_.add(scroller_);
  buildWheel();
  buildInsertGestures();
  buildAxisDrag();
  listPane_.pack_start(topPull_.area, false, false);
  listPane_.pack_start(listArea_, true, true);
  listPane_.pack_start(bottomPull_.area, false, false);
  buildPullBands();
  adjustment_->signal_value_changed().connect([this] { bindVisibleRows(); });
  rowsLayout_.signal_size_allocate().connect([this](Gtk::Allocation& a) {
    if (a.get_width() == layoutWidth_ && a.get_height() == layoutHeight_) return;
    layoutWidth_ = a.get_width();
    layoutHeight_ = a.get_height();
    Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
      if (alive) bindVisibleRows();
    });
  });
}

void TodoListPage::buildAddStrip() {
  // The add row's strip lives in the rows layout at the add row's place.
  addStrip_.set_name("tamlo-add-strip");
  addStrip_.set_no_show_all(true);
  addStrip_.get_style_context()->add_class("tamlo-add-strip");
  addEntry_.set_name("tamlo-add-entry");
  addEntry_.set_placeholder_text(ui::texts().newEntryHint());
  addEntry_.signal_activate().connect([this] { commitAddRow(); });
  addEntry_.signal_changed().connect([this] { updateAddStrip(); });
  widgets::keepVerticalArrows(addEntry_);
  addEntry_.signal_key_press_event().connect(
      [this](GdkEventKey* e) {
        if (e->keyval == GDK_KEY_Tab || e->keyval == GDK_KEY_ISO_Left_Tab) {
          // The strip may move to another slot: follow it and keep typing.
          state_->toggleAddType();
          showOpenedAddRow();
          return true;
        }
        if (e->keyval == GDK_KEY_Escape) {
          cancelAddRow();
          return true;
        }
        return false;
      },
      false);
  kindButton_.set_name("tamlo-add-kind");
  kindButton_.set_relief(Gtk::RELIEF_NONE);
  kindButton_.set_focus_on_click(false);
  kindButton_.set_image(kindIcon_);
  kindButton_.set_always_show_image(true);
  kindButton_.signal_clicked().connect([this] {
    state_->toggleAddType();
    showOpenedAddRow();
  });
  commitButton_.set_name("tamlo-add-commit");
  commitButton_.set_label("↵");
  commitButton_.set_relief(Gtk::RELIEF_NONE);
  commitButton_.signal_clicked().connect([this] { commitAddRow(); });
  closeButton_.set_name("tamlo-add-close");
  closeButton_.set_label("✕");
  closeButton_.set_relief(Gtk::RELIEF_NONE);
  closeButton_.signal_clicked().connect([this] {
    state_->closeAddRow();
    afterAddRowClosed(nullptr);
  });
  // The strip spans the list in its slot's colour; its controls keep clear
  // of the edge strips.
  addEntry_.set_margin_start(36);
  closeButton_.set_margin_end(36);
  paintIn(addStrip_, stripColor_);
  auto* addField = Gtk::make_managed<widgets::EntryHint>(addEntry_);
  addStrip_.pack_start(*addField, true, true);
  addStrip_.pack_start(kindButton_, false, false);
  addStrip_.pack_start(commitButton_, false, false);
  addStrip_.pack_start(closeButton_, false, false);
  // The strip itself is shown by bindVisibleRows; its contents always.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{addField, &addEntry_, &kindButton_,
                                                            &commitButton_, &closeButton_}) {
    w->show();
  }
  rowsLayout_.put(addStrip_, 0, 0);
  suggestions_.set_name("tamlo-add-suggestions");
  suggestions_.get_style_context()->add_class("tamlo-add-suggestions");
  suggestions_.set_halign(Gtk::ALIGN_CENTER);
  suggestions_.set_valign(Gtk::ALIGN_START);
  suggestions_.set_margin_top(68);
  suggestions_.set_margin_bottom(68);
  suggestions_.set_max_children_per_line(6);
  suggestions_.set_selection_mode(Gtk::SELECTION_NONE);
  suggestions_.set_no_show_all(true);
  listArea_.add_overlay(suggestions_);
}

void TodoListPage::buildEdges(bool isRoot) {
  // Edge strips: the root moves the axis, a pushed page goes back.
  auto dragUpdate = [this](double dx) {
    state_->onSwipeDragUpdate(dx, width_);
    placePanes();
  };
  auto dragEnd = [this](double velocity) {
    const auto outcome = state_->onSwipeDragEnd(velocity);
    if (outcome.page) animateAxisTo(*outcome.page);
    if (outcome.goBack) {
      if (auto* shell = widgets::AppShell::of(*this); shell && shell->navigator().canPop())
        shell->navigator().pop();
    }
  };
  widgets::NavEdge::Options left;
  left.left = true;
  left.onTap = [this, isRoot] {
    if (!edgesTakeTaps()) return;
    if (isRoot) {
      animateAxisTo(state_->toggleLeftTarget());
    } else if (auto* shell = widgets::AppShell::of(*this); shell && shell->navigator().canPop()) {
      shell->navigator().pop();
    }
  };
  left.onDragUpdate = dragUpdate;
  left.onDragEnd = dragEnd;
  left.onDragCancel = [this] {
    const auto outcome = state_->onSwipeDragCancel();
    if (outcome.page) animateAxisTo(*outcome.page);
  };
  auto* leftEdge = Gtk::make_managed<widgets::NavEdge>(left);
  leftEdge->set_name("tamlo-list-edge-left");
  leftEdge->set_halign(Gtk::ALIGN_START);
  leftEdge->set_size_request(30, -1);
  listArea_.add_overlay(*leftEdge);
  leftEdge_ = leftEdge;
  if (isRoot) {
    widgets::NavEdge::Options right = left;
    right.left = false;
    right.onTap = [this] {
      if (edgesTakeTaps()) animateAxisTo(state_->toggleRightTarget());
    };
    auto* rightEdge = Gtk::make_managed<widgets::NavEdge>(right);
    rightEdge->set_name("tamlo-list-edge-right");
    rightEdge->set_halign(Gtk::ALIGN_END);

    rightEdge->set_size_request(30, -1);
    listArea_.add_overlay(*rightEdge);
    rightEdge_ = rightEdge;

    dots_ = Gtk::make_managed<widgets::PageDots>(
        PageAxis::kList, 5,
        [this](int page) {
          if (!state_->addRowOpen() && !state_->renamingId()) animateAxisTo(page);
        },
        0xFFFFFFFF);
    dots_->set_name("tamlo-page-dots");
    dots_->set_valign(Gtk::ALIGN_START);
    dots_->set_halign(Gtk::ALIGN_FILL);
    dots_->set_margin_top(static_cast<int>(pageDotsTop(0)));
    add_overlay(*dots_);
  }
}

void TodoListPage::buildPressGate() {
  signal_size_allocate().connect([this](Gtk::Allocation& a) {
    if (a.get_width() == width_ && a.get_height() == height_) return;
    width_ = a.get_width();
    height_ = a.get_height();
    Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
      if (alive) {
        updateHeader();
        placePanes();
        bindVisibleRows();
      }
    });
  });
  // Every primary press passes here first. While adding, a press anywhere
  // beside the strip ends the entry (typed text is kept) and is spent: no
  // row, chevron or button under it acts on its release. Elsewhere in the
  // list pane a press gives the page the keyboard back, wherever it went.
  outsideTap_ = Gtk::GestureMultiPress::create(*this);
  outsideTap_->set_propagation_phase(Gtk::PHASE_CAPTURE);
  outsideTap_->signal_pressed().connect([this](int, double x, double y) {
    tapSpent_ = false;
    if (state_->addRowOpen() && !insideOf(addStrip_, x, y) && !insideOf(suggestions_, x, y)) {
      outsideTap_->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
      tapSpent_ = true;
      dismissAddRow();
      return;
    }
    // The chevrons rest while a row is renamed; a press on them keeps the field.
    if (state_->renamingId() && onEdgeStrip(x, y)) {
      outsideTap_->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
      tapSpent_ = true;
      return;
    }
    if (insideOf(listPane_, x, y) && !insideAnyField(x, y) && !is_focus()) grab_focus();
  });
  set_can_focus(true);
  // A page that appears takes the keyboard, so typing starts an entry.
  signal_map().connect([this] { grab_focus(); });
  signal_key_press_event().connect([this](GdkEventKey* e) { return onKey(e); }, false);
  signal_hierarchy_changed().connect([this](Gtk::Widget*) { trackWindowKeys(); });
}

void TodoListPage::buildSubscriptions() {
  if (deps_.treeChanges) treeSub_ = ListenerSubscription(*deps_.treeChanges, [this] { scheduleRebuild(); });
  settingsSub_ = ListenerSubscription(deps_.settings, [this] { scheduleRebuild(); });
  themeSub_ = ListenerSubscription(deps_.theme, [this] { scheduleRebuild(); });
  // A team renamed or its roles changed shows on the rows' badges at once.
  if (deps_.teamMembers) teamsSub_ = ListenerSubscription(*deps_.teamMembers, [this] { scheduleRebuild(); });
  if (auto settings = Gtk::Settings::get_default()) {
    textScaleSub_ = settings->property_gtk_xft_dpi().signal_changed().connect([this] { scheduleRebuild(); });
  }
}

// The list's roads for the entries of its context sheet.
class TodoListPage::MenuSite final : public ContextSite {
 public:
  explicit MenuSite(TodoListPage& page) : page_(page) {}
  Gtk::Widget& anchor() override { return page_; }
  TodoNodePtr root() const override { return page_.state_->root(); }
  bool timing(const TodoNode& node) const override {
    const auto running = page_.state_->runningEntry();
    return timerRunsOn(node.id, running ? &*running : nullptr);
  }
  std::function<void(bool)> afterPick() override { return page_.afterPick_; }
  void tapTimer(const TodoNodePtr& node) override { page_.state_->tapTimer(node); }
  void toggleDone(const TodoNodePtr& node) override { page_.state_->guardedToggle(node).detach("list-menu"); }
  void toggleFavorite(const TodoNodePtr& node) override { page_.state_->toggleFavorite(node); }
  void openNotes(const TodoNodePtr& node) override {
    page_.openDetail(node, page_.state_->colorForNode(*node));
  }
  void openMovePicker(const TodoNodePtr& node) override { page_.showMovePicker(node); }
  void rename(const TodoNodePtr& node) override { page_.state_->startRename(node); }
  void remove(const TodoNodePtr& node) override { page_.state_->swipeLeft(node).detach("list-menu"); }

 private:
  TodoListPage& page_;
};

TodoListPage::~TodoListPage() {
  if (tickId_) remove_tick_callback(tickId_);
  rowDrag_.end(false);
  for (auto* c : {&windowPress_, &windowRelease_, &windowFocusOut_, &windowButton_}) c->disconnect();
  textScaleSub_.disconnect();
  disposeUndo();
}

void TodoListPage::disposeUndo() {
  state_->undoController().dispose(state_->messenger());
}

void TodoListPage::buildRenameStrip() {
  renameStrip_.set_name("tamlo-rename-strip");
  renameStrip_.set_no_show_all(true);
  renameStrip_.get_style_context()->add_class("tamlo-add-strip");
  paintIn(renameStrip_, renameColor_);
  renameEntry_.set_name("tamlo-rename-entry");
  // The field's text has the size of the row title it stands over.
  renameEntry_.get_style_context()->add_class("tamlo-row-title");
  renameEntry_.set_margin_start(36);
  renameEntry_.signal_activate().connect([this] { endRename(true); });
  widgets::keepVerticalArrows(renameEntry_);
  renameEntry_.signal_key_press_event().connect(
      [this](GdkEventKey* e) {
        if (e->keyval == GDK_KEY_Tab || e->keyval == GDK_KEY_ISO_Left_Tab) {
          const std::string text = renameEntry_.get_text();
          renamingShown_.reset();
          state_->renameTab(text, e->keyval == GDK_KEY_ISO_Left_Tab || (e->state & GDK_SHIFT_MASK));
          rebuild();
          grab_focus();
          return true;
        }
        if (e->keyval == GDK_KEY_Escape) {
          endRename(false);
          return true;
        }
        return false;
      },
      false);
  // Focus moving elsewhere in the window keeps the typed title. A window
  // that goes inactive keeps the field as the window's focus: the rename
  // waits for the user's return.
  renameEntry_.signal_focus_out_event().connect([this](GdkEventFocus*) {
    if (renamingShown_) {
      Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
        if (alive && renamingShown_ && !renameEntry_.is_focus()) endRename(true);
      });
    }
    return false;
  });
  renameCommit_.set_label("↵");
  renameCommit_.set_relief(Gtk::RELIEF_NONE);
  renameCommit_.set_focus_on_click(false);
  renameCommit_.signal_clicked().connect([this] { endRename(true); });
  renameClose_.set_label("✕");
  renameClose_.set_relief(Gtk::RELIEF_NONE);
  renameClose_.set_focus_on_click(false);
  renameClose_.set_margin_end(36);
  renameClose_.signal_clicked().connect([this] { endRename(false); });
  auto* renameField = Gtk::make_managed<widgets::EntryHint>(renameEntry_);
  renameStrip_.pack_start(*renameField, true, true);
  renameStrip_.pack_start(renameCommit_, false, false);
  renameStrip_.pack_start(renameClose_, false, false);
  for (Gtk::Widget* w :
       std::initializer_list<Gtk::Widget*>{renameField, &renameEntry_, &renameCommit_, &renameClose_})
    w->show();
  rowsLayout_.put(renameStrip_, 0, 0);
}

void TodoListPage::setNode(TodoNodePtr node) {
  // The same node again (its tree was saved or pulled meanwhile) keeps what
  // is being typed: clearing it cut the first letters off an entry.
  if (node != state_->node()) addEntry_.set_text("");
  state_->setNode(std::move(node));
  placePanes();
}

void TodoListPage::setSession(ListSession session) {
  if (session == state_->session()) return;
  state_->setSession(std::move(session));
  refresh();
}

void TodoListPage::takeAppearance() {
  auto appearance = state_->appearance();
  appearance.themeMode = deps_.theme.effectiveMode();
  appearance.rowHeight = taskRowHeight(desktopTextScale());
  state_->setAppearance(appearance);
}

size_t TodoListPage::boundRowCount() const {
  return static_cast<size_t>(
      std::count_if(pool_.begin(), pool_.end(), [](auto* w) { return w->get_visible(); }));
}

bool TodoListPage::onEdgeStrip(double x, double y) {
  return (leftEdge_ && insideOf(*leftEdge_, x, y)) || (rightEdge_ && insideOf(*rightEdge_, x, y));
}

bool TodoListPage::insideAnyField(double x, double y) {
  for (Gtk::Widget* field : std::initializer_list<Gtk::Widget*>{&addStrip_, &suggestions_, &renameStrip_,
                                                                &searchBar_, &titleRenameScroll_})
    if (insideOf(*field, x, y)) return true;
  return false;
}

bool TodoListPage::insideOf(Gtk::Widget& w, double x, double y) {
  int wx = 0, wy = 0;
  if (!w.get_visible() || !translate_coordinates(w, static_cast<int>(x), static_cast<int>(y), wx, wy))
    return false;
  return wx >= 0 && wy >= 0 && wx < w.get_allocated_width() && wy < w.get_allocated_height();
}

void TodoListPage::scheduleRebuild() {
  if (rebuildQueued_) return;
  rebuildQueued_ = true;
  Glib::signal_idle().connect_once(
      [this, alive = lifetime_.token()] {
        if (alive) {
          rebuildQueued_ = false;
          rebuild();
        }
      },
      Glib::PRIORITY_HIGH_IDLE);
}

void TodoListPage::rebuild() {
  rebuildQueued_ = false;
  if (!state_->node()) return;
  takeAppearance();
  // The band follows the list's colour and the theme mode; the search band
  // under it is the same colour 30 % toward black.
  if (const auto band = state_->slotColor(0); band != bandColor_) {
    bandColor_ = band;
    searchBandColor_ = theme::lerpColor(band, 0xFF000000, 0.3);
    header_.queue_draw();
    searchBand_.queue_draw();
  }
  title_.set_text(widgets::displayText(state_->node()->text, kHeaderTitleLimits));
  addButton_->set_visible(state_->canAddHere());
  updateHeader();
  // One walk over the children serves the rows, the slot count and the done count.
  const auto sets = state_->rowSets();
  auto appearance = state_->appearance();
  appearance.sharedSectionHeight = sharedSectionHeight(rowsWidth());
  state_->setAppearance(appearance);
  rows_ = state_->rows(sets);
  ++generation_;
  totalSlots_ = state_->totalSlots(sets);
  doneCount_ = static_cast<int64_t>(sets.done.size());
  clearableCount_ = static_cast<int64_t>(state_->clearable(sets).size());
  offsets_.assign(rows_.size() + 1, 0);
  for (size_t i = 0; i < rows_.size(); ++i) offsets_[i + 1] = offsets_[i] + rows_[i].height;
  syncRowDrag();
  updateAddStrip();
  updateRename();
  updateListTitleHeader();
  bindVisibleRows();
  // The edges do nothing while adding or renaming; they say so.
  const bool edgesRest = state_->addRowOpen() || state_->renamingId();
  for (auto* edge : {leftEdge_, rightEdge_}) {
    if (edge) edge->set_opacity(edgesRest ? 0.3 : 1.0);
  }
  updatePanes();
  rowsShown_.emit(rows_.size());
}

// The list pane is as wide as the page; the layout's own allocation may lag.
int TodoListPage::rowsWidth() {
  return std::max({1, rowsLayout_.get_allocated_width(), width_ - scrollbar_.get_allocated_width()});
}

void TodoListPage::bindVisibleRows() {
  const int width = rowsWidth();
  const double total = offsets_.empty() ? 0 : offsets_.back();
  const double view = std::max(1, rowsLayout_.get_allocated_height());
  auto adj = adjustment_;
  adj->set_upper(total);
  adj->set_page_size(std::min(view, total));
  adj->set_page_increment(view * 0.9);
  if (adj->get_value() > std::max(0.0, total - view)) adj->set_value(std::max(0.0, total - view));
  const double top = adj->get_value();
  const double bottom = top + view;
  const double margin = kOverscanRows * state_->appearance().rowHeight;
  auto first = std::upper_bound(offsets_.begin(), offsets_.end() - 1, top - margin);
  size_t begin = first == offsets_.begin() ? 0 : static_cast<size_t>(first - offsets_.begin() - 1);
  bool stripPlaced = false;
  // Rows still in view keep their widget (only moved); entering rows take the
  // widgets that left, so a scroll step rebinds only a row or two.
  std::vector<size_t> visible;
  for (size_t i = begin; i < rows_.size() && offsets_[i] < bottom + margin; ++i) visible.push_back(i);
  std::unordered_map<std::string, widgets::TaskRowWidget*> kept;
  // The dragged row keeps its widget wherever it is: the widget holds the drag.
  if (rowDrag_.active()) {
    rowDrag_.updateTarget();
    const size_t dragged = rowDrag_.draggedRow();
    if (std::find(visible.begin(), visible.end(), dragged) == visible.end()) visible.push_back(dragged);
    kept[rowDrag_.key()] = rowDrag_.widget();
  }
  std::unordered_set<std::string> wanted;
  for (size_t i : visible) wanted.insert(rows_[i].key);
  std::vector<widgets::TaskRowWidget*> spare;
  for (auto* w : pool_) {
    if (rowDrag_.active() && w == rowDrag_.widget()) continue;
    if (w->generation == generation_ && w->get_visible() && wanted.count(w->boundKey()) &&
        !kept.count(w->boundKey())) {
      kept[w->boundKey()] = w;
    } else {
      spare.push_back(w);
    }
  }
  std::unordered_set<widgets::TaskRowWidget*> shown;
  for (size_t i : visible) {
    const auto& row = rows_[i];
    const double rowTop = rowDrag_.displayedTop(i);
    const auto span = widgets::pixelSpan(rowTop, rowTop + row.height, top);
    const int y = span.y;
    // The strips stand where the add row and the row being renamed are.
    if (row.kind == ListRowKind::addRow || row.kind == ListRowKind::sharedSection) continue;
    if (row.node && renamingShown_ == row.node->id) {
      rowsLayout_.move(renameStrip_, 0, y);
      renameStrip_.set_size_request(width, span.height);
      renameColor_ =
          row.kind == ListRowKind::doneRow ? state_->doneColor() : state_->slotColorOf(row.slot, totalSlots_);
      continue;
    }
    widgets::TaskRowWidget* w = nullptr;
    if (auto found = kept.find(row.key); found != kept.end()) {
      w = found->second;
      if (w->generation != generation_) {
        w->bind(viewFor(row));
        w->generation = generation_;
      }
    } else {
      if (spare.empty()) {
        w = Gtk::make_managed<widgets::TaskRowWidget>();
        rowsLayout_.put(*w, 0, 0);
        pool_.push_back(w);
      } else {
        w = spare.back();
        spare.pop_back();
      }
      w->bind(viewFor(row));
      w->generation = generation_;
    }
    rowsLayout_.move(*w, 0, y);
    int rw = 0, rh = 0;
    w->get_size_request(rw, rh);
    if (rw != width || rh != span.height) w->set_size_request(width, span.height);
    w->show();
    shown.insert(w);
  }
  for (auto* w : spare) {
    if (!shown.count(w)) w->hide();
  }
  // Rows shown later map above it; the dragged row stays on top.
  if (rowDrag_.active() && rowDrag_.widget()->get_window()) rowDrag_.widget()->get_window()->raise();
  // The open strip stays placed even out of view, so its field keeps the focus.
  for (size_t i = 0; state_->addRowOpen() && i < rows_.size(); ++i) {
    if (rows_[i].kind != ListRowKind::addRow) continue;
    const auto span = widgets::pixelSpan(offsets_[i], offsets_[i + 1], top);
    rowsLayout_.move(addStrip_, 0, span.y);
    addStrip_.set_size_request(width, span.height);
    stripColor_ = state_->slotColorOf(rows_[i].slot, totalSlots_);
    addStrip_.queue_draw();
    stripPlaced = true;
  }
  addStrip_.set_visible(stripPlaced);
  placeSharedSection(width, top);
  placeHoverLine();
  placePullBands();
}

widgets::TaskRowView TodoListPage::viewFor(const ListRow& row) {
  using Mode = widgets::TaskRowView::Mode;
  widgets::TaskRowView v;
  v.key = row.key;
  auto guarded = [alive = lifetime_.token()](auto f) {
    return [alive, f = std::move(f)](auto... args) {
      if (alive) f(args...);
    };
  };
  // A tap whose press already acted (closed the add row, pulled) does nothing,
  // nor one that lands after a side pane came over the list.
  auto tap = [this, alive = lifetime_.token()](auto f) {
    return [this, alive, f = std::move(f)] {
      if (alive && !tapSpent_ && state_->listPaneTakesInput()) f();
    };
  };
  switch (row.kind) {
    case ListRowKind::divider:
      v.mode = Mode::divider;
      v.color = deps_.theme.palette().borderSoft();
      return v;
    case ListRowKind::showDone:
      v.mode = Mode::showDone;
      v.color = 0;
      v.expanded = state_->showDone();
      v.title = state_->showDone() ? ui::texts().hideDone() : ui::texts().showDone(doneCount_);
      v.onOpen = tap([this] {
        state_->setShowDone(!state_->showDone());
        scheduleRebuild();
      });
      return v;
    case ListRowKind::clearPill:
      v.mode = Mode::pill;
      v.color = 0;
      v.title = ui::texts().deleteCompletedAction(clearableCount_);
      v.onOpen = tap([this] { state_->clearCompleted(); });
      return v;
    default:
      break;
  }
  const auto node = row.node;
  const bool isDone = row.kind == ListRowKind::doneRow;
  v.mode = isDone ? Mode::done : (node->isList ? Mode::list : Mode::task);
  v.title = node->text;
  v.color = isDone ? state_->doneColor() : state_->slotColorOf(row.slot, totalSlots_);
  v.textShadows = textShadowCount(v.color);
  v.folderColor = folderIconColor(
      theme::resolveNodeTheme(node->themeIndex, node->customColorTop, node->customColorBottom).top, v.color);
  v.favorite = node->isFavorite;
  v.highlighted = state_->highlightedId() == node->id;
  v.controls = state_->rowControls(*node, isDone);
  v.swipe = state_->swipeRights(*node);
  v.swipeRightBackground = rowSwipeBackground(ui::texts(), isDone, 1);
  v.swipeLeftBackground = rowSwipeBackground(ui::texts(), isDone, -1);
  if (node->isList && !isDone) {
    v.openChildren = static_cast<int>(openChildCount(*node));
    v.onOpen = tap([this, node] { pushList(node); });
    if (deps_.openShareSettings) v.onManageAccess = tap([this, node] { deps_.openShareSettings(node); });
  }
  if (!node->isList) {
    // A done task's title opens nothing; its badge icon still does.
    auto open = tap([this, node, color = v.color] { openDetail(node, color); });
    if (!isDone) v.onOpen = open;
    v.onBadge = open;
  }
  v.onSwipe = guarded([this, node, isDone](int direction) {
    if (direction > 0) {
      state_->swipeRight(node, isDone).detach("list-swipe");
    } else {
      state_->swipeLeft(node).detach("list-swipe");
    }
  });
  v.onDelete = tap([this, node] { state_->quickDelete(node).detach("list-delete"); });
  v.onTimer = tap([this, node] { state_->tapTimer(node); });
  v.onFavorite = tap([this, node] { state_->toggleFavorite(node); });
  v.onContext = guarded([this, node] { showContextMenu(node); });
  // A double tap renames in place; rows the user may not change open at once.
  if (!isDone && state_->canEdit(*node)) v.onDoubleTap = tap([this, node] { state_->startRename(node); });
  v.onHandleDrag = guarded([this, key = row.key](widgets::TaskRowView::HandlePhase phase, double rootY) {
    onHandleDrag(key, phase, rootY);
  });
  return v;
}

// Every entry closes the sheet first, after its own click has ended.
void TodoListPage::addSheetEntry(Gtk::Box& sheet, Gtk::Button* entry, std::function<void()> action) {
  entry->signal_clicked().connect([this, action = std::move(action), alive = lifetime_.token()] {
    Glib::signal_idle().connect_once([this, action, alive] {
      if (!alive) return;
      if (auto* shell = widgets::AppShell::of(*this)) shell->closeSheet();
      action();
    });
  });
  sheet.pack_start(*entry, false, false);
}

void TodoListPage::showContextMenu(const TodoNodePtr& node) {
  auto* shell = widgets::AppShell::of(*this);
  if (!shell || state_->addRowOpen() || state_->renamingId()) return;
  auto* sheet = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  sheet->set_name("tamlo-context-menu");
  sheet->set_margin_top(8);
  sheet->set_margin_bottom(16);
  if (!menuSite_) menuSite_ = std::make_unique<MenuSite>(*this);
  const ContextEntries& entries = deps_.contextEntries ? *deps_.contextEntries : ownEntries_;
  addContextRows(entries, state_->contextMenuInputs(*node), *menuSite_, node, "tamlo-context",
                 [this, sheet](Gtk::Button* row, std::function<void()> action) {
                   addSheetEntry(*sheet, row, std::move(action));
                 });
  sheet->show_all();
  shell->showSheet(sheet);
}

void TodoListPage::showMovePicker(const TodoNodePtr& node) {
  auto* shell = widgets::AppShell::of(*this);
  if (!shell) return;
  const auto& t = ui::texts();
  auto* sheet = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  sheet->set_name("tamlo-move-picker");
  sheet->set_margin_bottom(16);
  auto* title = Gtk::make_managed<Gtk::Label>(t.moveToTitle());
  title->set_xalign(0);
  title->set_margin_start(24);
  title->set_margin_top(12);
  title->set_margin_bottom(8);
  title->get_style_context()->add_class("tamlo-sheet-title");
  sheet->pack_start(*title, false, false);
  auto state = state_;
  for (const auto& d : moveDestinations(state_->root(), *node)) {
    const bool root = d.depth == 0;
    const std::string label = root ? t.moveToRootList() : d.node->text;
    auto* row = sheetRow(root ? "tamlo-move-root" : "tamlo-move-" + widgets::displayText(label, kNameLimits),
                         root ? "go-home-symbolic" : "folder-symbolic", label, 24 + 16 * d.depth);
    if (d.current) {
      // The node's own place: shown, faint, and no choice.
      row->set_sensitive(false);
      if (auto* box = dynamic_cast<Gtk::Box*>(row->get_child())) {
        // The theme colours button labels alike whether or not they can be chosen.
        for (auto* part : box->get_children()) {
          part->get_style_context()->remove_class(theme::cssForegroundClass(theme::PaletteRole::textStrong));
          part->get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textFaint));
        }
        auto* current = Gtk::make_managed<Gtk::Label>(t.moveCurrentLabel());
        current->set_name("tamlo-move-current");
        current->get_style_context()->add_class("tamlo-sheet-line");
        current->get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textFaint));
        box->pack_end(*current, false, false);
      }
      sheet->pack_start(*row, false, false);
      continue;
    }
    auto destination = d.node;
    addSheetEntry(*sheet, row, [state, node, destination] { state->moveItem(node, destination); });
  }
  sheet->show_all();
  shell->showSheet(sheet);
}

void TodoListPage::pushList(const TodoNodePtr& list) {
  auto* shell = widgets::AppShell::of(*this);
  if (!shell) return;
  Options options;
  options.node = list;
  options.rootNode = state_->root();
  options.isRoot = false;
  options.onChanged = onChanged_;
  options.onOpenDetail = onOpenDetail_;
  // The timer, the rights, the badges and mail reach the sub-list; the
  // dialog and the snack bars are the new page's own.
  options.ports.timer = state_->ports().timer;
  options.ports.permissions = state_->ports().permissions;
  options.ports.badges = state_->ports().badges;
  options.ports.mail = state_->ports().mail;
  options.composeInstance = composeInstance_;
  auto* page = Gtk::make_managed<TodoListPage>(options, deps_);
  // The session goes along: the share action needs the signed-in profile, a
  // sub-list of a shared list keeps the membership's rights, and a list the
  // user shares, with every list inside it, is shared with others. The
  // header's sync and invitation marks stay the root's.
  ListSession session = state_->session();
  session.syncing = false;
  session.pendingInvitations = false;
  page->setSession(std::move(session));
  // The same five panes and the badge as here, on the new page's own axis.
  if (composeInstance_) composeInstance_(*page);
  // The page slides out before it is removed: its offer ends as it leaves.
  shell->navigator().push(page, [page] { page->disposeUndo(); });
}

void TodoListPage::openDetail(const TodoNodePtr& node, uint32_t color) {
  if (!onOpenDetail_) return;
  DetailRequest request;
  request.node = node;
  request.color = color;
  request.onToggleDone = [this, node, alive = lifetime_.token()] {
    if (alive) state_->swipeRight(node, node->isDone).detach("detail-done");
  };
  request.onToggleFavorite = [this, node, alive = lifetime_.token()] {
    if (alive) state_->toggleFavorite(node);
  };
  request.onDelete = [this, node, alive = lifetime_.token()] {
    if (alive) state_->quickDelete(node).detach("detail-delete");
  };
  request.onClosed = [this, alive = lifetime_.token()] {
    if (!alive) return;
    refresh();
    grab_focus();
  };
  request.onMove = [this, node, alive = lifetime_.token()] {
    if (alive) showMovePicker(node);
  };
  if (state_->mailAvailable() && state_->ports().mail.showAddress) {
    request.onShowMailAddress = [show = state_->ports().mail.showAddress, node] { show(node); };
  }
  onOpenDetail_(std::move(request));
}

void TodoListPage::openAddRow(bool atBottom) {
  if (state_->openAddRow(atBottom)) showOpenedAddRow();
}

void TodoListPage::showOpenedAddRow() {
  rebuild();
  // Scroll so the strip shows: the top for slot 0, the end for the bottom.
  auto adj = adjustment_;
  const int slot = state_->inlineSlot();
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].kind != ListRowKind::addRow) continue;
    animateScrollTo(slot == 0 ? 0 : offsets_[i] + rows_[i].height / 2 - adj->get_page_size() / 2);
  }
  addEntry_.grab_focus_without_selecting();
}

void TodoListPage::commitAddRow() {
  afterAddRowClosed(state_->commit(addEntry_.get_text()));
}

void TodoListPage::dismissAddRow() {
  if (state_->addRowOpen()) afterAddRowClosed(state_->dismissAddRow(addEntry_.get_text()));
}

void TodoListPage::cancelAddRow() {
  state_->cancelAddRow();
  afterAddRowClosed(nullptr);
}

void TodoListPage::afterAddRowClosed(const TodoNodePtr& created) {
  addEntry_.set_text("");
  rebuild();
  if (created) scrollToRowOf(created);
  grab_focus();
}

void TodoListPage::scrollToRowOf(const TodoNodePtr& node) {
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].node != node) continue;
    auto adj = adjustment_;
    const double view = adj->get_page_size();
    if (offsets_[i] < adj->get_value() || offsets_[i + 1] > adj->get_value() + view)
      animateScrollTo(offsets_[i + 1] - view);
  }
}

void TodoListPage::updateAddStrip() {
  kindIcon_.set_from_icon_name(state_->addAsList() ? kListKindIcon : kTaskKindIcon, Gtk::ICON_SIZE_BUTTON);
  kindIcon_.set_pixel_size(20);
  kindButton_.set_tooltip_text(state_->addKindTooltip());
  const auto found = state_->addRowOpen() ? state_->suggestions(addEntry_.get_text(), state_->addAsList())
                                          : std::vector<std::string>{};
  if (found != shownSuggestions_) {
    shownSuggestions_ = found;
    for (auto* chip : suggestions_.get_children()) suggestions_.remove(*chip);
    for (const auto& title : found) {
      // A chip fills the field with its title; adding stays the user's choice.
      auto* chip = Gtk::make_managed<Gtk::Button>(widgets::displayText(title, kHeaderTitleLimits));
      chip->set_name("tamlo-suggestion-" + widgets::displayText(title, kNameLimits));
      chip->set_focus_on_click(false);
      chip->get_style_context()->add_class("tamlo-suggestion-chip");
      chip->signal_clicked().connect([this, title, alive = lifetime_.token()] {
        Glib::signal_idle().connect_once([this, title, alive] {
          if (!alive || !state_->addRowOpen()) return;
          addEntry_.set_text(title);
          addEntry_.grab_focus_without_selecting();
          addEntry_.set_position(-1);
        });
      });
      suggestions_.add(*chip);
      chip->show();
    }
  }
  suggestions_.set_valign(state_->addAtBottom() ? Gtk::ALIGN_END : Gtk::ALIGN_START);
  suggestions_.set_visible(!found.empty());
}

// Held keys are followed at the window, before any widget sees them: the
// page only gets the keys the focused field left, so it cannot tell on its
// own whether the Return that committed the add field is still held.
void TodoListPage::trackWindowKeys() {
  for (auto* c : {&windowPress_, &windowRelease_, &windowFocusOut_, &windowButton_}) c->disconnect();
  keysDown_.clear();
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (!window) return;
  windowPress_ = window->signal_key_press_event().connect(
      [this](GdkEventKey* e) {
        pressRepeats_ = !keysDown_.insert(e->hardware_keycode).second;
        return false;
      },
      false);
  windowRelease_ = window->signal_key_release_event().connect(
      [this](GdkEventKey* e) {
        keysDown_.erase(e->hardware_keycode);
        return false;
      },
      false);
  // A press that nothing under it took (the header beside its buttons, say)
  // never meets the page's gesture: it still takes the keyboard from a
  // running rename, which then ends with its text as on any press outside it.
  windowButton_ = window->signal_button_press_event().connect(
      [this](GdkEventButton* e) {
        if (e->button == 1 && renamingShown_ && renameEntry_.has_focus()) grab_focus();
        return false;
      },
      false);
  // Keys released while another window has the keyboard are never seen.
  windowFocusOut_ = window->signal_focus_out_event().connect(
      [this](GdkEventFocus*) {
        keysDown_.clear();
        return false;
      },
      false);
}

bool TodoListPage::onKey(GdkEventKey* e) {
  const bool repeat = std::exchange(pressRepeats_, false);
  if (addEntry_.has_focus() || renameEntry_.has_focus()) return false;
  // Keys belong to what is on top: a page under a sheet or dialog takes none.
  if (auto* shell = widgets::AppShell::of(*this); shell && (shell->sheetOpen() || shell->dialogOpen()))
    return true;
  // A held key's repeats are ignored here, and kept from the toolkit, which
  // would move the keyboard away from the page with them.
  if (repeat) return true;
  if (axisHeading_ && *axisHeading_ != PageAxis::kList) return true;
  if (e->keyval == GDK_KEY_comma && (e->state & GDK_CONTROL_MASK) && deps_.openAccountPage) {
    deps_.openAccountPage();
    return true;
  }
  const bool command = (e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0;
  ListKeyEvent key{listKeyOf(e->keyval), (e->state & GDK_SHIFT_MASK) != 0, (e->state & GDK_CONTROL_MASK) != 0,
                   repeat};
  if (key.key == ListKey::plus && command) key.key = ListKey::other;
  // Esc beside the add field drops what it holds, as in the field.
  if (key.key == ListKey::escape && state_->addRowOpen()) {
    cancelAddRow();
    return true;
  }
  // Keys the list does not know do nothing; typing starts no entry.
  return state_->handleKey(key);
}

void TodoListPage::scrollToHighlight() {
  if (!state_->highlightedId()) return;
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (!rows_[i].node || rows_[i].node->id != *state_->highlightedId()) continue;
    // Held keys move on before a smooth scroll ends: aim from where it is going.
    const double from = scrollAnim_.running() ? scrollAnim_.target() : adjustment_->get_value();
    const auto target =
        highlightScrollTarget(offsets_[i], offsets_[i + 1], from, adjustment_->get_page_size());
    if (target) animateScrollTo(*target);
    return;
  }
}

// The rename field stands over the row being renamed, as the add strip does.
void TodoListPage::updateRename() {
  const auto node = state_->renamingNode();
  if (!node || node == state_->node()) {
    renamingShown_.reset();
    renameStrip_.hide();
    return;
  }
  if (renamingShown_ != node->id) {
    renamingShown_ = node->id;
    renameEntry_.set_text(node->text);
    auto style = renameEntry_.get_style_context();
    if (node->isList) {
      style->add_class("tamlo-row-list-title");
    } else {
      style->remove_class("tamlo-row-list-title");
    }
    // Only a row inserted empty asks for its name.
    renameEntry_.set_placeholder_text(state_->pendingInlineId() == node->id ? ui::texts().newEntryHint()
                                                                            : "");
    renameStrip_.show();
    renameEntry_.grab_focus();
    renameEntry_.select_region(0, -1);
  }
}

// Ends whichever rename field shows: the title's or a row's.
void TodoListPage::endRename(bool commit) {
  std::string text;
  if (titleRenameShown_) {
    titleRenameShown_ = false;
    // A pasted line break joins the lines; the title stays one paragraph.
    text = titleRenameEntry_.get_buffer()->get_text();
    std::replace(text.begin(), text.end(), '\n', ' ');
  } else if (state_->renamingId()) {
    text = renameEntry_.get_text();
    renamingShown_.reset();
  } else {
    return;
  }
  if (commit) {
    state_->commitRename(text);
  } else {
    state_->cancelRename();
  }
  rebuild();
  grab_focus();
}

// The slot's placeholder goes; the pane fills it.
void TodoListPage::addSidePane(SidePane& pane) {
  const int page = std::clamp(pane.axisPage(), 0, PageAxis::kLastPage);
  if (page == PageAxis::kList) return;
  TAMLO_ASSERT(std::none_of(sidePanes_.begin(), sidePanes_.end(),
                            [&](SidePane* other) { return other->axisPage() == pane.axisPage(); }),
               "TodoListPage");
  Gtk::Box& box = *panes_[static_cast<size_t>(page)];
  for (auto* child : box.get_children()) box.remove(*child);
  box.pack_start(pane.widget(), true, true);
  pane.widget().show();
  sidePanes_.push_back(&pane);
}

void TodoListPage::addLazySidePane(int page, std::function<void()> build) {
  page = std::clamp(page, 0, PageAxis::kLastPage);
  if (page == PageAxis::kList) return build();
  TAMLO_ASSERT(!unbuiltPanes_[static_cast<size_t>(page)], "TodoListPage");
  unbuiltPanes_[static_cast<size_t>(page)] = std::move(build);
}

void TodoListPage::buildPane(int page) {
  auto build = std::move(unbuiltPanes_[static_cast<size_t>(page)]);
  unbuiltPanes_[static_cast<size_t>(page)] = nullptr;
  if (!build) return;
  build();
  placePanes();
}

void TodoListPage::addOverlay(Gtk::Widget& widget) {
  add_overlay(widget);
  widget.show();
}

// Out of view too: a replaced tree's content is let go.
void TodoListPage::updatePanes() {
  if (sidePanes_.empty()) return;
  const auto layout =
      sidePanesLayout(state_->revealOf(PageAxis::kTrash), state_->revealOf(PageAxis::kTemplates),
                      state_->revealOf(PageAxis::kDue), state_->revealOf(PageAxis::kTimes), 1);
  for (auto* pane : sidePanes_) {
    const bool active =
        axisHeading_ ? pane->axisPage() == *axisHeading_ : placementOf(layout, pane->axisPage()).active;
    tellActive(*pane, active);
    pane->refresh();
  }
}

void TodoListPage::toggleDone(TodoNodePtr node) {
  paneActions_->toggleDone(std::move(node)).detach("tasks-done");
}

void TodoListPage::remove(TodoNodePtr node) {
  paneActions_->remove(std::move(node)).detach("tasks-delete");
}

bool TodoListPage::toggleFavorite(const TodoNodePtr& node) {
  return paneActions_->toggleFavorite(node);
}

void TodoListPage::startTimer(TodoNodePtr task) {
  state_->startTimer(std::move(task)).detach("tasks-timer");
}

void TodoListPage::stopTimer() {
  state_->stopTimer().detach("tasks-timer");
}

void TodoListPage::placePanes() {
  if (width_ <= 0 || height_ <= 0) return;
  const double pos = state_->axisPos();
  for (int p = 0; p < 5; ++p) {
    panes_[p]->set_size_request(width_, height_);
    // Side panes are shown only while revealed, so hidden ones cost nothing.
    const double offset = (p - pos) * width_;
    // The pane the axis heads for shows from the start: it takes the keys.
    const bool visible = std::abs(offset) < width_ || axisHeading_ == p;
    if (visible && unbuiltPanes_[static_cast<size_t>(p)]) return buildPane(p);
    panes_[p]->set_visible(visible);
    axis_.move(*panes_[p], static_cast<int>(std::lround(offset)), 0);
  }
  // The list pane takes no input while a side pane covers more than half.
  listPane_.set_sensitive(axisHeading_ ? *axisHeading_ == PageAxis::kList : state_->listPaneTakesInput());
  if (dots_) dots_->setCurrent(state_->pageIndex());
}

void TodoListPage::animateAxisTo(int page) {
  page = std::clamp(page, 0, PageAxis::kLastPage);
  buildPane(page);
  for (auto* pane : sidePanes_)
    if (pane->axisPage() == page) pane->prepareShow();
  axisTarget_.emit(page);
  animFrom_ = {state_->revealOf(PageAxis::kTrash), state_->revealOf(PageAxis::kTemplates),
               state_->revealOf(PageAxis::kDue), state_->revealOf(PageAxis::kTimes)};
  animTo_ = {PageAxis::trashAt(page), PageAxis::vorlagenAt(page), PageAxis::dueAt(page),
             PageAxis::timesAt(page)};
  double distance = 0;
  for (int i = 0; i < 4; ++i) distance = std::max(distance, std::abs(animTo_[i] - animFrom_[i]));
  animDuration_ = kPaneMs * distance;
  if (animDuration_ <= 0) return;
  axisHeading_ = page;
  handKeysTo(page);
  animStart_ = g_get_monotonic_time();
  if (!tickId_) {
    tickId_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) { return tickAxis(); });
  }
}

// Keys pressed while the axis moves belong to the pane it is heading for,
// never to the one sliding out of view.
void TodoListPage::handKeysTo(int page) {
  placePanes();
  for (auto* pane : sidePanes_) tellActive(*pane, pane->axisPage() == page);
  if (page == PageAxis::kList) grab_focus();
}

// A pane hears of each change once, from whichever road made it.
void TodoListPage::tellActive(SidePane& pane, bool active) {
  const auto it = std::find(activePanes_.begin(), activePanes_.end(), &pane);
  if (active == (it != activePanes_.end())) return;
  if (active) {
    activePanes_.push_back(&pane);
  } else {
    activePanes_.erase(it);
  }
  pane.setActive(active);
}

bool TodoListPage::tickAxis() {
  const double t = std::min(1.0, (g_get_monotonic_time() - animStart_) / 1000.0 / animDuration_);
  const double e = easeOut(t);
  std::array<double, 4> v{};
  for (int i = 0; i < 4; ++i) v[i] = animFrom_[i] + (animTo_[i] - animFrom_[i]) * e;
  state_->setRevealFactors(v[0], v[1], v[2], v[3]);
  placePanes();
  if (t >= 1) {
    tickId_ = 0;
    axisHeading_.reset();
    if (state_->axisPos() == PageAxis::kList) grab_focus();
    updatePanes();
    axisSettled_.emit(state_->pageIndex());
    return false;
  }
  return true;
}

void TodoListPage::dragAxisBy(double dx) {
  state_->onSwipeDragUpdate(dx, width_);
  placePanes();
}

void TodoListPage::endAxisDrag(double velocity) {
  if (const auto outcome = state_->onSwipeDragEnd(velocity); outcome.page) animateAxisTo(*outcome.page);
}

void TodoListPage::addBanner(Gtk::Widget& banner) {
  listPane_.pack_start(banner, false, false);
  const auto children = listPane_.get_children();
  const auto rows = std::find(children.begin(), children.end(), &listArea_);
  listPane_.reorder_child(banner, static_cast<int>(rows - children.begin()));
  banner.show();
}

void TodoListPage::setSharedSection(Gtk::Widget& section) {
  sharedSection_ = &section;
  rowsLayout_.put(section, 0, 0);
  // Its rows come and go: the rows after it move when it shows, hides or
  // changes height.
  // The section may outlive the page: its signals check that the page is there.
  section.property_visible().signal_changed().connect([this, alive = lifetime_.token()] {
    if (alive) scheduleRebuild();
  });
  section.signal_size_allocate().connect([this, alive = lifetime_.token()](Gtk::Allocation& a) {
    if (alive && a.get_height() != static_cast<int>(state_->appearance().sharedSectionHeight))
      scheduleRebuild();
  });
  scheduleRebuild();
}

// The section stays placed out of view too: a row of it may hold a drag.
void TodoListPage::placeSharedSection(int width, double top) {
  if (!sharedSection_) return;
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].kind != ListRowKind::sharedSection) continue;
    rowsLayout_.move(*sharedSection_, 0, widgets::pixelSpan(offsets_[i], offsets_[i + 1], top).y);
    sharedSectionHeight(width);
    return;
  }
}

// The layout gives the section the height it asks at the width it requests.
double TodoListPage::sharedSectionHeight(int width) {
  if (!sharedSection_ || !sharedSection_->get_visible()) return 0;
  int w = 0, h = 0;
  sharedSection_->get_size_request(w, h);
  if (w != width) sharedSection_->set_size_request(width, -1);
  int minimum = 0, natural = 0;
  sharedSection_->get_preferred_height_for_width(width, minimum, natural);
  return minimum;
}

}  // namespace tamlo
