// Standard alerts as small windows of this layer, run through the replaceable sink.
#include "hitoolbox/Alerts.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/Windows.h"

#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora::hitoolbox {

// Builds a message box with up to three buttons, runs it and reports which button ended it. The
// pieces share one heap record: creation fills it and wires the buttons, a press stores its item
// number there, and the run reads that number back. Clicks, the timeout and outside callers end an
// alert by the same press function. A dialog is run once, because running it also frees the record
// and its window.
class Dialog {
public:
    WindowRef window = nullptr;
    AlertType type = kAlertNoteAlert;
    std::string title;
    std::string message;
    // Indexed by item number minus one: default, cancel, other. An entry stays null when the alert
    // has no such button.
    QPushButton* items[3] = {nullptr, nullptr, nullptr};
    // 0 until an item is pressed, then 1 to 3.
    DialogItemIndex hit = 0;
    // Set only while the modal sink runs; the loop itself lives on that function's stack.
    QPointer<QEventLoop> loop;
    QTimer timeout;
};

namespace {

// "-1" asks for the standard wording. An empty text passes through unchanged, and the caller then
// leaves the button out.
std::string buttonText(const std::string& given, const char* standard) {
    return given == "-1" ? std::string(standard) : given;
}

QStyle::StandardPixmap iconFor(AlertType type) {
    switch (type) {
    case kAlertStopAlert: return QStyle::SP_MessageBoxCritical;
    case kAlertCautionAlert: return QStyle::SP_MessageBoxWarning;
    default: return QStyle::SP_MessageBoxInformation;
    }
}

std::shared_ptr<StandardAlertSink>& sinkSlot() {
    static std::shared_ptr<StandardAlertSink> sink;
    return sink;
}

} // namespace

// On success the caller holds the dialog until RunStandardAlert frees it. Null `params` means a
// default-constructed record.
OSStatus CreateStandardAlert(AlertType type, const std::string& title, const std::string& message,
                             const AlertStdCFStringAlertParamRec* params, DialogRef* out) {
    if (!out)
        return paramErr;
    AlertStdCFStringAlertParamRec defaults;
    const AlertStdCFStringAlertParamRec& p = params ? *params : defaults;
    auto* d = new Dialog;
    d->type = type;
    d->title = title;
    d->message = message;

    auto* widget = new QWidget(nullptr, Qt::Dialog);
    widget->setWindowTitle(QString());
    widget->setMinimumWidth(360);
    auto* outer = new QHBoxLayout(widget);
    auto* icon = new QLabel(widget);
    icon->setPixmap(widget->style()->standardIcon(iconFor(type)).pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);
    outer->addWidget(icon);
    auto* column = new QVBoxLayout;
    outer->addLayout(column);
    auto* titleLabel = new QLabel(QString::fromStdString(title), widget);
    QFont bold = titleLabel->font();
    bold.setBold(true);
    titleLabel->setFont(bold);
    titleLabel->setWordWrap(true);
    titleLabel->setObjectName("alertTitle");
    column->addWidget(titleLabel);
    auto* messageLabel = new QLabel(QString::fromStdString(message), widget);
    messageLabel->setWordWrap(true);
    // Without this the label would guess the format, and a message that looks like markup would
    // lose its tags.
    messageLabel->setTextFormat(Qt::PlainText);
    messageLabel->setObjectName("alertMessage");
    column->addWidget(messageLabel);
    titleLabel->setTextFormat(Qt::PlainText);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    column->addLayout(buttons);

    const std::string texts[3] = {buttonText(p.defaultText, "OK"), buttonText(p.cancelText, "Cancel"),
                                  p.otherText == "-1" ? std::string("Don't Save") : p.otherText};
    // Other, cancel, default from left to right, as alerts place them.
    for (int item : {3, 2, 1}) {
        if (texts[item - 1].empty())
            continue;
        auto* b = new QPushButton(QString::fromStdString(texts[item - 1]), widget);
        b->setProperty("signature", QStringLiteral("ALRT"));
        b->setProperty("controlId", item);
        b->setAutoDefault(false);
        d->items[item - 1] = b;
        buttons->addWidget(b);
        QObject::connect(b, &QPushButton::clicked, widget, [d, item] { PressDialogItem(d, DialogItemIndex(item)); });
    }
    // The window must exist before the next two steps, which set its default and cancel buttons.
    d->window = WindowFromWidget(widget);
    // A number outside 1 to 3, or one whose button was left out, is ignored: 3 with an empty other
    // text finds items[2] null and sets no default.
    if (p.defaultButton >= 1 && p.defaultButton <= 3 && d->items[p.defaultButton - 1])
        SetDialogDefaultItem(d, p.defaultButton);
    if (p.cancelButton >= 1 && p.cancelButton <= 3 && d->items[p.cancelButton - 1])
        SetWindowCancelButton(d->window, d->items[p.cancelButton - 1]);
    d->timeout.setSingleShot(true);
    *out = d;
    return noErr;
}

