// Opens web and mail addresses in the desktop's default application. Only
// http, https and mailto are opened: a file: or custom-scheme address from
// outside data must never start a local program.
#include <nlohmann/json.hpp>
#include <string>

#include "extension_api.h"

namespace {

// Invalid UTF-8 in the message is replaced instead of making the dump throw.
void fail(TamloResponder* r, const char* code, const std::string& message) {
  nlohmann::json e = {{"code", code}, {"message", message}};
  tamlo_responder_finish(r, FALSE, e.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

void handle(const char* method, const char* args, TamloResponder* responder, gpointer data) {
  auto* registrar = static_cast<TamloRegistrar*>(data);
  const std::string m = method;
  if (m != "open" && m != "canOpen") return fail(responder, "unknown_method", "unknown method");
  nlohmann::json a = nlohmann::json::parse(args, nullptr, false);
  if (!a.is_object() || !a.contains("url") || !a["url"].is_string())
    return fail(responder, "bad_arguments", "url missing");
  const std::string url = a["url"].get<std::string>();
  // Text with no valid scheme, such as "example.com", gives null, hence an empty scheme that is
  // refused.
  g_autofree char* scheme = g_uri_parse_scheme(url.c_str());
  const std::string s = scheme ? g_ascii_strdown(scheme, -1) : "";
  const bool allowed = s == "http" || s == "https" || s == "mailto";
  if (m == "canOpen") {
    // canOpen only reports the scheme check and never opens anything; it always succeeds with a
    // bare JSON boolean.
    tamlo_responder_finish(responder, TRUE, allowed ? "true" : "false");
    return;
  }
  if (!allowed)
    return fail(responder, "unsupported_scheme", "only http, https and mailto addresses are opened");
  GtkWidget* view = tamlo_registrar_get_view(registrar);
  GtkWidget* toplevel = view ? gtk_widget_get_toplevel(view) : nullptr;
  GError* error = nullptr;
  gboolean ok =
      gtk_show_uri_on_window(toplevel && gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
                             url.c_str(), GDK_CURRENT_TIME, &error);
  if (!ok) {
    // The message is copied before the error is cleared.
    std::string msg = error ? error->message : "cannot open address";
    g_clear_error(&error);
    return fail(responder, "open_failed", msg);
  }
  tamlo_responder_finish(responder, TRUE, "true");
}

}  // namespace

void tamlo_url_opening_register_with_registrar(TamloRegistrar* registrar) {
  tamlo_registrar_set_handler(registrar, handle, registrar, nullptr);
}
