// The notification service against a small notification server on a private
// session bus: the running-timer notification follows the real time
// tracking service, taps focus tasks, the reminder plan ends in the logged
// failures of a layer that cannot schedule, and the timer-action port.
#include "notifications/notification_service.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "notifications/desktop_notification_layer.h"
#include "notifications/reminder_plan.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "support/run_loop.h"
#include "times/time_tracking_service.h"
#include "unit/times/fake_time_entry_backend.h"

namespace tamlo {
namespace {

using testing::runSync;
using testing::spinUntil;

// Milliseconds in a second; the fake clock and the entry timestamps count in milliseconds, as
// setNow's seconds-times-1000 shows.
constexpr int64_t kSec = 1000;

// org.freedesktop.Notifications as far as the service uses it.
class FakeNotificationServer {
 public:
  // Records one Notify call as received: the replaces id the client sent (0 for a new
  // notification), the summary, the body and the flat list of action key and label pairs.
  struct Shown {
    uint32_t replaces;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
  };

  // Opens its own client connection to the private bus, exports the Notifications object on it and
  // requests the well-known name, so the service's session-bus calls land here. Throws
  // runtime_error if the bus cannot be reached.
  explicit FakeNotificationServer(const char* address) {
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus_) throw std::runtime_error(error->message);
    // Introspection data for the four methods; the argument types follow the Notify(susssasa{sv}i)
    // → u signature and the other methods of the spec, so the service's calls pass type checks.
    static const char* xml =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
        "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
        "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "</interface></node>";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    // Static, so the vtable outlives the registration; only method calls are handled, and there
    // are no properties.
    static const GDBusInterfaceVTable vtable{&FakeNotificationServer::onCall, nullptr, nullptr, {}};
    // The instance goes in as user data, which is how the static onCall finds the recording
    // vectors.
    g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", info_->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    // The RequestName reply is only released; if the request fails, it is null and the constructor
    // still returns.
    GVariant* owned = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
  }
  // The connection is closed first, so no call can reach onCall once the node info is released.
  ~FakeNotificationServer() {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_dbus_node_info_unref(info_);
  }

  // Broadcasts ActionInvoked with no destination, the way a desktop reports a click; "default" is
  // the action key for a click on the body.
  void click(uint32_t id, const char* action = "default") {
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, action), nullptr);
  }

  // GetCapabilities returns this list; adding "body-markup" tells the service that the server
  // parses markup in bodies.
  std::vector<std::string> capabilities{"body"};
  std::vector<Shown> shown;
  std::vector<uint32_t> closed;
  // Holds only notifications not yet closed: Notify inserts or overwrites, and CloseNotification
  // erases.
  std::map<uint32_t, std::string> open;  // id -> body

 private:
  // Dispatches on the method name; any name other than the first three is treated as
  // CloseNotification and read as a single uint32.
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* params, GDBusMethodInvocation* call, gpointer data) {
    auto* self = static_cast<FakeNotificationServer*>(data);
    const std::string name = method;
    if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "fake", "tests", "1", "1.2"));
    } else if (name == "GetCapabilities") {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      for (const auto& c : self->capabilities) g_variant_builder_add(&caps, "s", c.c_str());
      g_dbus_method_invocation_return_value(call, g_variant_new("(as)", &caps));
    } else if (name == "Notify") {
      guint32 replaces = 0;
      const gchar *summary = nullptr, *body = nullptr;
      // Notify tuple children: 1 is replaces_id, 3 the summary, 4 the body and 5 the action array;
      // the app name, icon, hints and timeout are not recorded.
      GVariant* actions = g_variant_get_child_value(params, 5);
      g_variant_get_child(params, 1, "u", &replaces);
      // "&s" borrows a pointer into params, which is why Shown copies the text into std::string
      // before the call returns.
      g_variant_get_child(params, 3, "&s", &summary);
      g_variant_get_child(params, 4, "&s", &body);
      Shown s{replaces, summary, body, {}};
      gsize n = 0;
      const gchar** list = g_variant_get_strv(actions, &n);
      for (gsize i = 0; i < n; ++i) s.actions.push_back(list[i]);
      g_free(list);
      g_variant_unref(actions);
      // A non-zero replaces keeps that id; otherwise the counter hands out a new one. The counter
      // starts above zero, so no fresh id is 0.
      const uint32_t id = replaces ? replaces : self->next_++;
      self->shown.push_back(s);
      // Overwriting by id means a replaced notification keeps a single open entry holding the
      // latest body.
      self->open[id] = body;
      g_dbus_method_invocation_return_value(call, g_variant_new("(u)", id));
    } else {
      guint32 id = 0;
      g_variant_get(params, "(u)", &id);
      self->closed.push_back(id);
      self->open.erase(id);
      // A null value sends an empty reply, since CloseNotification returns nothing.
      g_dbus_method_invocation_return_value(call, nullptr);
    }
  }

  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  uint32_t next_ = 7;
};

