// Seeded random timer use by one user on two devices: starts, pauses,
// resumes, stops, billable changes, entries added, changed and deleted by
// hand, on either device, over a network that refuses, hangs, drops and
// delivers late, with app restarts between (the outbox file kept, hung
// requests landing or not).
// Once the network heals and both outboxes are empty: the backend holds at
// most one running timer, no span twice, no stop later than a device made
// it, every entry a device kept, and both devices hold the backend's rows.
// TAMLO_TIMER_SEEDS sets how many sequences run (scripts/soak raises it);
// TAMLO_TIMER_FIRST_SEED replays one.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <type_traits>

#include "platform/backend/rest_client.h"
#include "platform/clock.h"
#include "server/backend/backend_fixture.h"
#include "support/run_loop.h"
#include "support/temp_dir.h"
#include "sync/outbox.h"
#include "sync/outbox_sender.h"
#include "times/time_tracking_service.h"

namespace tamlo::times {
namespace {

using models::TimeEntry;
using namespace tamlo::server::testing;
using platform::Task;

// The stand-in behind a network that fails as a real one does: refused
// before the request, dropped after it landed, hanging until the test lets
// it go (then it lands and answers, lands unanswered, or never lands), or
// given up by the client and landing later anyway.
class FlakyTimeBackend : public TimeEntryBackend {
 public:
  FlakyTimeBackend(TimeEntryBackend& real, std::mt19937& random) : real_(real), random_(random) {}
  bool flaky = true;

  // Hung requests go on: answered to whoever still waits.
  void releaseHangs() {
    auto gates = std::move(hangs_);
    hangs_.clear();
    for (auto& gate : gates) gate.resolve();
  }
  // Requests on their way to the stand-in now (not hanging).
  int busy() const { return busy_; }

  std::optional<std::string> sessionUserId() const override { return real_.sessionUserId(); }
  Task<TimeRows> openEntries(std::string u, bool n) override {
    return through<TimeRows>([=, this] { return real_.openEntries(u, n); });
  }
  Task<std::optional<TimeRow>> entryById(std::string id) override {
    return through<std::optional<TimeRow>>([=, this] { return real_.entryById(id); });
  }
  Task<std::optional<TimeRow>> insertEntry(TimeRow r) override {
    return through<std::optional<TimeRow>>([=, this] { return real_.insertEntry(r); });
  }
  Task<std::optional<TimeRow>> updateEntry(std::string id, TimeRow v) override {
    return through<std::optional<TimeRow>>([=, this] { return real_.updateEntry(id, v); });
  }
  Task<void> updateEntryQuietly(std::string id, TimeRow v) override {
    return through<void>([=, this] { return real_.updateEntryQuietly(id, v); });
  }
  Task<std::optional<TimeRow>> startEntry(TimeRow e) override {
    return through<std::optional<TimeRow>>([=, this] { return real_.startEntry(e); });
  }
  Task<std::optional<TimeRow>> stopEntry(std::string id, int64_t at, std::optional<int64_t> p,
                                         std::optional<int64_t> d) override {
    return through<std::optional<TimeRow>>([=, this] { return real_.stopEntry(id, at, p, d); });
  }
  Task<std::optional<TimeRow>> pauseEntry(std::string id, std::optional<int64_t> at, int64_t p) override {
    return through<std::optional<TimeRow>>([=, this] { return real_.pauseEntry(id, at, p); });
  }
  Task<TimeRows> allEntries(std::string u) override {
    return through<TimeRows>([=, this] { return real_.allEntries(u); });
  }
  Task<TimeRows> changedEntries(std::string u, std::optional<std::string> s) override {
    return through<TimeRows>([=, this] { return real_.changedEntries(u, s); });
  }

 private:
  template <typename T>
  Task<T> through(std::function<Task<T>()> call) {
    int fault = flaky ? static_cast<int>(random_() % 13) : 11;
    if (fault == 12) {
      // The client gives up; the request still arrives later, after the
      // writes sent since.
      platform::start(lateLanding<T>(call));
      throw platform::TimeoutError("timed out");
    }
    if (fault == 0) throw std::runtime_error("connection refused");
    if (fault == 2) {
      platform::Completion<void> gate;
      hangs_.push_back(gate);
      co_await gate;
      // Decided when the network comes back, as the request's fate is.
      fault = flaky ? static_cast<int>(random_() % 3) : 2;
      if (fault == 0) throw platform::TimeoutError("timed out; the request never arrived");
    }
    ++busy_;
    if constexpr (std::is_void_v<T>) {
      try {
        co_await call();
      } catch (...) {
        --busy_;
        throw;
      }
      --busy_;
      if (fault == 1) throw std::runtime_error("connection dropped");
    } else {
      std::optional<T> value;
      try {
        value = co_await call();
      } catch (...) {
        --busy_;
        throw;
      }
      --busy_;
      if (fault == 1) throw std::runtime_error("connection dropped");
      co_return std::move(*value);
    }
  }

