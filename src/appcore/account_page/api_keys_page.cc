/*
 * Account page that lists the user's API keys and lets them create, rotate or revoke one. Three
 * members drive the list: keys_ is nullopt while loading, failed_ marks a failed fetch, and busy_
 * disables the create button and the per-key buttons. showList() rebuilds list_ from these each
 * time it runs. create() and rotate() set busy, and on success they open a modal window with the
 * new secret. busy stays set until that window's "saved" button clears it and reloads. Every
 * coroutine takes an alive token from lifetime_ and returns after an await if the page is gone.
 */
#include "account_page/api_keys_page.h"

#include "account_page/account_kit_widget.h"
#include "l10n/app_texts.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/text.h"
#include "theme/theme_css.h"
#include "widgets/app_shell.h"

namespace tamlo::account {

using platform::spawn;
using theme::PaletteRole;
using ui::texts;

namespace {

std::string when(int64_t ms) {
  return numericDateTime(texts(), ms);
}

// lastUsedAtMs is optional; nullopt gives the "never used" text, and a set value is formatted as a
// date and time.
std::string lastUse(const ApiKeyInfo& key) {
  return key.lastUsedAtMs ? texts().apiKeysLastUsed(when(*key.lastUsedAtMs)) : texts().apiKeysNeverUsed();
}

// g_get_real_time() returns microseconds since the epoch, so dividing by 1000 gives milliseconds,
// e.g. 2,500,000 µs → 2,500 ms.
int64_t nowMs() {
  return g_get_real_time() / 1000;
}

// The children go after the current event: a button may be clearing its own box.
void clear(Gtk::Box& box) {
  // get_children() returns a vector of pointers, so removing children while looping over it does
  // not disturb the loop.
  for (Gtk::Widget* child : box.get_children()) {
    box.remove(*child);
    Glib::signal_idle().connect_once([child] { delete child; });
  }
}

}  // namespace

// The docs button is added only for a non-empty web address, and openUrl_ is checked again on
// click because it may be empty. reload() is spawned last, so the list first shows its spinner.
ApiKeysPage::ApiKeysPage(AccountBackend& backend, std::function<platform::Task<bool>(std::string)> openUrl,
                         std::string docsUrl)
    : AuthPage({.name = "tamlo-api-keys-page",
                .titleBar = true,
                .backButton = true,
                .title = texts().apiKeysTitle()}),
      backend_(backend),
      openUrl_(std::move(openUrl)),
      docsUrl_(std::move(docsUrl)) {
  auto& col = column();
  col.pack_start(*makeLabel(texts().apiKeysIntro(), PaletteRole::textMuted, 13), false, false);
  if (!docsUrl_.empty() && isWebAddress(docsUrl_)) {
    col.pack_start(*makeTextButton(texts().apiKeysDocs(), "tamlo-api-keys-docs", PaletteRole::accent,
                                   [this] {
                                     if (openUrl_) spawn(openUrl_(docsUrl_), "api-keys");
                                   }),
                   false, false);
  }
  createButton_ = makeTextButton(
      texts().apiKeysCreate(), "tamlo-api-keys-create", PaletteRole::accent, [this] { showNameForm(); },
      true);
  col.pack_start(*createButton_, false, false);
  // form_ stays empty until showNameForm() fills it.
  form_.set_name("tamlo-api-keys-form");
  col.pack_start(form_, false, false);
  list_.set_name("tamlo-api-keys-list");
  col.pack_start(list_, false, false);
  spawn(reload(), "api-keys");
}

// The list is rebuilt because each row's rotate and revoke buttons read busy_ only when the row is
// built.
void ApiKeysPage::setBusy(bool busy) {
  busy_ = busy;
  createButton_->set_sensitive(!busy);
  showList();
}

// Resetting keys_ and failed_ first makes showList() draw the spinner while the request runs; a
// thrown error leaves keys_ empty and sets failed_, so the next draw shows the error text.
platform::Task<void> ApiKeysPage::reload() {
  const platform::AliveToken alive = lifetime_.token();
  keys_.reset();
  failed_ = false;
  showList();
  try {
    auto keys = co_await backend_.listKeys();
    if (!alive) co_return;
    keys_ = std::move(keys);
  } catch (const std::exception& e) {
    log::line("api-keys", std::string("list failed: ") + e.what());
    if (!alive) co_return;
    failed_ = true;
  }
  showList();
}

// The subtitle joins the key prefix and an ellipsis, the revocation date for revoked keys, and the
// last use. Revoked rows dereference revokedAtMs, so revoked is passed as true only for keys that
// have that time.
Gtk::Widget* ApiKeysPage::keyRow(const ApiKeyInfo& key, bool revoked) {
  std::string line = key.prefix + "…  ·  ";
  if (revoked) line += texts().apiKeysRevokedOn(when(*key.revokedAtMs)) + "  ·  ";
  line += lastUse(key);
  TileSpec tile{"tamlo-api-key-" + key.id,
                revoked ? "action-unavailable-symbolic" : "dialog-password-symbolic", key.name, line,
                revoked ? PaletteRole::textFaint : PaletteRole::textMuted};
  // Only active keys get action buttons; each lambda captures its own copy of key, so the handler
  // still works after the list is rebuilt.
  if (!revoked) {
    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 2);
    auto* rotateButton = Gtk::make_managed<Gtk::Button>();
    rotateButton->set_name("tamlo-api-key-rotate");
    rotateButton->set_relief(Gtk::RELIEF_NONE);
    rotateButton->set_image_from_icon_name("view-refresh-symbolic", Gtk::ICON_SIZE_BUTTON);
    rotateButton->set_tooltip_text(texts().apiKeysRotate());
    rotateButton->set_sensitive(!busy_);
    rotateButton->signal_clicked().connect([this, key] { spawn(rotate(key), "api-keys"); });
    auto* revokeButton = Gtk::make_managed<Gtk::Button>();
    revokeButton->set_name("tamlo-api-key-revoke");
    revokeButton->set_relief(Gtk::RELIEF_NONE);
    revokeButton->set_image_from_icon_name("edit-delete-symbolic", Gtk::ICON_SIZE_BUTTON);
    revokeButton->set_tooltip_text(texts().apiKeysRevoke());
    revokeButton->set_sensitive(!busy_);
    revokeButton->signal_clicked().connect([this, key] { spawn(this->revoke(key), "api-keys"); });
    buttons->pack_start(*rotateButton, false, false);
    buttons->pack_start(*revokeButton, false, false);
    tile.trailing = buttons;
  }
  return makeTile(tile);
}

