/*
 * Sorts an image source string into remote, data, local file or refused, checks a picture's
 * dimensions against decode caps, and computes the width a picture is shown at or dragged to. A
 * local path counts only after it is resolved to its canonical form and insideRoot finds it below
 * one of the policy's folders, compared component by component. The width helpers clamp to the
 * fixed bounds the header defines.
 */
#include "richtext/image_rules.h"

#include <algorithm>
#include <system_error>

namespace tamlo::richtext {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// True only when the resolved root's components lead the file's components and the file has a
// component left after them; a root that cannot be resolved, or resolves to nothing, admits no
// file.
bool insideRoot(const std::filesystem::path& file, const std::filesystem::path& root) {
  std::error_code error;
  const auto canonicalRoot = std::filesystem::weakly_canonical(root, error);
  if (error || canonicalRoot.empty()) return false;
  auto fileIt = file.begin();
  for (auto it = canonicalRoot.begin(); it != canonicalRoot.end(); ++it, ++fileIt) {
    if (it->empty()) continue;  // a trailing separator
    if (fileIt == file.end() || *fileIt != *it) return false;
  }
  return fileIt != file.end();
}

}  // namespace

ImageSourceKind classifyImageSource(std::string_view src, const ImageSourcePolicy& policy) {
  if (startsWith(src, "https://") || startsWith(src, "http://")) return ImageSourceKind::remote;
  if (startsWith(src, "data:image/") && src.find(',') != std::string_view::npos) return ImageSourceKind::data;
  // Any other source must be an absolute path with no embedded NUL.
  if (src.empty() || src.front() != '/' || src.find('\0') != std::string_view::npos)
    return ImageSourceKind::refused;
  // Links and ".." are resolved first, so neither leads out of a root.
  std::error_code error;
  // canonical fails for a path that does not exist, so a missing file is refused.
  const auto file = std::filesystem::canonical(std::filesystem::path(src), error);
  if (error) return ImageSourceKind::refused;
  // With an empty localRoots list every local path is refused.
  for (const auto& root : policy.localRoots) {
    if (insideRoot(file, root)) return ImageSourceKind::localFile;
  }
  return ImageSourceKind::refused;
}

bool dimensionsAllowed(int width, int height, const ImageCaps& caps) {
  // The product is taken in 64 bits so two large sides cannot overflow. With the default caps,
  // 8192×8192 passes both side checks, but its 67,108,864 pixels exceed 32,000,000.
  return width > 0 && height > 0 && width <= caps.maxSide && height <= caps.maxSide &&
         static_cast<int64_t>(width) * height <= caps.maxPixels;
}

double shownImageWidth(std::optional<double> stored, double offered) {
  // upper is at least kMinImageWidth, so the clamp bounds stay ordered. With offered 500, no
  // stored width gives 484, a stored 900 gives 500, and offered 40 gives 60.
  const double upper = std::max(kMinImageWidth, offered);
  return std::clamp(stored.value_or(offered - 16), kMinImageWidth, upper);
}

double draggedImageWidth(std::optional<double> startWidth, double dx, bool leftHandle) {
  const double start = startWidth.value_or(kFirstDragWidth);
  // The left handle grows the picture when dragged left: no stored width with dx = -50 gives 200 +
  // 50 = 250, then clamped to 60..2000.
  return std::clamp(start + (leftHandle ? -dx : dx), kMinImageWidth, kMaxImageWidth);
}

}  // namespace tamlo::richtext
