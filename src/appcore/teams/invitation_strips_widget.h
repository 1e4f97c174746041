// The root list's team invitation strips: one per pending invitation, in the
// service's order, with decline and accept. They rebuild whenever the team
// service notifies, so an answered invitation leaves with the next refresh.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

#include "platform/task.h"
#include "teams/team_service.h"

namespace tamlo::teams {

class InvitationStrips : public Gtk::Box {
 public:
  // onAccepted runs after an invitation was accepted (the full resync that
  // brings the team's content).
  InvitationStrips(BackendTeamService& teams, std::function<void()> onAccepted);
  ~InvitationStrips() override;

  // What a tap on decline or accept runs; one answer at a time.
  platform::Task<void> answer(std::string memberId, bool accept);
  bool busy() const { return busy_; }

 private:
  void rebuild();
  void scheduleRebuild();
  Gtk::Widget* strip(const models::TeamMember& invitation);

  BackendTeamService& teams_;
  std::function<void()> onAccepted_;
  ListenerId listener_ = 0;
  bool busy_ = false;
  sigc::connection pendingRebuild_;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::teams
