// The tasks pane on the list screen's axis: a header band with search,
// favourites and sort, an optional search row, and recycled task rows over a
// scrolled layout (open rows, the completed bar, completed rows). Every
// decision comes from TasksPaneState.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "list/side_pane.h"
#include "platform/change_notifier.h"
#include "platform/task.h"
#include "tasks_pane/tasks_pane_state.h"
#include "times/time_tracker.h"
#include "widgets/list_dependencies.h"
#include "widgets/row_drag_gtk.h"
#include "widgets/rules/context_entries.h"
#include "widgets/task_row_widget.h"
#include "widgets/velkanstrom_tamlo_logo.h"

namespace tamlo {

class TasksPaneWidget : public Gtk::Box, public SidePane {
 public:
  struct Options {
    SidePaneHost* host = nullptr;     // the screen the pane sits on
    PaneServices services;            // timer, badges, member labels, mail
    std::function<void()> onChanged;  // the screen's save road
    std::function<void(DetailRequest)> onOpenDetail;
    // The signed-in user's id; none while signed out.
    std::function<std::optional<std::string>()> userId;
    // Tasks of lists shared with the user, read at each rebuild, and the
    // sharing roads their done flag and title take. Unset: none shown.
    std::function<std::vector<models::SharedTaskEntry>()> sharedTasks;
    TasksPaneState::SharedRoads sharedRoads;
  };
  TasksPaneWidget(Options options, ListDependencies deps);
  ~TasksPaneWidget() override;

  TasksPaneState& state() { return *state_; }
  int axisPage() const override;
  std::string title() const override;
  Gtk::Widget& widget() override { return *this; }
  // The pane came into view or left it.
  void setActive(bool active) override;
  // Shows the tree's current content again (out of view: the header; the
  // rows when the pane comes into view).
  void refresh() override;
  void prepareShow() override { refreshNow(); }
  void refreshNow();
  size_t boundRowCount() const;

 private:
  struct Row {
    enum class Kind { open, bar, done } kind = Kind::open;
    TaskEntry entry;
    theme::Argb color = 0;
    int openIndex = -1;
  };

  void buildHeader();
  void scheduleRebuild();
  void rebuild();
  void rebuildAsShown();
  void takeInputs();
  void bindVisibleRows();
  // Binds again only the rows in view that gain or lose the highlight.
  void rebindHighlight();
  widgets::TaskRowView viewFor(const Row& row);
  bool onKey(GdkEventKey* event);
  void scrollToTask(const std::string& id);
  void takeFocusRequest();
  void buildRenameRow();
  void placeRename();
  void endRename(bool commit);
  // Whether (x, y) of this pane lies on w.
  bool inside(Gtk::Widget& w, double x, double y);
  void showContextSheet(const TaskEntry& entry, theme::Argb color);
  class MenuSite;
  std::unique_ptr<MenuSite> menuSite_;
  // The menu's own entries, when the app hands in none.
  ContextEntries ownEntries_;
  // Rebuilds and saves after a picker changed the task.
  std::function<void(bool)> afterPick();
  void openDetail(const TaskEntry& entry, theme::Argb color);
  TaskBadgeCounts badgeCounts(const std::string& taskId) const;
  std::optional<models::TimeEntry> runningEntry() const;
  void onHandleDrag(const std::string& key, widgets::TaskRowView::HandlePhase phase, double rootY);
  // After a rebuild: the dragged row's place now, or the drag's end.
  void syncRowDrag();
  std::optional<size_t> openRowOf(const std::string& key) const;
  double rowTop(size_t index) const;
  void updateHeader();
  void fillHeaderButtons();
  void buildDoneBar();
  void placeDoneBar(double top, int width);
  // The edge strips, made anew when they turn on or off (no strip while a
  // rename is open).
  void placeEdges();
  void buildBodyDrag();

  Options options_;
  ListDependencies deps_;
  std::shared_ptr<TasksPaneState> state_;
  std::vector<Row> rows_;
  size_t openCount_ = 0;
  size_t doneCount_ = 0;
  std::vector<widgets::TaskRowWidget*> pool_;
  // The row each pooled widget shows (none: npos) and the highlight they show.
  std::vector<size_t> poolRows_;
  std::optional<std::string> boundHighlight_;
  bool active_ = false;
  // The list's focus request last acted on.
  int seenFocusRequest_ = 0;
  bool rebuildQueued_ = false;
  int layoutWidth_ = 0, layoutHeight_ = 0;
  uint32_t headerColor_ = 0xFF333333;

  Gtk::EventBox header_;
  Gtk::Box headerBox_{Gtk::ORIENTATION_HORIZONTAL, 6};
  // The logo leads the band; its tap goes back to the list pane.
  Gtk::EventBox logoBox_;
  widgets::VelkanstromTamloLogo* logo_ = nullptr;
  Gtk::Label title_;
  // One slot per round header button, filled anew when what it shows changed.
  Gtk::Box searchSlot_, favoritesSlot_, sortSlot_;
  std::string headerSignature_;
  Gtk::Widget* ownerFilter_ = nullptr;
  ListenerSubscription settingsSub_;
  Gtk::EventBox searchBand_;
  uint32_t searchBandColor_ = 0xFF242424;
  Gtk::Box searchRow_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Entry searchEntry_;
  Gtk::Button searchClose_;
  // The column of header, search row and body, with the edge strips over it.
  Gtk::Overlay frame_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Overlay body_;
  Glib::RefPtr<Gtk::Adjustment> adjustment_ = Gtk::Adjustment::create(0, 0, 0, 38, 300, 0);
  Gtk::Box scroller_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Layout rowsLayout_;
  Gtk::Scrollbar scrollbar_{adjustment_, Gtk::ORIENTATION_VERTICAL};
  Gtk::Label empty_;
  // The rename row: the field, then commit and cancel.
  Gtk::Box renameRow_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Entry renameEntry_;
  Gtk::Button renameCommit_, renameCancel_;
  uint32_t renameColor_ = 0xFF333333;
  Gtk::EventBox doneBar_;
  Gtk::Box doneBarBox_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Image doneBarArrow_;
  Gtk::Label doneBarText_;
  uint32_t doneBarColor_ = 0xFF262626;
  std::unique_ptr<widgets::NavEdge> leftEdge_, rightEdge_;
  std::optional<bool> edgesEnabled_;
  Glib::RefPtr<Gtk::GestureDrag> headerDrag_;
  // Sideways drags on the body that no row takes as a swipe move the axis.
  Glib::RefPtr<Gtk::GestureDrag> bodyDrag_;
  Glib::RefPtr<Gtk::GestureMultiPress> pressGate_;
  // Open rows are dragged by their handle, as on the list.
  RowDragDriver rowDrag_;
  platform::Lifetime lifetime_;
};

// Registers a tasks pane with the list screen, which puts it into the tasks
// slot and keeps it told when it is in view. The pane is owned by the slot.
TasksPaneWidget* attachTasksPane(SidePaneHost& host, TasksPaneWidget::Options options, ListDependencies deps);

}  // namespace tamlo
