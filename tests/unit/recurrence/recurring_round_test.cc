/*
 * Checks what completing a round of a recurring task does to the task. The note helpers,
 * appendNoteLine and hasNoteText, read and extend note content stored as a JSON list of insert
 * operations. completesAsRound decides whether a completion is a round, and completeRound applies
 * one: it seals or creates a note holding a completion line, clears details, moves the due time
 * forward and may reset the assignee. It returns an undo that can put the task back. Every test
 * completes at a fixed moment, 2026-12-14 12:00, mostly on a daily task due the day before at
 * 09:00.
 */
#include "tree/recurring_round.h"

#include <gtest/gtest.h>

#include "platform/preference_store.h"
#include "settings/settings_service.h"

#include <string>
#include <vector>

namespace tamlo {
namespace {

std::string stamp(const LocalDateTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", t.year(), t.month(), t.day(), t.hour(),
                t.minute());
  return buf;
}

// The completion line comes from this caller-supplied function of the due time, so expected note
// texts can be built from kLine.
std::string label(const LocalDateTime& due) {
  return "✓ Completed (due " + stamp(due) + ")";
}

const LocalDateTime kNow = LocalDateTime::of(2026, 12, 14, 12, 0);
const LocalDateTime kYesterdayNine = LocalDateTime::of(2026, 12, 13, 9, 0);
// kLine is exactly label(kYesterdayNine).
const std::string kLine = "✓ Completed (due 2026-12-13 09:00)";

// Only a missing rule or due time is filled in, so cases can override either.
TodoNodePtr dailyTask(TodoNodeFields fields = {}) {
  if (!fields.recurrence) fields.recurrence = "FREQ=DAILY";
  if (!fields.dueAt) fields.dueAt = kYesterdayNine.epochMs();
  return TodoNode::make("t1", "Water plants", false, std::move(fields));
}

// Notes are written by "u-old", so a test can tell whether a round replaced the author. A note
// without sealedAt is open.
NoteEntry note(std::string id, std::string content, std::optional<int64_t> sealedAt = std::nullopt) {
  return NoteEntry{.id = std::move(id),
                   .content = std::move(content),
                   .sealedAt = sealedAt,
                   .authorName = "old@example.org",
                   .authorId = "u-old"};
}

// Completes as user "u1"; resetDefault stands for the setting used when the rule has no
// X-RESET-ASSIGNEE key.
std::optional<RoundUndo> complete(const TodoNodePtr& node, bool resetDefault = true) {
  return completeRound(node, label, kNow, resetDefault, "u1", "me@example.org");
}

TEST(NoteText, AppendNoteLine) {
  // Empty content, white space, [] and a list of embeds alone all start a new list holding just
  // the line. Text ending in a newline takes the line directly. Anything else at the end, such as
  // an embed, a number or text without a newline, first gets a separate "\n" insert. Content that
  // is not a JSON list becomes one text insert, with a newline added if it lacks one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"([{"insert":"L\n"}])"},
      {"  \n ", R"([{"insert":"L\n"}])"},  // plain white space starts empty
      {"[]", R"([{"insert":"L\n"}])"},
      {R"([{"insert":{"image":"a.png"}}])", R"([{"insert":"L\n"}])"},  // only embeds start empty
      {R"([{"insert":"Buy milk\n"}])", R"([{"insert":"Buy milk\n"},{"insert":"L\n"}])"},
      {R"([{"insert":"Hi"},{"insert":{"image":"a.png"}}])",
       R"([{"insert":"Hi"},{"insert":{"image":"a.png"}},{"insert":"\n"},{"insert":"L\n"}])"},
      {R"([7,{"insert":"a\n"}])", R"([7,{"insert":"a\n"},{"insert":"L\n"}])"},
      {R"([{"insert":"a\n"},7])", R"([{"insert":"a\n"},7,{"insert":"\n"},{"insert":"L\n"}])"},
      {R"([{"attributes":{"bold":true},"insert":"Bold"}])",
       R"([{"attributes":{"bold":true},"insert":"Bold"},{"insert":"\n"},{"insert":"L\n"}])"},
      // Not a JSON list: the content is plain text.
      {"plain", R"([{"insert":"plain\n"},{"insert":"L\n"}])"},
      {"two\n", R"([{"insert":"two\n"},{"insert":"L\n"}])"},
      {R"({"insert":"x"})", R"([{"insert":"{\"insert\":\"x\"}\n"},{"insert":"L\n"}])"},
      {"[1,2", R"([{"insert":"[1,2\n"},{"insert":"L\n"}])"},
  };
  for (const auto& [content, expected] : cases) {
    EXPECT_EQ(appendNoteLine(content, "L"), expected) << content;
  }
}

TEST(NoteText, HostileContentIsTakenAsPlainText) {
  // 100000 levels of nesting and invalid UTF-8 must both come out as plain text wrapped in one
  // insert, rather than failing.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string out = appendNoteLine(deep, "L");
  EXPECT_EQ(out.substr(0, 12), R"([{"insert":")");
  EXPECT_TRUE(out.ends_with(R"({"insert":"L\n"}])"));
  EXPECT_EQ(appendNoteLine("\xff\xfe broken", "L").substr(0, 12), R"([{"insert":")");
}

