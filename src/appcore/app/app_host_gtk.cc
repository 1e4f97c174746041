#include "app/app_host_gtk.h"

#include <glib-unix.h>
#include <gtkmm.h>

#include <csignal>
#include <memory>
#include <stdexcept>

#include "account_page/account_backend.h"
#include "account_page/account_page.h"
#include "accounts/auth_forms.h"
#include "accounts/auth_service.h"
#include "accounts/password_page.h"
#include "app/app_configuration.h"
#include "app/app_services.h"
#include "app/boot_sequence.h"
#include "app/local_data_dialog.h"
#include "app/root_page.h"
#include "app/root_page_state.h"
#include "app/root_sync_orchestrator.h"
#include "app/share_token.h"
#include "app/stranded_offer.h"
#include "attachments/media_host_gtk.h"
#include "bridge/channel_secure_store.h"
#include "bridge/engine_channel.h"
#include "detail/auth_avatar_source.h"
#include "l10n/app_texts.h"
#include "list/todo_list_page.h"
#include "notifications/notification_service.h"
#include "notifications/push_service.h"
#include "platform/backend/auth_client.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "platform/secure_store.h"
#include "sharing/share_settings_page.h"
#include "sharing/share_token_page.h"
#include "sharing/shared_list_page.h"
#include "sharing/shared_lists_section_widget.h"
#include "teams/teams_section_widget.h"
#include "theme/theme_provider_gtk.h"
#include "theme/theme_state.h"
#include "times/time_tracking_attach.h"
#include "widgets/app_shell.h"
#include "widgets/kit_css.h"
#include "widgets/snack_bar.h"

