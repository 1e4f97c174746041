/*
 * Builds the page for sharing one list: a link card with its switches and actions, an invite card
 * with an address field, suggestions and a permission choice, and one card per member. The page
 * keeps the list's share config in config_ and rebuilds every card from it. Rebuilds go through
 * scheduleRebuild on an idle callback, so several changes in one turn lead to one rebuild. Each
 * server call runs through change, which marks the page busy, shows a localized error on failure,
 * and applies the answer to config_ only on success. Coroutines check a lifetime token after each
 * await, and a focus path recorded by widget names is put back after each rebuild.
 */
#include "sharing/share_settings_page.h"

#include "l10n/app_texts.h"
#include "l10n/failure_text.h"
#include "l10n/text_case.h"
#include "platform/log.h"
#include "sharing/share_settings_rules.h"
#include "sharing/sharing_css_gtk.h"
#include "theme/theme_css.h"
#include "widgets/app_shell.h"
#include "widgets/page_chrome.h"
#include "widgets/rules/display_text.h"

namespace tamlo::sharing {
namespace {

using models::SharedListMember;
using models::SharePermissions;
using theme::PaletteRole;

// Addresses and the list's title may come from other people.
Gtk::Label* label(const std::string& text, PaletteRole role, const char* extraClass = nullptr) {
  // Text goes through displayText before it is shown. Wrapping is on here, and callers turn it off
  // for labels that must stay on one line and ellipsize.
  auto* l = Gtk::make_managed<Gtk::Label>(widgets::displayText(text));
  l->set_xalign(0);
  l->set_line_wrap(true);
  // An address is one long word: break it rather than widen the page.
  l->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  l->get_style_context()->add_class(theme::cssForegroundClass(role));
  if (extraClass) l->get_style_context()->add_class(extraClass);
  return l;
}

Gtk::Image* icon(const char* name, PaletteRole role) {
  auto* i = Gtk::make_managed<Gtk::Image>();
  i->set_from_icon_name(name, Gtk::ICON_SIZE_BUTTON);
  i->get_style_context()->add_class(theme::cssForegroundClass(role));
  return i;
}

Gtk::Button* iconButton(const char* name, const std::string& tooltip, const std::string& widgetName) {
  auto* b = Gtk::make_managed<Gtk::Button>();
  b->set_image_from_icon_name(name, Gtk::ICON_SIZE_BUTTON);
  b->set_relief(Gtk::RELIEF_NONE);
  b->set_tooltip_text(tooltip);
  b->set_name(widgetName);
  return b;
}

Gtk::Box* card() {
  auto* c = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  c->get_style_context()->add_class(kShareCardClass);
  return c;
}

Gtk::Label* sectionTitle(const std::string& text) {
  // Section titles are upper-cased by the rules of the active texts and drawn in the faint colour.
  return label(l10n::upperCase(ui::texts(), text), PaletteRole::textFaint, kShareSectionClass);
}

// The two permission segments; `readOnly` is the one shown selected.
Gtk::Box* permissionSegments(bool readOnly, const std::string& namePrefix, std::function<void(bool)> choose) {
  const auto& t = ui::texts();
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  row->set_homogeneous(true);
  // Each entry pairs a permission value (true for read only) with its icon name and label. The
  // segment whose value equals readOnly starts selected.
  const std::pair<bool, std::pair<const char*, std::string>> segments[] = {
      {true, {"view-reveal-symbolic", t.permReadOnly()}},
      {false, {"document-edit-symbolic", t.permReadEdit()}}};
  for (const auto& [value, look] : segments) {
    auto* b = Gtk::make_managed<widgets::SegmentedChoice>(look.first, look.second, value == readOnly,
                                                          [choose, value] { choose(value); });
    // The names end in read-only or read-edit, so a focus path can find the same segment again
    // after a rebuild.
    b->set_name(namePrefix + (value ? "read-only" : "read-edit"));
    row->pack_start(*b, true, true);
  }
  return row;
}

struct StatusLook {
  const char* icon;
  PaletteRole role;
  std::string text;
};

StatusLook statusLook(const std::string& status) {
  const auto& t = ui::texts();
  // memberStatusLook turns the server's status text into one of four looks.
  switch (memberStatusLook(status)) {
    case MemberStatusLook::pending:
      return {"alarm-symbolic", PaletteRole::textFaint, t.shareInvitePending()};
    case MemberStatusLook::declined:
      return {"action-unavailable-symbolic", PaletteRole::destructive, t.shareInviteDeclined()};
    case MemberStatusLook::left:
      return {"system-log-out-symbolic", PaletteRole::statusWarn, t.shareInviteLeft()};
    case MemberStatusLook::active:
      break;
  }
  // The active look. The switch only breaks out for that case, so every path ends in a return.
  return {"tamlo-check-circle-symbolic", PaletteRole::statusPositive, t.shareInviteActive()};
}

// Keeps what a call answers, for the step that applies it.
template <typename T>
platform::Task<void> storeInto(platform::Task<T> call, std::shared_ptr<T> out) {
  *out = co_await std::move(call);
}

SharePermissions preset(bool readOnly) {
  // true gives the read-only preset; false gives read-and-edit.
  return readOnly ? SharePermissions::readOnly() : SharePermissions::readAndEdit();
}

}  // namespace

ShareSettingsPage::ShareSettingsPage(ShareSettingsDependencies deps)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), deps_(std::move(deps)) {
  installSharingCss();
  set_name("tamlo-share-settings-page");
  get_style_context()->add_class(theme::kCssPage);
  get_style_context()->add_class(theme::cssBackgroundClass(PaletteRole::bg));
  address_.set_name("tamlo-share-address");
  address_.set_placeholder_text(ui::texts().emailAddressHint());
  address_.set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
  address_.set_icon_from_icon_name("mail-unread-symbolic");
  // Each change to the typed text filters the suggestions again.
  address_.signal_changed().connect([this] { fillSuggestions(); });
  suggestions_.set_name("tamlo-share-suggestions");
  body_.set_border_width(16);
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(body_);
  // The toplevel window is only known once the page sits in a hierarchy, so the focus watch is
  // connected again on every hierarchy change.
  signal_hierarchy_changed().connect([this](Gtk::Widget*) { followFocus(); });
  // This first rebuild runs before either load below finishes. The loads run detached and report
  // back through scheduleRebuild and fillSuggestions.
  rebuild();
  load().detach("share");
  loadPreviousInvitees().detach("share");
}

