// The sync's jobs and what they work with (private to the sync).
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/backend/rest_client.h"
#include "platform/task.h"
#include "sync/sync_paging.h"
#include "sync/sync_service.h"
#include "sync/sync_store.h"
#include "sync/sync_tree.h"

namespace tamlo::sync {

// Shared by the service and its running jobs, so that a job that outlives
// the service still finds it.
struct JobContext {
  platform::backend::RestClient& rest;
  SyncStore store;
  DeviceService& devices;
  const TeamService& teams;
  // Told once per row the server refused (keys already told are kept), so a
  // row that is sent again at every push is not told again each time.
  std::function<void(size_t newlyRefused)> onRowsRefused{};
  std::set<std::string> toldRefused{};
};
using Context = std::shared_ptr<JobContext>;

platform::Task<TodoNodePtr> fullPull(Context c, std::string userId);
platform::Task<DeltaPullResult> deltaPull(Context c, TodoNodePtr root, std::string userId);
// treeStillCurrent (optional) tells after the requests whether root is still
// the tree the app holds for the user.
platform::Task<bool> push(Context c, TodoNodePtr root, std::string userId,
                          std::function<bool()> treeStillCurrent = nullptr);
platform::Task<std::set<std::string>> serverKnownTodoIds(Context c, std::vector<std::string> ids);

// Pages of a table's whole rows under the given filters.
PageFetch tablePages(Context c, std::string_view table,
                     std::function<void(platform::backend::BoundQuery&)> filters);
// The ids in slices small enough for one address.
std::vector<std::vector<std::string>> idSlices(const std::vector<std::string>& ids);

// The newest readable change stamp of the rows (microseconds), or newest
// when none is newer.
template <typename Row>
std::optional<int64_t> newestStamp(const std::vector<Row>& rows,
                                   std::optional<int64_t> newest = std::nullopt) {
  for (const auto& row : rows) {
    auto micros = stampMicros(row.updatedAt);
    if (micros && (!newest || *micros > *newest)) newest = micros;
  }
  return newest;
}

// Where the server places a node: its row's parent and number.
struct ServerPlace {
  std::optional<std::string> parentId;
  int64_t sortOrder = 0;
};
using ServerPlaces = std::unordered_map<std::string, ServerPlace>;
ServerPlace placeOfRow(const TodoRow& row);

// A node that the tree numbers otherwise than its row on the server (ties of
// sort order, gaps, clamped positions) keeps the server's number in its
// fingerprint, so the next push sends the tree's order and every device and
// every full pull end with the same one. Only where the tree agrees on the
// parent: a team row whose parent the user cannot read sits at the root here,
// and must not be moved there for everyone.
void keepServerOrder(Fingerprints& fps, const ServerPlaces& places, const LiveTree& tree,
                     const TeamService& teams);

}  // namespace tamlo::sync
