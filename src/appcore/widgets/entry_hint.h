// The placeholder of a field that opens with the keyboard. GTK 3 hides an
// entry's placeholder text while the entry has the focus, so a field that is
// focused as it opens would never show its hint: this overlay draws the
// entry's placeholder text over the empty, focused field (GTK draws it
// otherwise).
#pragma once

#include <gtkmm.h>

#include <vector>

namespace tamlo::widgets {

class EntryHint : public Gtk::Overlay {
 public:
  // Takes entry as its child; pack this in the entry's place.
  explicit EntryHint(Gtk::Entry& entry);
  ~EntryHint() override;

  // Named "<entry's name>-hint".
  Gtk::Label& hint() { return hint_; }

 private:
  void update();
  void restyle();
  bool place(Gtk::Widget* child, Gdk::Rectangle& where);

  Gtk::Entry& entry_;
  Gtk::Label hint_;
  std::vector<sigc::connection> watches_;
};

}  // namespace tamlo::widgets
