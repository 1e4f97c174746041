/*
 * Makes a side pane's edge strip whose tap and drags drive the host's axis, and lays it over the
 * frame.
 */
#include "list/side_pane.h"

#include "widgets/rules/page_chrome_layout.h"

namespace tamlo {

std::unique_ptr<widgets::NavEdge> addAxisEdge(SidePaneHost& host, Gtk::Overlay& frame, bool left, int page,
                                              const std::string& name, bool enabled) {
  widgets::NavEdge::Options o;
  o.left = left;
  o.enabled = enabled;
  // Every callback captures host by reference, so the returned edge must not outlive host.
  o.onTap = [&host, page] { host.showPage(page); };
  o.onDragUpdate = [&host](double dx) { host.dragAxisBy(dx); };
  o.onDragEnd = [&host](double velocity) { host.endAxisDrag(velocity); };
  // A cancelled drag still ends the axis drag, with zero velocity.
  o.onDragCancel = [&host] { host.endAxisDrag(0); };
  auto edge = std::make_unique<widgets::NavEdge>(o);
  edge->set_name(name);
  edge->set_halign(left ? Gtk::ALIGN_START : Gtk::ALIGN_END);
  edge->set_margin_top(static_cast<int>(navEdgeTop(0)));
  frame.add_overlay(*edge);
  return edge;
}

}  // namespace tamlo
