// The detail page's mail section: the heading with the unread count and the
// compose button, then one row per mail. What it says comes from
// MailSectionState and mailRowView; this class only shows it.
#pragma once

#include <gtkmm.h>

#include <memory>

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

  std::unique_ptr<MailSectionState> state_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Box heading_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::ScrolledWindow scroll_;
};

}  // namespace tamlo::detail
