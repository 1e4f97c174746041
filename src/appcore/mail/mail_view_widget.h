// The mail view: a title bar with the subject and the tools, the header
// (From; To, Cc and Date behind the arrow), the blocked-images bar, the body
// (HTML in the hardened web view, else the plain text), the attachments and
// the reply bar. What it decides comes from core (colours, the body's
// document, reply starts), made off the main loop; the page host gives it
// the actions that leave it (compose, save, hand-off, links).
#pragma once

#include <gtkmm.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/compose_state.h"
#include "mail/mail_body_document.h"
#include "mail/mail_body_view_gtk.h"
#include "mail/mail_html.h"
#include "mail/mail_service.h"
#include "mail/mail_view_hooks.h"
#include "models/mail_models.h"

namespace tamlo::mail {

struct MailViewLook {
  bool dark = false;
  theme::Argb highestSurface = 0xFF2B2B2B;
  theme::Argb surface = 0xFFFFFFFF;
  theme::Argb onSurface = 0xFF1A1A1A;
  std::string userEmail;
  std::string inboundDomain;
  std::string forwardPrefix = "Fwd: ";
};

class MailView : public Gtk::Box {
 public:
  MailView(MailService& service, const std::filesystem::path& filterFolder, models::TaskMail mail,
           MailViewLook look, MailViewHooks hooks);
  ~MailView() override;

  bool loaded() const { return loaded_; }
  bool changed() const { return changed_; }
  bool imagesShown() const { return imagesShown_; }
  bool busy() const { return busy_; }
  bool headerExpanded() const { return expanded_; }
  // How often a body (HTML, text or a notice) was put on the page.
  int bodiesShown() const { return bodiesShown_; }
  // None when the web view's module could not be loaded: the page says so.
  MailBodyView* body() { return body_.get(); }
  void setOriginalColours(bool on);
  // The app's colours now; the body is drawn again only when they differ.
  void setLook(MailViewLook look);

 private:
  platform::Task<void> load();
  platform::Task<void> loadInlineParts();
  void buildTitleBar();
  void buildHeader();
  void fillHeaderRows();
  void rebuildBody();
  platform::Task<void> renderBody(int generation);
  void showHtml(const BodyDocument& doc);
  void showText(const BodyDocument& doc);
  void showNotice(const std::string& text);
  void rebuildAttachments();
  Gtk::Button* textButton(const std::string& label, const char* name, std::function<void()> onClick);
  void iconTool(Gtk::Box& tools, const char* icon, const std::string& label, const char* name,
                std::function<void()> onClick);
  void addTool(Gtk::Box& tools, const std::string& label, const char* name, std::function<void()> onClick);
  // Busy while it runs; a true result closes the page as changed.
  void runAction(std::function<platform::Task<bool>()> action);
  // Busy while it runs; the page stays.
  void runBusy(std::function<platform::Task<void>()> action);
  void setBusy(bool busy);
  platform::Task<void> markUnread();

  MailService& service_;
  models::TaskMail mail_;
  MailViewLook look_;
  MailViewHooks hooks_;
  std::unique_ptr<MailBodyView> body_;
  std::optional<std::string> html_;
  std::optional<std::string> text_;
  std::vector<models::MailAttachment> attachments_;
  // Inline pictures by Content-ID, read before the body is shown.
  std::map<std::string, std::string> inlineParts_;
  int renderGeneration_ = 0;
  int bodiesShown_ = 0;
  bool expanded_ = false;
  bool loaded_ = false;
  bool changed_ = false;
  bool imagesShown_ = false;
  bool original_ = false;
  bool busy_ = false;
  Gtk::Box* tools_ = nullptr;  // the title's buttons
  Gtk::Button* colours_ = nullptr;
  Gtk::Box titleBar_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Box header_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Box moreRows_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Button expand_;
  Gtk::Spinner loading_;
  // Body and files scroll; the header above and the reply bar below stay.
  Gtk::ScrolledWindow scroller_;
  Gtk::Box scrolled_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Box blockedBar_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Box bodyBox_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Label notice_;
  Gtk::Box cutBar_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label plain_;
  Gtk::Box attachmentsBox_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Box actions_{Gtk::ORIENTATION_HORIZONTAL, 8};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tamlo::mail
