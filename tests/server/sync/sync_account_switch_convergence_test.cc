// Two accounts take turns on one laptop whose root page runs the whole
// orchestration with realtime, while each account's phone keeps editing.
// The laptop pulls only when realtime or a sign-in tells it to. Every edit a
// device saved reaches its own account, even when the laptop switched
// accounts before its push went out; the laptop ends equal to a fresh full
// pull; and neither account's tree ever holds the other's entries.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <stdexcept>

#include "accounts/account_port.h"
#include "app/root_page_state.h"
#include "app/root_sync_orchestrator.h"
#include "l10n/app_localizations.h"
#include "notifications/notification_service.h"
#include "realtime/soup_realtime_transport.h"
#include "server/backend/backend_fixture.h"
#include "server/sync/signed_in_account.h"
#include "server/sync/sync_device.h"
#include "support/run_loop.h"

namespace tamlo {
namespace {

using namespace tamlo::server::testing;
using tamlo::testing::runSync;
using tamlo::testing::SyncDevice;

using SwitchingAccount = tamlo::testing::SignedInAccount;

// The laptop: one store, device id and backend client for whoever is signed
// in. Debounces and timers run on the device's fake clock; the socket's
// heartbeats on the wall clock.
struct Laptop {
  explicit Laptop(const TestUser& first) : device(first) {
    device.setTeams({});
    account.user = first;
    RootSyncPorts ports = tamlo::syncOperationPorts(device.sync, device.devices);
    orchestrator = std::make_unique<RootSyncOrchestrator>(
        state, account, connection, std::move(ports), &triggers, device.clock,
        [this]() -> const l10n::AppLocalizations& { return *en; }, nullptr);
    orchestrator->start();
  }

  void switchTo(const TestUser& next) {
    account.user.reset();
    account.listener(AccountPort::Event::signedOut, std::nullopt);
    account.user = next;
    device.user = next;
    device.client.setAccessToken(next.token);
    socket.setAccessToken(next.token);
    account.listener(AccountPort::Event::signedIn, next.id);
  }

  // Runs the loop, moving the fake clock on by one debounce at a time.
  bool settle(const std::function<bool()>& done) {
    const int64_t until = tamlo::testing::wallClockMs() + 15'000;
    while (tamlo::testing::wallClockMs() < until) {
      if (tamlo::testing::spinUntil(done, 30)) return true;
      device.clock.advance(realtime::ChangeTriggers::kPullDebounceMs);
    }
    return false;
  }

  SyncDevice device;
  SwitchingAccount account;
  InactiveNotificationService notifications;
  RootPageState state{device.prefs, device.clock, device.teams, notifications};
  ConnectionService connection{device.clock,
                               []() -> platform::Task<void> { throw std::runtime_error("probe"); }};
  platform::SystemClock wall;
  const std::string url = realtime::realtimeWebsocketUrl(backendUrl(), anonKey());
  realtime::RealtimeSocket socket{
      wall, [this] { return std::make_unique<realtime::SoupRealtimeTransport>(nullptr, url); },
      device.user.token};
  realtime::ChangeTriggers triggers{socket, device.clock};
  std::unique_ptr<l10n::AppLocalizations> en = l10n::lookupAppLocalizations("en");
  std::unique_ptr<RootSyncOrchestrator> orchestrator;
};

using Texts = std::map<std::string, std::string>;

Texts textsOf(const TodoNodePtr& root) {
  Texts out;
  std::vector<const TodoNode*> stack{root.get()};
  while (!stack.empty()) {
    const TodoNode* n = stack.back();
    stack.pop_back();
    for (const auto& c : n->children) {
      out[c->id] = c->text;
      stack.push_back(c.get());
    }
  }
  return out;
}

TodoNode* findNode(TodoNode& root, const std::string& id) {
  std::vector<TodoNode*> stack{&root};
  while (!stack.empty()) {
    TodoNode* n = stack.back();
    stack.pop_back();
    if (n->id == id) return n;
    for (const auto& c : n->children) stack.push_back(c.get());
  }
  return nullptr;
}

bool holdsAll(const TodoNodePtr& root, const Texts& expected) {
  if (!root) return false;
  const Texts have = textsOf(root);
  for (const auto& [id, text] : expected) {
    auto it = have.find(id);
    if (it == have.end() || it->second != text) return false;
  }
  return true;
}

// The expected entries that root lacks or holds with another text.
std::string missingFrom(const TodoNodePtr& root, const Texts& expected) {
  const Texts have = root ? textsOf(root) : Texts{};
  std::string out;
  for (const auto& [id, text] : expected) {
    auto it = have.find(id);
    if (it == have.end() || it->second != text) {
      out += " " + id + "=" + text + "(" + (it == have.end() ? "absent" : it->second) + ")";
    }
  }
  return out;
}

// Edits a device made of the entries it added itself, so each entry has one
// writer and its last saved text is the one to find everywhere.
struct Account {
  explicit Account(TestUser u) : user(std::move(u)), phone(std::make_unique<SyncDevice>(user)) {
    phone->setTeams({});
  }
  TestUser user;
  std::unique_ptr<SyncDevice> phone;
  Texts saved;                         // id → last saved text
  std::vector<std::string> laptopIds;  // entries the laptop added
  std::vector<std::string> phoneIds;   // entries the phone added
};

bool tracing() {
  const char* v = std::getenv("TAMLO_SYNC_TRACE");
  return v && *v && *v != '0';
}

void runSwitchingSequence(uint32_t seed, int steps) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  const bool trace = tracing();
  std::array<Account, 2> accounts{Account(createUser()), Account(createUser())};
  Laptop laptop(accounts[0].user);
  size_t on = 0;  // the account signed in on the laptop
  ASSERT_TRUE(
      laptop.settle([&] { return laptop.orchestrator->subscribed() && laptop.connection.isOnline(); }));

