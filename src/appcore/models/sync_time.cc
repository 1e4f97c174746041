/*
 * Extends parseIsoTime to microseconds: the millisecond value comes from parseIsoTime, and the
 * parser reads the dropped fraction digits four to six again from the text. Formatting adds those
 * three digits before the trailing "Z" only when they are not zero.
 */
#include "models/sync_time.h"

#include <cctype>
#include <cstdio>

#include "models/iso_time.h"

namespace tamlo::sync_time {

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::optional<int64_t> parseIsoMicros(std::string_view text) {
  auto t = text.find_first_of("Tt ");
  if (t == std::string_view::npos) return std::nullopt;
  // A zone is required: a stamp without one is not an instant.
  auto zone = text.find_first_of("Zz+-", t);
  if (zone == std::string_view::npos) return std::nullopt;
  auto ms = models::parseIsoTime(text);
  if (!ms) return std::nullopt;
  int64_t extra = 0;
  auto dot = text.find('.', t);
  // Only a dot before the zone is a fraction; more than six digits is refused.
  if (dot != std::string_view::npos && dot < zone) {
    size_t digits = zone - dot - 1;
    if (digits == 0 || digits > 6) return std::nullopt;
    for (size_t i = dot + 1; i < zone; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    }
    // Digits four to six are what parseIsoTime dropped.
    for (size_t i = 4; i <= 6; ++i) {
      // Example: ".123456Z" gives 123 ms from parseIsoTime and extra 456; ".12Z" gives extra 0.
      extra = extra * 10 + (i <= digits ? text[dot + i] - '0' : 0);
    }
  }
  return *ms * 1000 + extra;
}

std::string formatIsoMicros(int64_t micros) {
  int64_t ms = floorDiv(micros, 1000);
  int64_t rest = micros - ms * 1000;
  std::string out = models::formatIsoTimeUtc(ms);
  if (rest != 0) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03d", static_cast<int>(rest));
    // floorDiv keeps rest between 0 and 999, and the digits go before "Z": ms 123 and rest 456
    // give "...123456Z".
    out.insert(out.size() - 1, buf);
  }
  return out;
}

}  // namespace tamlo::sync_time
