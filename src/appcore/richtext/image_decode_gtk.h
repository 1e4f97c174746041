// Decoding pictures of notes under caps: bytes from other users must not be
// able to exhaust memory or stall the window.
#pragma once

#include <gdkmm/pixbuf.h>

#include <string>
#include <string_view>

#include "richtext/image_rules.h"

namespace tamlo::richtext {

struct DecodedImage {
  Glib::RefPtr<Gdk::Pixbuf> pixbuf;  // null when refused or broken
  std::string error;                 // why, for the log
};

// Refuses more than caps.maxBytes, and stops before the pixels are
// allocated when the header names dimensions beyond the caps.
DecodedImage decodeImageBytes(std::string_view bytes, const ImageCaps& caps);
// "data:image/…;base64,…" as above; the text is checked against the byte cap
// before it is decoded.
DecodedImage decodeDataUrl(std::string_view url, const ImageCaps& caps);
// A file named by a path the policy allowed.
DecodedImage decodeImageFile(const std::string& path, const ImageCaps& caps);

}  // namespace tamlo::richtext
