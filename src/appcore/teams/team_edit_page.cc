/*
 * Builds the team edit page and its two sheets: the invite form and the delete confirmation that
 * needs the team's name typed. The page rebuilds its whole widget tree from the team service, its
 * loaded member list and its busy and loading flags. teamsChanged, setBusy and reloadMembers only
 * ask for that rebuild on the next idle pass, so several changes in a row cost one rebuild. Each
 * action is a coroutine that shows a sheet or dialog, sets busy while the service works, and then
 * reloads members, closes the page or shows a snack bar. A lifetime token taken before each await
 * lets a coroutine stop without touching a page that is gone.
 */
#include "teams/team_edit_page.h"

#include <memory>

#include "l10n/app_texts.h"
#include "platform/display_text.h"
#include "teams/team_choices.h"
#include "teams/team_edit_rules.h"
#include "teams/team_pickers_widget.h"
#include "theme/theme_css.h"
#include "widgets/app_shell.h"

namespace tamlo::teams {
namespace {

using models::TeamMember;
using models::TeamRole;

Gtk::Button* iconButton(const char* icon, const std::string& tooltip, const std::string& name) {
  auto* b = Gtk::make_managed<Gtk::Button>();
  b->set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  b->set_relief(Gtk::RELIEF_NONE);
  b->set_tooltip_text(tooltip);
  b->set_name(name);
  return b;
}

Gtk::Button* textButton(const std::string& label, const std::string& name, const char* icon = nullptr) {
  auto* b = Gtk::make_managed<Gtk::Button>(label);
  b->set_name(name);
  if (icon) {
    b->set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
    b->set_always_show_image(true);
  }
  b->get_style_context()->add_class(theme::kCssTextButton);
  return b;
}

// The role starts as member, matching the form's radio that is active at first.
struct InviteResult {
  std::string address;
  TeamRole role = TeamRole::member;
};

// The invite form: an address and the role (member at first), chosen in place.
platform::Task<std::optional<InviteResult>> showInviteDialog(Gtk::Widget& context) {
  // Without an app shell there is nowhere to show the sheet, so the form answers no result.
  auto* shell = widgets::AppShell::of(context);
  if (!shell) co_return std::nullopt;
  const auto& texts = ui::texts();
  // The handlers and the sheet's close callback share this state through shared pointers, so each
  // sees the same chosen result and role.
  auto chosen = std::make_shared<std::optional<InviteResult>>();
  auto role = std::make_shared<TeamRole>(TeamRole::member);
  auto done = std::make_shared<platform::Completion<std::optional<InviteResult>>>();
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  box->get_style_context()->add_class("tamlo-team-sheet");
  auto* title = Gtk::make_managed<Gtk::Label>(texts.teamsInviteTitle());
  title->set_xalign(0);
  title->get_style_context()->add_class(theme::kCssDialogTitle);
  box->pack_start(*title, false, false);
  box->pack_start(*makeSmallLabel(texts.teamsInviteEmailLabel()), false, false);
  auto* address = Gtk::make_managed<Gtk::Entry>();
  address->set_name("tamlo-invite-address");
  address->set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
  // Focus moves to the address once the sheet is shown, so typing starts there.
  address->signal_map().connect([address] { address->grab_focus(); });
  box->pack_start(*address, false, false);
  auto* invalid = makeSmallLabel(texts.validationInvalidEmail(), "tamlo-fg-destructive");
  invalid->set_name("tamlo-invite-address-invalid");
  // no_show_all keeps the error label hidden through the sheet's show_all until send finds the
  // address invalid.
  invalid->set_no_show_all(true);
  box->pack_start(*invalid, false, false);
  Gtk::RadioButton::Group group;
  // One radio per role in a single group; the toggled handler acts only for the radio that becomes
  // active, so role always follows the selection.
  for (TeamRole r : {TeamRole::admin, TeamRole::member, TeamRole::observer}) {
    auto* radio = Gtk::make_managed<Gtk::RadioButton>(group, roleLabel(texts, r));
    radio->set_name(std::string("tamlo-invite-role-") + std::string(models::teamRoleName(r)));
    radio->set_tooltip_text(roleHint(texts, r));
    radio->set_active(r == TeamRole::member);
    radio->signal_toggled().connect([radio, role, r] {
      if (radio->get_active()) *role = r;
    });
    box->pack_start(*radio, false, false);
  }
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  buttons->set_halign(Gtk::ALIGN_END);
  auto* cancel = textButton(texts.cancel(), "tamlo-invite-cancel");
  auto* send = textButton(texts.teamsInviteAction(), "tamlo-invite-send");
  buttons->pack_start(*cancel, false, false);
  buttons->pack_start(*send, false, false);
  box->pack_start(*buttons, false, false);
  cancel->signal_clicked().connect([shell] { shell->closeSheet(); });
  send->signal_clicked().connect([shell, chosen, role, address, invalid] {
    std::string text = address->get_text();
    const auto first = text.find_first_not_of(" \t\r\n");
    text = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    // The sheet stays open for a correction: no row, no mail.
    if (!text.empty() && !invitableAddress(text)) return invalid->show();
    *chosen = InviteResult{text, *role};
    shell->closeSheet();
  });
  // Whichever button closes the sheet, done resolves with chosen, which is still empty after
  // cancel.
  shell->showSheet(box, [done, chosen] { done->resolve(*chosen); });
  co_return co_await *done;
}

}  // namespace

// Answers true only when the confirm button was pressed; a missing shell answers false.
platform::Task<bool> showDeleteTeamDialog(Gtk::Widget& context, models::Team team) {
  auto* shell = widgets::AppShell::of(context);
  if (!shell) co_return false;
  const auto& texts = ui::texts();
  auto confirmed = std::make_shared<bool>(false);
  auto done = std::make_shared<platform::Completion<bool>>();
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  box->get_style_context()->add_class("tamlo-team-sheet");
  auto* warning = Gtk::make_managed<Gtk::Image>();
  warning->set_from_icon_name("dialog-warning-symbolic", Gtk::ICON_SIZE_DND);
  warning->get_style_context()->add_class("tamlo-fg-destructive");
  box->pack_start(*warning, false, false);
  auto* title = Gtk::make_managed<Gtk::Label>(texts.teamsDeleteTitle());
  title->get_style_context()->add_class(theme::kCssDialogTitle);
  box->pack_start(*title, false, false);
  auto* body = makeSmallLabel(texts.teamsDeleteWarning(), "tamlo-fg-textBody");
  box->pack_start(*body, false, false);
  box->pack_start(*makeSmallLabel(texts.teamsDeleteConfirmLabel()), false, false);
  auto* typed = Gtk::make_managed<Gtk::Entry>();
  typed->set_name("tamlo-delete-team-name");
  // The placeholder shows the name that has to be typed.
  typed->set_placeholder_text(team.name);
  typed->signal_map().connect([typed] { typed->grab_focus(); });
  box->pack_start(*typed, false, false);
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  buttons->set_halign(Gtk::ALIGN_END);
  auto* cancel = textButton(texts.cancel(), "tamlo-delete-team-cancel");
  auto* confirm = textButton(texts.teamsDeleteAction(), "tamlo-delete-team-confirm");
  // The theme's destructive rule outranks the text button's accent colour.
  confirm->get_style_context()->add_class("destructive-action");
  // The confirm button starts in the state deleteConfirmed gives for empty text, and each edit of
  // the entry checks again.
  confirm->set_sensitive(deleteConfirmed("", team.name));
  buttons->pack_start(*cancel, false, false);
  buttons->pack_start(*confirm, false, false);
  box->pack_start(*buttons, false, false);
  // The name is copied into the handler, which lives as long as the entry.
  typed->signal_changed().connect([typed, confirm, name = team.name] {
    confirm->set_sensitive(deleteConfirmed(typed->get_text(), name));
  });
  cancel->signal_clicked().connect([shell] { shell->closeSheet(); });
  // Only this handler sets confirmed, so cancel leaves the answer false.
  confirm->signal_clicked().connect([shell, confirmed] {
    *confirmed = true;
    shell->closeSheet();
  });
  shell->showSheet(box, [done, confirmed] { done->resolve(*confirmed); });
  co_return co_await *done;
}

// shownRole_ is taken before listening, so the first teamsChanged compares against the role the
// page started with. The members are fetched in the background; reloadMembers schedules the
// rebuild that shows them.
TeamEditPage::TeamEditPage(TeamEditDependencies deps, std::string teamId)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), deps_(std::move(deps)), teamId_(std::move(teamId)) {
  installTeamCss();
  set_name("tamlo-team-edit-page");
  get_style_context()->add_class(theme::kCssPage);
  body_.set_border_width(16);
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(body_);
  shownRole_ = deps_.teams.roleIn(teamId_);
  listener_ = deps_.teams.addListener([this] { teamsChanged(); });
  rebuild();
  reloadMembers().detach("team-members");
}

