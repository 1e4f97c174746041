/*
 * Renders the teams block as a vertical box that is rebuilt from scratch out of the team service's
 * current invitations and teams. A service listener and setBusy both go through scheduleRebuild,
 * which folds requests into one idle callback. The first time the widget is mapped, it starts one
 * background refresh. The create and invitation actions are coroutines that mark the block busy
 * while the service call runs, check a lifetime token after each await so a destroyed widget is
 * not touched, and report failure through a snack. openTeam pushes the team's edit page onto the
 * enclosing app shell's navigator.
 */
#include "teams/teams_section_widget.h"

#include "l10n/app_texts.h"
#include "platform/display_text.h"
#include "teams/team_choices.h"
#include "teams/team_edit_page.h"
#include "teams/team_pickers_widget.h"
#include "theme/theme_css.h"
#include "widgets/app_shell.h"

namespace tamlo::teams {
namespace {

Gtk::Button* textButton(const std::string& label, const std::string& name) {
  auto* b = Gtk::make_managed<Gtk::Button>(label);
  b->set_name(name);
  b->get_style_context()->add_class(theme::kCssTextButton);
  return b;
}

// A whole tile as one tappable control.
Gtk::Button* tappable(Gtk::Widget* tile, const std::string& name) {
  auto* b = Gtk::make_managed<Gtk::Button>();
  b->set_name(name);
  b->set_relief(Gtk::RELIEF_NONE);
  b->get_style_context()->add_class("tamlo-team-tappable");
  b->add(*tile);
  return b;
}

}  // namespace

TeamsSection::TeamsSection(TeamsSectionDependencies deps, std::function<void()> onAccepted)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), deps_(std::move(deps)), onAccepted_(std::move(onAccepted)) {
  installTeamCss();
  set_name("tamlo-teams-section");
  // The listener id is kept so the destructor can remove it; otherwise the service would call into
  // a destroyed widget.
  listener_ = deps_.teams.addListener([this] { scheduleRebuild(); });
  signal_map().connect([this] {
    // refreshed_ limits the refresh to the first map; later maps rely on the listener-driven
    // rebuilds.
    if (refreshed_) return;
    refreshed_ = true;
    deps_.teams.refresh().detach("teams-refresh");
  });
  // Built once synchronously, so the block has content before the first refresh answers.
  rebuild();
}

TeamsSection::~TeamsSection() {
  deps_.teams.removeListener(listener_);
  pendingRebuild_.disconnect();
}

// Later, never inside the handler of a control the rebuild replaces.
void TeamsSection::scheduleRebuild() {
  // A pending idle callback already covers this request, so several notifications in one loop pass
  // cause one rebuild.
  if (pendingRebuild_.connected()) return;
  pendingRebuild_ = Glib::signal_idle().connect([this] {
    rebuild();
    // Returning false makes the idle source run once and disconnect, so
    // pendingRebuild_.connected() is false again for the next request.
    return false;
  });
}

void TeamsSection::rebuild() {
  // get_children returns a copy, so removing and deleting each child while looping does not
  // disturb the iteration.
  for (Gtk::Widget* child : get_children()) {
    remove(*child);
    delete child;
  }
  const auto& texts = ui::texts();
  const auto invitations = deps_.teams.pendingInvitations();
  // Invitations come first, under a heading, only when there are some. The no-teams label appears
  // only for an empty team list, and the create tile always ends the block.
  if (!invitations.empty()) {
    pack_start(*makeHeading(texts.teamsInvitationsTitle()), false, false);
    for (const auto& invitation : invitations) pack_start(*invitationCard(invitation), false, false);
  }
  const auto teams = deps_.teams.teams();
  if (teams.empty()) {
    auto* none = makeSmallLabel(texts.teamsNoTeams());
    none->set_name("tamlo-teams-none");
    pack_start(*none, false, false);
  }
  for (const auto& team : teams) pack_start(*teamTile(team), false, false);
  pack_start(*createTile(), false, false);
  // Newly packed children start hidden until shown.
  show_all();
}

Gtk::Widget* TeamsSection::invitationCard(const models::TeamMember& invitation) {
  const auto& texts = ui::texts();
  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  card->set_name("tamlo-invitation-card-" + invitation.id);
  card->get_style_context()->add_class("tamlo-team-invitation");
  auto* body = Gtk::make_managed<Gtk::Label>(texts.teamsInvitationBody(roleLabel(texts, invitation.role)));
  body->set_xalign(0);
  body->set_line_wrap(true);
  card->pack_start(*body, false, false);
  card->pack_start(*makeSmallLabel(roleHint(texts, invitation.role)), false, false);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  row->set_halign(Gtk::ALIGN_END);
  auto* decline = textButton(texts.teamsDecline(), "tamlo-invitation-decline-" + invitation.id);
  auto* accept = textButton(texts.teamsAccept(), "tamlo-invitation-accept-" + invitation.id);
  for (auto* b : {decline, accept}) {
    // Both buttons are disabled while a create or an answer runs; the rebuild after setBusy(false)
    // enables them again.
    b->set_sensitive(!busy_);
    row->pack_start(*b, false, false);
  }
  decline->signal_clicked().connect(
      [this, id = invitation.id] { answerInvitation(id, false).detach("teams"); });
  accept->signal_clicked().connect(
      [this, id = invitation.id] { answerInvitation(id, true).detach("teams"); });
  card->pack_start(*row, false, false);
  return card;
}

