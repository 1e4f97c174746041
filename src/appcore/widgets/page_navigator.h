// A stack of pages: push opens a page over the current one, pop returns.
// The first page can never be popped.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <vector>

namespace tamlo::widgets {

// A page that only its own controls may close: Escape leaves it open.
class EscapeGuardedPage {
 public:
  virtual ~EscapeGuardedPage() = default;
  // An Escape that no widget of the page took (the keyboard was nowhere in
  // it): the page decides what it means; true when it did something.
  virtual bool onUnclaimedEscape() { return false; }
};

class PageNavigator : public Gtk::Stack {
 public:
  PageNavigator();
  // Takes a managed widget. onPopped runs when the page leaves the stack;
  // the page is deleted once its slide has ended.
  void push(Gtk::Widget* page, std::function<void()> onPopped = {});
  // false when only the first page is left.
  bool pop();
  // Puts page in the first page's place without a slide (the start-up
  // page giving way to the root page); the first page is deleted.
  void replaceFirst(Gtk::Widget* page);
  size_t depth() const { return pages_.size(); }
  bool canPop() const { return pages_.size() > 1; }
  Gtk::Widget* top() const { return pages_.empty() ? nullptr : pages_.back().widget; }

 protected:
  // A page never grows the window: what it asks beyond a floor (a title
  // of another member's, thousands of lines long) is cut at the window's
  // edge, and the window keeps its size after the page has gone.
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;

 private:
  struct Entry {
    Gtk::Widget* widget;
    std::function<void()> onPopped;
  };
  // A managed widget taken out of its container is nobody's: it is deleted
  // here, or it would live on (and keep listening) for the whole run.
  void finishPop(Gtk::Widget* page);
  std::vector<Entry> pages_;
  int counter_ = 0;
};

}  // namespace tamlo::widgets