ShareSettingsPage::~ShareSettingsPage() {
  // Both connections are cut first, so neither a queued idle rebuild nor a focus callback runs on
  // a page being destroyed.
  pendingRebuild_.disconnect();
  focusWatch_.disconnect();
  detachKeptWidgets();
}

// The field and its suggestions outlive every rebuild (they keep the typed
// text and the focus): take them out before the cards around them go.
void ShareSettingsPage::detachKeptWidgets() {
  if (auto* parent = address_.get_parent()) parent->remove(address_);
  if (auto* parent = suggestions_.get_parent()) parent->remove(suggestions_);
}

platform::Task<void> ShareSettingsPage::load() {
  // alive is checked after each await before any member of the page is touched.
  auto alive = lifetime_.token();
  std::optional<models::SharedListConfig> found;
  try {
    found = co_await deps_.sharing.getConfig(deps_.listId);
  } catch (const std::exception& e) {
    // Shown as a list that is not shared yet; the first change makes it.
    log::line("share", std::string("settings not loaded: ") + e.what());
  }
  if (!alive) co_return;
  // A failed read leaves found empty, so config_ becomes none and the list shows as unshared.
  // loading_ ends either way.
  config_ = std::move(found);
  loading_ = false;
  scheduleRebuild();
}

platform::Task<void> ShareSettingsPage::loadPreviousInvitees() {
  auto alive = lifetime_.token();
  std::vector<std::string> previous;
  try {
    previous = co_await deps_.sharing.getPreviousInvitees();
  } catch (const std::exception& e) {
    log::error("sharing", "previous invitees not read", e.what());
    co_return;  // suggestions are a convenience
  }
  if (!alive) co_return;
  previous_ = std::move(previous);
  // The suggestions are refilled directly, not through a rebuild, because their box outlives
  // rebuilds.
  fillSuggestions();
}

