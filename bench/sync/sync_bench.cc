// In-memory work of the sync: fingerprints of a whole tree, reconstruction
// from rows, and applying a small delta to a large tree. Each has a baseline
// of the same size that does no sync work.
#include <benchmark/benchmark.h>

#include "platform/preference_store.h"
#include "sync/sync_fingerprints.h"
#include "sync/sync_tree.h"
#include "teams/team_access.h"
#include "tree/todo_node.h"

namespace tamlo::sync {
namespace {

// No teams loaded, as for a user without teams.
struct NoTeams : CachedTeamService {
  NoTeams() : CachedTeamService(platform::makeInMemoryPreferenceStore()) {}
};

// lists of 100 tasks each; every tenth task has a note.
TodoNodePtr makeTree(int nodes) {
  auto root = makeEmptyRoot();
  int made = 0, list = 0;
  while (made < nodes) {
    auto l = TodoNode::make("l" + std::to_string(list++), "List", true);
    ++made;
    for (int t = 0; t < 99 && made < nodes; ++t, ++made) {
      auto task = TodoNode::make("t" + std::to_string(made), "Task number " + std::to_string(made), false,
                                 {.updatedAt = 1700000000000 + made});
      if (made % 10 == 0)
        task->notes = {NoteEntry{.id = "n" + std::to_string(made), .content = "a short note"}};
      l->children.push_back(task);
    }
    root->children.push_back(l);
  }
  return root;
}

void BM_TreeFingerprints(benchmark::State& state) {
  NoTeams teams;
  auto root = makeTree(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(treeFingerprints(*root, "user", "device", teams));
  }
}
BENCHMARK(BM_TreeFingerprints)->Arg(100000)->Unit(benchmark::kMillisecond);

// The active rows' fingerprints through their wire form (JSON objects), as
// fingerprints were once computed.
void BM_TreeFingerprintsFromRows(benchmark::State& state) {
  NoTeams teams;
  auto root = makeTree(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Fingerprints map;
    for (const auto& row : lastRowOfEachId(activeRows(*root, "user", "device", teams))) {
      map[fingerprintKey(table::todos, *row.id)] = fingerprintOfWire(toWire(row));
    }
    for (const auto& row : noteRows(*root, "user", teams)) {
      map[fingerprintKey(table::notes, *row.id)] = fingerprintOfWire(toWire(row));
    }
    benchmark::DoNotOptimize(map);
  }
}
BENCHMARK(BM_TreeFingerprintsFromRows)->Arg(100000)->Unit(benchmark::kMillisecond);

// Baseline: writing the same tree as one JSON document.
void BM_TreeDocumentBaseline(benchmark::State& state) {
  auto root = makeTree(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(encodeTreeDocument(*root));
}
BENCHMARK(BM_TreeDocumentBaseline)->Arg(100000)->Unit(benchmark::kMillisecond);

constexpr const char* kStamp = "2024-03-01T10:00:00.123456+00:00";

// Rows as a full pull receives them (root meta row included).
WireRows rowsOf(const TodoNode& root, const TeamService& teams) {
  WireRows rows;
  for (const auto& row : activeRows(root, "user", "device", teams)) rows.push_back(toWire(row));
  for (auto& r : rows) r["updated_at"] = kStamp;
  return rows;
}

// From the rows as received: read, then the tree built and its notes attached.
void BM_BuildTree(benchmark::State& state) {
  NoTeams teams;
  auto root = makeTree(static_cast<int>(state.range(0)));
  WireRows rows = rowsOf(*root, teams);
  WireRows notes;
  for (const auto& row : noteRows(*root, "user", teams)) notes.push_back(toWire(row));
  for (auto& r : notes) r["updated_at"] = kStamp;
  for (auto _ : state) {
    auto tree = buildTree(readTodoRows(rows), {});
    attachNotes(*tree, readNoteRows(notes));
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_BuildTree)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Baseline: the same rows parsed from their JSON text, as the transfer does.
void BM_RowsParseBaseline(benchmark::State& state) {
  NoTeams teams;
  auto root = makeTree(static_cast<int>(state.range(0)));
  nlohmann::ordered_json all = rowsOf(*root, teams);
  std::string text = all.dump();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
}
BENCHMARK(BM_RowsParseBaseline)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// 100 changed rows applied to a 100 000-node tree (index, apply, the delta's
// fingerprint merge), against a full reconstruction of the same tree.
void BM_DeltaApply100(benchmark::State& state) {
  NoTeams teams;
  auto root = makeTree(100000);
  WireRows changed;
  for (const auto& r : rowsOf(*root, teams)) {
    if (changed.size() == 100) break;
    if (r["id"] == "root") continue;
    auto row = r;
    row["text"] = "changed";
    changed.push_back(row);
  }
  for (auto _ : state) {
    LiveTree tree(*root);
    for (const auto& row : readTodoRows(changed)) tree.applyActiveRow(row);
    benchmark::DoNotOptimize(treeFingerprints(*root, "user", "device", teams));
  }
}
BENCHMARK(BM_DeltaApply100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tamlo::sync
