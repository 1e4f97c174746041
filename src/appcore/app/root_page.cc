#include "app/root_page.h"

#include <algorithm>

#include "detail/detail_page.h"
#include "l10n/app_texts.h"
#include "list/todo_list_page.h"
#include "mail/mail_screens_gtk.h"
#include "platform/log.h"
#include "sharing/share_settings_rules.h"
#include "sharing/sharing_attach_gtk.h"
#include "sync/task_badge_service.h"
#include "tasks_pane/tasks_pane_widget.h"
#include "teams/invitation_strips_widget.h"
#include "teams/owner_buttons_widget.h"
#include "templates/trash_pane_widget.h"
#include "templates_pane/templates_pane_widget.h"
#include "theme/theme_css.h"
#include "times/timer_badge_attach.h"
#include "times/timer_comment_sheet.h"
#include "times_pane/times_pane_widget.h"
#include "tree/todo_tree_ops.h"
#include "widgets/app_shell.h"
#include "widgets/rules/page_axis.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_error.h"

namespace tamlo {
namespace {

void showProgress(Gtk::Box& page, Gtk::Spinner& spinner) {
  page.get_style_context()->add_class(theme::kCssPage);
  spinner.set_name("tamlo-root-progress");
  spinner.set_size_request(36, 36);
  spinner.set_halign(Gtk::ALIGN_CENTER);
  spinner.set_valign(Gtk::ALIGN_CENTER);
  spinner.start();
  page.pack_start(spinner, true, true);
}

}  // namespace

Gtk::Widget* makeStartingPage() {
  auto* page = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  page->set_name("tamlo-starting-page");
  showProgress(*page, *Gtk::make_managed<Gtk::Spinner>());
  return page;
}

RootPage::RootPage(std::shared_ptr<RootPageState> state, RootPageDependencies deps)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), state_(std::move(state)), deps_(std::move(deps)) {
  set_name("tamlo-root-page");
  showProgress(*this, spinner_);
  // The screens over this root follow its edits, and no other root's.
  deps_.list.treeChanges = &state_->treeChanges();
  stateSubscription_ = ListenerSubscription(*state_, [this] { rebuild(); });
  if (deps_.sharing) sharingSubscription_ = ListenerSubscription(*deps_.sharing, [this] { showShared(); });
  rebuild();
}

void RootPage::rebuild() {
  const auto& root = state_->root();
  if (!root) return;
  if (listPage_) {
    listPage_->setNode(root);
    applySession();
    return;
  }
  try {
    buildListPage(root);
  } catch (...) {
    const std::string reason = widgets::describeUiError(std::current_exception());
    log::line("ui", "list screen not built: " + reason);
    if (!deps_.onBuildFailed) throw;
    deps_.onBuildFailed(reason);
  }
}

