#include "app/root_page.h"

#include <algorithm>

#include "detail/detail_page.h"
#include "l10n/app_texts.h"
#include "list/todo_list_page.h"
#include "platform/log.h"
#include "theme/theme_css.h"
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
  // Both menus read the features' entries.
  deps_.list.contextEntries = deps_.features.contextEntries;
  stateSubscription_ = ListenerSubscription(*state_, [this] { rebuild(); });
  if (auto* sharing = deps_.features.sharing.changes)
    sharingSubscription_ = ListenerSubscription(*sharing, [this] { showShared(); });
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
  options.ports = deps_.ports;
  if (options.ports.timer.tracker && deps_.features.askTimerStart) {
    options.ports.timer.askStart = [this](TodoNodePtr task) {
      return deps_.features.askTimerStart(*this, std::move(task), state_->root());
    };
  }
  // Every sub-list page pushed from here composes the same panes and badge.
  options.composeInstance = [this](TodoListPage& page) { composeInstance(page); };
  listPage_ = Gtk::make_managed<TodoListPage>(options, deps_.list);
  applySession();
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
  composeInstance(*listPage_);
  followTimer();
  if (!canSave) listPage_->addBanner(notSavedBanner());
  placeFeatures();
  pack_start(*listPage_, true, true);
  listPage_->show();
  placeSharedSection();
  // Keyboard first: typing starts a new entry.
  listPage_->grab_focus();
}

void RootPage::composeInstance(TodoListPage& page) {
  addPanes(page);
  const RootListRoads roads = roadsOf(page);
  for (const auto& place : deps_.features.onEveryList) page.keep(place(roads));
}

// The side panes are built when first about to show (see addLazySidePane).
void RootPage::addPanes(TodoListPage& page) {
  const ListPorts& ports = page.state().ports();
  PaneServices services{.timer = ports.timer.tracker,
                        .badgeCounts = ports.badges.counts,
                        .memberLabel = ports.badges.memberLabel,
                        .copyMailAddress = ports.mail.copyAddress,
                        .sendMail = ports.mail.compose};
  for (const RootPane& pane : deps_.features.panes) {
    page.addLazySidePane(
        pane.page, [this, &page, build = pane.build, follows = pane.followsShared, services] {
          RootPaneContext context{
              .host = page,
              .onChanged = [this] { state_->save(); },
              .onOpenDetail = [this](DetailRequest request) { openDetail(std::move(request)); },
              .userId = [this] { return state_->userId(); },
              .sharedTasks = [this] { return sharedTasks_; },
              .services = services,
              .list = deps_.list};
          SidePane* built = build(context);
          if (built && follows) panes_.push_back({page.aliveToken(), built});
        });
  }
}

// What a feature reaches of one page; the parts it places live with that page.
RootListRoads RootPage::roadsOf(TodoListPage& page) {
  return {.addOverlay = [&page](Gtk::Widget& w) { page.addOverlay(w); },
          .addBanner = [&page](Gtk::Widget& w) { page.addBanner(w); },
          .stopTimer = [&page] { page.stopTimer(); },
          .goToTask = [&page](const std::string& taskId) { goToTask(page, taskId); },
          .refreshList = [&page] { page.refresh(); },
          .resync =
              [this] {
                if (deps_.resync) deps_.resync();
              }};
}

