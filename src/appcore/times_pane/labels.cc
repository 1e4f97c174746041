#include "times_pane/labels.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace tamlo::times_pane {

// Days are formatted at their noon in UTC with a UTC format: no zone or
// daylight-saving change can move a label to the neighbouring day.
struct DateLabels::Formats {
  std::unique_ptr<icu::SimpleDateFormat> dayRow, month, sheetDate, shortDate, weekday;

  static std::unique_ptr<icu::SimpleDateFormat> make(const char* pattern, const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    auto f = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(pattern), locale, status);
    if (U_FAILURE(status)) return nullptr;
    f->adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
    return f;
  }
};

namespace {

std::string format(const icu::SimpleDateFormat* f, const Day& d) {
  if (!f) return {};
  const double ms = static_cast<double>(dayNumber(d) * 86400 + 43200) * 1000.0;
  icu::UnicodeString out;
  f->format(ms, out);
  std::string text;
  out.toUTF8String(text);
  return text;
}

}  // namespace

DateLabels::DateLabels(const l10n::AppLocalizations& texts)
    : formats_(std::make_unique<Formats>()), allLabel_(texts.timesFilterAll()) {
  const icu::Locale locale(texts.localeName().c_str());
  formats_->dayRow = Formats::make("EEE, d. MMM", locale);
  // Stand-alone month: a title, not a date inside a sentence.
  formats_->month = Formats::make("LLLL yyyy", locale);
  formats_->sheetDate = Formats::make("EEE, d. MMM yyyy", locale);
  formats_->shortDate = Formats::make("d. MMM", locale);
  formats_->weekday = Formats::make("EEE", locale);
}

DateLabels::~DateLabels() = default;

std::string DateLabels::dayRow(const Day& d) const {
  return format(formats_->dayRow.get(), d);
}

std::string DateLabels::month(int year, int month) const {
  return format(formats_->month.get(), Day{year, month, 1});
}

std::string DateLabels::week(const IsoWeek& w) {
  return "KW " + std::to_string(w.week) + " \u00B7 " + std::to_string(w.weekYear);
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
