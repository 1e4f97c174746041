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
#include "detail/mail_section.h"
#include "list/list_ports.h"
#include "models/shared_list_models.h"
#include "notifications/notification_service.h"
#include "settings/settings_service.h"
#include "templates/templates_wiring.h"
#include "widgets/list_dependencies.h"

namespace tamlo {

class TaskBadgeService;
class TasksPaneWidget;
class TodoListPage;
struct DetailRequest;

namespace sharing {
class SharingAttachment;
}  // namespace sharing
namespace times {
class TimeTrackingService;
}  // namespace times
namespace mail {
class MailScreens;
}  // namespace mail

// Everything the root page shows besides the tree, given at construction:
// the page is built once the backend is up. An absent part (a fixture
// without a backend) shows nothing of it.
struct RootPageDependencies {
  ListDependencies list;
  // Who writes notes (none: nobody is signed in); the accounts answer it.
  std::function<std::optional<detail::NoteUser>()> noteUser{};
  // Where the notes' author pictures come from; none: nobody has one.
  detail::AvatarSource* avatars = nullptr;
  // Files and pictures of the detail page, and the counts on the list's rows.
  attachments::DetailMedia* media = nullptr;
  TaskBadgeService* badges = nullptr;
  // What sharing shows on the root: strips above the list, rows after its
  // done rows, the shared tasks in the tasks pane and the changes to them.
  sharing::SharingAttachment* sharing = nullptr;
  // Time tracking for the list, its badge, the tasks pane and the detail
  // page (none: no timer is offered).
  TimeTracker* timeTracker = nullptr;
  // The entry store behind it, for the times pane (none: no times pane).
  times::TimeTrackingService* timeEntries = nullptr;
  // The templates for the trash pane and how tasks are deleted for good;
  // none: no trash pane.
  templates::TemplatesServices* templates = nullptr;
  templates::FinalDeletion trashDeletion{};
  // Task mail: the detail page's section, the addresses and the compose
  // page; none: no mail is offered.
  mail::MailScreens* mail = nullptr;
  // The logo's tap while signed in.
  std::function<void()> resync{};
  // Told why the list screen could not be built the first time: the app
  // cannot be used, so the host says so and ends. None: the error is thrown.
  std::function<void(const std::string&)> onBuildFailed{};
  // The partner banner strip under the list while nobody is signed in.
  std::function<std::unique_ptr<Gtk::Widget>()> makePartnerStrip{};
  // A task a tapped notification asks to show; none: taps focus nothing.
  PendingFocus* pendingFocus = nullptr;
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
  ListenerSubscription badgeSubscription_;
  void showBadges();
  // Hands the session's state to the list's header and rows.
  void applySession();
  void showPartnerStrip(bool signedOut);
  bool online_ = true;
  bool syncing_ = false;

  void openDetail(DetailRequest request);
  void buildListPage(const TodoNodePtr& root);
  sigc::connection firstDraw_;
  void placeSharedSection();
  TasksPaneWidget* tasksPane_ = nullptr;
  ListenerSubscription sharingSubscription_;
  // What sharing read last: the shared tasks, the user's shared lists.
  void showShared();
  void setSharedByMe(std::set<std::string> listIds);
  ListenerSubscription trackerSubscription_;
  ListenerSubscription focusSubscription_;
  // Shows the tasks pane with taskId in view.
  void goToTask(const std::string& taskId);
  void attachTimer(ListPorts& ports);
  void attachMail(ListPorts& ports);
  detail::DetailMailPort detailMail();
  void showTimerBadge();
  std::vector<models::SharedTaskEntry> sharedTasks_;
  std::set<std::string> sharedByMe_;
};

// The page shown while the app starts, before the root page can be built:
// the root page's own progress indicator on the page's background.
Gtk::Widget* makeStartingPage();

}  // namespace tamlo
