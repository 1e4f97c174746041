// The pane's date texts in the catalogue's language through ICU, never the
// process locale. The formats are built once: the grouped list of a long
// period asks for thousands of labels.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "l10n/app_localizations.h"
#include "times_pane/period.h"

namespace tamlo::times_pane {

class DateLabels {
 public:
  explicit DateLabels(const l10n::AppLocalizations& texts);
  ~DateLabels();
  DateLabels(const DateLabels&) = delete;
  DateLabels& operator=(const DateLabels&) = delete;

  // "Tue, Mar 5" (day rows, the day period).
  std::string dayRow(const Day& d) const;
  // "March 2024" (month rows, the month and calendar periods).
  std::string month(int year, int month) const;
  // "Week 1 · 2025": the ISO week and its week-year as the language writes them.
  std::string week(const IsoWeek& w) const;
  // "Tue, Mar 5, 2024" (the sheet's date cell).
  std::string sheetDate(const Day& d) const;
  // "Mar 5" (an entry row's start day).
  std::string shortDate(const Day& d) const;
  // Short weekday names, Monday first.
  std::array<std::string, 7> weekdays() const;
  // The calendar's column heads: the short names in capitals as the
  // language writes them (Greek without accents).
  const std::array<std::string, 7>& weekdayHeads() const { return heads_; }
  // The period row's text; `all` is the filter's own label.
  std::string anchor(TimeFilter filter, const Day& anchorDay) const;

 private:
  struct Formats;
  std::unique_ptr<Formats> formats_;
  std::string allLabel_;
  // The catalogue's week label with its placeholders left in, filled per row.
  std::string weekLabel_;
  std::array<std::string, 7> heads_;
};

}  // namespace tamlo::times_pane