// Three states are drawn in order: failed, loading (no keys_ yet), or loaded. show_all() is needed
// because GTK 3 hides newly packed children.
void ApiKeysPage::showList() {
  clear(list_);
  if (failed_) {
    list_.pack_start(*makeLabel(texts().apiKeysError(), PaletteRole::textFaint), false, false);
  } else if (!keys_) {
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->start();
    list_.pack_start(*spinner, false, false);
  } else {
    // The current time in milliseconds is passed to splitApiKeys, which sorts the keys into active
    // and revoked; the "empty" text appears only when both groups are empty.
    const SplitApiKeys split = splitApiKeys(*keys_, nowMs());
    if (split.active.empty() && split.revoked.empty()) {
      list_.pack_start(*makeLabel(texts().apiKeysEmpty(), PaletteRole::textFaint), false, false);
    }
    for (const ApiKeyInfo& key : split.active) list_.pack_start(*keyRow(key, false), false, false);
    if (!split.revoked.empty()) {
      // Revoked keys sit in a collapsed expander whose title shows their count, e.g. three revoked
      // keys give "<label> (3)".
      auto* expander = Gtk::make_managed<Gtk::Expander>();
      expander->set_name("tamlo-api-keys-revoked");
      auto* title = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
      title->pack_start(
          *makeLabel(texts().apiKeysRevokedLabel() + " (" + std::to_string(split.revoked.size()) + ")",
                     PaletteRole::textStrong, 14, true),
          false, false);
      title->pack_start(*makeLabel(texts().apiKeysRevokedHint(), PaletteRole::textMuted, 12), false, false);
      expander->set_label_widget(*title);
      auto* rows = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
      for (const ApiKeyInfo& key : split.revoked) rows->pack_start(*keyRow(key, true), false, false);
      expander->add(*rows);
      list_.pack_start(*expander, false, false);
    }
  }
  list_.show_all();
}

