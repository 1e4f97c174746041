/*
 * Runs the account page: a column that is rebuilt whole from member state whenever settings,
 * sign-in state or an async answer change. The name field and the signature editor are members
 * kept across rebuilds, so text being typed survives. The constructor wires those kept widgets,
 * subscribes to settings and account events, builds once and starts load(). load() fills in the
 * profile and two-factor state, then the mail signature. Each coroutine takes an alive token first
 * and checks it after every await, because the page can close while an answer is pending. Mail
 * settings, key and app screens, and the data dialogs are reached through the backend and data
 * ports in the deps. Pickers and forms open in the shell's sheet frame.
 */
#include "account_page/account_page.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "account_page/account_kit_widget.h"
#include "account_page/api_keys_page.h"
#include "account_page/connected_apps_page.h"
#include "account_page/data_dialogs_gtk.h"
#include "account_page/diagnostics_page.h"
#include "accounts/auth_forms.h"
#include "accounts/sign_in_page.h"
#include "accounts/two_factor_page.h"
#include "l10n/app_texts.h"
#include "platform/display_text.h"
#include "platform/log.h"
#include "platform/picture_bytes.h"
#include "platform/text.h"
#include "platform/worker_thread.h"
#include "settings/settings_service.h"
#include "sketch/sketch_pad_page.h"
#include "teams/team_access.h"
#include "theme/theme_css.h"
#include "widgets/app_shell.h"
#include "widgets/circle_picture.h"