void RootPage::buildListPage(const TodoNodePtr& root) {
  spinner_.stop();
  spinner_.hide();
  TodoListPage::Options options;
  options.node = root;
  options.isRoot = true;
  const bool canSave = state_->canSave();
  state_->onSaveFailed([this, canSave] {
    log::line("ui", "tree not saved");
    // The banner already says so, for as long as it holds.
    if (!canSave) return;
    widgets::SnackBar bar;
    bar.text = ui::texts().treeNotSavedSnack();
    bar.durationMs = 8000;
    if (auto* shell = widgets::AppShell::of(*this))
      widgets::showSnackBarSafely(&shell->snackBars(), std::move(bar));
  });
  options.onChanged = [this] { state_->save(); };
  options.onOpenDetail = [this](DetailRequest request) { openDetail(std::move(request)); };
  options.onResync = [this] {
    if (deps_.resync) deps_.resync();
  };
  options.onThemeChanged = [this](int64_t themeIndex) { state_->changeRootTheme(themeIndex); };
  if (auto* badges = deps_.badges) {
    options.ports.badges.counts = [badges](const std::string& taskId) {
      const auto b = badges->badgesFor(taskId);
      return TaskBadgeCounts{b.mailTotal, b.mailUnread, b.attachments};
    };
  }
  attachTimer(options.ports);
  attachMail(options.ports);
  listPage_ = Gtk::make_managed<TodoListPage>(options, deps_.list);
  applySession();
  showBadges();
  // Start-up is judged by when the tree's rows first reach the screen (they
  // are built with the page, so that is its first draw): one line, so that
  // it can be timed from outside.
  firstDraw_ = listPage_->signal_draw().connect(
      [this](const Cairo::RefPtr<Cairo::Context>&) {
        firstDraw_.disconnect();
        log::line("startup", "the list shows its rows: " + std::to_string(listPage_->boundRowCount()));
        return false;
      },
      true);
  TasksPaneWidget::Options tasks;
  tasks.onChanged = options.onChanged;
  tasks.onOpenDetail = options.onOpenDetail;
  tasks.userId = [this] { return state_->userId(); };
  tasks.sharedTasks = [this] { return sharedTasks_; };
  if (auto* sharing = deps_.sharing) {
    tasks.sharedRoads.toggleDone = [sharing](const models::SharedTaskEntry& e,
                                             std::function<void(bool)> done) {
      sharing->toggleDone(e, std::move(done));
    };
    tasks.sharedRoads.rename = [sharing](const models::SharedTaskEntry& e, std::string title,
                                         std::function<void(bool)> done) {
      sharing->rename(e, std::move(title), std::move(done));
    };
  }
  // The side panes are built when first about to show (see addLazySidePane).
  listPage_->addLazySidePane(PageAxis::kDue, [this, tasks = std::move(tasks)]() mutable {
    tasksPane_ = attachTasksPane(*listPage_, std::move(tasks), deps_.list);
  });
  if (deps_.pendingFocus) {
    focusSubscription_ = ListenerSubscription(*deps_.pendingFocus, [this] {
      if (auto id = deps_.pendingFocus->take()) goToTask(*id);
    });
  }
  showTimerBadge();
  if (deps_.templates) {
    templates::TrashPaneWidget::Options trash;
    trash.onSaveTree = [this] { state_->save(); };
    trash.deletion = deps_.trashDeletion;
    listPage_->addLazySidePane(PageAxis::kTrash, [this, trash = std::move(trash)]() mutable {
      templates::attachTrashPane(*listPage_, *deps_.templates, std::move(trash), deps_.list);
    });
    listPage_->addLazySidePane(PageAxis::kTemplates, [this] {
      templates_pane::attachTemplatesPane(
          *listPage_, deps_.templates->store(), [this] { state_->save(); }, deps_.list);
    });
  }
  if (deps_.timeEntries)
    listPage_->addLazySidePane(PageAxis::kTimes, [this] {
      times_pane::attachTimesPane(*listPage_,
                                  {.service = deps_.timeEntries,
                                   .userId = [this] { return state_->userId(); },
                                   .files = deps_.media ? deps_.media->picker : nullptr},
                                  deps_.list);
    });
  if (!canSave) listPage_->addBanner(notSavedBanner());
  if (deps_.list.teamMembers)
    listPage_->addBanner(
        *Gtk::make_managed<teams::InvitationStrips>(*deps_.list.teamMembers, options.onResync));
  pack_start(*listPage_, true, true);
  listPage_->show();
  placeSharedSection();
  // Keyboard first: typing starts a new entry.
  listPage_->grab_focus();
}

// Edits stay in memory and reach the account when signed in; the user is
// told at once, and for the whole run, that this device keeps none of them.
Gtk::Widget& RootPage::notSavedBanner() {
  using theme::PaletteRole;
  auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  bar->set_name("tamlo-tree-not-saved");
  bar->get_style_context()->add_class(theme::cssBackgroundClass(PaletteRole::surface2));
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("dialog-warning-symbolic", Gtk::ICON_SIZE_MENU);
  icon->get_style_context()->add_class(theme::cssForegroundClass(PaletteRole::destructive));
  auto* text = Gtk::make_managed<Gtk::Label>(ui::texts().treeNotSavedSnack());
  text->set_line_wrap(true);
  text->set_xalign(0);
  text->get_style_context()->add_class(theme::cssForegroundClass(PaletteRole::textBody));
  for (Gtk::Widget* part : std::initializer_list<Gtk::Widget*>{icon, text}) {
    part->set_margin_top(8);
    part->set_margin_bottom(8);
  }
  icon->set_margin_start(16);
  text->set_margin_end(16);
  bar->pack_start(*icon, false, false);
  bar->pack_start(*text, true, true);
  bar->show_all();
  return *bar;
}

void RootPage::setOnline(bool online) {
  online_ = online;
  applySession();
}

void RootPage::setSyncing(bool syncing) {
  syncing_ = syncing;
  applySession();
}

// Gone as soon as someone signs in; its timer goes with it.
void RootPage::showPartnerStrip(bool signedOut) {
  if (!deps_.makePartnerStrip || signedOut == (partnerStrip_ != nullptr)) return;
  if (signedOut) {
    partnerStrip_ = deps_.makePartnerStrip();
    pack_end(*partnerStrip_, false, false);
  } else {
    remove(*partnerStrip_);
    partnerStrip_.reset();
  }
}