// A click while busy is ignored. Otherwise the form is rebuilt from scratch on each call, so
// opening it twice never stacks two entries.
void ApiKeysPage::showNameForm() {
  if (busy_) return;
  clear(form_);
  form_.get_style_context()->add_class("tamlo-account-card");
  form_.pack_start(*makeLabel(texts().apiKeysCreate(), PaletteRole::textStrong, 15, true), false, false);
  auto* entry = Gtk::make_managed<Gtk::Entry>();
  entry->set_name("tamlo-api-keys-name");
  entry->set_max_length(60);
  entry->set_placeholder_text(texts().apiKeysNameHint());
  form_.pack_start(*makeLabel(texts().apiKeysNameLabel(), PaletteRole::textMuted, 12), false, false);
  form_.pack_start(*entry, false, false);
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  buttons->set_halign(Gtk::ALIGN_END);
  auto* cancel = makeTextButton(texts().cancel(), "tamlo-api-keys-cancel", PaletteRole::textMuted, [this] {
    clear(form_);
    form_.hide();
  });
  auto* createAction = makeTextButton(texts().apiKeysCreateAction(), "tamlo-api-keys-create-action",
                                      PaletteRole::accent, [this, entry] {
                                        // The name is trimmed again here because whitespace-only
                                        // text must not reach create(); the form is cleared before
                                        // the request is spawned.
                                        const std::string name(trimText(entry->get_text().raw()));
                                        if (name.empty()) return;
                                        clear(form_);
                                        form_.hide();
                                        spawn(create(name), "api-keys");
                                      });
  // Create starts disabled and is enabled only while the trimmed entry is non-empty; Enter presses
  // it only in that state.
  createAction->set_sensitive(false);
  entry->signal_changed().connect(
      [entry, createAction] { createAction->set_sensitive(!trimText(entry->get_text().raw()).empty()); });
  entry->signal_activate().connect([createAction] {
    if (createAction->get_sensitive()) createAction->clicked();
  });
  buttons->pack_start(*cancel, false, false);
  buttons->pack_start(*createAction, false, false);
  form_.pack_start(*buttons, false, false);
  // show_all() also undoes the hide() that a cancel or an earlier create left on form_.
  form_.show_all();
  entry->grab_focus();
}

// The secret shows once, over the window: going back or pressing Escape
// would lose it for good, so only its own button takes it away.
void ApiKeysPage::showSecret(std::string secret) {
  // Closing any earlier window first means at most one secret window exists; secretWindow_ owns
  // it.
  closeSecret();
  auto window = std::make_unique<Gtk::Window>();
  window->set_name("tamlo-api-keys-secret");
  window->set_title(texts().apiKeysCreatedTitle());
  window->set_modal(true);
  window->set_deletable(false);
  window->set_resizable(false);
  window->set_type_hint(Gdk::WINDOW_TYPE_HINT_DIALOG);
  // The window is tied to the page's toplevel only when that toplevel is a Gtk::Window, so it
  // centres over the app.
  if (auto* top = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    window->set_transient_for(*top);
    window->set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
  }
  // Returning true from the delete handler blocks the close button; the key handler is connected
  // before the default handlers and swallows Escape only.
  window->signal_delete_event().connect([](GdkEventAny*) { return true; });
  window->signal_key_press_event().connect([](GdkEventKey* event) { return event->keyval == GDK_KEY_Escape; },
                                           false);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  box->set_border_width(18);
  box->get_style_context()->add_class(theme::cssBackgroundClass(PaletteRole::surface1));
  box->pack_start(*makeLabel(texts().apiKeysCreatedTitle(), PaletteRole::textStrong, 15, true), false, false);
  box->pack_start(*makeLabel(texts().apiKeysCreatedWarning(), PaletteRole::textMuted, 13), false, false);
  auto* value = makeLabel(secret, PaletteRole::textStrong, 13);
  value->set_name("tamlo-api-keys-secret-value");
  value->set_selectable(true);
  value->get_style_context()->add_class("monospace");
  box->pack_start(*value, false, false);
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  buttons->set_halign(Gtk::ALIGN_END);
  buttons->pack_start(*makeTextButton(texts().apiKeysCopyAction(), "tamlo-api-keys-copy", PaletteRole::accent,
                                      [this, secret] {
                                        Gtk::Clipboard::get()->set_text(secret);
                                        accounts::showAuthMessage(*this, texts().apiKeysCopied());
                                      }),
                      false, false);
  buttons->pack_start(*makeTextButton(
                          texts().apiKeysSaved(), "tamlo-api-keys-saved", PaletteRole::accent,
                          [this] {
                            // Not from inside the window's own handler.
                            Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
                              if (!alive) return;
                              closeSecret();
                              setBusy(false);
                              spawn(reload(), "api-keys");
                            });
                          },
                          true),
                      false, false);
  box->pack_start(*buttons, false, false);
  window->add(*box);
  window->show_all();
  // Ownership moves to the member only after the window is shown; closeSecret() hides it before
  // resetting the pointer.
  secretWindow_ = std::move(window);
}

