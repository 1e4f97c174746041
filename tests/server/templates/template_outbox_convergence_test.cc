// Seeded random template edits on two installations of one user, each
// going through its outbox to the stand-in behind a network that passes,
// refuses or drops (a request that landed, its answer lost), with pulls at
// start and reconnect, the pulls a change elsewhere starts (the realtime
// channel's), restarts and deletions for good between. Once the network heals
// and both outboxes are empty, with no further pull than those changes
// elsewhere started, both installations hold the backend's rows with nothing
// left to send, and no template an installation kept is lost unless someone
// removed it or a folder it was placed in. TAMLO_TEMPLATE_OUTBOX_SEEDS sets how many
// sequences run (scripts/soak raises it); TAMLO_TEMPLATE_OUTBOX_FIRST_SEED
// replays one, TAMLO_TEMPLATE_OUTBOX_TRACE=1 tells each step.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "l10n/app_localizations.h"
#include "server/templates/template_device.h"
#include "server/templates/template_edit_mix.h"
#include "support/fault_proxy.h"
#include "support/temp_dir.h"
#include "support/tree_builders.h"
#include "sync/outbox.h"
#include "sync/outbox_sender.h"
#include "templates/outbox_template_changes.h"

namespace tamlo::templates {
namespace {

using namespace tamlo::server::testing;
using tamlo::testing::FaultProxy;
using tamlo::testing::runSync;
using tamlo::testing::spinUntil;

std::string describe(const std::vector<TemplateChange>& changes);

// What outlives a restart: the preference store, the outbox file, the
// network in front of the installation.
struct Disk {
  explicit Disk(const std::string& outboxFile) : outboxFile(outboxFile) {
    teams.setProfileProbe([] { return true; });
    teams.setTeams({}, {});
  }
  std::string outboxFile;
  std::shared_ptr<platform::PreferenceStore> prefs = platform::makeInMemoryPreferenceStore();
  platform::FakeClock clock{tamlo::testing::wallClockMs()};
  CachedTeamService teams{prefs};
  FaultProxy proxy{backendUrl()};
  tamlo::testing::ScriptedSession transport;
  // The other installation wrote, or a change here was refused, since this
  // one's last pull that went through: the app would pull.
  bool heard = false;
};

// One run of the app on that disk, as the composition root wires it.
struct App {
  // landed runs whenever an entry left the outbox (written, or refused),
  // with whether this installation's channel takes it for news too.
  App(Disk& disk, const TestUser& user, const l10n::AppLocalizations& texts, int& told,
      std::function<void(bool newsHere)> landed)
      : home(disk),
        user(user),
        client(platform::backend::BackendEndpoint{disk.proxy.url(), anonKey()}, disk.transport.session()),
        sync(client, *disk.prefs, disk.teams),
        outbox(sync::Outbox::open(disk.outboxFile)),
        changes(*outbox, disk.clock),
        service(*disk.prefs, &sync, disk.clock, &changes),
        sender(*outbox, disk.clock) {
    client.setAccessToken(user.token);
    registerTemplateChanges(
        sender, sync, [&texts]() -> const l10n::AppLocalizations& { return texts; },
        [&disk] { disk.heard = true; });
    sender.setRefusalHandler([&told](const sync::OutboxEntry&, const std::string&) { ++told; });
    sender.setAccount(user.id);
    seen = outbox->pending(user.id);
    watch = ListenerSubscription(*outbox, [this, landed] {
      auto now = outbox->pending(this->user.id);
      for (const auto& e : seen) {
        if (std::any_of(now.begin(), now.end(), [&](const sync::OutboxEntry& n) { return n.id == e.id; }))
          continue;
        landed(!service.wroteHere(TemplateChange::fromJson(Row::parse(e.payload)).row));
      }
      seen = std::move(now);
    });
    service.load(user.id);
    sender.kick();
  }
  ~App() { settle(); }

  bool sending() const {
    for (const auto& e : outbox->pending(user.id)) {
      if (sender.sending(e.kind, e.key)) return true;
    }
    return false;
  }
  // No send and no template pull or change under way.
  void settle() {
    tamlo::testing::drainMainContext();
    spinUntil([&] { return !sending() && !sync.isBusy(); }, 60000);
    tamlo::testing::drainMainContext();
  }
  size_t unsent() const { return outbox->count(user.id); }

