/*
 * Drives `tamlo_heap_tuning_step` through two starts of the process. On the first, with a store of
 * at least `TAMLO_HEAP_MIN_STORED` and no hugetlb setting of the user's, it answers re-exec and
 * hands out the tunables to exec with, with `glibc.malloc.hugetlb=1` after any the user had, plus
 * a marker. In every other case it answers run and hands out neither. The second start, given the
 * tuned value and the marker, answers restore and hands back the user's tunables unchanged, or
 * null where none were set, and no new marker.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

extern "C" {
#include "heap_tuning.h"
}

namespace {

// Takes ownership of a string the step allocated: copies it into an optional, nullopt for null,
// then frees it with `g_free`, so each output is read and released exactly once.
std::optional<std::string> taken(char* s) {
  std::optional<std::string> v = s ? std::optional<std::string>(s) : std::nullopt;
  g_free(s);
  return v;
}

// The threshold itself counts as large: the cases at `kLarge - 1` run without a second start, the
// ones at `kLarge` re-exec.
constexpr guint64 kLarge = TAMLO_HEAP_MIN_STORED;

// The second start must give back exactly what the user had, whatever it
// was; a small store is not worth the second start.
TEST(HeapTuning, StartsOnceMoreTunedAndPutsTheUsersTunablesBack) {
  struct Case {
    const char* tunables;
    guint64 stored;
    TamloHeapStep first;
    std::optional<std::string> execWith;
  } cases[] = {
      {nullptr, kLarge, TAMLO_HEAP_REEXEC, "glibc.malloc.hugetlb=1"},
      {"", kLarge, TAMLO_HEAP_REEXEC, "glibc.malloc.hugetlb=1"},
      {"glibc.malloc.arena_max=2", kLarge, TAMLO_HEAP_REEXEC,
       "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
      {"glibc.malloc.hugetlb=0", kLarge, TAMLO_HEAP_RUN, std::nullopt},
      {"glibc.malloc.hugetlb=2:glibc.malloc.arena_max=2", kLarge, TAMLO_HEAP_RUN, std::nullopt},
      {nullptr, 0, TAMLO_HEAP_RUN, std::nullopt},
      {nullptr, kLarge - 1, TAMLO_HEAP_RUN, std::nullopt},
      {"glibc.malloc.arena_max=2", kLarge - 1, TAMLO_HEAP_RUN, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string label =
        (c.tunables ? c.tunables : "(unset)") + std::string(", ") + std::to_string(c.stored);
    char* tunables = nullptr;
    char* marker = nullptr;
    EXPECT_EQ(tamlo_heap_tuning_step(c.tunables, nullptr, c.stored, &tunables, &marker), c.first) << label;
    const auto execWith = taken(tunables);
    const auto kept = taken(marker);
    EXPECT_EQ(execWith, c.execWith) << label;
    // A start that does not re-exec must leave no marker behind, or the next start would take it
    // for the second one.
    if (c.first != TAMLO_HEAP_REEXEC) {
      EXPECT_FALSE(kept) << label;
      continue;
    }
    // The second start sees the tuned value and the marker.
    ASSERT_TRUE(kept) << label;
    // The store size is 0 here, so restoring rests on the marker alone and not on the size.
    EXPECT_EQ(tamlo_heap_tuning_step(execWith->c_str(), kept->c_str(), 0, &tunables, &marker),
              TAMLO_HEAP_RESTORE)
        << label;
    const auto restored = taken(tunables);
    EXPECT_FALSE(taken(marker)) << label;
    // An empty but set variable comes back as empty, kept apart from unset: the "" case restores
    // "" and the null case restores nullopt.
    EXPECT_EQ(restored, c.tunables ? std::optional<std::string>(c.tunables) : std::nullopt) << label;
  }
}

}  // namespace