// Counts overlapping matches by restarting the search one byte past each hit: "aaa" with "aa"
// gives 2.
size_t countOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class NotificationServiceTest : public ::testing::Test {
 protected:
  // g_test_dbus_up points DBUS_SESSION_BUS_ADDRESS at the private bus, so session-bus clients
  // created in this process afterwards reach the fake server, which claims its name before any
  // test calls init.
  void SetUp() override {
    bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    server = std::make_unique<FakeNotificationServer>(g_test_dbus_get_bus_address(bus));
    // The last argument carries a timer action from the port to the time tracking service by
    // starting applyTimerAction as a detached task.
    notifications = std::make_unique<DesktopNotificationService>(
        makeDesktopNotificationLayer(), clock, [this] { return reminderSettings; }, ports,
        [this](models::TimerAction action) { platform::spawn(timer.applyTimerAction(action), "timer"); });
    // Every active-entry change of the real timer is pushed into syncTimer; the first test and the
    // port test check this path.
    timer.setOnActiveEntryChanged([this](const models::TimeEntry* e) { notifications->syncTimer(e); });
    // Builds root › list "Work" › task "Write report"; the list name becomes the path at the front
    // of the timer body.
    root = TodoNode::make("root", "", false);
    auto list = TodoNode::make("L1", "Work", true);
    task = TodoNode::make("T1", "Write report", false);
    list->children.push_back(task);
    root->children.push_back(list);
  }
  // Releases in reverse order of use: the service before the server it talks to, and both before
  // the bus stops.
  void TearDown() override {
    notifications.reset();
    server.reset();
    g_test_dbus_down(bus);
    g_object_unref(bus);
  }
  void initialise() {
    runSync(notifications->init());
    ASSERT_TRUE(notifications->initialized());
  }
  // Spins the main loop until n Notify calls are recorded or the 5000 limit runs out; it returns
  // false on timeout, so callers can ASSERT on it.
  bool shownCount(size_t n) {
    return spinUntil([&] { return server->shown.size() >= n; }, 5000);
  }

  GTestDBus* bus = nullptr;
  std::unique_ptr<FakeNotificationServer> server;
  platform::FakeClock clock;
  std::shared_ptr<platform::PreferenceStore> prefs = platform::makeInMemoryPreferenceStore();
  // Read through the lambda on every call, so the service sees a test that changes these settings
  // after SetUp.
  ReminderSettings reminderSettings{.locale = "en"};
  MessagePorts ports;
  testing::FakeTimeEntryBackend backend{clock};
  // Members initialise in declaration order: writes needs prefs, and timer needs backend, clock,
  // prefs and writes, so moving these lines above their inputs breaks construction.
  std::unique_ptr<times::TimerWriteStore> writes = times::makePreferenceTimerWriteStore(*prefs);
  times::TimeTrackingService timer{backend, clock, *prefs, *writes};
  std::unique_ptr<DesktopNotificationService> notifications;
  TodoNodePtr root, task;
};