  Disk& home;
  TestUser user;
  platform::backend::RestClient client;
  TemplateSyncService sync;
  std::unique_ptr<sync::Outbox> outbox;
  OutboxTemplateChanges changes;
  TemplateService service;
  sync::OutboxSender sender;
  std::vector<sync::OutboxEntry> seen;
  ListenerSubscription watch;
};

class Sequence {
 public:
  explicit Sequence(uint32_t seed)
      : rng_(seed), user_(createUser()), texts_(l10n::lookupAppLocalizations("en")) {
    for (int i = 0; i < 2; ++i) {
      disks_.emplace_back(dir_.file("outbox-" + std::to_string(i) + ".sqlite3"));
      apps_.push_back(start(i));
    }
  }

  void run(int steps) {
    for (int step = 0; step < steps; ++step) {
      const size_t d = pick(2);
      App& app = *apps_[d];
      const int action = static_cast<int>(pick(10));
      if (trace()) {
        std::fprintf(stderr, "[trace] step %d installation %zu action %d mode %d unsent %zu/%zu\n", step, d,
                     action, static_cast<int>(disks_[d].proxy.mode()), apps_[0]->unsent(),
                     apps_[1]->unsent());
      }
      if (action < 5) {
        mix_.edit(*app.service.root(), tamlo::testing::builders::descendants(*app.service.root()),
                  app.service.root()->trashBin, step);
        app.service.save();
        if (pick(2) == 0) pump(app);
      } else if (action < 6) {
        pull(app);  // a start or a reconnect
      } else if (action < 7) {
        if (disks_[d].heard) pull(app);  // the realtime channel's pull
      } else if (action < 8) {
        pump(app);
      } else if (action < 9) {
        apps_[d].reset();
        apps_[d] = start(d);
        pull(*apps_[d]);  // the start's pull
      } else {
        static const FaultProxy::Mode kModes[] = {FaultProxy::Mode::pass, FaultProxy::Mode::pass,
                                                  FaultProxy::Mode::refuse, FaultProxy::Mode::drop};
        disks_[d].proxy.setMode(kModes[pick(4)]);
      }
    }
    if (trace()) {
      for (auto& app : apps_) std::fprintf(stderr, "[trace] rows:\n%s", rowsOf(*app->service.root()).c_str());
    }
    // The network heals: what is kept goes, and what was heard is pulled,
    // until neither installation has anything to send or to hear.
    for (auto& disk : disks_) disk.proxy.setMode(FaultProxy::Mode::pass);
    for (int round = 0; round < 10; ++round) {
      for (auto& app : apps_) pump(*app);
      bool pulled = false;
      for (auto& app : apps_) {
        if (!app->home.heard) continue;
        pull(*app);
        pulled = true;
      }
      if (!pulled && apps_[0]->unsent() == 0 && apps_[1]->unsent() == 0) break;
    }
  }

  void check() {
    for (size_t i = 0; i < apps_.size(); ++i) {
      ASSERT_EQ(apps_[i]->unsent(), 0u) << "installation " << i << " never sent everything";
    }
    const TodoNodePtr server = freshPull();
    const std::string backend = rowsOf(*server);
    for (size_t i = 0; i < apps_.size(); ++i) {
      App& app = *apps_[i];
      EXPECT_EQ(rowsOf(*app.service.root()), backend) << "installation " << i;
      // The rows as last saved agree with the tree: a save sends nothing.
      app.service.save();
      EXPECT_EQ(app.unsent(), 0u) << "installation " << i << " still differs from what it pulled: "
                                  << describe(app.changes.pending(user_.id));
    }
    std::vector<std::string> live, trashed;
    for (const auto& c : server->children) tamlo::testing::collectIds(*c, live);
    for (const auto& e : server->trashBin) tamlo::testing::collectIds(*e.node, trashed);
    const std::set<std::string> liveSet(live.begin(), live.end());
    EXPECT_EQ(liveSet.size(), live.size()) << "an id is live twice";
    for (const auto& id : trashed) EXPECT_FALSE(liveSet.count(id)) << id << " is live and trashed";
    std::set<std::string> present(liveSet);
    present.insert(trashed.begin(), trashed.end());
    for (const auto& id : mix_.added()) {
      if (!present.count(id) && !mix_.excused(id)) ADD_FAILURE() << "template " << id << " kept, then lost";
    }
  }

