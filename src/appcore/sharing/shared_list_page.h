// A list someone shared with the user, on a tree fetched for this page only:
// the shared-by strip (owner, permission, leave) above the list screen, whose
// every edit road follows the membership's rights. Each change keeps the rows
// it changed in the outbox in the same turn; the outbox sends them, and what
// the backend merged or refused comes back into the page.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>

#include "detail/avatar_source.h"
#include "detail/detail_page_state.h"
#include "list/todo_list_page.h"
#include "models/shared_list_models.h"
#include "platform/task.h"
#include "sharing/sharing_service.h"
#include "widgets/list_dependencies.h"

namespace tamlo::attachments {
struct DetailMedia;
}  // namespace tamlo::attachments

namespace tamlo::sharing {

struct SharedListPageDependencies {
  SharingService& sharing;
  ListDependencies list;
  // The list was left: the root comes back.
  std::function<void()> onLeft{};
  // Who writes notes on a task's page (none: nobody is signed in).
  std::function<std::optional<detail::NoteUser>()> noteUser{};
  // Pictures in a task's notes (none: the page offers none).
  attachments::DetailMedia* media = nullptr;
};

class SharedListPage : public Gtk::Box {
 public:
  SharedListPage(SharedListPageDependencies deps, models::SharedListMeta meta, TodoNodePtr tree);
  ~SharedListPage() override;

  TodoListPage& list() { return *list_; }
  const models::SharedListMeta& meta() const { return meta_; }
  // Set as the navigator lets the page go.
  void markClosed() { closed_ = true; }
  // Changes of this list kept and not yet sent.
  std::size_t unsent() const { return deps_.sharing.unsentCount(meta_.listId); }
  // The leave button: asks, then leaves; a refusal is said.
  platform::Task<void> leave();

 private:
  void changed();
  // Rows a send took in: merged, stored or gone, or the right gone.
  void rowsTaken(const SharedRowsAnswer& answer);
  // The owner took the edit right away: the page takes the fresh rights
  // rather than retry what will never pass, and shows the list as stored.
  void becomeReadOnly();
  platform::Task<void> showStored();
  // A read of the lists shared with the user: the page takes the rights it
  // finds, and closes when its list is no longer among them.
  void listsRead(const std::vector<models::SharedListMeta>& lists);
  void takeRights(const models::SharePermissions& permissions);
  // Hands the membership's rights to the list screen.
  void showRights();
  void closeRevoked();
  // The task's page with the membership's rights: a read-only share shows
  // the task and its notes and changes nothing.
  void openDetail(DetailRequest request);
  Gtk::Widget* banner();

  SharedListPageDependencies deps_;
  models::SharedListMeta meta_;
  TodoNodePtr tree_;
  TodoListPage* list_ = nullptr;
  Gtk::Widget* banner_ = nullptr;
  // The fetched tree is never replaced under an open task's page.
  ChangeNotifier treeSource_;
  detail::NoAvatarSource noAvatars_;
  ListenerSubscription listsSub_;
  ListenerSubscription rowsSub_;
  bool closed_ = false;
  platform::Lifetime lifetime_;
};

// Fetches the list's tree and pushes its page; a list that cannot be fetched
// is not opened, and the user is told. onClosed runs when the page goes.
platform::Task<void> openSharedList(Gtk::Widget& context, SharedListPageDependencies deps,
                                    models::SharedListMeta meta, std::function<void()> onClosed);

}  // namespace tamlo::sharing
