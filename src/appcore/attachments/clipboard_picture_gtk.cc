/*
 * Asks the toolkit's clipboard for an image and answers PNG bytes through done, or none when there
 * is no image or encoding fails; the answer arrives later, inside the toolkit's callback.
 */
#include <gtkmm.h>

#include "attachments/clipboard_picture.h"
#include "platform/log.h"

namespace tamlo::attachments {

void requestClipboardPicture(std::function<void(std::optional<std::string> png)> done) {
  Gtk::Clipboard::get()->request_image([done = std::move(done)](const Glib::RefPtr<Gdk::Pixbuf>& pixbuf) {
    if (!pixbuf) {
      done(std::nullopt);
      return;
    }
    // save_to_buffer allocates the buffer through glib, so it is released with g_free once copied
    // into the string.
    gchar* buffer = nullptr;
    gsize size = 0;
    try {
      pixbuf->save_to_buffer(buffer, size, "png");
    } catch (const Glib::Error& e) {
      log::line("image", "clipboard picture not encoded: " + e.what().raw());
      done(std::nullopt);
      return;
    }
    std::string bytes(buffer, size);
    g_free(buffer);
    done(std::move(bytes));
  });
}

}  // namespace tamlo::attachments
