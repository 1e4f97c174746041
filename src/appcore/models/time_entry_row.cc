/*
 * Converts time entry rows between typed cells and wire form through the shared row helpers, and
 * reads ISO-8601 text as microseconds.
 */
#include "models/time_entry_row.h"

#include "models/iso_time.h"
#include "models/row_wire.h"

namespace tamlo::models::rows {

int64_t Instant::ms() const {
  // Floor division keeps moments before the epoch rounding down: -1500 micros give -2 ms, not -1.
  return sync_time::floorDiv(micros, 1000);
}

std::optional<int64_t> instantMicros(std::string_view text) {
  if (auto micros = sync_time::parseIsoMicros(text)) return micros;
  // Without a zone, or with more digits than a stamp carries.
  if (auto ms = models::parseIsoTime(text)) return *ms * 1000;
  return std::nullopt;
}

const std::string& TimeEntryRow::requireId() const {
  return wire::required(*this, &TimeEntryRow::id);
}

TimeEntryRow readTimeEntryRow(const WireRow& wire) {
  return wire::readRow<TimeEntryRow>(wire);
}

TimeEntryRow readTimeEntryRow(const nlohmann::json& wire) {
  return wire::readRow<TimeEntryRow>(wire);
}

WireRow toWire(const TimeEntryRow& row) {
  return wire::writeRow(row);
}

}  // namespace tamlo::models::rows
