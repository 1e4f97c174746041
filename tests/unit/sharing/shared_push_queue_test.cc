// Pushes of one shared list never overlap, the latest state follows a push
// that was running, and a failed push stays dirty until a retry lands.
#include <gtest/gtest.h>

#include <deque>

#include "sharing/shared_push_queue.h"
#include "support/run_loop.h"

namespace tamlo::sharing {
namespace {

using tamlo::testing::runSync;

// Each push this builds records the list state when it starts. It then waits on a Completion that
// the test resolves or rejects, so the test decides when each push ends and how many overlap.
struct HeldPushes {
  std::deque<platform::Completion<void>> waiting;  // stays put while pushes are added
  std::vector<int> pushedStates;                   // the list state each push sent
  // running counts pushes started and not yet ended; mostAtOnce keeps its peak.
  int running = 0;
  int mostAtOnce = 0;
  int state = 0;

  // The returned task captures this, so a HeldPushes must outlive every push it hands to the
  // queue.
  SharedPushQueue::Push push() {
    return [this]() -> platform::Task<void> {
      // The state is read when the push starts, so a later change to state does not alter what
      // this push sends.
      const int sent = state;
      ++running;
      mostAtOnce = std::max(mostAtOnce, running);
      platform::Completion<void> done;
      waiting.push_back(done);
      // Leave lowers running when the coroutine frame ends, whether done resolves or throws, so a
      // failed push also stops counting as running.
      struct Leave {
        int& n;
        ~Leave() { --n; }
      } leave{running};
      co_await done;
      pushedStates.push_back(sent);
    };
  }
};

TEST(SharedPushQueue, ChangesDuringAPushAreSentOnceAfterIt) {
  HeldPushes pushes;
  std::vector<std::string> failures;
  // The failure callback gets the list id and the error text; this test keeps only the id.
  SharedPushQueue queue([&](const std::string& list, const std::string&) { failures.push_back(list); });

  pushes.state = 1;
  queue.request("L", pushes.push());
  // The first request starts its push at once.
  ASSERT_EQ(pushes.waiting.size(), 1u);
  // Requests made while the push runs start nothing; they only mark L dirty.
  for (int s = 2; s <= 4; ++s) {
    pushes.state = s;
    queue.request("L", pushes.push());
  }
  EXPECT_EQ(pushes.waiting.size(), 1u) << "no second push while one runs";
  EXPECT_TRUE(queue.dirty("L"));

  // Ending the first push makes the queue start exactly one follow-up with the newest push handed
  // in, which sends state 4. States 2 and 3 are never sent.
  pushes.waiting[0].resolve();
  ASSERT_EQ(pushes.waiting.size(), 2u);
  pushes.waiting[1].resolve();
  EXPECT_EQ(pushes.pushedStates, (std::vector<int>{1, 4})) << "the newest state, once";
  EXPECT_EQ(pushes.mostAtOnce, 1);
  EXPECT_FALSE(queue.dirty("L"));
  EXPECT_FALSE(queue.running("L"));
  EXPECT_TRUE(failures.empty());
}

TEST(SharedPushQueue, AFailedPushIsReportedAndKeptUntilARetryLands) {
  HeldPushes pushes;
  std::vector<std::string> failures;
  SharedPushQueue queue(
      [&](const std::string& list, const std::string& error) { failures.push_back(list + ": " + error); });
  pushes.state = 1;
  queue.request("L", pushes.push());
  // The rejection reaches the callback as "L: offline". L stays dirty and is no longer running.
  pushes.waiting[0].reject(std::make_exception_ptr(std::runtime_error("offline")));
  EXPECT_EQ(failures, (std::vector<std::string>{"L: offline"}));
  EXPECT_TRUE(queue.dirty("L"));
  EXPECT_FALSE(queue.running("L"));

  pushes.state = 2;
  // retry starts the held push again, which reads state 2 as it starts. The task yields true once
  // that push lands.
  auto retried = platform::start(queue.retry("L"));
  ASSERT_EQ(pushes.waiting.size(), 2u);
  pushes.waiting[1].resolve();
  ASSERT_TRUE(retried.isDone());
  EXPECT_TRUE(retried.get());
  EXPECT_FALSE(queue.dirty("L"));
  // With L clean, retry gives true at once without starting a push, so waiting stays at two.
  EXPECT_TRUE(runSync(queue.retry("L"))) << "nothing left to push";
  EXPECT_EQ(pushes.waiting.size(), 2u);
}

TEST(SharedPushQueue, ListsPushIndependently) {
  HeldPushes a, b;
  // No failure callback is given; no push fails here.
  SharedPushQueue queue(nullptr);
  queue.request("A", a.push());
  queue.request("B", b.push());
  EXPECT_EQ(a.waiting.size(), 1u);
  EXPECT_EQ(b.waiting.size(), 1u);
  // Ending B's push leaves A running: each list keeps its own state.
  b.waiting[0].resolve();
  EXPECT_FALSE(queue.dirty("B"));
  EXPECT_TRUE(queue.running("A"));
  // A is resolved too, so no push is left waiting when the test ends.
  a.waiting[0].resolve();
}

}  // namespace
}  // namespace tamlo::sharing
