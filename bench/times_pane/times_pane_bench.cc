// 100 000 time entries through the times pane's rules: sorting, grouping and
// totals for one year and for five years ("all"), the flat rows of each
// period from groups already built (a period switch's own share), and the
// CSV export streamed to a file, with the peak memory it added.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>

#include "l10n/app_localizations.h"
#include "times_pane/csv_save.h"
#include "times_pane/groups.h"

namespace {

using namespace tamlo::times_pane;  // NOLINT(build/namespaces)

constexpr int kEntries = 100'000;

// Entries spread evenly over `days` days from 1 January 2020, newest first
// as the store answers.
std::vector<TimeEntry> makeEntries(int days, const LocalZone& zone) {
  std::vector<TimeEntry> out;
  out.reserve(kEntries);
  const int64_t first = zone.midnight({2020, 1, 1});
  const int64_t step = int64_t{days} * 86'400'000 / kEntries;
  for (int i = kEntries - 1; i >= 0; --i) {
    TimeEntry e;
    e.id = "e" + std::to_string(i);
    e.taskId = "t" + std::to_string(i % 500);
    e.taskName = "Task " + std::to_string(i % 500);
    e.listHierarchy = "Work \u203A Clients";
    e.startedAt = first + i * step;
    e.stoppedAt = e.startedAt + 600'000;
    e.durationSeconds = 600;
    e.billable = i % 2 == 0;
    if (i % 7 == 0) e.comment = "note, with a comma";
    out.push_back(std::move(e));
  }
  return out;
}

void groupAndFlatten(benchmark::State& state, int days, TimeFilter filter) {
  const LocalZone zone;
  const auto entries = makeEntries(days, zone);
  auto texts = tamlo::l10n::lookupAppLocalizations("en");
  const DateLabels labels(*texts);
  for (auto _ : state) {
    // The pane sorts the entries a load hands it, not a copy.
    state.PauseTiming();
    auto loaded = entries;
    state.ResumeTiming();
    const auto sorted = sortedEntries(std::move(loaded), false);
    const Groups g = buildGroups(sorted, zone);
    auto items = flatItems(filter, g, sorted.size(), {}, labels);
    benchmark::DoNotOptimize(items.data());
  }
}

void BM_GroupYear(benchmark::State& state) {
  groupAndFlatten(state, 366, TimeFilter::year);
}
void BM_GroupAll(benchmark::State& state) {
  groupAndFlatten(state, 5 * 365, TimeFilter::all);
}

// Groups built once: what the rows of another period cost on their own.
void BM_RowsOfPeriod(benchmark::State& state) {
  const LocalZone zone;
  const auto sorted = sortedEntries(makeEntries(5 * 365, zone), false);
  const Groups g = buildGroups(sorted, zone);
  auto texts = tamlo::l10n::lookupAppLocalizations("en");
  const DateLabels labels(*texts);
  const auto filter = static_cast<TimeFilter>(state.range(0));
  for (auto _ : state) {
    auto items = flatItems(filter, g, sorted.size(), {}, labels);
    benchmark::DoNotOptimize(items.data());
  }
}

long peakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_CsvExport(benchmark::State& state) {
  const LocalZone zone;
  const auto entries = sortedEntries(makeEntries(5 * 365, zone), false);
  auto texts = tamlo::l10n::lookupAppLocalizations("de");
  const CsvTexts csv = csvTexts(*texts);
  const std::string path = (std::filesystem::temp_directory_path() / "times_pane_bench.csv").string();
  const long before = peakKb();
  for (auto _ : state) {
    const SaveResult r = writeCsvFileNow(path, entries, csv, zone);
    if (r.outcome != SaveOutcome::saved) state.SkipWithError(r.error.c_str());
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
  state.counters["peak_kb_added"] = static_cast<double>(peakKb() - before);
  std::remove(path.c_str());
}

}  // namespace

BENCHMARK(BM_GroupYear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowsOfPeriod)
    ->Arg(static_cast<int>(TimeFilter::week))
    ->Arg(static_cast<int>(TimeFilter::month))
    ->Arg(static_cast<int>(TimeFilter::year))
    ->Arg(static_cast<int>(TimeFilter::all))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvExport)->Unit(benchmark::kMillisecond);
