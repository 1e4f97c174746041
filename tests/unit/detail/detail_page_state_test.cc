#include "detail/detail_page_state.h"

#include <gtest/gtest.h>

#include "platform/preference_store.h"
#include "richtext/delta.h"
#include "tree/recurrence.h"
#include "tree/todo_tree_ops.h"

namespace tamlo::detail {
namespace {

const std::string kText = R"([{"insert":"hello\n"}])";
const std::string kOther = R"([{"insert":"other\n"}])";

NoteEntry note(const std::string& id, const std::string& content, std::optional<int64_t> sealedAt = {},
               std::optional<std::string> authorId = {}) {
  NoteEntry n;
  n.id = id;
  n.content = content;
  n.sealedAt = sealedAt;
  n.authorId = std::move(authorId);
  return n;
}

class DetailStateTest : public ::testing::Test {
 protected:
  DetailStateTest() {
    teams.setTeams({models::Team{.id = "obs"}, models::Team{.id = "mem"}},
                   {{"obs", models::TeamRole::observer}, {"mem", models::TeamRole::member}});
  }

  std::unique_ptr<DetailPageState> open(TodoNodePtr task, bool multi = true, bool shared = false) {
    DetailOptions options;
    options.node = std::move(task);
    options.multiNotes = multi;
    options.isSharedContext = shared;
    options.onChanged = [this] { ++changes; };
    auto state = std::make_unique<DetailPageState>(options, teams, clock, [this] { return user; });
    state->start();
    return state;
  }