  template <typename T>
  Task<void> lateLanding(std::function<Task<T>()> call) {  // answered to nobody
    platform::Completion<void> gate;
    hangs_.push_back(gate);
    co_await gate;
    ++busy_;
    try {
      co_await call();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[convergence] a late request failed: %s\n", e.what());
    }
    --busy_;
  }
  TimeEntryBackend& real_;
  std::mt19937& random_;
  std::vector<platform::Completion<void>> hangs_;
  int busy_ = 0;
};

// One device: its network and preferences last; the app on it restarts over
// the kept outbox file.
struct Device {
  Device(const TestUser& user, std::mt19937& random, platform::FakeClock& clock, std::string outboxFile)
      : user(user),
        clock(clock),
        outboxFile(std::move(outboxFile)),
        rest(platform::backend::BackendEndpoint{backendUrl(), anonKey()}),
        backend(*real, random) {
    rest.setAccessToken(user.token);
  }
  struct App {
    std::unique_ptr<sync::Outbox> outbox;
    std::unique_ptr<TimerWriteStore> writes;
    std::unique_ptr<TimeTrackingService> service;
  };
  void start() {
    app = std::make_unique<App>();
    app->outbox = sync::Outbox::open(outboxFile);
    app->writes = makeOutboxTimerWriteStore(*app->outbox);
    app->service = std::make_unique<TimeTrackingService>(backend, clock, *prefs, *app->writes);
    app->service->setOnWriteRefused([this](TimerWriteKind) { ++refusals; });
    app->service->loadCache(user.id);
    run(app->service->loadActiveEntry(user.id));
  }
  // kill -9: nothing of the app runs on; its hung requests land or not.
  void kill() {
    app.reset();
    backend.releaseHangs();
    settle();
  }
  // Until no request is on its way: each waits for an answer or hangs.
  void settle() {
    tamlo::testing::spinUntil([this] { return backend.busy() == 0; }, 10000);
    tamlo::testing::drainMainContext();
  }
  TimeTrackingService& service() { return *app->service; }
  std::size_t unsent() const { return app->writes->pending(user.id).size(); }
  // The action as a user makes it: the app goes on while it hangs.
  template <typename T>
  void run(Task<T> task) {
    platform::start(std::move(task));
    settle();
  }

