/*
 * Decodes picture bytes into a pixbuf under ImageCaps, refusing as early as each check allows. The
 * byte count comes first, then the header size for kinds platform::pictureKindOf knows, then a PNG
 * without IEND near its end. Only then is a GdkPixbufLoader fed in 64 KiB chunks; its
 * size-prepared signal refuses dimensions over the caps before the pixels are allocated. The
 * data-address and file readers check the byte cap before decoding or reading and pass the bytes
 * to decodeImageBytes. Each result holds either a pixbuf or a reason in error.
 */
#include "richtext/image_decode_gtk.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/picture_bytes.h"

namespace tamlo::richtext {

namespace {

constexpr size_t kChunk = 64 * 1024;

// State handed to onSizePrepared as signal user data: the caps to check against, and the size
// seen, so the refusal message can name it.
struct SizeCheck {
  const ImageCaps* caps;
  bool refused = false;
  int width = 0, height = 0;
};

void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* check = static_cast<SizeCheck*>(data);
  check->width = width;
  check->height = height;
  if (dimensionsAllowed(width, height, *check->caps)) return;
  check->refused = true;
  // A zero size makes the loaders stop before they allocate the pixels.
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

std::string dimensionText(const SizeCheck& check) {
  return std::to_string(check.width) + "x" + std::to_string(check.height);
}

}  // namespace

DecodedImage decodeImageBytes(std::string_view bytes, const ImageCaps& caps) {
  // The byte cap comes before anything else, so oversized input costs no parsing; empty input is
  // refused next.
  if (bytes.size() > caps.maxBytes) return {{}, "too large: " + std::to_string(bytes.size()) + " bytes"};
  if (bytes.empty()) return {{}, "empty"};
  // A known kind is measured from its header before a loader sees it.
  if (platform::pictureKindOf(bytes) &&
      !platform::pictureWithin(bytes, {.maxSide = caps.maxSide, .maxPixels = caps.maxPixels})) {
    // pictureWithin is false both for a size over the caps and for a header it cannot measure;
    // reading the size again tells the two apart for the message.
    const auto size = platform::pictureSizeOf(bytes);
    if (!size) return {{}, "no readable size in the header"};
    return {{},
            "dimensions over the cap: " + std::to_string(size->width) + "x" + std::to_string(size->height)};
  }
  // The PNG loader shows a file cut before its end chunk as far as it got,
  // as if whole.
  if (bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0 &&
      bytes.find("IEND", bytes.size() < 64 ? 0 : bytes.size() - 64) == std::string_view::npos)
    return {{}, "damaged: the picture ends early"};
  // From here every return unrefs the loader after closing it.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  SizeCheck check{&caps};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(onSizePrepared), &check);
  GError* error = nullptr;
  bool ok = true;
  // Writing stops at the first failed write or as soon as the size check refuses, so the rest of a
  // refused picture is never fed. Example: 200 KiB is written as 64, 64, 64 and 8 KiB.
  for (size_t at = 0; ok && at < bytes.size() && !check.refused; at += kChunk) {
    const size_t n = std::min(kChunk, bytes.size() - at);
    ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data() + at), n, &error);
  }
  if (check.refused) {
    g_clear_error(&error);
    // The loader is closed with its errors dropped, since the refusal is the reason reported.
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return {{}, "dimensions over the cap: " + dimensionText(check)};
  }
  // Closing also reports a picture cut short.
  if (ok) {
    ok = gdk_pixbuf_loader_close(loader, &error);
  } else {
    // After a failed write the close is given no error slot, so error keeps the write's message.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  DecodedImage result;
  if (!ok || error) {
    result.error = error ? error->message : "cannot decode";
    g_clear_error(&error);
  } else if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
    // true takes a reference of its own, because the pixbuf belongs to the loader that is unreffed
    // below.
    result.pixbuf = Glib::wrap(pixbuf, true);
  } else {
    result.error = "no picture";
  }
  g_object_unref(loader);
  return result;
}

DecodedImage decodeDataUrl(std::string_view url, const ImageCaps& caps) {
  const auto comma = url.find(',');
  if (url.rfind("data:image/", 0) != 0 || comma == std::string_view::npos) return {{}, "not a data address"};
  if (url.substr(0, comma).find(";base64") == std::string_view::npos) return {{}, "not Base64"};
  // Base64 grows the bytes by a third: checking the text first caps the work.
  if ((url.size() - comma - 1) / 4 * 3 > caps.maxBytes) return {{}, "too large"};
  const std::string text(url.substr(comma + 1));
  gsize length = 0;
  guchar* bytes = g_base64_decode(text.c_str(), &length);
  auto result = decodeImageBytes(std::string_view(reinterpret_cast<const char*>(bytes), length), caps);
  g_free(bytes);
  return result;
}

DecodedImage decodeImageFile(const std::string& path, const ImageCaps& caps) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {{}, "cannot read the file"};
  in.seekg(0, std::ios::end);
  // The size is taken by seeking to the end, so a file over the cap is refused without being read
  // into memory.
  const auto size = static_cast<size_t>(std::max<std::streamoff>(0, in.tellg()));
  if (size > caps.maxBytes) return {{}, "too large: " + std::to_string(size) + " bytes"};
  in.seekg(0);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return decodeImageBytes(bytes, caps);
}

}  // namespace tamlo::richtext
