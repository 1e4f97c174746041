/*
 * Drives the account page's data dialogs as coroutines over one reusable modal DataDialog: each
 * state is built as a View, shown with ask, and the awaited button index picks the next step.
 * runImportDialog loops through the spinner, importBackup and an error view until it succeeds or
 * is cancelled. runExportDialog first runs confirmDeletion when deleting, which repeats
 * askCredentials and ports.confirmIdentity until the identity holds, then requests the export once
 * and deletes the account. runExternalImport chains a source picker, a file or paste step,
 * parsing, a preview confirmation and a progress dialog around the upload. Failures become
 * catalogue text through reportFailure.
 */
#include "account_page/data_dialogs_gtk.h"

#include <memory>
#include <vector>

#include "account_page/account_kit_widget.h"
#include "account_page/data_dialog_rules.h"
#include "accounts/auth_forms.h"
#include "l10n/app_texts.h"
#include "platform/backend/auth_client.h"
#include "platform/log.h"
#include "theme/theme_css.h"
#include "widgets/app_shell.h"

namespace tamlo::account {
namespace {

using theme::PaletteRole;
using ui::texts;

// Button labels; a braced list inside co_await trips the compiler.
std::vector<std::string> labels(std::string first, std::optional<std::string> second = std::nullopt) {
  // Builds one or two labels, the second only when given, so labels(a) makes a single-button row.
  std::vector<std::string> out{std::move(first)};
  if (second) out.push_back(std::move(*second));
  return out;
}

// The file chooser's patterns for the external import, handed to pickFile.
std::vector<std::string> externalPatterns() {
  return {"*.zip", "*.json", "*.txt", "*.md"};
}

// One state's view: built before it is awaited, since temporaries inside a
// co_await expression are not safe with this compiler.
struct View {
  std::string title;
  const char* icon;
  PaletteRole iconRole;
  // May be null: ask then shows only the head and the buttons.
  Gtk::Widget* content;
  // A button's position in this list is the index ask returns when it is clicked.
  std::vector<std::string> buttons;
};

// A modal dialog whose content is replaced per state. Closing it by the
// window manager is refused: only its buttons end it.
class DataDialog {
 public:
  // The dialog has no parent when the page's toplevel is not a Window or is an OffscreenWindow;
  // otherwise it stays above the page's window.
  DataDialog(Gtk::Widget& context, const std::string& name) {
    dialog_.set_name(name);
    dialog_.set_modal(true);
    dialog_.set_resizable(false);
    dialog_.set_default_size(420, -1);
    auto* window = dynamic_cast<Gtk::Window*>(context.get_toplevel());
    if (window && !dynamic_cast<Gtk::OffscreenWindow*>(window)) dialog_.set_transient_for(*window);
    // Connected before the default handler; returning true stops the delete-event, so the window
    // manager's close does nothing.
    dialog_.signal_delete_event().connect([](GdkEventAny*) { return true; }, false);
    body_.set_border_width(18);
    dialog_.get_content_area()->pack_start(body_, true, true);
  }

  // Shows a spinner, a strong line and a muted detail line, with no buttons, so nothing ends this
  // state until the caller shows the next view.
  void loading(const std::string& text, const std::string& detail) {
    clear();
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->get_style_context()->add_class(theme::cssForegroundClass(PaletteRole::accent));
    spinner->set_size_request(32, 32);
    spinner->start();
    body_.pack_start(*spinner, false, false);
    body_.pack_start(*makeLabel(text, PaletteRole::textStrong, 14), false, false);
    body_.pack_start(*makeLabel(detail, PaletteRole::textMuted, 12), false, false);
    show();
  }

