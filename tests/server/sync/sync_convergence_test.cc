// Seeded random edits on two devices of one user and a team mate's device,
// with pushes and delta pulls interleaved; after quiescence every device's
// tree equals a fresh full pull. TAMLO_SYNC_SEEDS sets how many sequences
// run (scripts/soak raises it); TAMLO_SYNC_FIRST_SEED replays one.
#include <gtest/gtest.h>

#include <random>

#include <deque>

#include "server/backend/backend_fixture.h"
#include "server/sync/sync_device.h"
#include "support/run_loop.h"
#include "support/tree_builders.h"
#include "sync/sync_tree.h"
#include "tree/todo_tree_ops.h"

namespace tamlo {
namespace {

using namespace tamlo::server::testing;
using tamlo::testing::runSync;

// A member of the one team, as every installation here is.
struct Installation : tamlo::testing::SyncDevice {
  Installation(TestUser u, const std::string& team) : SyncDevice(std::move(u)) { setTeams({team}); }
  void fullPullOrThrow() {
    auto tree = fullPull();
    if (!tree) throw std::runtime_error("full pull failed");
    root = tree;
  }
  void pull() {
    if (delta().needsFullPull) fullPullOrThrow();
  }
  void pushThenPull() {
    if (push()) pull();
  }
};

// The tree as the comparison sees it: owners a pull adds and the change
// stamps aside (a stamp alone changes no row), root children grouped by owner
// as a full pull groups them.
std::string shape(const TodoNodePtr& root) {
  auto copy = root->clone();
  copy->updatedAt = 0;
  sync::groupRootChildrenByOwner(*copy);
  testing::builders::forEachNode(*copy, [](TodoNode& n) {
    n.ownerUserId.reset();
    n.updatedAt = 0;
  });
  return encodeTreeDocument(*copy);
}

void runSequence(uint32_t seed, int steps) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  TestUser owner = createUser();
  TestUser mate = createUser();
  const std::string team = createTeam(owner, {{mate.id, "member"}});
  // Not a vector: an installation does not move.
  std::deque<Installation> devices;
  devices.emplace_back(owner, team);
  devices.emplace_back(owner, team);
  devices.emplace_back(mate, team);
  for (auto& d : devices) d.fullPullOrThrow();

