// Finding named widgets and letting GTK catch up, for in-process UI tests.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "support/run_loop.h"

namespace tamlo::testing {

// Runs what GTK has queued (layout, idles, signals) without blocking.
inline void drain() {
  while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
}

// The first widget named name at or below w, depth first; null when none.
inline Gtk::Widget* findNamed(Gtk::Widget& w, const std::string& name) {
  if (w.get_name() == name) return &w;
  if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
    for (auto* child : c->get_children())
      if (auto* found = findNamed(*child, name)) return found;
  }
  return nullptr;
}

// The widget named name below w once pending work has run; throws when none.
inline Gtk::Widget& requireNamed(Gtk::Widget& w, const std::string& name) {
  drainMainContext();
  auto* found = findNamed(w, name);
  if (!found) throw std::runtime_error("no widget " + name);
  return *found;
}

// Clicks the button named name below w and runs what the click queued.
inline void clickNamed(Gtk::Widget& w, const std::string& name) {
  dynamic_cast<Gtk::Button&>(requireNamed(w, name)).clicked();
  drainMainContext();
}

// The first widget of type T at or below w, depth first; null when none.
template <typename T>
T* findFirst(Gtk::Widget& w) {
  if (auto* found = dynamic_cast<T*>(&w)) return found;
  if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
    for (auto* child : c->get_children())
      if (auto* found = findFirst<T>(*child)) return found;
  }
  return nullptr;
}

// The first shown widget at or below w that match accepts, depth first,
// through shown containers only (recycled rows keep their last name while
// hidden); null when none.
inline Gtk::Widget* findShown(Gtk::Widget& w, const std::function<bool(Gtk::Widget&)>& match) {
  if (!w.get_visible()) return nullptr;
  if (match(w)) return &w;
  if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
    for (auto* child : c->get_children())
      if (auto* found = findShown(*child, match)) return found;
  }
  return nullptr;
}

inline Gtk::Widget* shownNamed(Gtk::Widget& in, const std::string& name) {
  return findShown(in, [&](Gtk::Widget& w) { return w.get_name() == name; });
}

}  // namespace tamlo::testing