namespace tamlo::account {

using platform::spawn;
using theme::PaletteRole;
using ui::texts;

namespace {

// The page's sheets lie on surface1 in every theme, the frame around them
// included; the frame serves other screens' sheets too, so it loses the
// class when this sheet closes.
void showPageSheet(widgets::AppShell& shell, Gtk::Widget* content) {
  // The frame gets this class while the sheet is open and loses it when the sheet closes.
  constexpr const char* kSheetClass = "tamlo-account-sheet";
  // The content is gone by the time the sheet says it closed; the frame,
  // the shell's own, is not.
  auto frame = std::make_shared<Gtk::Widget*>(nullptr);
  // The close callback captures a shared slot that is filled only after showSheet returns, once
  // the shell has placed the content and its parent is known.
  shell.showSheet(content, [frame] {
    if (*frame) (*frame)->get_style_context()->remove_class(kSheetClass);
  });
  *frame = content->get_parent();
  // When the content has no parent, no class is added, and the close callback has nothing to
  // remove either.
  if (*frame) (*frame)->get_style_context()->add_class(kSheetClass);
}

std::string themeLabel(theme::AppThemeMode mode) {
  switch (mode) {
    case theme::AppThemeMode::system:
      return texts().themeSystem();
    case theme::AppThemeMode::dark:
      return texts().themeDark();
    case theme::AppThemeMode::light:
      return texts().themeLight();
    case theme::AppThemeMode::accessible:
      return texts().themeAccessible();
  }
  // Reached only for a value outside the four listed modes; it yields an empty label.
  return {};
}

std::string localeLabel(const std::optional<std::string>& code) {
  // No stored locale means the app follows the system. A code without a known language name shows
  // the code itself.
  if (!code) return texts().languageFollowSystem();
  const auto name = appLanguageName(*code);
  return name ? std::string(*name) : *code;
}

// Reads at most limit + 1 bytes, so an oversized file is told apart without
// reading it whole.
std::optional<std::string> readUpTo(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields none; pickAvatar then ends without a message.
  if (!in) return std::nullopt;
  // The buffer holds limit + 1 bytes and gcount trims it to what was actually read. With a limit
  // of 100, a 150-byte file gives 101 bytes (too large) and a 40-byte file gives 40.
  std::string bytes(limit + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// The drawn picture and the placeholder icon share this side, so the row keeps its size when the
// picture arrives.
constexpr int kAvatarSide = 56;

// The round picture; it comes already scaled to cover the circle.
class AvatarFace : public Gtk::DrawingArea {
 public:
  explicit AvatarFace(Glib::RefPtr<Gdk::Pixbuf> cover) : cover_(std::move(cover)) {
    set_size_request(kAvatarSide, kAvatarSide);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    // paintInCircle clips the pre-scaled picture to the circle. Returning true ends the draw
    // handling here.
    widgets::paintInCircle(cr, cover_, kAvatarSide);
    return true;
  }

 private:
  Glib::RefPtr<Gdk::Pixbuf> cover_;
};

// The picture scaled once for the avatar's circle, on a worker thread: a
// picture from outside may take a while to decode even within its limits.
// None when unreadable, not a picture or larger than an avatar may be.
platform::Task<Glib::RefPtr<Gdk::Pixbuf>> decodeAvatarOffMainLoop(std::string bytes) {
  // The bytes are moved into the worker, and the picture is scaled for the circle only when
  // decoding produced one. Otherwise the empty result is passed on unchanged.
  return platform::onWorkerThread<Glib::RefPtr<Gdk::Pixbuf>>([bytes = std::move(bytes)] {
    auto picture = sketch::decodeAvatar(bytes);
    return picture ? widgets::coverCircle(picture, kAvatarSide) : picture;
  });
}

// Wide enough for the tiles, narrow enough that texts stay readable.
constexpr int kPageColumnWidth = 720;

}  // namespace

// notedUserId_ records who was signed in when the page opened. A later sign-in is checked against
// it with signInClosesPage.
AccountPage::AccountPage(AccountPageDeps deps)
    : AuthPage({.name = "tamlo-account-page",
                .titleBar = true,
                .backButton = true,
                .title = texts().accountTitle(),
                .maxColumnWidth = kPageColumnWidth}),
      deps_(std::move(deps)) {
  notedUserId_ = deps_.auth && deps_.auth->currentUser()
                     ? std::optional<std::string>(deps_.auth->currentUser()->id)
                     : std::nullopt;
  displayName_.set_name("tamlo-account-display-name");
  displayName_.set_max_length(static_cast<int>(kNameMaxCharacters));
  // The save button shows only when no save is running and the trimmed text differs from the last
  // stored name. With "Ana" stored, typing "Ana " keeps it hidden.
  displayName_.signal_changed().connect([this] {
    displayNameSave_.set_visible(!displayNameSaving_ &&
                                 trimText(displayName_.get_text().raw()) != trimText(displayNameInitial_));
  });
  displayName_.signal_activate().connect([this] {
    // Enter saves only when the save button would be visible, so unchanged text or a save already
    // under way sends nothing.
    if (displayNameSave_.get_visible()) spawn(saveDisplayName(), "account");
  });
  displayNameSave_.set_name("tamlo-account-display-name-save");
  displayNameSave_.set_image_from_icon_name("object-select-symbolic", Gtk::ICON_SIZE_BUTTON);
  displayNameSave_.set_tooltip_text(texts().save());
  // no_show_all keeps rebuild's show_all from revealing the button; its visibility is always set
  // explicitly.
  displayNameSave_.set_no_show_all(true);
  displayNameSave_.signal_clicked().connect([this] { spawn(saveDisplayName(), "account"); });
  signatureView_.set_name("tamlo-account-signature");
  signatureView_.setPlaceholder(texts().mailSignaturePlaceholder());
  signatureView_.set_size_request(-1, 90);
  signatureView_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  signatureView_.signalEdited().connect([this] { onSignatureEdited(); });
  signatureSave_.set_name("tamlo-account-signature-save");
  signatureSave_.set_image_from_icon_name("object-select-symbolic", Gtk::ICON_SIZE_BUTTON);
  signatureSave_.set_tooltip_text(texts().save());
  signatureSave_.set_no_show_all(true);
  signatureSave_.signal_clicked().connect([this] { spawn(saveSignature(), "account"); });
  signatureSpinner_.set_no_show_all(true);
  // Any settings change rebuilds the page, so every tile shows the stored values.
  settingsSubscription_ = ListenerSubscription(deps_.settings, [this] { scheduleRebuild(); });
  if (deps_.auth) {
    accountEvents_ = deps_.auth->onAccountEvent([this](AccountEvent event) {
      // A sign-out always rebuilds. Other events act only on a sign-in with a current user that
      // signInClosesPage accepts; everything else is ignored.
      if (event == AccountEvent::signedOut) return scheduleRebuild();
      const auto* user = deps_.auth->currentUser();
      if (event != AccountEvent::signedIn || !user || !signInClosesPage(notedUserId_, user->id)) return;
      // After the next frame: the sign-in screens close first.
      Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
        // The alive token keeps the idle callback from touching a page that closed before the next
        // frame.
        if (alive) accounts::popPage(*this);
      });
    });
  }
  // The spinner is shown only for a signed-in user; a signed-out page gets its full body at once.
  loading_ = deps_.auth && deps_.auth->isLoggedIn();
  rebuild();
  // The page is built before loading starts, so it shows a spinner or cached data right away, not
  // an empty column.
  spawn(load(), "account");
}

// The fields that live across rebuilds leave their containers before those go.
void AccountPage::detachKeptWidgets() {
  // Removing these members first means deleting the old boxes does not take them along, and they
  // can be packed into the new ones.
  for (Gtk::Widget* own :
       std::initializer_list<Gtk::Widget*>{&displayName_, &displayNameSave_, &signatureView_, &signatureSave_,
                                           &signatureSpinner_, &signatureBox_}) {
    if (Gtk::Container* parent = own->get_parent()) parent->remove(*own);
  }
}

AccountPage::~AccountPage() {
  // The kept members are detached before the page's own widget tree is torn down, just as before a
  // rebuild.
  detachKeptWidgets();
}

std::string AccountPage::sessionUserId() const {
  // Yields an empty id when there is no auth service or nobody is signed in; buildMail takes that
  // as "no mail section".
  const auto* user = deps_.auth ? deps_.auth->currentUser() : nullptr;
  return user ? user->id : std::string();
}

DataDialogHost AccountPage::dataHost() {
  return {*this, *deps_.data,
          [this, alive = lifetime_.token()](const std::string& text) {
            // The dialogs can report after the page is gone, so messages are shown only while it
            // is alive.
            if (alive) say(text);
          },
          deps_.openUrl};
}

platform::Task<void> AccountPage::importData() {
  auto alive = lifetime_.token();
  std::vector<std::string> zipOnly{std::string("*.zip")};
  const auto file = co_await deps_.data->pickFile(texts().importDataTitle(), std::move(zipOnly));
  // A cancelled picker returns none and ends the import without a message.
  if (!file || !alive) co_return;
  const auto result = co_await runImportDialog(dataHost(), file->path);
  // onDataChanged runs only when the import dialog returned a result and the page is still alive.
  if (result && alive && deps_.onDataChanged) deps_.onDataChanged();
}

platform::Task<void> AccountPage::exportData(bool deleteAfterExport) {
  auto alive = lifetime_.token();
  // Deletion asks for confirmation before the export dialog opens; a refusal ends here.
  if (deleteAfterExport &&
      !co_await widgets::showConfirmDialog(*this, texts().accountDeleteConfirmTitle(),
                                           texts().accountDeleteConfirmMessage(),
                                           texts().accountDeleteConfirmAction(), std::nullopt, true))
    co_return;
  if (!alive) co_return;
  const bool done = co_await runExportDialog(dataHost(), deleteAfterExport);
  // The account is gone: so is its session here.
  if (done && deleteAfterExport && alive) co_await signOut();
}

platform::Task<void> AccountPage::importExternal() {
  auto alive = lifetime_.token();
  const bool imported = co_await runExternalImport(dataHost());
  if (imported && alive && deps_.onDataChanged) deps_.onDataChanged();
}

// Every message of the page goes through this one call, shown in the auth message area.
void AccountPage::say(const std::string& text) {
  accounts::showAuthMessage(*this, text);
}

void AccountPage::pushPage(Gtk::Widget* page, std::function<void()> onPopped) {
  // Outside a shell the page has no navigator, and the push does nothing. The pushed page is shown
  // only after it is on the stack.
  if (auto* shell = widgets::AppShell::of(*this)) {
    shell->navigator().push(page, std::move(onPopped));
    page->show_all();
  }
}

void AccountPage::scheduleRebuild() {
  // After the other listeners: the language of the texts follows the setting first.
  idleRebuild_.schedule();
}

platform::Task<void> AccountPage::load() {
  // Every await below is followed by an alive check, because the page can close while an answer is
  // pending.
  const platform::AliveToken alive = lifetime_.token();
  if (!deps_.auth || !deps_.auth->isLoggedIn()) {
    loading_ = false;
    scheduleRebuild();
    co_return;
  }
  // A cached profile is used only when none is loaded yet. The spinner then gives way without
  // waiting for the network, and the fetch below refreshes it.
  if (!user_ && deps_.auth->cachedUser()) {
    user_ = deps_.auth->cachedUser();
    twoFactor_ = user_->mfaEnabled;
    loading_ = false;
    scheduleRebuild();
  }
  // The page may be closed while an answer is on its way (a sign-in takes
  // the user back to the list): nothing of it is read after that.
  AuthService& auth = *deps_.auth;
  try {
    // The profile and the factors are fetched one after the other, with an alive check after each.
    auto profile = co_await auth.fetchProfile();
    if (!alive) co_return;
    auto factors = co_await auth.listFactors();
    if (!alive) co_return;
    // A fetch that returned no profile keeps the one already shown.
    if (profile) user_ = std::move(profile);
    // Two-factor counts as on when any factor exists.
    twoFactor_ = !factors.empty();
    loading_ = false;
    scheduleRebuild();
    // The fresh profile becomes the cached one used on the next start.
    if (user_) auth.setCachedUser(user_);
    auto signature = co_await auth.fetchMailSignature();
    if (!alive) co_return;
    // A reload after another change (name, two-factor) must not wipe what
    // is being typed: only a stored text that changed replaces the editor.
    if (signature == signature_) co_return;
    signature_ = std::move(signature);
    // An unreadable stored delta is logged, and whatever JSON signatureContentOf produced is still
    // loaded into the editor.
    const SignatureContent content = signatureContentOf(signature_);
    if (content.unreadable) log::line("mail", "signature delta unreadable: " + *content.unreadable);
    signatureView_.setContent(content.json);
    // The saved copy is read back from the editor, so onSignatureEdited compares the editor's
    // output with its own output and not with the stored text.
    savedSignature_ = signatureView_.content();
    onSignatureEdited();
  } catch (const std::exception& e) {
    // Any failure ends the spinner; the page keeps showing whatever was already known.
    log::line("account", std::string("load failed: ") + e.what());
    if (!alive) co_return;
    loading_ = false;
    scheduleRebuild();
  }
}

// Order: kept widgets leave their boxes, every other child is removed and freed, the body is
// built, shown, and then the kept buttons get their visibility again.
void AccountPage::rebuild() {
  setTitle(texts().accountTitle());
  detachKeptWidgets();
  auto& col = column();
  for (Gtk::Widget* child : col.get_children()) {
    col.remove(*child);
    delete child;
  }
  // accountBodyFor picks spinner, signed-out or signed-in from the sign-in state and the loading
  // flag.
  switch (accountBodyFor(deps_.auth && deps_.auth->isLoggedIn(), loading_)) {
    case AccountBody::loading: {
      auto* spinner = Gtk::make_managed<Gtk::Spinner>();
      spinner->set_name("tamlo-account-loading");
      spinner->start();
      spinner->set_size_request(32, 32);
      col.pack_start(*spinner, false, false);
      break;
    }
    case AccountBody::signedOut:
      buildSignedOut();
      break;
    case AccountBody::signedIn:
      buildSignedIn();
      break;
  }
  col.show_all();
  // show_all skips the no_show_all buttons, so their visibility is worked out again from the
  // current text and save state.
  displayNameSave_.set_visible(!displayNameSaving_ &&
                               trimText(displayName_.get_text().raw()) != trimText(displayNameInitial_));
  onSignatureEdited();
}

void AccountPage::buildSignedOut() {
  auto& col = column();
  col.pack_start(*makeSectionHeader(texts().loginOrRegister()), false, false);
  col.pack_start(*makeLabel(texts().loginBenefitIntro(), PaletteRole::textBody), false, false);
  auto* benefits = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  benefits->set_name("tamlo-account-benefits");
  benefits->set_margin_start(6);
  // Each benefit becomes a row with its icon in the positive colour and a wrapping text.
  const std::pair<const char*, std::string> items[] = {
      {"emblem-synchronizing-symbolic", texts().loginBenefitSync()},
      {"folder-remote-symbolic", texts().loginBenefitSharing()},
      {"system-users-symbolic", texts().loginBenefitTeams()},
      {"mail-send-symbolic", texts().loginBenefitMail()},
      {"dialog-password-symbolic", texts().loginBenefitTools()}};
  for (const auto& [icon, text] : items) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
    image->get_style_context()->add_class(theme::cssForegroundClass(PaletteRole::statusPositive));
    // The icon aligns to the top, so it stays beside the first line when the text wraps.
    image->set_valign(Gtk::ALIGN_START);
    row->pack_start(*image, false, false);
    row->pack_start(*makeLabel(text, PaletteRole::textBody, 13), true, true);
    benefits->pack_start(*row, false, false);
  }
  col.pack_start(*benefits, false, false);
  if (deps_.auth) {
    // When the sign-in page is popped, the page rebuilds and reloads if it still exists.
    auto* signIn = Gtk::make_managed<accounts::AuthButton>(texts().signIn(), "tamlo-account-sign-in", [this] {
      pushPage(Gtk::make_managed<accounts::LoginPage>(*deps_.auth), [this, alive = lifetime_.token()] {
        if (!alive) return;
        scheduleRebuild();
        spawn(load(), "account");
      });
    });
    col.pack_start(*signIn, false, false);
    col.pack_start(*makeTextButton(
                       texts().registerFree(), "tamlo-account-register", PaletteRole::accent,
                       [this] { pushPage(Gtk::make_managed<accounts::RegisterPage>(*deps_.auth)); }, true),
                   false, false);
  }
  buildThemeAndLanguage();
  buildFooter();
}