Gtk::Widget* TeamsSection::teamTile(const models::Team& team) {
  const auto& texts = ui::texts();
  auto* tile = makeTile();
  tile->pack_start(*makeTeamAvatar(team, 34, deps_.pictures), false, false);
  auto* words = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  auto* name = Gtk::make_managed<Gtk::Label>(isolatedOutsideText(teamTitle(texts, team)));
  name->set_xalign(0);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  name->get_style_context()->add_class("tamlo-fg-textStrong");
  name->get_style_context()->add_class("tamlo-team-medium");
  words->pack_start(*name, false, false);
  // The role shown comes from the service's roleIn for this team id, not from the team model.
  words->pack_start(*makeSmallLabel(texts.teamsYourRole(roleLabel(texts, deps_.teams.roleIn(team.id)))),
                    false, false);
  tile->pack_start(*words, true, true);
  auto* chevron = Gtk::make_managed<Gtk::Image>();
  chevron->set_from_icon_name("go-next-symbolic", Gtk::ICON_SIZE_BUTTON);
  tile->pack_start(*chevron, false, false);
  auto* button = tappable(tile, "tamlo-team-tile-" + team.id);
  button->signal_clicked().connect([this, id = team.id] { openTeam(id); });
  return button;
}

Gtk::Widget* TeamsSection::createTile() {
  const auto& texts = ui::texts();
  auto* tile = makeTile();
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("list-add-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
  icon->set_pixel_size(20);
  icon->get_style_context()->add_class("tamlo-team-violet");
  tile->pack_start(*icon, false, false);
  auto* words = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  auto* title = Gtk::make_managed<Gtk::Label>(texts.teamsCreate());
  title->set_xalign(0);
  title->get_style_context()->add_class("tamlo-team-violet");
  title->get_style_context()->add_class("tamlo-team-medium");
  words->pack_start(*title, false, false);
  words->pack_start(*makeSmallLabel(texts.teamsCreateSubtitle()), false, false);
  tile->pack_start(*words, true, true);
  // While busy, a running spinner takes the chevron's place, and the whole tile is disabled below.
  if (busy_) {
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->set_size_request(16, 16);
    spinner->get_style_context()->add_class("tamlo-team-violet");
    spinner->start();
    tile->pack_start(*spinner, false, false);
  } else {
    auto* chevron = Gtk::make_managed<Gtk::Image>();
    chevron->set_from_icon_name("go-next-symbolic", Gtk::ICON_SIZE_BUTTON);
    chevron->set_name("tamlo-team-create-chevron");
    chevron->get_style_context()->add_class("tamlo-team-chevron");
    tile->pack_start(*chevron, false, false);
  }
  auto* button = tappable(tile, "tamlo-team-create");
  button->set_sensitive(!busy_);
  button->signal_clicked().connect([this] { createTeam().detach("teams"); });
  return button;
}

void TeamsSection::setBusy(bool busy) {
  busy_ = busy;
  scheduleRebuild();
}

void TeamsSection::snack(const std::string& text) {
  showSnack(*this, text);
}

platform::Task<void> TeamsSection::createTeam() {
  // Guards against a second run started through the public method while one is in progress.
  if (busy_) co_return;
  auto alive = lifetime_.token();
  const auto& texts = ui::texts();
  auto name = co_await showTeamNameDialog(*this, "", texts.teamsCreate());
  // A cancelled dialog yields none. A widget destroyed while the dialog was open returns without
  // touching members.
  if (!name || !alive) co_return;
  setBusy(true);
  auto team = co_await deps_.teams.createTeam(*name);
  // If the widget died during the call, nothing is touched, not even busy_.
  if (!alive) co_return;
  // Busy is cleared before the outcome is shown, so the rebuild enables the controls after a
  // failure and after a success alike.
  setBusy(false);
  // A created team opens its edit page directly; none means the creation failed.
  if (!team)
    snack(texts.teamsCreateFailed());
  else
    openTeam(team->id);
}

platform::Task<void> TeamsSection::answerInvitation(std::string memberId, bool accept) {
  if (busy_) co_return;
  auto alive = lifetime_.token();
  setBusy(true);
  const bool ok = co_await deps_.teams.respondToInvitation(memberId, accept);
  if (!alive) co_return;
  setBusy(false);
  // onAccepted_ runs only for a successful accept, never for a decline.
  if (!ok)
    snack(ui::texts().teamsActionFailed());
  else if (accept && onAccepted_)
    onAccepted_();
}

void TeamsSection::openTeam(const std::string& teamId) {
  auto* shell = widgets::AppShell::of(*this);
  // Without an enclosing app shell, opening a team does nothing.
  if (!shell) return;
  shell->navigator().push(Gtk::make_managed<TeamEditPage>(
      TeamEditDependencies{deps_.teams, deps_.currentUserId, deps_.pickPicture, deps_.pictures}, teamId));
}

}  // namespace tamlo::teams
