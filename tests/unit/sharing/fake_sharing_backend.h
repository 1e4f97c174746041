// An in-memory stand-in of the sharing service's backend: tables of JSON
// rows matched as the real filters match, procedures and functions that
// answer what a test sets, and a record of every call.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/backend/rest_query.h"
#include "sharing/sharing_backend.h"

namespace tamlo::sharing::testing {

// For a select, body holds the requested columns string. Insert, rpc and invoke leave match empty,
// and remove leaves body empty.
struct RecordedCall {
  std::string kind;  // "select", "insert", "update", "remove", "rpc", "invoke"
  std::string name;  // table, procedure or function
  RowMatch match{};
  nlohmann::json body{};
};

class FakeSharingBackend : public SharingBackend {
 public:
  // Rows per table name; the methods below use operator[], so naming an unknown table creates an
  // empty one.
  std::map<std::string, Rows> tables;
  std::vector<RecordedCall> calls;
  // Procedures and functions: what they answer (or throw) for their input.
  std::map<std::string, std::function<nlohmann::json(const nlohmann::json&)>> procedures;
  // By default every invoked function answers 200; tests replace this to choose other statuses.
  std::function<int(const std::string&, const nlohmann::json&)> functionStatus = [](auto&, auto&) {
    return 200;
  };
  // A select of this table throws (after `failAfter` selects of it passed).
  std::string failingTable;
  int failAfter = 0;

  // The three parts are combined with AND. A missing column reads as JSON null, so an
  // equal-to-null condition matches rows without that column. among needs a string cell found in
  // the list; anyOf needs at least one equal pair, and an empty anyOf adds no condition.
  static bool matches(const nlohmann::json& row, const RowMatch& m) {
    for (const auto& [column, value] : m.equal) {
      const nlohmann::json cell = row.value(column, nlohmann::json());
      if (cell != value) return false;
    }
    for (const auto& [column, values] : m.among) {
      const nlohmann::json cell = row.value(column, nlohmann::json());
      if (!cell.is_string() ||
          std::find(values.begin(), values.end(), cell.get<std::string>()) == values.end())
        return false;
    }
    if (m.anyOf.empty()) return true;
    return std::any_of(m.anyOf.begin(), m.anyOf.end(),
                       [&](const auto& p) { return row.value(p.first, nlohmann::json()) == p.second; });
  }

  platform::Task<Rows> select(std::string table, std::string columns, RowMatch match,
                              std::optional<RowOrder> order) override {
    // The call is recorded before the query builder runs, so a select the builder refuses still
    // appears in calls.
    calls.push_back({"select", table, match, columns});
    // What the real backend would send: its builder refuses a malformed select.
    platform::backend::RestQuery query(table);
    query.select(columns);
    applyRowMatch(query, match);
    // Counted only for selects of failingTable. With failAfter 2, the first two pass (2 to 1, 1 to
    // 0) and every later one throws, because the counter keeps decreasing.
    if (table == failingTable && failAfter-- <= 0) throw std::runtime_error("select failed");
    Rows out;
    for (const auto& row : tables[table]) {
      if (!matches(row, match)) continue;
      nlohmann::json copy = row;
      // When the columns embed shared_lists, each row gets the list_id and owner_id of the
      // shared_lists row whose id equals its shared_list_id. If several match, the last one wins;
      // if none match, no key is added.
      if (columns.find("shared_lists(") != std::string::npos) {
        for (const auto& config : tables["shared_lists"])
          if (config["id"] == row["shared_list_id"])
            copy["shared_lists"] = {{"list_id", config["list_id"]}, {"owner_id", config["owner_id"]}};
      }
      out.push_back(copy);
    }
    if (order) {
      // Stable, so rows equal in the column keep their table order; missing columns compare as
      // JSON null.
      std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
        const auto x = a.value(order->column, nlohmann::json()), y = b.value(order->column, nlohmann::json());
        return order->descending ? y < x : x < y;
      });
    }
    co_return out;
  }
  platform::Task<nlohmann::json> insertOne(std::string table, nlohmann::ordered_json row) override {
    // The ordered row goes through dump and parse into plain JSON, so key order is not kept. The
    // recorded body is the row before id and created_at are added.
    nlohmann::json plain = nlohmann::json::parse(row.dump());
    calls.push_back({"insert", table, {}, plain});
    // The counter is shared by all tables, so the first generated id overall is, for example,
    // "lists-1".
    if (!plain.contains("id")) plain["id"] = table + "-" + std::to_string(++made_);
    if (!plain.contains("created_at"))
      plain["created_at"] = "2026-12-15T06:00:0" + std::to_string(made_ % 10) + "Z";
    tables[table].push_back(plain);
    co_return plain;
  }
  // row.update overwrites matching top-level keys. The rows returned are copies taken after the
  // change.
  platform::Task<Rows> update(std::string table, RowMatch match, nlohmann::ordered_json values) override {
    const nlohmann::json plain = nlohmann::json::parse(values.dump());
    calls.push_back({"update", table, match, plain});
    Rows changed;
    for (auto& row : tables[table]) {
      if (!matches(row, match)) continue;
      row.update(plain);
      changed.push_back(row);
    }
    co_return changed;
  }
  // Removing nothing is not an error; rows that don't match stay in their order.
  platform::Task<void> remove(std::string table, RowMatch match) override {
    calls.push_back({"remove", table, match, {}});
    auto& rows = tables[table];
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const auto& r) { return matches(r, match); }),
               rows.end());
    co_return;
  }
  // A procedure with no handler answers JSON null, and a handler's exception leaves the task.
  platform::Task<nlohmann::json> rpc(std::string name, nlohmann::ordered_json args) override {
    const nlohmann::json plain = nlohmann::json::parse(args.dump());
    calls.push_back({"rpc", name, {}, plain});
    auto it = procedures.find(name);
    co_return it == procedures.end() ? nlohmann::json() : it->second(plain);
  }
  platform::Task<int> invoke(std::string function, nlohmann::ordered_json body) override {
    const nlohmann::json plain = nlohmann::json::parse(body.dump());
    calls.push_back({"invoke", function, {}, plain});
    co_return functionStatus(function, plain);
  }

  // Matching calls in the order they were made.
  std::vector<RecordedCall> callsOf(const std::string& kind, const std::string& name) const {
    std::vector<RecordedCall> out;
    for (const auto& c : calls)
      if (c.kind == kind && c.name == name) out.push_back(c);
    return out;
  }

 private:
  // Count of generated ids, used for both the id suffix and the created_at digit.
  int made_ = 0;
};

}  // namespace tamlo::sharing::testing
