// The time tracking widgets' own style rules, installed once per screen the
// first time one of them is built.
#pragma once

namespace tamlo::times {

void installTimesCss();

}  // namespace tamlo::times
