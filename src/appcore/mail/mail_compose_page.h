// The compose page over ComposeState: recipients, subject, the rich-text
// body, attachments and Send. Send is off while a send or an upload runs;
// closing the page writes a pending draft save.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "attachments/detail_media.h"
#include "mail/compose_state.h"
#include "richtext/rich_text_widget.h"

namespace tamlo::mail {

struct ComposeHooks {
  // The one-file open dialog: name and bytes, none when cancelled.
  std::function<platform::Task<std::optional<std::pair<std::string, std::string>>>()> pickFile;
  // A short message for the user (draft restored, upload failed, sent).
  std::function<void(const std::string&)> tell;
  // The page is done: true when a mail was sent.
  std::function<void(bool sent)> done;
  // Inline images: the image dialog, the upload and how the editor reads
  // pictures. None: only sketches and pasted pictures, as data addresses.
  attachments::DetailMedia* media = nullptr;
};

class MailComposePage : public Gtk::Box {
 public:
  MailComposePage(MailService& service, platform::PreferenceStore& prefs, platform::Clock& clock,
                  ComposeStart start, ComposeHooks hooks);
  ~MailComposePage() override;

  ComposeState& state() { return state_; }
  richtext::RichTextView& body() { return body_; }
  void refresh();
  // Back or Escape: closes the page unless a send runs (then false).
  bool requestClose();
  // Puts a picture at the cursor: uploaded when possible, else a data address.
  void placeImage(std::string bytes, std::string extension);
  // The clipboard's picture, or "No image found in clipboard".
  void pasteImageFromClipboard();

 private:
  void buildFields();
  void buildAttachments();
  void readFields();
  platform::Task<void> runSend();
  platform::Task<void> runAdd();
  void buildToolbar();
  platform::Task<void> runInsertImage();
  platform::Task<void> runPlaceImage(std::string bytes, std::string extension);
  // Ctrl+V: a picture when the clipboard holds only one, else the editor's paste.
  bool onPasteKey(GdkEventKey* event);

  ComposeState state_;
  ComposeHooks hooks_;
  // The fields and files scroll; the title with Send and the toolbar stay.
  Gtk::ScrolledWindow columnScroll_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Box errorBar_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label errorText_;
  Gtk::Entry to_, cc_, bcc_, subject_;
  Gtk::Label recipientError_;
  Gtk::Button showCcBcc_;
  Gtk::Box ccBox_{Gtk::ORIENTATION_VERTICAL, 4};
  richtext::RichTextView body_;
  Gtk::Box attachments_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Button send_;
  Gtk::Spinner sending_;
  Gtk::Widget* toolbar_ = nullptr;
  int placingImages_ = 0;  // uploads of inline images; Send waits for them
  bool filling_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tamlo::mail
