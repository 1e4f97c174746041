// The outbox's store (kept across reopening, order, accounts, unreadable
// files) and its sender (lanes, accounts, refusals, retries on the clock).
#include "sync/outbox.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "platform/clock.h"
#include "platform/log.h"
#include "support/run_loop.h"
#include "support/temp_dir.h"
#include "sync/outbox_sender.h"

namespace tamlo::sync {
namespace {

using platform::Completion;
using platform::Task;

// The fixed madeAtMs of 42 lets the store test check that the timestamp survives reopening.
OutboxEntry entry(std::string account, std::string kind, std::string key, std::string payload) {
  OutboxEntry e;
  e.account = std::move(account);
  e.kind = std::move(kind);
  e.key = std::move(key);
  e.payload = std::move(payload);
  e.madeAtMs = 42;
  return e;
}

// This reduces entries to their payloads, so order can be compared as a list of strings.
std::vector<std::string> payloads(const std::vector<OutboxEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.payload);
  return out;
}

TEST(OutboxStoreTest, EntriesSurviveReopeningInOrderPerAccount) {
  testing::TempDir dir;
  const std::string file = dir.file("outbox.sqlite3");
  int64_t removed = 0;
  {
    // The first handle lives inside the inner block. It is destroyed before the same file is
    // opened again below.
    auto outbox = Outbox::open(file);
    ASSERT_TRUE(outbox->durable());
    outbox->add(entry("ann", "shared_rows", "L1", "a1"));
    // The id of the "gone" entry is kept and removed at the end of the block. It is also used
    // later to check that newer ids are larger.
    removed = outbox->add(entry("ann", "shared_rows", "L1", "gone"));
    // This entry later has its payload replaced and one failure noted. After reopening, it reads
    // "new" with attempts 1.
    const int64_t coalesced = outbox->add(entry("ann", "timer", "T1", "old"));
    outbox->add(entry("bob", "shared_rows", "L1", "b1"));
    outbox->add(entry("ann", "shared_rows", "L2", "a2"));
    outbox->remove(removed);
    outbox->replacePayload(coalesced, "new");
    outbox->noteFailure(coalesced);
  }
  auto outbox = Outbox::open(file);
  // Entries come back per account in the order they were added. Filtering by kind drops the timer
  // entry, and an account with nothing stored counts 0.
  EXPECT_EQ(payloads(outbox->pending("ann")), (std::vector<std::string>{"a1", "new", "a2"}));
  EXPECT_EQ(payloads(outbox->pending("ann", "shared_rows")), (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(payloads(outbox->pending("bob")), (std::vector<std::string>{"b1"}));
  EXPECT_EQ(outbox->count("ann"), 3u);
  EXPECT_EQ(outbox->count("carol"), 0u);
  const auto ann = outbox->pending("ann", "timer");
  ASSERT_EQ(ann.size(), 1u);
  EXPECT_EQ(ann[0].attempts, 1);
  EXPECT_EQ(ann[0].madeAtMs, 42);
  // Ids are never reused, so a new entry sorts after every earlier one.
  EXPECT_GT(outbox->add(entry("ann", "shared_rows", "L1", "a3")), removed);
}

// Junk bytes are written where the database should be. Opening must move them aside under a
// ".corrupt-" name, log "moved to", and start an empty store that can still be written.
TEST(OutboxStoreTest, AnUnreadableFileIsMovedAsideAndTheOutboxStartsEmpty) {
  testing::TempDir dir;
  const std::string file = dir.file("outbox.sqlite3");
  std::ofstream(file) << "this is not a database, but somebody's bytes";
  log::Capture capture;
  auto outbox = Outbox::open(file);
  EXPECT_TRUE(outbox->durable());
  EXPECT_EQ(outbox->count("ann"), 0u);
  outbox->add(entry("ann", "timer", "T", "p"));
  const auto names = dir.entries();
  // At least two names are expected: the moved-aside file and the new database.
  ASSERT_EQ(names.size() >= 2, true);
  bool kept = false;
  // rfind with position 0 matches only at the start, so this is a starts-with test.
  for (const auto& name : names) kept = kept || name.rfind("outbox.sqlite3.corrupt-", 0) == 0;
  EXPECT_TRUE(kept);
  EXPECT_TRUE(capture.contains("moved to"));
}

// A handler whose sends the test answers one by one.
struct ScriptedKind {
  struct Call {
    OutboxEntry entry;
    Completion<SendResult> answer;
  };
  std::vector<Call> calls;
  OutboxSender::Handler handler() {
    // Each send records its entry and awaits a copy of its completion. A reference into calls
    // would dangle once a later push_back reallocates the vector. The test resolves the stored
    // completion, so this relies on copies sharing one result.
    return [this](const OutboxEntry& e) -> Task<SendResult> {
      calls.push_back({e, {}});
      Completion<SendResult> answer = calls.back().answer;
      co_return co_await answer;
    };
  }
  // at() throws on an index that no send has reached yet.
  void answer(size_t call, SendOutcome outcome, std::string message = {}) {
    calls.at(call).answer.resolve(SendResult{outcome, std::move(message)});
  }
};

// outbox is declared before sender, so the sender is built on an outbox that already exists.
// Refusals are recorded as "payload: text".
struct OutboxSenderTest : ::testing::Test {
  platform::FakeClock clock;
  std::unique_ptr<Outbox> outbox = Outbox::inMemory();
  OutboxSender sender{*outbox, clock};
  ScriptedKind rows;
  std::vector<std::string> refusals;

  OutboxSenderTest() {
    sender.registerKind("shared_rows", rows.handler());
    sender.setRefusalHandler([this](const OutboxEntry& e, const std::string& text) {
      refusals.push_back(e.payload + ": " + text);
    });
  }
  // Advancing by zero fires anything already due, and the drain then lets the sends' continuations
  // run.
  void turn() {
    clock.advance(0);
    testing::drainMainContext();
  }
};

// Entries with the same key form one lane that is sent one at a time in id order. L2 is sent
// alongside L1's first entry, and "second" waits until "first" is acknowledged.
TEST_F(OutboxSenderTest, OneSendAtATimePerKeyInIdOrderAndKeysInParallel) {
  sender.setAccount("ann");
  outbox->add(entry("ann", "shared_rows", "L1", "first"));
  outbox->add(entry("ann", "shared_rows", "L1", "second"));
  outbox->add(entry("ann", "shared_rows", "L2", "other"));
  // Written in this turn, sent in the next.
  EXPECT_TRUE(rows.calls.empty());
  turn();
  ASSERT_EQ(rows.calls.size(), 2u);
  EXPECT_EQ(rows.calls[0].entry.payload, "first");
  EXPECT_EQ(rows.calls[1].entry.payload, "other");
  rows.answer(0, SendOutcome::Acknowledged);
  turn();
  ASSERT_EQ(rows.calls.size(), 3u);
  EXPECT_EQ(rows.calls[2].entry.payload, "second");
  rows.answer(1, SendOutcome::Acknowledged);
  rows.answer(2, SendOutcome::Acknowledged);
  turn();
  EXPECT_EQ(outbox->count("ann"), 0u);
  EXPECT_EQ(rows.calls.size(), 3u);
}

// With no account set, nothing is sent. Each account then sends only its own entries. The
// unknown_kind entry has no registered handler, so it stays pending.
TEST_F(OutboxSenderTest, EntriesWaitForTheAccountThatMadeThem) {
  outbox->add(entry("ann", "shared_rows", "L1", "ann's"));
  outbox->add(entry("bob", "shared_rows", "L1", "bob's"));
  outbox->add(entry("ann", "unknown_kind", "K", "waits for a handler"));
  turn();
  EXPECT_TRUE(rows.calls.empty()) << "nobody is signed in";
  sender.setAccount("bob");
  turn();
  ASSERT_EQ(rows.calls.size(), 1u);
  EXPECT_EQ(rows.calls[0].entry.payload, "bob's");
  rows.answer(0, SendOutcome::Acknowledged);
  turn();
  // The account is cleared and then set back to ann, and ann's shared_rows entry is sent.
  sender.setAccount(std::nullopt);
  sender.setAccount("ann");
  turn();
  ASSERT_EQ(rows.calls.size(), 2u);
  EXPECT_EQ(rows.calls[1].entry.account, "ann");
  rows.answer(1, SendOutcome::Acknowledged);
  turn();
  EXPECT_EQ(payloads(outbox->pending("ann")), (std::vector<std::string>{"waits for a handler"}));
}

// A refused entry is removed and reported to the refusal handler with its message. The next entry
// in the same lane is then sent.
TEST_F(OutboxSenderTest, ARefusalLeavesTheOutboxAndIsToldAndTheNextEntryGoes) {
  sender.setAccount("ann");
  outbox->add(entry("ann", "shared_rows", "L1", "refused"));
  outbox->add(entry("ann", "shared_rows", "L1", "next"));
  turn();
  rows.answer(0, SendOutcome::Refused, "Not saved");
  turn();
  EXPECT_EQ(refusals, (std::vector<std::string>{"refused: Not saved"}));
  ASSERT_EQ(rows.calls.size(), 2u);
  EXPECT_EQ(payloads(outbox->pending("ann")), (std::vector<std::string>{"next"}));
}

// A Retry answer keeps the entry and raises its attempts to 1. The entry is sent again only when
// backoffMs(1) has passed or when kick() is called.
TEST_F(OutboxSenderTest, NetworkFailuresKeepTheEntryAndRetryAfterABackoffOrAKick) {
  sender.setAccount("ann");
  outbox->add(entry("ann", "shared_rows", "L1", "kept"));
  turn();
  rows.answer(0, SendOutcome::Retry);
  turn();
  auto kept = outbox->pending("ann");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].attempts, 1);

  // Another lane's traffic does not retry the waiting one early.
  outbox->add(entry("ann", "shared_rows", "L2", "other"));
  turn();
  ASSERT_EQ(rows.calls.size(), 2u);
  EXPECT_EQ(rows.calls[1].entry.payload, "other");
  rows.answer(1, SendOutcome::Acknowledged);
  turn();
  EXPECT_EQ(rows.calls.size(), 2u);

  // One millisecond short of the backoff no new send starts. The last millisecond plus a turn
  // brings the third call.
  clock.advance(OutboxSender::backoffMs(1) - 1);
  EXPECT_EQ(rows.calls.size(), 2u);
  clock.advance(1);
  turn();
  ASSERT_EQ(rows.calls.size(), 3u);
  // A handler that throws counts as a network failure.
  rows.calls[2].answer.reject(std::make_exception_ptr(std::runtime_error("dropped")));
  turn();
  // The thrown error counts as a second failed attempt.
  EXPECT_EQ(outbox->pending("ann").at(0).attempts, 2);

  // The connection coming back does not wait for the backoff.
  sender.kick();
  turn();
  ASSERT_EQ(rows.calls.size(), 4u);
  rows.answer(3, SendOutcome::Acknowledged);
  turn();
  EXPECT_EQ(outbox->count("ann"), 0u);
  EXPECT_TRUE(refusals.empty());
}

// backoffMs(n) starts at kFirstBackoffMs for n = 1, doubles for n = 2, and is capped at
// kLongestBackoffMs for large n.
TEST(OutboxBackoffTest, DoublesFromTheFirstWaitUpToTheLongest) {
  EXPECT_EQ(OutboxSender::backoffMs(1), OutboxSender::kFirstBackoffMs);
  EXPECT_EQ(OutboxSender::backoffMs(2), 2 * OutboxSender::kFirstBackoffMs);
  EXPECT_EQ(OutboxSender::backoffMs(100), OutboxSender::kLongestBackoffMs);
}

// The sender is destroyed while its send is still awaiting an answer. The acknowledgement that
// comes afterwards must not remove the entry, so the count stays 1.
TEST(OutboxSenderLifetimeTest, ASenderGoneMidSendLeavesTheEntryKept) {
  platform::FakeClock clock;
  auto outbox = Outbox::inMemory();
  ScriptedKind rows;
  {
    OutboxSender sender(*outbox, clock);
    sender.registerKind("shared_rows", rows.handler());
    sender.setAccount("ann");
    outbox->add(entry("ann", "shared_rows", "L1", "in flight"));
    // Advancing the clock alone is enough here to start the send; the test checks the call before
    // any drain.
    clock.advance(0);
    ASSERT_EQ(rows.calls.size(), 1u);
  }
  rows.answer(0, SendOutcome::Acknowledged);
  testing::drainMainContext();
  EXPECT_EQ(outbox->count("ann"), 1u);
}

}  // namespace
}  // namespace tamlo::sync