  // Shows a view and waits for one of its buttons: the button's index.
  platform::Task<int> ask(View view) {
    const std::string& title = view.title;
    const char* icon = view.icon;
    const PaletteRole iconRole = view.iconRole;
    Gtk::Widget* content = view.content;
    const std::vector<std::string>& buttons = view.buttons;
    clear();
    auto* head = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(icon, Gtk::ICON_SIZE_DND);
    image->get_style_context()->add_class(theme::cssForegroundClass(iconRole));
    head->pack_start(*image, false, false);
    head->pack_start(*makeLabel(title, PaletteRole::textStrong, 17, true), false, false);
    body_.pack_start(*head, false, false);
    if (content) body_.pack_start(*content, false, false);
    // Each view gets its own completion: pending keeps it alive in the coroutine frame, while
    // answer_ lets answer() and the buttons reach it.
    auto pending = answer_ = std::make_shared<platform::Completion<int>>();
    auto* row = Gtk::make_managed<Gtk::ButtonBox>(Gtk::ORIENTATION_HORIZONTAL);
    row->set_layout(Gtk::BUTTONBOX_END);
    row->set_spacing(8);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      auto* button = Gtk::make_managed<Gtk::Button>(buttons[i]);
      // The suffix is the index, so the first button is named "tamlo-data-dialog-button-0".
      button->set_name("tamlo-data-dialog-button-" + std::to_string(i));
      // Routed through answer, so the completion resolves on idle, after the click handler has
      // returned.
      button->signal_clicked().connect([this, i] { answer(static_cast<int>(i)); });
      row->pack_start(*button, false, false);
    }
    body_.pack_start(*row, false, false);
    show();
    co_return co_await *pending;
  }

  // Answers the view shown, as its buttons do (for choices inside the content).
  // Resolved from the main loop, never inside the click: what follows may
  // replace or destroy the button that was clicked.
  void answer(int index) {
    // The lambda holds its own shared_ptr, so the completion survives a later ask replacing
    // answer_. Before any view has been asked, the call does nothing.
    if (answer_) Glib::signal_idle().connect_once([kept = answer_, index] { kept->resolve(index); });
  }

 private:
  void clear() {
    // Empties body_ so each state starts blank; the head, the content and the button row are
    // packed anew by ask.
    for (Gtk::Widget* child : body_.get_children()) body_.remove(*child);
  }
  void show() {
    // show_all makes the newly packed children visible, and present raises the dialog on every
    // change of state.
    dialog_.show_all();
    dialog_.present();
  }

  Gtk::Dialog dialog_;
  std::shared_ptr<platform::Completion<int>> answer_;
  // Packed into the dialog's content area by the constructor; every state's widgets go into this
  // column.
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 12};
};

// Wraps at about 48 characters and aligns left, so long messages fit within the dialog's 420-pixel
// default width.
Gtk::Widget* textBlock(const std::string& text) {
  auto* label = makeLabel(text, PaletteRole::textBody, 13);
  label->set_line_wrap(true);
  label->set_max_width_chars(48);
  label->set_xalign(0);
  return label;
}

// With no rows, the single no-data note replaces the table. Otherwise each row shows an icon, a
// label and its count packed at the end, with dimmed rows in the faintest colour. After the rows
// come the left-out team rows note, when there are any, and then the closing body text.
Gtk::Widget* importSummary(const ImportResult& result) {
  const auto rows = importCountRows(result);
  if (rows.empty()) return textBlock(texts().importNoData());
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  for (const auto& r : rows) {
    const PaletteRole role = r.dimmed ? PaletteRole::textVeryFaint : PaletteRole::textBody;
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(r.icon, Gtk::ICON_SIZE_BUTTON);
    icon->get_style_context()->add_class(theme::cssForegroundClass(role));
    line->pack_start(*icon, false, false);
    line->pack_start(*makeLabel(r.label, role, 13), false, false);
    line->pack_end(*makeLabel(std::to_string(r.count), role, 13, true), false, false);
    box->pack_start(*line, false, false);
  }
  if (result.teamRowsLeftOut > 0)
    box->pack_start(*textBlock(texts().importTeamRowsLeftOutNote()), false, false);
  box->pack_start(*textBlock(texts().importDoneBody()), false, false);
  return box;
}

