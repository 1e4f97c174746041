// The text of an exception thrown by the toolkit's C++ layer, whose errors are
// not std::exception.
#pragma once

#include <exception>
#include <string>

namespace tamlo::widgets {

std::string describeUiError(const std::exception_ptr& error);

}  // namespace tamlo::widgets
