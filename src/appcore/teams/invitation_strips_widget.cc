/*
 * Builds a vertical column of invitation strips from the team service's pending invitations and
 * keeps it current. The constructor subscribes to the service and builds once, each notification
 * queues one idle rebuild, and the rebuild discards every child and makes one strip per
 * invitation. A tap on decline or accept starts answer. It sets busy_ so the next rebuild greys
 * every button, awaits the service's response, then clears busy_ and rebuilds again. A failed
 * answer shows a snack, and an accepted one runs onAccepted_.
 */
#include "teams/invitation_strips_widget.h"

#include "l10n/app_texts.h"
#include "teams/team_choices.h"
#include "teams/team_pickers_widget.h"

namespace tamlo::teams {
namespace {

// Shared look of the decline and accept buttons: flat and vertically centred, with a
// per-invitation name so each can be found.
Gtk::Button* stripButton(const std::string& label, const std::string& name) {
  auto* b = Gtk::make_managed<Gtk::Button>(label);
  b->set_name(name);
  b->set_relief(Gtk::RELIEF_NONE);
  b->set_valign(Gtk::ALIGN_CENTER);
  return b;
}

}  // namespace

InvitationStrips::InvitationStrips(BackendTeamService& teams, std::function<void()> onAccepted)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), teams_(teams), onAccepted_(std::move(onAccepted)) {
  installTeamCss();
  set_name("tamlo-list-invitations");
  listener_ = teams_.addListener([this] { scheduleRebuild(); });
  rebuild();
}

// Unsubscribes and drops any queued idle rebuild, so neither the listener nor the idle callback
// runs against a destroyed box.
InvitationStrips::~InvitationStrips() {
  teams_.removeListener(listener_);
  pendingRebuild_.disconnect();
}

// Later, never inside the handler of a button the rebuild replaces.
void InvitationStrips::scheduleRebuild() {
  // Coalesces notifications: several arriving before the idle callback runs give a single rebuild.
  if (pendingRebuild_.connected()) return;
  pendingRebuild_ = Glib::signal_idle().connect([this] {
    rebuild();
    // Returning false removes the idle source after one run, so connected() turns false and the
    // next notification can queue again.
    return false;
  });
}

void InvitationStrips::rebuild() {
  // A full rebuild with no diffing: every strip goes before the current invitations are laid out
  // again.
  for (Gtk::Widget* child : get_children()) {
    remove(*child);
    delete child;
  }
  for (const auto& invitation : teams_.pendingInvitations()) pack_start(*strip(invitation), false, false);
  show_all();
}

Gtk::Widget* InvitationStrips::strip(const models::TeamMember& invitation) {
  const auto& texts = ui::texts();
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  row->set_name("tamlo-list-invitation-" + invitation.id);
  row->get_style_context()->add_class("tamlo-invitation-strip");
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("system-users-symbolic", Gtk::ICON_SIZE_MENU);
  icon->set_pixel_size(18);
  icon->get_style_context()->add_class("tamlo-invitation-strip-icon");
  row->pack_start(*icon, false, false, 0);
  auto* body = Gtk::make_managed<Gtk::Label>(texts.teamsInvitationBody(roleLabel(texts, invitation.role)));
  body->set_xalign(0);
  body->set_line_wrap(true);
  body->set_margin_start(10);
  body->get_style_context()->add_class("tamlo-invitation-strip-text");
  row->pack_start(*body, true, true);
  auto* decline = stripButton(texts.teamsDecline(), "tamlo-list-invitation-decline-" + invitation.id);
  auto* accept = stripButton(texts.teamsAccept(), "tamlo-list-invitation-accept-" + invitation.id);
  accept->get_style_context()->add_class("tamlo-invitation-strip-accept");
  for (auto* b : {decline, accept}) {
    // busy_ is read at build time; answer schedules a rebuild after each change of busy_, so
    // buttons grey out while a reply is in flight and return afterwards.
    b->set_sensitive(!busy_);
    row->pack_start(*b, false, false);
  }
  // The id is captured by value, so the handler answers the right invitation even after the strips
  // are replaced.
  decline->signal_clicked().connect([this, id = invitation.id] { answer(id, false).detach("teams"); });
  accept->signal_clicked().connect([this, id = invitation.id] { answer(id, true).detach("teams"); });
  return row;
}

platform::Task<void> InvitationStrips::answer(std::string memberId, bool accept) {
  // A second tap while a reply is pending is ignored, not queued.
  if (busy_) co_return;
  auto alive = lifetime_.token();
  busy_ = true;
  scheduleRebuild();
  const bool ok = co_await teams_.respondToInvitation(memberId, accept);
  // The widget may be destroyed during the await; the token keeps the coroutine from touching its
  // members then.
  if (!alive) co_return;
  busy_ = false;
  scheduleRebuild();
  if (!ok)
    showSnack(*this, ui::texts().teamsActionFailed());
  else if (accept && onAccepted_)
    onAccepted_();
}

}  // namespace tamlo::teams
