/*
 * Checks the time-entry model (stopwatch text, worked and paused seconds, reading and writing
 * rows, timer action names), the task-mail model and the two attachment models. Times are
 * milliseconds since the epoch and kNow anchors the arithmetic. copyWith takes a struct with
 * designated initialisers, and members left unset keep the entry's values. Each row reader is
 * checked for defaults on absent or null keys and for MapReadError on wrong types.
 */
#include <gtest/gtest.h>

#include "models/iso_time.h"
#include "models/mail_models.h"
#include "models/task_attachment.h"
#include "models/time_entry.h"

namespace tamlo::models {
namespace {

using nlohmann::json;

constexpr int64_t kNow = 1'714'566'896'000;  // 2024-05-01T12:34:56Z

// A running entry with no pause, stop or paused seconds.
TimeEntry entry(int64_t startedAt) {
  return {.id = "e", .userId = "u", .taskId = "t", .taskName = "Task", .startedAt = startedAt};
}

TEST(TimeEntryModel, Formats) {
  struct Case {
    int64_t seconds;
    const char* stopwatch;
  };
  // Under an hour the text is m:ss, from an hour h:mm:ss, and negative values clamp to 0:00.
  const Case cases[] = {
      {0, "0:00"},       {45, "0:45"},      {59, "0:59"},
      {125, "2:05"},     {3600, "1:00:00"}, {3665, "1:01:05"},
      {3725, "1:02:05"}, {-5, "0:00"},      {36000 + 61, "10:01:01"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatStopwatch(c.seconds), c.stopwatch) << c.seconds;
}

TEST(TimeEntryModel, WorkedAndPausedTime) {
  TimeEntry running = entry(kNow - 600'000);
  running.pausedSeconds = 120;
  // (kNow − start) / 1000 − pausedSeconds = 600 − 120 = 480.
  EXPECT_EQ(running.workedAt(kNow), 480);

  TimeEntry paused = running.copyWith({.pausedAt = kNow - 60'000});
  EXPECT_TRUE(paused.isPaused());
  // Worked time freezes at pausedAt: 540 − 120 = 420. Paused seconds add the running pause: 120 +
  // 60 = 180.
  EXPECT_EQ(paused.workedAt(kNow), 420);
  EXPECT_EQ(paused.workedAt(kNow + 3'600'000), 420);  // stops growing at the pause
  EXPECT_EQ(paused.pausedSecondsAt(kNow), 180);
  TimeEntry justPaused = running.copyWith({.pausedAt = kNow - 500});
  // The running pause counts in whole seconds, so 500 ms adds nothing.
  EXPECT_EQ(justPaused.pausedSecondsAt(kNow), 120);  // half a second adds nothing

  TimeEntry stopped = running.copyWith({.durationSeconds = 300, .stoppedAt = kNow - 1000});
  EXPECT_FALSE(stopped.isPaused());
  // A stopped entry with a duration reports that duration.
  EXPECT_EQ(stopped.workedAt(kNow), 300);
  TimeEntry stoppedNoDuration = running.copyWith({.stoppedAt = kNow - 60'000});
  // Without a duration, time counts up to stoppedAt: 540 − 120 = 420.
  EXPECT_EQ(stoppedNoDuration.workedAt(kNow), 420);

  TimeEntry lotsPaused = entry(kNow - 10'000);
  lotsPaused.pausedSeconds = 99;
  // 99 paused seconds against 10 elapsed clamps to 0 rather than going negative.
  EXPECT_EQ(lotsPaused.workedAt(kNow), 0);

  // clearPausedAt wins over a pausedAt set in the same call.
  TimeEntry resumed = paused.copyWith({.clearPausedAt = true, .pausedAt = kNow, .pausedSeconds = 180});
  EXPECT_FALSE(resumed.pausedAt);
  EXPECT_EQ(resumed.pausedSeconds, 180);
}

TEST(TimeEntryModel, RowsInAndOut) {
  json row{{"id", "e1"},
           {"user_id", "u"},
           {"task_id", "t"},
           {"task_name", "Write report"},
           {"list_id", "L2"},
           {"list_hierarchy", "Work › Reports"},
           {"list_hierarchy_ids", {"L1", "L2"}},
           {"started_at", "2024-05-01T12:34:56+00:00"},
           {"stopped_at", nullptr},
           {"paused_seconds", 0},
           {"comment", ""},
           {"billable", false}};
  auto e = TimeEntry::fromMap(row);
  EXPECT_EQ(e.startedAt, kNow);
  EXPECT_EQ(e.listHierarchyIds, (std::vector<std::string>{"L1", "L2"}));
  EXPECT_EQ(e.listContext().listId, "L2");
  EXPECT_FALSE(e.stoppedAt);

  // Times are written by formatIsoTimeUtc, with milliseconds and Z. Null stopped_at and zero
  // paused_seconds are left out.
  EXPECT_EQ(e.toMap().dump(),
            R"({"id":"e1","user_id":"u","task_id":"t","task_name":"Write report","list_id":"L2",)"
            R"("list_hierarchy":"Work › Reports","list_hierarchy_ids":["L1","L2"],)"
            R"("started_at":"2024-05-01T12:34:56.000Z","comment":"","billable":false})");
  // The insert form also leaves out id and the empty comment.
  EXPECT_EQ(e.toInsertMap().dump(),
            R"({"user_id":"u","task_id":"t","task_name":"Write report","list_id":"L2",)"
            R"("list_hierarchy":"Work › Reports","list_hierarchy_ids":["L1","L2"],)"
            R"("started_at":"2024-05-01T12:34:56.000Z","billable":false})");
  auto full =
      e.copyWith({.durationSeconds = 60, .pausedAt = kNow + 1, .pausedSeconds = 3, .stoppedAt = kNow + 2});
  full.ownerTeamId = "team";
  // With every optional field set, writing to text and reading back must give an equal entry.
  EXPECT_EQ(TimeEntry::fromMap(json::parse(full.toMap().dump())), full);

  for (const char* key : {"id", "user_id", "task_id", "task_name", "started_at"}) {
    json broken = row;
    broken.erase(key);
    EXPECT_THROW(TimeEntry::fromMap(broken), MapReadError) << key;
  }
  // Every element of list_hierarchy_ids must be text.
  row["list_hierarchy_ids"] = json::array({"L1", 2});
  EXPECT_THROW(TimeEntry::fromMap(row), MapReadError);
}

TEST(TimeEntryModel, TimerActionNames) {
  // Unknown names give nullopt, and the text form is "TimerAction." plus the name.
  EXPECT_EQ(timerActionFromName("resume"), TimerAction::resume);
  EXPECT_EQ(timerActionFromName("restart"), std::nullopt);
  EXPECT_EQ(timerActionText(TimerAction::pause), "TimerAction.pause");
}

// The smallest row TaskMail::fromMap accepts, which each test then changes.
json mailRow() {
  return {{"id", "m"},
          {"user_id", "u"},
          {"task_id", "t"},
          {"direction", "out"},
          {"from_address", "me@x.org"},
          {"sent_at", "2024-05-01T12:34:56Z"}};
}

TEST(TaskMailModel, ReadsRowsAndShowsAddresses) {
  json row = mailRow();
  row["to_addresses"] = nullptr;
  // A null to_addresses reads as empty, and an outgoing mail shows its first recipient.
  auto sent = TaskMail::fromMap(row);
  EXPECT_TRUE(sent.toAddresses.empty());
  EXPECT_EQ(sent.displayAddress(), "");
  EXPECT_EQ(sent.subject, "");
  EXPECT_FALSE(sent.hasAttachments);
  row["to_addresses"] = {"a@x.org", "b@x.org"};
  EXPECT_EQ(TaskMail::fromMap(row).displayAddress(), "a@x.org");
  row["cc_addresses"] = "not a list";
  // A cc value that is not a list reads as empty, while a list holding a number throws (see bad).
  EXPECT_TRUE(TaskMail::fromMap(row).ccAddresses.empty());

  json in = mailRow();
  in["direction"] = "in";
  in["from_name"] = "";
  in["read_at"] = "2024-05-02T00:00:00Z";
  auto received = TaskMail::fromMap(in);
  EXPECT_TRUE(received.isIncoming());
  // An incoming mail shows the sender address; an empty from_name adds nothing.
  EXPECT_EQ(received.displayAddress(), "me@x.org");
  EXPECT_TRUE(received.readAt);

  struct Bad {
    const char* key;
    json value;
  };
  // Each wrong type or unparseable time must throw, including a size given as text and a numeric
  // preview.
  const Bad bad[] = {{"user_id", nullptr},      {"sent_at", "soon"},       {"to_addresses", {"a", 1}},
                     {"references_ids", {2}},   {"size_bytes", "12"},      {"preview", 3},
                     {"read_at", "2024-99-01"}, {"has_attachments", "yes"}};
  for (const auto& b : bad) {
    json broken = mailRow();
    broken[b.key] = b.value;
    EXPECT_THROW(TaskMail::fromMap(broken), MapReadError) << b.key;
  }
}

TEST(TaskMailModel, DisplayFrom) {
  TaskMail m{.direction = "in", .fromAddress = "Ana@Example.org"};
  struct Case {
    std::optional<std::string> name;
    const char* from;
  };
  // The name shows as "name <address>" only when, trimmed, it is not blank and not the address
  // itself compared without case.
  const Case cases[] = {
      {std::nullopt, "Ana@Example.org"},
      {"  ", "Ana@Example.org"},
      {"ana@example.ORG ", "Ana@Example.org"},
      {" Ana Berg ", "Ana Berg <Ana@Example.org>"},
  };
  for (const auto& c : cases) {
    m.fromName = c.name;
    EXPECT_EQ(m.displayFrom(), c.from) << c.name.value_or("(none)");
  }
  // The case comparison also folds non-ASCII letters such as Ä.
  EXPECT_FALSE(TaskMail::nameIsInformative("ÄNNE@X.DE", "änne@x.de"));
}

TEST(AttachmentModels, RowsAndSizes) {
  json row{{"id", "a"},
           {"mail_id", "m"},
           {"user_id", "u"},
           {"task_id", "t"},
           {"storage_path", "u/t/f.pdf"},
           {"file_name", "f.pdf"},
           {"file_size", 12.7}};
  // A fractional size is truncated (12.7 gives 12) and a missing size reads as 0, but 1e300 is out
  // of range and throws.
  EXPECT_EQ(MailAttachment::fromMap(row).fileSize, 12);
  row.erase("file_size");
  EXPECT_EQ(MailAttachment::fromMap(row).fileSize, 0);
  row["file_size"] = 1e300;
  EXPECT_THROW(MailAttachment::fromMap(row), MapReadError);
  row.erase("file_size");
  row.erase("mail_id");
  EXPECT_THROW(MailAttachment::fromMap(row), MapReadError);

  json att{{"id", "a"},
           {"user_id", "u"},
           {"task_id", "t"},
           {"storage_path", "u/t/report #2?.pdf"},
           {"file_name", "report #2?.pdf"},
           {"created_at", "2024-05-01T12:34:56.123456+00:00"},
           {"file_size", 2048}};
  auto a = TaskAttachment::fromMap(att);
  EXPECT_EQ(a.fileSize, 2048);
  // The storage path goes under the public attachments route with space, # and ? percent-encoded,
  // and the base's trailing slash is not doubled.
  EXPECT_EQ(a.publicUrl("http://127.0.0.1:54321/"),
            "http://127.0.0.1:54321/storage/v1/object/public/attachments/u/t/report%20%232%3F.pdf");
  att["created_at"] = "whenever";
  EXPECT_THROW(TaskAttachment::fromMap(att), MapReadError);
}

}  // namespace
}  // namespace tamlo::models