// The date shown is the export's expiresAtMs in the local zone. The text chosen depends on
// deleting: the deletion view uses the with-link body and the plain export uses the no-link body.
Gtk::Widget* exportSummary(DataDialogHost& host, const ExportResult& result, bool deleting) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  const std::string date = expiryText(result.expiresAtMs);
  box->pack_start(*textBlock(deleting ? texts().accountDeletedBodyWithLink(date)
                                      : texts().accountDeletedBodyNoLink(date)),
                  false, false);
  auto* frame = Gtk::make_managed<Gtk::Frame>();
  auto* file = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  file->set_border_width(8);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("package-x-generic-symbolic", Gtk::ICON_SIZE_BUTTON);
  file->pack_start(*icon, false, false);
  auto* name = makeLabel(result.filename, PaletteRole::textBody, 12);
  name->set_name("tamlo-export-file-name");
  name->get_style_context()->add_class("monospace");
  name->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
  file->pack_start(*name, true, true);
  frame->add(*file);
  box->pack_start(*frame, false, false);
  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  actions->set_homogeneous(true);
  auto* copy = Gtk::make_managed<Gtk::Button>(texts().shareCopyLink());
  copy->set_name("tamlo-export-copy");
  copy->set_image_from_icon_name("edit-copy-symbolic");
  copy->set_always_show_image(true);
  // Captures the port, the say callback and the url by value, so the button does not depend on
  // host after this call returns.
  copy->signal_clicked().connect([copyText = host.ports.copyText, say = host.say, url = result.url] {
    // An empty copyText copies nothing, yet the confirmation is still said.
    if (copyText) copyText(url);
    say(texts().linkCopiedClipboard());
  });
  auto* open = Gtk::make_managed<Gtk::Button>(texts().open());
  open->set_name("tamlo-export-open");
  open->set_image_from_icon_name("document-open-symbolic");
  open->set_always_show_image(true);
  open->signal_clicked().connect([openUrl = host.openUrl, url = result.url] {
    // Only an address that passes openableAddress reaches openUrl, and its task goes to
    // platform::spawn rather than being awaited inside the click.
    if (openUrl && openableAddress(url)) platform::spawn(openUrl(url), "export");
  });
  actions->pack_start(*copy, true, true);
  actions->pack_start(*open, true, true);
  box->pack_start(*actions, false, false);
  return box;
}

View importSuccessView(const ImportResult& result) {
  return {texts().importCompletedTitle(), "object-select-symbolic", PaletteRole::statusPositive,
          importSummary(result), labels(texts().done())};
}

// An empty error falls back to the catalogue's unknown error. Button 0 cancels, and button 1 makes
// runImportDialog try again with the same path.
View importErrorView(const std::string& error) {
  return {texts().importFailedTitle(), "dialog-error-symbolic", PaletteRole::destructive,
          textBlock(error.empty() ? texts().unknownError() : error),
          labels(texts().cancel(), texts().importRetryAction())};
}

// Deleting changes the title and the icon; the view has a single Done button either way.
View exportSuccessView(DataDialogHost& host, const ExportResult& result, bool deleting) {
  return {deleting ? texts().accountDeletedTitle() : texts().accountExportReadyTitle(),
          deleting ? "object-select-symbolic" : "document-save-symbolic", PaletteRole::statusPositive,
          exportSummary(host, result, deleting), labels(texts().done())};
}

// Button 0 closes and button 1 retries, as in the import's error view.
View exportErrorView(const std::string& error, bool deleting) {
  return {deleting ? texts().accountDeleteFailedTitle() : texts().dataExportFailedTitle(),
          "dialog-error-symbolic", PaletteRole::destructive,
          textBlock(error.empty() ? texts().unknownError() : error),
          labels(texts().close(), texts().importRetryAction())};
}

