// Reading a whole table result page by page, and the owner scope of the
// sync's reads.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/backend/rest_client.h"
#include "platform/task.h"
#include "sync/sync_rows.h"

namespace tamlo::sync {

// One page request: rows ordered by orderColumn ascending, after afterKey
// (key paging, ordered by "id") or from offset.
struct PageRequest {
  std::string orderColumn;
  std::optional<std::string> afterKey;
  int64_t offset = 0;
  int64_t limit = 1000;
};
using PageFetch = std::function<platform::Task<WireRows>(const PageRequest&)>;

// A read stopped at the paging cap: its rows are not the whole result.
class PagingCapError : public std::runtime_error {
 public:
  explicit PagingCapError(const std::string& label)
      : std::runtime_error("read " + label + " stopped at the paging cap") {}
};

// Every page in turn; stops (and logs) at the cap of 500 000 rows.
platform::Task<WireRows> fetchAllPages(PageFetch fetch, std::string label,
                                       std::string orderColumn = std::string(col::id));
// The same, but a read that hit the cap throws PagingCapError.
platform::Task<WireRows> fetchAllPagesComplete(PageFetch fetch, std::string label,
                                               std::string orderColumn = std::string(col::id));
// Pages of a query made anew for each request.
PageFetch pagesOf(std::function<platform::backend::BoundQuery()> makeQuery);

// The or-group "the user's own rows outside any team, or owner_team_id in
// teams"; none without teams.
std::optional<std::vector<platform::backend::Filter>> buildOwnerFilter(
    const std::vector<std::string>& teamIds, const std::string& userId);
// Applies buildOwnerFilter, or the user's rows outside any team when there is none.
void applyOwnerScope(platform::backend::BoundQuery& query, const std::vector<std::string>& teamIds,
                     const std::string& userId);

}  // namespace tamlo::sync