void AccountPage::buildSignedIn() {
  // The profile comes first; the two fixed status tiles are always green and are not backed by any
  // state.
  buildProfile();
  auto& col = column();
  col.pack_start(*makeTile({"tamlo-account-sync", "emblem-synchronizing-symbolic", texts().syncActive(),
                            texts().syncDataAllDevices(), PaletteRole::statusPositive}),
                 false, false);
  col.pack_start(*makeTile({"tamlo-account-sharing", "folder-remote-symbolic", texts().sharingActive(),
                            texts().sharingActiveSubtitle(), PaletteRole::statusPositive}),
                 false, false);
  buildSettings();
  buildThemeAndLanguage();
  buildSecurity();
  buildTeams();
  buildDataAndAccount();
  buildLegal();
  auto* out = makeTextButton(
      texts().signOut(), "tamlo-account-sign-out", PaletteRole::destructive,
      [this] { spawn(signOut(), "account"); }, true);
  out->set_margin_top(18);
  col.pack_start(*out, false, false);
  buildFooter();
}

void AccountPage::buildProfile() {
  auto& col = column();
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 14);
  row->set_name("tamlo-account-profile");
  // A picture exists only when a profile is loaded and has an avatar URL.
  const bool hasPicture = user_ && user_->avatarUrl;
  auto* avatar = Gtk::make_managed<Gtk::Button>();
  avatar->set_name("tamlo-account-avatar");
  avatar->get_style_context()->add_class("circular");
  avatar->set_tooltip_text(hasPicture ? texts().avatarChangeTooltip() : texts().avatarPickTooltip());
  // While an avatar upload or removal runs, a spinner replaces the face, and clicks are ignored.
  if (avatarBusy_) {
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->start();
    avatar->add(*spinner);
  } else {
    avatar->add(*makeAvatarFace(hasPicture));
  }
  // With a picture the tap opens the change or remove sheet; without one it goes straight to the
  // image picker.
  avatar->signal_clicked().connect([this, hasPicture] {
    if (avatarBusy_) return;
    if (hasPicture) {
      showAvatarSheet();
    } else {
      spawn(pickAvatar(), "account");
    }
  });
  row->pack_start(*avatar, false, false);
  auto* names = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  names->set_valign(Gtk::ALIGN_CENTER);
  const auto* session = deps_.auth->currentUser();
  const std::string email = session ? session->email : std::string();
  // Stored by any device, maybe before names were capped: cleaned again here.
  const std::string name = user_ && user_->displayName ? cleanName(*user_->displayName) : std::string();
  if (!name.empty()) {
    auto* shown = makeLabel(isolatedOutsideText(name), PaletteRole::textStrong, 18, true);
    shown->set_name("tamlo-account-name");
    shown->set_ellipsize(Pango::ELLIPSIZE_END);
    shown->set_line_wrap(false);
    names->pack_start(*shown, false, false);
  }
  // Without a name the email takes the name's place, large and bold; with one it is a muted
  // 13-point subtitle.
  names->pack_start(*makeLabel(email, name.empty() ? PaletteRole::textStrong : PaletteRole::textMuted,
                               name.empty() ? 18 : 13, name.empty()),
                    false, false);
  row->pack_start(*names, true, true);
  col.pack_start(*row, false, false);

  // The name field keeps typed text across rebuilds; a new stored name
  // replaces only text the user has not changed.
  const std::string stored = name;
  // The text is replaced only while it still equals the previous stored name. With "Ana" stored
  // and "Anna" typed, a reload that stores "Ann" keeps "Anna" in the field and shows the save
  // button.
  if (displayName_.get_text() == displayNameInitial_) displayName_.set_text(stored);
  displayNameInitial_ = stored;
  col.pack_start(*makeLabel(texts().displayNameLabel(), PaletteRole::textMuted, 12), false, false);
  auto* nameRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  nameRow->set_name("tamlo-account-name-row");
  auto* badge = Gtk::make_managed<Gtk::Image>();
  badge->set_from_icon_name("contact-new-symbolic", Gtk::ICON_SIZE_BUTTON);
  badge->get_style_context()->add_class(theme::cssForegroundClass(PaletteRole::textMuted));
  nameRow->pack_start(*badge, false, false);
  // The kept widgets take the texts of the language in effect at every build.
  displayName_.set_placeholder_text(texts().displayNameLabel());
  displayNameSave_.set_tooltip_text(texts().save());
  signatureSave_.set_tooltip_text(texts().save());
  signatureView_.setPlaceholder(texts().mailSignaturePlaceholder());
  // The field stays greyed across a rebuild that happens during a save.
  displayName_.set_sensitive(!displayNameSaving_);
  nameRow->pack_start(displayName_, true, true);
  nameRow->pack_start(displayNameSave_, false, false);
  col.pack_start(*nameRow, false, false);
  col.pack_start(*makeLabel(texts().displayNameHint(), PaletteRole::textMuted, 12), false, false);

  // The signature editor with its formatting buttons.
  for (Gtk::Widget* child : signatureBox_.get_children()) {
    signatureBox_.remove(*child);
    delete child;
  }
  auto* head = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* pen = Gtk::make_managed<Gtk::Image>();
  pen->set_from_icon_name("document-edit-symbolic", Gtk::ICON_SIZE_BUTTON);
  head->pack_start(*pen, false, false);
  head->pack_start(*makeLabel(texts().mailSignatureLabel(), PaletteRole::textStrong, 14, true), true, true);
  head->pack_end(signatureSave_, false, false);
  head->pack_end(signatureSpinner_, false, false);
  signatureBox_.pack_start(*head, false, false);
  auto* frame = Gtk::make_managed<Gtk::Frame>();
  auto* editor = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  // The editor grows with its text from 90 to 200 pixels and then scrolls.
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->set_min_content_height(90);
  scroll->set_max_content_height(200);
  scroll->set_propagate_natural_height(true);
  scroll->add(signatureView_);
  editor->pack_start(*scroll, true, true);
  editor->pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false);
  // The shared formatting bar, without the insert buttons.
  richtext::RichTextToolbarOptions bar;
  // The bar gets the view through a function that always returns the same kept member.
  bar.target = [this] { return &signatureView_; };
  editor->pack_start(*Gtk::make_managed<richtext::RichTextToolbar>(std::move(bar)), false, false);
  frame->add(*editor);
  signatureBox_.pack_start(*frame, false, false);
  signatureBox_.pack_start(*makeLabel(texts().mailSignatureHint(), PaletteRole::textMuted, 12), false, false);
  signatureBox_.set_margin_top(6);
  col.pack_start(signatureBox_, false, false);
}

void AccountPage::onSignatureEdited() {
  // The save button shows only for unsaved content and never during a save, when the spinner shows
  // in its place.
  const bool unsaved = signatureView_.content() != savedSignature_;
  signatureSave_.set_visible(unsaved && !signatureSaving_);
  signatureSpinner_.set_visible(signatureSaving_);
  if (signatureSaving_) signatureSpinner_.start();
}

