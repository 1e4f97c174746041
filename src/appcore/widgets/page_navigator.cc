#include "widgets/page_navigator.h"

#include <sigc++/adaptors/track_obj.h>

#include <algorithm>
#include <string>

namespace tamlo::widgets {

namespace {

// What a page may ask of the window at most; every page fits in it.
constexpr int kMostMinimumWidth = 360;
constexpr int kMostMinimumHeight = 400;

void capAt(int most, int& minimum, int& natural) {
  minimum = std::min(minimum, most);
  natural = std::max(natural, minimum);
}

}  // namespace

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

void PageNavigator::get_preferred_width_vfunc(int& minimum, int& natural) const {
  Gtk::Stack::get_preferred_width_vfunc(minimum, natural);
  capAt(kMostMinimumWidth, minimum, natural);
}

void PageNavigator::get_preferred_height_vfunc(int& minimum, int& natural) const {
  Gtk::Stack::get_preferred_height_vfunc(minimum, natural);
  capAt(kMostMinimumHeight, minimum, natural);
}

void PageNavigator::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  Gtk::Stack::get_preferred_height_for_width_vfunc(width, minimum, natural);
  capAt(kMostMinimumHeight, minimum, natural);
}

void PageNavigator::get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const {
  Gtk::Stack::get_preferred_width_for_height_vfunc(height, minimum, natural);
  capAt(kMostMinimumWidth, minimum, natural);
}

void PageNavigator::finishPop(Gtk::Widget* page) {
  if (page->get_parent() != this) return;
  remove(*page);
  delete page;
}

}  // namespace tamlo::widgets
