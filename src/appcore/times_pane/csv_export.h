// The time-entry CSV report: UTF-8 with a byte-order mark, one header line
// and one line per stopped entry, each ended by a line feed; "," and a
// decimal point in English, ";" and a decimal comma in the other languages.
// Rows are written one at a time, so a long export never sits in memory.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "l10n/app_localizations.h"
#include "models/time_entry.h"
#include "times_pane/period.h"

namespace tamlo::times_pane {

struct CsvTexts {
  std::array<std::string, 9> headers;
  std::string yes;
  std::string no;
  char separator = ';';
};
CsvTexts csvTexts(const l10n::AppLocalizations& texts);

// Quoted when it holds a quote, the separator, a line feed or a carriage return.
std::string csvField(std::string_view value, char separator);
// A text that a spreadsheet would read as a formula gets a leading "'".
std::string defuseFormula(std::string value);
// "25:01:01".
std::string hms(int64_t seconds);
// "1.50" or "1,50": hours to two decimals.
std::string decimalHours(int64_t seconds, char mark);
// The stored worked seconds, else the whole span from start to stop.
int64_t exportSeconds(const models::TimeEntry& e);

class CsvWriter {
 public:
  CsvWriter(std::ostream& out, CsvTexts texts, LocalZone zone);
  // The byte-order mark and the header line.
  void begin();
  // Running entries are skipped.
  void row(const models::TimeEntry& e);

 private:
  void line(const std::array<std::string, 9>& fields);
  std::ostream& out_;
  CsvTexts texts_;
  LocalZone zone_;
};

// Whether the entries hold anything to export (a stopped entry).
bool hasExportable(const std::vector<models::TimeEntry>& entries);

// "velkanstrom_tamlo_zeiten_2024-03.csv"; weeks as ISO week-year and week.
std::string exportFileName(TimeFilter filter, int64_t anchorMs, const LocalZone& zone);

}  // namespace tamlo::times_pane