void AccountPage::buildSettings() {
  auto& col = column();
  SettingsService& s = deps_.settings;
  col.pack_start(*makeSectionHeader(texts().sectionGeneral()), false, false);
  // These switches write straight into the settings service. Its listener then rebuilds the page,
  // so subtitles such as the add-position hint follow the new value.
  col.pack_start(
      *makeSwitchTile({"tamlo-account-add-bottom", "go-bottom-symbolic", texts().addPositionLabel(),
                       s.addToBottom() ? std::string() : texts().addPositionSubtitle(), s.addToBottom(), true,
                       [&s](bool v) { s.setAddToBottom(v); }}),
      false, false);
  col.pack_start(
      *makeSwitchTile({"tamlo-account-overdue", "alarm-symbolic", texts().settingsOverdueReminder(),
                       texts().settingsOverdueReminderSubtitle(), s.overdueReminderEnabled(), true,
                       [&s](bool v) { s.setOverdueReminderEnabled(v); }}),
      false, false);
  // The reminder time tile exists only while the reminder is on.
  if (s.overdueReminderEnabled()) {
    const int minutes = s.overdueReminderMinutes();
    TileSpec time{"tamlo-account-overdue-time", "preferences-system-time-symbolic",
                  texts().settingsOverdueReminderTime()};
    time.trailing = makeLabel(timeOfDayText(texts(), minutes), PaletteRole::textStrong, 14, true);
    time.onTap = [this] { showReminderTimeSheet(); };
    col.pack_start(*makeTile(time), false, false);
  }
  col.pack_start(
      *makeSwitchTile({"tamlo-account-lists-end", "view-list-bullet-symbolic", texts().settingsListsAtEnd(),
                       s.listsAtEnd() ? texts().settingsListsAtEndOn() : texts().settingsListsAtEndOff(),
                       s.listsAtEnd(), true, [&s](bool v) { s.setListsAtEnd(v); }}),
      false, false);
  // The assignee reset switch appears only for someone in a team.
  if (deps_.teams.hasTeams()) {
    col.pack_start(
        *makeSwitchTile({"tamlo-account-recur-assignee", "media-playlist-repeat-symbolic",
                         texts().settingsRecurResetAssignee(), texts().settingsRecurResetAssigneeSubtitle(),
                         s.recurResetAssignee(), true, [&s](bool v) { s.setRecurResetAssignee(v); }}),
        false, false);
  }
  col.pack_start(
      *makeSwitchTile({"tamlo-account-timer-top", "go-top-symbolic", texts().settingsTimerReorderTop(), "",
                       s.timerReorderToTop(), true, [&s](bool v) { s.setTimerReorderToTop(v); }}),
      false, false);
  // The undo time steps between 2 and 10 seconds. At 2 minus gets no action and is dimmed; at 10
  // the same happens to plus. Each button captures the value at build time, and the rebuild after
  // a change gives new ones.
  const int undo = s.undoDurationSeconds();
  auto* stepper = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  stepper->pack_start(
      *makeStepButton("list-remove-symbolic", "tamlo-account-undo-minus",
                      undo > 2 ? std::function<void()>([&s, undo] { s.setUndoDurationSeconds(undo - 1); })
                               : std::function<void()>()),
      false, false);
  stepper->pack_start(*makeLabel(std::to_string(undo), PaletteRole::textStrong, 14, true), false, false);
  stepper->pack_start(
      *makeStepButton("list-add-symbolic", "tamlo-account-undo-plus",
                      undo < 10 ? std::function<void()>([&s, undo] { s.setUndoDurationSeconds(undo + 1); })
                                : std::function<void()>()),
      false, false);
  TileSpec undoTile{"tamlo-account-undo", "edit-undo-symbolic", texts().settingsUndoDuration(),
                    texts().settingsUndoSeconds(undo)};
  undoTile.trailing = stepper;
  col.pack_start(*makeTile(undoTile), false, false);
}

void AccountPage::buildThemeAndLanguage() {
  auto& col = column();
  col.pack_start(*makeSectionHeader(texts().sectionAppearance()), false, false);
  TileSpec themeTile{"tamlo-account-theme", "weather-clear-night-symbolic", texts().themeLabel(),
                     themeLabel(deps_.settings.themeMode())};
  themeTile.chevron = true;
  themeTile.onTap = [this] { showThemeSheet(); };
  col.pack_start(*makeTile(themeTile), false, false);
  col.pack_start(*makeSectionHeader(texts().sectionLanguage()), false, false);
  TileSpec languageTile{"tamlo-account-language", "preferences-desktop-locale-symbolic",
                        texts().languageLabel(), localeLabel(deps_.settings.locale())};
  languageTile.chevron = true;
  languageTile.onTap = [this] { showLanguageSheet(); };
  col.pack_start(*makeTile(languageTile), false, false);
}

void AccountPage::afterSettingChange() {
  // The changed setting is pushed to the server only for a signed-in user and when a pusher is
  // given; the page rebuilds either way.
  if (deps_.auth && deps_.auth->isLoggedIn() && deps_.pushSettings) deps_.pushSettings();
  scheduleRebuild();
}

void AccountPage::showThemeSheet() {
  auto* shell = widgets::AppShell::of(*this);
  if (!shell) return;
  const theme::AppThemeMode current = deps_.settings.themeMode();
  auto* sheet = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  sheet->set_name("tamlo-account-theme-sheet");
  sheet->get_style_context()->add_class(theme::cssBackgroundClass(PaletteRole::surface1));
  const std::vector<std::pair<theme::AppThemeMode, std::string>> rows = {
      {theme::AppThemeMode::system, "display-brightness-symbolic"},
      {theme::AppThemeMode::dark, "weather-clear-night-symbolic"},
      {theme::AppThemeMode::light, "weather-clear-symbolic"},
      {theme::AppThemeMode::accessible, "preferences-desktop-accessibility-symbolic"}};
  for (const auto& [mode, icon] : rows) {
    // The mode is copied into the lambda. The sheet closes before the setting changes, and the row
    // rebuilds nothing by itself.
    auto* row = makePickerRow(icon, themeLabel(mode), mode == current, [this, shell, mode = mode] {
      shell->closeSheet();
      deps_.settings.setThemeMode(mode);
      afterSettingChange();
    });
    // Row names end in the mode's name, for example tamlo-account-theme-dark.
    row->set_name(std::string("tamlo-account-theme-") + std::string(theme::appThemeModeName(mode)));
    sheet->pack_start(*row, false, false);
  }
  showPageSheet(*shell, sheet);
}

// A set picture: change it, remove it, or leave it as it is.
void AccountPage::showAvatarSheet() {
  auto* shell = widgets::AppShell::of(*this);
  if (!shell) return;
  auto* sheet = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  sheet->set_name("tamlo-account-avatar-sheet");
  sheet->get_style_context()->add_class(theme::cssBackgroundClass(PaletteRole::surface1));
  // Cancel carries an empty action, so its row only closes the sheet.
  const std::tuple<const char*, const char*, std::string, PaletteRole, std::function<void()>> rows[] = {
      {"tamlo-account-avatar-change", "image-x-generic-symbolic", texts().avatarChangeAction(),
       PaletteRole::textStrong, [this] { spawn(pickAvatar(), "account"); }},
      {"tamlo-account-avatar-remove", "user-trash-symbolic", texts().avatarRemoveAction(),
       PaletteRole::destructive, [this] { spawn(removeAvatar(), "account"); }},
      {"tamlo-account-avatar-cancel", "window-close-symbolic", texts().cancel(), PaletteRole::textMuted, {}}};
  for (const auto& [name, icon, text, role, action] : rows) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_name(name);
    button->set_relief(Gtk::RELIEF_NONE);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
    image->get_style_context()->add_class(theme::cssForegroundClass(role));
    row->pack_start(*image, false, false);
    row->pack_start(*makeLabel(text, role, 15), true, true);
    button->add(*row);
    button->signal_clicked().connect([this, shell, action = action] {
      shell->closeSheet();
      // Each row closes the sheet first. Its action runs only when it has one and no avatar work
      // is already running.
      if (action && !avatarBusy_) action();
    });
    sheet->pack_start(*button, false, false);
  }
  showPageSheet(*shell, sheet);
}

