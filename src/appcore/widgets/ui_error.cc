/*
 * Turns an exception into text, using what() for the toolkit's Glib::Exception and describeError
 * for anything else or a null pointer.
 */
#include "widgets/ui_error.h"

#include <glibmm.h>

#include "platform/log.h"

namespace tamlo::widgets {

std::string describeUiError(const std::exception_ptr& error) {
  if (!error) return describeError(error);
  try {
    std::rethrow_exception(error);
  } catch (const Glib::Exception& e) {
    return e.what().raw();
  } catch (...) {
    return describeError(error);
  }
}

}  // namespace tamlo::widgets
