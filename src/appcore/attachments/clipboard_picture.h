// The clipboard's picture as PNG bytes, for a text that takes pictures.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tamlo::attachments {

// done gets the PNG bytes, or none when the clipboard holds no picture (or
// it could not be encoded: logged). Asynchronous; the caller checks it is
// still there.
void requestClipboardPicture(std::function<void(std::optional<std::string> png)> done);

}  // namespace tamlo::attachments
