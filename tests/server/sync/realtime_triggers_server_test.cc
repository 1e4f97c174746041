// The realtime client against the stand-in's endpoint: a push of one device
// reaches another device of the same user as one debounced trigger.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "realtime/change_triggers.h"
#include "realtime/soup_realtime_transport.h"
#include "server/backend/backend_fixture.h"
#include "server/sync/sync_device.h"
#include "support/run_loop.h"

namespace tamlo {
namespace {

using namespace tamlo::server::testing;
using tamlo::testing::runSync;
using tamlo::testing::spinUntil;
using Device = tamlo::testing::SyncDevice;

class RealtimeTriggers : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_BACKEND(); }
};

TEST_F(RealtimeTriggers, AnotherDevicesPushTriggersOnePullAfterComingUp) {
  Device a(createUser());
  platform::SystemClock clock;
  const std::string url = realtime::realtimeWebsocketUrl(backendUrl(), anonKey());
  realtime::RealtimeSocket socket(
      clock, [url] { return std::make_unique<realtime::SoupRealtimeTransport>(nullptr, url); }, a.user.token);
  realtime::ChangeTriggers triggers(socket, clock);
  int pulls = 0;
  int notes = 0;
  auto sync = triggers.subscribeToChanges(
      "device-b", [&] { ++pulls; }, a.user.id);
  auto noteChannel = triggers.subscribeToNoteChanges([&] { ++notes; }, a.user.id);

  // Each channel calls once after it came up.
  ASSERT_TRUE(spinUntil([&] { return pulls == 1 && notes == 1; }, 10000));

  a.root->children.push_back(TodoNode::make(TodoNode::newId(), "from device a", false));
  a.root->children[0]->notes = {NoteEntry{.id = TodoNode::newId(), .content = "a note"}};
  a.push();
  ASSERT_TRUE(spinUntil([&] { return pulls == 2 && notes == 2; }, 10000));

  // Left: nothing arrives any more.
  sync->unsubscribe();
  noteChannel->unsubscribe();
  EXPECT_EQ(socket.channelCount(), 0u);
}

}  // namespace
}  // namespace tamlo
