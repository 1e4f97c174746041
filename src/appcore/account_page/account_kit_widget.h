// The tile kinds the account page and its key and app screens share: section
// headings, cards with an icon, title and subtitle, switch rows and pickers.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

#include "theme/app_palette.h"

namespace tamlo::account {

Gtk::Label* makeLabel(const std::string& text, theme::PaletteRole role, int size = 14, bool bold = false);
Gtk::Label* makeSectionHeader(const std::string& text);

// A card: an icon and a title in the accent role, a subtitle under them and
// an optional trailing widget. With an action the whole card is a button.
struct TileSpec {
  std::string name{};  // widget name, "tamlo-account-..."
  std::string icon{};
  std::string title{};
  std::string subtitle{};
  theme::PaletteRole accent = theme::PaletteRole::textMuted;
  std::function<void()> onTap{};
  Gtk::Widget* trailing = nullptr;  // managed
  bool chevron = false;
  // A fixed colour instead of the accent role: kCssViolet or kCssCyan.
  const char* colourClass = nullptr;
  // The accent colours the icon and the subtitle (a status), not the title.
  bool accentOnStatus = false;
};
inline constexpr const char* kCssViolet = "tamlo-account-violet";
inline constexpr const char* kCssCyan = "tamlo-account-cyan";
Gtk::Widget* makeTile(const TileSpec& spec);

// A switch row; onToggled gets the new value.
struct SwitchSpec {
  std::string name{};
  std::string icon{};
  std::string title{};
  std::string subtitle{};
  bool value = false;
  bool enabled = true;
  std::function<void(bool)> onToggled{};
};
Gtk::Widget* makeSwitchTile(const SwitchSpec& spec);

// A small round button; dimmed and inert without an action.
Gtk::Button* makeStepButton(const std::string& icon, const std::string& name, std::function<void()> onTap);

// A row of a picker sheet with a check mark when selected (icon and mark in violet).
Gtk::Button* makePickerRow(const std::string& icon, const std::string& text, bool selected,
                           std::function<void()> onTap);

// A flat button in the destructive colour, or outlined when asked.
Gtk::Button* makeTextButton(const std::string& label, const std::string& name, theme::PaletteRole role,
                            std::function<void()> onTap, bool outlined = false);

}  // namespace tamlo::account
