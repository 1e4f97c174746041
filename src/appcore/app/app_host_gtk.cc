/*
 * Hosts the app inside the engine's container. startApp creates one AppHost, adds its shell to the
 * container, ties the host's deletion to the GTK application's shutdown and spawns boot. The
 * constructor builds the services and shows a starting page. On success, boot attaches every
 * feature, builds the sync orchestrator and the root page, applies the configuration and starts
 * sync and link listening. Features reach one another through lambdas that capture the host and
 * dereference its members when called, so the order in which members are assigned matters. A
 * failed boot or root build shows an error window, and closing it ends the process.
 */
#include "app/app_host_gtk.h"

#include <glib-unix.h>
#include <gtkmm.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "account_page/account_page_attach_gtk.h"
#include "account_page/identity_check.h"
#include "accounts/accounts_attach_gtk.h"
#include "app/app_configuration.h"
#include "app/app_services.h"
#include "app/backend_services.h"
#include "app/boot_sequence.h"
#include "app/local_data_dialog.h"
#include "app/mail_settings.h"
#include "app/root_page.h"
#include "app/root_page_state.h"
#include "app/root_sync_orchestrator.h"
#include "app/share_token.h"
#include "app/stranded_offer.h"
#include "app/template_ports.h"
#include "attachments/media_host_gtk.h"
#include "backup/backup_parts.h"
#include "banners/banners_attach_gtk.h"
#include "bridge/channel_secure_store.h"
#include "bridge/engine_channel.h"
#include "detail/auth_avatar_source.h"
#include "detail/schedule_attach_gtk.h"
#include "l10n/app_texts.h"
#include "mail/mail_attach_gtk.h"
#include "notifications/desktop_notification_layer.h"
#include "notifications/notification_service.h"
#include "notifications/push_service.h"
#include "notifications/tapped_task.h"
#include "platform/backend/auth_client.h"
#include "platform/display_text.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "platform/secure_store.h"
#include "platform/tamlo_assert.h"
#include "settings/settings_service.h"
#include "sharing/share_settings_rules.h"
#include "sharing/sharing_attach_gtk.h"
#include "sync/task_badge_service.h"
#include "tasks_pane/tasks_pane_widget.h"
#include "teams/invitation_strips_widget.h"
#include "teams/team_context_entries_gtk.h"
#include "teams/teams_attach_gtk.h"
#include "templates/templates_attach_gtk.h"
#include "templates/trash_pane_widget.h"
#include "templates_pane/templates_pane_widget.h"
#include "theme/theme_provider_gtk.h"
#include "theme/theme_state.h"
#include "times/time_tracking_attach.h"
#include "times/timer_attach_gtk.h"
#include "times_pane/times_pane_widget.h"
#include "widgets/app_shell.h"
#include "widgets/kit_css.h"
#include "widgets/rules/page_axis.h"
#include "widgets/snack_bar.h"

namespace tamlo::ui {
namespace {

// A toolkit warning or critical is logged once more as a tagged line.
void installToolkitErrorHook() {
  // Only warnings and criticals of these five domains are hooked; other levels and domains keep
  // GLib's usual handling.
  for (const char* domain : {"Gtk", "Gdk", "GLib-GObject", "gtkmm", "glibmm"}) {
    g_log_set_handler(
        domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        [](const gchar* logDomain, GLogLevelFlags level, const gchar* message, gpointer) {
          // The default handler runs first, so the message still appears as it would without the
          // hook.
          g_log_default_handler(logDomain, level, message, nullptr);
          log::line("ToolkitError", message ? message : "");
        },
        nullptr);
  }
}

// Logs the reason and replaces the main window with a small error window; closing it by its button
// or by the title bar ends the process with status 1.
void showStartupError(Gtk::Widget& anchor, const l10n::AppLocalizations& t, const std::string& reason) {
  log::line("boot", "start-up failed: " + reason);
  // A window of its own: the engine view's window may still be transparent.
  auto* window = new Gtk::Window();
  window->set_title(t.startupFailedTitle());
  window->set_name("tamlo-startup-error");
  window->set_default_size(420, 160);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  box->set_margin_start(20);
  box->set_margin_end(20);
  box->set_margin_top(20);
  box->set_margin_bottom(20);
  auto* label = Gtk::make_managed<Gtk::Label>(t.startupFailedBody(isolatedOutsideText(reason, 300)));
  label->set_line_wrap(true);
  label->set_xalign(0);
  auto* close = Gtk::make_managed<Gtk::Button>(t.close());
  close->set_can_default(true);
  close->set_halign(Gtk::ALIGN_END);
  box->pack_start(*label, true, true);
  box->pack_start(*close, false, false);
  window->add(*box);
  Gtk::Widget* top = anchor.get_toplevel();
  // Hides both windows before exit, so nothing stays on screen while the process ends.
  auto finish = [window, top] {
    window->hide();
    if (top && top->get_is_toplevel()) top->hide();
    exit(1);
  };
  close->signal_clicked().connect(finish);
  // Returning true stops GTK's own handling of the close request and leaves finish to end the
  // process.
  window->signal_delete_event().connect([finish](GdkEventAny*) {
    finish();
    return true;
  });
  // The interface never started: the main window (and its spinner) goes.
  if (top && top->get_is_toplevel()) top->hide();
  window->show_all();
  close->grab_focus();
}

// The running app: its services, the shell and the root page. Built once by
// the entry and kept for the life of the process.
class AppHost {
 public:
  // Members start in declaration order: clock_ and ports_ come before services_, so the clock and
  // ports used by the notifications made for services_ already exist.
  AppHost(const TamloAppcoreContext& context, std::shared_ptr<platform::PreferenceStore> preferences)
      : registry_(context.registry),
        // Secrets go to the desktop's keyring; if it cannot be reached they
        // live in memory for this run only.
        services_(clock_, std::move(preferences),
                  std::make_shared<platform::FallbackSecureStore>(
                      std::make_shared<ChannelSecureStore>(context.registry)),
                  makeNotifications(), std::make_shared<InactivePushService>(),
                  sync::Outbox::open(std::filesystem::path(platform::dataDirectory()) / "outbox.sqlite3")),
        themeProvider_(services_.theme(), services_.settings()) {
    // Managed: the shell belongs to the container it is added to in startApp.
    shell_ = Gtk::make_managed<widgets::AppShell>(services_.clock());
    // Set before any write can be refused, and cleared first in the destructor, since it reaches
    // shell_.
    services_.outboxSender().setRefusalHandler(
        [this](const sync::OutboxEntry&, const std::string& message) { tellRefused(message); });
    rootState_ = std::make_shared<RootPageState>(services_.preferences(), services_.clock(),
                                                 services_.teams(), services_.notifications());
    // The root page is built with the backend; its progress shows meanwhile.
    shell_->navigator().push(makeStartingPage());
  }

