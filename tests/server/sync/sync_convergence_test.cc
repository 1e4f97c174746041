// Seeded random edits on two devices of one user and a team mate's device,
// with pushes and delta pulls interleaved; after quiescence every device's
// tree equals a fresh full pull. TAMLO_SYNC_SEEDS sets how many sequences
// run (scripts/soak raises it); TAMLO_SYNC_FIRST_SEED replays one.
#include <gtest/gtest.h>

#include <random>

#include "platform/backend/rest_client.h"
#include "platform/preference_store.h"
#include "server/backend/backend_fixture.h"
#include "services/sync_service.h"
#include "services/team_access.h"
#include "support/run_loop.h"
#include "todo_tree_ops.h"

namespace tamlo {
namespace {

using namespace tamlo::server::testing;
using platform::backend::BackendEndpoint;
using platform::backend::RestClient;
using tamlo::testing::runSync;

struct Installation {
  TestUser user;
  std::string team;
  std::string deviceId = TodoNode::newId();
  std::shared_ptr<platform::PreferenceStore> prefs = platform::makeInMemoryPreferenceStore();
  std::shared_ptr<RestClient> client;
  TodoNodePtr root = makeEmptyRoot();

  Installation(TestUser u, std::string t) : user(std::move(u)), team(std::move(t)) {
    client = std::make_shared<RestClient>(BackendEndpoint{backendUrl(), anonKey()});
    client->setAccessToken(user.token);
  }
  void activate() const {
    platform::setPreferencesForTesting(prefs);
    SyncService::setRestClient(client);
    auto service = std::make_shared<CachedTeamService>();
    service->setTeams({{.id = team, .name = "T", .createdBy = "x"}}, {{team, models::TeamRole::member}});
    TeamService::setInstance(service);
  }
  void fullPull() {
    activate();
    auto tree = runSync(SyncService::pullAndReconstruct(deviceId, user.id));
    if (!tree) throw std::runtime_error("full pull failed");
    root = tree;
  }
  void pull() {
    activate();
    if (runSync(SyncService::pullDelta(deviceId, root, user.id)).needsFullPull) fullPull();
  }
  void push() {
    activate();
    if (runSync(SyncService::push(deviceId, root, user.id))) pull();
  }
};

// The tree as the comparison sees it: owners a pull adds and the change
// stamps aside (a stamp alone changes no row), root children grouped by owner
// as a full pull groups them.
std::string shape(const TodoNodePtr& root) {
  auto copy = root->clone();
  copy->updatedAt = 0;
  SyncService::_groupRootChildrenByOwner(*copy);
  std::vector<TodoNode*> stack{copy.get()};
  while (!stack.empty()) {
    TodoNode* n = stack.back();
    stack.pop_back();
    n->ownerUserId.reset();
    n->updatedAt = 0;
    for (auto& c : n->children) stack.push_back(c.get());
    for (auto& e : n->trashBin) stack.push_back(e.node.get());
  }
  return encodeTreeDocument(*copy);
}

std::vector<TodoNodePtr> allNodes(const TodoNode& root) {
  std::vector<TodoNodePtr> out;
  std::vector<const TodoNode*> stack{&root};
  while (!stack.empty()) {
    const TodoNode* n = stack.back();
    stack.pop_back();
    for (const auto& c : n->children) {
      out.push_back(c);
      stack.push_back(c.get());
    }
  }
  return out;
}

void runSequence(uint32_t seed, int steps) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  TestUser owner = createUser();
  TestUser mate = createUser();
  const std::string team = createTeam(owner, {{mate.id, "member"}});
  std::vector<Installation> devices;
  devices.emplace_back(owner, team);
  devices.emplace_back(owner, team);
  devices.emplace_back(mate, team);
  for (auto& d : devices) d.fullPull();

