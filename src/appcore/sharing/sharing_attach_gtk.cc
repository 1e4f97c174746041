#include "sharing/sharing_attach_gtk.h"

#include <algorithm>

#include "l10n/app_texts.h"
#include "l10n/failure_text.h"
#include "list/todo_list_page.h"
#include "platform/log.h"
#include "sharing/share_settings_page.h"
#include "sharing/share_token_page.h"
#include "sharing/shared_list_page.h"
#include "sharing/shared_lists_section_widget.h"
#include "widgets/app_shell.h"
#include "widgets/snack_bar.h"

namespace tamlo::sharing {
namespace {

// The list screen the section's rows were placed in: a row drag holds its
// gestures and scrolls it. None while the rows are nowhere.
TodoListPage* carrierOf(Gtk::Widget& rows) {
  for (Gtk::Widget* w = rows.get_parent(); w; w = w->get_parent())
    if (auto* list = dynamic_cast<TodoListPage*>(w)) return list;
  return nullptr;
}

}  // namespace

std::unique_ptr<SharingAttachment> attachSharing(SharingAttachDependencies deps) {
  return std::make_unique<SharingAttachment>(std::move(deps));
}

SharingAttachment::SharingAttachment(SharingAttachDependencies deps) : deps_(std::move(deps)) {
  section_ = std::make_unique<SharedListsSection>(SharedListsSectionDependencies{
      deps_.service, deps_.preferences, [this](const models::SharedListMeta& meta) { openSharedList(meta); },
      [this](bool active) {
        if (auto* list = carrierOf(section_->lists())) list->state().setReorderDragActive(active);
      },
      [this](const std::vector<models::SharedListMeta>& lists) {
        if (const auto user = deps_.rootUser()) spawn(loadSharedTasks(*user, lists), "shared-tasks");
      },
      [this] {
        auto* list = carrierOf(section_->lists());
        return list ? list->verticalAdjustment() : Glib::RefPtr<Gtk::Adjustment>();
      }});
  rowsSubscription_ = ListenerSubscription(deps_.service.rowsTaken(),
                                           [this] { rowsTaken(deps_.service.rowsTaken().last()); });
}

// A new session shows its own shares; signed out shows none. Keyed to the
// tree's user, which every road of signing in loads once the session is
// there, and not to the profile read after the first pull.
void SharingAttachment::followRoot() {
  rootSubscription_ = ListenerSubscription(deps_.root, [this] { rootChanged(); });
}

SharingAttachment::~SharingAttachment() = default;

Gtk::Widget& SharingAttachment::strips() {
  return section_->invitations();
}
Gtk::Widget& SharingAttachment::rows() {
  return section_->lists();
}

void SharingAttachment::rootChanged() {
  const auto user = deps_.rootUser();
  if (user == shownUser_) return;
  shownUser_ = user;
  section_->clear();
  reload();
}

void SharingAttachment::relabel() {
  section_->relabel();
}

void SharingAttachment::reload() {
  const auto user = deps_.rootUser();
  if (!user) {
    sharedTasks_.clear();
    sharedByMe_.clear();
    notifyListeners();
    return;
  }
  spawn(section_->reload(), "shared-lists");
  spawn(loadSharedByMe(*user), "shared-by-me");
}

platform::Task<void> SharingAttachment::loadSharedByMe(std::string userId) {
  auto alive = lifetime_.token();
  auto ids = co_await deps_.service.getMySharedListIds();
  if (!alive || deps_.rootUser() != userId) co_return;
  sharedByMe_ = std::move(ids);
  notifyListeners();
}

platform::Task<void> SharingAttachment::loadSharedTasks(std::string userId,
                                                        std::vector<models::SharedListMeta> lists) {
  auto alive = lifetime_.token();
  auto entries = co_await deps_.service.getSharedTasksForDuePage(std::move(lists));
  // Another session began meanwhile: these belong to the previous one.
  if (!alive || deps_.rootUser() != userId) co_return;
  takeRead(std::move(entries));
}

bool SharingAttachment::keepTask(const models::SharedTaskEntry& entry) {
  try {
    deps_.service.keepTaskChange(entry);
    return true;
  } catch (const std::exception& e) {
    // Not kept: the change is put back rather than look saved.
    log::error("sharing", "a shared task change could not be kept", e.what());
    widgets::SnackBar bar;
    bar.text = ui::texts().syncFailedWithReason(l10n::failureReason(ui::texts(), e));
    widgets::showSnackBarSafely(&deps_.shell.snackBars(), std::move(bar));
    return false;
  }
}

namespace {

// What a read of a shared task gives, into the node the pane and an open
// task page already hold.
void takeReadFields(TodoNode& into, TodoNode& from) {
  into.text = std::move(from.text);
  into.isDone = from.isDone;
  into.isFavorite = from.isFavorite;
  into.themeIndex = from.themeIndex;
  into.details = std::move(from.details);
  into.detailsIsPrivate = from.detailsIsPrivate;
  into.dueAt = from.dueAt;
  into.notes = std::move(from.notes);
  into.updatedAt = from.updatedAt;
}

bool sameTask(const models::SharedTaskEntry& a, const models::SharedTaskEntry& b) {
  return a.taskNode->id == b.taskNode->id && a.listMeta.ownerId == b.listMeta.ownerId &&
         a.listMeta.listId == b.listMeta.listId;
}

}  // namespace

// A page open on a task keeps editing the node the pane shows, so that a
// change made there is kept against the row just read, never an older one.
void SharingAttachment::takeRead(std::vector<models::SharedTaskEntry> entries) {
  for (auto& entry : entries) {
    for (const auto& shown : sharedTasks_) {
      if (!sameTask(entry, shown) || shown.taskNode == entry.taskNode) continue;
      takeReadFields(*shown.taskNode, *entry.taskNode);
      entry.taskNode = shown.taskNode;
      break;
    }
  }
  sharedTasks_ = std::move(entries);
  notifyListeners();
}

// A send's answer: the rows as stored (merged with the member's change)
// show in the pane, and rows gone leave it.
void SharingAttachment::rowsTaken(const SharedRowsAnswer& answer) {
  TodoNode holder(answer.listId, "", true);
  for (const auto& entry : sharedTasks_)
    if (entry.listMeta.listId == answer.listId) holder.children.push_back(entry.taskNode);
  if (holder.children.empty()) return;
  bool moved = false;
  for (const auto& row : answer.rows) moved = takeRowIntoTree(holder, row) || moved;
  const auto before = sharedTasks_.size();
  std::erase_if(sharedTasks_, [&](const models::SharedTaskEntry& e) {
    return e.listMeta.listId == answer.listId &&
           std::find(answer.gone.begin(), answer.gone.end(), e.taskNode->id) != answer.gone.end();
  });
  if (moved || before != sharedTasks_.size()) notifyListeners();
}

void SharingAttachment::openShareSettings(TodoNodePtr list) {
  const auto userId = deps_.signedInUser();
  if (!userId || !list) return;
  auto* page = Gtk::make_managed<ShareSettingsPage>(
      ShareSettingsDependencies{deps_.service, list->id, list->text, *userId});
  // The list may have become shared or stopped being so.
  deps_.shell.navigator().push(page, [this, alive = lifetime_.token()] {
    if (alive) reload();
  });
  page->show_all();
}

void SharingAttachment::openSharedList(const models::SharedListMeta& meta) {
  // Leaving brings the root back.
  SharedListPageDependencies deps{deps_.service, deps_.list, [&shell = deps_.shell] {
                                    while (shell.navigator().pop()) {
                                    }
                                  }};
  deps.noteUser = deps_.noteUser;
  deps.media = deps_.media;
  spawn(sharing::openSharedList(deps_.shell, std::move(deps), meta,
                                [this, alive = lifetime_.token()] {
                                  if (alive) reload();
                                }),
        "shared-list");
}

void SharingAttachment::openShareLink(std::string token) {
  auto* page = Gtk::make_managed<ShareTokenPage>(deps_.service, std::move(token));
  deps_.shell.navigator().push(page);
  page->show_all();
  if (auto* top = dynamic_cast<Gtk::Window*>(deps_.shell.get_toplevel())) top->present();
}

}  // namespace tamlo::sharing
