// The parts every sign-in, registration, password and second-factor screen
// shares: the labelled field with its error line, the full-width button that
// shows a spinner while busy, the centred scrolling column of limited width
// with an optional title bar, and the one way these screens report failures.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

namespace tamlo::accounts {

// A labelled, filled entry; its error shows under it in the destructive colour.
class AuthField : public Gtk::Box {
 public:
  struct Options {
    std::string label{};
    std::string name{};  // widget name, "tamlo-auth-..."
    bool obscure = false;
    bool eyeButton = false;  // flips obscure
    bool email = false;
    std::function<std::optional<std::string>(const std::string&)> validator{};
    std::function<void()> onActivate{};  // Enter: next field or submit
  };
  explicit AuthField(Options options);

  std::string text() const { return entry_.get_text(); }
  void setText(const std::string& text) { entry_.set_text(text); }
  Gtk::Entry& entry() { return entry_; }
  // Shows the validator's answer; true when the field is valid.
  bool validate();
  void setObscured(bool obscured);
  bool obscured() const { return !entry_.get_visibility(); }
  // Called with the new state when the eye button flips it.
  sigc::signal<void(bool)>& signalObscureToggled() { return obscureToggled_; }

 private:
  Options options_;
  Gtk::Label label_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Entry entry_;
  Gtk::Button eye_;
  Gtk::Label error_;
  sigc::signal<void(bool)> obscureToggled_;
};

// A full-width button; while loading it has no action and shows a spinner.
class AuthButton : public Gtk::Button {
 public:
  AuthButton(const std::string& label, const std::string& name, std::function<void()> onPressed);
  void setLoading(bool loading);
  bool loading() const { return loading_; }

 private:
  Gtk::Stack stack_;
  Gtk::Label label_;
  Gtk::Spinner spinner_;
  std::function<void()> onPressed_;
  bool loading_ = false;
};

// A code entry that keeps six digits and nothing else.
class CodeEntry : public Gtk::Entry {
 public:
  explicit CodeEntry(const std::string& name);

 private:
  bool filtering_ = false;
};

// A vertical box whose natural width stays within a limit, so wrapping
// texts wrap there instead of widening it to the window.
class WidthCappedBox : public Gtk::Box {
 public:
  WidthCappedBox() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14) {}
  void setMaxWidth(int width) { maxWidth_ = width; }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;

 private:
  int maxWidth_ = 0;  // none
};

// The screen frame: an optional title bar with a back button and title, and
// a vertically scrolling, centred column at least 420 wide. Content goes into
// column().
class AuthPage : public Gtk::Box {
 public:
  struct Options {
    std::string name{};
    bool titleBar = false;
    bool backButton = false;
    std::string title{};
    bool scrolls = true;
    int maxColumnWidth = 0;  // none: as wide as its content asks
  };
  explicit AuthPage(const Options& options);
  Gtk::Box& column() { return column_; }
  // For a page that follows a change of language while it is open.
  void setTitle(const std::string& title) { title_.set_text(title); }
  // A control at the end of the title bar (a page's own header action).
  void addBarEnd(Gtk::Widget& widget) { bar_.pack_end(widget, false, false); }
  // What the back button does; popping the page when not set.
  void setOnBack(std::function<void()> onBack) { onBack_ = std::move(onBack); }
  // A label in the column's style: size in points, bold, centred.
  Gtk::Label& addText(const std::string& text, int size, bool bold = false, bool centred = false);
  Gtk::Image& addIcon(const std::string& iconName);
  // A low-key button under the content.
  Gtk::Button& addTextButton(const std::string& label, const std::string& name,
                             std::function<void()> onClick);

 private:
  Gtk::Box bar_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Button back_;
  Gtk::Label title_;
  Gtk::ScrolledWindow scroll_;
  Gtk::Box outer_{Gtk::ORIENTATION_HORIZONTAL, 0};
  WidthCappedBox column_;
  std::function<void()> onBack_;
};

// A snack bar with text at the foot of the window of anchor.
void showAuthMessage(Gtk::Widget& anchor, const std::string& text, int64_t durationMs = 4000);
// Pops every page above the first (the root page).
void popToFirst(Gtk::Widget& anchor);
// Pops the page anchor sits on.
void popPage(Gtk::Widget& anchor);

}  // namespace tamlo::accounts