// The task has a list parent, so the first body is "Work · Running · 0:00", and the first Notify
// carries replaces 0 because nothing is shown yet.
TEST_F(NotificationServiceTest, TheTimerNotificationIsReplacedOnEveryChangeAndClosedOnStop) {
  initialise();
  ASSERT_TRUE(runSync(timer.startTimer(task, root, "u1", std::nullopt, std::nullopt)));
  ASSERT_TRUE(shownCount(1));
  EXPECT_EQ(server->shown[0].summary, "Write report");
  EXPECT_EQ(server->shown[0].body, "Work · Running · 0:00");
  EXPECT_EQ(server->shown[0].replaces, 0u);
  // The running notification's id is the only open entry.
  const uint32_t id = server->open.begin()->first;

  // 65 seconds are shown as minutes:seconds, so the paused body reads 1:05.
  clock.advance(65 * kSec);
  ASSERT_TRUE(runSync(timer.pauseTimer()));
  ASSERT_TRUE(shownCount(2));
  EXPECT_EQ(server->shown[1].replaces, id) << "the pause replaces the running notification";
  EXPECT_EQ(server->shown[1].body, "Work · Paused · 1:05");
  EXPECT_EQ(server->shown.size(), 2u) << "ticks while running do not refresh the text";

  ASSERT_TRUE(runSync(timer.resumeTimer()));
  // Resume, then stop: the stop must close the same id that was shown first, which leaves nothing
  // open.
  ASSERT_TRUE(runSync(timer.stopTimer()));
  ASSERT_TRUE(spinUntil([&] { return !server->closed.empty(); }, 5000));
  EXPECT_EQ(server->closed, std::vector<uint32_t>{id});
  EXPECT_TRUE(server->open.empty());
}

// A list name is someone's text: a server that reads markup gets it escaped,
// one that does not gets it as written.
TEST_F(NotificationServiceTest, TheTimerBodyShowsListNamesAsWritten) {
  // Each pass builds and initialises a fresh service, so the changed capability list is the one it
  // sees. The expected markup body escapes <, > and & but keeps the quote as written.
  for (const bool markup : {true, false}) {
    server->capabilities =
        markup ? std::vector<std::string>{"body", "body-markup"} : std::vector<std::string>{"body"};
    server->shown.clear();
    auto service = std::make_unique<DesktopNotificationService>(
        makeDesktopNotificationLayer(), clock, [this] { return reminderSettings; }, ports, nullptr);
    runSync(service->init());
    ASSERT_TRUE(service->initialized());
    models::TimeEntry entry{.id = "E1",
                            .taskName = "Quick",
                            .listHierarchy = "<b>R&D</b> <a href='x'>",
                            .startedAt = clock.nowMs()};
    // The entry is passed in directly, so the fixture's timer plays no part.
    service->syncTimer(&entry);
    ASSERT_TRUE(shownCount(1));
    EXPECT_EQ(server->shown[0].body, markup ? "&lt;b&gt;R&amp;D&lt;/b&gt; &lt;a href='x'&gt; · Running · 0:00"
                                            : "<b>R&D</b> <a href='x'> · Running · 0:00");
  }
}

TEST_F(NotificationServiceTest, AStopRightAfterAStartLeavesNoNotification) {
  initialise();
  notifications->syncTimer(nullptr);  // nothing shown yet: nothing to close
  models::TimeEntry entry{.id = "E1", .taskName = "Quick", .startedAt = clock.nowMs()};
  // Started, then stopped at the same millisecond: one Notify and then a close, so nothing stays
  // open.
  notifications->syncTimer(&entry);
  entry.stoppedAt = clock.nowMs();
  notifications->syncTimer(&entry);
  ASSERT_TRUE(spinUntil([&] { return !server->closed.empty(); }, 5000));
  EXPECT_TRUE(server->open.empty());
  EXPECT_EQ(server->shown.at(0).body, "Running · 0:00") << "no list path: the status alone";
}

