#include "sharing/sharing_attach_gtk.h"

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
  sharedTasks_ = std::move(entries);
  notifyListeners();
}

void SharingAttachment::toggleDone(const models::SharedTaskEntry& entry, std::function<void(bool)> done) {
  runChange(deps_.service.toggleSharedTask(entry.taskNode, entry.listMeta.ownerId), std::move(done));
}

void SharingAttachment::rename(const models::SharedTaskEntry& entry, std::string title,
                               std::function<void(bool)> done) {
  runChange(deps_.service.renameSharedTask(entry.taskNode, entry.listMeta.ownerId, std::move(title)),
            std::move(done));
}

// Hands a change's outcome on, which shows it or puts it back; a failure is
// also said, so a change that did not land never looks kept.
void SharingAttachment::runChange(platform::Task<void> change, std::function<void(bool)> done) {
  auto run = [](SharingAttachment* self, platform::AliveToken alive, platform::Task<void> change,
                std::function<void(bool)> done) -> platform::Task<void> {
    std::string error;
    try {
      co_await std::move(change);
    } catch (const std::exception& e) {
      log::line("sharing", std::string("shared task change failed: ") + e.what());
      error = l10n::failureReason(ui::texts(), e);
    } catch (...) {
      log::line("sharing", "shared task change failed");
      error = ui::texts().unknownError();
    }
    if (!error.empty()) {
      if (alive) {
        widgets::SnackBar bar;
        bar.text = ui::texts().errorWithMessage(error);
        widgets::showSnackBarSafely(&self->deps_.shell.snackBars(), std::move(bar));
      }
    }
    done(error.empty());
  };
  spawn(run(this, lifetime_.token(), std::move(change), std::move(done)), "shared-task");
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
