// Reading and writing typed rows column by column, shared by every table
// with a column list (task_columns.h, time_entry_row.h). Only the rows' own
// sources include this.
#pragma once
#include <string_view>
#include <vector>

#include "models/sync_time.h"
#include "models/task_columns.h"
#include "models/time_entry_row.h"
#include "platform/map_read.h"

namespace tamlo::models::rows::wire {

using Json = nlohmann::ordered_json;

template <typename J>
void readValue(Cell<std::string>& cell, const J& v, std::string_view name) {
  if (v.is_null()) return cell.setNull();
  if (!v.is_string()) models::throwWrongType(name, "a text");
  cell.set(v.template get_ref<const std::string&>());
}

template <typename J>
void readValue(Cell<int64_t>& cell, const J& v, std::string_view name) {
  if (v.is_null()) return cell.setNull();
  if (!v.is_number_integer()) models::throwWrongType(name, "an integer");
  cell.set(v.template get<int64_t>());
}

template <typename J>
void readValue(Cell<bool>& cell, const J& v, std::string_view name) {
  if (v.is_null()) return cell.setNull();
  if (!v.is_boolean()) models::throwWrongType(name, "a boolean");
  cell.set(v.template get<bool>());
}

// Anything but a list reads as absent; elements that are no text as their JSON.
template <typename J>
void readValue(Cell<std::vector<std::string>>& cell, const J& v, std::string_view) {
  if (!v.is_array()) return cell.clear();
  std::vector<std::string> list;
  list.reserve(v.size());
  for (const auto& e : v) list.push_back(e.is_string() ? e.template get<std::string>() : e.dump());
  cell.set(std::move(list));
}

template <typename J>
void readValue(Cell<Stamp>& cell, const J& v, std::string_view) {
  auto micros =
      v.is_string() ? sync_time::parseIsoMicros(v.template get_ref<const std::string&>()) : std::nullopt;
  if (micros) {
    cell.set(Stamp{*micros});
  } else {
    cell.clear();
  }
}

// A moment a row holds: unlike a change stamp, one that cannot be read is
// an error, not none.
template <typename J>
void readValue(Cell<Instant>& cell, const J& v, std::string_view name) {
  if (v.is_null()) return cell.setNull();
  if (!v.is_string()) models::throwWrongType(name, "a date-time");
  auto micros = instantMicros(v.template get_ref<const std::string&>());
  if (!micros) models::throwWrongType(name, "a date-time");
  cell.set(Instant{*micros});
}

template <typename J>
void readValue(Cell<Json>& cell, const J& v, std::string_view) {
  if (v.is_null()) return cell.setNull();
  cell.set(Json(v));
}

template <typename T>
Json wireValue(const T& value) {
  return Json(value);
}

inline Json wireValue(const Stamp& stamp) {
  return Json(sync_time::formatIsoMicros(stamp.micros));
}

inline Json wireValue(const Instant& at) {
  return Json(sync_time::formatIsoMicros(at.micros));
}

// Unknown columns are ignored.
template <typename Row, typename J>
Row readRow(const J& wire) {
  if (!wire.is_object()) models::throwNotAMap("row");
  Row row;
  for (auto it = wire.begin(); it != wire.end(); ++it) {
    columns::withColumn<Row>(it.key(), [&](const auto& c) { readValue(row.*(c.cell), it.value(), c.name); });
  }
  return row;
}

template <typename Row>
std::vector<Row> readRows(const WireRows& wire) {
  std::vector<Row> rows;
  rows.reserve(wire.size());
  for (const auto& w : wire) rows.push_back(readRow<Row>(w));
  return rows;
}

// The present columns in the table's order.
template <typename Row>
WireRow writeRow(const Row& row) {
  Json out = Json::object();
  auto& fields = out.get_ref<Json::object_t&>();
  fields.reserve(columns::kCount<Row>);
  columns::forEach<Row>([&](const auto& c) {
    const auto& cell = row.*(c.cell);
    if (!cell.present()) return;
    // Column names are unique: no search for an existing key.
    fields.emplace_back(std::string(c.name), cell.hasValue() ? wireValue(*cell) : Json(nullptr));
  });
  return out;
}

template <typename Row, typename T>
const std::string& required(const Row& row, Cell<T> Row::*member) {
  const auto& cell = row.*member;
  if (!cell.hasValue()) models::throwMissingKey(columns::nameOf(member));
  return *cell;
}

}  // namespace tamlo::models::rows::wire