// Several listeners report one timer change: the desktop sees it once.
TEST_F(NotificationServiceTest, EachTimerChangeIsSentOnce) {
  initialise();
  models::TimeEntry entry{.id = "E1", .taskName = "Quick", .startedAt = clock.nowMs()};
  // Three identical running states must produce a single Notify.
  for (int i = 0; i < 3; ++i) notifications->syncTimer(&entry);
  clock.advance(5 * kSec);
  entry.pausedAt = clock.nowMs();
  // Two paused states five seconds later produce only the second Notify, "Paused · 0:05".
  for (int i = 0; i < 2; ++i) notifications->syncTimer(&entry);
  entry.stoppedAt = clock.nowMs();
  for (int i = 0; i < 2; ++i) notifications->syncTimer(&entry);
  // Two stopped states and a null entry must close the notification only once.
  notifications->syncTimer(nullptr);
  ASSERT_TRUE(spinUntil([&] { return !server->closed.empty(); }, 5000));
  ASSERT_EQ(server->shown.size(), 2u);
  EXPECT_EQ(server->shown[0].body, "Running · 0:00");
  EXPECT_EQ(server->shown[1].body, "Paused · 0:05");
  EXPECT_EQ(server->closed.size(), 1u);
}

TEST_F(NotificationServiceTest, AClickOnAMailNotificationAsksToFocusItsTask) {
  initialise();
  // runSync waits for each Notify reply, so the counts can be checked without spinning the loop.
  runSync(notifications->showMailArrived("ana@example.org: Hello", "T1", "New email"));
  runSync(notifications->showMailArrived("ana@example.org: Again", "T1", "New email"));
  ASSERT_EQ(server->shown.size(), 2u);
  EXPECT_NE(server->shown[1].replaces, 0u) << "a newer mail of the task replaces the older notification";
  // The click's label speaks the settings' language, whatever the process's.
  EXPECT_EQ(server->shown[0].actions, (std::vector<std::string>{"default", "Open"}));
  // After the replace, the mail's id is the only open entry.
  const uint32_t mailId = server->open.begin()->first;

  models::TimeEntry entry{.id = "E1", .taskName = "Timer", .startedAt = clock.nowMs()};
  notifications->syncTimer(&entry);
  ASSERT_TRUE(shownCount(3));
  uint32_t timerId = 0;
  // Two ids are open now; the timer's id is the one that differs from the mail's.
  for (auto& [id, body] : server->open) {
    if (id != mailId) timerId = id;
  }
  // Both notifications get a default click; only the mail notification carries a task to focus.
  server->click(timerId);
  server->click(mailId);
  ASSERT_TRUE(spinUntil([&] { return notifications->pendingFocusId().value().has_value(); }, 5000));
  EXPECT_EQ(notifications->pendingFocusId().take(), "T1") << "the timer's tap changed nothing";
}