  const bool trace = std::getenv("TAMLO_SYNC_TRACE") != nullptr;
  auto say = [&](size_t dev, const std::string& what) {
    if (trace) std::fprintf(stderr, "[trace] dev%zu %s\n", dev, what.c_str());
  };
  auto shortId = [](const std::string& id) { return id.substr(0, 4); };
  auto order = [&](const Installation& d) {
    std::string out;
    for (const auto& c : d.root->children) out += shortId(c->id) + " ";
    return out;
  };
  // With the trace on, each step also prints the server rows it changed.
  std::map<std::string, std::string> seenRows;
  auto sayServer = [&]() {
    if (!trace) return;
    for (const char* table : {"todos", "todo_trash"}) {
      RequestOptions o;
      o.token = owner.token;
      // The owner's rows and the team's rows of the mate.
      Reply r = request("GET", std::string("/rest/v1/") + table + "?select=*", {}, o);
      for (const auto& row : r.json()) {
        const std::string key = std::string(table) + ":" + shortId(row["id"].get<std::string>()) + "/" +
                                shortId(row["user_id"].get<std::string>());
        std::string state = (row.value("is_deleted", false) ? "deleted " : "active ") +
                            row["updated_at"].get<std::string>().substr(17) + " by " +
                            row["device_id"].get<std::string>().substr(0, 4);
        if (row.contains("sort_order")) {
          state += " at " + shortId(row["parent_id"].get<std::string>()) + "#" + row["sort_order"].dump();
        }
        if (seenRows[key] != state)
          std::fprintf(stderr, "[trace]     server %s %s\n", key.c_str(), state.c_str());
        seenRows[key] = state;
      }
    }
  };
  for (size_t i = 0; trace && i < devices.size(); ++i) {
    say(i, "device id " + runSync(devices[i].devices.getDeviceId()).substr(0, 4));
  }
  std::mt19937 rng(seed);
  auto pick = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  auto now = [] { return tamlo::testing::wallClockMs(); };
  for (int step = 0; step < steps; ++step) {
    const size_t di = pick(devices.size());
    Installation& d = devices[di];
    const bool isMate = &d == &devices[2];
    auto nodes = testing::builders::descendants(*d.root);
    // The team mate only touches the team's nodes.
    if (isMate) {
      std::erase_if(nodes, [&](const TodoNodePtr& n) { return n->ownerTeamId != team; });
    }
    const size_t op = pick(8);
    if (op == 0 || nodes.empty()) {  // add
      auto node =
          TodoNode::make(TodoNode::newId(), "n" + std::to_string(step), pick(2) == 0, {.updatedAt = now()});
      if (!nodes.empty() && pick(3) != 0) {
        auto parent = nodes[pick(nodes.size())];
        node->ownerTeamId = parent->ownerTeamId;
        parent->children.push_back(node);
        say(di, "add " + shortId(node->id) + " under " + shortId(parent->id));
      } else {
        if (isMate || pick(2) == 0) node->ownerTeamId = team;
        d.root->children.push_back(node);
        say(di, "add " + shortId(node->id) + " at root" + (node->ownerTeamId ? " (team)" : ""));
      }
    } else if (op == 1) {  // rename
      auto n = nodes[pick(nodes.size())];
      n->text = "r" + std::to_string(step);
      say(di, "rename " + shortId(n->id));
      n->stampUpdatedAt(now());
    } else if (op == 2) {  // complete
      auto n = nodes[pick(nodes.size())];
      n->isDone = !n->isDone;
      say(di, "complete " + shortId(n->id));
      n->stampUpdatedAt(now());
    } else if (op == 3) {  // move among its siblings
      auto n = nodes[pick(nodes.size())];
      TodoNode* parent = findParentOf(*d.root, n->id);
      if (parent && parent->children.size() > 1) {
        auto& kids = parent->children;
        kids.erase(std::find(kids.begin(), kids.end(), n));
        kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(pick(kids.size() + 1)), n);
        for (auto& k : kids) k->stampUpdatedAt(now());
        say(di, "move " + shortId(n->id) + " in " + shortId(parent->id));
      }
    } else if (op == 4 && !isMate) {  // trash
      auto n = nodes[pick(nodes.size())];
      if (!n->ownerTeamId) {
        n->stampUpdatedAt(now());
        moveToTrash(*d.root, n, now());
        say(di, "trash " + shortId(n->id));
      }
    } else if (op == 5 && !isMate && !d.root->trashBin.empty()) {  // restore
      auto entry = d.root->trashBin[pick(d.root->trashBin.size())];
      std::erase_if(d.root->trashBin, [&](const TrashedItem& e) { return e.node == entry.node; });
      entry.node->stampUpdatedAt(now());
      d.root->children.push_back(entry.node);
      say(di, "restore " + shortId(entry.node->id));
    } else if (op == 6 && !isMate && !d.root->trashBin.empty()) {  // delete for good
      auto entry = d.root->trashBin[pick(d.root->trashBin.size())];
      std::erase_if(d.root->trashBin, [&](const TrashedItem& e) { return e.node == entry.node; });
      say(di, "delete for good " + shortId(entry.node->id));
      runSync(d.sync.recordPendingDeletions(d.user.id,
                                            {{entry.node->id, PendingDeletion::fromNode(*entry.node)}}));
    } else if (op == 7) {  // note
      auto n = nodes[pick(nodes.size())];
      n->notes = {NoteEntry{.id = n->id + "-note", .content = "note " + std::to_string(step)}};
      say(di, "note on " + shortId(n->id));
      n->stampUpdatedAt(now());
    }
    d.pushThenPull();
    say(di, "  pushed: " + order(d));
    sayServer();
    if (pick(3) == 0) {
      const size_t pi = pick(devices.size());
      say(pi, "pull");
      devices[pi].pull();
      say(pi, "  pulled: " + order(devices[pi]));
    }
  }
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < devices.size(); ++i) {
      devices[i].pushThenPull();
      say(i, "settle push: " + order(devices[i]));
      sayServer();
      devices[i].pull();
      say(i, "settle pull: " + order(devices[i]));
    }
  }
  for (size_t i = 0; i < devices.size(); ++i) {
    auto live = shape(devices[i].root);
    devices[i].fullPullOrThrow();
    EXPECT_EQ(live, shape(devices[i].root)) << "device " << i;
  }
  EXPECT_EQ(shape(devices[0].root), shape(devices[1].root)) << "two devices of one user";
}

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// A hundred sequences keep CI under a minute on a loaded machine;
// scripts/soak runs thousands. TAMLO_SYNC_FIRST_SEED replays one, and
// TAMLO_SYNC_TRACE=1 prints each step.
TEST(SyncConvergence, RandomEditSequencesConverge) {
  REQUIRE_BACKEND();
  const int seeds = envInt("TAMLO_SYNC_SEEDS", 300);
  const int first = envInt("TAMLO_SYNC_FIRST_SEED", 1);
  // Every seed runs; the failing ones are listed at the end (scripts/soak
  // reads that line).
  auto failures = [] {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  };
  std::string failing;
  for (int s = first; s < first + seeds; ++s) {
    const int before = failures();
    try {
      runSequence(static_cast<uint32_t>(s), 30);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "seed " << s << ": " << e.what();
    }
    if (failures() != before) failing += " " + std::to_string(s);
  }
  if (!failing.empty()) std::fprintf(stderr, "[convergence] failing seeds:%s\n", failing.c_str());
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
// A restore from an old bin copy, on the device that trashed the node and on
// one that received the trash, brings back the child and the note another
// device added beneath it meanwhile; root rows are placed by their team's
// numbering.
TEST(SyncConvergence, Seed1RestoreKeepsWhatOthersAddedBeneath) {
  REQUIRE_BACKEND();
  runSequence(1, 30);
}
// An edit made elsewhere before the trash arrived there brings the node back;
// its bin row does not stay on the server beside it.
TEST(SyncConvergence, Seed13UndeletedNodeLeavesNoBinRowBehind) {
  REQUIRE_BACKEND();
  runSequence(13, 30);
}
// A node undeleted by another device's older copy arrives with the child rows
// the server kept beneath it.
TEST(SyncConvergence, Seed17UndeletedNodeArrivesWithItsChildren) {
  REQUIRE_BACKEND();
  runSequence(17, 30);
}
// Team rows of two writers left equal sort orders at the root; a full pull
// numbered them afresh and took its numbers for what the server held, so the
// tree's order was never sent and the devices kept different orders.
TEST(SyncConvergence, Seed358TiedTeamOrderAfterAFullPullIsSent) {
  REQUIRE_BACKEND();
  runSequence(358, 30);
}

// Writes of three devices left two team rows at the root with one number;
// each device placed the pulled rows beside the ones it held and so ordered
// one server state its own way, then sent its own numbers, round after round.
TEST(SyncConvergence, Seed3566TiedRootOrderPulledAlikeEverywhere) {
  REQUIRE_BACKEND();
  runSequence(3566, 30);
}
TEST(SyncConvergence, Seed3982TiedRootOrderPulledAlikeEverywhere) {
  REQUIRE_BACKEND();
  runSequence(3982, 30);
}

// A list trashed on one device came back active through another device's
// edit; its bin copy still held a child that the other device had since
// deleted for good, and the child came back with it on the first device only.
TEST(SyncConvergence, Seed50392RestoredListDropsAChildDeletedSince) {
  REQUIRE_BACKEND();
  runSequence(50392, 30);
}

}  // namespace
}  // namespace tamlo
