/*
 * Implements the file picker two ways: with a registry, the engine's file-chooser channel is asked
 * with a JSON request and its answer read; without one, a native toolkit dialog is shown, parented
 * to the active window, and awaited through a completion resolved by its response signal. Either
 * way a cancel or an answer of an unexpected shape gives none.
 */
#include "attachments/native_file_picker_gtk.h"

#include <gtkmm.h>

#include "bridge/engine_channel.h"

namespace tamlo::attachments {

namespace {

platform::Task<std::optional<std::string>> runDialog(Glib::RefPtr<Gtk::FileChooserNative> dialog) {
  // The frame holds the dialog until it answers.
  platform::Completion<std::optional<std::string>> done;
  auto* raw = dialog.get();
  // The handler captures the raw pointer: a RefPtr here would be held by the dialog's own signal,
  // so the dialog would keep itself alive.
  dialog->signal_response().connect([raw, done](int response) mutable {
    std::optional<std::string> path;
    // An accepted dialog with an empty file name counts as cancelled.
    if (response == Gtk::RESPONSE_ACCEPT && !raw->get_filename().empty()) path = raw->get_filename();
    done.resolve(path);
  });
  dialog->show();
  co_return co_await done;
}

// The first active toplevel, or null when none has focus; the dialog then opens without a parent.
Gtk::Window* activeWindow() {
  for (auto* w : Gtk::Window::list_toplevels()) {
    if (w->is_active()) return w;
  }
  return nullptr;
}

}  // namespace

platform::Task<std::optional<std::string>> NativeFilePicker::pickOpen(std::string title,
                                                                      std::vector<std::string> patterns) {
  if (registry_) {
    nlohmann::json args = {{"title", title}};
    if (!patterns.empty()) {
      // One filter named after the title holds all patterns; with no patterns no filter is sent,
      // so any file may be chosen.
      nlohmann::json filter = {{"name", title}, {"patterns", patterns}};
      args["filters"] = nlohmann::json::array();
      args["filters"].push_back(std::move(filter));
    }
    auto answer = co_await ui::invokeChannel(registry_, TAMLO_CHANNEL_FILE_CHOOSER, "open", args);
    // Only the first path is used; a missing, empty or non-text list answers none.
    if (answer.contains("paths") && answer["paths"].is_array() && !answer["paths"].empty() &&
        answer["paths"][0].is_string())
      co_return answer["paths"][0].get<std::string>();
    co_return std::nullopt;
  }
  auto dialog = Gtk::FileChooserNative::create(title, Gtk::FILE_CHOOSER_ACTION_OPEN);
  if (auto* parent = activeWindow()) dialog->set_transient_for(*parent);
  if (!patterns.empty()) {
    auto filter = Gtk::FileFilter::create();
    filter->set_name(title);
    for (const auto& p : patterns) filter->add_pattern(p);
    dialog->add_filter(filter);
  }
  co_return co_await runDialog(dialog);
}

platform::Task<std::optional<std::string>> NativeFilePicker::pickSave(std::string title,
                                                                      std::string suggestedName) {
  if (registry_) {
    nlohmann::json args = {{"title", title}, {"suggestedName", suggestedName}};
    auto answer = co_await ui::invokeChannel(registry_, TAMLO_CHANNEL_FILE_CHOOSER, "save", args);
    if (answer.contains("path") && answer["path"].is_string()) co_return answer["path"].get<std::string>();
    co_return std::nullopt;
  }
  auto dialog = Gtk::FileChooserNative::create(title, Gtk::FILE_CHOOSER_ACTION_SAVE);
  if (auto* parent = activeWindow()) dialog->set_transient_for(*parent);
  dialog->set_current_name(suggestedName);
  // On the toolkit path, choosing an existing file asks the user before overwriting it.
  dialog->set_do_overwrite_confirmation(true);
  co_return co_await runDialog(dialog);
}

}  // namespace tamlo::attachments