void ShareSettingsPage::beginBusy() {
  busy_ = true;
  // busy_ makes the next rebuild disable the switches and send buttons and show the header
  // spinner.
  scheduleRebuild();
}

void ShareSettingsPage::endBusy() {
  busy_ = false;
  scheduleRebuild();
}

void ShareSettingsPage::showSnack(widgets::SnackBar bar) {
  auto* shell = widgets::AppShell::of(*this);
  // A page outside an app shell passes null to showSnackBarSafely.
  widgets::showSnackBarSafely(shell ? &shell->snackBars() : nullptr, std::move(bar));
}

void ShareSettingsPage::showError(const std::string& text) {
  widgets::SnackBar bar;
  bar.text = text;
  bar.styleClass = kShareErrorSnackClass;
  showSnack(std::move(bar));
}

void ShareSettingsPage::showSuccess(const std::string& text) {
  widgets::SnackBar bar;
  bar.text = text;
  // Success notices last 2000 ms, while errors keep the default duration.
  bar.durationMs = 2000;
  bar.styleClass = kShareSuccessSnackClass;
  showSnack(std::move(bar));
}

platform::Task<bool> ShareSettingsPage::ensureConfig() {
  // The config is created only when the page has none yet. On success the created config becomes
  // config_ through the applied step.
  if (config_) co_return true;
  auto made = std::make_shared<models::SharedListConfig>();
  // storeInto fills made only when the call succeeds, and change runs applied only then, so
  // config_ never receives a default-built config.
  std::function<void()> applied = [this, made] { config_ = *made; };
  co_return co_await change(storeInto(deps_.sharing.getOrCreate(deps_.listId), made), std::move(applied));
}

void ShareSettingsPage::setReadOnlyChoice(bool readOnly) {
  readOnly_ = readOnly;
  scheduleRebuild();
}

// Runs one server call with the page busy. The caller's storeInto target keeps the answer, and
// applied copies it into the page only after a success and only while the page is alive.
platform::Task<bool> ShareSettingsPage::change(platform::Task<void> call, std::function<void()> applied) {
  auto alive = lifetime_.token();
  bool ok = false;
  beginBusy();
  try {
    co_await std::move(call);
    ok = true;
  } catch (const std::exception& e) {
    log::error("sharing", "share settings change failed", e.what());
    // The error notice is shown only while the page lives; the failure is logged either way.
    if (alive) showError(ui::texts().errorWithMessage(l10n::failureReason(ui::texts(), e)));
  }
  // A gone page returns false without endBusy, since busy_ belongs to the destroyed page.
  if (!alive) co_return false;
  if (ok && applied) applied();
  // endBusy runs after applied, so the rebuild it schedules shows the applied result.
  endBusy();
  co_return ok;
}

platform::Task<void> ShareSettingsPage::invite() {
  const auto& t = ui::texts();
  // The typed address goes through trimmedAddress, and that form is both checked and sent.
  const std::string typed = trimmedAddress(address_.get_text().raw());
  // Without a config there are no members to compare with, so only the address form can fail the
  // check.
  const auto check = checkInvite(typed, config_ ? config_->members : std::vector<SharedListMember>{});
  // Returning showError's result ends the invite right after the notice.
  if (check == InviteCheck::invalidAddress) co_return showError(t.validationInvalidEmail());
  if (check == InviteCheck::alreadyMember) co_return showError(t.shareAlreadyMember(typed));
  // The invite needs the config's id, so the config must exist first. A failed creation has
  // already shown its error.
  if (!co_await ensureConfig()) co_return;
  auto outcome = std::make_shared<InviteOutcome>();
  // Named first: GCC 12 destroys a capturing lambda made inside co_await twice.
  std::function<void()> applied = [this, outcome, typed] {
    address_.set_text("");
    config_->members.push_back(outcome->member);
    // After an invite, the permission choice falls back to read only.
    readOnly_ = true;
    // A stored invitation whose mail failed is not reported as sent.
    if (outcome->mailSent)
      showSuccess(ui::texts().invitationSentTo(typed));
    else
      showError(ui::texts().teamsInviteFailed());
  };
  // The permission sent is taken from readOnly_ as it stands when the call starts.
  co_await change(
      storeInto(deps_.sharing.inviteMember(config_->id, deps_.userId, typed, preset(readOnly_)), outcome),
      std::move(applied));
}

