// The list state's ports, grouped by role and given at construction, and the
// navigator the page implements for it. An unset port does nothing (the
// permissions fall back to the team service).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "l10n/app_localizations.h"
#include "platform/task.h"
#include "theme/color.h"
#include "times/time_tracker.h"
#include "tree/todo_node.h"
#include "widgets/rules/task_row_model.h"
#include "widgets/rules/undo_controller.h"

namespace tamlo {

// A yes-or-no question as the confirm dialog shows it.
struct ConfirmRequest {
  std::string title;
  std::string message;
  std::string confirmLabel;
  bool destructive = true;
};

// What the user chose before a timer starts.
struct TimerStartChoice {
  std::optional<bool> billable{};
  std::optional<std::string> comment{};
};

struct ListTimerPort {
  // Time tracking; none while the app has none: no timer is offered.
  TimeTracker* tracker = nullptr;
  // Asks the comment and billable before a start; none back calls the start
  // off. Unset: the timer starts with neither.
  std::function<platform::Task<std::optional<TimerStartChoice>>(TodoNodePtr task)> askStart{};
};

struct ListBadgePort {
  // Mails and attachments of a task; none known reads as zero.
  std::function<TaskBadgeCounts(const std::string& taskId)> counts{};
  // The display label of a cached member of a team, if any.
  std::function<std::optional<std::string>(const std::string& teamId, const std::string& userId)>
      memberLabel{};
};

struct ListPermissionPort {
  // Whether a node of a team may be edited; unset: the team service decides.
  std::function<bool(const TodoNode&)> canEditNode{};
  // Whether content owned by a team may be edited (a new entry inherits it).
  std::function<bool(const std::string& teamId)> canEditOwnedBy{};
};

struct ListMailPort {
  // The inbound address of a list or task in its dialog (copy offered
  // there), straight to the clipboard, and a new mail about a task. Unset:
  // the app has no mail and offers none of it.
  std::function<void(TodoNodePtr node)> showAddress{};
  std::function<void(TodoNodePtr node)> copyAddress{};
  std::function<void(TodoNodePtr task)> compose{};
};

struct ListPorts {
  ListTimerPort timer{};
  ListMailPort mail{};
  ListBadgePort badges{};
  ListPermissionPort permissions{};
  // The yes-or-no dialog; unset answers yes.
  std::function<platform::Task<bool>(ConfirmRequest)> confirm{};
  std::shared_ptr<SnackMessenger> messenger{};
  // The catalogue in effect, read at each use (a language switch replaces
  // it); unset: English.
  std::function<std::shared_ptr<const l10n::AppLocalizations>()> texts{};
};

// What the list's keys and menus reach beyond the state; the page implements
// it. The defaults do nothing, as on a page without the road.
class ListNavigator {
 public:
  virtual ~ListNavigator() = default;
  virtual void openList(TodoNodePtr) {}
  // Whether a task's detail page can be opened (its notes are offered then).
  virtual bool opensDetail() const { return false; }
  virtual void openDetail(TodoNodePtr, theme::Argb) {}
  // True when the page went back.
  virtual bool goBack() { return false; }
  virtual void showPane(int) {}
  // False: the state opens the add row by itself.
  virtual bool openAddRowAtTop() { return false; }
  virtual void pickTheme(TodoNodePtr) {}
  // Whether there is a recurrence picker (offered only signed in).
  virtual bool picksRecurrence() const { return false; }
  virtual void pickRecurrence(TodoNodePtr) {}
  virtual void scrollToHighlight() {}
  // A smooth scroll to the list's top, over durationMs.
  virtual void scrollToTop(double /*durationMs*/) {}
  // The root's theme change, which pushes the settings and saves by itself;
  // false when nobody takes it (the state then saves).
  virtual bool themeChanged(int64_t) { return false; }
  // After every change of the state the rows show.
  virtual void stateChanged() {}
};

}  // namespace tamlo