platform::Task<std::optional<std::string>> askPastedText(Gtk::Widget& context) {
  DataDialog dialog(context, "tamlo-paste-dialog");
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  // The scroller starts at 6 lines of 20 pixels, grows with the text up to 12 lines, and scrolls
  // beyond that.
  scroller->set_size_request(420, 6 * 20);
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_max_content_height(12 * 20);
  scroller->set_propagate_natural_height(true);
  auto* view = Gtk::make_managed<Gtk::TextView>();
  view->set_name("tamlo-paste-text");
  view->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  view->set_tooltip_text(texts().importExternalPasteHint());
  scroller->add(*view);
  // Focus moves on idle, after ask has packed and shown the view.
  Glib::signal_idle().connect_once([view] { view->grab_focus(); });
  View shown{texts().importExternalPasteText(), "edit-paste-symbolic", PaletteRole::textMuted, scroller,
             labels(texts().cancel(), texts().importAction())};
  const int choice = co_await dialog.ask(std::move(shown));
  // Anything other than Import (index 1) yields none; otherwise the text comes back, even when
  // empty.
  if (choice != 1) co_return std::nullopt;
  // The text view is still packed in the dialog, which lives until this coroutine ends, so the
  // pointer is still valid here.
  co_return view->get_buffer()->get_text();
}

platform::Task<std::optional<std::string>> askSource(Gtk::Widget& context) {
  DataDialog dialog(context, "tamlo-import-source-dialog");
  auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  const struct {
    const char* key;
    const char* icon;
    std::string title, subtitle;
    bool enabled;
  } options[] = {
      {"file", "folder-symbolic", texts().importExternalFromFile(), texts().importExternalFromFileSubtitle(),
       true},
      {"paste", "edit-paste-symbolic", texts().importExternalPasteText(),
       texts().importExternalPasteTextSubtitle(), true},
      {"google", "folder-download-symbolic", texts().importExternalGoogleTasks(),
       texts().importExternalGoogleTasksSetup(), false},
  };
  // Three options, and the third one's button is insensitive, so only "file" or "paste" can come
  // back.
  for (int i = 0; i < 3; ++i) {
    const auto& o = options[i];
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_name(std::string("tamlo-import-source-") + o.key);
    button->set_relief(Gtk::RELIEF_NONE);
    button->set_sensitive(o.enabled);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(o.icon, Gtk::ICON_SIZE_LARGE_TOOLBAR);
    icon->get_style_context()->add_class(
        theme::cssForegroundClass(o.enabled ? PaletteRole::textMuted : PaletteRole::textVeryFaint));
    row->pack_start(*icon, false, false);
    auto* words = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    words->pack_start(*makeLabel(o.title, o.enabled ? PaletteRole::textBody : PaletteRole::textVeryFaint, 14),
                      false, false);
    words->pack_start(*makeLabel(o.subtitle, PaletteRole::textVeryFaint, 11), false, false);
    row->pack_start(*words, true, true);
    button->add(*row);
    // Captures dialog by reference; it lives in this coroutine frame for as long as the buttons
    // can be clicked.
    button->signal_clicked().connect([&dialog, i] { dialog.answer(i + 1); });
    list->pack_start(*button, false, false);
  }
  // The cancel button answers 0, option i answers i + 1.
  View view{texts().importExternalTitle(), "document-open-symbolic", PaletteRole::textMuted, list,
            labels(texts().cancel())};
  const int picked = co_await dialog.ask(std::move(view));
  if (picked == 0) co_return std::nullopt;
  // Maps 1 to 3 back to options[0] to options[2]; for example, paste answers 2 and returns
  // "paste".
  co_return std::string(options[picked - 1].key);
}

struct Credentials {
  std::string password;
  // Empty when the code entry was not shown.
  std::string code;
};