  std::mt19937 rng(seed);
  auto pick = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  auto stamp = [] { return tamlo::testing::wallClockMs(); };
  for (int step = 0; step < steps; ++step) {
    const std::string text = "s" + std::to_string(step);
    Account& current = accounts[on];
    const size_t anyIndex = pick(2);
    Account& any = accounts[anyIndex];
    const size_t what = pick(5);
    if (trace) std::fprintf(stderr, "[switch] step %d: %zu on %zu any %zu\n", step, what, on, anyIndex);
    switch (what) {
      case 0: {  // a phone adds
        auto node = TodoNode::make(TodoNode::newId(), text, false, {.updatedAt = stamp()});
        any.phone->root->children.push_back(node);
        any.phoneIds.push_back(node->id);
        any.saved[node->id] = text;
        any.phone->push();
        break;
      }
      case 1: {  // a phone renames what it added
        if (any.phoneIds.empty()) break;
        const std::string id = any.phoneIds[pick(any.phoneIds.size())];
        TodoNode* node = findNode(*any.phone->root, id);
        ASSERT_NE(node, nullptr);
        node->text = text;
        node->stampUpdatedAt(stamp());
        any.saved[id] = text;
        any.phone->push();
        break;
      }
      case 2: {  // the laptop adds; the save pushes
        auto node = TodoNode::make(TodoNode::newId(), text, false, {.updatedAt = stamp()});
        laptop.state.root()->children.push_back(node);
        current.laptopIds.push_back(node->id);
        current.saved[node->id] = text;
        if (trace) std::fprintf(stderr, "[switch]   laptop adds %s\n", node->id.c_str());
        laptop.state.save();
        break;
      }
      case 3: {  // the laptop renames what it added for this account
        if (current.laptopIds.empty()) break;
        const std::string id = current.laptopIds[pick(current.laptopIds.size())];
        TodoNode* node = findNode(*laptop.state.root(), id);
        ASSERT_NE(node, nullptr) << "the laptop lost its own entry";
        node->text = text;
        node->stampUpdatedAt(stamp());
        current.saved[id] = text;
        if (trace) std::fprintf(stderr, "[switch]   laptop renames %s\n", id.c_str());
        laptop.state.save();
        break;
      }
      case 4:  // the other account signs in, whether the last push went out or not
        on = 1 - on;
        laptop.switchTo(accounts[on].user);
        break;
    }
    tamlo::testing::drainMainContext();
  }

  // Each account in turn: the laptop catches up through its sign-in and
  // realtime alone, and equals what the server holds.
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      on = 1 - on;
      laptop.switchTo(accounts[on].user);
    }
    Account& a = accounts[on];
    const Account& other = accounts[1 - on];
    EXPECT_TRUE(laptop.settle([&] {
      return laptop.orchestrator->userId() == a.user.id && holdsAll(laptop.state.root(), a.saved);
    })) << "laptop as account "
        << on << " lacks" << missingFrom(laptop.state.root(), a.saved);
    // The laptop's pushes have landed once its edits came back by realtime.
    EXPECT_TRUE(laptop.settle([&] { return !laptop.device.sync.isSyncing(); }));
    TodoNodePtr server = a.phone->fullPull();
    ASSERT_TRUE(server);
    EXPECT_TRUE(holdsAll(server, a.saved))
        << "an edit of account " << on << " never reached it:" << missingFrom(server, a.saved)
        << "; the laptop:" << missingFrom(laptop.state.root(), a.saved);
    EXPECT_EQ(textsOf(laptop.state.root()), textsOf(server)) << "account " << on;
    for (const auto& [id, text] : other.saved) {
      EXPECT_EQ(textsOf(server).count(id), 0u) << "account " << on << " holds the other's " << text;
    }
  }
}

// Seeds that once lost a laptop edit around a switch (5, 11, 17, 29) and
// one that never did. TAMLO_SYNC_FIRST_SEED and TAMLO_SYNC_SEEDS run others
// (a soak); TAMLO_SYNC_TRACE=1 prints each step.
TEST(SyncAccountSwitchConvergence, RealtimeAndAccountSwitchesLoseNoSavedEdit) {
  REQUIRE_BACKEND();
  std::vector<uint32_t> seeds{1, 5, 11, 17, 29};
  if (const char* first = std::getenv("TAMLO_SYNC_FIRST_SEED"); first && *first) {
    const char* count = std::getenv("TAMLO_SYNC_SEEDS");
    const int n = count && *count ? std::atoi(count) : 1;
    seeds.clear();
    for (int i = 0; i < n; ++i) seeds.push_back(static_cast<uint32_t>(std::atoi(first) + i));
  }
  for (uint32_t seed : seeds) {
    const int failuresBefore =
        ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    runSwitchingSequence(seed, 14);
    if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() !=
        failuresBefore) {
      std::fprintf(stderr, "[switch] failing seed %u\n", seed);
    }
  }
}

}  // namespace
}  // namespace tamlo
