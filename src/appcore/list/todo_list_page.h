// The task list screen: five panes on one horizontal axis (trash, templates,
// list, tasks, times) with the list pane in the middle. The list pane shows
// recycled rows over a scrolled layout; every decision comes from
// TodoListPageState, the widgets only show it.
#pragma once

#include <gtkmm.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "list/side_pane.h"
#include "list/todo_list_state.h"
#include "settings/settings_service.h"
#include "widgets/eased_value_gtk.h"
#include "widgets/list_dependencies.h"
#include "widgets/page_chrome.h"
#include "widgets/row_drag_gtk.h"
#include "widgets/rules/context_entries.h"
#include "widgets/spread_gesture_gtk.h"
#include "widgets/task_row_widget.h"
#include "widgets/wheel_scroll_gtk.h"

namespace tamlo {

namespace widgets {
class AppShell;
class PageDots;
}  // namespace widgets

// A list question in the kit's dialog of shell.
platform::Task<bool> confirmOnShell(widgets::AppShell& shell, ConfirmRequest request);

class SidePaneActions;

class TodoListPage : public Gtk::Overlay, public SidePaneHost {
 public:
  struct Options {
    TodoNodePtr node;
    TodoNodePtr rootNode;  // pushed instances
    bool isRoot = false;
    std::function<void()> onChanged;
    // Opens a task's detail page (the app decides which page that is).
    std::function<void(DetailRequest)> onOpenDetail;
    // The logo's tap while signed in: the initial sync again, with a full pull.
    std::function<void()> onResync;
    // The root's theme change: it pushes the settings and saves by itself.
    std::function<void(int64_t themeIndex)> onThemeChanged;
    // Timer, badges and permissions; the page brings the dialog, the snack
    // bars and the texts where they are unset.
    ListPorts ports;
    // What the app puts on every instance of the screen (the side panes, the
    // timer badge); a pushed sub-list page gets it from the page that pushes it.
    std::function<void(TodoListPage&)> composeInstance;
  };
  TodoListPage(Options options, ListDependencies deps);
  ~TodoListPage() override;

  TodoListPageState& state() { return *state_; }
  // Shows another list (a new tree after sign-in, say).
  void setNode(TodoNodePtr node);
  // The session changed: the rows and the header show it.
  void setSession(ListSession session);
  // Animates the axis to page (0..4), 280 ms per full step, ease-out.
  void animateAxisTo(int page);
  // Rows currently bound to widgets (for tests and the benchmark).
  size_t boundRowCount() const;
  Glib::RefPtr<Gtk::Adjustment> verticalAdjustment() { return adjustment_; }
  // Pushes the page of a sub-list of this page's tree.
  void pushList(const TodoNodePtr& list);
  // Keeps part alive for as long as the page lives.
  void keep(std::shared_ptr<void> part) { kept_.push_back(std::move(part)); }
  platform::AliveToken aliveToken() const { return lifetime_.token(); }
  // Ends a pending undo offer without running it and removes its snack bar.
  void disposeUndo();
  // Shows the rows again after the surroundings in state() changed.
  void refresh() { scheduleRebuild(); }
  // After the rows were bound anew (their count); after an axis animation
  // came to rest (the page it rests on).
  sigc::signal<void(size_t)>& signalRowsShown() { return rowsShown_; }
  sigc::signal<void(int)>& signalAxisSettled() { return axisSettled_; }
  // Before an axis animation starts (the page it goes to).
  sigc::signal<void(int)>& signalAxisTarget() { return axisTarget_; }
  // ---- the side-pane door ----
  void addSidePane(SidePane& pane) override;
  void addLazySidePane(int page, std::function<void()> build) override;
  void addOverlay(Gtk::Widget& widget) override;
  double revealOf(int page) const override { return state_->revealOf(page); }
  void showPage(int page) override { animateAxisTo(page); }
  void dragAxisBy(double dx) override;
  void endAxisDrag(double velocity) override;
  Glib::RefPtr<Gtk::GestureDrag> attachAxisDrag(Gtk::Widget& area, std::function<bool()> held) override;
  bool pressRepeats() const override { return pressRepeats_; }
  TodoNodePtr root() const override { return state_->root(); }
  bool profileLoaded() const override { return state_->profileLoaded(); }
  double rowHeight() const override { return state_->appearance().rowHeight; }
  bool tryEscUndo() override { return state_->tryEscUndo(); }
  void showUndo(const std::string& message, std::function<void()> undo) override {
    state_->showUndoSnack(message, std::move(undo));
  }
  void refreshList() override { refresh(); }
  void toggleDone(TodoNodePtr node) override;
  void remove(TodoNodePtr node) override;
  bool toggleFavorite(const TodoNodePtr& node) override;
  void openMovePicker(const TodoNodePtr& node) override { showMovePicker(node); }
  void startTimer(TodoNodePtr task) override;
  void stopTimer() override;
  std::optional<std::string> dueFocusTaskId() const override { return state_->dueFocusTaskId(); }
  int dueFocusRequest() const override { return state_->dueFocusRequest(); }
  // A strip between the header and the rows (the root's team invitations).
  void addBanner(Gtk::Widget& banner);
  // A section the rows carry after the done rows (the root's shared lists):
  // it scrolls with them and keeps its own visibility and height.
  void setSharedSection(Gtk::Widget& section);

