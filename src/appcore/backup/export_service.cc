/*
 * Turns the answers of the export and delete server functions into results or DataFailures, and
 * removes a deleted account's local keys. A status other than 200 becomes a refusal carrying the
 * server's error text, and any error_code from the body; without an error text, a German fallback
 * naming the status is used. A 200 export answer must hold url, filename and expires_at as texts,
 * and expires_at is read as an ISO 8601 instant in Unix milliseconds.
 */
#include "backup/export_service.h"

#include <glib.h>

#include <stdexcept>

namespace tamlo::backup {
namespace {

std::string textAt(const nlohmann::json& body, const char* key) {
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string())
    throw std::runtime_error(std::string("type error: \"") + key + "\" is not a text");
  return it->get<std::string>();
}

std::int64_t instantMs(const std::string& text) {
  GTimeZone* utc = g_time_zone_new_utc();
  // UTC is the zone for texts without an offset.
  GDateTime* when = g_date_time_new_from_iso8601(text.c_str(), utc);
  g_time_zone_unref(utc);
  if (when == nullptr) throw std::runtime_error("invalid date-time: " + text);
  // The microseconds are truncated to whole milliseconds: 1000 s and 250999 µs give 1000000 + 250
  // = 1000250 ms.
  const std::int64_t ms = g_date_time_to_unix(when) * 1000 + g_date_time_get_microsecond(when) / 1000;
  g_date_time_unref(when);
  return ms;
}

std::string errorCodeOf(const platform::backend::FunctionResponse& response) {
  // A body that is not an object, or that lacks a text error_code, gives an empty code.
  if (!response.body.is_object()) return {};
  const auto it = response.body.find("error_code");
  return it != response.body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

account::ExportResult readExportAnswer(const platform::backend::FunctionResponse& response) {
  if (response.status != 200)
    throw account::DataFailure::refused(
        response.status,
        response.error.value_or("Export fehlgeschlagen (Status " + std::to_string(response.status) + ")"),
        errorCodeOf(response));
  if (!response.body.is_object()) throw std::runtime_error("type error: the answer is no JSON object");
  return {textAt(response.body, "url"), textAt(response.body, "filename"),
          instantMs(textAt(response.body, "expires_at"))};
}

void checkDeleteAnswer(const platform::backend::FunctionResponse& response) {
  if (response.status != 200)
    throw account::DataFailure::refused(
        response.status,
        response.error.value_or("Löschen fehlgeschlagen (Status " + std::to_string(response.status) + ")"),
        errorCodeOf(response));
}

platform::Task<account::ExportResult> requestExport(platform::backend::FunctionsClient& functions) {
  co_return readExportAnswer(co_await functions.invoke("export-user-data"));
}

platform::Task<void> deleteAccount(platform::backend::FunctionsClient& functions) {
  checkDeleteAnswer(co_await functions.invoke("delete-account"));
}

int forgetAccountLocally(platform::PreferenceStore& store, const std::string& userId) {
  // An id this short could be part of anything.
  if (userId.size() < 16) return 0;
  int removed = 0;
  // Keys match by substring anywhere in the key, and only removals the store confirms are counted.
  for (const std::string& key : store.keys())
    if (key.find(userId) != std::string::npos && store.remove(key)) ++removed;
  return removed;
}

}  // namespace tamlo::backup