platform::Task<void> ShareSettingsPage::toggleLink(bool on) {
  // Switching the link on creates the config first if needed. The answer is a whole config, which
  // replaces config_.
  if (!co_await ensureConfig()) co_return;
  auto updated = std::make_shared<models::SharedListConfig>();
  std::function<void()> applied = [this, updated] { config_ = *updated; };
  // The current details choice is passed along, so switching the link keeps it.
  co_await change(storeInto(deps_.sharing.setLinkEnabled(config_->id, on, config_->linkWithDetails), updated),
                  std::move(applied));
}

platform::Task<void> ShareSettingsPage::toggleWithDetails(bool on) {
  // The details switch is only shown when a config with an enabled link exists, so this return is
  // only a guard.
  if (!config_) co_return;
  std::function<void()> applied = [this, on] {
    // config_ is checked again, because a load finishing meanwhile can set it to none.
    if (config_) config_->linkWithDetails = on;
  };
  co_await change(deps_.sharing.setLinkWithDetails(config_->id, on), std::move(applied));
}

void ShareSettingsPage::copyLink() {
  // With no token, or an empty one, there is nothing to copy; the copy button is disabled in that
  // case too.
  if (!config_ || !config_->linkToken || config_->linkToken->empty()) return;
  const std::string url = deps_.sharing.buildShareUrl(*config_->linkToken);
  // A copyText hook given in the dependencies takes precedence over the default clipboard.
  if (deps_.copyText)
    deps_.copyText(url);
  else
    Gtk::Clipboard::get()->set_text(url);
  showSuccess(ui::texts().linkCopied());
}

platform::Task<void> ShareSettingsPage::renewLink() {
  if (!config_) co_return;
  const auto& t = ui::texts();
  auto alive = lifetime_.token();
  auto* shell = widgets::AppShell::of(*this);
  // Confirmation needs the shell. Without it the link is left as it is.
  if (!shell) co_return;
  widgets::ConfirmDialogArgs question{.title = t.shareInvalidateLinkTitle(),
                                      .message = t.shareInvalidateLinkBody(),
                                      .confirmLabel = t.shareNewLink(),
                                      .cancelLabel = std::nullopt,
                                      .destructive = false,
                                      .warning = true};
  const bool confirmed = co_await shell->confirm(std::move(question));
  // The answer, the page and its config are all checked again, because the dialog awaited.
  if (!confirmed || !alive || !config_) co_return;
  auto token = std::make_shared<std::string>();
  std::function<void()> applied = [this, token] {
    // Only the token changes on success; the rest of config_ stays as it was.
    if (config_) config_->linkToken = *token;
  };
  co_await change(storeInto(deps_.sharing.rotateToken(config_->id), token), std::move(applied));
}

platform::Task<void> ShareSettingsPage::setMemberReadOnly(SharedListMember member, bool readOnly) {
  // member is taken by value, so this call keeps its own copy across the await. applied matches by
  // id because config_ may have been replaced meanwhile.
  std::function<void()> applied = [this, id = member.id, readOnly] {
    if (!config_) return;
    for (auto& m : config_->members)
      if (m.id == id) m = m.withPermissions(preset(readOnly));
  };
  co_await change(deps_.sharing.updatePermissions(member.id, preset(readOnly)), std::move(applied));
}

