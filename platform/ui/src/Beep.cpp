// The alert sound through the application, or a test's observer.
#include "ui/Beep.h"

#include <QApplication>

namespace velmora::ui {

namespace {
std::function<void()>& beepObserver() {
    static std::function<void()> observer;
    return observer;
}
} // namespace

void beep() {
    if (beepObserver())
        beepObserver()();
    else
        QApplication::beep();
}

void setBeepObserver(std::function<void()> observer) { beepObserver() = std::move(observer); }

} // namespace velmora::ui