void ApiKeysPage::closeSecret() {
  if (!secretWindow_) return;
  secretWindow_->hide();
  secretWindow_.reset();
}

// A successful create returns early with busy still set; only the failure path shows the error and
// clears busy.
platform::Task<void> ApiKeysPage::create(std::string name) {
  const platform::AliveToken alive = lifetime_.token();
  setBusy(true);
  try {
    std::string secret = co_await backend_.createKey(std::move(name));
    if (!alive) co_return;
    showSecret(std::move(secret));
    co_return;  // busy until the secret is put away
  } catch (const std::exception& e) {
    log::line("api-keys", std::string("create failed: ") + e.what());
  }
  if (!alive) co_return;
  accounts::showAuthMessage(*this, texts().apiKeysError());
  setBusy(false);
}

// Confirmation comes first. A failed rotation clears busy and reloads, so the list shows whatever
// the server now holds.
platform::Task<void> ApiKeysPage::rotate(ApiKeyInfo key) {
  const platform::AliveToken alive = lifetime_.token();
  const bool confirmed = co_await widgets::showConfirmDialog(*this, texts().apiKeysRotateTitle(),
                                                             texts().apiKeysRotateMessage(key.name),
                                                             texts().apiKeysRotate(), std::nullopt, true);
  if (!alive || !confirmed) co_return;
  setBusy(true);
  try {
    std::string secret = co_await backend_.rotateKey(key.id);
    if (!alive) co_return;
    showSecret(std::move(secret));
    co_return;
  } catch (const std::exception& e) {
    log::line("api-keys", std::string("rotate failed: ") + e.what());
  }
  if (!alive) co_return;
  accounts::showAuthMessage(*this, texts().apiKeysError());
  setBusy(false);
  co_await reload();
}

// Revoke does not set busy. On failure it shows the error and skips the reload, and on success it
// reloads only if the page is still alive.
platform::Task<void> ApiKeysPage::revoke(ApiKeyInfo key) {
  const platform::AliveToken alive = lifetime_.token();
  const bool confirmed = co_await widgets::showConfirmDialog(*this, texts().apiKeysRevokeTitle(),
                                                             texts().apiKeysRevokeMessage(key.name),
                                                             texts().apiKeysRevoke(), std::nullopt, true);
  if (!alive || !confirmed) co_return;
  try {
    co_await backend_.revokeKey(key.id);
  } catch (const std::exception& e) {
    log::line("api-keys", std::string("revoke failed: ") + e.what());
    if (alive) accounts::showAuthMessage(*this, texts().apiKeysError());
    co_return;
  }
  if (alive) co_await reload();
}

}  // namespace tamlo::account
