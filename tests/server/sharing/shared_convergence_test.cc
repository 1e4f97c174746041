// Seeded random edits of a shared list by its owner (direct writes) and a
// member (through the outbox), with refused and dropped requests and app
// restarts between; once the network heals and the outbox is empty, every
// field holds the member's last value, the owner's last value, or the
// member was told. TAMLO_SHARED_SEEDS sets how many sequences run
// (scripts/soak raises it); TAMLO_SHARED_FIRST_SEED replays one.
#include <glib.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>

#include "platform/clock.h"
#include "server/backend/backend_fixture.h"
#include "server/sharing/shared_list_fixture.h"
#include "sharing/sharing_service.h"
#include "support/run_loop.h"
#include "support/temp_dir.h"
#include "sync/outbox.h"
#include "sync/outbox_sender.h"

namespace tamlo::sharing {
namespace {

using namespace tamlo::server::testing;

// The member's procedures over the stand-in, failing as a network does:
// refused before the request, or dropped after it landed.
class FlakyBackend : public SharingBackend {
 public:
  FlakyBackend(const TestUser& who, std::mt19937& random) : who_(who), random_(random) {}
  bool flaky = true;
  platform::Task<Rows> select(std::string, std::string, RowMatch, std::optional<RowOrder>) override {
    throw std::logic_error("not used");
  }
  platform::Task<nlohmann::json> insertOne(std::string, nlohmann::ordered_json) override {
    throw std::logic_error("not used");
  }
  platform::Task<Rows> update(std::string, RowMatch, nlohmann::ordered_json) override {
    throw std::logic_error("not used");
  }
  platform::Task<void> remove(std::string, RowMatch) override { throw std::logic_error("not used"); }
  platform::Task<int> invoke(std::string, nlohmann::ordered_json) override {
    throw std::logic_error("not used");
  }
  platform::Task<nlohmann::json> rpc(std::string name, nlohmann::ordered_json args) override {
    const int fault = flaky ? static_cast<int>(random_() % 10) : 9;
    if (fault == 0) throw std::runtime_error("connection refused");
    RequestOptions o;
    o.token = who_.token;
    const Reply r = request("POST", "/rest/v1/rpc/" + name, args.dump(), o);
    if (fault == 1) throw std::runtime_error("connection dropped");
    if (r.status != 200)
      throw std::runtime_error(name + " answered " + std::to_string(r.status) + ": " + r.body);
    co_return r.body.empty() ? nlohmann::json() : nlohmann::json::parse(r.body);
  }

 private:
  TestUser who_;
  std::mt19937& random_;
};

// One run of the member's app: its service and sender over the kept outbox.
struct MemberApp {
  MemberApp(const std::string& file, FlakyBackend& backend, const TestUser& member,
            platform::FakeClock& clock, std::vector<std::string>& told)
      : outbox(sync::Outbox::open(file)),
        service(backend, SharingContext{[member] {
                                          return std::optional<SharingUser>({member.id, member.email});
                                        },
                                        [] { return std::uint8_t{7}; }, nullptr, "share.example",
                                        outbox.get(), [] { return g_get_real_time() / 1000; }}),
        sender(*outbox, clock) {
    sender.registerKind(kSharedRowsKind, [this](const sync::OutboxEntry& e) { return service.sendKept(e); });
    sender.setRefusalHandler(
        [&told](const sync::OutboxEntry&, const std::string& text) { told.push_back(text); });
    sender.setAccount(member.id);
  }
  std::unique_ptr<sync::Outbox> outbox;
  SharingService service;
  sync::OutboxSender sender;
};

const char* const kFields[] = {"text", "is_done", "is_favorite"};

void runSequence(uint32_t seed, int steps) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const TestUser owner = createUser(), member = createUser();
  const std::string list = randomId("list");
  nlohmann::json rows = nlohmann::json::array();
  rows.push_back(
      {{"user_id", owner.id}, {"id", list}, {"parent_id", "root"}, {"text", "List"}, {"is_list", true}});
  std::vector<std::string> tasks;
  for (int i = 0; i < 4; ++i) {
    tasks.push_back(list + "-t" + std::to_string(i));
    rows.push_back({{"user_id", owner.id},
                    {"id", tasks.back()},
                    {"parent_id", list},
                    {"sort_order", i},
                    {"text", "task " + std::to_string(i)}});
  }
  RequestOptions asOwner;
  asOwner.token = owner.token;
  asOwner.prefer = "return=representation";
  ASSERT_EQ(request("POST", "/rest/v1/todos", rows.dump(), asOwner).status, 201);
  shareListWithMember(owner, member, list);
  if (::testing::Test::HasFatalFailure()) return;