// Both the listener and a pending idle rebuild would otherwise call into the destroyed page.
TeamEditPage::~TeamEditPage() {
  deps_.teams.removeListener(listener_);
  pendingRebuild_.disconnect();
}

// The user's own role changed elsewhere (another device demoted or promoted
// them): the member list is read again, as the roles and names in it may have
// changed with it.
void TeamEditPage::teamsChanged() {
  // Only a change of the user's own role triggers a member reload; every change schedules a
  // rebuild.
  const auto role = deps_.teams.roleIn(teamId_);
  if (role != shownRole_) {
    shownRole_ = role;
    reloadMembers().detach("team-members");
  }
  scheduleRebuild();
}

// At most one idle source at a time; it returns false, so it runs once and a later change connects
// a new one.
void TeamEditPage::scheduleRebuild() {
  if (pendingRebuild_.connected()) return;
  pendingRebuild_ = Glib::signal_idle().connect([this] {
    rebuild();
    return false;
  });
}

// The rename button exists only for a manager of a loaded team, and is insensitive while busy.
Gtk::Widget* TeamEditPage::header(const std::optional<models::Team>& team, bool manager) {
  const auto& texts = ui::texts();
  auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  bar->set_border_width(8);
  auto* back = iconButton("go-previous-symbolic", texts.backTooltip(), "tamlo-team-back");
  back->signal_clicked().connect([this] { close(); });
  bar->pack_start(*back, false, false);
  auto* title = Gtk::make_managed<Gtk::Label>(team ? isolatedOutsideText(teamTitle(texts, *team)) : "");
  title->set_name("tamlo-team-title");
  title->set_xalign(0);
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  title->get_style_context()->add_class(theme::kCssDialogTitle);
  // On the page, not in a dialog: the page's strong text colour in every theme.
  title->get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textStrong));
  bar->pack_start(*title, true, true);
  if (team && manager) {
    auto* edit = iconButton("document-edit-symbolic", texts.teamsNameLabel(), "tamlo-team-rename");
    edit->set_sensitive(!busy_);
    edit->signal_clicked().connect([this] { rename().detach("teams"); });
    bar->pack_start(*edit, false, false);
  }
  return bar;
}

