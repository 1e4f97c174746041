/*
 * Tests SerialJobQueue, which runs the jobs it is given one at a time in order of enqueue. It
 * reports busy and idle changes to listeners, and logs a failing job under its name before going
 * on to the next one. Job bodies sleep on a FakeClock, so time only moves when the test calls
 * advance. The events vector records when each job starts and ends.
 */
#include "platform/job_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/log.h"
#include "support/run_loop.h"

namespace tamlo::platform {
namespace {

class JobQueueTest : public ::testing::Test {
 protected:
  // A job that logs its start, waits ms on the fake clock, logs its end and
  // optionally throws.
  SerialJobQueue::Job job(std::string name, int64_t ms, bool fail = false) {
    // The job is a factory: its coroutine is created only when the queue calls it. Capturing by
    // value keeps name, ms and fail alive after the helper returns.
    return [this, name, ms, fail]() -> Task<void> { return body(name, ms, fail); };
  }
  // name is taken by value so the coroutine still has it after resuming from the sleep.
  Task<void> body(std::string name, int64_t ms, bool fail) {
    events.push_back("start " + name);
    // Suspends until the fake clock has been advanced by ms; nothing moves the clock on its own.
    co_await sleepFor(*fake, ms);
    events.push_back("end " + name);
    if (fail) throw std::runtime_error(name + " broke");
  }

  std::shared_ptr<FakeClock> fake = std::make_shared<FakeClock>();
  std::vector<std::string> events;
};

TEST_F(JobQueueTest, RunsJobsOneAfterAnotherAndReportsBusy) {
  SerialJobQueue queue("sync");
  std::vector<bool> flips;
  queue.addBusyListener([&](bool busy) { flips.push_back(busy); });
  EXPECT_FALSE(queue.isBusy());

  // Only a starts right away. b and c wait, and pendingCount counts those two waiting jobs, not
  // the running one.
  auto a = start(queue.enqueue(job("a", 100)));
  auto b = start(queue.enqueue(job("b", 10)));
  auto c = start(queue.enqueue(job("c", 10)));
  EXPECT_TRUE(queue.isBusy());
  EXPECT_EQ(queue.pendingCount(), 2u);
  EXPECT_EQ(events, std::vector<std::string>{"start a"});

  // When a ends inside this advance, b starts at once, and b's 10 ms then run from the next
  // advance.
  fake->advance(100);
  EXPECT_TRUE(a.isDone());
  EXPECT_FALSE(b.isDone());
  fake->advance(10);
  fake->advance(10);
  EXPECT_TRUE(c.isDone());
  EXPECT_EQ(events, (std::vector<std::string>{"start a", "end a", "start b", "end b", "start c", "end c"}));
  EXPECT_FALSE(queue.isBusy());
  // Listeners hear only changes of state: one true when the first job was enqueued and one false
  // after c, not a pair per job.
  EXPECT_EQ(flips, (std::vector<bool>{true, false}));

  // Idle again: the next job flips it once more.
  auto d = start(queue.enqueue(job("d", 0)));
  // Even a zero-millisecond sleep ends only on an advance.
  fake->advance(0);
  EXPECT_TRUE(d.isDone());
  EXPECT_EQ(flips, (std::vector<bool>{true, false, true, false}));
}

TEST_F(JobQueueTest, AFailingJobIsLoggedAndTheNextStillRuns) {
  log::Capture capture;
  SerialJobQueue queue("templates");
  auto bad = start(queue.enqueue(job("bad", 5, /*fail=*/true)));
  // This job throws as soon as it is called, before any suspension. It still fails only its own
  // task and is logged the same way.
  auto thrower = start(queue.enqueue([]() -> Task<void> { throw std::runtime_error("before any await"); }));
  auto good = start(queue.enqueue(job("good", 5)));
  // The first advance ends "bad" and lets "thrower" fail at once; the second ends "good".
  fake->advance(5);
  fake->advance(5);
  ASSERT_TRUE(bad.isDone());
  EXPECT_THROW(bad.get(), std::runtime_error);
  EXPECT_THROW(thrower.get(), std::runtime_error);
  ASSERT_TRUE(good.isDone());
  EXPECT_NO_THROW(good.get());
  // Failures are logged as "[queue name] task failed: " followed by the exception's text.
  EXPECT_TRUE(capture.contains("[templates] task failed: bad broke"));
  EXPECT_TRUE(capture.contains("[templates] task failed: before any await"));
  EXPECT_FALSE(queue.isBusy());
}

TEST_F(JobQueueTest, EnqueueRunsWithoutAwaitingAndAwaitersGetTheOutcome) {
  SerialJobQueue queue;
  (void)queue.enqueue(job("fire-and-forget", 1));
  EXPECT_EQ(events, std::vector<std::string>{"start fire-and-forget"});
  auto waiter = [](SerialJobQueue& q, SerialJobQueue::Job j) -> Task<std::string> {
    try {
      co_await q.enqueue(std::move(j));
    } catch (const std::exception& e) {
      co_return e.what();
    }
    co_return "ok";
  };
  // An awaiting coroutine gets the job's own exception, here "x broke".
  auto r = start(waiter(queue, job("x", 1, true)));
  fake->advance(1);
  fake->advance(1);
  ASSERT_TRUE(r.isDone());
  EXPECT_EQ(r.get(), "x broke");
}

TEST_F(JobQueueTest, DestroyedQueueDropsWaitingJobs) {
  auto queue = std::make_unique<SerialJobQueue>();
  auto running = start(queue->enqueue(job("running", 10)));
  auto waiting = start(queue->enqueue(job("waiting", 10)));
  // Destroying the queue ends the waiting job's task at once with CancelledError, and that job
  // never starts. The running job carries on and ends on the clock.
  queue.reset();
  ASSERT_TRUE(waiting.isDone());
  EXPECT_THROW(waiting.get(), CancelledError);
  fake->advance(10);
  fake->advance(10);
  EXPECT_TRUE(running.isDone());
  EXPECT_EQ(events, (std::vector<std::string>{"start running", "end running"}));
}

}  // namespace
}  // namespace tamlo::platform