// The password (and, once the account asked for it, the code); none when cancelled.
platform::Task<std::optional<Credentials>> askCredentials(DataDialog& dialog, std::string note,
                                                          bool withCode) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  box->pack_start(*textBlock(texts().accountDeletePasswordPrompt()), false, false);
  auto* password = Gtk::make_managed<Gtk::Entry>();
  password->set_name("tamlo-delete-password");
  password->set_visibility(false);
  password->set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
  password->set_placeholder_text(texts().authPassword());
  // Enter in the password entry confirms, just as button 1 does.
  password->signal_activate().connect([&dialog] { dialog.answer(1); });
  box->pack_start(*password, false, false);
  Gtk::Entry* code = nullptr;
  if (withCode) {
    code = Gtk::make_managed<Gtk::Entry>();
    code->set_name("tamlo-delete-code");
    code->set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
    // Limits typing to the code's length.
    code->set_max_length(static_cast<int>(accounts::kCodeLength));
    code->signal_activate().connect([&dialog] { dialog.answer(1); });
    box->pack_start(*code, false, false);
  }
  if (!note.empty()) {
    auto* said = makeLabel(note, PaletteRole::destructive, 13);
    said->set_name("tamlo-delete-note");
    said->set_line_wrap(true);
    said->set_max_width_chars(48);
    said->set_xalign(0);
    box->pack_start(*said, false, false);
  }
  // Focus goes to the code entry when it exists and a note is shown; otherwise it goes to the
  // password.
  Gtk::Entry* focus = code && !note.empty() ? code : password;
  // Tracked: a quick answer may clear the view before the idle runs.
  Glib::signal_idle().connect_once(sigc::mem_fun(*focus, &Gtk::Widget::grab_focus));
  View view{texts().accountDeleteTitle(), "dialog-password-symbolic", PaletteRole::destructive, box,
            labels(texts().cancel(), texts().accountDeleteConfirmAction())};
  const int choice = co_await dialog.ask(std::move(view));
  if (choice != 1) co_return std::nullopt;
  // The code is empty when its entry was not shown.
  co_return Credentials{password->get_text().raw(), code ? code->get_text().raw() : std::string()};
}

// What a failed check (no refusal of the password) tells the user.
std::string identityFailureText(const std::exception& e) {
  // The raw text goes to the log. An AuthError is phrased by the sign-in forms' catalogue through
  // current_exception; that works because this is called only from inside a catch block, where the
  // exception is being handled.
  log::error("data", "password check before the deletion failed", e.what());
  if (dynamic_cast<const platform::backend::AuthError*>(&e))
    return accounts::failureText(std::current_exception(), texts().unknownError(), texts());
  return failureText(e, DataAction::deleteAccount);
}

// Signs in again until the password (and code) hold; false when cancelled.
// A wrong password deletes nothing and says so.
platform::Task<bool> confirmDeletion(DataDialog& dialog, AccountDataPorts& ports) {
  // note and withCode carry over between rounds, so each ask shows the previous round's outcome.
  std::string note;
  bool withCode = false;
  for (;;) {
    const auto given = co_await askCredentials(dialog, note, withCode);
    if (!given) co_return false;
    // The spinner stays up while the sign-in runs.
    dialog.loading(texts().accountDeletingProgress(), std::string());
    std::optional<IdentityCheck> check;
    try {
      check = co_await ports.confirmIdentity(given->password, given->code);
    } catch (const std::exception& e) {
      note = identityFailureText(e);
    }
    // After a thrown failure check stays none, so the loop asks again with that failure as the
    // note.
    if (check == IdentityCheck::confirmed) co_return true;
    if (check) note = identityCheckText(*check);
    // Once a code has been asked for, the field stays for every later round. For example, a first
    // round that returns codeNeeded shows the code entry next time, with focus on it.
    if (check == IdentityCheck::codeNeeded || check == IdentityCheck::wrongCode) withCode = true;
  }
}

}  // namespace

// Each round shows the spinner and awaits importBackup. Success ends with the result once Done is
// pressed; on the error view, button 0 ends with none and button 1 repeats the round.
platform::Task<std::optional<ImportResult>> runImportDialog(DataDialogHost host, std::string path) {
  DataDialog dialog(host.context, "tamlo-import-dialog");
  for (;;) {
    dialog.loading(texts().importingProgress(), texts().syncDataUploadInfo());
    std::optional<ImportResult> result;
    std::string error;
    try {
      result = co_await host.ports.importBackup(path);
    } catch (const std::exception& e) {
      error = reportFailure(e, DataAction::importBackup);
    }
    if (result) {
      co_await dialog.ask(importSuccessView(*result));
      co_return result;
    }
    const int choice = co_await dialog.ask(importErrorView(error));
    if (choice == 0) co_return std::nullopt;
  }
}