void AccountPage::showLanguageSheet() {
  auto* shell = widgets::AppShell::of(*this);
  if (!shell) return;
  const std::optional<std::string> current = deps_.settings.locale();
  auto* sheet = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  sheet->set_name("tamlo-account-language-sheet");
  sheet->get_style_context()->add_class(theme::cssBackgroundClass(PaletteRole::surface1));
  // None comes first for "follow the system", then nine language codes: ten rows in all.
  std::vector<std::optional<std::string>> codes = {std::nullopt};
  for (const char* code : {"de", "en", "fr", "it", "es", "hu", "pl", "hr", "el"}) codes.emplace_back(code);
  for (const auto& code : codes) {
    // The stored locale is reduced by canonicalLanguageCode before the comparison, so any stored
    // form that canonicalises to "de" checks the German row. The system row is checked only when
    // no locale is stored.
    const bool selected = code ? current && l10n::canonicalLanguageCode(*current) == *code : !current;
    auto* row = makePickerRow("", localeLabel(code), selected, [this, shell, code] {
      shell->closeSheet();
      deps_.settings.setLocale(code);
      afterSettingChange();
    });
    // Row names end in the code, or in "system" for the follow-system row.
    row->set_name("tamlo-account-language-" + code.value_or("system"));
    sheet->pack_start(*row, false, false);
  }
  // Ten rows are taller than a small window: the sheet scrolls within it.
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_name("tamlo-account-language-scroll");
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->set_propagate_natural_height(true);
  // The sheet may take three quarters of the shell's height, but never less than 120 pixels. A
  // 600-pixel shell gives 450; a 100-pixel one still gives 120.
  scroll->set_max_content_height(std::max(120, shell->get_allocated_height() * 3 / 4));
  scroll->add(*sheet);
  showPageSheet(*shell, scroll);
}

void AccountPage::showReminderTimeSheet() {
  auto* shell = widgets::AppShell::of(*this);
  if (!shell) return;
  const int minutes = deps_.settings.overdueReminderMinutes();
  auto* sheet = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  sheet->pack_start(*makeLabel(texts().settingsOverdueReminderTime(), PaletteRole::textStrong, 15, true),
                    false, false);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  // The stored value counts minutes since midnight, so 545 opens as hour 9, minute 5.
  auto* hour = Gtk::make_managed<Gtk::SpinButton>(Gtk::Adjustment::create(minutes / 60, 0, 23, 1, 1, 0));
  auto* minute = Gtk::make_managed<Gtk::SpinButton>(Gtk::Adjustment::create(minutes % 60, 0, 59, 1, 5, 0));
  hour->set_name("tamlo-account-time-hour");
  minute->set_name("tamlo-account-time-minute");
  // The toolkit theme draws entries for its own background, not the sheet's.
  // The hour reads as the language counts hours (9 AM or 09), so the
  // fields take steps, not typing, which could not read that back.
  for (Gtk::SpinButton* spin : {hour, minute}) {
    spin->get_style_context()->add_class(theme::cssForegroundClass(PaletteRole::textStrong));
    spin->get_style_context()->add_class(theme::cssBackgroundClass(PaletteRole::surface2));
    spin->set_editable(false);
    // Both fields wrap at their ends, 23 to 0 and 59 to 0. A minute wrapping over does not carry
    // into the hour.
    spin->set_wrap(true);
  }
  hour->set_width_chars(6);
  minute->set_width_chars(3);
  hour->signal_output().connect([hour] {
    // Returning true tells the spin button to show this text instead of its own number formatting.
    hour->set_text(hourOfDayText(texts(), hour->get_value_as_int()));
    return true;
  });
  minute->signal_output().connect([minute] {
    minute->set_text(twoDigits(minute->get_value_as_int()));
    return true;
  });
  row->pack_start(*hour, false, false);
  row->pack_start(*makeLabel(":", PaletteRole::textStrong, 15, true), false, false);
  row->pack_start(*minute, false, false);
  sheet->pack_start(*row, false, false);
  sheet->pack_start(*makeTextButton(texts().save(), "tamlo-account-time-save", PaletteRole::accent,
                                    [this, shell, hour, minute] {
                                      // The two fields are joined back into minutes since
                                      // midnight: 9 and 5 give 545. The settings listener then
                                      // rebuilds the page.
                                      const int value =
                                          hour->get_value_as_int() * 60 + minute->get_value_as_int();
                                      shell->closeSheet();
                                      deps_.settings.setOverdueReminderMinutes(value);
                                    }),
                    false, false);
  showPageSheet(*shell, sheet);
}

void AccountPage::buildSecurity() {
  auto& col = column();
  col.pack_start(*makeSectionHeader(texts().sectionSecurity()), false, false);
  // The button's label and colour follow twoFactor_: destructive "disable" when a factor exists,
  // accent "set up" otherwise.
  auto* action = makeTextButton(twoFactor_ ? texts().disable() : texts().setUp(), "tamlo-account-2fa-action",
                                twoFactor_ ? PaletteRole::destructive : PaletteRole::accent, [this] {
                                  if (twoFactor_) {
                                    spawn(disableTwoFactor(), "account");
                                  } else {
                                    openTwoFactorSetup();
                                  }
                                });
  TileSpec tile{"tamlo-account-2fa", "security-high-symbolic", texts().twoFactorAuth(),
                twoFactor_ ? texts().active() : texts().notConfigured(),
                twoFactor_ ? PaletteRole::statusPositive : PaletteRole::textMuted};
  tile.trailing = action;
  // The accent colours the status line, so "active" shows in the positive colour and the title
  // stays neutral.
  tile.accentOnStatus = true;
  col.pack_start(*makeTile(tile), false, false);
  TileSpec password{"tamlo-account-password", "dialog-password-symbolic", texts().accountPasswordChange(),
                    ""};
  password.chevron = true;
  password.onTap = [this] { showPasswordSheet(); };
  col.pack_start(*makeTile(password), false, false);
}

void AccountPage::openTwoFactorSetup() {
  auto* page =
      Gtk::make_managed<accounts::TwoFactorSetupPage>(*deps_.auth, [this, alive = lifetime_.token()] {
        // When setup finishes, the page reloads so the tile shows the new factor state.
        if (alive) spawn(load(), "account");
      });
  pushPage(page);
}

platform::Task<void> AccountPage::disableTwoFactor() {
  const platform::AliveToken alive = lifetime_.token();
  AuthService& auth = *deps_.auth;
  // The factors first: the question is asked only about factors there are.
  std::vector<std::string> ids;
  try {
    // Any failure while listing stops before the question and shows the failure message.
    const auto factors = co_await auth.listFactors();
    for (const auto& factor : factors) ids.push_back(factor.id);
  } catch (const std::exception& e) {
    log::line("account", std::string("disable 2fa failed: ") + e.what());
    if (alive) say(texts().twoFactorDisableFailed());
    co_return;
  }
  if (!alive) co_return;
  // With no factors there is nothing to ask about. A reload brings the tile in line with the
  // server instead.
  if (ids.empty()) {
    co_await load();
    co_return;
  }
  const bool confirmed = co_await widgets::showConfirmDialog(*this, texts().twoFactorDisableTitle(),
                                                             texts().twoFactorPasswordOnlyHint(),
                                                             texts().disable(), std::nullopt, true);
  if (!alive || !confirmed) co_return;
  // removeAllFactors gets the ids already read and an unenroll call for each; it returns error
  // texts, and the first one is logged.
  const auto errors =
      co_await removeAllFactors([ids]() -> platform::Task<std::vector<std::string>> { co_return ids; },
                                [&auth](std::string id) { return auth.unenrollFactor(std::move(id)); });
  if (!alive) co_return;
  if (!errors.empty()) {
    log::line("account", "disable 2fa failed: " + errors.front());
    say(texts().twoFactorDisableFailed());
  }
  // The page reloads after success and after failure alike, so the tile shows what the server now
  // holds.
  co_await load();
}

void AccountPage::showPasswordSheet() {
  auto* shell = widgets::AppShell::of(*this);
  if (!shell) return;
  auto* sheet = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  sheet->set_name("tamlo-account-password-sheet");
  auto* password = Gtk::make_managed<accounts::AuthField>(accounts::AuthField::Options{
      .label = texts().resetNewPasswordTitle(),
      .name = "tamlo-account-new-password",
      .obscure = true,
      .eyeButton = true,
      .validator = [](const std::string& s) { return accounts::checkNewPassword(s, texts()); }});
  auto* confirmation = Gtk::make_managed<accounts::AuthField>(
      accounts::AuthField::Options{.label = texts().resetConfirmPasswordLabel(),
                                   .name = "tamlo-account-confirm-password",
                                   .obscure = true,
                                   .eyeButton = true,
                                   .validator = [password](const std::string& s) {
                                     // The confirmation is checked against the password field's
                                     // text at the moment of validation, not at build time.
                                     return accounts::checkConfirmation(s, password->text(), true, texts());
                                   }});
  sheet->pack_start(*makeLabel(texts().accountPasswordChange(), PaletteRole::textStrong, 16, true), false,
                    false);
  sheet->pack_start(*password, false, false);
  sheet->pack_start(*confirmation, false, false);
  sheet->pack_start(*Gtk::make_managed<accounts::AuthButton>(
                        texts().resetSavePasswordButton(), "tamlo-account-password-save",
                        [this, shell, password, confirmation] {
                          // A single & runs both validators, so both fields show their errors at
                          // once.
                          const bool ok = password->validate() & confirmation->validate();
                          if (!ok) return;
                          // The password is read before the sheet closes, and the change then runs
                          // in the background.
                          std::string value = password->text();
                          shell->closeSheet();
                          spawn(changePassword(std::move(value)), "account");
                        }),
                    false, false);
  showPageSheet(*shell, sheet);
}

