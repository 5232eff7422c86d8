// Controls by {signature, id} and their values, texts, menus, focus, key filters and images.
#include "hitoolbox/Controls.h"
#include "hitoolbox/Windows.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>

#include <set>

namespace velmora::hitoolbox {

namespace {
// Dynamic property names that tie toolbox data to a Qt widget. Both properties hold a pointer
// stored as a quintptr, so the reader must cast back to the very type the writer stored.
constexpr const char* kFilterProperty = "velmoraKeyFilter";
constexpr const char* kMenuProperty = "velmoraMenu";

// Matches on both halves of the ID, since controls may share a signature and differ in the number
// alone. The const_cast is there because GetControlID takes a mutable reference type, though it
// just reads properties.
bool hasId(const QWidget* w, const ControlID& id) {
    ControlID own = GetControlID(const_cast<QWidget*>(w));
    return own.signature == id.signature && own.id == id.id;
}

// Yields the editable part of a control. A combo box has a line edit just while it is editable, so
// a plain popup gives nullptr here and callers treat it as having no text field.
QLineEdit* lineEditOf(QWidget* control) {
    if (auto* e = qobject_cast<QLineEdit*>(control))
        return e;
    if (auto* c = qobject_cast<QComboBox*>(control))
        return c->lineEdit();
    return nullptr;
}

// The widget that takes a control's text input: its line edit, or the control itself.
QWidget* inputWidgetOf(QWidget* control) {
    QLineEdit* e = lineEditOf(control);
    return e ? static_cast<QWidget*>(e) : control;
}
} // namespace

// Reads the ID from the dynamic properties "signature" and "controlId". A widget without a
// signature gets an empty ID even if it has a number. A signature that is not exactly four bytes
// long becomes 0 through fourCCFromText, while the number is still kept.
ControlID GetControlID(ControlRef control) {
    if (!control)
        return {};
    QVariant sig = control->property("signature");
    QVariant id = control->property("controlId");
    if (!sig.isValid())
        return {};
    return ControlID{fourCCFromText(sig.toString().toStdString()), id.toInt()};
}

// The command is stored as four-character text. Zero stands for no command, and also comes back
// for a null control or a text of the wrong length.
UInt32 GetControlCommandID(ControlRef control) {
    if (!control)
        return 0;
    QVariant c = control->property("command");
    return c.isValid() ? fourCCFromText(c.toString().toStdString()) : 0;
}

WindowRef GetControlOwner(ControlRef control) {
    return GetWindowOfWidget(control);
}

// Tests the root first and then its descendants at any depth, stopping at the first match, so IDs
// need to be unique below the root to name one certain control. On a failed search *out is null,
// but on paramErr it is left as it was.
OSStatus HIViewFindByID(HIViewRef root, const ControlID& id, HIViewRef* out) {
    if (!root || !out)
        return paramErr;
    *out = nullptr;
    if (hasId(root, id)) {
        *out = root;
        return noErr;
    }
    for (QWidget* w : root->findChildren<QWidget*>())
        if (hasId(w, id)) {
            *out = w;
            return noErr;
        }
    return errUnknownControl;
}

OSStatus GetControlByID(WindowRef window, const ControlID& id, ControlRef* out) {
    // A null out pointer gives paramErr. With a usable one, a missing window or widget clears *out
    // before errInvalidWindowRef is returned, so the caller is not left with a stale control.
    if (!window || !window->widget() || !out)
        return out ? (*out = nullptr, errInvalidWindowRef) : paramErr;
    return HIViewFindByID(window->widget(), id, out);
}

HIViewRef HIViewGetRoot(WindowRef window) {
    return window ? window->widget() : nullptr;
}

// Gives one integer for many kinds of widget. Popups and tabs count from 1 here while Qt counts
// from 0, so Qt's -1 for no selection turns into 0. A button gives 1 only when it is checkable and
// checked, and a push button gives 0.
int32_t GetControl32BitValue(ControlRef control) {
    if (auto* p = qobject_cast<QProgressBar*>(control))
        return p->value();
    if (auto* s = qobject_cast<QAbstractSlider*>(control))
        return s->value();
    if (auto* s = qobject_cast<QSpinBox*>(control))
        return s->value();
    if (auto* c = qobject_cast<QComboBox*>(control))
        return c->currentIndex() + 1;
    if (auto* t = qobject_cast<QTabWidget*>(control))
        return t->currentIndex() + 1;
    if (auto* b = qobject_cast<QAbstractButton*>(control))
        return b->isCheckable() && b->isChecked() ? 1 : 0;
    return 0;
}

void SetControl32BitValue(ControlRef control, int32_t value) {
    if (!control)
        return;
    // A value set by the program must not look like a user's change, so the control's signals are
    // held back until the function returns. Code that relies on valueChanged, toggled or the like
    // has to be told separately.
    QSignalBlocker block(control);
    if (auto* p = qobject_cast<QProgressBar*>(control))
        p->setValue(value);
    else if (auto* s = qobject_cast<QAbstractSlider*>(control))
        s->setValue(value);
    else if (auto* s = qobject_cast<QSpinBox*>(control))
        s->setValue(value);
    else if (auto* c = qobject_cast<QComboBox*>(control))
        c->setCurrentIndex(value >= 1 && value <= c->count() ? value - 1 : -1);
    else if (auto* t = qobject_cast<QTabWidget*>(control)) {
        // Unlike a popup, a tab control keeps its present tab when the value is out of range.
        if (value >= 1 && value <= t->count())
            t->setCurrentIndex(value - 1);
    } else if (auto* b = qobject_cast<QAbstractButton*>(control)) {
        // Any nonzero value checks the button, so a value such as 2 reads back as 1.
        if (b->isCheckable())
            b->setChecked(value != 0);
    }
}

int32_t GetControl32BitMinimum(ControlRef control) {
    if (auto* p = qobject_cast<QProgressBar*>(control))
        return p->minimum();
    if (auto* s = qobject_cast<QAbstractSlider*>(control))
        return s->minimum();
    return 0;
}

// Popups and tabs report their item count, because their values run from 1 to that count. With
// five items the highest value is 5. Other controls without a range of their own fall back to 1,
// which suits an on/off button.
int32_t GetControl32BitMaximum(ControlRef control) {
    if (auto* p = qobject_cast<QProgressBar*>(control))
        return p->maximum();
    if (auto* s = qobject_cast<QAbstractSlider*>(control))
        return s->maximum();
    if (auto* c = qobject_cast<QComboBox*>(control))
        return c->count();
    if (auto* t = qobject_cast<QTabWidget*>(control))
        return t->count();
    return 1;
}

// Only progress bars and sliders have their lower bound set; other controls ignore the call. Qt
// may move the current value to fit the new range, and signals are not blocked here as they are in
// SetControl32BitValue.
void SetControl32BitMinimum(ControlRef control, int32_t value) {
    if (auto* p = qobject_cast<QProgressBar*>(control))
        p->setMinimum(value);
    else if (auto* s = qobject_cast<QAbstractSlider*>(control))
        s->setMinimum(value);
}

void SetControl32BitMaximum(ControlRef control, int32_t value) {
    if (auto* p = qobject_cast<QProgressBar*>(control))
        p->setMaximum(value);
    else if (auto* s = qobject_cast<QAbstractSlider*>(control))
        s->setMaximum(value);
}

// Buttons and group boxes get the doubled ampersands, labels the plain text. "Cut & Paste" is
// stored on a button as "Cut && Paste" and GetControlTitle turns it back. The two functions must
// treat the same widget kinds alike, or titles would change on a round trip.
OSStatus SetControlTitle(ControlRef control, const std::string& title) {
    QString t = QString::fromStdString(title);
    // Titles are shown as they stand: "&" is no mnemonic mark here.
    QString shown = QString(t).replace('&', "&&");
    if (auto* b = qobject_cast<QAbstractButton*>(control))
        b->setText(shown);
    else if (auto* g = qobject_cast<QGroupBox*>(control))
        g->setTitle(shown);
    else if (auto* l = qobject_cast<QLabel*>(control))
        l->setText(t);
    else
        return control ? errUnknownControl : paramErr;
    return noErr;
}

// Undoes the doubling done by SetControlTitle for buttons and group boxes. Labels were stored
// unchanged and are read unchanged. Other controls and null give an empty string.
std::string GetControlTitle(ControlRef control) {
    if (auto* b = qobject_cast<QAbstractButton*>(control))
        return QString(b->text()).replace("&&", "&").toStdString();
    if (auto* g = qobject_cast<QGroupBox*>(control))
        return QString(g->title()).replace("&&", "&").toStdString();
    if (auto* l = qobject_cast<QLabel*>(control))
        return l->text().toStdString();
    return {};
}

// Sets text without blocking signals, so a connected textChanged still runs. A popup that is not
// editable has no line edit and gets errUnknownControl; its text follows from the selected item
// instead.
OSStatus SetControlText(ControlRef control, const std::string& text) {
    QString t = QString::fromStdString(text);
    if (auto* l = qobject_cast<QLabel*>(control))
        l->setText(t);
    else if (QLineEdit* e = lineEditOf(control))
        e->setText(t);
    else if (auto* p = qobject_cast<QPlainTextEdit*>(control))
        p->setPlainText(t);
    else
        return control ? errUnknownControl : paramErr;
    return noErr;
}

// The line edit comes before the combo box so that an editable combo gives what was typed. The
// later combo branch serves popups without an editor and gives the text of the selected item.
std::string GetControlText(ControlRef control) {
    if (auto* l = qobject_cast<QLabel*>(control))
        return l->text().toStdString();
    if (QLineEdit* e = lineEditOf(control))
        return e->text().toStdString();
    if (auto* c = qobject_cast<QComboBox*>(control))
        return c->currentText().toStdString();
    if (auto* p = qobject_cast<QPlainTextEdit*>(control))
        return p->toPlainText().toStdString();
    return {};
}

OSStatus EnableControl(ControlRef control) {
    if (!control)
        return paramErr;
    control->setEnabled(true);
    return noErr;
}

OSStatus DisableControl(ControlRef control) {
    if (!control)
        return paramErr;
    control->setEnabled(false);
    return noErr;
}

// Qt sets WA_ForceDisabled when the widget itself is disabled, as DisableControl does, whereas
// isEnabled() would also turn false when a parent is disabled.
bool IsControlEnabled(ControlRef control) {
    // The control's own state: a window dimmed as inactive keeps its controls' states.
    return control && !control->testAttribute(Qt::WA_ForceDisabled);
}

OSStatus ShowControl(ControlRef control) {
    if (!control)
        return paramErr;
    control->show();
    return noErr;
}

OSStatus HideControl(ControlRef control) {
    if (!control)
        return paramErr;
    control->hide();
    return noErr;
}

// Asks for the control's own hidden flag and not whether it is on screen, so a control that was
// not hidden itself counts as visible while its window is closed.
bool IsControlVisible(ControlRef control) {
    return control && !control->isHidden();
}

// Schedules a repaint through the event loop instead of painting at once, so several calls in a
// row can merge into one paint.
void Draw1Control(ControlRef control) {
    if (control)
        control->update();
}

void DrawControls(WindowRef window) {
    if (window && window->widget()) {
        for (QWidget* w : window->widget()->findChildren<QWidget*>())
            w->update();
    }
}

Rect GetControlBounds(ControlRef control) {
    if (!control)
        return {};
    // Bounds are relative to the top-level widget, not to the direct parent, so a control nested
    // in a group box still gets window coordinates. The Rect is filled in the order top, left,
    // bottom, right: a 100 by 20 control at x 30, y 40 gives 40, 30, 60, 130.
    QWidget* top = control->window();
    QPoint tl = control->mapTo(top, QPoint(0, 0));
    return Rect{int16_t(tl.y()), int16_t(tl.x()), int16_t(tl.y() + control->height()),
                int16_t(tl.x() + control->width())};
}

OSStatus SetKeyboardFocus(WindowRef window, ControlRef control) {
    if (!window || !window->widget() || !control)
        return paramErr;
    control->setFocus(Qt::OtherFocusReason);
    return noErr;
}

// Reports the widget that has the focus within this window, even when another window is active.
// When nothing, or the window's own widget, has the focus, the call succeeds with a null control.
OSStatus GetKeyboardFocus(WindowRef window, ControlRef* control) {
    if (!window || !window->widget() || !control)
        return paramErr;
    QWidget* focus = window->widget()->focusWidget();
    // The editor inside a combo box stands for the combo box.
    while (focus && focus != window->widget() && GetControlID(focus).signature == 0 &&
           focus->parentWidget() && qobject_cast<QComboBox*>(focus->parentWidget()))
        focus = focus->parentWidget();
    *control = focus == window->widget() ? nullptr : focus;
    return noErr;
}

// Succeeds also when nothing has the focus, so callers may clear without asking first.
OSStatus ClearKeyboardFocus(WindowRef window) {
    if (!window || !window->widget())
        return paramErr;
    if (QWidget* focus = window->widget()->focusWidget())
        focus->clearFocus();
    return noErr;
}

// Without a selection both ends are the caret position, so a caller can tell an empty selection by
// equal ends and still learn where typing would go.
OSStatus GetEditTextSelection(ControlRef control, ControlEditTextSelectionRec* selection) {
    QLineEdit* e = lineEditOf(control);
    if (!e || !selection)
        return paramErr;
    if (e->hasSelectedText()) {
        selection->selStart = int16_t(e->selectionStart());
        selection->selEnd = int16_t(e->selectionEnd());
    } else {
        selection->selStart = selection->selEnd = int16_t(e->cursorPosition());
    }
    return noErr;
}

OSStatus SetEditTextSelection(ControlRef control, int16_t start, int16_t end) {
    QLineEdit* e = lineEditOf(control);
    if (!e)
        return paramErr;
    int len = int(e->text().size());
    // Both ends are held inside the text, and the end cannot come before the start. A negative end
    // means the end of the text: for "hello", start 2 and end -1 give s = 2 and t = 5, which
    // selects three characters. Qt takes a length, hence t - s.
    int s = std::clamp(int(start), 0, len);
    int t = end < 0 ? len : std::clamp(int(end), s, len);
    e->setSelection(s, t - s);
    return noErr;
}

// Puts the filter on the widget that receives the keys, which for an editable combo box is its
// inner line edit. A null filter is stored as a zero pointer and so reads back as no filter.
OSStatus SetControlKeyFilter(ControlRef control, ControlKeyFilterProcPtr filter) {
    if (!control)
        return paramErr;
    QWidget* target = inputWidgetOf(control);
    target->setProperty(kFilterProperty, QVariant::fromValue(quintptr(filter)));
    return noErr;
}

ControlKeyFilterProcPtr GetControlKeyFilter(ControlRef control) {
    if (!control)
        return nullptr;
    QVariant v = control->property(kFilterProperty);
    return v.isValid() ? reinterpret_cast<ControlKeyFilterProcPtr>(v.value<quintptr>()) : nullptr;
}

OSStatus SetControlValidationProc(ControlRef control, ControlEditTextValidationProcPtr proc) {
    QLineEdit* edit = control ? lineEditOf(control) : nullptr;
    if (!edit)
        return paramErr;
    // One connection per field; a newer procedure replaces the older.
    for (QObject* child : edit->children())
        if (child->objectName() == "validationProc")
            delete child;
    // The holder is the context object of the connection. Deleting it cuts the connection, and
    // being a child of the edit it goes away with the field.
    auto* holder = new QObject(edit);
    holder->setObjectName("validationProc");
    QObject::connect(edit, &QLineEdit::textEdited, holder, [control, proc, edit] {
        // What the procedure sets is no user change.
        if (proc && !edit->property("validating").toBool()) {
            // The flag is raised around the procedure so that an edit signalled while it runs does
            // not call it again.
            edit->setProperty("validating", true);
            proc(control);
            edit->setProperty("validating", false);
        }
    });
    return noErr;
}

// Drops are switched on the inner line edit of an editable combo box, since that child lies over
// the combo and receives them. IsControlDragTrackingEnabled asks the same widget, so the two must
// keep using the same lookup.
OSStatus SetControlDragTrackingEnabled(ControlRef control, bool enabled) {
    if (!control)
        return paramErr;
    QWidget* target = inputWidgetOf(control);
    target->setAcceptDrops(enabled);
    return noErr;
}

bool IsControlDragTrackingEnabled(ControlRef control) {
    if (!control)
        return false;
    QWidget* target = inputWidgetOf(control);
    return target->acceptDrops();
}

namespace {
// One set for the whole process. A command counts as disabled until EnableMenuCommand adds it, and
// since the functions below ignore their menu argument, enabling it for one menu enables it for
// all of them.
std::set<UInt32>& enabledMenuCommands() {
    static std::set<UInt32> commands;
    return commands;
}
} // namespace

OSStatus EnableMenuCommand(MenuRef, UInt32 command) {
    enabledMenuCommands().insert(command);
    return noErr;
}

OSStatus DisableMenuCommand(MenuRef, UInt32 command) {
    enabledMenuCommands().erase(command);
    return noErr;
}

bool IsMenuCommandEnabled(MenuRef, UInt32 command) {
    return enabledMenuCommands().count(command) != 0;
}

// The object behind a MenuRef, a thin handle whose items live in the combo box itself.
struct Menu {
    QComboBox* combo;
};

// Creates the handle on first request and keeps it in a property, so later calls for the same
// combo give the same pointer. Controls other than combo boxes have no menu and give null.
MenuRef GetControlPopupMenuHandle(ControlRef control) {
    auto* combo = qobject_cast<QComboBox*>(control);
    if (!combo)
        return nullptr;
    QVariant v = combo->property(kMenuProperty);
    if (v.isValid())
        return reinterpret_cast<Menu*>(v.value<quintptr>());
    auto* menu = new Menu{combo};
    combo->setProperty(kMenuProperty, QVariant::fromValue(quintptr(menu)));
    // The combo box owns the handle: it is freed when the combo is destroyed, and a MenuRef must
    // not be used after that.
    QObject::connect(combo, &QObject::destroyed, [menu] { delete menu; });
    return menu;
}

uint16_t CountMenuItems(MenuRef menu) {
    return menu ? uint16_t(menu->combo->count()) : 0;
}

// Item numbers start at 1, so item 1 is Qt index 0, and 0 is rejected along with numbers past the
// end. Signals stay blocked because removing the selected item changes the current index, which
// would look like a user's choice.
OSStatus DeleteMenuItem(MenuRef menu, uint16_t item) {
    if (!menu || item < 1 || item > menu->combo->count())
        return errMenuNotFound;
    QSignalBlocker block(menu->combo);
    menu->combo->removeItem(item - 1);
    return noErr;
}

// Signals are blocked here too, since the first item added to an empty combo box becomes its
// current one.
OSStatus AppendMenuItemText(MenuRef menu, const std::string& text) {
    if (!menu)
        return errMenuNotFound;
    QSignalBlocker block(menu->combo);
    menu->combo->addItem(QString::fromStdString(text));
    return noErr;
}

OSStatus SetMenuItemText(MenuRef menu, uint16_t item, const std::string& text) {
    if (!menu || item < 1 || item > menu->combo->count())
        return errMenuNotFound;
    menu->combo->setItemText(item - 1, QString::fromStdString(text));
    return noErr;
}

std::string GetMenuItemText(MenuRef menu, uint16_t item) {
    if (!menu || item < 1 || item > menu->combo->count())
        return {};
    return menu->combo->itemText(item - 1).toStdString();
}

// The text is saved before the insertion because adding to an empty combo box selects the new item
// and would overwrite what was typed.
OSStatus HIComboBoxAppendTextItem(HIViewRef combo, const std::string& text) {
    auto* c = qobject_cast<QComboBox*>(combo);
    if (!c)
        return paramErr;
    QSignalBlocker block(c);
    QString keep = c->currentText();
    c->addItem(QString::fromStdString(text));
    // Adding to the list leaves the typed text alone.
    if (c->isEditable())
        c->setEditText(keep);
    return noErr;
}

uint32_t HIComboBoxGetItemCount(HIViewRef combo) {
    auto* c = qobject_cast<QComboBox*>(combo);
    return c ? uint32_t(c->count()) : 0;
}

// Takes a 0-based index, unlike the menu functions, which count the same items from 1. The check
// against the count comes before the cast to int, so large unsigned values are refused.
OSStatus HIComboBoxRemoveItemAtIndex(HIViewRef combo, uint32_t index) {
    auto* c = qobject_cast<QComboBox*>(combo);
    if (!c || index >= uint32_t(c->count()))
        return paramErr;
    QSignalBlocker block(c);
    c->removeItem(int(index));
    return noErr;
}

// A null image takes the picture away and still counts as success. Labels get a pixmap, and other
// views that are not buttons are refused with paramErr.
OSStatus HIImageViewSetImage(HIViewRef view, const QImage& image) {
    // An illustration that is also a button shows its image as the button's icon.
    if (auto* button = qobject_cast<QAbstractButton*>(view)) {
        button->setIcon(image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)));
        return noErr;
    }
    auto* label = qobject_cast<QLabel*>(view);
    if (!label)
        return paramErr;
    if (image.isNull()) {
        label->clear();
        return noErr;
    }
    // Fitting uses the label's size at this moment and is not repeated on a later resize. A 400 by
    // 400 image in a 200 by 100 box becomes 100 by 100, while a smaller image keeps its size. A
    // box of 1 pixel or less is not used for scaling.
    QSize box = label->contentsRect().size();
    QPixmap pixmap = QPixmap::fromImage(image);
    // An image view fits its image into its bounds, keeping the proportions.
    if (box.width() > 1 && box.height() > 1 && (pixmap.width() > box.width() || pixmap.height() > box.height()))
        pixmap = pixmap.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    label->setPixmap(pixmap);
    return noErr;
}

OSStatus SetBevelButtonImage(ControlRef button, const QImage& image) {
    auto* b = qobject_cast<QAbstractButton*>(button);
    if (!b)
        return paramErr;
    b->setIcon(image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)));
    return noErr;
}

// Tabs are numbered from 1, as in the control's value, so index 1 names Qt's tab 0.
OSStatus SetTabTitle(ControlRef tabControl, int index, const std::string& title) {
    auto* t = qobject_cast<QTabWidget*>(tabControl);
    if (!t || index < 1 || index > t->count())
        return paramErr;
    t->setTabText(index - 1, QString::fromStdString(title));
    return noErr;
}

void SysBeep() {
    QApplication::beep();
}

} // namespace velmora::hitoolbox
