// The detail page's list sections (attachments, mails) share one frame: a
// band in the task's colour, a heading, and a list that scrolls once it is
// taller than a few rows.
#pragma once

#include <gtkmm.h>

#include <cstdint>

namespace tamlo::widgets {

struct SectionBandParts {
  Gtk::Box& column;
  Gtk::Box& heading;
  Gtk::ScrolledWindow& scroll;
  Gtk::Box& list;
};

// Node colours are data, not theme roles: each band gets its own provider,
// with white text (and a faint rule on top with ruleOnTop).
void paintBand(Gtk::Widget& widget, uint32_t argb, bool ruleOnTop = false);

// Paints band in argb (white text; a faint rule on top with ruleOnTop) and
// puts the heading over the scrolling list into it.
void buildSectionBand(Gtk::Bin& band, uint32_t argb, bool ruleOnTop, const SectionBandParts& parts);

}  // namespace tamlo::widgets
