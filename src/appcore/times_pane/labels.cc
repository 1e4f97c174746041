/*
 * Builds ICU date formatters once from the localization catalogue and turns Day values into the
 * pane's labels. The constructor resolves each skeleton for the catalogue's locale and then fills
 * the weekday column heads from those formatters. Every label call formats a fixed instant for its
 * day. A formatter that fails to build stays null, and its labels come out as empty strings.
 */
#include "times_pane/labels.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <utility>

#include "l10n/date_pattern.h"
#include "l10n/text_case.h"

namespace tamlo::times_pane {

// Days are formatted at their noon in UTC with a UTC format: no zone or
// daylight-saving change can move a label to the neighbouring day.
struct DateLabels::Formats {
  std::unique_ptr<icu::SimpleDateFormat> dayRow, month, sheetDate, shortDate, weekday;

  // An empty pattern or an ICU error yields null, which format() turns into an empty label.
  static std::unique_ptr<icu::SimpleDateFormat> make(const std::string& pattern, const icu::Locale& locale) {
    if (pattern.empty()) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    auto f = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern), locale, status);
    if (U_FAILURE(status)) return nullptr;
    // The formatter takes ownership of the zone object it is given.
    f->adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
    return f;
  }
};

namespace {

std::string format(const icu::SimpleDateFormat* f, const Day& d) {
  if (!f) return {};
  // For day number n the instant is (n·86400 + 43200)·1000 ms. It is computed in integers first
  // and then passed to ICU as a double.
  const double ms = static_cast<double>(dayNumber(d) * 86400 + 43200) * 1000.0;
  icu::UnicodeString out;
  f->format(ms, out);
  std::string text;
  out.toUTF8String(text);
  return text;
}

}  // namespace

DateLabels::DateLabels(const l10n::AppLocalizations& texts)
    : formats_(std::make_unique<Formats>()),
      allLabel_(texts.timesFilterAll()),
      weekLabel_(texts.timesWeekLabel("{week}", "{year}")) {
  const icu::Locale locale(texts.localeName().c_str());
  // Skeletons: each language orders and punctuates the fields itself.
  formats_->dayRow = Formats::make(l10n::patternForSkeleton(texts, "MMMEd"), locale);
  formats_->month = Formats::make(l10n::patternForSkeleton(texts, "yMMMM"), locale);
  formats_->sheetDate = Formats::make(l10n::patternForSkeleton(texts, "yMMMEd"), locale);
  formats_->shortDate = Formats::make(l10n::patternForSkeleton(texts, "MMMd"), locale);
  // A plain pattern rather than a skeleton, since a lone abbreviated weekday has no field order to
  // adapt.
  formats_->weekday = Formats::make("EEE", locale);
  // weekdays() reads formats_->weekday, so this must come after the formatters are built.
  const auto names = weekdays();
  for (size_t i = 0; i < names.size(); ++i) heads_[i] = l10n::upperCase(texts, names[i]);
}

DateLabels::~DateLabels() = default;

std::string DateLabels::dayRow(const Day& d) const {
  return format(formats_->dayRow.get(), d);
}

std::string DateLabels::month(int year, int month) const {
  return format(formats_->month.get(), Day{year, month, 1});
}

std::string DateLabels::week(const IsoWeek& w) const {
  std::string text = weekLabel_;
  // Only the first occurrence of each placeholder is filled. "Week {week} · {year}" with week 1 of
  // 2025 gives "Week 1 · 2025".
  for (const auto& [name, value] : {std::pair<std::string, int>{"{week}", w.week}, {"{year}", w.weekYear}})
    if (const auto at = text.find(name); at != std::string::npos)
      text.replace(at, name.size(), std::to_string(value));
  return text;
}

std::string DateLabels::sheetDate(const Day& d) const {
  return format(formats_->sheetDate.get(), d);
}

std::string DateLabels::shortDate(const Day& d) const {
  return format(formats_->shortDate.get(), d);
}

std::array<std::string, 7> DateLabels::weekdays() const {
  std::array<std::string, 7> names;
  for (int i = 0; i < 7; ++i)
    names[static_cast<size_t>(i)] = format(formats_->weekday.get(), Day{2024, 1, 1 + i});
  return names;
}

std::string DateLabels::anchor(TimeFilter filter, const Day& d) const {
  switch (filter) {
    // Calendar and month share the month label. all leaves the switch and returns the catalogue's
    // own text.
    case TimeFilter::calendar:
    case TimeFilter::month:
      return month(d.year, d.month);
    case TimeFilter::day:
      return dayRow(d);
    case TimeFilter::week:
      return week(isoWeek(d));
    case TimeFilter::year:
      return std::to_string(d.year);
    case TimeFilter::all:
      break;
  }
  return allLabel_;
}

}  // namespace tamlo::times_pane