// Blocks for as long as the sink does. The result is copied out before the dialog is deleted, so
// `dialog` is invalid afterwards; a null dialog leaves `itemHit` untouched.
OSStatus RunStandardAlert(DialogRef dialog, void*, DialogItemIndex* itemHit) {
    if (!dialog)
        return paramErr;
    DialogItemIndex hit = standardAlertSink().runStandardAlert(dialog);
    if (itemHit)
        *itemHit = hit;
    dialog->timeout.stop();
    DisposeWindow(dialog->window);
    delete dialog;
    return noErr;
}

WindowRef GetDialogWindow(DialogRef dialog) {
    return dialog ? dialog->window : nullptr;
}

OSStatus GetDialogItemAsControl(DialogRef dialog, DialogItemIndex item, ControlRef* control) {
    if (!dialog || !control || item < 1 || item > 3 || !dialog->items[item - 1])
        return errUnknownControl;
    *control = dialog->items[item - 1];
    return noErr;
}

OSStatus SetDialogDefaultItem(DialogRef dialog, DialogItemIndex item) {
    if (!dialog || item < 1 || item > 3 || !dialog->items[item - 1])
        return paramErr;
    SetWindowDefaultButton(dialog->window, dialog->items[item - 1]);
    return noErr;
}

// The time counts from this call, not from when the alert appears. A second call replaces the
// first.
OSStatus SetDialogTimeout(DialogRef dialog, DialogItemIndex item, double seconds) {
    if (!dialog || item < 1 || item > 3 || !dialog->items[item - 1] || seconds < 0)
        return paramErr;
    // Restarting the timer keeps old connections, so an earlier item would be pressed as well.
    dialog->timeout.disconnect();
    QObject::connect(&dialog->timeout, &QTimer::timeout, [dialog, item] { PressDialogItem(dialog, item); });
    // Rounds to the nearest millisecond: 0.0126 s gives 13.1, cut to 13.
    dialog->timeout.start(int(seconds * 1000 + 0.5));
    return noErr;
}

// Works before the alert runs too: the item is stored and the modal sink then returns it without
// waiting. The last press wins.
OSStatus PressDialogItem(DialogRef dialog, DialogItemIndex item) {
    if (!dialog || item < 1 || item > 3 || !dialog->items[item - 1])
        return paramErr;
    dialog->hit = item;
    if (dialog->loop)
        dialog->loop->quit();
    return noErr;
}

std::string GetAlertTitle(DialogRef dialog) {
    return dialog ? dialog->title : std::string();
}

std::string GetAlertMessage(DialogRef dialog) {
    return dialog ? dialog->message : std::string();
}

AlertType GetAlertType(DialogRef dialog) {
    return dialog ? dialog->type : kAlertNoteAlert;
}

DialogItemIndex ModalStandardAlertSink::runStandardAlert(DialogRef dialog) {
    WindowRef window = dialog->window;
    QWidget* w = window->widget();
    w->setWindowModality(Qt::ApplicationModal);
    // The active window is looked up before the alert is shown, while it can still be the one the
    // alert belongs to.
    RepositionWindow(window, ActiveNonFloatingWindow(), ActiveNonFloatingWindow() ? kWindowCenterOnParentWindow
                                                                                   : kWindowCenterOnMainScreen);
    ShowWindow(window);
    w->raise();
    w->activateWindow();
    QEventLoop loop;
    dialog->loop = &loop;
    // Quitting a loop that has not started has no effect, so an item pressed earlier must skip
    // exec or the alert would wait for another press.
    if (dialog->hit == 0)
        loop.exec();
    dialog->loop = nullptr;
    return dialog->hit;
}

// Null brings back the modal sink.
void setStandardAlertSink(std::shared_ptr<StandardAlertSink> sink) {
    sinkSlot() = std::move(sink);
}

StandardAlertSink& standardAlertSink() {
    static ModalStandardAlertSink modal;
    return sinkSlot() ? *sinkSlot() : modal;
}

} // namespace velmora::hitoolbox
