/*
 * Parses ISO-8601 date-times into milliseconds since the epoch and formats them back as UTC text,
 * using day-count arithmetic on the proleptic Gregorian calendar. A text with a zone is turned
 * into an instant by pure arithmetic, while one without goes through mktime, so the machine's
 * local zone and daylight rules apply. The row readers wrap the parser and report a text that does
 * not parse as a wrong-type error for its key.
 */
#include "models/iso_time.h"

#include <cstdio>
#include <ctime>

#include "platform/map_read.h"

namespace tamlo::models {
namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the last months of the year before, so a leap day always falls
  // at the end of the shifted year. Trace for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306,
  // doe 135080, and 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  // Rounds toward minus infinity for negative years; each era is a 400-year cycle of 146097 days.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil. Trace for z = 0: z becomes 719468, era 4, doe 135080, yoe 369, doy
// 306, mp 10, so d = 1, m = 1 and y = 1969 + 1 = 1970.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// m must be 1 to 12, since it indexes kDays. 2000 is a leap year (divisible by 400), 1900 is not.
unsigned daysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Rounds toward minus infinity: floorDiv(-1, 86400000) is -1, not 0.
int64_t floorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Reads left to right; peek gives '\0' at the end, so take and the digit checks fail there instead
// of reading past the text.
class Scanner {
 public:
  explicit Scanner(std::string_view t) : t_(t) {}
  bool done() const { return i_ == t_.size(); }
  char peek() const { return done() ? '\0' : t_[i_]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  // Exactly n digits.
  bool digits(int n, int& out) {
    out = 0;
    for (int k = 0; k < n; ++k) {
      char c = peek();
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
      ++i_;
    }
    return true;
  }
  bool isDigit() const { return peek() >= '0' && peek() <= '9'; }
  void skip() { ++i_; }

 private:
  std::string_view t_;
  size_t i_ = 0;
};

}  // namespace

std::optional<int64_t> parseIsoTime(std::string_view text) {
  Scanner s(text);
  int year, month, day, hour = 0, minute = 0, second = 0, ms = 0;
  if (!s.digits(4, year) || !s.take('-') || !s.digits(2, month) || !s.take('-') || !s.digits(2, day)) {
    return std::nullopt;
  }
  // The month range is checked first, so daysInMonth is never called with a month outside 1 to 12.
  if (month < 1 || month > 12 || day < 1 || day > static_cast<int>(daysInMonth(year, month)))
    return std::nullopt;
  bool hasZone = false;
  int offsetMinutes = 0;
  if (!s.done()) {
    if (!(s.take('T') || s.take('t') || s.take(' '))) return std::nullopt;
    if (!s.digits(2, hour) || !s.take(':') || !s.digits(2, minute)) return std::nullopt;
    if (s.take(':')) {
      if (!s.digits(2, second)) return std::nullopt;
      if (s.take('.') || s.take(',')) {
        if (!s.isDigit()) return std::nullopt;
        // The first fraction digit is worth 100 ms; after three digits scale reaches 0, so ".1234"
        // gives 100 + 20 + 3 + 0 = 123.
        int scale = 100;
        while (s.isDigit()) {
          ms += (s.peek() - '0') * scale;
          scale /= 10;
          s.skip();
        }
      }
    }
    // Checked only after reading, so a second of 60 is refused.
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    if (s.take('Z') || s.take('z')) {
      hasZone = true;
    } else if (s.peek() == '+' || s.peek() == '-') {
      int sign = s.peek() == '-' ? -1 : 1;
      s.skip();
      int oh, om = 0;
      if (!s.digits(2, oh)) return std::nullopt;
      s.take(':');
      if (s.isDigit() && !s.digits(2, om)) return std::nullopt;
      if (oh > 23 || om > 59) return std::nullopt;
      hasZone = true;
      offsetMinutes = sign * (oh * 60 + om);
    }
    // With no time part at all, the date alone stands for local midnight.
    if (!s.done()) return std::nullopt;
  }
  int64_t secondsOfDay = hour * 3600 + minute * 60 + second;
  if (hasZone) {
    // The offset is subtracted: 12:00+02:00 is 10:00 UTC.
    int64_t epochSeconds = daysFromCivil(year, month, day) * 86400 + secondsOfDay - offsetMinutes * 60;
    return epochSeconds * 1000 + ms;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime decide whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  // (time_t)-1 is both mktime's failure value and the instant one second before the epoch, so on
  // 1969-12-31 it is kept as a time.
  if (t == static_cast<std::time_t>(-1) && !(year == 1969 && month == 12 && day == 31)) return std::nullopt;
  return static_cast<int64_t>(t) * 1000 + ms;
}

std::string formatIsoTimeUtc(int64_t ms) {
  // floorDiv keeps rest between 0 and a day: ms = -1 gives days -1 and rest 86399999, so
  // "1969-12-31T23:59:59.999Z".
  int64_t days = floorDiv(ms, 86'400'000);
  int64_t rest = ms - days * 86'400'000;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<long long>(y), m, d,
                static_cast<int>(rest / 3'600'000), static_cast<int>(rest / 60'000 % 60),
                static_cast<int>(rest / 1000 % 60), static_cast<int>(rest % 1000));
  return buf;
}

int64_t requireIsoTime(const nlohmann::json& row, std::string_view key) {
  auto text = requireString(row, key);
  auto t = parseIsoTime(text);
  // A text that is there but does not parse is reported as the wrong type for this key.
  if (!t) throwWrongType(key, "an ISO-8601 date-time");
  return *t;
}

std::optional<int64_t> optIsoTime(const nlohmann::json& row, std::string_view key) {
  auto text = optString(row, key);
  // Absent gives none, but a present text that does not parse throws as in requireIsoTime.
  if (!text) return std::nullopt;
  auto t = parseIsoTime(*text);
  if (!t) throwWrongType(key, "an ISO-8601 date-time");
  return t;
}

}  // namespace tamlo::models