  tamlo::testing::TempDir dir;
  platform::FakeClock clock;
  FlakyBackend backend(member, random);
  std::vector<std::string> told;
  std::unique_ptr<MemberApp> app;
  TodoNodePtr tree;
  const auto start = [&] {
    app = std::make_unique<MemberApp>(dir.file("outbox.sqlite3"), backend, member, clock, told);
    backend.flaky = false;
    tree = tamlo::testing::runSync(app->service.getSharedListTree(list, owner.id));
    backend.flaky = true;
    if (!tree) throw std::runtime_error("the shared list could not be fetched");
    app->service.takeFetched(*tree, owner.id);
  };
  const auto pump = [&] {
    for (int i = 0; i < 3; ++i) {
      clock.advance(sync::OutboxSender::kLongestBackoffMs);
      tamlo::testing::drainMainContext();
    }
  };
  start();
  // (task, field) → the last value each side wrote, and when (ms).
  std::map<std::pair<std::string, std::string>, std::pair<int64_t, nlohmann::json>> memberWrote, ownerWrote;
  const auto now = [] { return g_get_real_time() / 1000; };
  for (int step = 0; step < steps; ++step) {
    const std::string task = tasks[random() % tasks.size()];
    const std::string field = kFields[random() % 3];
    const int action = static_cast<int>(random() % 10);
    if (action < 5) {
      TodoNode* node = nullptr;
      for (auto& c : tree->children)
        if (c->id == task) node = c.get();
      if (!node) continue;
      nlohmann::json value;
      if (field == std::string("text")) value = node->text = "m" + std::to_string(step);
      if (field == std::string("is_done")) value = node->isDone = !node->isDone;
      if (field == std::string("is_favorite")) value = node->isFavorite = !node->isFavorite;
      app->service.keepChanges(*tree, owner.id, "List");
      memberWrote[{task, field}] = {now(), value};
    } else if (action < 8) {
      nlohmann::json value = field == std::string("text") ? nlohmann::json("o" + std::to_string(step))
                                                          : nlohmann::json(random() % 2 == 0);
      ASSERT_EQ(request("PATCH", "/rest/v1/todos?user_id=eq." + owner.id + "&id=eq." + task,
                        nlohmann::json{{field, value}}.dump(), asOwner)
                    .status,
                200);
      ownerWrote[{task, field}] = {now(), value};
    } else if (action < 9) {
      pump();
    } else {
      app.reset();
      start();
    }
  }
  backend.flaky = false;
  app->sender.kick();
  for (int i = 0; i < 20 && app->outbox->count(member.id) > 0; ++i) pump();
  ASSERT_EQ(app->outbox->count(member.id), 0u) << "the outbox never emptied";

  RequestOptions read;
  read.token = owner.token;
  const Reply stored =
      request("GET", "/rest/v1/todos?select=id,text,is_done,is_favorite&user_id=eq." + owner.id, {}, read);
  std::map<std::string, nlohmann::json> byId;
  for (const auto& row : stored.json()) byId[row["id"]] = row;
  // The member's value where the member wrote last; after the owner's later
  // write either side's (a write of an unchanged value leaves nothing stale).
  // Writes closer than the server's stamps are to the wall clock have no
  // order: the owner's value may stand there, and the member was told.
  constexpr int64_t kNoOrderMs = 200;
  for (const auto& [key, wrote] : memberWrote) {
    const nlohmann::json stored = byId[key.first][key.second];
    const auto owners = ownerWrote.find(key);
    const bool ownerLater =
        owners != ownerWrote.end() && (owners->second.first > wrote.first ||
                                       (wrote.first - owners->second.first < kNoOrderMs && !told.empty()));
    if (stored == wrote.second || (ownerLater && stored == owners->second.second)) continue;
    ADD_FAILURE() << key.first << "." << key.second << " is " << stored << ", the member wrote "
                  << wrote.second
                  << (owners == ownerWrote.end()
                          ? std::string()
                          : ", the owner " + owners->second.second.dump() + " " +
                                std::to_string(wrote.first - owners->second.first) + " ms before")
                  << "; the member was told " << told.size() << " times";
  }
}

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

TEST(SharedListConvergence, RandomEditsRefusalsAndRestartsConverge) {
  REQUIRE_BACKEND();
  const int seeds = envInt("TAMLO_SHARED_SEEDS", 5);
  const int first = envInt("TAMLO_SHARED_FIRST_SEED", 1);
  // Every seed runs; the failing ones are listed at the end (scripts/soak reads that line).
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

}  // namespace
}  // namespace tamlo::sharing