// The role and remove buttons are only for managers. Their handlers copy the member, as the next
// rebuild deletes this tile.
Gtk::Widget* TeamEditPage::memberTile(const TeamMember& member, bool manager) {
  const auto& texts = ui::texts();
  auto* tile = makeTile();
  tile->set_name("tamlo-member-" + member.id);
  // The page's member circle has its own letter size (13 of 32).
  auto* letter = Gtk::make_managed<LetterAvatar>(member.displayLabel(), 32, 13.0 / 32, false);
  tile->pack_start(*withPicture(*letter, 32, deps_.pictures, member.avatarUrl), false, false);
  auto* words = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  auto* name = Gtk::make_managed<Gtk::Label>(isolatedOutsideText(member.displayLabel()));
  name->set_xalign(0);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  name->get_style_context()->add_class("tamlo-fg-textStrong");
  words->pack_start(*name, false, false);
  words->pack_start(*makeSmallLabel(memberStateLine(texts, member)), false, false);
  tile->pack_start(*words, true, true);
  if (manager) {
    auto* role =
        iconButton("emblem-system-symbolic", roleLabel(texts, member.role), "tamlo-member-role-" + member.id);
    auto* remove =
        iconButton("list-remove-symbolic", texts.teamsRemoveMember(), "tamlo-member-remove-" + member.id);
    for (auto* b : {role, remove}) {
      b->set_sensitive(!busy_);
      tile->pack_start(*b, false, false);
    }
    role->signal_clicked().connect([this, member] { changeRole(member).detach("teams"); });
    remove->signal_clicked().connect([this, member] { removeMember(member).detach("teams"); });
  }
  return tile;
}

