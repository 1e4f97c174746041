// The page the sign-in gate shows: a progress indicator until the tree is
// loaded, then the task list screen over the account's tree. Every edit goes
// through the state's change road.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/root_features_gtk.h"
#include "app/root_page_state.h"
#include "detail/avatar_source.h"
#include "detail/detail_page_state.h"
#include "list/list_ports.h"
#include "models/shared_list_models.h"
#include "widgets/list_dependencies.h"

namespace tamlo {

class TodoListPage;
struct DetailRequest;

// Everything the root page shows besides the tree, given at construction:
// the page is built once the backend is up. An absent part (a fixture
// without a backend) shows nothing of it.
struct RootPageDependencies {
  ListDependencies list;
  // The list's ports beyond the tree: time tracking (none: no timer is
  // offered), badges and mail; the question before a start comes from
  // features.askTimerStart.
  ListPorts ports{};
  // What the features contribute: menu entries, task page sections, panes.
  RootFeatures features{};
  // Who writes notes (none: nobody is signed in); the accounts answer it.
  std::function<std::optional<detail::NoteUser>()> noteUser{};
  // Where the notes' author pictures come from; none: nobody has one.
  detail::AvatarSource* avatars = nullptr;
  // The logo's tap while signed in.
  std::function<void()> resync{};
  // Told why the list screen could not be built the first time: the app
  // cannot be used, so the host says so and ends. None: the error is thrown.
  std::function<void(const std::string&)> onBuildFailed{};
};

class RootPage : public Gtk::Box {
 public:
  RootPage(std::shared_ptr<RootPageState> state, RootPageDependencies deps);
  RootPageState& state() { return *state_; }
  // Shows the list screen once the tree is there; hands it a replaced tree.
  void rebuild();
  TodoListPage* listPage() { return listPage_; }
  // The session's live state for the header: whether the backend answers
  // (the logo and offline chip) and whether a sync job runs (the ring
  // around the logo). Not wiring: they change for the whole run.
  void setOnline(bool online);
  void setSyncing(bool syncing);

 private:
  Gtk::Widget& notSavedBanner();

  std::shared_ptr<RootPageState> state_;
  RootPageDependencies deps_;
  ListenerSubscription stateSubscription_;
  Gtk::Spinner spinner_;
  std::unique_ptr<Gtk::Widget> partnerStrip_;
  TodoListPage* listPage_ = nullptr;
  detail::NoAvatarSource noAvatars_;
  // Hands the session's state to the list's header and rows.
  void applySession();
  void showPartnerStrip(bool signedOut);
  bool online_ = true;
  bool syncing_ = false;

  void openDetail(DetailRequest request);
  void buildListPage(const TodoNodePtr& root);
  // The panes and what the features put on every instance of the list screen.
  void composeInstance(TodoListPage& page);
  void addPanes(TodoListPage& page);
  RootListRoads roadsOf(TodoListPage& page);
  // What the features put on the root instance alone.
  void placeFeatures();
  sigc::connection firstDraw_;
  void placeSharedSection();
  // The panes built so far that show the shared tasks.
  std::vector<std::pair<platform::AliveToken, SidePane*>> panes_;
  ListenerSubscription sharingSubscription_;
  // What sharing read last: the shared tasks, the user's shared lists.
  void showShared();
  ListenerSubscription trackerSubscription_;
  void followTimer();
  // What the features placed on the list keep for as long as the page lives.
  std::vector<std::shared_ptr<void>> featureParts_;
  // Shows page's tasks pane with taskId in view.
  static void goToTask(TodoListPage& page, const std::string& taskId);
  std::vector<models::SharedTaskEntry> sharedTasks_;
  std::set<std::string> sharedByMe_;
};

// The page shown while the app starts, before the root page can be built:
// the root page's own progress indicator on the page's background.
Gtk::Widget* makeStartingPage();

}  // namespace tamlo