 private:
  class Roads;
  class MenuSite;
  std::unique_ptr<MenuSite> menuSite_;
  // The menu's own entries, when the app hands in none.
  ContextEntries ownEntries_;
  // The constructor's parts, in the order they are built.
  void buildState(Options& options);
  void buildAxis();
  void buildListHeader(bool isRoot);
  void buildRowsArea();
  void buildAddStrip();
  void buildEdges(bool isRoot);
  void buildPressGate();
  void buildSubscriptions();
  // Keeps the registered panes told whether they are in view.
  void updatePanes();
  void scheduleRebuild();
  void rebuild();
  void bindVisibleRows();
  // The width the rows are laid out at.
  int rowsWidth();
  void placeSharedSection(int width, double top);
  double sharedSectionHeight(int width);
  void placePanes();
  void openAddRow(bool atBottom);
  // Scrolls to the add row the state just opened and focuses its entry.
  void showOpenedAddRow();
  void commitAddRow();
  void dismissAddRow();
  void cancelAddRow();
  // Clears the entry, shows the rows again and gives the keys back to the list.
  void afterAddRowClosed(const TodoNodePtr& created);
  void scrollToRowOf(const TodoNodePtr& node);
  void updateAddStrip();
  void showUndoLater();
  void openDetail(const TodoNodePtr& node, uint32_t color);
  widgets::TaskRowView viewFor(const ListRow& row);
  bool onKey(GdkEventKey* event);
  void trackWindowKeys();
  void scrollToHighlight();
  void updateRename();
  void buildRenameStrip();
  void showContextMenu(const TodoNodePtr& node);
  void showMovePicker(const TodoNodePtr& node);
  void addSheetEntry(Gtk::Box& sheet, Gtk::Button* entry, std::function<void()> action);
  // Commits or drops the rename in the title field or a row's strip.
  void endRename(bool commit);
  // Whether (x, y) of this page lies on w.
  bool insideOf(Gtk::Widget& w, double x, double y);
  // Whether (x, y) of this page lies on a text field or its strip.
  bool insideAnyField(double x, double y);
  bool onEdgeStrip(double x, double y);
  // The edge chevrons rest while a field is open and after a spent press.
  bool edgesTakeTaps() const { return !state_->addRowOpen() && !state_->renamingId() && !tapSpent_; }
  bool tickAxis();
  void handKeysTo(int page);
  void tellActive(SidePane& pane, bool active);
  // The header's buttons and search bar, rebuilt when what they show changed.
  void buildHeaderChrome();
  void updateHeader();
  void fillHeaderButtons(const std::string& signature);
  void addHeaderButton(const std::string& name, widgets::HeaderIconButton::Options options);
  void addOwnerButton(bool compact);
  void showOverflowMenu();
  void tapLogo();
  void openAccountPage();
  void pickListColor();
  // The colour sheet for a list of this page, or the page's own.
  void pickColorOf(const TodoNodePtr& node);
  // The theme in effect and the row height at the desktop's text scale.
  void takeAppearance();
  // The pushed page's list title header under the band: the title (a tap
  // renames it), the billable toggle, and swipes that complete or delete the list.
  void buildListTitleHeader();
  void updateListTitleHeader();
  // A row dragged by its handle: it follows the pointer, the rows it passes
  // step aside, the list scrolls near the ends, and the drop is written back.
  void onHandleDrag(const std::string& key, widgets::TaskRowView::HandlePhase phase, double rootY);
  void endRowDrag(bool drop);
  // After a rebuild: finds the dragged row again, or ends the drag without a drop.
  void syncRowDrag();
  double viewportYOf(double rootY);
  void dropDraggedRow(ListRowKind kind, int oldIndex, int target);
  // Scrolls smoothly to value (clamped), ease-out; 250 ms unless told.
  void animateScrollTo(double value, double durationMs = 250);
  // The wheel and the touchpad scroll the list; past either end they pull.
  void buildWheel();
  // The mouse pull, the two-finger spread and the hover insert line.
  void buildInsertGestures();
  void buildAxisDrag();
  void settlePull(PullOpen open);
  // Content offset of the first open row (what lies above the open rows).
  double preItemsHeight() const;
  void insertInlineAtGap(int gap);
  // The hover insert line: drawn over the rows, every click passes through to
  // them but one on its plus disc, which lies over the left edge strip.
  void buildHoverLine();
  void onListHover(GdkEventMotion* event);
  void setHoverGap(int gap);
  void placeHoverLine();
  // The bands above and below the rows that grow with a pull.
  void buildPullBands();
  void placePullBands();

