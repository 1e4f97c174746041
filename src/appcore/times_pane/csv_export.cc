/*
 * Builds the CSV report. csvTexts picks the localized headers, yes/no words and separator.
 * CsvWriter::begin writes the byte-order mark and header, and each row call adds one stopped
 * entry; both go through line, which quotes every field with csvField. The remaining helpers
 * format durations and name the file from the filter and an anchor day.
 */
#include "times_pane/csv_export.h"

#include <cstdio>

namespace tamlo::times_pane {

CsvTexts csvTexts(const l10n::AppLocalizations& texts) {
  CsvTexts t;
  t.headers = {texts.timesFieldDate(),        texts.timesFieldTask(),   texts.timesCsvList(),
               texts.timesFieldFrom(),        texts.timesFieldTo(),     texts.timesCsvDuration(),
               texts.timesCsvDurationHours(), texts.timesCsvBillable(), texts.timesCsvComment()};
  t.yes = texts.billableYesShort();
  t.no = texts.billableNoShort();
  std::string lang = l10n::parseLocale(texts.localeName()).language;
  for (char& c : lang)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Only an English locale gets ","; every other language gets ";", and row then writes decimal
  // hours with a comma so they don't collide with the separator.
  t.separator = lang == "en" ? ',' : ';';
  return t;
}

std::string csvField(std::string_view value, char separator) {
  // Example with ";": a;b becomes "a;b" in quotes, and a quote inside is doubled, so say "hi"
  // becomes "say ""hi""" in quotes.
  if (value.find_first_of(std::string{'"', separator, '\n', '\r'}) == std::string_view::npos)
    return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string defuseFormula(std::string value) {
  // Applied to the task, list and comment texts only; dates, clock times and durations are built
  // here and never start with these signs.
  if (!value.empty() && (value[0] == '=' || value[0] == '+' || value[0] == '-' || value[0] == '@'))
    value.insert(value.begin(), '\'');
  return value;
}

std::string hms(int64_t seconds) {
  // Negative seconds print as 0:00:00; hours are not capped, so 90061 s gives 25:01:01.
  if (seconds < 0) seconds = 0;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds % 3600 / 60), static_cast<long long>(seconds % 60));
  return buf;
}

std::string decimalHours(int64_t seconds, char mark) {
  if (seconds < 0) seconds = 0;
  // Hundredths of an hour, half up, in integers: no binary rounding surprises.
  const int64_t hundredths = (seconds * 100 + 1800) / 3600;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lld%c%02lld", static_cast<long long>(hundredths / 100), mark,
                static_cast<long long>(hundredths % 100));
  return buf;
}

int64_t exportSeconds(const models::TimeEntry& e) {
  if (e.durationSeconds) return *e.durationSeconds;
  if (!e.stoppedAt) return 0;
  // Start and stop are milliseconds; the division truncates toward zero, so a 1999 ms span counts
  // as 1 s.
  return (*e.stoppedAt - e.startedAt) / 1000;
}

CsvWriter::CsvWriter(std::ostream& out, CsvTexts texts, LocalZone zone)
    : out_(out), texts_(std::move(texts)), zone_(std::move(zone)) {}

void CsvWriter::begin() {
  out_ << "\xEF\xBB\xBF";
  line(texts_.headers);
}

namespace {

std::string clock(const LocalTime& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", t.hour, t.minute);
  return buf;
}

std::string listPath(const models::TimeEntry& e) {
  if (e.listHierarchy && !e.listHierarchy->empty()) return *e.listHierarchy;
  if (e.rootListName && !e.rootListName->empty()) return *e.rootListName;
  if (e.listName) return *e.listName;
  return {};
}

}  // namespace

void CsvWriter::row(const models::TimeEntry& e) {
  // A running entry has no end time to print, so it is skipped without a line; hasExportable uses
  // the same test.
  if (!e.stoppedAt) return;
  const LocalTime start = zone_.toLocal(e.startedAt);
  const LocalTime stop = zone_.toLocal(*e.stoppedAt);
  const int64_t secs = exportSeconds(e);
  std::string billable;
  if (e.billable) billable = *e.billable ? texts_.yes : texts_.no;
  // Fields are in header order; the billable cell stays empty when the entry has no billable
  // value.
  line({dayKey(start.day), defuseFormula(e.taskName), defuseFormula(listPath(e)), clock(start), clock(stop),
        hms(secs), decimalHours(secs, texts_.separator == ';' ? ',' : '.'), billable,
        defuseFormula(e.comment.value_or(""))});
}

void CsvWriter::line(const std::array<std::string, 9>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out_ << texts_.separator;
    out_ << csvField(fields[i], texts_.separator);
  }
  out_ << '\n';
}

bool hasExportable(const std::vector<models::TimeEntry>& entries) {
  for (const auto& e : entries)
    if (e.stoppedAt) return true;
  return false;
}

std::string exportFileName(TimeFilter filter, int64_t anchorMs, const LocalZone& zone) {
  const Day d = zone.dayOf(anchorMs);
  std::string suffix;
  switch (filter) {
    case TimeFilter::calendar:
    case TimeFilter::month:
      // The calendar view exports by month, like the month filter.
      suffix = monthKey(d.year, d.month);
      break;
    case TimeFilter::day:
      suffix = dayKey(d);
      break;
    case TimeFilter::week:
      suffix = weekKey(isoWeek(d));
      break;
    case TimeFilter::year:
      suffix = std::to_string(d.year);
      break;
    case TimeFilter::all:
      suffix = "all";
      break;
  }
  return "velkanstrom_tamlo_zeiten_" + suffix + ".csv";
}

}  // namespace tamlo::times_pane