platform::Task<void> ShareSettingsPage::revoke(SharedListMember member) {
  const auto& t = ui::texts();
  auto alive = lifetime_.token();
  // Nothing is removed unless the user confirms and the page still exists after the dialog.
  const bool confirmed =
      co_await widgets::showConfirmDialog(*this, t.shareRevokeTitle(), t.shareRevokeBody(member.invitedEmail),
                                          t.shareRevokeConfirm(), std::nullopt, true);
  if (!confirmed || !alive) co_return;
  std::function<void()> applied = [this, id = member.id] {
    // The member is erased by id on success. A member already missing from config_ simply matches
    // nothing.
    if (config_) std::erase_if(config_->members, [&](const auto& m) { return m.id == id; });
  };
  co_await change(deps_.sharing.removeMember(member.id), std::move(applied));
}

platform::Task<void> ShareSettingsPage::resend(SharedListMember member) {
  // The success notice appears only when the resend call succeeded.
  std::function<void()> applied = [this] { showSuccess(ui::texts().shareResendSuccess()); };
  auto alive = lifetime_.token();
  co_await change(deps_.sharing.resendInvitation(member.id), std::move(applied));
  // The server reopens a declined or left invitation before the mail goes,
  // so its status is read back even when the mail failed; a failed read
  // keeps the members shown.
  if (!alive) co_return;
  std::optional<models::SharedListConfig> found;
  try {
    // The members are read back whether or not the resend succeeded.
    found = co_await deps_.sharing.getConfig(deps_.listId);
  } catch (const std::exception& e) {
    log::error("sharing", "members not read back after a resend", e.what());
  }
  // A gone page and a failed read both stop here and leave config_ as it was.
  if (!alive || !found) co_return;
  config_ = std::move(found);
  scheduleRebuild();
}

std::vector<std::string> ShareSettingsPage::shownSuggestions() const {
  // The shown suggestions come from the previous invitees, together with the typed text and the
  // current members.
  return inviteSuggestions(previous_, address_.get_text().raw(),
                           config_ ? config_->members : std::vector<SharedListMember>{});
}

void ShareSettingsPage::fillSuggestions() {
  // The old buttons are removed and deleted one by one before the new set is built.
  for (Gtk::Widget* child : suggestions_.get_children()) {
    suggestions_.remove(*child);
    delete child;
  }
  for (const auto& address : shownSuggestions()) {
    auto* b = Gtk::make_managed<Gtk::Button>();
    auto* look = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    look->pack_start(*icon("avatar-default-symbolic", PaletteRole::textMuted), false, false);
    auto* text = label(address, PaletteRole::textBody);
    // Cut in the middle: both the name and the domain stay in view.
    text->set_line_wrap(false);
    text->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
    look->pack_start(*text, true, true);
    b->add(*look);
    b->set_relief(Gtk::RELIEF_NONE);
    b->set_name("tamlo-share-suggestion");
    // A click fills the field, which fires signal_changed and so refills the suggestions for the
    // new text.
    b->signal_clicked().connect([this, address] { address_.set_text(address); });
    suggestions_.pack_start(*b, false, false);
  }
  suggestions_.show_all();
}

namespace {

bool ownName(const Gtk::Widget& w) {
  // Only widgets named with the tamlo-share- prefix count as steps of a focus path.
  return w.get_name().raw().starts_with("tamlo-share-");
}

// Depth-first search for the first widget with that name, starting with w itself.
Gtk::Widget* findByName(Gtk::Widget& w, const std::string& name) {
  if (w.get_name().raw() == name) return &w;
  if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
    for (Gtk::Widget* child : c->get_children())
      if (auto* found = findByName(*child, name)) return found;
  }
  return nullptr;
}

}  // namespace

void ShareSettingsPage::followFocus() {
  // The previous window's handler is dropped before a new one is connected, so a move between
  // windows leaves a single watch.
  focusWatch_.disconnect();
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel()))
    focusWatch_ = window->signal_set_focus().connect([this](Gtk::Widget* focused) { noteFocus(focused); });
}