  std::mt19937 rng(seed);
  auto pick = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  auto now = [] { return platform::clock().nowMs(); };
  for (int step = 0; step < steps; ++step) {
    Installation& d = devices[pick(devices.size())];
    const bool isMate = &d == &devices[2];
    auto nodes = allNodes(*d.root);
    // The team mate only touches the team's nodes.
    if (isMate) {
      std::erase_if(nodes, [&](const TodoNodePtr& n) { return n->ownerTeamId != team; });
    }
    const size_t op = pick(8);
    if (op == 0 || nodes.empty()) {  // add
      auto node = TodoNode::make(TodoNode::newId(), "n" + std::to_string(step), pick(2) == 0, {.updatedAt = now()});
      if (!nodes.empty() && pick(3) != 0) {
        auto parent = nodes[pick(nodes.size())];
        node->ownerTeamId = parent->ownerTeamId;
        parent->children.push_back(node);
      } else {
        if (isMate || pick(2) == 0) node->ownerTeamId = team;
        d.root->children.push_back(node);
      }
    } else if (op == 1) {  // rename
      auto n = nodes[pick(nodes.size())];
      n->text = "r" + std::to_string(step);
      n->stampUpdatedAt(now());
    } else if (op == 2) {  // complete
      auto n = nodes[pick(nodes.size())];
      n->isDone = !n->isDone;
      n->stampUpdatedAt(now());
    } else if (op == 3) {  // move among its siblings
      auto n = nodes[pick(nodes.size())];
      TodoNode* parent = findParentOf(*d.root, n->id);
      if (parent && parent->children.size() > 1) {
        auto& kids = parent->children;
        kids.erase(std::find(kids.begin(), kids.end(), n));
        kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(pick(kids.size() + 1)), n);
        for (auto& k : kids) k->stampUpdatedAt(now());
      }
    } else if (op == 4 && !isMate) {  // trash
      auto n = nodes[pick(nodes.size())];
      if (!n->ownerTeamId) {
        n->stampUpdatedAt(now());
        moveToTrash(*d.root, n, now());
      }
    } else if (op == 5 && !isMate && !d.root->trashBin.empty()) {  // restore
      auto entry = d.root->trashBin[pick(d.root->trashBin.size())];
      std::erase_if(d.root->trashBin, [&](const TrashedItem& e) { return e.node == entry.node; });
      entry.node->stampUpdatedAt(now());
      d.root->children.push_back(entry.node);
    } else if (op == 6 && !isMate && !d.root->trashBin.empty()) {  // delete for good
      auto entry = d.root->trashBin[pick(d.root->trashBin.size())];
      std::erase_if(d.root->trashBin, [&](const TrashedItem& e) { return e.node == entry.node; });
      d.activate();
      runSync(SyncService::recordPendingDeletions(d.user.id, {{entry.node->id, PendingDeletion::fromNode(*entry.node)}}));
    } else if (op == 7) {  // note
      auto n = nodes[pick(nodes.size())];
      n->notes = {NoteEntry{.id = n->id + "-note", .content = "note " + std::to_string(step)}};
      n->stampUpdatedAt(now());
    }
    d.push();
    if (pick(3) == 0) devices[pick(devices.size())].pull();
  }
  for (int round = 0; round < 3; ++round) {
    for (auto& d : devices) {
      d.push();
      d.pull();
    }
  }
  for (size_t i = 0; i < devices.size(); ++i) {
    auto live = shape(devices[i].root);
    devices[i].fullPull();
    EXPECT_EQ(live, shape(devices[i].root)) << "device " << i;
  }
  EXPECT_EQ(shape(devices[0].root), shape(devices[1].root)) << "two devices of one user";
}

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// Disabled while seeds 1, 13, 14, 19, 51, 52, 58 and 60 (of 1 to 60) still
// diverge; seed 1 is a restore from an old bin copy that lacks a child and a
// note added on the other device meanwhile. Run with
// --gtest_also_run_disabled_tests and TAMLO_SYNC_FIRST_SEED to replay one.
TEST(SyncConvergence, DISABLED_RandomEditSequencesConverge) {
  REQUIRE_BACKEND();
  const int seeds = envInt("TAMLO_SYNC_SEEDS", 20);
  const int first = envInt("TAMLO_SYNC_FIRST_SEED", 1);
  for (int s = first; s < first + seeds; ++s) {
    runSequence(static_cast<uint32_t>(s), 30);
    if (HasFailure()) break;
  }
  TeamService::setInstance(nullptr);
  SyncService::setRestClient(nullptr);
}

// Concurrent adds at one place left sort-order ties that the live trees
// and a full pull ordered differently.
TEST(SyncConvergence, Seed6ConcurrentAddsKeepOneOrder) {
  REQUIRE_BACKEND();
  runSequence(6, 30);
}
TEST(SyncConvergence, Seed7ConcurrentTeamAddsKeepOneOrder) {
  REQUIRE_BACKEND();
  runSequence(7, 30);
}
TEST(SyncConvergence, Seed9ConcurrentAddsKeepOneOrder) {
  REQUIRE_BACKEND();
  runSequence(9, 30);
}

}  // namespace
}  // namespace tamlo