void RootPage::placeFeatures() {
  const RootListRoads roads = roadsOf(*listPage_);
  for (const auto& place : deps_.features.onListBuilt) featureParts_.push_back(place(roads));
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
  const auto& make = deps_.features.makePartnerStrip;
  if (!make || signedOut == (partnerStrip_ != nullptr)) return;
  if (signedOut) {
    partnerStrip_ = make();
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
  const auto user = session.signedIn && deps_.noteUser ? deps_.noteUser() : std::nullopt;
  session.userEmail = user ? std::optional(user->email) : std::nullopt;
  // The signed-in user's profile comes with the session.
  session.profileLoaded = session.signedIn;
  session.online = online_;
  session.syncing = syncing_;
  session.sharedByMeIds = sharedByMe_;
  const TimeTracker* tracker = deps_.ports.timer.tracker;
  session.timerRunning = tracker && tracker->activeEntry().has_value();
  showPartnerStrip(!session.signedIn);
  listPage_->setSession(std::move(session));
}

// Through the list's focus request, which the tasks pane follows.
void RootPage::goToTask(TodoListPage& page, const std::string& taskId) {
  page.state().requestDueFocus(taskId);
  page.showPage(PageAxis::kDue);
}

// The undo snack makes room for the badge while a timer runs; ticks change nothing here.
void RootPage::followTimer() {
  TimeTracker* tracker = deps_.ports.timer.tracker;
  if (!tracker) return;
  trackerSubscription_ = ListenerSubscription(*tracker, [this, tracker] {
    const bool running = tracker->activeEntry().has_value();
    if (listPage_ && listPage_->state().session().timerRunning != running) applySession();
  });
}

void RootPage::openDetail(DetailRequest request) {
  auto* shell = widgets::AppShell::of(*this);
  if (!shell || !request.node) return;
  const bool signedIn = state_->userId().has_value();
  // A task of a list shared with the user is not in the user's tree: with
  // the edit right its page's changes take the road the pane hands in to the
  // owner's row, else the page shows it read-only. No edit lands in the
  // user's own tree.
  const auto shared = std::find_if(sharedTasks_.begin(), sharedTasks_.end(),
                                   [&request](const auto& e) { return e.taskNode == request.node; });
  const bool foreign = shared != sharedTasks_.end();
  detail::DetailOptions o;
  o.node = request.node;
  o.listColor = request.color;
  o.multiNotes = signedIn;
  if (foreign) {
    // Recurrence and billing are not carried to the owner's row: not offered.
    detail::openAsShared(o, shared->listMeta.permissions.canEdit,
                         {request.onChanged, request.onToggleDone, request.onToggleFavorite, {}});
  } else {
    // A task of a list the user shares: its notes are written for others too.
    const auto& liesIn = deps_.features.sharing.liesIn;
    o.isSharedContext = state_->root() && liesIn && liesIn(*state_->root(), request.node->id, sharedByMe_);
    o.onChanged = [this] {
      if (!state_->save()) log::line("ui", "tree not saved");
    };
    if (signedIn && state_->root())
      o.inheritedBillableValue = inheritedBillable(*state_->root(), request.node->id);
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
                                  nullptr};
  deps.treeChanges = &state_->treeChanges();
  // The features' sections (timer, files, mail, owner, recurrence) join the
  // user's own tasks only.
  if (!foreign) {
    detail::DetailSectionRequest section{
        .node = request.node,
        .root = state_->root(),
        .signedIn = signedIn,
        .canEdit = deps_.list.teams.canEditNode(*request.node),
        .startTimer = [this, node = request.node] { listPage_->startTimer(node); },
        .stopTimer = [this] { listPage_->stopTimer(); }};
    deps_.features.detailSections.apply(section, o, deps);
  }
  auto* page = Gtk::make_managed<detail::DetailPage>(std::move(o), std::move(deps));
  shell->navigator().push(page, std::move(request.onClosed));
}

}  // namespace tamlo

namespace tamlo {

void RootPage::showShared() {
  const RootSharing& sharing = deps_.features.sharing;
  if (sharing.sharedTasks) sharedTasks_ = sharing.sharedTasks();
  // Panes of pushed pages that went are forgotten.
  std::erase_if(panes_, [](const auto& pane) { return !pane.first; });
  for (const auto& [alive, pane] : panes_) pane->refresh();
  // The list rows of these lists offer their share settings.
  if (sharing.sharedByMe) sharedByMe_ = sharing.sharedByMe();
  applySession();
}

// Once the list is there: the strips go over it, the rows into it.
void RootPage::placeSharedSection() {
  const RootSharing& sharing = deps_.features.sharing;
  if (!listPage_ || !sharing.strips || !sharing.rows) return;
  Gtk::Widget* sharedAbove = &sharing.strips();
  Gtk::Widget* sharedBelow = &sharing.rows();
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