void ShareSettingsPage::noteFocus(Gtk::Widget* focused) {
  // Losing the focus to a removed control is no choice of the user's.
  if (!focused || !focused->is_ancestor(*this)) return;
  // The path lists the page's own named widgets from the outermost in, e.g. a card
  // "tamlo-share-member-7" and then its segment "tamlo-share-member-read-only".
  std::vector<std::string> path;
  for (Gtk::Widget* w = focused; w && w != this; w = w->get_parent())
    if (ownName(*w)) path.insert(path.begin(), w->get_name().raw());
  focusPath_ = std::move(path);
}

void ShareSettingsPage::restoreFocus() {
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  // A dialog or another part of the window holds the keyboard: leave it there.
  if (focusPath_.empty() || !window || window->get_focus()) return;
  Gtk::Widget* target = this;
  for (const auto& name : focusPath_) {
    // Each name is searched under the previous match, so a member's segment is found inside that
    // member's card and not in another card.
    target = findByName(*target, name);
    // A step that no longer exists, such as a revoked member's card, leaves the focus where it is.
    if (!target) return;
  }
  // Disabled while busy: the next rebuild, once it is enabled again, tries again.
  if (!target->is_sensitive() || !target->get_can_focus()) return;
  // An entry regains focus without its text being selected, so typing carries on where it was.
  if (auto* entry = dynamic_cast<Gtk::Entry*>(target))
    entry->grab_focus_without_selecting();
  else
    target->grab_focus();
}

void ShareSettingsPage::scheduleRebuild() {
  // Only one idle rebuild is pending at a time; later calls fold into it.
  if (pendingRebuild_.connected()) return;
  pendingRebuild_ = Glib::signal_idle().connect([this] {
    rebuild();
    // Returning false removes the idle source after one run.
    return false;
  });
}

void ShareSettingsPage::close() {
  if (auto* shell = widgets::AppShell::of(*this)) {
    // Pops only when this page is on top, so a close after another page was pushed does nothing.
    if (shell->navigator().top() == this) shell->navigator().pop();
  }
}

Gtk::Widget* ShareSettingsPage::header() {
  const auto& t = ui::texts();
  auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  bar->set_name("tamlo-share-header");
  // Padded by its style, not a border width: the band reaches the page's edges.
  bar->get_style_context()->add_class(kShareHeaderClass);
  bar->get_style_context()->add_class(theme::cssBackgroundClass(PaletteRole::surface2));
  auto* back = iconButton("go-previous-symbolic", t.backTooltip(), "tamlo-share-back");
  back->signal_clicked().connect([this] { close(); });
  bar->pack_start(*back, false, false);
  auto* titles = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  titles->pack_start(*label(t.shareSettingsTitle(), PaletteRole::textStrong, theme::kCssDialogTitle), false,
                     false);
  auto* listTitle = label(deps_.listTitle, PaletteRole::textMuted);
  listTitle->set_name("tamlo-share-list-title");
  listTitle->set_line_wrap(false);
  listTitle->set_ellipsize(Pango::ELLIPSIZE_END);
  titles->pack_start(*listTitle, false, false);
  bar->pack_start(*titles, true, true);
  // The header spinner shows only while a change is running.
  if (busy_) {
    auto* ring = Gtk::make_managed<Gtk::Spinner>();
    ring->set_name("tamlo-share-busy");
    ring->start();
    bar->pack_end(*ring, false, false);
  }
  return bar;
}

