// The page the sign-in gate shows: a progress indicator until the tree is
// loaded, then the list of the account's tree. Every edit goes through the
// state's change road.
#pragma once

#include <gtkmm.h>

#include <memory>

#include "root_page_state.h"
#include "services/settings_service.h"

namespace tamlo {

class RootPage : public Gtk::Box {
 public:
  explicit RootPage(std::shared_ptr<RootPageState> state);
  RootPageState& state() { return *state_; }
  // Rebuilds from the tree and the texts in effect.
  void rebuild();

 private:
  void addTask(const std::string& title);

  std::shared_ptr<RootPageState> state_;
  ListenerSubscription stateSubscription_;
  Gtk::Spinner spinner_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Label title_;
  Gtk::Entry newEntry_;
  Gtk::ScrolledWindow scroller_;
  Gtk::ListBox list_;
  bool showingTree_ = false;
};

}  // namespace tamlo
