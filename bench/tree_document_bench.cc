// The tree document: writing it (toMap and text) and reading it back (parse
// and fromMap) for realistic trees of 1 000, 10 000 and 100 000 nodes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "platform/json_text.h"
#include "support/tree_fixture.h"
#include "tree/kept_tree_text.h"
#include "tree/todo_node.h"
#include "tree/tree_document_reader.h"

namespace {

using tamlo::TodoNode;
using tamlo::TodoNodePtr;

struct Fixture {
  TodoNodePtr tree;
  std::string text;
  nlohmann::json parsed;
  nlohmann::ordered_json map;
};

const Fixture& fixture(int64_t nodes) {
  static std::map<int64_t, Fixture> cache;
  auto it = cache.find(nodes);
  if (it == cache.end()) {
    Fixture f;
    f.tree = tamlo::testing::makeRealisticTree(static_cast<size_t>(nodes), 11);
    f.text = tamlo::encodeTreeDocument(*f.tree);
    f.parsed = nlohmann::json::parse(f.text);
    f.map = f.tree->toMap();
    it = cache.emplace(nodes, std::move(f)).first;
  }
  return it->second;
}

void report(benchmark::State& state, const Fixture& f) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.text.size()));
  state.counters["doc_bytes"] = static_cast<double>(f.text.size());
}

// The save of every edit: node tree to document text.
void BM_Save_EncodeTreeDocument(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(tamlo::encodeTreeDocument(*f.tree));
  report(state, f);
}

// The same into one buffer kept across saves.
void BM_Save_EncodeIntoKeptBuffer(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  std::string buffer;
  for (auto _ : state) {
    tamlo::encodeTreeDocument(*f.tree, buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
  report(state, f);
}

// One edit's document from the text kept since the last one: a task's title
// changed deep in the largest list, the rest reused.
void BM_Save_KeptTextAfterOneEdit(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  tamlo::KeptTreeText kept;
  kept.start(f.tree);
  kept.takePieces();
  TodoNode* deep = f.tree.get();
  while (!deep->children.empty()) deep = deep->children.front().get();
  const std::string title = deep->text;
  size_t edits = 0;
  for (auto _ : state) {
    deep->text = title + std::to_string(++edits % 2);
    kept.start(f.tree);
    benchmark::DoNotOptimize(kept.takePieces());
  }
  deep->text = title;
  state.counters["written_runs"] = static_cast<double>(kept.figures().writtenRuns);
  state.counters["kept_MB"] = static_cast<double>(kept.figures().keptBytes) / 1e6;
  report(state, f);
}

// A copy of the whole tree, the price of a snapshot the encode could run on
// off the main loop.
void BM_Save_DeepCopy(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(TodoNode::deepCopy(*f.tree));
  report(state, f);
}

// toMap + dump, the way other callers write a tree.
void BM_Save_ToMapThenDump(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(tamlo::models::writeJsonText(f.tree->toMap()));
  report(state, f);
}

void BM_Save_ToMapOnly(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(f.tree->toMap());
  report(state, f);
}

// The JSON text work that toMap wraps: dumping a ready map.
void BM_Save_DumpOnly(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(tamlo::models::writeJsonText(f.map));
  report(state, f);
}

// Loading: parse (depth-bounded) + fromMap.
void BM_Load_DecodeTreeDocument(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(tamlo::decodeTreeDocument(f.text));
  report(state, f);
}

// The same reader fed in 64 KB pieces, as start-up reads the stored value.
void BM_Load_StreamInPieces(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  for (auto _ : state) {
    size_t pos = 0;
    benchmark::DoNotOptimize(tamlo::readTreeDocumentStreaming([&](char* out, size_t n) {
      const size_t count = std::min({n, size_t{1} << 16, f.text.size() - pos});
      std::memcpy(out, f.text.data() + pos, count);
      pos += count;
      return count;
    }));
  }
  report(state, f);
}

// The reader decodeTreeDocument falls back to: a JSON value first, then nodes.
void BM_Load_ViaJsonValue(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(tamlo::readTreeDocumentAsMap(f.text));
  report(state, f);
}

void BM_Load_ParseOnly(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(tamlo::models::readJsonText(f.text, 30003));
  report(state, f);
}

void BM_Load_FromMapOnly(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(TodoNode::fromMap(f.parsed));
  report(state, f);
}

#define TREE_SIZES ->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Save_EncodeTreeDocument) TREE_SIZES;
BENCHMARK(BM_Save_EncodeIntoKeptBuffer) TREE_SIZES;
BENCHMARK(BM_Save_KeptTextAfterOneEdit) TREE_SIZES;
BENCHMARK(BM_Save_DeepCopy) TREE_SIZES;
BENCHMARK(BM_Save_ToMapThenDump) TREE_SIZES;
BENCHMARK(BM_Save_ToMapOnly) TREE_SIZES;
BENCHMARK(BM_Save_DumpOnly) TREE_SIZES;
BENCHMARK(BM_Load_DecodeTreeDocument) TREE_SIZES;
BENCHMARK(BM_Load_ViaJsonValue) TREE_SIZES;
BENCHMARK(BM_Load_StreamInPieces) TREE_SIZES;
BENCHMARK(BM_Load_ParseOnly) TREE_SIZES;
BENCHMARK(BM_Load_FromMapOnly) TREE_SIZES;

}  // namespace