namespace {

Gtk::Box* toggleRow(const char* iconName, const std::string& title, const std::string& hint, bool on,
                    bool enabled, const std::string& name, std::function<void(bool)> changed) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  row->pack_start(*icon(iconName, PaletteRole::textMuted), false, false);
  auto* words = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  words->pack_start(*label(title, PaletteRole::textStrong), false, false);
  words->pack_start(*label(hint, PaletteRole::textFaint, kShareHintClass), false, false);
  row->pack_start(*words, true, true);
  auto* toggle = Gtk::make_managed<Gtk::Switch>();
  toggle->set_name(name);
  toggle->set_active(on);
  // A switch is disabled while busy, so a second change cannot start before the first ends.
  toggle->set_sensitive(enabled);
  toggle->set_valign(Gtk::ALIGN_CENTER);
  // The switch shows the stored state; a tap asks for the change.
  toggle->signal_state_set().connect(
      [changed](bool state) {
        changed(state);
        // Returning true stops the switch from moving itself. Its new position appears only when a
        // later rebuild reads it from config_.
        return true;
      },
      false);
  row->pack_start(*toggle, false, false);
  return row;
}

Gtk::Button* actionButton(const char* iconName, const std::string& text, const std::string& name,
                          bool destructive) {
  auto* b = Gtk::make_managed<Gtk::Button>(text);
  b->set_image_from_icon_name(iconName, Gtk::ICON_SIZE_BUTTON);
  b->set_always_show_image(true);
  b->set_name(name);
  // Destructive actions get the share destructive style; the others are outlined.
  b->get_style_context()->add_class(destructive ? kShareDestructiveClass : theme::kCssOutlinedButton);
  return b;
}

}  // namespace

Gtk::Widget* ShareSettingsPage::linkCard() {
  const auto& t = ui::texts();
  auto* c = card();
  const bool on = config_ && config_->linkEnabled;
  c->pack_start(*toggleRow("insert-link-symbolic", t.shareLinkActivate(),
                           on ? t.shareLinkActiveHint() : t.shareLinkDisabledHint(), on, !busy_,
                           "tamlo-share-link-switch", [this](bool v) { toggleLink(v).detach("share"); }),
                false, false);
  // With the link off only its switch is shown; the details switch and the actions need an enabled
  // link.
  if (!on) return c;
  const bool details = config_->linkWithDetails;
  c->pack_start(
      *toggleRow("view-list-symbolic", t.shareShowDetails(),
                 details ? t.shareShowDetailsHint() : t.shareTitleOnlyHint(), details, !busy_,
                 "tamlo-share-details-switch", [this](bool v) { toggleWithDetails(v).detach("share"); }),
      false, false);
  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  actions->set_homogeneous(true);
  auto* copy = actionButton("edit-copy-symbolic", t.shareCopyLink(), "tamlo-share-copy", false);
  // Copy stays disabled until a non-empty token exists.
  copy->set_sensitive(config_->linkToken && !config_->linkToken->empty());
  copy->signal_clicked().connect([this] { copyLink(); });
  auto* renew = actionButton("view-refresh-symbolic", t.shareRenewLink(), "tamlo-share-renew", true);
  renew->signal_clicked().connect([this] { renewLink().detach("share"); });
  actions->pack_start(*copy, true, true);
  actions->pack_start(*renew, true, true);
  c->pack_start(*actions, false, false);
  return c;
}

Gtk::Widget* ShareSettingsPage::inviteCard() {
  const auto& t = ui::texts();
  auto* c = card();
  // The kept field and suggestions box are packed into each new invite card. detachKeptWidgets has
  // already taken them out of the previous card.
  c->pack_start(address_, false, false);
  c->pack_start(suggestions_, false, false);
  c->pack_start(
      *permissionSegments(readOnly_, "tamlo-share-choice-", [this](bool v) { setReadOnlyChoice(v); }), false,
      false);
  auto* send = Gtk::make_managed<Gtk::Button>(t.shareInviteAction());
  send->set_image_from_icon_name("mail-send-symbolic", Gtk::ICON_SIZE_BUTTON);
  send->set_always_show_image(true);
  send->set_name("tamlo-share-invite");
  send->get_style_context()->add_class(theme::kCssRaisedButton);
  // Only the send button is disabled while busy; the field and the permission choice stay usable.
  send->set_sensitive(!busy_);
  send->signal_clicked().connect([this] { invite().detach("share"); });
  c->pack_start(*send, false, false);
  return c;
}