  CachedTeamService teams{platform::makeInMemoryPreferenceStore()};
  platform::FakeClock clock;
  std::optional<NoteUser> user = NoteUser{"me", "me@example.org"};
  int changes = 0;
};

TEST(DetailRulesTest, NoteListRules) {
  // dedupe: the first draft with content wins; sealed notes keep their place.
  auto deduped =
      dedupeStrayDrafts({note("d1", ""), note("s", kText, 5), note("d2", kText), note("d3", kOther)});
  ASSERT_EQ(deduped.size(), 2u);
  EXPECT_EQ(deduped[0].id, "s");
  EXPECT_EQ(deduped[1].id, "d2");
  EXPECT_EQ(dedupeStrayDrafts({note("d1", ""), note("d2", "")}).front().id, "d1");

  // adopt: only when no draft exists and details have content.
  EXPECT_EQ(adoptBasicDraft({note("s", kText, 5)}, kOther).front().content, kOther);
  EXPECT_EQ(adoptBasicDraft({note("s", kText, 5)}, "  ").size(), 1u);
  EXPECT_EQ(adoptBasicDraft({note("d", ""), note("s", kText, 5)}, kOther).size(), 2u);

  struct Case {
    std::vector<NoteEntry> notes;
    std::optional<std::string> user;
    bool shared;
    bool fresh;
  };
  const Case cases[] = {
      {{}, "me", true, false},
      {{note("s", kText, 5)}, std::nullopt, false, true},
      {{note("d", kText, {}, "other")}, "me", false, false},
      {{note("d", kText, {}, "other")}, std::nullopt, true, false},
      {{note("d", kText, {}, "other")}, "me", true, true},
      {{note("d", kText, {}, "me")}, "me", true, false},
      {{note("d", kText)}, "me", true, false},
      {{note("d", "", {}, "other")}, "me", true, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(needsFreshDraft(cases[i].notes, cases[i].user, cases[i].shared), cases[i].fresh);
  }
}

TEST(DetailRulesTest, ContentAndLeaveAndKeys) {
  EXPECT_FALSE(hasNonEmptyContent(""));
  EXPECT_FALSE(hasNonEmptyContent(R"([{"insert":"  \n"}])"));
  EXPECT_TRUE(hasNonEmptyContent(R"([{"insert":{"image":"data:image/png;base64,AA"}},{"insert":"\n"}])"));
  EXPECT_TRUE(hasNonEmptyContent("plain words"));

  EXPECT_EQ(leaveOutcome(true), LeaveOutcome::saveAndClose);
  EXPECT_EQ(leaveOutcome(false), LeaveOutcome::close);
  EXPECT_EQ(leaveOutcome(std::nullopt), LeaveOutcome::stay);

  struct Key {
    uint32_t keyval, modifiers;
    bool down;
    DetailKey expected;
  };
  const Key keys[] = {
      {0xff1b, 0, true, DetailKey::leave},
      {0xff1b, 1u << 4, true, DetailKey::leave},  // Num Lock does not count
      {0xff1b, 0, false, DetailKey::none},
      {0xff1b, 1u << 2, true, DetailKey::none},
      {0xff0d, 0, true, DetailKey::none},
  };
  for (const auto& k : keys) EXPECT_EQ(detailKeyFor(k.keyval, k.modifiers, k.down), k.expected);
}

TEST_F(DetailStateTest, SingleNoteModeEditsDetailsOnly) {
  auto task = TodoNode::make("t", "Task", false, {.details = kText, .notes = {note("s", kOther, 5)}});
  auto state = open(task, false);
  ASSERT_EQ(state->notes().size(), 1u);
  EXPECT_EQ(state->notes()[0].content, kText);
  EXPECT_EQ(state->sealedNotes().size(), 1u);
  EXPECT_EQ(state->leaveStep(), LeaveStep::close);

  state->flushToTask({""});
  EXPECT_FALSE(task->details);
  EXPECT_EQ(task->notes.size(), 1u);  // untouched
  state->toggleActiveNotePrivacy();
  EXPECT_TRUE(task->detailsIsPrivate);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(state->leaveStep(), LeaveStep::ask);
}

TEST_F(DetailStateTest, MultiNoteStartAndSaveWithoutTyping) {
  auto empty = TodoNode::make("t", "Task", false);
  auto state = open(empty);
  ASSERT_EQ(state->notes().size(), 1u);
  EXPECT_FALSE(state->noteReadOnly(0));
  state->markNoteEdited(0);
  EXPECT_EQ(state->leaveStep(), LeaveStep::ask) << "the draft can change, so leaving asks";
  state->flushToTask({""});
  EXPECT_TRUE(empty->notes.empty());
  EXPECT_FALSE(empty->details);

  auto withDetails = TodoNode::make("u", "Task", false, {.details = kText});
  state = open(withDetails);
  EXPECT_EQ(state->notes()[0].content, kText);
  state->flushToTask({kText});
  ASSERT_EQ(withDetails->notes.size(), 1u);
  EXPECT_EQ(withDetails->notes[0].authorId, "me");
  EXPECT_EQ(withDetails->notes[0].authorName, "me@example.org");
  EXPECT_EQ(withDetails->details, kText);
  EXPECT_EQ(changes, 0);
}

TEST_F(DetailStateTest, FreshDraftRules) {
  // A round sealed the top note: new draft, nothing reported.
  auto rounds = TodoNode::make("t", "Task", false, {.notes = {note("s", kText, 5)}});
  auto state = open(rounds);
  ASSERT_EQ(state->notes().size(), 2u);
  EXPECT_TRUE(state->notes()[0].isDraft());
  EXPECT_TRUE(state->noteReadOnly(1));
  EXPECT_EQ(changes, 0);

  // Shared, another author's draft: sealed with its author, reported once.
  auto shared = TodoNode::make("u", "Task", false, {.notes = {note("d", kText, {}, "other")}});
  state = open(shared, true, true);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(shared->notes[0].sealedAt, clock.nowMs());
  EXPECT_EQ(shared->notes[0].authorId, "other");
  EXPECT_EQ(state->notes().size(), 2u);
}

TEST_F(DetailStateTest, NotesOfATaskTheUserMayNotEditStayUntouched) {
  auto task =
      TodoNode::make("t", "Task", false,
                     {.details = kOther,
                      .ownerTeamId = std::string("obs"),
                      .notes = {note("d1", ""), note("s", kText, 5), note("d2", kText, {}, "other")}});
  const auto before = task->notes;
  auto state = open(task, true, true);
  EXPECT_EQ(task->notes, before);
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(state->editable());
  for (size_t i = 0; i < state->notes().size(); ++i) EXPECT_TRUE(state->noteReadOnly(i));
  EXPECT_FALSE(state->addNote(kText));
  EXPECT_FALSE(state->commitTitle("New"));
  state->clearDue();
  state->toggleActiveNotePrivacy();
  state->toggleNotePrivacy(1);
  state->flushToTask({kText, kText, kText});
  EXPECT_EQ(task->notes, before);
  EXPECT_EQ(task->text, "Task");
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(state->dirty());
  // A click or a key in a note that cannot change is no change to ask about.
  for (size_t i = 0; i < state->notes().size(); ++i) state->markNoteEdited(i);
  EXPECT_EQ(state->leaveStep(), LeaveStep::close);

  // Single-note mode: the task's private flag stays too.
  auto single = TodoNode::make("s", "Task", false, {.ownerTeamId = std::string("obs")});
  open(single, false, true)->toggleActiveNotePrivacy();
  EXPECT_FALSE(single->detailsIsPrivate);
  EXPECT_EQ(changes, 0);
}

TEST_F(DetailStateTest, NewNoteSealsTheDraftWithTheUser) {
  auto task = TodoNode::make("t", "Task", false, {.notes = {note("d", kText)}});
  auto state = open(task);
  clock.advance(1000);
  ASSERT_TRUE(state->addNote(kOther));
  EXPECT_EQ(state->notes().size(), 2u);
  EXPECT_EQ(state->activeIndex(), 0u);
  EXPECT_TRUE(state->noteReadOnly(1));
  // The sealed note is the task's at once.
  EXPECT_EQ(task->notes[0].sealedAt, clock.nowMs());
  EXPECT_EQ(task->notes[0].content, kOther);
  EXPECT_EQ(task->notes[0].authorName, "me@example.org");
  EXPECT_TRUE(state->dirty());

  // Editing the sealed note keeps seal time and author.
  EXPECT_TRUE(state->toggleEditArchived(1, kOther));
  EXPECT_FALSE(state->noteReadOnly(1));
  state->flushToTask({"", kText});
  ASSERT_EQ(task->notes.size(), 1u);
  EXPECT_EQ(task->notes[0].content, kText);
  EXPECT_EQ(task->notes[0].sealedAt, clock.nowMs());
  EXPECT_FALSE(task->details);
}

TEST_F(DetailStateTest, SaveKeepsNotesThatArrivedMeanwhileAndImageOnlyDrafts) {
  auto task = TodoNode::make("t", "Task", false, {.notes = {note("d", "")}});
  auto state = open(task);
  task->notes.push_back(note("synced", kOther, 9));
  const std::string image = R"([{"insert":{"image":"data:image/png;base64,AA"}},{"insert":"\n"}])";
  state->flushToTask({image});
  ASSERT_EQ(task->notes.size(), 2u);
  EXPECT_EQ(task->notes[0].content, image);
  EXPECT_EQ(task->notes[1].id, "synced");
  EXPECT_EQ(task->details, image);
}

TEST_F(DetailStateTest, TitleDueAndBillableGoStraightIntoTheTask) {
  auto task = TodoNode::make("t", "Task", false);
  auto state = open(task);
  EXPECT_FALSE(state->commitTitle("   "));
  EXPECT_FALSE(state->commitTitle(" Task "));
  EXPECT_TRUE(state->commitTitle("  Renamed \n"));
  EXPECT_EQ(task->text, "Renamed");
  EXPECT_FALSE(state->dirty());  // a rename never asks on leaving
  state->setDue(42);
  EXPECT_EQ(task->dueAt, 42);
  state->clearDue();
  EXPECT_FALSE(task->dueAt);
  EXPECT_FALSE(state->setBillable(std::nullopt));
  EXPECT_TRUE(state->setBillable(true));
  EXPECT_EQ(changes, 4);
  EXPECT_TRUE(state->dirty());
}

TEST_F(DetailStateTest, RecurringDoneClosesThePageFirst) {
  auto task = TodoNode::make("t", "Task", false, {.recurrence = std::string("FREQ=WEEKLY")});
  DetailOptions options;
  options.node = task;
  options.canUseRecurrence = true;
  DetailPageState state(options, teams, clock, [] { return std::nullopt; });
  EXPECT_TRUE(state.doneClosesPage());
  options.canUseRecurrence = false;
  EXPECT_FALSE(DetailPageState(options, teams, clock, [] { return std::nullopt; }).doneClosesPage());
}

TEST_F(DetailStateTest, AFullPullRebindsByIdOrCloses) {
  auto root = makeEmptyRoot();
  auto task = TodoNode::make("t", "Task", false);
  root->children.push_back(task);
  auto state = open(task);
  EXPECT_EQ(state->rebind(root), TreeRebind::same);

  // The pull made new objects: the page now edits the new node.
  auto pulled = makeEmptyRoot();
  auto list = TodoNode::make("l", "List", true);
  auto fresh = TodoNode::make("t", "Task from pull", false);
  list->children.push_back(fresh);
  pulled->children.push_back(list);
  EXPECT_EQ(state->rebind(pulled), TreeRebind::rebound);
  EXPECT_EQ(state->node(), fresh);
  state->flushToTask({kText});
  EXPECT_EQ(fresh->details, kText);
  EXPECT_FALSE(task->details);

  EXPECT_EQ(state->rebind(makeEmptyRoot()), TreeRebind::gone);
}

// The task is deleted on another device while the page is open: the page
// keeps its node and text; a restore puts it back, with the typed note and
// title, where the delete took it from (the bin's record first, else where
// the page last saw it, else the top level) and takes it out of the bin.
TEST_F(DetailStateTest, ATaskDeletedElsewhereComesBackWithTheTypedText) {
  struct Case {
    const char* what;
    bool inBin;         // the delete went through the trash bin
    bool listSurvives;  // the task's list is still there
    const char* home;   // the id of the list it ends in
    size_t at;          // its place there
  };
  const Case cases[] = {
      {"from the bin", true, true, "l", 1},
      {"where the page saw it", false, true, "l", 1},
      {"its list gone too", true, false, "root", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto root = makeEmptyRoot();
    auto list = TodoNode::make("l", "List", true);
    auto task = TodoNode::make("t", "Task", false);
    list->children = {TodoNode::make("a", "A", false), task, TodoNode::make("b", "B", false)};
    root->children = {TodoNode::make("x", "X", false), list};
    changes = 0;
    auto state = open(task);
    state->notePlace(*root);

    // The other device's delete arrives in a pull: new objects, no task.
    auto pulled = makeEmptyRoot();
    auto pulledList = TodoNode::make("l", "List", true);
    pulledList->children = {TodoNode::make("a", "A", false), TodoNode::make("b", "B", false)};
    pulled->children = {TodoNode::make("x", "X", false)};
    if (c.listSurvives) pulled->children.push_back(pulledList);
    if (c.inBin) pulled->trashBin.push_back(TrashedItem{TodoNode::make("t", "Task", false), "l", 1, 5});
    ASSERT_EQ(state->rebind(pulled), TreeRebind::gone);
    EXPECT_TRUE(state->deletedElsewhere());
    EXPECT_TRUE(state->editable()) << "the user may go on typing";
    EXPECT_TRUE(state->commitTitle("Task, renamed"));
    EXPECT_TRUE(state->dirty()) << "leaving must ask: only a restore keeps it";

    clock.advance(1000);
    changes = 0;
    ASSERT_TRUE(state->restoreDeleted(pulled, {kText}));
    EXPECT_FALSE(state->deletedElsewhere());
    EXPECT_EQ(changes, 1) << "reported once, to be saved and pushed";
    const auto path = pathTo(*pulled, "t");
    ASSERT_FALSE(path.empty());
    const TodoNode* parent = path.size() > 1 ? path[path.size() - 2] : pulled.get();
    EXPECT_EQ(parent->id, c.home);
    ASSERT_GT(parent->children.size(), c.at);
    EXPECT_EQ(parent->children[c.at]->id, "t");
    EXPECT_EQ(path.back()->text, "Task, renamed");
    EXPECT_EQ(path.back()->details, kText);
    EXPECT_EQ(path.back()->updatedAt, clock.nowMs());
    EXPECT_TRUE(pulled->trashBin.empty());
    EXPECT_EQ(state->rebind(pulled), TreeRebind::same);
    EXPECT_FALSE(state->restoreDeleted(pulled, {kText})) << "only a deleted task is restored";
  }
}

// Made an observer, or removed from the team, while the page is open: the
// page locks at once; a note typed and not written is kept to be copied,
// and nothing is left to save.
TEST_F(DetailStateTest, LosingTheRightToEditLocksAndKeepsTheTypedNote) {
  const std::string mine = R"([{"insert":"typed on B\n"}])";
  struct Case {
    const char* what;
    std::map<std::string, models::TeamRole> roles;
    bool multi;
    std::string typed;
    std::string kept;
  };
  const Case cases[] = {
      {"made observer", {{"mem", models::TeamRole::observer}}, true, mine, "typed on B"},
      {"removed", {}, true, mine, "typed on B"},
      {"single note", {{"mem", models::TeamRole::observer}}, false, mine, "typed on B"},
      {"nothing typed", {{"mem", models::TeamRole::observer}}, true, kText, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    teams.setTeams({models::Team{.id = "mem"}}, {{"mem", models::TeamRole::member}});
    auto task =
        TodoNode::make("t", "Task", false,
                       {.details = kText, .ownerTeamId = std::string("mem"), .notes = {note("d", kText)}});
    auto state = open(task, c.multi);
    EXPECT_FALSE(state->lockIfAccessLost({c.typed})) << "still a member";
    state->markNoteEdited(0);
    std::vector<models::Team> left;
    if (!c.roles.empty()) left.push_back(models::Team{.id = "mem"});
    teams.setTeams(left, c.roles);
    ASSERT_TRUE(state->lockIfAccessLost({c.typed}));
    EXPECT_TRUE(state->lockedByAccessLoss());
    EXPECT_EQ(state->unsavedText(), c.kept);
    EXPECT_TRUE(state->noteReadOnly(0));
    EXPECT_FALSE(state->dirty());
    EXPECT_EQ(state->leaveStep(), LeaveStep::close);
    EXPECT_FALSE(state->lockIfAccessLost({c.typed})) << "locks once";
    // The team's rows leave with the next pull: no offer to bring the task back.
    const auto pulled = TodoNode::make("root", "", true);
    EXPECT_EQ(state->rebind(pulled), TreeRebind::gone);
    EXPECT_FALSE(state->deletedElsewhere());
    EXPECT_FALSE(state->restoreDeleted(pulled, {c.typed}));
    EXPECT_TRUE(pulled->children.empty());
    EXPECT_EQ(state->unsavedText(), c.kept) << "still on offer";
  }
}

// A title changed on another device shows at once; a later rename on this
// page is compared with it, not with the title the page opened with.
TEST_F(DetailStateTest, ATitleChangedElsewhereIsTakenIn) {
  auto task = TodoNode::make("t", "Task", false);
  auto state = open(task);
  EXPECT_FALSE(state->takeInTitle());
  task->text = "Renamed on A";
  EXPECT_TRUE(state->takeInTitle());
  EXPECT_EQ(state->titleText(), "Renamed on A");
  EXPECT_FALSE(state->takeInTitle());
  EXPECT_TRUE(state->commitTitle("Task")) << "back to the old title is a change now";
  EXPECT_EQ(task->text, "Task");
  EXPECT_FALSE(state->dirty()) << "a title commit of a live task is written at once";
}

// A member's edit reaches the owner as the details only; the owner's earlier
// opening left an empty draft. The page shows the details, and its save
// writes them back instead of emptying them.
TEST_F(DetailStateTest, DetailsWrittenElsewhereFillTheDraftAndSurviveTheSave) {
  auto task =
      TodoNode::make("t", "Task", false, {.details = kText, .notes = {note("d", ""), note("s", kOther, 5)}});
  auto state = open(task);
  ASSERT_EQ(state->notes().size(), 2u);
  EXPECT_EQ(state->notes()[0].content, kText);
  state->flushToTask({state->notes()[0].content, kOther});
  EXPECT_EQ(task->details, kText);
  EXPECT_EQ(task->notes[0].content, kText);
}

// A page left open while another device wrote the task: what it did not
// edit takes the stored version in; what it edited meets the stored text in
// the draft on top. Its save never rolls the stored notes back.
TEST_F(DetailStateTest, ChangesUnderneathAreTakenInAndNeverWrittenOver) {
  const std::string theirs = R"([{"insert":"hello, sealed on A\n"}])";
  const std::string mine = R"([{"insert":"typed on B\n"}])";
  struct Case {
    std::string typed;  // the draft's editor on this device
    TakeIn outcome;
  };
  for (const Case& c : {Case{kText, TakeIn::refreshed}, Case{mine, TakeIn::merged}}) {
    SCOPED_TRACE(c.typed);
    auto root = makeEmptyRoot();
    auto task = TodoNode::make("t", "Task", false, {.details = kText, .notes = {note("d", kText)}});
    root->children.push_back(task);
    auto state = open(task);
    // The other device sealed the note with more text and opened a new draft.
    auto pulled = makeEmptyRoot();
    auto fresh = TodoNode::make("t", "Task", false, {.notes = {note("e", ""), note("d", theirs, 7, "me")}});
    pulled->children.push_back(fresh);
    ASSERT_EQ(state->rebind(pulled), TreeRebind::rebound);
    EXPECT_EQ(state->takeIn({c.typed}), c.outcome);
    EXPECT_EQ(state->takeIn({c.typed}), TakeIn::none);
    ASSERT_EQ(state->notes().size(), 2u);
    EXPECT_TRUE(state->noteReadOnly(1));
    EXPECT_EQ(state->notes()[1].content, theirs);
    EXPECT_EQ(state->dirty(), c.outcome == TakeIn::merged);
    std::vector<std::string> editors;
    for (const auto& n : state->notes()) editors.push_back(n.content);
    state->flushToTask(editors);
    ASSERT_GE(fresh->notes.size(), 1u);
    const auto sealed = std::find_if(fresh->notes.begin(), fresh->notes.end(),
                                     [](const NoteEntry& n) { return n.id == "d"; });
    ASSERT_NE(sealed, fresh->notes.end());
    EXPECT_EQ(sealed->content, theirs);
    EXPECT_EQ(sealed->sealedAt, 7);
    EXPECT_EQ(std::count_if(fresh->notes.begin(), fresh->notes.end(), [](auto& n) { return n.isDraft(); }),
              c.outcome == TakeIn::merged ? 1 : 0);
    if (c.outcome == TakeIn::merged) {
      EXPECT_EQ(fresh->details, mine);
    }
  }

  // Changed in place and saved without a take-in first: the save merges too.
  auto single = TodoNode::make("s", "Task", false, {.details = kText});
  auto state = open(single, false);
  single->details = kOther;
  state->flushToTask({kText});  // untouched here
  EXPECT_EQ(single->details, kOther);
  state->flushToTask({mine});
  EXPECT_EQ(single->details, mine);
  single->details = kText;
  state->flushToTask({R"([{"insert":"typed on B, again\n"}])"});
  EXPECT_NE(single->details->find("hello"), std::string::npos);
  EXPECT_NE(single->details->find("again"), std::string::npos);
}

// What each caller's page offers, by the user's right on the task: a control
// is there only where it changes something, and a page the user may only
// read says so.
TEST_F(DetailStateTest, EachCallerGetsTheControlsItsRightAllows) {
  const auto names = [](const DetailControls& c) {
    std::string out;
    const std::pair<bool, const char*> all[] = {
        {c.favorite, "favorite"},       {c.privacy, "privacy"},        {c.move, "move"},
        {c.addNote, "addNote"},         {c.recurrence, "recurrence"},  {c.billable, "billable"},
        {c.toolbar, "toolbar"},         {c.pictures, "pictures"},      {c.attachments, "attachments"},
        {c.readOnlyNotice, "readOnly"}, {c.observerNotice, "observer"}};
    for (const auto& [on, name] : all)
      if (on) out += std::string(out.empty() ? "" : " ") + name;
    return out;
  };
  const auto own = [](DetailOptions& o) {
    o.onToggleFavorite = [] {};
    o.onToggleDone = [] {};
    o.onMove = [] {};
    o.onDelete = [] {};
    o.inheritedBillableValue = false;
  };
  const auto sharedWith = [](bool canEdit, bool road, bool move) {
    return [=](DetailOptions& o) {
      SharedTaskRoads roads{[] {}, [] {}, [] {}, move ? std::function<void()>([] {}) : nullptr};
      if (!road) roads.onChanged = nullptr;
      o.canUseRecurrence = true;  // never carried to the owner: dropped
      openAsShared(o, canEdit, roads);
    };
  };
  struct Case {
    const char* caller;
    std::function<void(DetailOptions&)> options;
    const char* team;  // the task's team, none: the user's own
    bool pictures, files;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"list pane, own task", own, nullptr, true, true,
       "favorite move addNote billable toolbar pictures attachments"},
      {"list pane, team member", own, "mem", true, true,
       "favorite move addNote billable toolbar pictures attachments"},
      {"list pane, team observer", own, "obs", true, true, "billable observer"},
      {"shared list page, may edit", sharedWith(true, true, true), nullptr, true, false,
       "favorite privacy move addNote toolbar pictures"},
      {"shared list page, read only", sharedWith(false, true, true), nullptr, true, false, "readOnly"},
      {"tasks pane, shared task, may edit", sharedWith(true, true, false), nullptr, true, false,
       "favorite privacy addNote toolbar pictures"},
      {"tasks pane, shared task, read only", sharedWith(false, true, false), nullptr, true, false,
       "readOnly"},
      {"tasks pane, shared task, no road", sharedWith(true, false, false), nullptr, true, false, "readOnly"},
      {"any page without media", own, nullptr, false, false, "favorite move addNote billable toolbar"},
  };
  for (const auto& c : cases) {
    DetailOptions o;
    o.node = TodoNode::make("t", "Task", false);
    if (c.team) o.node->ownerTeamId = c.team;
    o.multiNotes = true;
    o.onChanged = [] {};
    c.options(o);
    DetailPageState state(o, teams, clock, [this] { return user; });
    EXPECT_EQ(names(detailControls(state.options(), state.editable(), c.pictures, c.files)), c.expected)
        << c.caller;
    if (state.options().readOnly) {
      const auto& r = state.options();
      EXPECT_FALSE(r.onChanged || r.onToggleDone || r.onToggleFavorite || r.onMove || r.onDelete) << c.caller;
    }
  }
}

}  // namespace
}  // namespace tamlo::detail