platform::Task<void> AccountPage::changePassword(std::string password) {
  const platform::AliveToken alive = lifetime_.token();
  const std::exception_ptr failure =
      co_await accounts::failureOf(deps_.auth->updatePassword(std::move(password)));
  if (!alive) co_return;
  say(failure ? accounts::failureText(failure, texts().resetSaveError(), texts())
              : texts().accountPasswordChanged());
}

void AccountPage::buildTeams() {
  // Without a maker, or when it returns no widget, the section is left out, heading included.
  if (!deps_.makeTeamsSection) return;
  Gtk::Widget* section = deps_.makeTeamsSection();
  if (!section) return;
  auto& col = column();
  col.pack_start(*makeSectionHeader(texts().sectionTeams()), false, false);
  col.pack_start(*section, false, false);
}

void AccountPage::buildDataAndAccount() {
  auto& col = column();
  col.pack_start(*makeSectionHeader(texts().sectionDataAccount()), false, false);
  buildMail();
  TileSpec keys{"tamlo-account-api-keys", "dialog-password-symbolic", texts().apiKeysTitle(),
                texts().apiKeysSubtitle(), PaletteRole::accent};
  keys.chevron = true;
  keys.colourClass = kCssViolet;
  keys.onTap = [this] {
    // Without a backend the keys tile does nothing when tapped; the apps tile below behaves the
    // same.
    if (deps_.backend)
      pushPage(Gtk::make_managed<ApiKeysPage>(*deps_.backend, deps_.openUrl, deps_.apiDocsUrl));
  };
  col.pack_start(*makeTile(keys), false, false);
  TileSpec apps{"tamlo-account-connected-apps", "applications-system-symbolic", texts().connectedAppsTitle(),
                texts().connectedAppsSubtitle(), PaletteRole::accent};
  apps.chevron = true;
  apps.colourClass = kCssViolet;
  apps.onTap = [this] {
    if (deps_.backend) pushPage(Gtk::make_managed<ConnectedAppsPage>(*deps_.backend, deps_.mcpEndpoint));
  };
  col.pack_start(*makeTile(apps), false, false);
  struct DataTile {
    const char* name;
    const char* icon;
    std::string title, subtitle;
    PaletteRole accent;
    const char* colourClass;
    // Each tile's action returns a task that is spawned on tap.
    std::function<platform::Task<void>()> run;
  };
  const DataTile data[] = {
      {"tamlo-account-import-external", "mail-send-receive-symbolic", texts().importExternalTitle(),
       texts().importExternalSubtitle(), PaletteRole::accent, kCssCyan, [this] { return importExternal(); }},
      {"tamlo-account-import-data", "document-open-symbolic", texts().importDataTitle(),
       texts().importDataSubtitle(), PaletteRole::accent, nullptr, [this] { return importData(); }},
      {"tamlo-account-export-data", "document-save-symbolic", texts().exportDataTitle(),
       texts().accountDeleteExportSubtitle(), PaletteRole::textMuted, nullptr,
       [this] { return exportData(false); }}};
  for (const auto& tile : data) {
    TileSpec spec{tile.name, tile.icon, tile.title, tile.subtitle, tile.accent};
    spec.colourClass = tile.colourClass;
    spec.chevron = true;
    // Without data ports a tap shows a message instead of opening a dialog.
    spec.onTap = [this, run = tile.run] {
      if (deps_.data)
        spawn(run(), "account");
      else
        say(texts().dataActionNotAvailable());
    };
    col.pack_start(*makeTile(spec), false, false);
  }
  TileSpec del{"tamlo-account-delete", "user-trash-symbolic", texts().accountDeleteTitle(),
               texts().accountDeleteSubtitle(), PaletteRole::destructive};
  // Deleting runs through the export flow with deletion on: confirm, export, delete, then sign
  // out.
  del.onTap = [this] {
    if (deps_.data)
      spawn(exportData(true), "account");
    else
      say(texts().accountDeleteUnavailable());
  };
  col.pack_start(*makeTile(del), false, false);
}

void AccountPage::buildMail() {
  const std::string userId = sessionUserId();
  // The mail card needs both a backend and a signed-in user.
  if (!deps_.backend || userId.empty()) return;
  // Mail data loads once per user id, not on every rebuild; mailUser_ remembers whose data is
  // loaded or loading.
  if (mailUser_ != userId) {
    mailUser_ = userId;
    spawn(loadMail(userId), "mail");
  }
  auto& col = column();
  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  card->set_name("tamlo-account-mail");
  card->get_style_context()->add_class("tamlo-account-card");
  auto* head = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  auto* at = Gtk::make_managed<Gtk::Image>();
  at->set_from_icon_name("mail-unread-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
  head->pack_start(*at, false, false);
  auto* titles = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  titles->pack_start(*makeLabel(texts().mailSectionTitle(), PaletteRole::textStrong, 14, true), false, false);
  // A dash stands in until the address is known, or when it could not be read.
  auto* address = makeLabel(mailAddress_.value_or("—"), PaletteRole::textBody, 12);
  address->set_name("tamlo-account-mail-address");
  address->set_selectable(true);
  address->get_style_context()->add_class("monospace");
  titles->pack_start(*address, false, false);
  head->pack_start(*titles, true, true);
  auto* copy = Gtk::make_managed<Gtk::Button>();
  copy->set_name("tamlo-account-mail-copy");
  copy->set_image_from_icon_name("edit-copy-symbolic", Gtk::ICON_SIZE_BUTTON);
  // An icon button: flat, so every theme draws its icon on the card.
  copy->set_relief(Gtk::RELIEF_NONE);
  copy->set_tooltip_text(texts().mailCopyAddress());
  copy->set_sensitive(mailAddress_.has_value());
  copy->signal_clicked().connect([this] {
    if (!mailAddress_) return;
    Gtk::Clipboard::get()->set_text(*mailAddress_);
    // The confirmation stays for 2000 ms.
    accounts::showAuthMessage(*this, texts().mailAddressCopied(), 2000);
  });
  head->pack_end(*copy, false, false);
  card->pack_start(*head, false, false);
  card->pack_start(*makeLabel(texts().mailSectionSubtitle(), PaletteRole::textMuted, 12), false, false);

  auto* expander = Gtk::make_managed<Gtk::Expander>(texts().mailBlocklistTitle());
  expander->set_name("tamlo-account-blocklist");
  expander->set_expanded(blockedExpanded_);
  // The open state lives in a member, so a rebuild keeps the list open or closed as the user left
  // it.
  expander->property_expanded().signal_changed().connect(
      [this, expander] { blockedExpanded_ = expander->get_expanded(); });
  auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  // No list means it is not loaded yet and shows a spinner; an empty list shows the "nobody
  // blocked" text.
  if (!blocked_) {
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->start();
    list->pack_start(*spinner, false, false);
  } else if (blocked_->empty()) {
    list->pack_start(*makeLabel(texts().mailBlocklistEmpty(), PaletteRole::textFaint, 13), false, false);
  }
  for (const std::string& sender : blocked_.value_or(std::vector<std::string>{})) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    row->pack_start(*makeLabel(sender, PaletteRole::textBody, 13), true, true);
    auto* remove = Gtk::make_managed<Gtk::Button>();
    remove->set_relief(Gtk::RELIEF_NONE);
    remove->set_image_from_icon_name("edit-delete-symbolic", Gtk::ICON_SIZE_BUTTON);
    remove->set_tooltip_text(texts().mailUnblockSenderTooltip());
    remove->get_accessible()->set_name(texts().mailUnblockSenderTooltip());
    // Each row captures its own address; the unblock runs in the background and rebuilds when
    // done.
    remove->signal_clicked().connect([this, sender] { spawn(unblock(sender), "mail"); });
    row->pack_end(*remove, false, false);
    list->pack_start(*row, false, false);
  }
  expander->add(*list);
  card->pack_start(*expander, false, false);
  col.pack_start(*card, false, false);
  for (auto [flag, title, subtitle, name] :
       {std::tuple{notifyFlag_.get(), texts().mailNotifyNewTask(), std::string(),
                   "tamlo-account-mail-notify"},
        std::tuple{summaryFlag_.get(), texts().mailAiSummary(), texts().mailAiSummaryHint(),
                   "tamlo-account-mail-summary"}}) {
    ProfileFlag* bound = flag;
    // The flags exist only once loadMail has created them; until then their switches are left out.
    if (!bound) continue;
    // The switch shows the flag's shown value and enabled state, and a toggle is handed to the
    // flag.
    col.pack_start(*makeSwitchTile({name, "", title, subtitle, bound->shown(), bound->enabled(),
                                    [bound](bool v) { bound->toggle(v); }}),
                   false, false);
  }
}

