// The page the sign-in gate shows: a progress indicator until the tree is
// loaded, then the task list screen over the account's tree. Every edit goes
// through the state's change road.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/root_page_state.h"
#include "attachments/detail_media.h"
#include "detail/avatar_source.h"
#include "detail/detail_page_state.h"
#include "list/list_ports.h"
#include "models/shared_list_models.h"
#include "settings/settings_service.h"
#include "tasks_pane/tasks_pane_state.h"
#include "widgets/list_dependencies.h"

namespace tamlo {

class TaskBadgeService;
class TasksPaneWidget;
class TodoListPage;
struct DetailRequest;

class RootPage : public Gtk::Box {
 public:
  RootPage(std::shared_ptr<RootPageState> state, ListDependencies deps);
  RootPageState& state() { return *state_; }
  // Shows the list screen once the tree is there; hands it a replaced tree.
  void rebuild();
  TodoListPage* listPage() { return listPage_; }
  // Who writes notes (none: nobody is signed in); the accounts answer it.
  void setNoteUser(std::function<std::optional<detail::NoteUser>()> user) { noteUser_ = std::move(user); }
  // Files and pictures of the detail page, and the counts on the list's rows.
  void setMedia(attachments::DetailMedia* media, TaskBadgeService* badges);
  // Where the notes' author pictures come from; none: nobody has one.
  void setAvatars(std::unique_ptr<detail::AvatarSource> avatars) { avatars_ = std::move(avatars); }
  // Time tracking for the list, its badge, the tasks pane and the detail
  // page; given before the list is first built (none: no timer is offered).
  void setTimeTracker(TimeTracker* tracker) { tracker_ = tracker; }
  // Whether the backend answers, for the header's logo and offline chip.
  void setOnline(bool online);
  // The logo's tap while signed in.
  void setResync(std::function<void()> resync) { resync_ = std::move(resync); }
  // Whether a sync job runs, for the ring around the header's logo.
  void setSyncing(bool syncing);
  // What sharing shows on the root: strips above the list, rows after its done rows.
  void setSharedSection(Gtk::Widget& above, Gtk::Widget& below);
  // The tasks of lists shared with the user, for the tasks pane, and the
  // sharing roads that change them on their owner's rows.
  void setSharedTasks(std::vector<models::SharedTaskEntry> entries);
  void setSharedRoads(TasksPaneState::SharedRoads roads) { sharedRoads_ = std::move(roads); }
  // The ids of the lists the user shares with others.
  void setSharedByMe(std::set<std::string> listIds);
  // Told why the list screen could not be built the first time: the app
  // cannot be used, so the host says so and ends.
  void setOnBuildFailed(std::function<void(const std::string&)> failed) {
    onBuildFailed_ = std::move(failed);
  }

 private:
  Gtk::Widget& notSavedBanner();

  std::shared_ptr<RootPageState> state_;
  ListDependencies deps_;
  ListenerSubscription stateSubscription_;
  Gtk::Spinner spinner_;
  TodoListPage* listPage_ = nullptr;
  std::function<std::optional<detail::NoteUser>()> noteUser_;
  detail::NoAvatarSource noAvatars_;
  std::unique_ptr<detail::AvatarSource> avatars_;
  attachments::DetailMedia* media_ = nullptr;
  TaskBadgeService* badges_ = nullptr;
  ListenerSubscription badgeSubscription_;
  void showBadges();
  // Hands the session's state to the list's header and rows.
  void applySession();
  bool online_ = true;
  bool syncing_ = false;
  std::function<void()> resync_;

  void openDetail(DetailRequest request);
  void buildListPage(const TodoNodePtr& root);
  std::function<void(const std::string&)> onBuildFailed_;
  sigc::connection firstDraw_;
  Gtk::Widget* sharedAbove_ = nullptr;
  Gtk::Widget* sharedBelow_ = nullptr;
  void placeSharedSection();
  TasksPaneWidget* tasksPane_ = nullptr;
  TimeTracker* tracker_ = nullptr;
  ListenerSubscription trackerSubscription_;
  void attachTimer(ListPorts& ports);
  void showTimerBadge();
  std::vector<models::SharedTaskEntry> sharedTasks_;
  std::set<std::string> sharedByMe_;
  TasksPaneState::SharedRoads sharedRoads_;
};

}  // namespace tamlo
