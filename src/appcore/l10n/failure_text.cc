/*
 * Sorts exceptions into network failures and others. A GioError is judged by its GLib error domain
 * and code, and a RestError by status 0 without the code "client". failureReason turns a network
 * failure into the catalogue's no-connection text and any other failure into the exception's text,
 * passed through isolatedOutsideText with a limit of 120.
 */
#include "l10n/failure_text.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include "platform/backend/rest_error.h"
#include "platform/display_text.h"
#include "platform/task.h"

namespace tamlo::l10n {

namespace {

// These are refusals, unreachable hosts or networks, timeouts, dropped connections and proxy
// failures. Every other G_IO_ERROR code, such as a cancellation, is not a network failure.
bool networkIoCode(int code) {
  switch (code) {
    case G_IO_ERROR_CONNECTION_REFUSED:
    case G_IO_ERROR_HOST_NOT_FOUND:
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_NETWORK_UNREACHABLE:
    case G_IO_ERROR_TIMED_OUT:
    case G_IO_ERROR_CONNECTION_CLOSED:
    case G_IO_ERROR_NOT_CONNECTED:
    case G_IO_ERROR_PROXY_FAILED:
    case G_IO_ERROR_PROXY_AUTH_FAILED:
    case G_IO_ERROR_PROXY_NEED_AUTH:
    case G_IO_ERROR_PROXY_NOT_ALLOWED:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool isNetworkFailure(const std::exception& e) {
  if (const auto* gio = dynamic_cast<const platform::GioError*>(&e)) {
    const GQuark domain = gio->domain();
    if (domain == G_IO_ERROR) return networkIoCode(gio->code());
    // Any resolver, TLS or libsoup session error counts, whatever its code.
    return domain == G_RESOLVER_ERROR || domain == G_TLS_ERROR || domain == SOUP_SESSION_ERROR;
  }
  // The REST layer's own word for "no answer at all".
  if (const auto* rest = dynamic_cast<const platform::backend::RestError*>(&e))
    return rest->status() == 0 && rest->code() != "client";
  return false;
}

std::string failureReason(const AppLocalizations& texts, const std::exception& e) {
  if (isNetworkFailure(e)) return texts.noServerConnection();
  std::string said = isolatedOutsideText(e.what(), 120);
  // When the text comes back empty, the catalogue's unknown-error text is used instead.
  return said.empty() ? texts.unknownError() : said;
}

}  // namespace tamlo::l10n