Gtk::Widget* ShareSettingsPage::memberCard(const SharedListMember& member) {
  const auto& t = ui::texts();
  auto* c = card();
  // The card name carries the member id, so a focus path leads back to the same member's card.
  c->set_name("tamlo-share-member-" + member.id);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  const StatusLook look = statusLook(member.status);
  row->pack_start(*icon(look.icon, look.role), false, false);
  auto* words = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  auto* address = label(member.invitedEmail, PaletteRole::textStrong);
  address->set_name("tamlo-share-member-address");
  // A hyphen at a break would read as part of the address.
  PangoAttrList* noHyphens = pango_attr_list_new();
  pango_attr_list_insert(noHyphens, pango_attr_insert_hyphens_new(FALSE));
  gtk_label_set_attributes(address->gobj(), noHyphens);
  pango_attr_list_unref(noHyphens);
  words->pack_start(*address, false, false);
  auto* status = label(look.text, look.role, kShareHintClass);
  status->set_name("tamlo-share-member-status");
  words->pack_start(*status, false, false);
  row->pack_start(*words, true, true);
  // Resend and the permission choice depend on the member, as showsResend and
  // showsPermissionChoice decide, while revoke is always offered.
  if (showsResend(member)) {
    auto* again = iconButton("mail-send-symbolic", t.shareResendInvitation(), "tamlo-share-resend");
    again->set_sensitive(!busy_);
    again->signal_clicked().connect([this, member] { resend(member).detach("share"); });
    row->pack_start(*again, false, false);
  }
  auto* drop = iconButton("tamlo-person-remove-symbolic", t.shareRevokeTitle(), "tamlo-share-revoke");
  drop->signal_clicked().connect([this, member] { revoke(member).detach("share"); });
  row->pack_start(*drop, false, false);
  c->pack_start(*row, false, false);
  if (showsPermissionChoice(member)) {
    c->pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false);
    c->pack_start(
        *permissionSegments(showsAsReadOnly(member.permissions), "tamlo-share-member-",
                            [this, member](bool v) { setMemberReadOnly(member, v).detach("share"); }),
        false, false);
  }
  return c;
}

void ShareSettingsPage::rebuild() {
  // The kept widgets leave their old parents before those parents are deleted below.
  detachKeptWidgets();
  for (Gtk::Widget* child : get_children()) {
    remove(*child);
    // scroller_ is a member and is only removed, while the other children were made by earlier
    // rebuilds and are deleted.
    if (child != &scroller_) delete child;
  }
  for (Gtk::Widget* child : body_.get_children()) {
    body_.remove(*child);
    delete child;
  }
  pack_start(*header(), false, false);
  // While loading, only the header and a spinner show, and the scroller is not packed.
  if (loading_) {
    auto* ring = Gtk::make_managed<Gtk::Spinner>();
    ring->set_name("tamlo-share-loading");
    ring->get_style_context()->add_class(theme::cssForegroundClass(PaletteRole::textVeryFaint));
    ring->start();
    pack_start(*ring, true, true);
    show_all();
    return;
  }
  pack_start(scroller_, true, true);
  const auto& t = ui::texts();
  body_.pack_start(*sectionTitle(t.shareLinkSectionTitle()), false, false);
  body_.pack_start(*linkCard(), false, false);
  body_.pack_start(*sectionTitle(t.sharePeopleSectionTitle()), false, false);
  body_.pack_start(*inviteCard(), false, false);
  if (config_ && !config_->members.empty()) {
    body_.pack_start(
        *sectionTitle(t.shareMembersTitle() + " (" + std::to_string(config_->members.size()) + ")"), false,
        false);
    for (const auto& m : config_->members) body_.pack_start(*memberCard(m), false, false);
  }
  show_all();
  // Focus is put back after show_all, once the rebuilt widgets can take it.
  restoreFocus();
}

}  // namespace tamlo::sharing