platform::Task<void> AccountPage::loadMail(std::string userId) {
  const platform::AliveToken alive = lifetime_.token();
  AccountBackend& backend = *deps_.backend;
  // The old address and list are cleared first, so another user's data never shows while the new
  // data loads.
  mailAddress_.reset();
  blocked_.reset();
  // Each flag starts from its column's fallback value and writes through writeFlag. Changes
  // rebuild the page; write errors are logged under the column name and reported once.
  auto makeFlag = [this, &backend, userId](MailFlag which) {
    return std::make_unique<ProfileFlag>(
        fallbackOf(which),
        [&backend, userId, which](bool value) { return backend.writeFlag(userId, which, value); },
        ProfileFlag::Callbacks{[this] { scheduleRebuild(); },
                               [this, which](const std::string& error) {
                                 log::line("mail",
                                           std::string("update ") + columnOf(which) + " failed: " + error);
                                 say(texts().mailSettingSaveFailed());
                               }});
  };
  notifyFlag_ = makeFlag(MailFlag::notifyNewTask);
  summaryFlag_ = makeFlag(MailFlag::aiSummary);
  for (MailFlag which : {MailFlag::notifyNewTask, MailFlag::aiSummary}) {
    std::optional<bool> value;
    try {
      // A read that fails leaves the value empty, and the flag is told it loaded nothing.
      value = co_await backend.readFlag(userId, which);
    } catch (const std::exception& e) {
      log::line("mail", std::string("fetch ") + columnOf(which) + " failed: " + e.what());
    }
    // Results are dropped when the page closed or another user's mail took over meanwhile.
    if (!alive || mailUser_ != userId) co_return;
    (which == MailFlag::notifyNewTask ? notifyFlag_ : summaryFlag_)->loaded(value);
  }
  // The flags, the address and the blocked list each fail on their own, so one failure leaves the
  // others to load.
  try {
    auto address = co_await backend.mailAddress(userId);
    if (!alive || mailUser_ != userId) co_return;
    // A failed read leaves the address reset, so the card shows the dash and copy stays disabled.
    mailAddress_ = std::move(address);
  } catch (const std::exception& e) {
    log::line("mail", "addressFor(" + userId + ") failed: " + e.what());
  }
  try {
    auto senders = co_await backend.blockedSenders(userId);
    if (!alive || mailUser_ != userId) co_return;
    blocked_ = std::move(senders);
  } catch (const std::exception& e) {
    log::line("mail", std::string("loadBlocklist failed: ") + e.what());
  }
  // A single rebuild at the end shows the address and list together.
  if (alive) scheduleRebuild();
}

platform::Task<void> AccountPage::unblock(std::string address) {
  const platform::AliveToken alive = lifetime_.token();
  // The id of the user whose mail data the page last loaded; empty when none was.
  const std::string userId = mailUser_.value_or("");
  bool unblocked = true;
  try {
    co_await deps_.backend->unblockSender(userId, address);
  } catch (const std::exception& e) {
    log::line("mail", std::string("unblockSender failed: ") + e.what());
    unblocked = false;
  }
  if (!alive) co_return;
  // A failed unblock is reported, but the list is still read again below.
  if (!unblocked) say(texts().mailUnblockFailed());
  // The list shown until the new one arrives, and kept when it cannot be
  // read: an empty list would claim that nobody is blocked.
  std::optional<std::vector<std::string>> shown = std::move(blocked_);
  // Clearing the list shows the spinner while the new one is read.
  blocked_.reset();
  scheduleRebuild();
  try {
    auto senders = co_await deps_.backend->blockedSenders(userId);
    if (!alive) co_return;
    blocked_ = std::move(senders);
  } catch (const std::exception& e) {
    log::line("mail", std::string("loadBlocklist failed: ") + e.what());
    if (!alive) co_return;
    // When the unblock worked but the reload failed, the address is taken out of the old list.
    // Unblocking a from [a, b] leaves [b].
    if (shown && unblocked) std::erase(*shown, address);
    blocked_ = std::move(shown);
  }
  scheduleRebuild();
}

void AccountPage::buildLegal() {
  auto& col = column();
  col.pack_start(*makeSectionHeader(texts().sectionLegal()), false, false);
  // Without a language source the English addresses are used.
  const std::string language = deps_.shownLanguage ? deps_.shownLanguage() : "en";
  const std::vector<std::tuple<LegalPage, std::string, std::string, std::string>> pages = {
      {LegalPage::privacyPolicy, "security-medium-symbolic", texts().legalPrivacyPolicy(), "privacy"},
      {LegalPage::termsOfUse, "text-x-generic-symbolic", texts().legalTermsOfUse(), "terms"},
      {LegalPage::disclaimer, "dialog-information-symbolic", texts().legalDisclaimer(), "disclaimer"}};
  for (const auto& [page, icon, title, key] : pages) {
    // Each page's address depends on the shown language, and the address itself is the tile's
    // subtitle.
    const std::string url = legalAddressFor(deps_.legal, page, language);
    TileSpec tile{"tamlo-account-legal-" + key, icon, title, url};
    tile.chevron = true;
    tile.onTap = [this, url] { spawn(openLegal(url), "account"); };
    col.pack_start(*makeTile(tile), false, false);
  }
}

platform::Task<void> AccountPage::openLegal(std::string url) {
  const platform::AliveToken alive = lifetime_.token();
  bool opened = false;
  // Addresses come from settings; still only web addresses leave the app.
  if (isWebAddress(url) && deps_.openUrl) {
    try {
      opened = co_await deps_.openUrl(url);
    } catch (const std::exception& e) {
      log::line("account", std::string("open failed: ") + e.what());
    }
  }
  // Whenever nothing was opened (not a web address, no opener, a failure or a false answer), the
  // address is shown as a message instead.
  if (alive && !opened) say(url);
}

void AccountPage::buildFooter() {
  auto& col = column();
  if (!deps_.version.empty()) {
    auto* version = makeLabel(texts().accountVersion(deps_.version), PaletteRole::textFaint, 12);
    version->set_xalign(0.5);
    // The whole line takes taps: the hidden way to the diagnostics page.
    auto* line = Gtk::make_managed<Gtk::EventBox>();
    line->set_name("tamlo-account-version");
    line->set_margin_top(12);
    line->add(*version);
    line->add_events(Gdk::BUTTON_PRESS_MASK);
    line->signal_button_press_event().connect([this](GdkEventButton* event) {
      // Only single presses of the primary button count. Monotonic microseconds become
      // milliseconds for the tap counter, and diagnostics open when tap() returns true.
      if (event->type == GDK_BUTTON_PRESS && event->button == 1 &&
          versionTaps_.tap(g_get_monotonic_time() / 1000))
        openDiagnostics();
      // Returning true keeps the press from going on to the widgets below.
      return true;
    });
    col.pack_start(*line, false, false);
  }
  auto* hint = makeLabel(texts().accountShortcutHint(), PaletteRole::textVeryFaint, 11);
  hint->set_xalign(0.5);
  col.pack_start(*hint, false, false);
}

