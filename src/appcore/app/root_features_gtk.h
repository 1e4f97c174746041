// What the features put on the root's list screen, each from its own attach
// function: context entries, task page sections, side panes, and what they
// place once the list is there. The root page reads this and names no
// feature.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "detail/detail_sections.h"
#include "list/list_ports.h"
#include "list/side_pane.h"
#include "models/shared_list_models.h"
#include "platform/change_notifier.h"
#include "platform/task.h"
#include "widgets/list_dependencies.h"
#include "widgets/rules/context_entries.h"

namespace tamlo {

// What the root hands a side pane when it builds it.
struct RootPaneContext {
  SidePaneHost& host;
  // The root's save road.
  std::function<void()> onChanged;
  std::function<void(DetailRequest)> onOpenDetail;
  std::function<std::optional<std::string>()> userId;
  // The tasks of lists shared with the user, as last read.
  std::function<std::vector<models::SharedTaskEntry>()> sharedTasks;
  PaneServices services;
  const ListDependencies& list;
};

struct RootPane {
  int page = 0;  // its place on the axis (PageAxis)
  // Shows the shared tasks: refreshed when they change.
  bool followsShared = false;
  // Builds the pane, which registers with the context's host, when the axis
  // first heads for it; the pane built.
  std::function<SidePane*(const RootPaneContext&)> build;
};

// The root's list screen once it is built: where a feature places its parts.
struct RootListRoads {
  std::function<void(Gtk::Widget&)> addOverlay;
  // A strip between the header and the rows.
  std::function<void(Gtk::Widget&)> addBanner;
  // The list's own stop, which reports the stopped duration.
  std::function<void()> stopTimer;
  // Shows the task in the tasks pane.
  std::function<void(const std::string& taskId)> goToTask;
  // Shows the rows again (badges changed, say).
  std::function<void()> refreshList;
  // The logo's road: pull everything again.
  std::function<void()> resync;
};

// What sharing shows on the root; no notifier: no sharing.
struct RootSharing {
  ChangeNotifier* changes = nullptr;
  std::function<std::vector<models::SharedTaskEntry>()> sharedTasks;
  std::function<std::set<std::string>()> sharedByMe;
  // The strips over the list and the rows after its done rows.
  std::function<Gtk::Widget&()> strips;
  std::function<Gtk::Widget&()> rows;
  // Whether a task lies in one of these lists of the user's.
  std::function<bool(const TodoNode& root, const std::string& id, const std::set<std::string>& lists)> liesIn;
};

struct RootFeatures {
  std::shared_ptr<ContextEntries> contextEntries = std::make_shared<ContextEntries>();
  detail::DetailSections detailSections;
  std::vector<RootPane> panes;
  // Run once the root's list is built; what each hands back lives with the page.
  std::vector<std::function<std::shared_ptr<void>(const RootListRoads&)>> onListBuilt;
  // Run for the root's list and every sub-list page pushed from it (the
  // timer badge, say); what each hands back lives with that page.
  std::vector<std::function<std::shared_ptr<void>(const RootListRoads&)>> onEveryList;
  // The question before a timer starts (comment, billable), over anchor;
  // unset: the timer starts with neither.
  std::function<platform::Task<std::optional<TimerStartChoice>>(Gtk::Widget& anchor, TodoNodePtr task,
                                                                TodoNodePtr root)>
      askTimerStart;
  RootSharing sharing;
  // The strip under the list while nobody is signed in.
  std::function<std::unique_ptr<Gtk::Widget>()> makePartnerStrip;
};

}  // namespace tamlo