  TestUser user;
  platform::FakeClock& clock;
  std::string outboxFile;
  platform::backend::RestClient rest;
  std::unique_ptr<TimeEntryBackend> real = makeRestTimeEntryBackend(rest, [] { return std::string(); });
  FlakyTimeBackend backend;
  std::shared_ptr<platform::PreferenceStore> prefs = platform::makeInMemoryPreferenceStore();
  std::unique_ptr<App> app;
  int refusals = 0;
};

// What the devices were asked to do, to hold the backend against.
struct Made {
  std::set<std::string> timers;                 // entries started
  std::map<std::string, int64_t> firstStop;     // earliest stop a device made
  std::set<std::string> manual, manualDeleted;  // entries added by hand
};

std::string describe(const TimeEntry& e) {
  return e.id + " [" + std::to_string(e.startedAt) + ", " +
         (e.stoppedAt ? std::to_string(*e.stoppedAt) : std::string("open")) + ") paused " +
         std::to_string(e.pausedSeconds) + (e.pausedAt ? " since " + std::to_string(*e.pausedAt) : "") +
         " worked " + (e.durationSeconds ? std::to_string(*e.durationSeconds) : "-") + " billable " +
         (e.billable ? (*e.billable ? "yes" : "no") : "-") + " comment " + e.comment.value_or("-");
}

void step(Device& d, std::mt19937& random, const std::vector<TodoNodePtr>& tasks, const TodoNodePtr& root,
          int n, Made& made) {
  TimeTrackingService& s = d.service();
  const auto& active = s.activeEntry();
  const int64_t now = d.clock.nowMs();
  switch (random() % 11) {
    case 0:
    case 1: {
      d.run(s.startTimer(tasks[random() % tasks.size()], root, d.user.id, std::nullopt, std::nullopt));
      if (s.activeEntry()) made.timers.insert(s.activeEntry()->id);
      return;
    }
    case 2:
      if (active) d.run(active->pausedAt ? s.resumeTimer() : s.pauseTimer());
      return;
    case 3:
    case 4:
      if (active) {
        auto [it, fresh] = made.firstStop.try_emplace(active->id, now);
        if (!fresh) it->second = std::min(it->second, now);
        d.run(s.stopTimer());
      }
      return;
    case 5:
      if (active) d.run(s.setActiveBillable(!active->billable.value_or(false)));
      return;
    case 6: {
      // By hand, in a morning of its own long before the timers ran.
      const int64_t at = 1'600'000'000'000 + int64_t{n} * 7'200'000 + static_cast<int64_t>(random() % 1000);
      ManualEntry m{d.user.id, tasks[0]->id, tasks[0]->text, {}, at, at + 1'800'000, "by hand", true};
      d.run(s.insertManualEntry(m));
      // Its id is made inside; its start is this step's alone.
      for (const auto& [id, e] : s.entryCache())
        if (e.startedAt == at) made.manual.insert(id);
      return;
    }
    case 7: {
      // The times pane's sheet sends the entry as shown, with a new comment.
      std::vector<TimeEntry> shown;
      for (const auto& [id, e] : s.entryCache())
        if (e.stoppedAt) shown.push_back(e);
      if (shown.empty()) return;
      const TimeEntry& e = shown[random() % shown.size()];
      EntryEdit edit{d.user.id,
                     e.startedAt,
                     *e.stoppedAt,
                     e.durationSeconds.value_or(0),
                     "c" + std::to_string(n),
                     random() % 2 == 0,
                     std::nullopt,
                     {},
                     {}};
      d.run(s.updateEntry(e.id, edit));
      return;
    }
    case 8: {
      std::vector<std::string> deletable;
      for (const auto& [id, e] : s.entryCache())
        if (made.manual.count(id)) deletable.push_back(id);
      if (deletable.empty()) return;
      const std::string id = deletable[random() % deletable.size()];
      made.manualDeleted.insert(id);
      d.run(s.deleteEntry(id, d.user.id));
      return;
    }
    case 9:
      // A realtime change or a reconnect.
      d.run(s.pullDelta(d.user.id));
      d.run(s.loadActiveEntry(d.user.id));
      return;
    default:
      d.kill();
      d.start();
      return;
  }
}

void expectConverged(Device& d, const std::map<std::string, TimeEntry>& stored, const std::string& name) {
  tamlo::testing::runSync(d.service().loadActiveEntry(d.user.id));
  tamlo::testing::runSync(d.service().pullDelta(d.user.id));
  std::optional<TimeEntry> open;
  for (const auto& [id, e] : stored)
    if (!e.stoppedAt) open = e;
  const auto& active = d.service().activeEntry();
  EXPECT_EQ(active.has_value(), open.has_value())
      << name << " shows a running timer the backend " << (open ? "has" : "has not");
  if (active && open) {
    EXPECT_EQ(describe(*active), describe(*open)) << name << "'s running timer";
  }
  for (const auto& [id, e] : stored) {
    auto held = d.service().entryCache().find(id);
    if (held == d.service().entryCache().end()) {
      ADD_FAILURE() << name << " lacks " << describe(e);
    } else if (!(held->second == e)) {
      ADD_FAILURE() << name << " holds " << describe(held->second) << "\n  the backend " << describe(e);
    }
  }
  for (const auto& [id, e] : d.service().entryCache())
    if (!stored.count(id)) ADD_FAILURE() << name << " holds an entry the backend has not: " << describe(e);
}

void runSequence(uint32_t seed, int steps) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const TestUser user = createUser();
  tamlo::testing::TempDir dir;
  platform::FakeClock clock;
  auto root = TodoNode::make("root", "", false);
  auto list = TodoNode::make(randomId("list"), "Client", true);
  std::vector<TodoNodePtr> tasks;
  for (int i = 0; i < 3; ++i)
    tasks.push_back(TodoNode::make(randomId("task"), "task " + std::to_string(i), false));
  list->children = tasks;
  root->children = {list};

