/*
 * Runs the picker's open dialog, then reads the chosen file whole with glib and answers its base
 * name and bytes. A dialog that throws is logged and treated like a cancel; a failed read is
 * logged and also answers none.
 */
#include "attachments/file_picker.h"

#include <glib.h>

#include "platform/log.h"

namespace tamlo::attachments {

platform::Task<std::optional<PickedFile>> pickAndRead(FilePicker& picker, std::string title,
                                                      std::vector<std::string> patterns, std::string tag) {
  std::optional<std::string> path;
  try {
    path = co_await picker.pickOpen(std::move(title), std::move(patterns));
  } catch (const std::exception& e) {
    log::line(tag, std::string("file dialog failed: ") + e.what());
  }
  if (!path) co_return std::nullopt;
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path->c_str(), &contents, &length, &error)) {
    log::line(tag, std::string("cannot read the file: ") + (error ? error->message : "unknown"));
    g_clear_error(&error);
    co_return std::nullopt;
  }
  PickedFile file;
  gchar* base = g_path_get_basename(path->c_str());
  file.name = base;
  g_free(base);
  // Assigning with the length keeps any zero bytes of binary files, which a C-string copy would
  // cut off.
  file.bytes.assign(contents, length);
  g_free(contents);
  co_return file;
}

}  // namespace tamlo::attachments
