/*
 * Tests the Task coroutine type and its helpers. A Task does not run until it is awaited or run,
 * values and exceptions travel up through co_await, and tasks that finish at once must not grow
 * the stack. spawn and detach start a task that no one awaits, and they log any escaped exception
 * under a tag, except CancelledError. The FakeClockTest fixture gives each test a FakeClock whose
 * advance() fires sleepFor timers, so ordering, debouncing, cancellation through Lifetime and
 * GCancellable, and withTimeout can be checked step by step; cancelled sleeps resume through the
 * main context, so some steps drain it or spin on it.
 */
#include "platform/task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/log.h"
#include "support/run_loop.h"

namespace tamlo::platform {
namespace {

using tamlo::testing::runSync;

class FakeClockTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeClock> fake = std::make_shared<FakeClock>();
};

Task<int> answer() {
  co_return 42;
}

Task<int> addOne(Task<int> inner) {
  // The inner task is moved into co_await and its result is increased by one; answer() wrapped
  // twice gives 42 + 1 + 1 = 44.
  co_return co_await std::move(inner) + 1;
}

Task<void> failWith(std::string what) {
  throw std::runtime_error(what);
  // The co_return after the throw is there only to make this a coroutine; the exception is stored
  // in the task and rethrown where the task is awaited.
  co_return;
}

TEST(Task, IsLazyAndChainsValuesAndExceptions) {
  bool ran = false;
  // A capturing lambda coroutine must outlive its task: keep it named.
  auto body = [&]() -> Task<int> {
    ran = true;
    co_return 1;
  };
  auto t = body();
  // Creating the task has not run its body yet.
  EXPECT_FALSE(ran);
  EXPECT_EQ(runSync(std::move(t)), 1);
  EXPECT_TRUE(ran);

  EXPECT_EQ(runSync(addOne(addOne(answer()))), 44);

  auto catches = []() -> Task<std::string> {
    try {
      co_await failWith("boom");
    } catch (const std::runtime_error& e) {
      co_return std::string("caught ") + e.what();
    }
    co_return "not thrown";
  };
  EXPECT_EQ(runSync(catches()), "caught boom");
  EXPECT_THROW(runSync(failWith("up")), std::runtime_error);
}

TEST(Task, DeepSynchronousChainDoesNotGrowTheStack) {
  // Symmetric transfer: 100000 nested awaits of tasks that finish at once.
  auto loop = []() -> Task<int> {
    int sum = 0;
    // Each answer() finishes without suspending, and symmetric transfer resumes the loop directly
    // instead of nesting calls, so the result is 42 × 100000 = 4200000 and the stack does not
    // grow.
    for (int i = 0; i < 100000; ++i) sum += co_await answer();
    co_return sum;
  };
  EXPECT_EQ(runSync(loop()), 4200000);
}

TEST(Task, SpawnLogsAnEscapedExceptionButNotCancellation) {
  log::Capture capture;
  spawn(failWith("lost"), "sync");
  failWith("also lost").detach("jobs");
  spawn(
      []() -> Task<void> {
        throw CancelledError();
        co_return;
      }(),
      "quiet");
  // A tag given to spawn and a tag given to detach both prefix the logged "task failed" line,
  // followed by what().
  EXPECT_TRUE(capture.contains("[sync] task failed: lost"));
  EXPECT_TRUE(capture.contains("[jobs] task failed: also lost"));
  // A task that ends with CancelledError logs nothing, not even its tag.
  EXPECT_FALSE(capture.contains("[quiet]"));
}

TEST_F(FakeClockTest, SleepForFollowsTheClock) {
  std::vector<std::string> order;
  auto sleeper = [&](int64_t ms, std::string name) -> Task<void> {
    co_await sleepFor(*fake, ms);
    order.push_back(name);
  };
  // Each spawned task runs to its first sleep at once, so both timers are registered at time 0,
  // due at 300 and at 100.
  spawn(sleeper(300, "late"));
  spawn(sleeper(100, "early"));
  EXPECT_TRUE(order.empty());
  fake->advance(99);
  EXPECT_TRUE(order.empty());
  // The total is now 100, so only the 100 ms sleeper wakes; the 300 ms one needs 200 more.
  fake->advance(1);
  EXPECT_EQ(order, std::vector<std::string>{"early"});
  fake->advance(200);
  EXPECT_EQ(order, (std::vector<std::string>{"early", "late"}));
}

// A debounce as screens write it: each new input restarts the wait through a
// fresh Lifetime; only the last input of a burst fires.
TEST_F(FakeClockTest, DebounceFiresOnceAfterTheLastInput) {
  std::vector<int> fired;
  auto lifetime = std::make_unique<Lifetime>();
  auto input = [&](int value) {
    // Cancelling the previous input's sleep leaves only the newest timer pending.
    lifetime->cancelAll();
    spawn(
        [](FakeClock* clock, int v, GCancellable* c, AliveToken alive, std::vector<int>* out) -> Task<void> {
          co_await sleepFor(*clock, 2000, c);
          // The value is pushed only while the token still reports alive.
          if (alive) out->push_back(v);
        }(fake.get(), value, lifetime->cancellable(), lifetime->token(), &fired));
  };
  input(1);
  fake->advance(1500);
  input(2);
  fake->advance(1500);
  input(3);
  tamlo::testing::drainMainContext();  // cancelled sleeps resume from idle
  fake->advance(1999);
  EXPECT_TRUE(fired.empty());
  fake->advance(1);
  // Inputs come at 0, 1500 and 3000 ms; the first two were cancelled before their 2000 ms passed,
  // and the third fires at 5000 (1999 + 1 after it).
  EXPECT_EQ(fired, std::vector<int>{3});
  // The cancelled timers were taken off the clock, not just ignored.
  EXPECT_EQ(fake->pendingCount(), 0u);
}

TEST_F(FakeClockTest, OwnerGoingAwayCancelsItsWork) {
  auto owner = std::make_unique<Lifetime>();
  bool touchedOwner = false;
  bool cancelled = false;
  spawn(
      [](FakeClock* clock, GCancellable* c, AliveToken alive, bool* touched, bool* sawCancel) -> Task<void> {
        try {
          co_await sleepFor(*clock, 5000, c);
        } catch (const CancelledError&) {
          *sawCancel = true;
        }
        if (alive) *touched = true;
      }(fake.get(), owner->cancellable(), owner->token(), &touchedOwner, &cancelled));
  // Destroying the Lifetime cancels its cancellable and ends its token.
  owner.reset();
  EXPECT_EQ(fake->pendingCount(), 0u) << "the timer is cancelled at once";
  // The cancelled sleep resumes through the main loop, so this waits up to 5000 ms of real time
  // for the catch block to run.
  EXPECT_TRUE(tamlo::testing::spinUntil([&] { return cancelled; }, 5000));
  // After the catch, the alive check fails because the owner is gone, so the owner's state is
  // never touched.
  EXPECT_FALSE(touchedOwner);
}

TEST_F(FakeClockTest, WithTimeoutThrowsAndCancelsTheAbandonedWork) {
  GCancellable* cancel = g_cancellable_new();
  bool innerSawCancel = false;
  auto slow = [](FakeClock* clock, GCancellable* c, bool* sawCancel) -> Task<int> {
    try {
      co_await sleepFor(*clock, 10000, c);
    } catch (const CancelledError&) {
      *sawCancel = true;
      throw;
    }
    co_return 1;
  };
  // The inner work and withTimeout share one cancellable, so an expired timeout can cancel the
  // sleep; start runs the task and returns a handle that is checked with isDone and get.
  auto done = start(withTimeout(*fake, slow(fake.get(), cancel, &innerSawCancel), 500, cancel));
  fake->advance(499);
  EXPECT_FALSE(done.isDone());
  fake->advance(1);
  // At exactly 500 ms the timeout fires and the handle completes with TimeoutError.
  ASSERT_TRUE(done.isDone());
  EXPECT_THROW(done.get(), TimeoutError);
  // The inner task is still alive until its cancelled sleep resumes.
  EXPECT_TRUE(tamlo::testing::spinUntil([&] { return innerSawCancel; }, 5000));
  g_object_unref(cancel);

  // In time: the value passes through and the timer is gone.
  auto quick = start(withTimeout(*fake, answer(), 500));
  // answer() finishes without suspending, so the handle is done before any clock advance.
  ASSERT_TRUE(quick.isDone());
  EXPECT_EQ(quick.get(), 42);
  auto later = start(withTimeout(
      *fake,
      [](FakeClock* clock) -> Task<int> {
        co_await sleepFor(*clock, 100);
        co_return 7;
      }(fake.get()),
      500));
  fake->advance(100);
  ASSERT_TRUE(later.isDone());
  EXPECT_EQ(later.get(), 7);
  // The 500 ms timeout timer was removed when the inner task finished at 100 ms.
  EXPECT_EQ(fake->pendingCount(), 0u);
}

TEST(Task, SleepOnTheSystemClockResumesFromTheMainLoop) {
  const int64_t before = g_get_monotonic_time();
  platform::SystemClock system;
  // SystemClock sleeps in real time; runSync runs the main loop until the 20 ms timer fires.
  runSync(sleepFor(system, 20));
  // Monotonic time is in microseconds, so 20 ms is 20000.
  EXPECT_GE(g_get_monotonic_time() - before, 20 * 1000);
}

TEST(Task, DroppedStartedTaskFinishesDetached) {
  // Dropping the only Task of a suspended coroutine must not destroy it.
  auto fake = std::make_shared<FakeClock>();
  bool finished = false;
  {
    auto outer = withTimeout(
        *fake,
        [](FakeClock* clock, bool* f) -> Task<void> {
          co_await sleepFor(*clock, 1000);
          *f = true;
        }(fake.get(), &finished),
        10);
    auto c = start(std::move(outer));
    fake->advance(10);
    // Both outer and c go out of scope at the closing brace while the inner 1000 ms sleep is still
    // pending.
    EXPECT_THROW(c.get(), TimeoutError);
  }
  fake->advance(1000);
  // The inner coroutine outlived every handle to it and finished when its own timer fired.
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace tamlo::platform