// Returns false on cancel at the password step or on Close after a failure.
platform::Task<bool> runExportDialog(DataDialogHost host, bool deleteAfterExport) {
  DataDialog dialog(host.context, deleteAfterExport ? "tamlo-delete-dialog" : "tamlo-export-dialog");
  // Made once per dialog: a retried deletion reuses it and makes no new archive.
  std::optional<ExportResult> exported;
  // A plain export needs no password, while a deletion starts unconfirmed.
  bool confirmed = !deleteAfterExport;
  for (;;) {
    if (!confirmed) {
      if (!co_await confirmDeletion(dialog, host.ports)) co_return false;
      confirmed = true;
    }
    dialog.loading(deleteAfterExport ? texts().accountDeletingProgress() : texts().accountExportingProgress(),
                   texts().accountExportTakesTime());
    bool done = false;
    std::string error;
    // Tells reportFailure which action failed: exportData until the export exists, deleteAccount
    // after that.
    DataAction step = DataAction::exportData;
    try {
      if (!exported) exported = co_await host.ports.requestExport();
      // The account goes only once its export exists.
      step = DataAction::deleteAccount;
      if (deleteAfterExport) co_await host.ports.deleteAccount();
      done = true;
    } catch (const std::exception& e) {
      // For a plain export the session check leaves confirmed true, so the retry asks for no
      // password; a deletion asks again.
      error = reportFailure(e, step);
      // A fresh sign-in is what mends an ended session: the retry asks for it.
      if (refusedTheSession(e)) confirmed = !deleteAfterExport;
    }
    if (done) {
      // exported is set here, since done is reached only after the export step has succeeded.
      co_await dialog.ask(exportSuccessView(host, *exported, deleteAfterExport));
      co_return true;
    }
    const int choice = co_await dialog.ask(exportErrorView(error, deleteAfterExport));
    if (choice == 0) co_return false;
  }
}

platform::Task<bool> runExternalImport(DataDialogHost host) {
  // The source dialog closes when askSource returns, before any file chooser or paste dialog
  // opens.
  const auto source = co_await askSource(host.context);
  if (!source) co_return false;
  std::optional<ExternalBatch> batch;
  try {
    // Any source other than "file" takes the paste path.
    if (*source == "file") {
      const auto file = co_await host.ports.pickFile(texts().importExternalFromFile(), externalPatterns());
      if (!file) co_return false;
      batch = co_await host.ports.parseExternalFile(file->name, file->path);
    } else {
      const auto text = co_await askPastedText(host.context);
      // Cancelled text, or text of only spaces, tabs and line ends, ends quietly with no message.
      if (!text || Glib::ustring(*text).find_first_not_of(" \t\r\n") == Glib::ustring::npos) co_return false;
      batch = co_await host.ports.parseExternalText(*text, texts().importExternalDefaultListName());
    }
  } catch (const std::exception& e) {
    // Failures while picking or parsing are said through host.say, not shown in a dialog.
    host.say(reportFailure(e, DataAction::importExternal));
    co_return false;
  }
  // batch is set here, because each path either assigns it or has already returned.
  const auto counts = batch->counts;
  // With zero lists and zero tasks there is nothing to preview, so the user is told and the import
  // stops.
  if (counts.lists == 0 && counts.tasks == 0) {
    host.say(texts().importExternalNoData());
    co_return false;
  }
  const auto lists = texts().importExternalListCount(counts.lists);
  const auto tasks = texts().importExternalTaskCount(counts.tasks);
  if (!co_await widgets::showConfirmDialog(host.context, texts().importExternalPreviewTitle(),
                                           texts().importExternalPreviewBody(lists, tasks),
                                           texts().importAction()))
    co_return false;
  std::string error;
  {
    // The progress dialog lives only in this block, so it is destroyed before the outcome is said;
    // the upload offers no retry.
    DataDialog progress(host.context, "tamlo-import-progress");
    progress.loading(texts().importingProgress(), std::string());
    try {
      co_await batch->upload();
    } catch (const std::exception& e) {
      error = reportFailure(e, DataAction::importExternal);
    }
  }
  if (!error.empty()) {
    host.say(error);
    co_return false;
  }
  // Repeats the same list and task counts that the preview showed.
  host.say(texts().importExternalDone(lists, tasks));
  co_return true;
}

}  // namespace tamlo::account
