// Sharing wired into the running app: the root's invitation strips and
// shared-list rows, the tasks of lists shared with the user and the user's
// own shared lists (what the root page shows of them), the changes to a
// shared task's owner row, and the sharing screens the app opens.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "detail/detail_page_state.h"
#include "models/shared_list_models.h"
#include "platform/change_notifier.h"
#include "platform/preference_store.h"
#include "sharing/sharing_service.h"
#include "tree/todo_node.h"
#include "widgets/list_dependencies.h"

namespace tamlo::widgets {
class AppShell;
}  // namespace tamlo::widgets

namespace tamlo::attachments {
struct DetailMedia;
}  // namespace tamlo::attachments

namespace tamlo::sharing {

class SharedListsSection;

struct SharingAttachDependencies {
  SharingService& service;
  widgets::AppShell& shell;
  platform::PreferenceStore& preferences;
  // The root's tree: notifies when it changes. rootUser is the user the tree
  // was loaded for (none: signed out), which keys what is shown;
  // signedInUser writes the invitations of the user's own lists.
  ChangeNotifier& root;
  std::function<std::optional<std::string>()> rootUser;
  std::function<std::optional<std::string>()> signedInUser;
  // What the page of a list shared with the user needs of the list screens.
  ListDependencies list;
  std::function<std::optional<detail::NoteUser>()> noteUser{};
  // Pictures in the notes of a shared list's tasks.
  attachments::DetailMedia* media = nullptr;
};

// Notifies when the shared tasks or the user's shared lists were read again.
class SharingAttachment : public ChangeNotifier {
 public:
  explicit SharingAttachment(SharingAttachDependencies deps);
  ~SharingAttachment() override;
  SharingAttachment(const SharingAttachment&) = delete;
  SharingAttachment& operator=(const SharingAttachment&) = delete;

  // The strips above the root's list and the rows after its done rows.
  Gtk::Widget& strips();
  Gtk::Widget& rows();
  // The tasks of lists shared with the user, for the tasks pane.
  const std::vector<models::SharedTaskEntry>& sharedTasks() const { return sharedTasks_; }
  // The ids of the lists the user shares with others.
  const std::set<std::string>& sharedByMe() const { return sharedByMe_; }
  // A shared task changed in place on the tasks pane or its page: kept for
  // the owner's row in this turn, then sent by the outbox. False when it
  // could not be kept; the user is told.
  bool keepTask(const models::SharedTaskEntry& entry);

  void openShareSettings(TodoNodePtr list);
  void openSharedList(const models::SharedListMeta& meta);
  // A shared list opened by its link, for anyone, signed in or not.
  void openShareLink(std::string token);
  // From now on a new user of the root's tree (a sign-in, a sign-out) shows
  // its own shares. Called once the sync has started: the tree it loads
  // first is read again after the first pull, which reads the shares.
  void followRoot();
  // Reads the shared lists again (they feed the tasks pane too).
  void reload();
  // The language changed.
  void relabel();

 private:
  platform::Task<void> loadSharedTasks(std::string userId, std::vector<models::SharedListMeta> lists);
  platform::Task<void> loadSharedByMe(std::string userId);
  void rootChanged();
  void takeRead(std::vector<models::SharedTaskEntry> entries);
  void rowsTaken(const SharedRowsAnswer& answer);

  SharingAttachDependencies deps_;
  std::unique_ptr<SharedListsSection> section_;
  std::vector<models::SharedTaskEntry> sharedTasks_;
  std::set<std::string> sharedByMe_;
  std::optional<std::string> shownUser_;
  ListenerSubscription rootSubscription_;
  ListenerSubscription rowsSubscription_;
  platform::Lifetime lifetime_;
};

// Sharing for the running app, over its service and the root's tree.
std::unique_ptr<SharingAttachment> attachSharing(SharingAttachDependencies deps);

}  // namespace tamlo::sharing
