// Pictures as the bytes a file or an address holds, encoded by the toolkit,
// for tests of what reads them.
#pragma once

#include <gdkmm/pixbuf.h>
#include <glib.h>

#include <string>

namespace tamlo::testing {

// A plain picture of one colour (0xRRGGBBAA) in format ("png", "bmp", ...).
inline std::string encodedPicture(const char* format, int width, int height, guint32 rgba) {
  auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, width, height);
  pixbuf->fill(rgba);
  gchar* buffer = nullptr;
  gsize size = 0;
  pixbuf->save_to_buffer(buffer, size, format);
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

}  // namespace tamlo::testing
