/*
 * Paints a band with its own CSS provider built from a data colour, then lays a heading above a
 * list that scrolls vertically. buildSectionBand paints first, then packs the heading and the
 * scroll into the column and the column into the band.
 */
#include "widgets/section_band_gtk.h"

#include <cstdio>

namespace tamlo::widgets {
namespace {

constexpr int kMaxListHeight = 168;

}  // namespace

void paintBand(Gtk::Widget& widget, uint32_t argb, bool ruleOnTop) {
  char css[160];
  // Only the low 24 bits are used, so the alpha byte is dropped: 0xFF3366CC becomes background
  // #3366cc.
  std::snprintf(css, sizeof css, "* { background-color: #%06x; color: #ffffff;%s }", argb & 0xFFFFFF,
                ruleOnTop ? " border-top: 1px solid alpha(#ffffff, 0.08);" : "");
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(css);
  widget.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void buildSectionBand(Gtk::Bin& band, uint32_t argb, bool ruleOnTop, const SectionBandParts& parts) {
  paintBand(band, argb, ruleOnTop);
  parts.column.set_margin_start(16);
  parts.column.set_margin_end(8);
  parts.column.set_margin_top(6);
  parts.column.set_margin_bottom(6);
  parts.column.pack_start(parts.heading, false, false);
  parts.scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // With natural height propagated, the scroll grows with its list up to kMaxListHeight and only
  // then shows a vertical scrollbar.
  parts.scroll.set_propagate_natural_height(true);
  parts.scroll.set_max_content_height(kMaxListHeight);
  parts.scroll.add(parts.list);
  parts.column.pack_start(parts.scroll, false, false);
  band.add(parts.column);
}

}  // namespace tamlo::widgets