void TeamEditPage::rebuild() {
  // Every child except the member scroller_ is deleted, and so is everything in body_. scroller_
  // is then taken out too, so the new header is packed before it.
  for (Gtk::Widget* child : get_children()) {
    if (child == &scroller_) continue;
    remove(*child);
    delete child;
  }
  for (Gtk::Widget* child : body_.get_children()) {
    body_.remove(*child);
    delete child;
  }
  if (scroller_.get_parent() == this) remove(scroller_);
  const auto& texts = ui::texts();
  const auto team = deps_.teams.teamById(teamId_);
  // A manager needs a loaded team and a role that allows managing it.
  const bool manager = team && deps_.teams.canManage(teamId_);
  pack_start(*header(team, manager), false, false);
  pack_start(scroller_, true, true);
  // When the team is not among the loaded teams, the page shows only the header with its back
  // button and a message.
  if (!team) {
    auto* none = makeSmallLabel(texts.teamsNoTeams());
    none->set_name("tamlo-team-gone");
    none->set_halign(Gtk::ALIGN_CENTER);
    body_.pack_start(*none, true, true);
    show_all();
    return;
  }
  auto* avatar = makeTeamAvatar(*team, 72, deps_.pictures);
  body_.pack_start(*avatar, false, false);
  if (manager) {
    auto* pictures = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    pictures->set_halign(Gtk::ALIGN_CENTER);
    auto* pick = textButton(texts.teamsAvatarTitle(), "tamlo-team-picture");
    pick->set_sensitive(!busy_);
    pick->signal_clicked().connect([this] { setPicture().detach("teams"); });
    pictures->pack_start(*pick, false, false);
    // The remove-picture button appears only when the team has a non-empty picture address.
    if (team->avatarUrl && !team->avatarUrl->empty()) {
      auto* drop = textButton(texts.delete_(), "tamlo-team-picture-remove");
      drop->set_sensitive(!busy_);
      drop->signal_clicked().connect([this] { removePicture().detach("teams"); });
      pictures->pack_start(*drop, false, false);
    }
    body_.pack_start(*pictures, false, false);
  }
  auto* membersRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  membersRow->pack_start(*makeHeading(texts.teamsMembersTitle()), true, true);
  if (manager) {
    auto* inviteButton = textButton(texts.teamsInviteAction(), "tamlo-team-invite", "contact-new-symbolic");
    inviteButton->set_sensitive(!busy_);
    inviteButton->signal_clicked().connect([this] { invite().detach("teams"); });
    membersRow->pack_start(*inviteButton, false, false);
  }
  body_.pack_start(*membersRow, false, false);
  // A spinner while loading, otherwise one tile per member in members_ order.
  if (loading_) {
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->start();
    body_.pack_start(*spinner, false, false);
  } else {
    for (const auto& m : members_) body_.pack_start(*memberTile(m, manager), false, false);
  }
  // Members and observers get the leave button, managers get the delete button.
  if (!manager) {
    auto* leaveButton = textButton(texts.teamsLeave(), "tamlo-team-leave", "system-log-out-symbolic");
    leaveButton->set_sensitive(!busy_);
    leaveButton->signal_clicked().connect([this] { leave().detach("teams"); });
    body_.pack_start(*leaveButton, false, false);
  } else {
    auto* deleteButton = textButton(texts.teamsDeleteTitle(), "tamlo-team-delete", "user-trash-symbolic");
    deleteButton->get_style_context()->add_class("destructive-action");
    deleteButton->set_sensitive(!busy_);
    deleteButton->signal_clicked().connect([this] { deleteTeam().detach("teams"); });
    body_.pack_start(*deleteButton, false, false);
  }
  show_all();
}

// Every button reads busy_ during rebuild, so the new state shows after the next idle rebuild.
void TeamEditPage::setBusy(bool busy) {
  busy_ = busy;
  scheduleRebuild();
}

void TeamEditPage::snack(const std::string& text) {
  showSnack(*this, text);
}

// Pops only when this page is on top, so a late close does not pop another page.
void TeamEditPage::close() {
  if (auto* shell = widgets::AppShell::of(*this)) {
    if (shell->navigator().top() == this) shell->navigator().pop();
  }
}

// The token is taken before the await; when the page is gone by then, the result is dropped.
platform::Task<void> TeamEditPage::reloadMembers() {
  auto alive = lifetime_.token();
  auto members = co_await deps_.teams.membersOf(teamId_);
  if (!alive) co_return;
  members_ = std::move(members);
  loading_ = false;
  scheduleRebuild();
}

// Busy covers only the change itself; on success the members are read again, on failure a snack
// bar reports it.
platform::Task<void> TeamEditPage::runChange(platform::Task<bool> change) {
  auto alive = lifetime_.token();
  setBusy(true);
  const bool ok = co_await std::move(change);
  if (!alive) co_return;
  setBusy(false);
  if (ok)
    co_await reloadMembers();
  else
    snack(ui::texts().teamsActionFailed());
}

// The team and busy checks come before the dialog; the token is checked after it, as the page may
// be gone by the time a name is given.
platform::Task<void> TeamEditPage::rename() {
  const auto team = deps_.teams.teamById(teamId_);
  if (!team || busy_) co_return;
  auto alive = lifetime_.token();
  auto name = co_await showTeamNameDialog(*this, team->name, ui::texts().teamsNameLabel());
  if (!name || !alive) co_return;
  co_await runChange(deps_.teams.renameTeam(teamId_, *name));
}

