// What the sharing service asks of the backend: reads and writes of rows
// picked by equal values, the tree procedures and the invitation mail.
// Rows travel as JSON objects; every failure throws.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/task.h"

namespace tamlo::platform::backend {
class RestClient;
class FunctionsClient;
class RestQuery;
}  // namespace tamlo::platform::backend

namespace tamlo::sharing {

using Rows = std::vector<nlohmann::json>;

// Which rows: every `equal` pair holds (a null value means "is null"), every
// column of `among` is one of its values, and, when `anyOf` is not empty, at
// least one of its pairs holds. Values are data: the backend quotes them.
struct RowMatch {
  std::vector<std::pair<std::string, nlohmann::json>> equal{};
  std::vector<std::pair<std::string, std::vector<std::string>>> among{};
  std::vector<std::pair<std::string, std::string>> anyOf{};
};

struct RowOrder {
  std::string column;
  bool descending = false;
  bool nullsLast = false;
};

class SharingBackend {
 public:
  virtual ~SharingBackend() = default;
  virtual platform::Task<Rows> select(std::string table, std::string columns, RowMatch match,
                                      std::optional<RowOrder> order = std::nullopt) = 0;
  // The inserted row as the server returns it; anything but one row throws.
  virtual platform::Task<nlohmann::json> insertOne(std::string table, nlohmann::ordered_json row) = 0;
  // The updated rows.
  virtual platform::Task<Rows> update(std::string table, RowMatch match, nlohmann::ordered_json values) = 0;
  virtual platform::Task<void> remove(std::string table, RowMatch match) = 0;
  virtual platform::Task<nlohmann::json> rpc(std::string name, nlohmann::ordered_json args) = 0;
  // The answer's status; only a failed call throws.
  virtual platform::Task<int> invoke(std::string function, nlohmann::ordered_json body) = 0;
};

// Adds the match to a query; every value goes through the query builder,
// which quotes and encodes it, so an address never changes the filter.
void applyRowMatch(platform::backend::RestQuery& query, const RowMatch& match);

std::unique_ptr<SharingBackend> makeRestSharingBackend(platform::backend::RestClient& rest,
                                                       platform::backend::FunctionsClient& functions);

}  // namespace tamlo::sharing