// The picture once it is loaded (a person until then), with a badge that
// says what a tap does.
Gtk::Widget* AccountPage::makeAvatarFace(bool hasPicture) {
  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  const std::string url = hasPicture ? *user_->avatarUrl : std::string();
  // A load starts only when the URL differs from the one last asked for and a storage path exists.
  // loadAvatarPicture records the URL at once, so later rebuilds do not start it again.
  if (hasPicture && url != avatarPictureUrl_ && user_->avatarPath)
    spawn(loadAvatarPicture(url, *user_->avatarPath), "account");
  // A loaded picture is shown only for the URL it was loaded for. After a change the placeholder
  // shows until the new one arrives.
  if (hasPicture && avatarPicture_ && url == avatarPictureUrl_) {
    auto* face = Gtk::make_managed<AvatarFace>(avatarPicture_);
    face->set_name("tamlo-account-avatar-picture");
    overlay->add(*face);
  } else {
    auto* person = Gtk::make_managed<Gtk::Image>();
    person->set_from_icon_name("avatar-default-symbolic", Gtk::ICON_SIZE_DIALOG);
    person->set_size_request(kAvatarSide, kAvatarSide);
    overlay->add(*person);
  }
  auto* badge = Gtk::make_managed<Gtk::Image>();
  badge->set_from_icon_name(hasPicture ? "document-edit-symbolic" : "list-add-symbolic", Gtk::ICON_SIZE_MENU);
  badge->set_halign(Gtk::ALIGN_END);
  badge->set_valign(Gtk::ALIGN_END);
  badge->get_style_context()->add_class("tamlo-account-avatar-badge");
  overlay->add_overlay(*badge);
  return overlay;
}

platform::Task<void> AccountPage::loadAvatarPicture(std::string url, std::string path) {
  const platform::AliveToken alive = lifetime_.token();
  // The URL is recorded and the old picture dropped before any await. That is how makeAvatarFace
  // and the checks below know which request is current.
  avatarPictureUrl_ = url;
  avatarPicture_.reset();
  if (!deps_.fetchAvatar) co_return;
  const std::optional<std::string> bytes = co_await deps_.fetchAvatar(std::move(path));
  // A newer picture may have been asked for meanwhile.
  if (!alive || avatarPictureUrl_ != url || !bytes || bytes->size() > kAvatarMaxBytes) co_return;
  auto picture = co_await decodeAvatarOffMainLoop(std::move(*bytes));
  if (!alive || avatarPictureUrl_ != url) co_return;
  avatarPicture_ = std::move(picture);
  // Only a decoded picture triggers a rebuild; a failed decode keeps the placeholder.
  if (avatarPicture_) scheduleRebuild();
}

void AccountPage::openDiagnostics() {
  // An injected diagnostics page takes precedence; otherwise the report is built from the page's
  // own state.
  if (deps_.makeAdDiagnosticsPage) {
    pushPage(deps_.makeAdDiagnosticsPage());
    return;
  }
  const auto* user = deps_.auth ? deps_.auth->currentUser() : nullptr;
  DiagnosticsInfo info{.version = deps_.version,
                       .backendUrl = deps_.backendUrl,
                       .userId = user ? std::optional<std::string>(user->id) : std::nullopt,
                       .twoFactor = twoFactor_,
                       .language = texts().localeName(),
                       .theme = themeLabel(deps_.settings.themeMode())};
  pushPage(Gtk::make_managed<DiagnosticsPage>(diagnosticsReport(info)));
}

platform::Task<void> AccountPage::pickAvatar() {
  const platform::AliveToken alive = lifetime_.token();
  if (!deps_.pickImagePath) co_return;
  const std::optional<std::string> path = co_await deps_.pickImagePath();
  if (!alive || !path) co_return;
  const std::optional<std::string> bytes = readUpTo(*path, kAvatarMaxBytes);
  // A file that cannot be opened ends here without a message.
  if (!bytes) co_return;
  // readUpTo returns at most one byte more than the cap, so any size over it means the file is too
  // large.
  if (bytes->size() > kAvatarMaxBytes) {
    say(texts().avatarTooLarge());
    co_return;
  }
  // The content decides what the file is, never its name.
  const std::optional<std::string> extension = imageExtensionOf(*bytes);
  if (!extension) {
    say(texts().avatarUploadFailed());
    co_return;
  }
  // The busy flag shows the spinner and blocks further taps until the upload ends.
  avatarBusy_ = true;
  scheduleRebuild();
  // Decoded before it is sent: a picture nobody could be shown is refused
  // here rather than stored for every device to choke on.
  auto picture = co_await decodeAvatarOffMainLoop(*bytes);
  if (!alive) co_return;
  if (!picture) {
    avatarBusy_ = false;
    say(texts().avatarUnreadable());
    scheduleRebuild();
    co_return;
  }
  // Upload returns the new picture's URL, or none when it failed.
  const std::optional<std::string> url = co_await deps_.auth->uploadAvatar(*bytes, *extension);
  if (!alive) co_return;
  avatarBusy_ = false;
  if (url) {
    // The profile is taken from the auth service's cache, and the new URL is taken from the
    // upload's answer.
    user_ = deps_.auth->cachedUser();
    // The bytes just sent are the picture: no need to fetch them back.
    avatarPictureUrl_ = *url;
    avatarPicture_ = std::move(picture);
  } else {
    say(texts().avatarUploadFailed());
  }
  scheduleRebuild();
}

platform::Task<void> AccountPage::removeAvatar() {
  const platform::AliveToken alive = lifetime_.token();
  // The spinner shows during removal; afterwards the profile comes from the auth service's cache.
  avatarBusy_ = true;
  scheduleRebuild();
  co_await deps_.auth->removeAvatar();
  if (!alive) co_return;
  avatarBusy_ = false;
  user_ = deps_.auth->cachedUser();
  scheduleRebuild();
}

platform::Task<void> AccountPage::saveDisplayName() {
  // A second save while one is running is ignored; the field and the button stay disabled until it
  // ends.
  if (displayNameSaving_) co_return;
  const platform::AliveToken alive = lifetime_.token();
  displayNameSaving_ = true;
  displayName_.set_sensitive(false);
  displayNameSave_.hide();
  const bool saved = co_await deps_.auth->updateDisplayName(displayName_.get_text());
  // After a stored name the profile reloads before the field is released.
  if (saved) co_await load();
  if (!alive) co_return;
  displayNameSaving_ = false;
  displayName_.set_sensitive(true);
  // The trimmed text becomes the stored name: "  Ana " gives "Ana", and the save button stays
  // hidden until the text differs again.
  if (saved) displayNameInitial_ = std::string(trimText(displayName_.get_text().raw()));
  // After a failure the save button shows again, so the same text can be sent once more.
  displayNameSave_.set_visible(!saved);
  say(saved ? texts().displayNameSaved() : texts().displayNameSaveFailed());
}

platform::Task<void> AccountPage::saveSignature() {
  if (signatureSaving_) co_return;
  const platform::AliveToken alive = lifetime_.token();
  signatureSaving_ = true;
  // Setting the flag and then refreshing hides the save button and starts the spinner before the
  // save goes out.
  onSignatureEdited();
  const std::string json = signatureView_.content();
  // An empty or blank signature is stored as none.
  const bool blank = trimText(signatureView_.get_buffer()->get_text().raw()).empty();
  // Named, not built inside the co_await: GCC 12 destroys a conditional's
  // temporary there twice.
  std::optional<std::string> stored;
  if (!blank) stored = json;
  const bool saved = co_await deps_.auth->updateMailSignature(stored);
  if (!alive) co_return;
  signatureSaving_ = false;
  if (saved) {
    // The editor's JSON becomes the saved copy even when none was stored, so the save button
    // hides. signature_ follows what was stored, so load() does not replace the editor with it.
    savedSignature_ = json;
    signature_ = std::move(stored);
  }
  onSignatureEdited();
  say(saved ? texts().mailSignatureSaved() : texts().mailSignatureSaveFailed());
}

platform::Task<void> AccountPage::signOut() {
  AuthService* auth = deps_.auth;
  // Unsent changes wait for this account; the user decides knowing that.
  if (const std::size_t unsent = deps_.unsentChanges ? deps_.unsentChanges() : 0; unsent > 0) {
    auto alive = lifetime_.token();
    const bool confirmed = co_await widgets::showConfirmDialog(
        *this, texts().signOutUnsentTitle(static_cast<int64_t>(unsent)), texts().signOutUnsentBody(),
        texts().signOutAnyway(), std::nullopt, true);
    if (!confirmed || !alive) co_return;
  }
  // The page is popped before the sign-out is awaited.
  accounts::popPage(*this);
  // Every session of the user ends, on the server as well.
  co_await auth->signOut();
}

}  // namespace tamlo::account
