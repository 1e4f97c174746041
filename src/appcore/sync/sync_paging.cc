#include "sync/sync_paging.h"

#include "platform/log.h"

namespace tamlo::sync {
namespace {

using platform::Task;
using platform::backend::BoundQuery;
using platform::backend::Filter;

constexpr int64_t kPageSize = 1000;
constexpr int64_t kOffsetCap = 500000;

struct PagedRows {
  WireRows rows;
  bool hitCap = false;
};

const std::string& idOf(const WireRow& row) {
  auto it = row.find(col::id);
  if (it == row.end() || !it->is_string()) throw std::runtime_error("page row without a text id");
  return it->get_ref<const std::string&>();
}

// Rows of several users may share an id: a run of the last id at the end of
// a full page is dropped here and read again whole with the next page.
void dropTrailingIdRun(WireRows& page) {
  if (static_cast<int64_t>(page.size()) != kPageSize) return;
  const std::string lastId = idOf(page.back());
  size_t keep = page.size();
  while (keep > 0 && idOf(page[keep - 1]) == lastId) --keep;
  if (keep > 0) page.resize(keep);
}

void logPageCount(const std::string& label, size_t rows) {
  if (rows <= static_cast<size_t>(kPageSize)) return;
  const auto n = static_cast<int64_t>(rows);
  log::raw("[paging] " + label + " fetched " + std::to_string(n) + " rows in " +
           std::to_string((n + kPageSize - 1) / kPageSize) + " pages");
}

Task<PagedRows> readPages(PageFetch fetch, std::string label, std::string orderColumn) {
  PagedRows out;
  PageRequest req;
  req.orderColumn = orderColumn;
  req.limit = kPageSize;
  int64_t offset = 0;
  // Key paging where the order is by id: rows changing meanwhile are neither
  // skipped nor repeated, as offsets would be.
  const bool byKey = orderColumn == col::id;
  while (true) {
    req.offset = byKey ? 0 : offset;
    WireRows page = co_await fetch(req);
    const auto count = static_cast<int64_t>(page.size());
    if (byKey && !page.empty()) {
      dropTrailingIdRun(page);
      req.afterKey = idOf(page.back());
    }
    for (auto& row : page) out.rows.push_back(std::move(row));
    if (count < kPageSize) break;
    offset += kPageSize;
    if (offset > kOffsetCap) {
      log::raw("[paging] " + label + " aborted at " + std::to_string(offset) + " rows");
      out.hitCap = true;
      break;
    }
  }
  logPageCount(label, out.rows.size());
  co_return out;
}

}  // namespace

Task<WireRows> fetchAllPages(PageFetch fetch, std::string label, std::string orderColumn) {
  PagedRows out = co_await readPages(std::move(fetch), std::move(label), std::move(orderColumn));
  co_return std::move(out.rows);
}

Task<WireRows> fetchAllPagesComplete(PageFetch fetch, std::string label, std::string orderColumn) {
  PagedRows out = co_await readPages(std::move(fetch), label, std::move(orderColumn));
  if (out.hitCap) throw PagingCapError(label);
  co_return std::move(out.rows);
}

PageFetch pagesOf(std::function<BoundQuery()> makeQuery) {
  return [makeQuery = std::move(makeQuery)](const PageRequest& req) -> Task<WireRows> {
    BoundQuery q = makeQuery();
    q.order(req.orderColumn);
    if (req.afterKey) {
      q.gt(req.orderColumn, *req.afterKey);
      q.limit(req.limit);
    } else {
      q.range(req.offset, req.offset + req.limit - 1);
    }
    return q.get();
  };
}

std::optional<std::vector<Filter>> buildOwnerFilter(const std::vector<std::string>& teamIds,
                                                    const std::string& userId) {
  if (teamIds.empty()) return std::nullopt;
  return std::vector<Filter>{
      Filter::allOf({Filter::eq(col::userId, userId), Filter::isNull(col::ownerTeamId)}),
      Filter::in(col::ownerTeamId, teamIds)};
}

// A row the user wrote in a team they are no longer in went with that team.
void applyOwnerScope(BoundQuery& query, const std::vector<std::string>& teamIds, const std::string& userId) {
  if (auto filter = buildOwnerFilter(teamIds, userId)) {
    query.orFilter(*filter);
  } else {
    query.eq(col::userId, userId).isNull(col::ownerTeamId);
  }
}

}  // namespace tamlo::sync