void RootPage::applySession() {
  if (!listPage_) return;
  ListSession session = listPage_->state().session();
  session.userId = state_->userId();
  session.signedIn = session.userId.has_value();
  // The signed-in user's profile comes with the session.
  session.profileLoaded = session.signedIn;
  session.online = online_;
  session.syncing = syncing_;
  session.sharedByMeIds = sharedByMe_;
  session.timerRunning = deps_.timeTracker && deps_.timeTracker->activeEntry().has_value();
  showPartnerStrip(!session.signedIn);
  listPage_->setSession(std::move(session));
}

void RootPage::attachTimer(ListPorts& ports) {
  if (!deps_.timeTracker) return;
  ports.timer.tracker = deps_.timeTracker;
  ports.timer.askStart = [this](TodoNodePtr task) -> platform::Task<std::optional<TimerStartChoice>> {
    const TodoNodePtr root = state_->root();
    if (!task || !root) co_return std::nullopt;
    auto done = std::make_shared<platform::Completion<std::optional<times::TimerChoice>>>();
    times::showTimerCommentSheet(*this, *task, *root,
                                 [done](std::optional<times::TimerChoice> choice) { done->resolve(choice); });
    const auto choice = co_await *done;
    if (!choice) co_return std::nullopt;
    co_return TimerStartChoice{choice->billable, choice->comment};
  };
}

void RootPage::attachMail(ListPorts& ports) {
  auto* mail = deps_.mail;
  if (!mail) return;
  ports.mail.showAddress = [mail](TodoNodePtr node) {
    platform::spawn(mail->showAddress(node->id, node->isList), "mail");
  };
  ports.mail.copyAddress = [mail](TodoNodePtr node) { platform::spawn(mail->copyAddress(node->id), "mail"); };
  ports.mail.compose = [mail](TodoNodePtr task) {
    platform::spawn(mail->composeForTask(task->text, task->id), "mail");
  };
}

detail::DetailMailPort RootPage::detailMail() {
  auto* mail = deps_.mail;
  if (!mail) return {};
  detail::DetailMailPort port;
  port.fetch = [mail](std::string taskId) { return mail->service().fetchForTask(std::move(taskId)); };
  port.open = [mail](models::TaskMail m) { return mail->openMail(std::move(m)); };
  port.compose = [mail](std::string subject, std::string taskId) {
    return mail->composeForTask(std::move(subject), std::move(taskId));
  };
  port.toggleRead = [mail](models::TaskMail m) { return mail->toggleRead(std::move(m)); };
  port.remove = [mail](models::TaskMail m) { return mail->deleteWithConfirm(std::move(m)); };
  port.menu = [mail](models::TaskMail m) { return mail->showMenu(std::move(m)); };
  // The signed-in user's profile comes with the session.
  port.profileLoaded = [this] { return state_->userId().has_value(); };
  return port;
}

// Through the list's focus request, which the tasks pane follows.
void RootPage::goToTask(const std::string& taskId) {
  listPage_->state().requestDueFocus(taskId);
  listPage_->showPage(PageAxis::kDue);
}

// The badge floats over the list; the list's own stop reports the duration.
void RootPage::showTimerBadge() {
  if (!deps_.timeTracker) return;
  times::TimerBadgeRoads roads;
  roads.addOverlay = [this](Gtk::Widget& badge) { listPage_->addOverlay(badge); };
  roads.stop = [this] { listPage_->stopTimer(); };
  roads.goToTask = [this](const std::string& taskId) { goToTask(taskId); };
  times::attachTimerBadge(deps_.list.clock, *deps_.timeTracker, std::move(roads));
  // The undo snack makes room for the badge while a timer runs; ticks change nothing here.
  trackerSubscription_ = ListenerSubscription(*deps_.timeTracker, [this] {
    const bool running = deps_.timeTracker->activeEntry().has_value();
    if (listPage_ && listPage_->state().session().timerRunning != running) applySession();
  });
}

