// In-memory work of the sync: fingerprints of a whole tree, reconstruction
// from rows, and applying a small delta to a large tree. Each has a baseline
// of the same size that does no sync work.
#include <benchmark/benchmark.h>

#include "platform/preference_store.h"
#include "sync/sync_service.h"
#include "teams/team_access.h"
#include "tree/todo_node.h"

namespace tamlo {
namespace {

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
  auto root = makeTree(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(SyncService::_computeFingerprintsFromTree(*root, "user", "device"));
  }
}
BENCHMARK(BM_TreeFingerprints)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same map through rows built as JSON objects first (the earlier path).
void BM_TreeFingerprintsFromRows(benchmark::State& state) {
  auto root = makeTree(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(SyncService::_computeFingerprintsFromRows(*root, "user", "device"));
  }
}
BENCHMARK(BM_TreeFingerprintsFromRows)->Arg(100000)->Unit(benchmark::kMillisecond);

// Baseline: writing the same tree as one JSON document.
void BM_TreeDocumentBaseline(benchmark::State& state) {
  auto root = makeTree(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(encodeTreeDocument(*root));
}
BENCHMARK(BM_TreeDocumentBaseline)->Arg(100000)->Unit(benchmark::kMillisecond);

// Rows as a full pull receives them (root meta row included).
SyncRows rowsOf(const TodoNode& root) {
  SyncRows rows = SyncService::_flattenActive(root, "user", "device");
  for (auto& r : rows) r["updated_at"] = "2024-03-01T10:00:00.123456+00:00";
  return rows;
}

void BM_BuildTree(benchmark::State& state) {
  auto root = makeTree(static_cast<int>(state.range(0)));
  SyncRows rows = rowsOf(*root);
  SyncRows notes = SyncService::_flattenAllNotes(*root, "user");
  for (auto& r : notes) r["updated_at"] = "2024-03-01T10:00:00.123456+00:00";
  for (auto _ : state) {
    auto tree = SyncService::_buildTree(rows, {});
    SyncService::_attachNotes(*tree, notes);
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_BuildTree)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Baseline: the same rows parsed from their JSON text, as the transfer does.
void BM_RowsParseBaseline(benchmark::State& state) {
  auto root = makeTree(static_cast<int>(state.range(0)));
  nlohmann::ordered_json all = rowsOf(*root);
  std::string text = all.dump();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
}
BENCHMARK(BM_RowsParseBaseline)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// 100 changed rows applied to a 100 000-node tree (index, apply, the delta's
// fingerprint merge), against a full reconstruction of the same tree.
void BM_DeltaApply100(benchmark::State& state) {
  static CachedTeamService teams(platform::makeInMemoryPreferenceStore());
  static platform::SystemClock clock;
  SyncService::setEnvironment({platform::makeInMemoryPreferenceStore(), &teams, &clock});
  auto root = makeTree(100000);
  SyncRows changed;
  for (const auto& r : rowsOf(*root)) {
    if (changed.size() == 100) break;
    if (r["id"] == "root") continue;
    auto row = r;
    row["text"] = "changed";
    changed.push_back(row);
  }
  for (auto _ : state) {
    SyncService::NodeIndex byId;
    SyncService::ParentIndex parentOf;
    SyncService::_indexTree(*root, byId, parentOf);
    SyncRows deferred;
    for (const auto& row : changed) SyncService::_applyActiveRow(*root, byId, parentOf, deferred, row);
    benchmark::DoNotOptimize(SyncService::_computeFingerprintsFromTree(*root, "user", "device"));
  }
}
BENCHMARK(BM_DeltaApply100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tamlo