  std::shared_ptr<TodoListPageState> state_;
  std::unique_ptr<SidePaneActions> paneActions_;
  std::vector<SidePane*> sidePanes_;
  // Panes not built yet, by axis page; built before they first show.
  std::array<std::function<void()>, 5> unbuiltPanes_;
  void buildPane(int page);
  std::vector<SidePane*> activePanes_;  // told they are in view
  std::function<void()> onChanged_;
  std::function<void(DetailRequest)> onOpenDetail_;
  std::function<void(TodoListPage&)> composeInstance_;
  std::vector<std::shared_ptr<void>> kept_;
  std::vector<ListRow> rows_;
  std::vector<double> offsets_;  // top of each row; last entry: total height
  std::vector<widgets::TaskRowWidget*> pool_;

  Gtk::Layout axis_;
  Gtk::Box listPane_{Gtk::ORIENTATION_VERTICAL, 0};
  std::array<Gtk::Box*, 5> panes_{};
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label title_;
  widgets::HeaderIconButton* addButton_ = nullptr;
  Gtk::Overlay listArea_;
  // Rows are placed in a layout as tall as the view, at their offset minus the
  // scroll position: an X window cannot be 760 000 pixels tall.
  Glib::RefPtr<Gtk::Adjustment> adjustment_ = Gtk::Adjustment::create(0, 0, 0, 38, 300, 0);
  Gtk::Box scroller_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Scrollbar scrollbar_{adjustment_, Gtk::ORIENTATION_VERTICAL};
  Gtk::Layout rowsLayout_;
  Gtk::Box addStrip_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Widget* sharedSection_ = nullptr;
  Gtk::Entry addEntry_;
  Gtk::Button kindButton_;
  Gtk::Image kindIcon_;
  uint32_t stripColor_ = 0xFF2A2A2A;
  uint32_t bandColor_ = 0xFF2A2A2A;  // the header band: the list's first slot
  Glib::RefPtr<Gtk::GestureMultiPress> outsideTap_;
  // The current press already acted (it closed the add row, it pulled):
  // its release is no tap on what lies under it.
  bool tapSpent_ = false;
  Gtk::Box renameStrip_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Entry renameEntry_;
  Gtk::Button renameCommit_, renameClose_;
  std::optional<std::string> renamingShown_;
  uint32_t renameColor_ = 0xFF2A2A2A;
  // Hardware keys held down anywhere in the window: a key pressed in a field
  // or on another page keeps repeating here, and a repeat is not a new press.
  std::set<guint16> keysDown_;
  bool pressRepeats_ = false;  // the press being handled repeats a held key
  sigc::connection windowPress_, windowRelease_, windowFocusOut_, windowButton_;
  Gtk::Button commitButton_;
  Gtk::Button closeButton_;
  Gtk::FlowBox suggestions_;
  std::vector<std::string> shownSuggestions_;
  widgets::PageDots* dots_ = nullptr;
  std::function<void()> onResync_;
  std::function<void(int64_t)> onThemeChanged_;
  Gtk::Box headerButtons_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::EventBox logoBox_;
  Gtk::Widget* logo_ = nullptr;
  std::string headerSignature_;
  Gtk::Box searchBand_{Gtk::ORIENTATION_VERTICAL, 0};
  uint32_t searchBandColor_ = 0xFF1D1D1D;
  Gtk::Box searchBar_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::SearchEntry searchEntry_;
  Gtk::Button searchClose_;
  Gtk::Menu overflowMenu_;
  Gtk::Widget* leftEdge_ = nullptr;
  Gtk::Widget* rightEdge_ = nullptr;