void RootPage::openDetail(DetailRequest request) {
  auto* shell = widgets::AppShell::of(*this);
  if (!shell || !request.node) return;
  const bool signedIn = state_->userId().has_value();
  const bool canEdit = deps_.list.teams.canEditNode(*request.node);
  // A task of a list shared with the user is not in the user's tree, and its
  // owner's row takes from here only its done flag (through the road the
  // pane hands in): the page shows it in its shared context and changes
  // nothing else, so no edit lands in the user's own tree.
  const auto shared = std::find_if(sharedTasks_.begin(), sharedTasks_.end(),
                                   [&request](const auto& e) { return e.taskNode == request.node; });
  const bool foreign = shared != sharedTasks_.end();
  detail::DetailOptions o;
  o.node = request.node;
  o.listColor = request.color;
  o.multiNotes = signedIn;
  o.canTrackTime = deps_.timeTracker && signedIn && !foreign;
  if (o.canTrackTime) {
    o.onStartTimer = [this, node = request.node] { listPage_->startTimer(node); };
    o.onStopTimer = [this] { listPage_->stopTimer(); };
  }
  if (foreign) {
    o.isSharedContext = true;
    o.isForeignShared = true;
    o.readOnly = true;
    if (shared->listMeta.permissions.canEdit) o.onToggleDone = request.onToggleDone;
  } else {
    // A task of a list the user shares: its notes are written for others too.
    o.isSharedContext =
        state_->root() && sharing::liesInSharedList(*state_->root(), request.node->id, sharedByMe_);
    o.onChanged = [this] {
      if (!state_->save()) log::line("ui", "tree not saved");
    };
    if (signedIn && state_->root())
      o.inheritedBillableValue = inheritedBillable(*state_->root(), request.node->id);
    o.canUseRecurrence = signedIn && canEdit;
    o.onToggleFavorite = request.onToggleFavorite;
    o.onToggleDone = request.onToggleDone;
    o.onDelete = request.onDelete;
    o.onMove = request.onMove;
    o.onShowMailAddress = request.onShowMailAddress;
  }
  auto user = deps_.noteUser ? deps_.noteUser : [this]() -> std::optional<detail::NoteUser> {
    if (!state_->userId()) return std::nullopt;
    return detail::NoteUser{*state_->userId(), ""};
  };
  std::function<TodoNodePtr()> currentRoot = [this] { return state_->root(); };
  if (foreign) currentRoot = [node = request.node] { return node; };
  detail::DetailDependencies deps{deps_.list.teams,
                                  deps_.list.clock,
                                  std::move(user),
                                  deps_.avatars ? *deps_.avatars : noAvatars_,
                                  *state_,
                                  std::move(currentRoot),
                                  {},
                                  foreign ? nullptr : deps_.media};
  deps.treeChanges = &state_->treeChanges();
  if (!foreign) deps.mail = detailMail();
  if (!foreign) deps.recurResetAssignee = [this] { return deps_.list.settings.recurResetAssignee(); };
  if (deps_.timeTracker && !foreign) {
    deps.timerRunsOnTask = [tracker = deps_.timeTracker, id = request.node->id] {
      const auto& running = tracker->activeEntry();
      return timerRunsOn(id, running ? &*running : nullptr);
    };
  }
  if (deps_.list.teamMembers && !foreign) {
    deps.ownerButtons = [this, node = request.node](std::function<void()> onChanged) {
      return teams::makeNodeOwnerButtons(node, *deps_.list.teamMembers, deps_.list.settings,
                                         std::move(onChanged), false, deps_.list.teamPictures);
    };
  }
  auto* page = Gtk::make_managed<detail::DetailPage>(std::move(o), std::move(deps));
  shell->navigator().push(page, std::move(request.onClosed));
}

}  // namespace tamlo

namespace tamlo {

void RootPage::showBadges() {
  if (!listPage_ || !deps_.badges) return;
  badgeSubscription_ = ListenerSubscription(*deps_.badges, [this] {
    if (listPage_) listPage_->refresh();
  });
  listPage_->refresh();
}

}  // namespace tamlo

namespace tamlo {

void RootPage::showShared() {
  sharedTasks_ = deps_.sharing->sharedTasks();
  if (tasksPane_) tasksPane_->refresh();
  setSharedByMe(deps_.sharing->sharedByMe());
}

// The list rows of these lists offer their share settings.
void RootPage::setSharedByMe(std::set<std::string> listIds) {
  sharedByMe_ = std::move(listIds);
  applySession();
}

// Once the list is there: the strips go over it, the rows into it.
void RootPage::placeSharedSection() {
  if (!listPage_ || !deps_.sharing) return;
  Gtk::Widget* sharedAbove = &deps_.sharing->strips();
  Gtk::Widget* sharedBelow = &deps_.sharing->rows();
  if (sharedAbove->get_parent()) return;
  // Inside the list pane, so that both slide away with it under the side panes;
  // the rows scroll with the list, after its done rows.
  // The strip shows itself only while invitations wait.
  const bool aboveShown = sharedAbove->get_visible();
  listPage_->addBanner(*sharedAbove);
  sharedAbove->set_visible(aboveShown);
  listPage_->setSharedSection(*sharedBelow);
}

}  // namespace tamlo