  ~AppHost();
  // A write the server refused, in the user's language (with its words, if any).
  void tellRefused(const std::string& message);

  widgets::AppShell& shell() { return *shell_; }
  platform::Task<void> boot();
  // Deletes the host when app shuts down, and quits app on SIGTERM or
  // SIGINT, so that the store is closed with the last document written.
  void endWith(GApplication* app);

 private:
  platform::Task<std::optional<std::string>> readInitialLink();
  void listenForLaterLinks();
  void applyConfiguration();
  platform::Task<bool> openWebAddress(std::string url);
  platform::Task<std::optional<std::string>> pickImagePath();
  // Each feature with a screen, then the root page over them.
  void attachFeatures(BackendServices& backend);
  ListDependencies listDependencies();
  std::unique_ptr<RootSyncOrchestrator> makeSync(BackendServices& backend);
  void buildRootPage(BackendServices& backend, ListDependencies list);
  // What each feature puts on the root's list screen and task pages.
  void addPanes(RootFeatures& features);
  void placeOnRoot(RootFeatures& features);
  RootSharing rootSharing();
  ListPorts rootListPorts();
  // Loads the tree and keeps it in line with the backend.
  void startSync(BackendServices& backend);
  void pullAll();

  // The desktop's notifications; timer actions reach the timer once it exists.
  std::shared_ptr<NotificationService> makeNotifications();

