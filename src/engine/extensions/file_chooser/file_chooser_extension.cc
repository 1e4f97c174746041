// Open and save dialogs through GtkFileChooserNative (portal-aware).
// "open" {title, multiple?, filters?: [{name, patterns: [...]}]} -> {"paths": [...]} (empty on cancel)
// "save" {title, suggestedName?, filters?}                   -> {"path": string|null}
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "extension_api.h"

namespace {

using nlohmann::json;

// Invalid UTF-8 in titles or file paths is replaced instead of making the dump throw.
std::string dumpSafe(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

void fail(TamloResponder* r, const char* code, const std::string& message) {
  tamlo_responder_finish(r, FALSE, dumpSafe(json{{"code", code}, {"message", message}}).c_str());
}

// Carries the responder across the asynchronous dialog; allocated in handle and deleted in
// onResponse.
struct Pending {
  TamloResponder* responder;
  bool save;
};

// Cancel or any response other than accept gives {"path": null} for save and {"paths": []} for
// open. After answering it frees the Pending and drops the dialog reference created by
// gtk_file_chooser_native_new.
void onResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  json result;
  if (p->save) {
    result["path"] = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
      g_autofree char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
      if (path) result["path"] = path;
    }
  } else {
    result["paths"] = json::array();
    if (response == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      // Each filename is copied into the JSON array before the list and its strings are freed.
      for (GSList* f = files; f; f = f->next) result["paths"].push_back(static_cast<char*>(f->data));
      g_slist_free_full(files, g_free);
    }
  }
  tamlo_responder_finish(p->responder, TRUE, dumpSafe(result).c_str());
  delete p;
  g_object_unref(dialog);
}

// Entries that are not objects are skipped. A filter without a valid name or patterns is still
// added, just empty.
void addFilters(GtkFileChooser* chooser, const json& args) {
  if (!args.contains("filters") || !args["filters"].is_array()) return;
  for (const auto& f : args["filters"]) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    if (f.contains("name") && f["name"].is_string())
      gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
    if (f.contains("patterns") && f["patterns"].is_array())
      for (const auto& pat : f["patterns"])
        if (pat.is_string()) gtk_file_filter_add_pattern(filter, pat.get<std::string>().c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

void handle(const char* method, const char* argsText, TamloResponder* responder, gpointer data) {
  auto* registrar = static_cast<TamloRegistrar*>(data);
  const std::string m = method;
  if (m != "open" && m != "save") return fail(responder, "unknown_method", "unknown method");
  // Parsing does not throw; text that is not a JSON object falls back to an empty object, so every
  // field takes its default.
  json args = json::parse(argsText, nullptr, false);
  if (!args.is_object()) args = json::object();
  const bool save = m == "save";
  // When no title is given, "Save" or "Open" is used.
  std::string title = args.value("title", std::string(save ? "Save" : "Open"));
  GtkWidget* view = tamlo_registrar_get_view(registrar);
  GtkWidget* toplevel = view ? gtk_widget_get_toplevel(view) : nullptr;
  // The dialog gets a parent only when the view sits inside a real toplevel window; otherwise it
  // opens without one.
  GtkWindow* parent = toplevel && gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), parent, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (save) {
    // A save onto an existing file asks the user first.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (args.contains("suggestedName") && args["suggestedName"].is_string())
      gtk_file_chooser_set_current_name(chooser, args["suggestedName"].get<std::string>().c_str());
  } else {
    gtk_file_chooser_set_select_multiple(chooser, args.value("multiple", false));
  }
  addFilters(chooser, args);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* pending = new Pending{responder, save};
  // handle returns with the request still open; the responder is finished later, in onResponse.
  g_signal_connect(dialog, "response", G_CALLBACK(onResponse), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void tamlo_file_chooser_register_with_registrar(TamloRegistrar* registrar) {
  tamlo_registrar_set_handler(registrar, handle, registrar, nullptr);
}