 private:
  size_t pick(size_t n) { return mix_.pick(n); }
  static bool trace() { return std::getenv("TAMLO_TEMPLATE_OUTBOX_TRACE") != nullptr; }

  // The rows a tree stands for, by table and id, in one text.
  std::string rowsOf(const TodoNode& root) {
    const CurrentRows rows = currentRows(root, user_.id, disks_[0].teams);
    std::map<std::string, std::string> byKey;
    for (const auto& r : rows.templates)
      byKey["templates " + r["id"].get<std::string>()] = nlohmann::json(r).dump();
    for (const auto& r : rows.trash) byKey["trash " + r["id"].get<std::string>()] = nlohmann::json(r).dump();
    std::string out;
    for (const auto& [key, row] : byKey) out += key + ": " + row + "\n";
    return out;
  }

  TodoNodePtr freshPull() {
    tamlo::testing::ScriptedSession transport;
    platform::backend::RestClient client(platform::backend::BackendEndpoint{backendUrl(), anonKey()},
                                         transport.session());
    client.setAccessToken(user_.token);
    auto prefs = platform::makeInMemoryPreferenceStore();
    CachedTeamService teams{prefs};
    TemplateSyncService other(client, *prefs, teams);
    auto pulled = runSync(other.pullAndReconstruct(user_.id));
    return pulled && pulled->root ? pulled->root : makeTemplatesRoot();
  }

  // Sends what the outbox keeps, past every backoff, and takes the pull a
  // refusal asked for.
  // A change that landed (one whose answer was dropped lands too) reaches
  // the other installation's channel.
  std::unique_ptr<App> start(size_t d) {
    return std::make_unique<App>(disks_[d], user_, *texts_, told_, [this, d](bool newsHere) {
      disks_[1 - d].heard = true;
      if (newsHere) disks_[d].heard = true;
    });
  }

  void pump(App& app) {
    for (int i = 0; i < 3; ++i) {
      app.home.clock.advance(sync::OutboxSender::kLongestBackoffMs);
      app.settle();
    }
    if (app.home.heard && pick(2) == 0) pull(app);
  }

  void pull(App& app) {
    const bool reachable = app.home.proxy.mode() == FaultProxy::Mode::pass;
    if (reachable) app.home.heard = false;
    runSync(app.service.pullAfterChangeElsewhere());
    app.settle();
  }

  std::mt19937 rng_;
  TestUser user_;
  std::unique_ptr<l10n::AppLocalizations> texts_;
  tamlo::testing::TempDir dir_;
  // Not a vector: a disk does not move.
  std::deque<Disk> disks_;
  std::vector<std::unique_ptr<App>> apps_;
  int told_ = 0;
  tamlo::testing::TemplateEditMix mix_{rng_};
};

std::string describe(const std::vector<TemplateChange>& changes) {
  std::string out;
  for (const auto& c : changes) out += c.table + " " + c.id + (c.deletes() ? " retired; " : " written; ");
  return out;
}

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

TEST(TemplateOutboxConvergence, RandomEditsFaultsAndRestartsConverge) {
  REQUIRE_BACKEND();
  const int seeds = envInt("TAMLO_TEMPLATE_OUTBOX_SEEDS", 3);
  const int first = envInt("TAMLO_TEMPLATE_OUTBOX_FIRST_SEED", 1);
  // Every seed runs; the failing ones are listed at the end (scripts/soak reads that line).
  auto failures = [] {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  };
  std::string failing;
  for (int s = first; s < first + seeds; ++s) {
    SCOPED_TRACE("seed " + std::to_string(s));
    const int before = failures();
    try {
      Sequence sequence(static_cast<uint32_t>(s));
      sequence.run(30);
      sequence.check();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "seed " << s << ": " << e.what();
    }
    if (failures() != before) failing += " " + std::to_string(s);
  }
  if (!failing.empty()) std::fprintf(stderr, "[convergence] failing seeds:%s\n", failing.c_str());
}

}  // namespace
}  // namespace tamlo::templates
