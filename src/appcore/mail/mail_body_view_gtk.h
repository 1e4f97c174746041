// The hardened web view a received mail body is drawn in. The message is
// someone else's HTML: its scripts never run (only our own calls, to measure
// the height), nothing is kept between messages, no plugin or WebGL, and the
// network is shut by a content filter: data: and cid: only, until the user
// asks for images ("Show"), then images only. The view never navigates: a
// link the user clicks goes to the URL opener (http, https, mailto).
//
// The web engine is heavy to load, and most starts never show a mail: the
// view lives in its own module (libtamlo_mail_web.so), loaded on first use.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tamlo::mail {

class MailBodyView {
 public:
  struct Hooks {
    // A link the user clicked (http, https or mailto only).
    std::function<void(const std::string& uri)> openLink;
    // The bytes of an inline part by its Content-ID, or none.
    std::function<std::optional<std::string>(const std::string& contentId)> inlinePart;
    // The body's height in pixels after each load.
    std::function<void(int height)> heightKnown;
    // Something went wrong that the user does not see (for the log).
    std::function<void(const std::string& what)> problem;
  };

  virtual ~MailBodyView() = default;
  virtual GtkWidget* widget() const = 0;
  // True once the content filters are compiled; nothing loads before.
  virtual bool ready() const = 0;
  // Shows the HTML (already prepared for display) with remote loads shut.
  virtual void show(const std::string& html) = 0;
  // Lets images (and only images) load, and shows the HTML again.
  virtual void allowImages(const std::string& html) = 0;
  virtual bool imagesAllowed() const = 0;
  virtual int loadsFinished() const = 0;
  virtual int navigationsRefused() const = 0;
};

// The module's entry point, looked up by this name.
#define TAMLO_MAIL_WEB_ENTRY "tamlo_mail_web_new_body_view"
using MailBodyViewEntry = MailBodyView* (*)(const char* filterFolder, const MailBodyView::Hooks* hooks);

// filterFolder: where the compiled content filters are kept (private to this
// process). None when the module cannot be loaded (logged).
std::unique_ptr<MailBodyView> makeMailBodyView(const std::filesystem::path& filterFolder,
                                               MailBodyView::Hooks hooks);

}  // namespace tamlo::mail
