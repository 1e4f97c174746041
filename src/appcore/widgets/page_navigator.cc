#include "widgets/page_navigator.h"

#include <sigc++/adaptors/track_obj.h>

#include <string>

namespace tamlo::widgets {

PageNavigator::PageNavigator() {
  set_name("tamlo-navigator");
  set_transition_duration(220);
  set_hexpand(true);
  set_vexpand(true);
}

void PageNavigator::push(Gtk::Widget* page, std::function<void()> onPopped) {
  add(*page, "page-" + std::to_string(counter_++));
  page->show_all();
  pages_.push_back({page, std::move(onPopped)});
  set_transition_type(pages_.size() > 1 ? Gtk::STACK_TRANSITION_TYPE_SLIDE_LEFT
                                        : Gtk::STACK_TRANSITION_TYPE_NONE);
  set_visible_child(*page);
}

bool PageNavigator::pop() {
  if (!canPop()) return false;
  Entry leaving = pages_.back();
  pages_.pop_back();
  set_transition_type(Gtk::STACK_TRANSITION_TYPE_SLIDE_RIGHT);
  set_visible_child(*pages_.back().widget);
  // Removing at once would cut the slide short; the page is gone from the
  // stack's point of view as soon as it is no longer visible.
  // Bound to this navigator, so it never fires after the navigator went.
  Glib::signal_timeout().connect_once(
      sigc::bind(sigc::mem_fun(*this, &PageNavigator::finishPop), leaving.widget),
      get_transition_duration() + 30);
  if (leaving.onPopped) leaving.onPopped();
  return true;
}

void PageNavigator::replaceFirst(Gtk::Widget* page) {
  if (pages_.empty()) return push(page);
  Gtk::Widget* first = pages_.front().widget;
  add(*page, "page-" + std::to_string(counter_++));
  page->show_all();
  pages_.front() = {page, {}};
  if (pages_.size() == 1) {
    set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
    set_visible_child(*page);
  }
  remove(*first);
  delete first;
}

void PageNavigator::finishPop(Gtk::Widget* page) {
  if (page->get_parent() != this) return;
  remove(*page);
  delete page;
}

}  // namespace tamlo::widgets
