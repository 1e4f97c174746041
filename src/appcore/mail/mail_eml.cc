/*
 * Writes a stored TaskMail as .eml text: sender, recipients, subject, date and id become CR LF
 * headers in a fixed order, followed by one Base64 body part in HTML or plain text. oneLine strips
 * CR, LF and NUL from raw values. encodeHeaderValue collapses white space and encodes non-ASCII
 * text. header leaves out any header whose value came out empty.
 */
#include "mail/mail_eml.h"

#include <glib.h>

#include <memory>

#include "mail/mail_text.h"
#include "platform/text.h"

namespace tamlo::mail {
namespace {

// Header values never carry line breaks or NUL, whatever was stored.
std::string oneLine(std::string_view value) {
  std::string out;
  for (char c : value)
    if (c != '\r' && c != '\n' && c != '\0') out += c;
  return out;
}

std::string joinAddresses(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& a : list) {
    const std::string clean = oneLine(a);
    // Entries that held only line breaks or NUL are skipped, so no stray ", " is left behind.
    if (clean.empty()) continue;
    if (!out.empty()) out += ", ";
    out += clean;
  }
  return out;
}

std::string fromHeader(const models::TaskMail& mail) {
  const std::string address = oneLine(mail.fromAddress);
  std::string name;
  for (char c : mail.fromName.value_or(""))
    if (c != '\r' && c != '\n' && c != '"' && c != '\0') name += c;
  name = std::string(trimText(name));
  // When nameIsInformative rejects the name, the header is the bare address with no angle
  // brackets.
  if (!models::TaskMail::nameIsInformative(name, address)) return address;
  return encodeHeaderValue(name, true) + " <" + address + ">";
}

std::string base64Lines(std::string_view bytes) {
  if (bytes.empty()) return {};
  std::unique_ptr<gchar, decltype(&g_free)> encoded(
      g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()), g_free);
  const std::string_view all(encoded.get());
  std::string out;
  // Each 76-character line gains two bytes of CR LF, which is one byte per 38. For example, 100
  // bytes encode to 136 characters, written as lines of 76 and 60 for 140 bytes, and the reserve
  // is 141.
  out.reserve(all.size() + all.size() / 38 + 2);
  for (size_t i = 0; i < all.size(); i += 76) {
    out.append(all.substr(i, 76));
    out.append("\r\n");
  }
  return out;
}

void header(std::string& out, std::string_view name, const std::string& value) {
  if (value.empty()) return;
  out.append(name).append(": ").append(value).append("\r\n");
}

}  // namespace

std::string encodeHeaderValue(std::string_view text, bool quoteIfPlain) {
  std::u32string collapsed;
  bool space = false;
  std::string noNul(text);
  std::erase(noNul, '\0');
  // Line breaks are white space here: they become one blank like the rest.
  for (char32_t c : decodeUtf8(noNul)) {
    const bool ws = c == U' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0 || c == 0x85 || c == 0x1680 ||
                    (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
                    c == 0x205F || c == 0x3000 || c == 0xFEFF;
    if (ws) {
      // Leading blanks are dropped because nothing is collected yet. Trailing ones vanish because
      // a blank is only written before a visible character, so "  Ann \n Lee " becomes "Ann Lee".
      space = !collapsed.empty();
      continue;
    }
    if (space) collapsed += U' ';
    space = false;
    collapsed += c;
  }
  if (collapsed.empty()) return {};
  const std::string value = encodeUtf8(collapsed);
  bool ascii = true;
  for (char32_t c : collapsed) ascii = ascii && c <= 127;
  // Any character above 127 sends the whole value into a single Base64 encoded word, with no
  // splitting into several words.
  if (!ascii) {
    std::unique_ptr<gchar, decltype(&g_free)> b64(
        g_base64_encode(reinterpret_cast<const guchar*>(value.data()), value.size()), g_free);
    return "=?UTF-8?B?" + std::string(b64.get()) + "?=";
  }
  return quoteIfPlain ? "\"" + value + "\"" : value;
}

std::string formatRfc5322Date(int64_t epochMs, const std::string& zoneId) {
  static constexpr const char* kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // An unknown identifier yields no zone, and the UTC fallback below then stamps the date with
  // +0000.
  GTimeZone* zone = zoneId.empty() ? g_time_zone_new_local() : g_time_zone_new_identifier(zoneId.c_str());
  if (!zone) zone = g_time_zone_new_utc();
  // Floors the milliseconds to whole seconds for negative times too: -1500 ms divides to -1 with
  // remainder -500, so one more second is taken off, giving -2 s.
  GDateTime* utc = g_date_time_new_from_unix_utc(epochMs / 1000 - (epochMs % 1000 < 0 ? 1 : 0));
  GDateTime* t = g_date_time_to_timezone(utc, zone);
  const int64_t offsetMinutes = g_date_time_get_utc_offset(t) / G_TIME_SPAN_MINUTE;
  const int64_t absMinutes = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  char buf[64];
  g_snprintf(buf, sizeof buf, "%s, %d %s %d %02d:%02d:%02d %c%02d%02d",
             kDays[g_date_time_get_day_of_week(t) - 1], g_date_time_get_day_of_month(t),
             kMonths[g_date_time_get_month(t) - 1], g_date_time_get_year(t), g_date_time_get_hour(t),
             g_date_time_get_minute(t), g_date_time_get_second(t), offsetMinutes < 0 ? '-' : '+',
             static_cast<int>(absMinutes / 60), static_cast<int>(absMinutes % 60));
  g_date_time_unref(t);
  g_date_time_unref(utc);
  g_time_zone_unref(zone);
  return buf;
}

std::string buildEml(const models::TaskMail& mail, const std::optional<std::string>& html,
                     const std::string& zoneId) {
  // Blank HTML counts as absent, so the plain text is sent instead.
  const bool useHtml = html && !trimText(*html).empty();
  std::string out;
  header(out, "From", fromHeader(mail));
  header(out, "To", joinAddresses(mail.toAddresses));
  header(out, "Cc", joinAddresses(mail.ccAddresses));
  header(out, "Subject", encodeHeaderValue(mail.subject));
  header(out, "Date", formatRfc5322Date(mail.sentAt, zoneId));
  header(out, "Message-ID", oneLine(mail.messageId.value_or("")));
  out.append("MIME-Version: 1.0\r\n");
  out.append(useHtml ? "Content-Type: text/html; charset=utf-8\r\n"
                     : "Content-Type: text/plain; charset=utf-8\r\n");
  out.append("Content-Transfer-Encoding: base64\r\n\r\n");
  out.append(base64Lines(useHtml ? *html : mail.bodyText.value_or("")));
  return out;
}

std::string emlFileName(const models::TaskMail& mail) {
  const std::string_view subject = trimText(mail.subject);
  return fileNameFromText(subject.empty() ? std::string_view(mail.id) : subject) + ".eml";
}

}  // namespace tamlo::mail
