// The system's alert sound, which tests may listen for instead.
#pragma once

#include <functional>

namespace velmora::ui {

void beep();
// While set, beep() calls the observer instead of sounding (null: the real beep again).
void setBeepObserver(std::function<void()> observer);

} // namespace velmora::ui