platform::Task<void> TeamEditPage::changeRole(TeamMember member) {
  if (busy_) co_return;
  auto alive = lifetime_.token();
  auto role = co_await showRolePicker(*this, member.role);
  // A dismissed picker or the same role sends nothing.
  if (!role || *role == member.role || !alive) co_return;
  co_await runChange(deps_.teams.setMemberRole(member.id, *role));
}

platform::Task<void> TeamEditPage::removeMember(TeamMember member) {
  if (busy_) co_return;
  auto alive = lifetime_.token();
  const auto& texts = ui::texts();
  const bool yes = co_await widgets::showConfirmDialog(
      *this, texts.teamsRemoveMember(),
      texts.teamsRemoveMemberConfirm(isolatedOutsideText(member.displayLabel())), texts.delete_(),
      texts.cancel(), true);
  if (!yes || !alive) co_return;
  // removeMember is called with the member's row id, not the user id.
  co_await runChange(deps_.teams.removeMember(member.id));
}

platform::Task<void> TeamEditPage::invite() {
  if (busy_) co_return;
  auto alive = lifetime_.token();
  auto result = co_await showInviteDialog(*this);
  // A dismissed form or an empty address sends nothing.
  if (!result || result->address.empty() || !alive) co_return;
  setBusy(true);
  const InviteOutcome outcome = co_await deps_.teams.inviteMember(result->address, result->role, teamId_);
  if (!alive) co_return;
  setBusy(false);
  const auto& texts = ui::texts();
  // A row saved without its mail is listed, but the person was not told.
  snack(outcome == InviteOutcome::sent ? texts.teamsInviteSent() : texts.teamsInviteFailed());
  // Every outcome except failed saved a row, so the list is read again to show it.
  if (outcome != InviteOutcome::failed) co_await reloadMembers();
}

platform::Task<void> TeamEditPage::setPicture() {
  // Without a picture picker the button does nothing.
  if (busy_ || !deps_.pickPicture) co_return;
  auto alive = lifetime_.token();
  auto file = co_await deps_.pickPicture();
  if (!file || !alive) co_return;
  // The size check comes before busy, so a picture that is too large is never uploaded.
  if (pictureTooLarge(file->first.size())) {
    snack(ui::texts().avatarTooLarge());
    co_return;
  }
  setBusy(true);
  auto url =
      co_await deps_.teams.uploadTeamAvatar(std::move(file->first), pictureExtension(file->second), teamId_);
  if (!alive) co_return;
  setBusy(false);
  // A missing address after the upload counts as a failure; the members are not reloaded for a
  // picture.
  if (!url) snack(ui::texts().teamsActionFailed());
}

platform::Task<void> TeamEditPage::removePicture() {
  if (busy_) co_return;
  auto alive = lifetime_.token();
  setBusy(true);
  // No failure is reported here; busy is cleared only when the page still exists.
  co_await deps_.teams.removeTeamAvatar(teamId_);
  if (alive) setBusy(false);
}

platform::Task<void> TeamEditPage::leave() {
  if (busy_) co_return;
  // Leaving needs the user's own row in the loaded members; before they load, or without a current
  // user id, the button does nothing.
  const auto own = ownRow(members_, deps_.currentUserId ? deps_.currentUserId() : std::nullopt);
  if (!own) co_return;
  auto alive = lifetime_.token();
  const auto& texts = ui::texts();
  const bool yes = co_await widgets::showConfirmDialog(*this, texts.teamsLeave(), texts.teamsLeaveConfirm(),
                                                       texts.teamsLeave(), texts.cancel(), true);
  if (!yes || !alive) co_return;
  setBusy(true);
  // The membership row's id is what the service removes.
  const bool ok = co_await deps_.teams.leaveTeam(own->id);
  if (!alive) co_return;
  setBusy(false);
  // After leaving, the user is no longer on the team, so the page closes.
  if (ok)
    close();
  else
    snack(texts.teamsActionFailed());
}

platform::Task<void> TeamEditPage::deleteTeam() {
  const auto team = deps_.teams.teamById(teamId_);
  if (!team || busy_) co_return;
  auto alive = lifetime_.token();
  // The dialog is shown only for a team that is loaded and while the page is not busy.
  const bool yes = co_await showDeleteTeamDialog(*this, *team);
  if (!yes || !alive) co_return;
  setBusy(true);
  const bool ok = co_await deps_.teams.deleteTeam(teamId_);
  if (!alive) co_return;
  setBusy(false);
  // A deleted team has nothing left to show, so the page closes; a failure keeps it open with a
  // snack bar.
  if (ok)
    close();
  else
    snack(ui::texts().teamsDeleteFailed());
}

}  // namespace tamlo::teams