namespace tamlo::ui {
namespace {

// A toolkit warning or critical is logged once more as a tagged line.
void installToolkitErrorHook() {
  for (const char* domain : {"Gtk", "Gdk", "GLib-GObject", "gtkmm", "glibmm"}) {
    g_log_set_handler(
        domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        [](const gchar* logDomain, GLogLevelFlags level, const gchar* message, gpointer) {
          g_log_default_handler(logDomain, level, message, nullptr);
          log::line("ToolkitError", message ? message : "");
        },
        nullptr);
  }
}

void showStartupError(Gtk::Widget& anchor, const std::string& reason) {
  log::line("boot", "start-up failed: " + reason);
  // A window of its own: the engine view's window may still be transparent.
  auto* window = new Gtk::Window();
  window->set_title("velkanstrom tamlo: start-up failed");
  window->set_name("tamlo-startup-error");
  window->set_default_size(420, 160);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  box->set_margin_start(20);
  box->set_margin_end(20);
  box->set_margin_top(20);
  box->set_margin_bottom(20);
  auto* label = Gtk::make_managed<Gtk::Label>("velkanstrom tamlo could not start:\n" + reason);
  label->set_line_wrap(true);
  label->set_xalign(0);
  auto* close = Gtk::make_managed<Gtk::Button>("Close");
  close->set_can_default(true);
  close->set_halign(Gtk::ALIGN_END);
  box->pack_start(*label, true, true);
  box->pack_start(*close, false, false);
  window->add(*box);
  Gtk::Widget* top = anchor.get_toplevel();
  auto finish = [window, top] {
    window->hide();
    if (top && top->get_is_toplevel()) top->hide();
    exit(1);
  };
  close->signal_clicked().connect(finish);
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
  AppHost(const TamloAppcoreContext& context, std::shared_ptr<platform::PreferenceStore> preferences)
      : registry_(context.registry),
        // Secrets go to the desktop's keyring; if it cannot be reached they
        // live in memory for this run only.
        services_(std::make_shared<platform::SystemClock>(), std::move(preferences),
                  std::make_shared<platform::FallbackSecureStore>(
                      std::make_shared<ChannelSecureStore>(context.registry)),
                  std::make_shared<InactiveNotificationService>(), std::make_shared<InactivePushService>()),
        themeProvider_(services_.theme(), services_.settings()) {
    shell_ = Gtk::make_managed<widgets::AppShell>(services_.clock());
    rootState_ = std::make_shared<RootPageState>(services_.preferences(), services_.clock(),
                                                 services_.teams(), services_.notifications());
    // The pictures are fetched through the media host once it is built.
    teamPictures_ = std::make_shared<teams::TeamPictures>(
        [this](std::string url) { return fetchTeamPicture(std::move(url)); });
    ListDependencies listDeps = services_.listDependencies();
    listDeps.openAccountPage = [this] { openAccountPage(); };
    listDeps.teamPictures = teamPictures_;
    listDeps.openShareSettings = [this](TodoNodePtr list) { openShareSettings(std::move(list)); };
    listDeps.openSharedList = [this](const models::SharedListMeta& meta) { openSharedListPage(meta); };
    rootPage_ = Gtk::make_managed<RootPage>(rootState_, listDeps);
    rootPage_->setNoteUser([this] { return noteUser(); });
    rootPage_->setOnBuildFailed([this](const std::string& reason) { showStartupError(*shell_, reason); });
    shell_->navigator().push(rootPage_);
  }

  ~AppHost();

  widgets::AppShell& shell() { return *shell_; }
  platform::Task<void> boot();
  // Deletes the host when app shuts down, and quits app on SIGTERM or
  // SIGINT, so that the store is closed with the last document written.
  void endWith(GApplication* app);

 private:
  platform::Task<std::optional<std::string>> readInitialLink();
  platform::Task<std::string> fetchTeamPicture(std::string url);
  // A sign-in or recovery link, from the start or handed over by a later start.
  platform::Task<void> handleCallbackLink(std::string link);
  void listenForLaterLinks();
  void showPasswordReset();
  void applyConfiguration();
  void openAccountPage();
  platform::Task<bool> openWebAddress(std::string url);
  platform::Task<std::optional<std::string>> pickImagePath();
  platform::Task<std::optional<std::string>> fetchAvatar(std::string path);
  Gtk::Widget* makeTeamsSection();
  platform::Task<std::optional<std::pair<std::string, std::string>>> pickTeamPicture();
  // Loads the tree and keeps it in line with the backend once there is one.
  void startSync();
  void openShareSettings(TodoNodePtr list);
  // A shared list opened by its link, for anyone, signed in or not.
  void openShareLink(std::string token);
  void openSharedListPage(models::SharedListMeta meta);

  TamloRegistry* registry_;
  AppServices services_;
  // After the services it reads; none without a backend client.
  times::TimeTracking timeTracking_;
  void attachTimer();
  theme::ThemeProvider themeProvider_;
  widgets::AppShell* shell_ = nullptr;
  std::unique_ptr<AppConfigurationModel> configuration_;
  ListenerSubscription configurationSubscription_;
  ListenerSubscription themeSubscription_;
  ListenerSubscription connectionSubscription_;
  std::shared_ptr<RootPageState> rootState_;
  RootPage* rootPage_ = nullptr;
  std::string appliedLanguage_;
  // One new-password page answers every recovery link: it saves through
  // the newest recovery session.
  bool resetPageOpen_ = false;
  gulong linkListener_ = 0;
  // Cleared when the window took the shell down with it.
  GtkWidget* shellWidget_ = nullptr;
  GApplication* app_ = nullptr;
  gulong shutdownHandler_ = 0;
  guint signalSources_[2] = {0, 0};
  std::unique_ptr<StrandedOffer> stranded_;
  std::unique_ptr<RootSyncOrchestrator> sync_;
  sigc::connection activeConnection_;
  std::unique_ptr<attachments::MediaHost> media_;
  // Team and member pictures, fetched as the detail page fetches pictures.
  std::shared_ptr<teams::TeamPictures> teamPictures_;
  std::unique_ptr<account::AccountBackend> accountBackend_;
  uint64_t syncingListener_ = 0;
  // The root's invitations to shared lists and the lists shared with the user.
  std::unique_ptr<sharing::SharedListsSection> sharedSection_;
  ListenerSubscription sharedSectionSubscription_;
  std::optional<std::string> sharedSectionUser_;
  void startSharedSection();
  void reloadSharedSection();
  // The tasks pane's view of the shared lists, read again with the section.
  platform::Task<void> loadSharedTasks(std::string userId, std::vector<models::SharedListMeta> lists);
  // The user's own lists that are shared, for their task pages.
  platform::Task<void> loadSharedByMe(std::string userId);
  void shareRoads();
  // A team lost while the window stays in front pulls at once.
  ListenerSubscription teamsSubscription_;
  // Who writes notes: the signed-in user, none without a session.
  std::optional<detail::NoteUser> noteUser() {
    const auto* auth = services_.auth();
    const auto* user = auth ? auth->currentUser() : nullptr;
    if (!user || !rootState_->userId()) return std::nullopt;
    return detail::NoteUser{user->id, user->email};
  }
};

AppHost::~AppHost() {
  // The root page goes with the shell below; nothing may reach it after.
  connectionSubscription_.reset();
  teamsSubscription_.reset();
  if (syncingListener_ && services_.sync()) services_.sync()->removeSyncingListener(syncingListener_);
  for (guint source : signalSources_) {
    if (source) g_source_remove(source);
  }
  if (app_ && shutdownHandler_) g_signal_handler_disconnect(app_, shutdownHandler_);
  if (registry_ && linkListener_) tamlo_registry_unlisten(registry_, linkListener_);
  // The pages go before the services they refer to.
  if (shellWidget_) {
    g_object_remove_weak_pointer(G_OBJECT(shellWidget_), reinterpret_cast<gpointer*>(&shellWidget_));
    gtk_widget_destroy(shellWidget_);
  }
}

void AppHost::endWith(GApplication* app) {
  app_ = app;
  shellWidget_ = GTK_WIDGET(shell_->gobj());
  g_object_add_weak_pointer(G_OBJECT(shellWidget_), reinterpret_cast<gpointer*>(&shellWidget_));
  shutdownHandler_ = g_signal_connect(
      app, "shutdown", G_CALLBACK(+[](GApplication*, gpointer host) { delete static_cast<AppHost*>(host); }),
      this);
  auto quit = +[](gpointer app) -> gboolean {
    g_application_quit(static_cast<GApplication*>(app));
    return G_SOURCE_CONTINUE;
  };
  signalSources_[0] = g_unix_signal_add(SIGTERM, quit, app);
  signalSources_[1] = g_unix_signal_add(SIGINT, quit, app);
}

platform::Task<void> AppHost::handleCallbackLink(std::string link) {
  platform::backend::AuthClient* auth = services_.auth();
  if (!auth) co_return;
  const platform::backend::CallbackOutcome outcome = co_await auth->handleCallbackLink(std::move(link));
  using Kind = platform::backend::CallbackOutcome::Kind;
  if (outcome.kind == Kind::failed) {
    widgets::SnackBar bar;
    bar.text = accounts::callbackFailureText(outcome, texts());
    widgets::showSnackBarSafely(&shell_->snackBars(), std::move(bar));
  } else if (outcome.kind != Kind::ignored) {
    // The link came from the browser or a mail app: bring this window forward.
    if (auto* top = dynamic_cast<Gtk::Window*>(shell_->get_toplevel())) top->present();
  }
}

// Later starts with a link hand it over through the deep-links channel
// instead of opening a window of their own.
void AppHost::listenForLaterLinks() {
  if (!registry_ || linkListener_) return;
  linkListener_ = tamlo_registry_listen(
      registry_, TAMLO_CHANNEL_DEEP_LINKS,
      [](const char* eventJson, gpointer data) {
        auto* self = static_cast<AppHost*>(data);
        const auto event = nlohmann::json::parse(eventJson ? eventJson : "", nullptr, false);
        if (!event.is_object() || !event.contains("link") || !event["link"].is_string()) return;
        std::string link = event["link"].get<std::string>();
        if (auto token = extractShareToken(link)) return self->openShareLink(std::move(*token));
        if (link.rfind("velkanstrom-tamlo:", 0) != 0) return;
        spawn(self->handleCallbackLink(std::move(link)), "auth");
      },
      this);
}

void AppHost::showPasswordReset() {
  AuthService* auth = services_.authService();
  if (!auth) return;
  if (resetPageOpen_) return;
  resetPageOpen_ = true;
  // After the next frame, over whatever is shown.
  Glib::signal_idle().connect_once([this, auth] {
    shell_->navigator().push(Gtk::make_managed<accounts::ResetPasswordPage>(*auth),
                             [this] { resetPageOpen_ = false; });
  });
}

void AppHost::attachTimer() {
  if (!services_.rest()) return;
  timeTracking_ = times::attachTimeTracking(
      *services_.rest(), [this] { return rootState_->userId().value_or(""); }, services_.clock(),
      *services_.preferences(), services_.runningEntry());
  rootPage_->setTimeTracker(timeTracking_.service.get());
}

RootSyncPorts syncPorts(AppServices& services) {
  SyncService& sync = *services.sync();
  RootSyncPorts ports = syncOperationPorts(sync, services.devices());
  ports.pullSettings = [&sync, &services](TodoNodePtr root, std::string userId) {
    return sync.pullSettings(services.settings(), std::move(root), std::move(userId));
  };
  ports.pushSettings = [&sync, &services](std::string userId, TodoNodePtr root) {
    platform::spawn(sync.pushSettings(services.settings(), std::move(userId), std::move(root)), "sync");
  };
  ports.takeMembershipChanged = [&services] { return services.teamService().takeMembershipChanged(); };
  ports.refreshBadges = [&services] {
    platform::spawn([](TaskBadgeService& badges) -> platform::Task<void> { co_await badges.refresh(); }(
                                                     services.badges()),
                    "badges");
  };
  return ports;
}

void AppHost::startSync() {
  AuthService* auth = services_.authService();
  if (!auth || !services_.sync()) {
    rootState_->loadLocal(std::nullopt);
    return;
  }
  stranded_ = std::make_unique<StrandedOffer>(
      *rootState_, *services_.preferences(), services_.teams(),
      strandedOfferPorts(*shell_, *services_.sync(), [this] { return sync_->initSync(); }));
  // Before the first cached teams show: a picture asked for without it
  // would stay a letter for the whole run.
  if (services_.rest() && services_.storage()) {
    media_ = std::make_unique<attachments::MediaHost>(
        *services_.rest(), *services_.storage(), services_.badges(), registry_,
        [this] { return rootState_->userId(); }, platform::dataDirectory());
    rootPage_->setMedia(&media_->media(), &media_->badges());
  }
  RootSyncPorts ports = syncPorts(services_);
  ports.offerStranded = [this] { return stranded_->offer(sync_->userId()); };
  ports.signedOut = [this] {
    stranded_->reset();
    if (timeTracking_.service) timeTracking_.service->clear();
  };
  // After each initial sync, on return to the foreground and on a change of
  // the user's entries elsewhere.
  ports.loadActiveEntry = [this](std::string userId) {
    if (!timeTracking_.service) return;
    timeTracking_.service->loadCache(userId);
    spawn(timeTracking_.service->loadActiveEntry(std::move(userId)), "timer");
  };
  ports.onPasswordRecovery = [this] { showPasswordReset(); };
  ports.loadCaches = [this] {
    services_.badges().loadCache();
    services_.teams().loadCache();
  };
  ports.refreshTeams = [this] { return services_.teamService().refresh(); };
  sync_ = std::make_unique<RootSyncOrchestrator>(
      *rootState_, *auth, services_.connection(), std::move(ports), services_.changeTriggers(),
      services_.clock(), []() -> const l10n::AppLocalizations& { return texts(); },
      [this](DueAnnouncement due) {
        widgets::SnackBar bar;
        bar.text = std::move(due.message);
        widgets::showSnackBarSafely(&shell_->snackBars(), std::move(bar));
      });
  sync_->start();
  teamsSubscription_ = ListenerSubscription(services_.teamService(), [this] {
    if (sync_) sync_->teamsRefreshed();
  });
  rootPage_->setResync([this] {
    if (sync_) spawn(sync_->initSync(true), "sync");
    reloadSharedSection();
  });
  startSharedSection();
  connectionSubscription_ = ListenerSubscription(
      services_.connection(), [this] { rootPage_->setOnline(services_.connection().isOnline()); });
  syncingListener_ = services_.sync()->addSyncingListener([this](bool on) { rootPage_->setSyncing(on); });
  rootPage_->setAvatars(std::make_unique<detail::AuthAvatarSource>(*auth));
  // The window coming back to the front counts as the app resuming.
  if (auto* window = dynamic_cast<Gtk::Window*>(shell_->get_toplevel())) {
    activeConnection_ = window->property_is_active().signal_changed().connect([this, window] {
      if (!window->is_active() || !sync_) return;
      platform::spawn(sync_->onResumed(), "resumed");
      // Rights changed or taken meanwhile reach the open shared pages too.
      reloadSharedSection();
    });
  }
}

platform::Task<std::string> AppHost::fetchTeamPicture(std::string url) {
  if (!media_) throw std::runtime_error("no storage to fetch pictures from");
  co_return co_await media_->media().images->fetch(std::move(url));
}

platform::Task<std::optional<std::string>> AppHost::readInitialLink() {
  nlohmann::json args = nlohmann::json::object();
  nlohmann::json result = co_await invokeChannel(registry_, TAMLO_CHANNEL_DEEP_LINKS, "getInitialLink", args);
  if (result.is_object() && result.contains("link") && result["link"].is_string())
    co_return result["link"].get<std::string>();
  co_return std::nullopt;
}

// Applies the theme and language in effect to every screen at once.
void AppHost::applyConfiguration() {
  const AppConfiguration& c = configuration_->current();
  if (c.language != appliedLanguage_) {
    appliedLanguage_ = c.language;
    setTextsLocale(c.language);
    if (sharedSection_) sharedSection_->relabel();
  }
  if (rootPage_) rootPage_->rebuild();
}

void AppHost::openAccountPage() {
  auto& navigator = shell_->navigator();
  if (dynamic_cast<account::AccountPage*>(navigator.top())) return;
  if (!accountBackend_ && services_.rest() && services_.auth())
    accountBackend_ = std::make_unique<account::AccountBackend>(*services_.rest(), *services_.auth(),
                                                                services_.preferences());
  account::AccountPageDeps deps{.auth = services_.authService(),
                                .backend = accountBackend_.get(),
                                .settings = services_.settings(),
                                .teams = services_.teams(),
                                .openUrl = [this](std::string url) { return openWebAddress(std::move(url)); },
                                .pickImagePath = [this] { return pickImagePath(); },
                                .pushSettings =
                                    [this] {
                                      const auto& userId = rootState_->userId();
                                      if (userId && services_.sync())
                                        spawn(services_.sync()->pushSettings(services_.settings(), *userId),
                                              "sync");
                                    },
                                .version = TAMLO_APP_VERSION,
                                .mcpEndpoint = TAMLO_MCP_ENDPOINT,
                                .apiDocsUrl = TAMLO_API_DOCS_URL,
                                .shownLanguage = [] { return texts().localeName(); },
                                .makeTeamsSection = [this] { return makeTeamsSection(); }};
  deps.fetchAvatar = [this](std::string path) { return fetchAvatar(std::move(path)); };
  if (services_.rest()) deps.backendUrl = services_.rest()->endpoint().url;
  auto* page = Gtk::make_managed<account::AccountPage>(std::move(deps));
  navigator.push(page);
  page->show_all();
}

platform::Task<bool> AppHost::openWebAddress(std::string url) {
  nlohmann::json args = {{"url", std::move(url)}};
  try {
    co_await invokeChannel(registry_, TAMLO_CHANNEL_URL_OPENING, "open", args);
    co_return true;
  } catch (const std::exception& e) {
    log::line("url", std::string("open failed: ") + e.what());
  }
  co_return false;
}

Gtk::Widget* AppHost::makeTeamsSection() {
  teams::TeamsSectionDependencies deps{
      .teams = services_.teamService(),
      .currentUserId = [this] { return rootState_->userId(); },
      .pickPicture = [this] { return pickTeamPicture(); },
      .pictures = teamPictures_,
  };
  // An accepted invitation brings the team's lists: pull the whole tree.
  return Gtk::make_managed<teams::TeamsSection>(std::move(deps), [this] {
    if (sync_) spawn(sync_->initSync(true), "sync");
  });
}

platform::Task<std::optional<std::pair<std::string, std::string>>> AppHost::pickTeamPicture() {
  const auto path = co_await pickImagePath();
  if (!path) co_return std::nullopt;
  // One byte past the section's limit is enough for it to refuse the file.
  constexpr gsize kReadAtMost = 5 * 1024 * 1024 + 1;
  std::string bytes;
  try {
    auto file = Gio::File::create_for_path(*path);
    auto stream = file->read();
    bytes.resize(kReadAtMost);
    gsize got = 0;
    stream->read_all(bytes.data(), bytes.size(), got);
    bytes.resize(got);
  } catch (const Glib::Error& e) {
    log::line("teams", "picture not read: " + e.what().raw());
    co_return std::nullopt;
  }
  co_return std::make_pair(std::move(bytes), Glib::path_get_basename(*path));
}

platform::Task<std::optional<std::string>> AppHost::fetchAvatar(std::string path) {
  if (!services_.storage()) co_return std::nullopt;
  try {
    co_return co_await services_.storage()->download("attachments", std::move(path));
  } catch (const std::exception& e) {
    log::line("account", std::string("avatar picture not loaded: ") + e.what());
  }
  co_return std::nullopt;
}

platform::Task<std::optional<std::string>> AppHost::pickImagePath() {
  nlohmann::json filter = {{"name", "Images"}, {"patterns", {"*.png", "*.jpg", "*.jpeg", "*.gif", "*.webp"}}};
  nlohmann::json args = {{"title", texts().avatarPickTooltip()},
                         {"filters", nlohmann::json::array({filter})}};
  const nlohmann::json result = co_await invokeChannel(registry_, TAMLO_CHANNEL_FILE_CHOOSER, "open", args);
  if (result.is_object() && result.contains("paths") && result["paths"].is_array() &&
      !result["paths"].empty() && result["paths"][0].is_string())
    co_return result["paths"][0].get<std::string>();
  co_return std::nullopt;
}

platform::Task<void> AppHost::boot() {
  BootSteps steps = standardBootSteps(services_, [this] { return readInitialLink(); });
  BootOutcome outcome = co_await runBootSequence(services_.clock(), std::move(steps));
  if (!outcome.ok) {
    showStartupError(*shell_, outcome.failedStep + ": " + outcome.reason);
    co_return;
  }
  // The style sheet follows the theme setting and the desktop by itself.
  installAppLook(themeProvider_);
  theme::ThemeState& theme = services_.theme();
  configuration_ = std::make_unique<AppConfigurationModel>(services_.settings(), theme.platformDark());
  configurationSubscription_ = ListenerSubscription(*configuration_, [this] { applyConfiguration(); });
  themeSubscription_ = ListenerSubscription(theme, [this] {
    configuration_->setDesktopDark(services_.theme().platformDark());
    if (rootPage_) rootPage_->rebuild();
  });
  applyConfiguration();
  rootState_->listenToSettings(services_.settings());
  // The backend client is there now, the list not yet (it waits for the tree).
  attachTimer();
  startSync();
  listenForLaterLinks();
  if (outcome.shareToken) openShareLink(std::move(*outcome.shareToken));
  if (outcome.callbackLink) co_await handleCallbackLink(std::move(*outcome.callbackLink));
}

void AppHost::openShareSettings(TodoNodePtr list) {
  sharing::SharingService* service = services_.sharing();
  const auto& userId = rootState_->userId();
  if (!service || !userId || !list) return;
  auto* page = Gtk::make_managed<sharing::ShareSettingsPage>(
      sharing::ShareSettingsDependencies{*service, list->id, list->text, *userId});
  // The list may have become shared or stopped being so.
  shell_->navigator().push(page, [this] { reloadSharedSection(); });
  page->show_all();
}

void AppHost::openSharedListPage(models::SharedListMeta meta) {
  sharing::SharingService* service = services_.sharing();
  if (!service) return;
  ListDependencies listDeps = services_.listDependencies();
  listDeps.openAccountPage = [this] { openAccountPage(); };
  listDeps.teamPictures = teamPictures_;
  // Leaving brings the root back.
  sharing::SharedListPageDependencies deps{*service, listDeps, [this] {
                                             while (shell_->navigator().pop()) {
                                             }
                                           }};
  deps.noteUser = [this] { return noteUser(); };
  spawn(sharing::openSharedList(*shell_, std::move(deps), std::move(meta), [this] { reloadSharedSection(); }),
        "shared-list");
}

void AppHost::openShareLink(std::string token) {
  sharing::SharingService* service = services_.sharing();
  if (!service) return;
  auto* page = Gtk::make_managed<sharing::ShareTokenPage>(*service, std::move(token));
  shell_->navigator().push(page);
  page->show_all();
  if (auto* top = dynamic_cast<Gtk::Window*>(shell_->get_toplevel())) top->present();
}

void AppHost::startSharedSection() {
  sharedSection_ = std::make_unique<sharing::SharedListsSection>(sharing::SharedListsSectionDependencies{
      [this] { return services_.sharing(); }, *services_.preferences(),
      [this](const models::SharedListMeta& meta) { openSharedListPage(meta); },
      [this](bool active) {
        if (auto* list = rootPage_->listPage()) list->state().setReorderDragActive(active);
      },
      [this](const std::vector<models::SharedListMeta>& lists) {
        if (const auto& user = rootState_->loadedForUserId())
          spawn(loadSharedTasks(*user, lists), "shared-tasks");
      },
      [this] {
        auto* list = rootPage_->listPage();
        return list ? list->verticalAdjustment() : Glib::RefPtr<Gtk::Adjustment>();
      }});
  rootPage_->setSharedSection(sharedSection_->invitations(), sharedSection_->lists());
  shareRoads();
  // A new session shows its own shares; signed out shows none. Keyed to the
  // tree's user, which every road of signing in loads once the session is
  // there, and not to the profile read after the first pull.
  sharedSectionSubscription_ = ListenerSubscription(*rootState_, [this] {
    if (rootState_->loadedForUserId() == sharedSectionUser_) return;
    sharedSectionUser_ = rootState_->loadedForUserId();
    sharedSection_->clear();
    reloadSharedSection();
  });
}

// The section's read of the shared lists also feeds the tasks pane.
void AppHost::reloadSharedSection() {
  if (!rootState_->loadedForUserId()) {
    rootPage_->setSharedTasks({});
    rootPage_->setSharedByMe({});
    return;
  }
  if (sharedSection_) spawn(sharedSection_->reload(), "shared-lists");
  spawn(loadSharedByMe(*rootState_->loadedForUserId()), "shared-by-me");
}

platform::Task<void> AppHost::loadSharedByMe(std::string userId) {
  sharing::SharingService* service = services_.sharing();
  if (!service) co_return;
  auto ids = co_await service->getMySharedListIds();
  if (rootState_->loadedForUserId() != userId) co_return;
  rootPage_->setSharedByMe(std::move(ids));
}

platform::Task<void> AppHost::loadSharedTasks(std::string userId, std::vector<models::SharedListMeta> lists) {
  sharing::SharingService* service = services_.sharing();
  if (!service) co_return;
  auto entries = co_await service->getSharedTasksForDuePage(std::move(lists));
  // Another session began meanwhile: these belong to the previous one.
  if (rootState_->loadedForUserId() != userId) co_return;
  rootPage_->setSharedTasks(std::move(entries));
}

// Hands a sharing change's outcome to the pane, which shows it or puts it
// back; a failure is also said, so a change that did not land never looks kept.
platform::Task<void> answerSharedRoad(platform::Task<void> road, std::function<void(bool)> done,
                                      std::function<void(const std::string&)> report) {
  std::string error;
  try {
    co_await std::move(road);
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown";
  }
  if (!error.empty()) {
    log::line("sharing", "shared task change failed: " + error);
    report(error);
  }
  done(error.empty());
}

// Runs one sharing change for the pane; without the service it is refused.
template <typename Change>
void runSharedRoad(sharing::SharingService* service, Change change, std::function<void(bool)> done,
                   std::function<void(const std::string&)> report) {
  if (!service) return done(false);
  spawn(answerSharedRoad(change(*service), std::move(done), std::move(report)), "shared-task");
}

void AppHost::shareRoads() {
  auto report = [this](const std::string& error) {
    widgets::SnackBar bar;
    bar.text = texts().errorWithMessage(error);
    widgets::showSnackBarSafely(&shell_->snackBars(), std::move(bar));
  };
  TasksPaneState::SharedRoads roads;
  roads.toggleDone = [this, report](const models::SharedTaskEntry& e, std::function<void(bool)> done) {
    runSharedRoad(
        services_.sharing(),
        [&e](sharing::SharingService& s) { return s.toggleSharedTask(e.taskNode, e.listMeta.ownerId); },
        std::move(done), report);
  };
  roads.rename = [this, report](const models::SharedTaskEntry& e, std::string title,
                                std::function<void(bool)> done) {
    runSharedRoad(
        services_.sharing(),
        [&e, &title](sharing::SharingService& s) {
          return s.renameSharedTask(e.taskNode, e.listMeta.ownerId, std::move(title));
        },
        std::move(done), report);
  };
  rootPage_->setSharedRoads(std::move(roads));
}

}  // namespace

bool startApp(const TamloAppcoreContext& context, std::vector<std::string> arguments) {
  (void)arguments;  // the command line is not the app's business
  Gtk::Main::init_gtkmm_internals();
  installToolkitErrorHook();
  // Lives until the application shuts down: callbacks of the main loop refer to it.
  auto* host = new AppHost(context, platform::openSqlitePreferenceStore(platform::dataDirectory()));
  Gtk::Container* container = Glib::wrap(context.container);
  container->add(host->shell());
  if (GTK_IS_BOX(context.container))
    gtk_box_set_child_packing(GTK_BOX(context.container), GTK_WIDGET(host->shell().gobj()), TRUE, TRUE, 0,
                              GTK_PACK_START);
  host->shell().show();
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(context.container));
  GtkApplication* app = GTK_IS_WINDOW(top) ? gtk_window_get_application(GTK_WINDOW(top)) : nullptr;
  if (app) host->endWith(G_APPLICATION(app));
  spawn(host->boot(), "boot");
  return true;
}

}  // namespace tamlo::ui
