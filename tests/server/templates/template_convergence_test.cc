// Seeded random template edits on two devices of one user and a team mate's
// device, each sent row by row as the store queues them, some on a tree that
// has not pulled, some racing a pull. After quiescence every device's tree equals a
// fresh pull, the user's devices agree, no template is both live and in the
// trash, and no acknowledged template is lost unless someone removed it (or
// a folder it was ever placed in). TAMLO_TEMPLATE_SEEDS sets how many
// sequences run; TAMLO_TEMPLATE_FIRST_SEED replays one.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <set>

#include "server/templates/template_device.h"
#include "server/templates/template_edit_mix.h"
#include "support/tree_builders.h"

namespace tamlo::server::testing {
namespace {

using tamlo::testing::runSync;
using tamlo::testing::TemplateDevice;

std::string shape(const TodoNode& root) {
  return encodeTreeDocument(root);
}

class Sequence {
 public:
  explicit Sequence(uint32_t seed) : rng_(seed) {
    owner_ = createUser();
    mate_ = createUser();
    team_ = createTeam(owner_, {{mate_.id, "member"}});
    devices_.emplace_back(owner_, std::vector<std::string>{team_});
    devices_.emplace_back(owner_, std::vector<std::string>{team_});
    devices_.emplace_back(mate_, std::vector<std::string>{team_});
  }

  void run(int steps) {
    for (int step = 0; step < steps; ++step) {
      TemplateDevice& d = devices_[pick(devices_.size())];
      const int way = static_cast<int>(pick(6));
      if (way == 0) {
        // A pull still running when the edit is saved.
        auto pull = platform::start(d.service.pullRemoteAndApply());
        edit(d, step);
        d.service.save();
        runSync([&]() -> platform::Task<void> { co_await pull; }());
        d.send();
        continue;
      }
      if (way < 4) d.pull();  // else edits a tree that has not pulled
      edit(d, step);
      d.save();
    }
    for (int round = 0; round < 2; ++round) {
      for (auto& d : devices_) {
        d.pull();
        d.save();
      }
    }
    for (auto& d : devices_) d.pull();
  }

  void check() {
    for (size_t i = 0; i < devices_.size(); ++i) {
      EXPECT_EQ(shape(*devices_[i].root()), shape(*devices_[i].freshPull())) << "device " << i;
      std::vector<std::string> live, trashed;
      for (const auto& n : tamlo::testing::builders::descendants(*devices_[i].root())) live.push_back(n->id);
      for (const auto& e : devices_[i].root()->trashBin) tamlo::testing::collectIds(*e.node, trashed);
      std::set<std::string> liveSet(live.begin(), live.end());
      EXPECT_EQ(liveSet.size(), live.size()) << "device " << i << " holds an id twice";
      for (const auto& id : trashed) EXPECT_FALSE(liveSet.count(id)) << id << " live and trashed on " << i;
    }
    EXPECT_EQ(shape(*devices_[0].root()), shape(*devices_[1].root())) << "two devices of one user";
    // The owner sees every row of the team: what was acknowledged is there.
    std::vector<std::string> everything;
    tamlo::testing::collectIds(*devices_[0].root(), everything);
    for (const auto& e : devices_[0].root()->trashBin) tamlo::testing::collectIds(*e.node, everything);
    const std::set<std::string> present(everything.begin(), everything.end());
    for (const auto& id : mix_.added()) {
      if (present.count(id) || mix_.excused(id)) continue;
      ADD_FAILURE() << "acknowledged template " << id << " lost";
    }
  }

 private:
  size_t pick(size_t n) { return mix_.pick(n); }

  bool isMate(const TemplateDevice& d) const { return &d == &devices_[2]; }

  void edit(TemplateDevice& d, int step) {
    TodoNode& root = *d.root();
    auto nodes = tamlo::testing::builders::descendants(root);
    auto bin = root.trashBin;
    if (isMate(d)) {
      std::erase_if(nodes, [&](const TodoNodePtr& n) { return n->ownerTeamId != team_; });
      std::erase_if(bin, [&](const TrashedItem& e) { return e.node->ownerTeamId != team_; });
    }
    mix_.edit(root, nodes, bin, step, [&]() -> std::optional<std::string> {
      if (isMate(d) || pick(2) == 0) return team_;
      return std::nullopt;
    });
  }

  std::mt19937 rng_;
  TestUser owner_, mate_;
  std::string team_;
  // Not a vector: an installation does not move.
  std::deque<TemplateDevice> devices_;
  tamlo::testing::TemplateEditMix mix_{rng_};
};

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

TEST(TemplateConvergence, RandomEditSequencesConverge) {
  REQUIRE_BACKEND();
  const int seeds = envInt("TAMLO_TEMPLATE_SEEDS", 4);
  const int first = envInt("TAMLO_TEMPLATE_FIRST_SEED", 1);
  for (int s = first; s < first + seeds; ++s) {
    SCOPED_TRACE("seed " + std::to_string(s));
    Sequence sequence(static_cast<uint32_t>(s));
    sequence.run(30);
    sequence.check();
  }
}

}  // namespace
}  // namespace tamlo::server::testing