TEST(NoteText, HasNoteText) {
  // Only text inserts with non-white-space characters count; embeds and lone newlines do not,
  // while non-JSON plain text does.
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {" \n\t", false},
      {"[]", false},
      {R"([{"insert":"\n"}])", false},
      {R"([{"insert":{"image":"a.png"}}])", false},
      {R"([{"insert":" "},{"insert":"x"}])", true},
      {"plain", true},
  };
  for (const auto& [content, expected] : cases) EXPECT_EQ(hasNoteText(content), expected) << content;
}

TEST(RecurringRound, CompletesAsRound) {
  const struct {
    const char* what;
    bool isList;
    bool isDone;
    std::optional<std::string> rule;
    bool allowed;
    bool expected;
  } cases[] = {
      {"open task with a rule", false, false, "FREQ=DAILY", true, true},
      {"nobody signed in", false, false, "FREQ=DAILY", false, false},
      {"done task", false, true, "FREQ=DAILY", true, false},
      {"list", true, false, "FREQ=DAILY", true, false},
      {"invalid rule", false, false, "FREQ=DAILY;", true, false},
      {"no rule", false, false, std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    const auto node = TodoNode::make("n", "n", c.isList, {.isDone = c.isDone, .recurrence = c.rule});
    EXPECT_EQ(completesAsRound(*node, c.allowed), c.expected) << c.what;
  }
}

TEST(RecurringRound, NotARoundChangesNothing) {
  const TodoNodePtr nodes[] = {
      TodoNode::make("l", "List", true, {.recurrence = "FREQ=DAILY", .notes = {note("n1", "")}}),
      TodoNode::make("t", "Task", false, {.details = "x", .recurrence = "FREQ=SOMETIMES"}),
      TodoNode::make("t", "Task", false, {.details = "x"}),
  };
  // Each node is compared with a clone taken before, so a refused completion must leave every
  // field unchanged; a null node is refused too.
  for (const auto& node : nodes) {
    const auto before = node->clone();
    EXPECT_FALSE(complete(node).has_value()) << node->text;
    EXPECT_EQ(*node, *before) << node->text;
  }
  EXPECT_FALSE(complete(nullptr).has_value());
}

TEST(RecurringRound, TaskWithoutNotesGetsASealedNote) {
  const auto node = dailyTask();
  const auto undo = complete(node);
  ASSERT_TRUE(undo.has_value());
  ASSERT_EQ(node->notes.size(), 1u);
  const NoteEntry& sealed = node->notes[0];
  EXPECT_EQ(sealed.content, R"([{"insert":")" + kLine + R"(\n"}])");
  EXPECT_EQ(sealed.sealedAt, kNow.epochMs());
  EXPECT_EQ(sealed.authorId, "u1");
  EXPECT_EQ(sealed.authorName, "me@example.org");
  EXPECT_FALSE(sealed.isPrivate);
  // The new note's id is a fresh 36-character string. Details are cleared, and the due time moves
  // to the next day at 09:00 while the task stays open.
  EXPECT_EQ(sealed.id.size(), 36u);
  EXPECT_EQ(node->details, std::nullopt);
  EXPECT_EQ(node->dueAt, LocalDateTime::of(2026, 12, 15, 9, 0).epochMs());
  EXPECT_FALSE(node->isDone);
}

TEST(RecurringRound, WithoutDueTimeTheRoundIsDueNow) {
  // Without a due time the round counts as due now, so the line says 12:00 and the next due is
  // tomorrow at 12:00.
  const auto node = TodoNode::make("t", "Task", false, {.recurrence = "FREQ=DAILY"});
  ASSERT_TRUE(complete(node).has_value());
  EXPECT_EQ(node->notes.at(0).content, R"([{"insert":"✓ Completed (due 2026-12-14 12:00)\n"}])");
  EXPECT_EQ(node->dueAt, LocalDateTime::of(2026, 12, 15, 12, 0).epochMs());
}

TEST(RecurringRound, SealsTheOpenNoteOrAddsOne) {
  // The open note gets the line appended. An empty open note first takes the details' text, and a
  // blank one keeps only the line. When every note is sealed, a new note built from the details
  // goes first and the old ones follow unchanged. The open note is never left where it was.
  const std::string line = R"({"insert":")" + kLine + R"(\n"})";
  const int64_t earlier = kNow.epochMs() - 86'400'000;
  const struct {
    const char* what;
    std::vector<NoteEntry> notes;
    std::optional<std::string> details;
    std::vector<std::string> expectedContents;  // the notes afterwards, first to last
  } cases[] = {
      {"open note with text",
       {note("a", R"([{"insert":"Buy milk\n"}])")},
       std::nullopt,
       {R"([{"insert":"Buy milk\n"},)" + line + "]"}},
      {"empty open note, text in details",
       {note("a", "")},
       R"([{"insert":"From details"}])",
       {R"([{"insert":"From details"},{"insert":"\n"},)" + line + "]"}},
      {"blank open note, no details", {note("a", R"([{"insert":" \n"}])")}, std::nullopt, {"[" + line + "]"}},
      {"plain-text open note",
       {note("a", "plain")},
       std::nullopt,
       {R"([{"insert":"plain\n"},)" + line + "]"}},
      {"only sealed notes",
       {note("s", R"([{"insert":"old\n"}])", earlier)},
       R"([{"insert":"draft\n"}])",
       {R"([{"insert":"draft\n"},)" + line + "]", R"([{"insert":"old\n"}])"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto node = dailyTask({.details = c.details, .notes = c.notes});
    ASSERT_TRUE(complete(node).has_value());
    ASSERT_EQ(node->notes.size(), c.expectedContents.size());
    for (size_t i = 0; i < c.expectedContents.size(); ++i)
      EXPECT_EQ(node->notes[i].content, c.expectedContents[i]);
    EXPECT_EQ(node->notes[0].sealedAt, kNow.epochMs());
    EXPECT_EQ(node->notes[0].authorId, "u1");
    EXPECT_EQ(node->details, std::nullopt);
    // A new note gets a new id, while sealing an existing open note keeps that note's id.
    if (c.notes[0].sealedAt) {
      EXPECT_NE(node->notes[0].id, c.notes[0].id);
      EXPECT_EQ(node->notes[1], c.notes[0]);  // the old sealed note is untouched
    } else {
      EXPECT_EQ(node->notes[0].id, c.notes[0].id);
    }
  }
}

// Completed where no author is known (the list), the open note keeps the
// author who wrote it.
TEST(RecurringRound, WithoutAnAuthorTheOpenNoteKeepsItsOwn) {
  const auto node = dailyTask({.notes = {note("a", R"([{"insert":"Buy milk\n"}])")}});
  // With no author given, sealing leaves the open note's author id and name as they were.
  ASSERT_TRUE(completeRound(node, label, kNow, true, std::nullopt, std::nullopt).has_value());
  EXPECT_EQ(node->notes[0].sealedAt, kNow.epochMs());
  EXPECT_EQ(node->notes[0].authorId, "u-old");
  EXPECT_EQ(node->notes[0].authorName, "old@example.org");
}

TEST(RecurringRound, AssigneeReset) {
  const struct {
    const char* what;
    std::optional<std::string> team;
    const char* rule;
    bool resetDefault;
    bool keepsAssignee;
  } cases[] = {
      {"rule says keep, setting says reset", "team-1", "FREQ=DAILY;X-RESET-ASSIGNEE=0", true, true},
      {"no rule key, setting says reset", "team-1", "FREQ=DAILY", true, false},
      {"no rule key, setting says keep", "team-1", "FREQ=DAILY", false, true},
      {"rule says reset, setting says keep", "team-1", "FREQ=DAILY;X-RESET-ASSIGNEE=1", false, false},
      {"personal task", std::nullopt, "FREQ=DAILY;X-RESET-ASSIGNEE=1", true, true},
  };
  for (const auto& c : cases) {
    const auto node = dailyTask({.ownerTeamId = c.team, .assigneeId = "u2", .recurrence = c.rule});
    ASSERT_TRUE(complete(node, c.resetDefault).has_value()) << c.what;
    EXPECT_EQ(node->assigneeId.has_value(), c.keepsAssignee) << c.what;
  }
}

TEST(RecurringRound, RestorePutsTheTaskBackExactly) {
  const int64_t earlier = kNow.epochMs() - 86'400'000;
  const std::optional<int64_t> due = kYesterdayNine.epochMs();
  const struct {
    const char* what;
    TodoNodeFields fields;
  } cases[] = {
      {"no notes, no details", {.dueAt = due}},
      {"open note with text", {.dueAt = due, .notes = {note("a", R"([{"insert":"Buy milk\n"}])")}}},
      {"empty open note and details",
       {.details = R"([{"insert":"d\n"}])", .dueAt = due, .notes = {note("a", "")}}},
      {"sealed notes only, team task with assignee",
       {.details = R"([{"insert":"d\n"}])",
        .dueAt = due,
        .ownerTeamId = "team-1",
        .assigneeId = "u2",
        .notes = {note("s1", R"([{"insert":"old\n"}])", earlier), note("s0", "x", earlier - 1)}}},
      {"done task without due time", {.isDone = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TodoNodeFields fields = c.fields;
    fields.recurrence = "FREQ=WEEKLY";
    const auto node = TodoNode::make("t1", "Task", false, std::move(fields));
    const auto before = node->clone();
    const auto undo = complete(node);
    ASSERT_TRUE(undo.has_value());
    ASSERT_NE(*node, *before);
    // After restore the node must equal its clone field for field: details, due time, assignee and
    // the original notes all return.
    undo->restore();
    // A note the round added is gone, not left behind as an empty note.
    EXPECT_EQ(*node, *before);
    // The undo refers to the same node object it changed, not a copy.
    EXPECT_EQ(undo->node(), node);
  }
}

}  // namespace
}  // namespace tamlo
