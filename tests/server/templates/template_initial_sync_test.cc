// The root page's orchestration carries the templates: a template saved on
// one installation is there on another once that one's initial sync went
// through; a sign-out shows the signed-out templates and the next sign-in
// the account's again.
#include <gtest/gtest.h>

#include "app/root_page_state.h"
#include "app/root_sync_orchestrator.h"
#include "app/template_ports.h"
#include "l10n/app_localizations.h"
#include "notifications/notification_service.h"
#include "server/sync/signed_in_account.h"
#include "server/templates/template_device.h"

namespace tamlo {
namespace {

using namespace tamlo::server::testing;
using tamlo::testing::SyncDevice;
using tamlo::testing::TemplateDevice;

// A second installation running the orchestration without realtime, its
// templates wired as the app wires them.
struct Installation {
  explicit Installation(const TestUser& u) : device(u) {
    device.setTeams({});
    account.user = u;
    RootSyncPorts ports = syncOperationPorts(device.sync, device.devices);
    addTemplatePorts(ports, store);
    orchestrator = std::make_unique<RootSyncOrchestrator>(
        state, account, connection, std::move(ports), nullptr, device.clock,
        [this]() -> const l10n::AppLocalizations& { return *en; }, nullptr);
  }
  bool holds(const std::string& id) const {
    for (const auto& c : store.root()->children)
      if (c->id == id) return true;
    return false;
  }

  SyncDevice device;
  tamlo::testing::SignedInAccount account;
  InactiveNotificationService notifications;
  RootPageState state{device.prefs, device.clock, device.teams, notifications};
  ConnectionService connection{device.clock,
                               []() -> platform::Task<void> { throw std::runtime_error("probe"); }};
  templates::TemplateSyncService templateSync{device.client, *device.prefs, device.teams};
  templates::TemplateService store{*device.prefs, &templateSync, device.clock};
  std::unique_ptr<l10n::AppLocalizations> en = l10n::lookupAppLocalizations("en");
  std::unique_ptr<RootSyncOrchestrator> orchestrator;
};

class TemplateInitialSyncTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_BACKEND(); }
};

TEST_F(TemplateInitialSyncTest, TemplateFromAnotherDeviceArrivesWithTheInitialSync) {
  TestUser user = createUser();
  TemplateDevice a(user);
  auto packing = TodoNode::make("p-" + randomId(), "Packing", true);
  a.root()->children.push_back(packing);
  a.save();

  Installation b(user);
  b.orchestrator->start();
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return b.holds(packing->id); }, 15000))
      << "the template never arrived";
  EXPECT_EQ(b.store.userId(), user.id);
  EXPECT_TRUE(b.store.pulledSinceLoad()) << "the templates pane need not pull again";

  b.account.user.reset();
  b.account.listener(AccountPort::Event::signedOut, std::nullopt);
  EXPECT_EQ(b.store.userId(), std::nullopt);
  EXPECT_FALSE(b.holds(packing->id));

  // Back in: the account's stored templates at once, and its own pull again.
  b.account.user = user;
  b.account.listener(AccountPort::Event::signedIn, user.id);
  EXPECT_TRUE(b.holds(packing->id));
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return b.store.pulledSinceLoad(); }, 15000));
  EXPECT_EQ(b.store.userId(), user.id);
}

}  // namespace
}  // namespace tamlo