TEST_F(NotificationServiceTest, RescheduleAllLogsTheFailuresOfALayerThatCannotSchedule) {
  // Wednesday 2026-12-16 10:00 local: today's 09:00 reminder is past.
  GDateTime* at = g_date_time_new_local(2026, 12, 16, 10, 0, 0);
  // The fake clock counts milliseconds, so the local wall time in seconds is multiplied by 1000.
  clock.setNow(g_date_time_to_unix(at) * 1000);
  g_date_time_unref(at);
  // The settings lambda reads this when rescheduleAll runs, so the overdue plan is built.
  reminderSettings.overdueReminderEnabled = true;
  const int64_t now = clock.nowMs();
  // T1, due in an hour, is the only undone future task; T2 is two hours overdue; T3 is done and
  // due in a minute.
  task->dueAt = now + 3600 * kSec;
  auto overdue = TodoNode::make("T2", "Old", false, {.dueAt = now - 7200 * kSec});
  auto done = TodoNode::make("T3", "Done", false, {.isDone = true, .dueAt = now + 60 * kSec});
  root->children.push_back(overdue);
  root->children.push_back(done);

  {
    // The capture is scoped so the not-initialized line is checked apart from the log of the
    // second run.
    log::Capture log;
    runSync(notifications->rescheduleAll(root));
    EXPECT_TRUE(log.contains("[NotificationService] rescheduleAll skipped — not initialized"));
  }
  initialise();
  log::Capture log;
  runSync(notifications->rescheduleAll(root));
  EXPECT_TRUE(log.contains("[NotificationService] clearing pending failed: "));
  EXPECT_TRUE(log.contains("[NotificationService] _schedule threw: zonedSchedule is not implemented"));
  EXPECT_TRUE(log.contains("[NotificationService] rescheduleAll done — 0 notifications scheduled"));
  // The leading "] " keeps the two patterns apart: "] _schedule threw" does not match inside "]
  // overdue _schedule threw", so the count of 1 covers T1 only.
  EXPECT_EQ(countOf(log.text(), "] overdue _schedule threw"), 6u) << "today is past 09:00: the next six days";
  EXPECT_EQ(countOf(log.text(), "] _schedule threw"), 1u) << "the done and the past task are not planned";
}

TEST_F(NotificationServiceTest, ThePortResumesTheLoadedTimerAndIgnoresOtherWords) {
  initialise();
  // It is subscribed twice, and the checks below still need one "resume" to take effect.
  notifications->listenForTimerActions();
  notifications->listenForTimerActions();
  ASSERT_TRUE(runSync(timer.startTimer(task, root, "u1", std::nullopt, std::nullopt)));
  // The clock does not move, so the paused body reads 0:00.
  ASSERT_TRUE(runSync(timer.pauseTimer()));
  auto lastBody = [&] { return server->shown.empty() ? std::string() : server->shown.back().body; };
  ASSERT_TRUE(spinUntil([&] { return lastBody() == "Work · Paused · 0:00"; }, 5000));
  // This is the backend call count before any port message; an unknown word must leave it
  // unchanged.
  const size_t calls = backend.calls.size();

  EXPECT_TRUE(ports.send(NotificationService::kTimerActionPort, "restart"));
  // Runs the pending main-context work, so a "restart" that was wrongly accepted would reach the
  // backend before the counts are compared.
  testing::drainMainContext();
  EXPECT_EQ(backend.calls.size(), calls) << "restart is no timer action";
  // This goes through the fixture's action callback to applyTimerAction, and the timer's change
  // comes back as a running notification.
  EXPECT_TRUE(ports.send(NotificationService::kTimerActionPort, "resume"));
  ASSERT_TRUE(spinUntil([&] { return lastBody() == "Work · Running · 0:00"; }, 5000));
  EXPECT_FALSE(timer.activeEntry()->isPaused());
}

TEST(NotificationServiceWithoutBusTest, StaysQuietWithoutASessionBus) {
  // The session address is saved and restored at the end; only EXPECT checks are used, so the
  // restore is always reached.
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // This path does not exist, so connecting to the session bus fails inside init.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  platform::FakeClock clock;
  MessagePorts ports;
  DesktopNotificationService service(
      makeDesktopNotificationLayer(), clock, [] { return ReminderSettings{}; }, ports, nullptr);
  log::Capture log;
  runSync(service.init());
  EXPECT_FALSE(service.initialized());
  EXPECT_TRUE(log.contains("[NotificationService] init() threw: "));
  models::TimeEntry entry{.id = "E1", .taskName = "T"};
  // After a failed init, syncTimer must neither notify nor log a failure.
  service.syncTimer(&entry);
  EXPECT_EQ(log.text().find("timer notification failed"), std::string::npos);
  if (saved)
    setenv("DBUS_SESSION_BUS_ADDRESS", saved, 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace tamlo
