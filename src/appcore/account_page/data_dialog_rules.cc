#include "account_page/data_dialog_rules.h"

#include <glib.h>

#include "l10n/app_texts.h"

namespace tamlo::account {

std::string errorTextOf(const std::exception& e) {
  std::string text = e.what();
  constexpr std::string_view prefix = "Exception: ";
  if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
  return text;
}

std::string shortLocalDate(std::int64_t ms) {
  GDateTime* utc = g_date_time_new_from_unix_utc(ms / 1000);
  GDateTime* local = g_date_time_to_local(utc);
  const std::string text = std::to_string(g_date_time_get_day_of_month(local)) + "." +
                           std::to_string(g_date_time_get_month(local)) + "." +
                           std::to_string(g_date_time_get_year(local));
  g_date_time_unref(local);
  g_date_time_unref(utc);
  return text;
}

std::vector<CountRow> importCountRows(const ImportResult& r) {
  const bool any = r.tasks > 0 || r.trash > 0 || r.timeEntries > 0 || r.templates > 0 || r.notes > 0 ||
                   r.attachmentsRestored > 0 || r.profileRestored;
  if (!any) return {};
  const auto& t = ui::texts();
  std::vector<CountRow> rows{{"view-list-symbolic", t.importTasksLabel(), r.tasks},
                             {"user-trash-symbolic", t.importTrashLabel(), r.trash},
                             {"alarm-symbolic", t.timesEntries(), r.timeEntries},
                             {"document-new-symbolic", t.importTemplatesLabel(), r.templates},
                             {"mail-attachment-symbolic", t.importAttachmentsLabel(), r.attachmentsRestored}};
  if (r.attachmentsSkipped > 0)
    rows.push_back({"dialog-warning-symbolic", t.importAttachmentsSkipped(), r.attachmentsSkipped, true});
  return rows;
}

bool openableAddress(const std::string& url) {
  gchar* scheme = g_uri_parse_scheme(url.c_str());
  const bool ok = scheme != nullptr &&
                  (g_ascii_strcasecmp(scheme, "https") == 0 || g_ascii_strcasecmp(scheme, "http") == 0);
  g_free(scheme);
  return ok;
}

}  // namespace tamlo::account