  int width_ = 0, height_ = 0;
  int layoutWidth_ = 0, layoutHeight_ = 0;
  bool rebuildQueued_ = false;
  uint64_t generation_ = 0;
  int totalSlots_ = 1;  // per rebuild: colouring a row must not walk the list
  int64_t doneCount_ = 0;
  int64_t clearableCount_ = 0;                   // raised by every rebuild; older bindings are stale
  std::array<double, 4> animFrom_{}, animTo_{};  // trash, templates, tasks, times
  gint64 animStart_ = 0;
  double animDuration_ = 0;
  guint tickId_ = 0;
  // Where a running move of the axis goes: that pane has the keys already.
  std::optional<int> axisHeading_;
  ListenerSubscription treeSub_, settingsSub_, themeSub_, teamsSub_;
  sigc::connection textScaleSub_;
  ListDependencies deps_;
  sigc::signal<void(size_t)> rowsShown_;
  sigc::signal<void(int)> axisSettled_;
  sigc::signal<void(int)> axisTarget_;
  // Saves and redraws after a sheet changed a node (guarded by the page's life).
  std::function<void(bool)> afterPick_;
  Gtk::Box titleHeader_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box titleRow_{Gtk::ORIENTATION_HORIZONTAL, 16};
  Gtk::EventBox titleTap_;
  // The title's rename field wraps and grows to six lines, then scrolls.
  Gtk::ScrolledWindow titleRenameScroll_;
  Gtk::TextView titleRenameEntry_;
  Gtk::Box titleBillable_{Gtk::ORIENTATION_HORIZONTAL, 0};
  widgets::SwipeTitle* titleSwipe_ = nullptr;
  std::string titleHeaderSignature_;
  bool titleRenameShown_ = false;
  Glib::RefPtr<Gtk::GestureDrag> pullDrag_;
  Glib::RefPtr<Gtk::GestureDrag> axisDrag_;
  std::unique_ptr<widgets::SpreadGesture> spread_;
  std::unique_ptr<widgets::WheelScroll> wheel_;
  widgets::EasedValue scrollAnim_{*this, [this](double v) { adjustment_->set_value(v); }};
  Gtk::DrawingArea hoverLine_;
  Gtk::EventBox hoverDisc_;
  int hoverGap_ = -1;
  double hoverLineY_ = 0;  // the line within hoverLine_
  struct PullBand {
    explicit PullBand(Gtk::Widget& clock);
    Gtk::DrawingArea area;
    uint32_t color = 0;
    widgets::EasedValue height;  // eased after the pull
  };
  PullBand topPull_{*this}, bottomPull_{*this};
  RowDragDriver rowDrag_;
  // Last, so that it ends first: idle callbacks and row actions see it gone.
  platform::Lifetime lifetime_;
};

}  // namespace tamlo