  std::vector<std::unique_ptr<Device>> devices;
  for (const char* name : {"first", "second"}) {
    devices.push_back(
        std::make_unique<Device>(user, random, clock, dir.file(std::string(name) + "-outbox.sqlite3")));
    devices.back()->start();
  }
  Made made;
  for (int n = 0; n < steps; ++n) {
    clock.advance(1000 + static_cast<int64_t>(random() % 90'000));
    for (auto& d : devices) d->settle();
    Device& d = *devices[random() % 2];
    if (random() % 4 == 0) {
      d.backend.releaseHangs();
      d.settle();
    }
    step(d, random, tasks, root, n, made);
  }

  for (auto& d : devices) {
    d->backend.flaky = false;
    d->backend.releaseHangs();
  }
  for (auto& d : devices) d->settle();
  for (int round = 0; round < 20; ++round) {
    for (auto& d : devices) {
      d->service().kick();
      d->settle();
    }
    if (devices[0]->unsent() == 0 && devices[1]->unsent() == 0) break;
    clock.advance(sync::OutboxSender::kLongestBackoffMs);
  }
  for (std::size_t i = 0; i < devices.size(); ++i) {
    ASSERT_EQ(devices[i]->unsent(), 0u) << "device " << i << "'s outbox never emptied";
    EXPECT_EQ(devices[i]->refusals, 0) << "device " << i << " was refused";
  }

  std::map<std::string, TimeEntry> stored;
  for (const auto& row : tamlo::testing::runSync(devices[0]->real->allEntries(user.id))) {
    TimeEntry e = TimeEntry::fromMap(row);
    stored.emplace(e.id, e);
  }
  // One running timer; no span twice.
  std::vector<TimeEntry> byStart;
  for (const auto& [id, e] : stored) byStart.push_back(e);
  std::sort(byStart.begin(), byStart.end(), [](auto& a, auto& b) { return a.startedAt < b.startedAt; });
  for (std::size_t i = 0; i + 1 < byStart.size(); ++i) {
    const TimeEntry &a = byStart[i], &b = byStart[i + 1];
    if (!a.stoppedAt || *a.stoppedAt > b.startedAt)
      ADD_FAILURE() << "spans overlap:\n  " << describe(a) << "\n  " << describe(b);
  }
  for (const auto& e : byStart) {
    if (!e.stoppedAt) continue;
    const int64_t span = (*e.stoppedAt - e.startedAt) / 1000;
    EXPECT_LE(e.durationSeconds.value_or(0) + e.pausedSeconds, span + 1) << describe(e);
  }
  // No stop later than a device made it; nothing kept lost.
  for (const auto& [id, at] : made.firstStop) {
    auto e = stored.find(id);
    if (e == stored.end()) {
      ADD_FAILURE() << "stopped entry " << id << " is gone";
    } else if (!e->second.stoppedAt || *e->second.stoppedAt > at) {
      ADD_FAILURE() << "stop moved later than " << at << ": " << describe(e->second);
    }
  }
  for (const auto& id : made.timers)
    if (!stored.count(id)) ADD_FAILURE() << "started entry " << id << " is gone";
  for (const auto& id : made.manual)
    if (!stored.count(id) && !made.manualDeleted.count(id))
      ADD_FAILURE() << "entry by hand " << id << " is gone";
  for (const auto& id : made.manualDeleted)
    if (stored.count(id)) ADD_FAILURE() << "deleted entry " << id << " is back";

  expectConverged(*devices[0], stored, "the first device");
  expectConverged(*devices[1], stored, "the second device");
  for (auto& d : devices) d->kill();
}

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

TEST(TimerConvergence, TwoDevicesRefusalsHangsDropsAndRestartsConverge) {
  REQUIRE_BACKEND();
  const int seeds = envInt("TAMLO_TIMER_SEEDS", 3);
  const int first = envInt("TAMLO_TIMER_FIRST_SEED", 1);
  // Every seed runs; the failing ones are listed at the end (scripts/soak reads that line).
  auto failures = [] {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  };
  std::string failing;
  for (int s = first; s < first + seeds; ++s) {
    const int before = failures();
    try {
      runSequence(static_cast<uint32_t>(s), 40);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "seed " << s << ": " << e.what();
    }
    if (failures() != before) failing += " " + std::to_string(s);
  }
  if (!failing.empty()) std::fprintf(stderr, "[convergence] failing seeds:%s\n", failing.c_str());
}

}  // namespace
}  // namespace tamlo::times
