// The detail page's mail section: the heading with the unread count and the
// compose button, then one row per mail. What it says comes from
// MailSectionState and mailRowView; this class only shows it.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <vector>

#include "detail/mail_section.h"

namespace tamlo::detail {

class MailSection : public Gtk::EventBox {
 public:
  // Starts the first load at once.
  MailSection(DetailMailPort port, std::string taskId, std::string subject, uint32_t bandArgb);

  MailSectionState& state() { return *state_; }

 private:
  void rebuild();
  Gtk::Widget* makeRow(const models::TaskMail& mail);
  // Whether the row's latest press turned into a swipe (then it does not open).
  std::shared_ptr<bool> addSwipe(Gtk::EventBox& tap, Gtk::Box& row, const models::TaskMail& mail);

  std::unique_ptr<MailSectionState> state_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Box heading_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::ScrolledWindow scroll_;
  platform::Lifetime lifetime_;
  // Last: the rows' gestures go before the rows they watch.
  std::vector<Glib::RefPtr<Gtk::GestureDrag>> swipes_;
};

}  // namespace tamlo::detail
