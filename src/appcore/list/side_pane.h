// The list screen's door for its side panes (trash, templates, tasks, times)
// and for what floats over it. A pane implements SidePane and registers with
// the screen's SidePaneHost; it reads the axis, the tree and the list's roads
// only through the host, so a new pane lands without editing the screen.
// What is not the list's own (timer, badges, mail) it takes from its attach.
#pragma once

#include <gtkmm.h>

#include <memory>

#include <functional>
#include <optional>
#include <string>

#include "tree/todo_node.h"
#include "widgets/page_chrome.h"
#include "widgets/rules/task_row_model.h"

namespace tamlo {

class TimeTracker;

// What the list hands over when a task is opened: the task, its row colour
// and the list's own actions on it.
struct DetailRequest {
  TodoNodePtr node;
  uint32_t color = 0;
  std::function<void()> onToggleDone;
  std::function<void()> onToggleFavorite;
  std::function<void()> onDelete;
  std::function<void()> onClosed;           // the page is gone: show the rows again
  std::function<void()> onMove;             // the list's move picker for the task
  std::function<void()> onShowMailAddress;  // none: the page offers no address
  // A task outside the user's tree (shared with the user): where the page's
  // edits are kept. None: such a task is shown read-only.
  std::function<void()> onChanged;
};

class SidePane {
 public:
  virtual ~SidePane() = default;
  // Its place on the axis: PageAxis::kTrash, kTemplates, kDue or kTimes.
  virtual int axisPage() const = 0;
  virtual std::string title() const = 0;
  // A managed widget: the axis slot owns it once registered.
  virtual Gtk::Widget& widget() = 0;
  // The pane came into view or left it.
  virtual void setActive(bool active) = 0;
  // The tree or the list around it changed.
  virtual void refresh() = 0;
  // The axis starts moving to this pane: fresh content before the first frame.
  virtual void prepareShow() { refresh(); }
};

// What a pane reads besides the list, handed to its own attach call by the
// app: the list only gives what is its own.
struct PaneServices {
  // Time tracking (none: no timer is offered).
  TimeTracker* timer = nullptr;
  // Mails and attachments of a task; unset reads as zero.
  std::function<TaskBadgeCounts(const std::string& taskId)> badgeCounts{};
  // The display label of a cached member of a team, if any.
  std::function<std::optional<std::string>(const std::string& teamId, const std::string& userId)>
      memberLabel{};
  // A task's inbound address to the clipboard and a new mail about it;
  // unset: the app has no mail and offers none.
  std::function<void(TodoNodePtr task)> copyMailAddress{};
  std::function<void(TodoNodePtr task)> sendMail{};
};

class SidePaneHost {
 public:
  // Puts the pane into its slot and keeps it told when it is in view.
  virtual void addSidePane(SidePane& pane) = 0;
  // A pane of `page` made by build (which calls addSidePane) only when it is
  // first about to be seen: most starts never open most panes.
  virtual void addLazySidePane(int page, std::function<void()> build) {
    (void)page;
    build();
  }
  // A managed widget floating over the whole screen, placed by its own
  // alignment and margins (a running-timer badge, say).
  virtual void addOverlay(Gtk::Widget& widget) = 0;

  // ---- the axis ----
  // How far the pane of an axis page is revealed, 0..1.
  virtual double revealOf(int page) const = 0;
  virtual void showPage(int page) = 0;
  // Sideways drags on a pane move the axis as the list's edge strips do.
  virtual void dragAxisBy(double dx) = 0;
  virtual void endAxisDrag(double velocity) = 0;
  // A sideways drag on area that nothing else claimed moves the axis too,
  // unless held() says the area keeps its drags now.
  virtual Glib::RefPtr<Gtk::GestureDrag> attachAxisDrag(Gtk::Widget& area, std::function<bool()> held) = 0;
  // Whether the key press being handled repeats a key held down.
  virtual bool pressRepeats() const = 0;

  // ---- the tree and the list's roads ----
  virtual TodoNodePtr root() const = 0;
  virtual bool profileLoaded() const = 0;
  virtual double rowHeight() const = 0;
  // True when an undo offer ran.
  virtual bool tryEscUndo() = 0;
  // Offers undo in the list's snack bar, the offer tryEscUndo runs.
  virtual void showUndo(const std::string& message, std::function<void()> undo) = 0;
  // The tree changed beside the list's roads: the list shows it again.
  virtual void refreshList() = 0;
  // The list's guards and undo offers: a node outside the own tree (another
  // user's) is left alone.
  virtual void toggleDone(TodoNodePtr node) = 0;
  virtual void remove(TodoNodePtr node) = 0;
  virtual bool toggleFavorite(const TodoNodePtr& node) = 0;
  virtual void openMovePicker(const TodoNodePtr& node) = 0;

  // ---- the list's timer flow and focus request ----
  // Starts with the list's question first (comment, billable); stops and
  // reports the duration as the list does.
  virtual void startTimer(TodoNodePtr task) = 0;
  virtual void stopTimer() = 0;
  // The list's request that the tasks pane focus a task (none: drop the
  // highlight); the count grows with every request, so a repeat is seen.
  virtual std::optional<std::string> dueFocusTaskId() const { return std::nullopt; }
  virtual int dueFocusRequest() const { return 0; }

 protected:
  ~SidePaneHost() = default;
};

// A pane's edge strip: a tap shows `page`, a sideways drag moves the axis.
// Named, at its side below the band, laid over frame; the caller keeps it.
std::unique_ptr<widgets::NavEdge> addAxisEdge(SidePaneHost& host, Gtk::Overlay& frame, bool left, int page,
                                              const std::string& name, bool enabled = true);

}  // namespace tamlo
