// A push button that sends a stored action to a stored target when it is pressed (DoPrint).
// Nothing in the extension sets one up; a window layout may place one.
#pragma once

#include <QPushButton>

#include <functional>

namespace velmora::faxpane {

class NSPrintButton : public QPushButton {
public:
    explicit NSPrintButton(QWidget* parent = nullptr);

    // Keeps the target (not owned) and its action; a press then calls the action on it.
    template <class Target>
    void SetOriginTarget(Target* target, void (Target::*action)()) {
        m_originalTarget = target;
        m_orignialAction = target && action ? std::function<void()>([target, action] { (target->*action)(); })
                                            : std::function<void()>();
    }
    const void* originalTarget() const { return m_originalTarget; }

    // Sends the stored action to the stored target; nothing when none is stored.
    void DoPrint();

private:
    const void* m_originalTarget = nullptr;
    std::function<void()> m_orignialAction;
};

} // namespace velmora::faxpane