  TamloRegistry* registry_;
  std::shared_ptr<platform::SystemClock> clock_ = std::make_shared<platform::SystemClock>();
  MessagePorts ports_;
  AppServices services_;
  // After the services it reads; none without a backend client.
  times::TimeTracking timeTracking_;
  theme::ThemeProvider themeProvider_;
  widgets::AppShell* shell_ = nullptr;
  std::unique_ptr<AppConfigurationModel> configuration_;
  ListenerSubscription configurationSubscription_;
  ListenerSubscription themeSubscription_;
  ListenerSubscription connectionSubscription_;
  std::shared_ptr<RootPageState> rootState_;
  // Managed; null until buildRootPage.
  RootPage* rootPage_ = nullptr;
  // The language last handed to setTextsLocale; empty until the first apply.
  std::string appliedLanguage_;
  // Zero until listenForLaterLinks registers; the destructor unlistens only a nonzero id.
  gulong linkListener_ = 0;
  // Cleared when the window took the shell down with it.
  GtkWidget* shellWidget_ = nullptr;
  GApplication* app_ = nullptr;
  gulong shutdownHandler_ = 0;
  // SIGTERM's and SIGINT's sources; zero until endWith adds them.
  guint signalSources_[2] = {0, 0};
  std::unique_ptr<StrandedOffer> stranded_;
  std::unique_ptr<RootSyncOrchestrator> sync_;
  sigc::connection activeConnection_;
  std::unique_ptr<attachments::MediaHost> media_;
  std::unique_ptr<teams::TeamsAttachment> teams_;
  std::unique_ptr<accounts::AccountsAttachment> accounts_;
  std::unique_ptr<account::AccountPageAttachment> accountPage_;
  // The banners' hour-long cache, shared by every strip.
  std::unique_ptr<banners::PartnerBanners> partnerBanners_;
  // The context menus' entries every list screen shows, the features' with them.
  std::shared_ptr<ContextEntries> contextEntries_ = std::make_shared<ContextEntries>();
  // The task page's sections the features contribute, until the root page takes them.
  detail::DetailSections detailSections_;
  std::unique_ptr<backup::BackupParts> backup_;
  account::AccountDataPorts dataPorts_;
  // After the first pull: an import cut short is finished, then pulled in full.
  platform::Task<void> offerStrandedThenResumeImport();
  platform::Task<std::optional<account::PickedData>> pickDataFile(std::string title,
                                                                  std::vector<std::string> patterns);
  std::unique_ptr<sharing::SharingAttachment> sharing_;
  std::unique_ptr<detail::AuthAvatarSource> avatars_;
  // Task mail over the backend; its address cache goes on sign-out.
  std::unique_ptr<mail::MailAttachment> mail_;
  void attachMail(BackendServices& backend);
  times::TimerParts timer_;
  mail::MailViewLook mailLook(BackendServices& backend);
  // The templates and their trash, for the signed-in user (or none).
  std::unique_ptr<templates::TemplatesServices> templates_;
  // After templates_: it goes first.
  ListenerSubscription templatesConnection_;
  // Nonzero only after startSync has registered the listener.
  uint64_t syncingListener_ = 0;
  // A team lost while the window stays in front pulls at once.
  ListenerSubscription teamsSubscription_;
  // Who writes notes: the signed-in user, none without a session.
  std::optional<detail::NoteUser> noteUser() {
    // None unless the auth client has a current user and the root state also knows a user id.
    const auto* user = services_.backend().auth().currentUser();
    if (!user || !rootState_->userId()) return std::nullopt;
    return detail::NoteUser{user->id, user->email};
  }
};

void AppHost::tellRefused(const std::string& message) {
  // Shown through the shell's snack bars and kept under others, so a later snack bar does not hide
  // it.
  widgets::SnackBar bar;
  // The server's words only inside our sentence, isolated.
  bar.text = message.empty() ? texts().outboxChangeRefused()
                             : texts().outboxChangeRefusedSaid(isolatedOutsideText(message, 200));
  bar.keepUnderOthers = true;
  widgets::showSnackBarSafely(&shell_->snackBars(), std::move(bar));
}

// Detaches everything that could call back into the host, then destroys the shell while the
// services its pages use still exist; members go afterwards in reverse declaration order.
AppHost::~AppHost() {
  // The root page goes with the shell below; nothing may reach it after.
  services_.outboxSender().setRefusalHandler(nullptr);
  // Subscriptions go before the widgets their callbacks touch.
  connectionSubscription_.reset();
  teamsSubscription_.reset();
  // A nonzero id means startSync ran, so only then are the sync's listener and refusal handler
  // removed.
  if (syncingListener_) {
    services_.backend().sync().removeSyncingListener(syncingListener_);
    services_.backend().sync().setRowsRefusedHandler(nullptr);
  }
  for (guint source : signalSources_) {
    if (source) g_source_remove(source);
  }
  // Disconnected, so the shutdown signal can no longer reach a deleted host.
  if (app_ && shutdownHandler_) g_signal_handler_disconnect(app_, shutdownHandler_);
  if (registry_ && linkListener_) tamlo_registry_unlisten(registry_, linkListener_);
  // The pages go before the services they refer to.
  if (shellWidget_) {
    // Removed before destroying, so finalising the widget no longer writes to this member.
    g_object_remove_weak_pointer(G_OBJECT(shellWidget_), reinterpret_cast<gpointer*>(&shellWidget_));
    gtk_widget_destroy(shellWidget_);
  }
}

void AppHost::endWith(GApplication* app) {
  app_ = app;
  shellWidget_ = GTK_WIDGET(shell_->gobj());
  // GObject clears shellWidget_ if the window destroys the shell first, so the destructor only
  // destroys a widget that still exists.
  g_object_add_weak_pointer(G_OBJECT(shellWidget_), reinterpret_cast<gpointer*>(&shellWidget_));
  // The host is deleted from the application's shutdown signal, once its main loop has ended.
  shutdownHandler_ = g_signal_connect(
      app, "shutdown", G_CALLBACK(+[](GApplication*, gpointer host) { delete static_cast<AppHost*>(host); }),
      this);
  auto quit = +[](gpointer app) -> gboolean {
    g_application_quit(static_cast<GApplication*>(app));
    // G_SOURCE_CONTINUE keeps the source, so a second signal reaches the same handler.
    return G_SOURCE_CONTINUE;
  };
  // Each signal quits the application, whose shutdown then deletes the host.
  signalSources_[0] = g_unix_signal_add(SIGTERM, quit, app);
  signalSources_[1] = g_unix_signal_add(SIGINT, quit, app);
}

// Later starts with a link hand it over through the deep-links channel
// instead of opening a window of their own.
void AppHost::listenForLaterLinks() {
  // Listens at most once, and only with a registry.
  if (!registry_ || linkListener_) return;
  linkListener_ = tamlo_registry_listen(
      registry_, TAMLO_CHANNEL_DEEP_LINKS,
      [](const char* eventJson, gpointer data) {
        auto* self = static_cast<AppHost*>(data);
        // Parsed without exceptions: malformed text becomes a discarded value that fails the
        // object check and is ignored, as is any event without a string link.
        const auto event = nlohmann::json::parse(eventJson ? eventJson : "", nullptr, false);
        if (!event.is_object() || !event.contains("link") || !event["link"].is_string()) return;
        std::string link = event["link"].get<std::string>();
        // A share link goes to sharing first. Any other link must begin with the app's scheme to
        // reach the sign-in callback; the rest are dropped.
        if (auto token = extractShareToken(link)) return self->sharing_->openShareLink(std::move(*token));
        if (link.rfind("velkanstrom-tamlo:", 0) != 0) return;
        // The sign-in callback runs as its own spawned task.
        spawn(self->accounts_->handleCallbackLink(std::move(link)), "auth");
      },
      this);
}

// The timer's question, in the list's terms; ask is kept by the coroutine.
platform::Task<std::optional<TimerStartChoice>> askTimerStart(
    std::function<platform::Task<std::optional<times::TimerChoice>>(Gtk::Widget&, TodoNodePtr, TodoNodePtr)>
        ask,
    Gtk::Widget& anchor, TodoNodePtr task, TodoNodePtr root) {
  // A dismissed question gives none; otherwise only billable and comment carry over.
  const auto choice = co_await ask(anchor, std::move(task), std::move(root));
  if (!choice) co_return std::nullopt;
  co_return TimerStartChoice{choice->billable, choice->comment};
}

// Extends the sync's own operation ports with the settings, team membership and badge roads the
// root sync needs.
RootSyncPorts syncPorts(AppServices& services, SyncService& sync) {
  RootSyncPorts ports = syncOperationPorts(sync, services.devices());
  ports.pullSettings = [&sync, &services](TodoNodePtr root, std::string userId) {
    return sync.pullSettings(services.settings(), std::move(root), std::move(userId));
  };
  ports.pushSettings = [&sync, &services](std::string userId, TodoNodePtr root) {
    // Pushing is spawned and not awaited, while pullSettings returns its task for the caller to
    // await.
    platform::spawn(sync.pushSettings(services.settings(), std::move(userId), std::move(root)), "sync");
  };
  ports.takeMembershipChanged = [&services] { return services.teamService().takeMembershipChanged(); };
  ports.refreshBadges = [&services] {
    // The coroutine takes the badge service as a parameter, not a capture: parameters live in the
    // coroutine frame, while a capture would go with the temporary lambda before the refresh ends.
    platform::spawn([](TaskBadgeService& badges) -> platform::Task<void> { co_await badges.refresh(); }(
                                                     services.badges()),
                    "badges");
  };
  return ports;
}

void AppHost::pullAll() {
  // Every full pull the features ask for goes through this one spawned initSync.
  spawn(sync_->initSync(true), "sync");
}

platform::Task<void> AppHost::offerStrandedThenResumeImport() {
  // An import is resumed only after the stranded offer has finished, and only when backup parts
  // exist.
  co_await stranded_->offer(sync_->userId());
  if (!backup_) co_return;
  // Not inside the condition: GCC 12 miscompiles a co_await after "&&".
  const bool resumed = co_await backup_->resumePendingImport();
  if (resumed) pullAll();
}

// The order below matters: listDependencies reads teams_, the account page and sharing use media_
// and the data ports, the timer needs the time-tracking service, and makeSync reads templates_ and
// mail_.
void AppHost::attachFeatures(BackendServices& backend) {
  // Before the first cached teams show: a picture asked for without it
  // would stay a letter for the whole run.
  media_ = std::make_unique<attachments::MediaHost>(
      backend.rest(), backend.storage(), services_.badges(), registry_,
      [this] { return rootState_->userId(); }, platform::dataDirectory());
  teams_ = teams::attachTeams(
      {.teams = services_.teamService(),
       .currentUserId = [this] { return rootState_->userId(); },
       .pickImagePath = [this] { return pickImagePath(); },
       .fetchPicture =
           [media = media_.get()](std::string url) { return media->media().images->fetch(std::move(url)); },
       // An accepted invitation brings the team's lists.
       .onJoined = [this] { pullAll(); }});
  // Needs teams_ from just above, since listDependencies reads its pictures.
  teams::addTeamEntries(*contextEntries_, listDependencies());
  detail::attachSchedule(*contextEntries_, detailSections_, services_.clock(), services_.settings());
  accounts_ = accounts::attachAccounts(*shell_, backend.auth(), backend.authService());
  backup_ = std::make_unique<backup::BackupParts>(
      backup::BackupClients{backend.rest(), backend.storage(), backend.functions(), services_.devices(),
                            [this] { return rootState_->userId().value_or(""); },
                            services_.preferences().get(), platform::dataDirectory() + "/imports"});
  // The backup's ports are copied, then the file picker, clipboard and identity check are filled
  // in from the host.
  dataPorts_ = backup_->ports();
  dataPorts_.pickFile = [this](std::string title, std::vector<std::string> patterns) {
    return pickDataFile(std::move(title), std::move(patterns));
  };
  // Copies straight to the desktop clipboard.
  dataPorts_.copyText = [](std::string text) { Gtk::Clipboard::get()->set_text(text); };
  // The auth service is captured by reference and must outlive the ports.
  dataPorts_.confirmIdentity = [&auth = backend.authService()](std::string password, std::string code) {
    return account::confirmIdentity(auth, std::move(password), std::move(code));
  };
  accountPage_ = account::attachAccountPage(
      {.shell = *shell_,
       .auth = backend.authService(),
       .authClient = backend.auth(),
       .rest = backend.rest(),
       .storage = backend.storage(),
       .preferences = services_.preferences(),
       .settings = services_.settings(),
       .teams = services_.teams(),
       .openUrl = [this](std::string url) { return openWebAddress(std::move(url)); },
       .pickImagePath = [this] { return pickImagePath(); },
       .pushSettings =
           [this, &backend] {
             // Settings are pushed only while a user is signed in.
             if (const auto& userId = rootState_->userId())
               spawn(backend.sync().pushSettings(services_.settings(), *userId), "sync");
           },
       .makeTeamsSection = [this] { return teams_->makeSection(); },
       .ads = &services_.ads(),
       .clock = &services_.clock(),
       .data = &dataPorts_,
       .onDataChanged = [this] { pullAll(); },
       .unsentChanges = [this, &backend]() -> std::size_t {
         // Without a signed-in user nothing counts as unsent.
         const auto* user = backend.auth().currentUser();
         return user ? services_.outbox().count(user->id) : 0;
       }});
  sharing_ = sharing::attachSharing({.service = backend.sharing(),
                                     .shell = *shell_,
                                     .preferences = *services_.preferences(),
                                     .root = *rootState_,
                                     .rootUser = [this] { return rootState_->loadedForUserId(); },
                                     .signedInUser = [this] { return rootState_->userId(); },
                                     .list = listDependencies(),
                                     .noteUser = [this] { return noteUser(); },
                                     .media = &media_->media()});
  // Only this copy, handed to the root page, opens share settings and shared lists; the copies
  // given to the features above were taken without these roads.
  ListDependencies list = listDependencies();
  list.openShareSettings = [this](TodoNodePtr node) { sharing_->openShareSettings(std::move(node)); };
  list.openSharedList = [this](const models::SharedListMeta& meta) { sharing_->openSharedList(meta); };
  // Replaces the time tracking the member started with; until here, timer actions from
  // notifications are dropped.
  timeTracking_ = times::attachTimeTracking(
      backend.rest(), [this] { return rootState_->userId().value_or(""); }, services_.clock(),
      *services_.preferences(), services_.runningEntry(), &services_.outbox());
  // Each refused timer write shows one snack bar, with its own sentence for start, for billable
  // and for every other kind.
  timeTracking_.service->setOnWriteRefused([this](times::TimerWriteKind kind) {
    widgets::SnackBar bar;
    bar.text = kind == times::TimerWriteKind::start      ? texts().timerStartFailed()
               : kind == times::TimerWriteKind::billable ? texts().timerBillableSaveFailed()
                                                         : texts().timesSaveFailed();
    widgets::showSnackBarSafely(&shell_->snackBars(), std::move(bar));
  });
  // Dereferences the service attached just above.
  timer_ = times::attachTimer(services_.clock(), *timeTracking_.service, detailSections_);
  templates_ =
      templates::attachTemplates({.rest = backend.rest(),
                                  .storage = backend.storage(),
                                  .preferences = *services_.preferences(),
                                  .teams = services_.teams(),
                                  .badges = &services_.badges(),
                                  .clock = services_.clock(),
                                  .userId = [this] { return rootState_->userId(); },
                                  .taskSync = backend.sync(),
                                  .outbox = &services_.outbox(),
                                  .sender = services_.outboxSender(),
                                  .tell =
                                      [this](std::string text) {
                                        widgets::SnackBar bar;
                                        bar.text = std::move(text);
                                        widgets::showSnackBarSafely(&shell_->snackBars(), std::move(bar));
                                      }});
  // Mail and sync come after templates, because the sync's ports read templates_ and its sign-out
  // reaches mail_; the root page comes last, over everything attached.
  attachMail(backend);
  sync_ = makeSync(backend);
  buildRootPage(backend, std::move(list));
}

void AppHost::attachMail(BackendServices& backend) {
  // The picker and media come from media_, so MediaHost must already exist.
  mail::MailScreensPorts ports{.shell = *shell_,
                               .preferences = *services_.preferences(),
                               .clock = services_.clock(),
                               .picker = *media_->media().picker,
                               .media = &media_->media()};
  // The look is built anew on each request, so it follows the current theme and the signed-in
  // user.
  ports.look = [this, &backend] { return mailLook(backend); };
  // Links from mail open through the URL channel as a spawned task.
  ports.openLink = [this](const std::string& uri) { spawn(openWebAddress(uri), "url"); };
  ports.badgeRead = [this](const std::string& taskId, bool read) {
    services_.badges().applyLocalRead(read, taskId);
  };
  ports.badgeDeleted = [this](const std::string& taskId, bool wasUnread) {
    services_.badges().applyLocalMailDeleted(taskId, wasUnread);
  };
  mail_ = mail::attachMail({.rest = backend.rest(),
                            .storage = backend.storage(),
                            .functions = backend.functions(),
                            .userId = [this] { return rootState_->userId(); },
                            .screens = std::move(ports)},
                           *contextEntries_, detailSections_);
}

// The view's colours follow the app's theme; reply all leaves out the
// user and every task's own inbound address.
mail::MailViewLook AppHost::mailLook(BackendServices& backend) {
  const auto& palette = services_.theme().palette();
  mail::MailViewLook look;
  look.dark = palette.isDarkChrome();
  look.highestSurface = palette.surface2();
  look.surface = palette.bg();
  look.onSurface = palette.textStrong();
  if (const auto* user = backend.auth().currentUser()) look.userEmail = user->email;
  look.inboundDomain = inboundMailDomain();
  look.forwardPrefix = texts().mailForwardPrefix();
  return look;
}

// What every list screen takes from the app, sharing's roads aside.
ListDependencies AppHost::listDependencies() {
  // Built anew on each call; openAccountPage reads accountPage_ only when it runs, so it may be
  // taken before the account page exists.
  ListDependencies deps = services_.listDependencies();
  deps.openAccountPage = [this] { accountPage_->open(); };
  deps.teamPictures = teams_->pictures();
  deps.contextEntries = contextEntries_;
  return deps;
}

std::unique_ptr<RootSyncOrchestrator> AppHost::makeSync(BackendServices& backend) {
  // The stranded offer's sync road and the ports below reach sync_ only when called, after it has
  // been assigned from this function's result.
  stranded_ = std::make_unique<StrandedOffer>(
      *rootState_, *services_.preferences(), services_.teams(),
      strandedOfferPorts(*shell_, backend.sync(), [this] { return sync_->initSync(); }));
  RootSyncPorts ports = syncPorts(services_, backend.sync());
  ports.offerStranded = [this] { return offerStrandedThenResumeImport(); };
  // Each part forgets the signed-out user's state; time tracking may be absent and is checked,
  // mail_ is used directly.
  ports.signedOut = [this] {
    stranded_->reset();
    if (timeTracking_.service) timeTracking_.service->clear();
    mail_->signedOut();
    // Last: nothing of a deleted account may be written back after it.
    if (backup_) backup_->forgetDeletedAccount();
  };
  // After each initial sync, on return to the foreground and on a change of
  // the user's entries elsewhere.
  ports.loadActiveEntry = [this](std::string userId) {
    // Nothing loads before time tracking is attached; the cache is read before the active entry is
    // fetched.
    if (!timeTracking_.service) return;
    timeTracking_.service->loadCache(userId);
    spawn(timeTracking_.service->loadActiveEntry(std::move(userId)), "timer");
  };
  addTemplatePorts(ports, templates_->store(),
                   [this](const std::string& userId) { templates_->catchUp(userId); });
  ports.onPasswordRecovery = [this] { accounts_->showPasswordReset(); };
  ports.loadCaches = [this] {
    services_.badges().loadCache();
    services_.teams().loadCache();
  };
  ports.refreshTeams = [this] { return services_.teamService().refresh(); };
  // The texts go in as a function, so each announcement speaks the language in effect at that
  // moment.
  return std::make_unique<RootSyncOrchestrator>(
      *rootState_, backend.authService(), backend.connection(), std::move(ports), &backend.changeTriggers(),
      services_.clock(), []() -> const l10n::AppLocalizations& { return texts(); },
      [this](DueAnnouncement due) {
        widgets::SnackBar bar;
        bar.text = std::move(due.message);
        // An undo offer that comes meanwhile does not make it go unseen.
        bar.keepUnderOthers = true;
        widgets::showSnackBarSafely(&shell_->snackBars(), std::move(bar));
      });
}

void AppHost::buildRootPage(BackendServices& backend, ListDependencies list) {
  // Holds only after boot succeeded with a backend, which is when attachFeatures calls this.
  TAMLO_ASSERT(services_.hasBackend() && &services_.backend() == &backend, "AppHost");
  partnerBanners_ = banners::attachPartnerBanners(
      backend.rest(), services_.clock(), [this](std::string url) { return openWebAddress(std::move(url)); },
      [pictures = teams_->pictures()](const std::string& url, auto done) {
        pictures->request(url, std::move(done));
      });
  avatars_ = std::make_unique<detail::AuthAvatarSource>(backend.authService());
  RootFeatures features;
  features.contextEntries = contextEntries_;
  // The sections the features added so far go to the root page; from here on, sections are added
  // to features.detailSections.
  features.detailSections = std::move(detailSections_);
  addPanes(features);
  placeOnRoot(features);
  features.sharing = rootSharing();
  // The timer's ask road is copied in, not the timer parts.
  features.askTimerStart = [ask = timer_.askStart](Gtk::Widget& anchor, TodoNodePtr task, TodoNodePtr root) {
    return askTimerStart(ask, anchor, std::move(task), std::move(root));
  };
  features.makePartnerStrip = [this] { return partnerBanners_->makeStrip(); };
  RootPageDependencies deps{
      .list = std::move(list),
      .ports = rootListPorts(),
      .features = std::move(features),
      .noteUser = [this] { return noteUser(); },
      .avatars = avatars_.get(),
      .resync =
          [this] {
            pullAll();
            sharing_->reload();
          },
      .onBuildFailed = [this](const std::string& reason) { showStartupError(*shell_, texts(), reason); }};
  rootPage_ = Gtk::make_managed<RootPage>(rootState_, std::move(deps));
  // Replaces the starting page the constructor pushed.
  shell_->navigator().replaceFirst(rootPage_);
}

// The list's own roads into time tracking, the badges and mail.
ListPorts AppHost::rootListPorts() {
  ListPorts ports;
  ports.timer.tracker = timeTracking_.service.get();
  // Counts are read from the media host's badges at each request.
  ports.badges.counts = [badges = &media_->badges()](const std::string& taskId) {
    const auto b = badges->badgesFor(taskId);
    return TaskBadgeCounts{b.mailTotal, b.mailUnread, b.attachments};
  };
  // mail_ lives as long as the host, so the raw pointer stays valid for the ports' use.
  auto* mail = mail_.get();
  ports.mail.showAddress = [mail](TodoNodePtr node) { mail->showAddress(node); };
  ports.mail.copyAddress = [mail](TodoNodePtr node) { mail->copyAddress(node); };
  ports.mail.compose = [mail](TodoNodePtr task) { mail->compose(task); };
  return ports;
}

// Each pane is built when the axis first heads for it.
void AppHost::addPanes(RootFeatures& features) {
  features.panes.push_back(
      {.page = PageAxis::kDue, .followsShared = true, .build = [this](const RootPaneContext& c) -> SidePane* {
         TasksPaneWidget::Options tasks;
         tasks.onChanged = c.onChanged;
         tasks.onOpenDetail = c.onOpenDetail;
         tasks.userId = c.userId;
         tasks.sharedTasks = c.sharedTasks;
         tasks.services = c.services;
         // Only the due pane follows shared tasks, and keeping one of them is handed to sharing.
         tasks.sharedRoads.keep = [sharing = sharing_.get()](const models::SharedTaskEntry& e) {
           return sharing->keepTask(e);
         };
         return attachTasksPane(c.host, std::move(tasks), c.list);
       }});
  features.panes.push_back({.page = PageAxis::kTrash, .build = [this](const RootPaneContext& c) -> SidePane* {
                              templates::TrashPaneWidget::Options trash;
                              trash.onSaveTree = c.onChanged;
                              trash.deletion = templates_->finalDeletion();
                              return templates::attachTrashPane(c.host, *templates_, std::move(trash),
                                                                c.list);
                            }});
  features.panes.push_back(
      {.page = PageAxis::kTemplates, .build = [this](const RootPaneContext& c) -> SidePane* {
         return templates_pane::attachTemplatesPane(c.host, templates_->store(), c.onChanged, c.list);
       }});
  features.panes.push_back(
      {.page = PageAxis::kTimes, .build = [this](const RootPaneContext& c) -> SidePane* {
         return times_pane::attachTimesPane(
             c.host,
             {.service = timeTracking_.service.get(), .userId = c.userId, .files = media_->media().picker},
             c.list);
       }});
}

// What the features place on the list once it is there, and the task page's files.
void AppHost::placeOnRoot(RootFeatures& features) {
  // Every task page gets the media host.
  features.detailSections.add(
      [media = &media_->media()](const detail::DetailSectionRequest&, detail::DetailOptions&,
                                 detail::DetailDependencies& deps) { deps.media = media; });
  // Owner buttons appear only when teams gives a maker for these dependencies.
  if (auto owner = teams::ownerButtonsMaker(listDependencies())) {
    features.detailSections.add([owner](const detail::DetailSectionRequest& request, detail::DetailOptions&,
                                        detail::DetailDependencies& deps) {
      deps.ownerButtons = [owner, node = request.node](std::function<void()> onChanged) {
        return owner(node, std::move(onChanged));
      };
    });
  }
  // The badge floats over every list page; the list's own stop reports the duration.
  features.onEveryList.push_back([this](const RootListRoads& roads) -> std::shared_ptr<void> {
    timer_.placeBadge({.addOverlay = roads.addOverlay, .stop = roads.stopTimer, .goToTask = roads.goToTask});
    // The timer badge needs nothing kept, so nothing is returned.
    return nullptr;
  });
  features.onEveryList.push_back([this](const RootListRoads& roads) -> std::shared_ptr<void> {
    // The subscription is returned, so it lasts as long as the list; the first refresh shows the
    // current counts without waiting for a badge change.
    auto badges = std::make_shared<ListenerSubscription>(services_.badges(), roads.refreshList);
    roads.refreshList();
    return badges;
  });
  features.onListBuilt.push_back([this](const RootListRoads& roads) -> std::shared_ptr<void> {
    // Tapped notifications lead to their task for as long as the returned subscription lives.
    return std::make_shared<ListenerSubscription>(
        followTappedTasks(services_.notifications().pendingFocusId(), roads.goToTask));
  });
  features.onListBuilt.push_back([this](const RootListRoads& roads) -> std::shared_ptr<void> {
    // Managed, so the strips belong to the container they are added to.
    roads.addBanner(*Gtk::make_managed<teams::InvitationStrips>(services_.teamService(), roads.resync));
    return nullptr;
  });
}

RootSharing AppHost::rootSharing() {
  auto* sharing = sharing_.get();
  return {.changes = sharing,
          .sharedTasks = [sharing] { return sharing->sharedTasks(); },
          .sharedByMe = [sharing] { return sharing->sharedByMe(); },
          .strips = [sharing]() -> Gtk::Widget& { return sharing->strips(); },
          .rows = [sharing]() -> Gtk::Widget& { return sharing->rows(); },
          .liesIn =
              [](const TodoNode& root, const std::string& id, const std::set<std::string>& lists) {
                return sharing::liesInSharedList(root, id, lists);
              }};
}

void AppHost::startSync(BackendServices& backend) {
  // The orchestrator starts before the listeners below, which forward changes to it and to the
  // root page.
  sync_->start();
  sharing_->followRoot();
  // Every team-service notification is forwarded to the orchestrator.
  teamsSubscription_ = ListenerSubscription(services_.teamService(), [this] { sync_->teamsRefreshed(); });
  templatesConnection_ =
      watchConnectionForTemplates(backend.connection(), templates_->store(),
                                  [this](const std::string& userId) { templates_->catchUp(userId); });
  connectionSubscription_ = ListenerSubscription(backend.connection(), [this, &backend] {
    const bool online = backend.connection().isOnline();
    rootPage_->setOnline(online);
    // Timer actions kept while away go out when the connection is back.
    if (online && timeTracking_.service) timeTracking_.service->kick();
  });
  // The id is kept so the destructor can remove this listener.
  syncingListener_ = backend.sync().addSyncingListener([this](bool on) { rootPage_->setSyncing(on); });
  // A row of the own tree the server refused (a team the user may no longer
  // edit) is said as the outbox's refusals are; the next pull shows it as stored.
  backend.sync().setRowsRefusedHandler([this](size_t) { tellRefused({}); });
  // The window coming back to the front counts as the app resuming.
  if (auto* window = dynamic_cast<Gtk::Window*>(shell_->get_toplevel())) {
    activeConnection_ = window->property_is_active().signal_changed().connect([this, window] {
      // Losing focus does nothing; only a change to active counts.
      if (!window->is_active()) return;
      platform::spawn(sync_->onResumed(), "resumed");
      // Rights changed or taken meanwhile reach the open shared pages too.
      sharing_->reload();
    });
  }
}

platform::Task<std::optional<std::string>> AppHost::readInitialLink() {
  nlohmann::json args = nlohmann::json::object();
  // Asked once at boot through the deep-links channel; later links arrive through the listener.
  nlohmann::json result = co_await invokeChannel(registry_, TAMLO_CHANNEL_DEEP_LINKS, "getInitialLink", args);
  // Any reply other than an object with a string link means no initial link.
  if (result.is_object() && result.contains("link") && result["link"].is_string())
    co_return result["link"].get<std::string>();
  co_return std::nullopt;
}

// Applies the theme and language in effect to every screen at once.
void AppHost::applyConfiguration() {
  const AppConfiguration& c = configuration_->current();
  // The locale is set and sharing relabelled only when the language changed; the root page
  // rebuilds on every notification.
  if (c.language != appliedLanguage_) {
    appliedLanguage_ = c.language;
    setTextsLocale(c.language);
    sharing_->relabel();
  }
  rootPage_->rebuild();
}

platform::Task<bool> AppHost::openWebAddress(std::string url) {
  nlohmann::json args = {{"url", std::move(url)}};
  try {
    // A failure to open is logged and reported as false instead of thrown.
    co_await invokeChannel(registry_, TAMLO_CHANNEL_URL_OPENING, "open", args);
    co_return true;
  } catch (const std::exception& e) {
    log::line("url", std::string("open failed: ") + e.what());
  }
  co_return false;
}

platform::Task<std::optional<std::string>> AppHost::pickImagePath() {
  // The dialog's texts are read at each call, in the language in effect.
  nlohmann::json filter = {{"name", texts().avatarPickFilterName()},
                           {"patterns", {"*.png", "*.jpg", "*.jpeg", "*.gif", "*.webp"}}};
  nlohmann::json args = {{"title", texts().avatarPickTitle()}, {"filters", nlohmann::json::array({filter})}};
  const nlohmann::json result = co_await invokeChannel(registry_, TAMLO_CHANNEL_FILE_CHOOSER, "open", args);
  // Only the first chosen path counts; a cancelled or malformed reply gives none.
  if (result.is_object() && result.contains("paths") && result["paths"].is_array() &&
      !result["paths"].empty() && result["paths"][0].is_string())
    co_return result["paths"][0].get<std::string>();
  co_return std::nullopt;
}

std::shared_ptr<NotificationService> AppHost::makeNotifications() {
  // Called while services_ is being built: the lambdas read services_ and timeTracking_ only when
  // invoked, and the reminder settings are read anew each time.
  auto settings = [this] {
    const SettingsService& s = services_.settings();
    return ReminderSettings{s.locale(), s.overdueReminderEnabled(), s.overdueReminderMinutes()};
  };
  auto applyTimerAction = [this](models::TimerAction action) {
    // Timer actions are dropped until time tracking has been attached.
    if (timeTracking_.service) platform::spawn(timeTracking_.service->applyTimerAction(action), "timer");
  };
  return std::make_shared<DesktopNotificationService>(
      makeDesktopNotificationLayer(), *clock_, std::move(settings), ports_, std::move(applyTimerAction));
}

platform::Task<std::optional<account::PickedData>> AppHost::pickDataFile(std::string title,
                                                                         std::vector<std::string> patterns) {
  // The title doubles as the filter's name; the caller's patterns are passed on unchanged.
  nlohmann::json filter = {{"name", title}, {"patterns", patterns}};
  nlohmann::json args = {{"title", title}, {"filters", nlohmann::json::array({filter})}};
  const nlohmann::json result = co_await invokeChannel(registry_, TAMLO_CHANNEL_FILE_CHOOSER, "open", args);
  if (!result.is_object() || !result.contains("paths") || !result["paths"].is_array() ||
      result["paths"].empty() || !result["paths"][0].is_string())
    co_return std::nullopt;
  const std::string path = result["paths"][0].get<std::string>();
  // The file's name is the last part of its path; the full path is kept for reading.
  co_return account::PickedData{Glib::path_get_basename(path), path};
}

platform::Task<void> AppHost::boot() {
  // The boot steps read the initial link, and the outcome can carry a share token or a sign-in
  // callback link.
  BootSteps steps = standardBootSteps(services_, [this] { return readInitialLink(); });
  BootOutcome outcome = co_await runBootSequence(services_.clock(), std::move(steps));
  if (!outcome.ok) {
    // The settings may be unread: the desktop's language speaks.
    const auto t = l10n::lookupAppLocalizations(appLocaleInEffect(std::nullopt, desktopLanguages()));
    // Boot stops here; the error window ends the process when it is closed.
    showStartupError(*shell_, *t, outcome.failedStep + ": " + outcome.reason);
    co_return;
  }
  BackendServices& backend = services_.backend();
  // Features and the root page exist before the configuration is applied, since applying relabels
  // sharing and rebuilds the root page.
  attachFeatures(backend);
  // The style sheet follows the theme setting and the desktop by itself.
  installAppLook(themeProvider_);
  theme::ThemeState& theme = services_.theme();
  configuration_ = std::make_unique<AppConfigurationModel>(services_.settings(), theme.platformDark());
  configurationSubscription_ = ListenerSubscription(*configuration_, [this] { applyConfiguration(); });
  // Each theme notification passes the desktop's dark flag on, which recomputes and reapplies only
  // on a change, and rebuilds the root page either way.
  themeSubscription_ = ListenerSubscription(theme, [this] {
    configuration_->setDesktopDark(services_.theme().platformDark());
    rootPage_->rebuild();
  });
  // Applied once by hand, because the subscription above fires only on later changes.
  applyConfiguration();
  rootState_->listenToSettings(services_.settings());
  startSync(backend);
  listenForLaterLinks();
  // A share token from the start opens at once; the callback link is awaited, so boot ends after
  // it.
  if (outcome.shareToken) sharing_->openShareLink(std::move(*outcome.shareToken));
  if (outcome.callbackLink) co_await accounts_->handleCallbackLink(std::move(*outcome.callbackLink));
}

}  // namespace

bool startApp(const TamloAppcoreContext& context, std::vector<std::string> arguments) {
  (void)arguments;  // the command line is not the app's business
  // Readies gtkmm's wrappers before any gtkmm widget or Glib::wrap below.
  Gtk::Main::init_gtkmm_internals();
  installToolkitErrorHook();
  // Lives until the application shuts down: callbacks of the main loop refer to it.
  auto* host = new AppHost(context, platform::openSqlitePreferenceStore(platform::dataDirectory()));
  Gtk::Container* container = Glib::wrap(context.container);
  container->add(host->shell());
  // In a box, the shell is set to expand and fill.
  if (GTK_IS_BOX(context.container))
    gtk_box_set_child_packing(GTK_BOX(context.container), GTK_WIDGET(host->shell().gobj()), TRUE, TRUE, 0,
                              GTK_PACK_START);
  host->shell().show();
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(context.container));
  // Without a window that belongs to an application, the host gets no shutdown hook or signal
  // handlers and stays until the process ends.
  GtkApplication* app = GTK_IS_WINDOW(top) ? gtk_window_get_application(GTK_WINDOW(top)) : nullptr;
  if (app) host->endWith(G_APPLICATION(app));
  // startApp returns true as soon as boot is spawned; boot failures show in the error window, not
  // here.
  spawn(host->boot(), "boot");
  return true;
}

}  // namespace tamlo::ui
