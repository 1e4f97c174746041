/*
 * Keeps the name-to-factory map in a function-local static built on first use, so registration
 * works from any caller. std::map keeps the names sorted, so --list prints them alphabetically;
 * registering a taken name replaces the earlier factory.
 */
#include "screens/screens_registry.h"

#include <cstdio>
#include <map>

namespace tamlo::ui {
namespace {

std::map<std::string, ScreenFactory>& registry() {
  static std::map<std::string, ScreenFactory> r;
  return r;
}

}  // namespace

void reportScreenEvent(const std::string& event) {
  // Flushing makes each line reach a piped driver at once.
  std::printf("[screens] %s\n", event.c_str());
  std::fflush(stdout);
}

void reportWidgetGeometry(Gtk::Widget& root) {
  Gtk::Widget* top = root.get_toplevel();
  std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
    const std::string name = w.get_name();
    // rfind at position 0 is a prefix test.
    if (name.rfind("tamlo-", 0) == 0 && w.get_mapped()) {
      int x = 0, y = 0;
      // Coordinates are relative to the toplevel; widgets whose translation fails are skipped.
      if (top && w.translate_coordinates(*top, 0, 0, x, y))
        reportScreenEvent("widget " + name + " " + std::to_string(x) + " " + std::to_string(y) + " " +
                          std::to_string(w.get_allocated_width()) + " " +
                          std::to_string(w.get_allocated_height()));
    }
    if (auto* c = dynamic_cast<Gtk::Container*>(&w))
      for (Gtk::Widget* child : c->get_children()) walk(*child);
  };
  walk(root);
}

void registerScreen(const std::string& name, ScreenFactory factory) {
  registry()[name] = std::move(factory);
}

const ScreenFactory* findScreen(const std::string& name) {
  auto it = registry().find(name);
  // Map nodes never move on insert, so the returned pointer stays valid.
  return it == registry().end() ? nullptr : &it->second;
}

std::vector<std::string> screenNames() {
  std::vector<std::string> out;
  for (const auto& [name, f] : registry()) out.push_back(name);
  return out;
}

}  // namespace tamlo::ui
