/*
 * Pins the times CSV export: fixed entries written in English and German must match golden files
 * byte for byte, and field quoting, formula defusing, duration formats and file names are checked
 * one by one.
 */
#include "times_pane/csv_export.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "l10n/app_localizations.h"

namespace tamlo::times_pane {
namespace {

const LocalZone& berlin() {
  static const LocalZone zone("Europe/Berlin");
  return zone;
}

models::TimeEntry entry(Day d, int h, int m, int64_t minutes, std::optional<int64_t> worked) {
  models::TimeEntry e;
  e.startedAt = berlin().toEpochMs({d, h, m, 0});
  // The span comes from the minutes and the worked seconds from a separate argument, so the two
  // can differ.
  e.stoppedAt = e.startedAt + minutes * 60 * 1000;
  e.durationSeconds = worked;
  return e;
}

// One entry per rule: a comma and a line break in the comment, a quote in
// the task, formula-looking texts, no list, no billable value, no stored
// duration (the span, pauses not deducted), 59 seconds and over a day.
std::vector<models::TimeEntry> fixture() {
  std::vector<models::TimeEntry> out;
  auto report = entry({2024, 3, 5}, 9, 15, 90, 5400);
  report.taskName = "Write report";
  report.listHierarchy = "Work \u203A Clients";
  report.billable = true;
  report.comment = "Draft, second pass";
  out.push_back(report);
  auto quoted = entry({2024, 3, 6}, 22, 0, 180, 59);
  quoted.taskName = "Say \"hi\"";
  quoted.rootListName = "Home";
  quoted.billable = false;
  quoted.comment = "line one\nline two";
  out.push_back(quoted);
  auto formula = entry({2024, 3, 7}, 8, 0, 30, std::nullopt);
  formula.taskName = "=HYPERLINK(\"x\")";
  formula.listName = "+list";
  formula.comment = "@me -1";
  formula.pausedSeconds = 300;
  out.push_back(formula);
  auto marathon = entry({2024, 3, 8}, 0, 0, 1501, 90061);
  marathon.taskName = "-5 marathon";
  out.push_back(marathon);
  auto running = entry({2024, 3, 9}, 8, 0, 1, 1);
  // Without a stop time this entry is running; it is the one hasExportable refuses on its own
  // below.
  running.stoppedAt.reset();
  out.push_back(running);
  return out;
}

std::string read(const std::filesystem::path& p) {
  // Binary mode keeps the golden file's bytes as stored, so carriage returns or a byte-order mark
  // are compared, not translated.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string exportIn(const char* language) {
  auto texts = l10n::lookupAppLocalizations(language);
  std::ostringstream out;
  CsvWriter writer(out, csvTexts(*texts), berlin());
  writer.begin();
  for (const auto& e : fixture()) writer.row(e);
  return out.str();
}

TEST(TimesCsv, MatchesTheGoldenFilesInEnglishAndGerman) {
  const std::filesystem::path dir =
      std::filesystem::path(std::getenv("TAMLO_SOURCE_DIR") ? std::getenv("TAMLO_SOURCE_DIR") : ".") /
      "tests/unit/times_pane/golden";
  for (const char* language : {"en", "de"}) {
    const std::string text = exportIn(language);
    EXPECT_EQ(text, read(dir / (std::string("times_") + language + ".csv"))) << language;
    // The text starts with the UTF-8 byte-order mark, ends with a newline and uses bare line
    // feeds.
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find("\r"), std::string::npos);
  }
}

TEST(TimesCsv, FieldsAndNumbers) {
  EXPECT_EQ(csvField("plain", ','), "plain");
  // Quoting depends on the separator: a comma forces quotes only when the comma is the separator,
  // and inner quotes are doubled.
  EXPECT_EQ(csvField("a,b", ','), "\"a,b\"");
  EXPECT_EQ(csvField("a,b", ';'), "a,b");
  EXPECT_EQ(csvField("a;b", ';'), "\"a;b\"");
  EXPECT_EQ(csvField("say \"x\"", ';'), "\"say \"\"x\"\"\"");
  EXPECT_EQ(csvField("a\rb", ';'), "\"a\rb\"");
  EXPECT_EQ(defuseFormula("=1+2"), "'=1+2");
  EXPECT_EQ(defuseFormula("a=b"), "a=b");
  EXPECT_EQ(hms(59), "0:00:59");
  // Hours do not wrap at a day: 90061 s is 25 h, 1 min, 1 s.
  EXPECT_EQ(hms(90061), "25:01:01");
  // 59 / 3600 is about 0.016 h, rounded to two places as 0.02; 1800 s keeps its trailing zero as
  // 0.50.
  EXPECT_EQ(decimalHours(59, '.'), "0.02");
  EXPECT_EQ(decimalHours(59, ','), "0,02");
  EXPECT_EQ(decimalHours(90061, '.'), "25.02");
  EXPECT_EQ(decimalHours(1800, '.'), "0.50");
}

TEST(TimesCsv, FileNamesUseIsoWeeks) {
  const int64_t sunday = berlin().toEpochMs({{2021, 1, 3}, 12, 0, 0});
  // 3 January 2021 is a Sunday in ISO week 53 of 2020, so the week name uses 2020 while the
  // calendar name uses 2021-01.
  EXPECT_EQ(exportFileName(TimeFilter::week, sunday, berlin()), "velkanstrom_tamlo_zeiten_2020-W53.csv");
  EXPECT_EQ(exportFileName(TimeFilter::day, berlin().toEpochMs({{2024, 3, 5}, 0, 0, 0}), berlin()),
            "velkanstrom_tamlo_zeiten_2024-03-05.csv");
  EXPECT_EQ(exportFileName(TimeFilter::calendar, sunday, berlin()), "velkanstrom_tamlo_zeiten_2021-01.csv");
  EXPECT_EQ(exportFileName(TimeFilter::all, sunday, berlin()), "velkanstrom_tamlo_zeiten_all.csv");
  EXPECT_FALSE(hasExportable({fixture().back()}));
}

}  // namespace
}  // namespace tamlo::times_pane
