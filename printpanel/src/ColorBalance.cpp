// The colour balance dialog.
#include "ColorBalance.h"

#include "PrinterModule.h"

#include "foundation/SafeLog.h"
#include "ui/TextFormatter.h"

#include <cups/ppd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>

#include <syslog.h>

namespace velmora::printpane {

namespace {
// Outlet names are built from the row word and a cell number from 1 to 7, such as "one1" or
// "three7"; the painted cells take the same names with a leading c.
constexpr const char* kRows[3] = {"one", "two", "three"};
// The order matters: entry 3 * ink + range, the numbering also used for the densities and the bar
// colours. Magentamid is 3 * 2 + 1 = 7.
constexpr const char* kSamples[12] = {"Blacklow",   "Blackmid",   "Blackhigh",   "Cyanlow",
                                      "Cyanmid",    "Cyanhigh",   "Magentalow",  "Magentamid",
                                      "Magentahigh", "Yellowlow", "Yellowmid",   "Yellowhigh"};
constexpr const char* kTexts[3] = {"TextOne", "TextTwo", "TextThree"};
constexpr const char* kSteppers[3] = {"StepperOne", "StepperTwo", "StepperThree"};
constexpr const char* kLabels[4] = {"sTextTarget", "sTextOne", "sTextTwo", "sTextThree"};

// 10.4 frames in points with the origin at the bottom left, as the layout gives them.
struct PointFrame {
    int x, y, width, height;
};
constexpr PointFrame kMainFrame = {196, 75, 285, 160};
constexpr int kBarX[3] = {7, 111, 210};
// Measured from the bottom, so cell 1 at 124 is the top of a bar and cell 7 at 2 its foot. In the
// 160 high main frame, cell 1 gets the Qt top edge 160 - 124 - 15 = 21.
constexpr int kCellY[7] = {124, 104, 84, 63, 42, 22, 2};
constexpr int kCellWidth = 57, kCellHeight = 15;

// Keeps a child at a bottom-left frame of its parent, whatever size the parent takes.
class BottomLeftFrame : public QObject {
public:
    // The filter is a child of the widget it places and so goes away with it. The widget must
    // already have its parent here, because the parent's resize events drive the placing.
    BottomLeftFrame(QWidget* child, PointFrame frame) : QObject(child), m_child(child), m_frame(frame) {
        child->parentWidget()->installEventFilter(this);
        place();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_child->parentWidget() && event->type() == QEvent::Resize)
            place();
        // The event is only observed; returning true would keep the parent from handling its own
        // resize.
        return false;
    }

private:
    void place() {
        // Qt measures y downwards from the top, so the bottom-left origin is flipped: a parent 235
        // high puts the main frame at 235 - 75 - 160 = 0.
        const int parentHeight = m_child->parentWidget()->height();
        m_child->setGeometry(m_frame.x, parentHeight - m_frame.y - m_frame.height, m_frame.width, m_frame.height);
    }
    QWidget* m_child;
    PointFrame m_frame;
};

// Without the block, setValue would emit valueChanged and run StepperClick, which writes a density
// and redraws in the middle of a refresh. The earlier block state is put back, so nested use
// works. The box also clamps the value to its range.
void setBlocked(QSpinBox* box, int value) {
    if (!box)
        return;
    const bool blocked = box->blockSignals(true);
    box->setValue(value);
    box->blockSignals(blocked);
}

// A text set from the program: textEdited, which the dialog listens to, comes only from the
// user, and the field's formatter must still see the change.
void setBlocked(QLineEdit* field, const QString& text) {
    if (field && field->text() != text)
        field->setText(text);
}
} // namespace

// Indexed as 3 * ink + range, like the densities, so it can replace the sample boxes' colours
// whole.
const std::array<QColor, 12> kTigerBarColors = {
    QColor(139, 139, 139), QColor(88, 88, 88),   QColor(0, 0, 0),      // black
    QColor(181, 250, 250), QColor(33, 247, 246), QColor(69, 214, 215), // cyan
    QColor(252, 178, 249), QColor(255, 0, 253),  QColor(217, 27, 213), // magenta
    QColor(248, 251, 182), QColor(250, 255, 45), QColor(211, 216, 73), // yellow
};

CustomBox::CustomBox(QWidget* parent) : QWidget(parent) {}

void CustomBox::setcolor(const QColor& color) {
    m_acolor = color;
    update();
}

void CustomBox::paintEvent(QPaintEvent* event) {
    // The rectangle to draw in black, then inset by one point in the box's colour.
    QPainter painter(this);
    const QRect r = event->rect();
    painter.fillRect(r, Qt::black);
    painter.fillRect(r.adjusted(1, 1, -1, -1), m_acolor);
}

ColorBalance::ColorBalance(const Bundle& bundle) : ui::WindowController(bundle.resourcesPath(), "ColorBalance") {}

ColorBalance::~ColorBalance() = default;

void ColorBalance::windowDidLoad() {
    QWidget* w = window();
    m_enable = outlet<QCheckBox>("EnableButton");
    m_target = outlet<QComboBox>("targetColorButton");
    TextFmt = std::make_shared<CustomTextFieldFormatterPrinter>();
    // Two characters are enough for a sign and one digit, as in "-3".
    TextFmt->setMaximumLength(2);
    TextFmt->setCBNumber(true);
    for (int r = 0; r < 3; ++r) {
        m_texts[size_t(r)] = outlet<QLineEdit>(kTexts[r]);
        m_steppers[size_t(r)] = outlet<QSpinBox>(kSteppers[r]);
        for (int c = 0; c < 7; ++c) {
            const std::string name = std::string(kRows[r]) + std::to_string(c + 1);
            QFrame* cell = outlet<QFrame>(name.c_str());
            if (cell)
                cell->setAutoFillBackground(true);
            m_cells[size_t(r)][size_t(c)] = cell;
        }
        if (QLineEdit* field = m_texts[size_t(r)]) {
            ui::FormatterBinding::attach(field, TextFmt);
            // The row is captured by value, since the loop variable is gone when the signal comes.
            // The field as context object ends the connection when the field is destroyed.
            QObject::connect(field, &QLineEdit::textEdited, field, [this, r](const QString&) { controlTextDidChange(r); });
            // The field's action comes when editing ends: Return, or leaving the field.
            QObject::connect(field, &QLineEdit::editingFinished, field, [this, r, field] { TextClick(r, field); });
        }
        if (QSpinBox* box = m_steppers[size_t(r)]) {
            // Set before valueChanged is connected, so that a value clamped by the new range does
            // not reach StepperClick and alter a density.
            box->setRange(-3, 3);
            // A stepper is its arrows only: the text beside it is where a value is typed, so
            // the stepper takes no focus (no tab stop, no hidden field that swallows keys).
            box->setFocusPolicy(Qt::NoFocus);
            if (QLineEdit* inner = box->findChild<QLineEdit*>()) {
                inner->setFocusPolicy(Qt::NoFocus);
                inner->setReadOnly(true);
            }
            QObject::connect(box, QOverload<int>::of(&QSpinBox::valueChanged), box,
                             [this, r, box](int) { StepperClick(r, box); });
        }
    }
    for (int i = 0; i < 4; ++i)
        m_labels[size_t(i)] = outlet<QLabel>(kLabels[i]);
    m_mainOuter = outlet<QFrame>("mainOuter");
    m_mainIner = outlet<QFrame>("mainIner");
    if (!RunningOn105OrLater() && m_mainOuter) {
        // Before 10.5 the dialog paints the bars itself, in boxes of its own at fixed frames;
        // Start puts them in place of the layout's cells.
        m_cmain = new CustomBox(m_mainOuter);
        m_cmain->setObjectName("cmain");
        m_cmain->hide();
        // At least 481 by 235 points, so the flipped frame never gets a negative top edge.
        m_mainOuter->setMinimumSize(kMainFrame.x + kMainFrame.width, kMainFrame.y + kMainFrame.height);
        new BottomLeftFrame(m_cmain, kMainFrame);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 7; ++c) {
                auto* cell = new CustomBox(m_cmain);
                cell->setObjectName(QStringLiteral("c%1%2").arg(kRows[r]).arg(c + 1));
                new BottomLeftFrame(cell, {kBarX[r], kCellY[c], kCellWidth, kCellHeight});
                m_painted[size_t(r)][size_t(c)] = cell;
            }
    }
    // The sample boxes carry the bars' colours.
    for (int n = 0; n < 12; ++n) {
        // Black stands in when the sample box is missing or has no valid fillColor.
        QColor color(Qt::black);
        if (QFrame* sample = outlet<QFrame>(kSamples[n])) {
            const QVariant fill = sample->property("fillColor");
            if (fill.canConvert<QColor>() && fill.value<QColor>().isValid())
                color = fill.value<QColor>();
            // Qt paints a plain widget's Window colour only with this switched on; the palette
            // change below would otherwise not show.
            sample->setAutoFillBackground(true);
            QPalette palette = sample->palette();
            palette.setColor(QPalette::Window, color);
            sample->setPalette(palette);
        }
        m_barColors[size_t(n)] = color;
    }
    // Painted bars (the 10.4 way) have colours of their own.
    if (m_cmain)
        m_barColors = kTigerBarColors;
    connectAction("okButton", [this] { okBtnClick(outlet<QPushButton>("okButton")); });
    connectCancelAction("closeButton", [this] { closeBtnClick(outlet<QPushButton>("closeButton")); });
    connectAction("defaultButton", [this] { defaultBtnClick(outlet<QPushButton>("defaultButton")); });
    connectAction("helpButton", [this] { HelpBtnClick(nullptr); });
    if (QPushButton* ok = outlet<QPushButton>("okButton"))
        ok->setDefault(true);
    // clicked comes from the user only, not from setChecked, so code that sets the check box must
    // call EnableBtnClick itself.
    if (m_enable)
        QObject::connect(m_enable, &QCheckBox::clicked, m_enable, [this] { EnableBtnClick(m_enable); });
    if (m_target)
        QObject::connect(m_target, QOverload<int>::of(&QComboBox::activated), m_target,
                         [this](int) { targetColorClick(m_target); });
    (void)w;
}

// Gives -1 when there is no pop-up or no selection; callers must check before using it to index
// the densities.
int ColorBalance::target() const { return m_target ? m_target->currentIndex() : -1; }

// Runs the dialog modally and returns the twelve densities after OK, or nothing after a cancel or
// without a window. Edits go straight into the module's densities while the dialog is open, so a
// copy is kept for closeBtnClick to restore.
std::optional<std::vector<int>> ColorBalance::Start(QWidget* parent) {
    QWidget* w = window();
    if (!w)
        return std::nullopt;
    ui::placeOverOwner(w, parent ? parent->window() : ui::ownerWindow(nullptr, w));
    if (m_cmain) {
        if (m_mainIner)
            m_mainIner->hide();
        for (auto& row : m_cells)
            for (QFrame* cell : row)
                if (cell)
                    cell->hide();
        m_cmain->show();
    }
    PrinterModule& m = module();
    CBResClose = m.densities;
    // Only okBtnClick fills this, so clearing it keeps an earlier OK from being returned after a
    // cancel.
    ColorBlanceRes.reset();
    if (m_enable)
        m_enable->setChecked(m.CBstate != 0);
    // A stored target outside the pop-up's entries falls back to the first one.
    if (m_target)
        m_target->setCurrentIndex(m.CBtarget >= 0 && m.CBtarget < m_target->count() ? m.CBtarget : 0);
    // Must follow the check box and pop-up settings, as it reads both to draw the first state.
    EnableBtnClick(nullptr);
    systemLog(LOG_DEBUG, "ColorBalance: start, enabled %d, colour mode %d, target %d", m.CBstate, m.CBColorMode,
              m.CBtarget);
    // Tells the button handlers that a modal loop is there to stop; called outside one, they do
    // their work without stopModal.
    m_running = true;
    runModal();
    m_running = false;
    return ColorBlanceRes;
}

void ColorBalance::okBtnClick(QObject*) {
    PrinterModule& m = module();
    m.CBstate = m_enable && m_enable->isChecked() ? 1 : 0;
    m.CBtarget = std::max(0, target());
    // With the balance switched off the caller gets twelve zeros, while the module keeps its own
    // densities.
    std::vector<int> result(12, 0);
    if (m.CBstate)
        result.assign(m.densities.begin(), m.densities.end());
    ColorBlanceRes = std::move(result);
    if (m_running)
        stopModal(1);
}

void ColorBalance::closeBtnClick(QObject*) {
    // Undoes the edits, including those made by the default button. The enabled state and target
    // need no restoring, since only okBtnClick writes them.
    module().densities = CBResClose;
    if (m_running)
        stopModal(0);
}

// Takes each density from the default choice of its PPD option, translated by table, then switches
// the balance off. The densities change at once, but a cancel still reverts them.
void ColorBalance::defaultBtnClick(QObject*) {
    PrinterModule& m = module();
    for (int n = 0; n < 12; ++n) {
        ppd_option_t* option = m.densityOptions[size_t(n)];
        int index = option ? pde::indexOfDefaultChoice(option) : -1;
        // With no option or no default choice, the table's fourth entry is used; an index past the
        // table's end gives 0.
        if (index < 0)
            index = 3;
        m.densities[size_t(n)] = index < int(kDensityDefaultTable.size()) ? kDensityDefaultTable[size_t(index)] : 0;
    }
    if (m_enable)
        m_enable->setChecked(false);
    if (m_target)
        m_target->setCurrentIndex(0);
    EnableBtnClick(nullptr);
}

// Brings the controls into line with the check box and redraws. Off shows white bars and zeros
// without touching the densities, so switching on again brings the numbers back.
void ColorBalance::EnableBtnClick(QObject*) {
    const bool on = m_enable && m_enable->isChecked();
    for (QLabel* label : m_labels)
        if (label)
            label->setEnabled(on);
    if (m_target)
        m_target->setEnabled(on);
    for (int r = 0; r < 3; ++r) {
        if (m_texts[size_t(r)])
            m_texts[size_t(r)]->setEnabled(on);
        if (m_steppers[size_t(r)])
            m_steppers[size_t(r)]->setEnabled(on);
    }
    if (m_cmain)
        m_cmain->setcolor(Qt::white);
    if (!on) {
        for (int r = 0; r < 3; ++r) {
            for (int c = 1; c <= 7; ++c)
                setCell(r, c, Qt::white);
            setBlocked(m_texts[size_t(r)], QStringLiteral("0"));
        }
        return;
    }
    const bool gray = module().CBColorMode == 1;
    // In gray mode only the first entry, black, can be chosen. The selection moves there before
    // the others are disabled, so the bars drawn below belong to black.
    if (m_target) {
        if (gray)
            m_target->setCurrentIndex(0);
        if (auto* model = qobject_cast<QStandardItemModel*>(m_target->model()))
            for (int i = 1; i < model->rowCount(); ++i)
                if (QStandardItem* item = model->item(i))
                    item->setEnabled(!gray);
    }
    targetColorClick(nullptr);
}

// Reloads bars, texts and steppers from the module's densities for the chosen ink. Target 2 covers
// densities 6 to 8. It writes nothing back, so any handler may call it to refresh.
void ColorBalance::targetColorClick(QObject*) {
    const int t = target();
    if (t < 0 || t > 3)
        return;
    for (int r = 0; r < 3; ++r)
        fillcolorbars(3 * t + r);
    for (int r = 0; r < 3; ++r) {
        setBlocked(m_texts[size_t(r)], QString::number(module().densities[size_t(3 * t + r)]));
        setBlocked(m_steppers[size_t(r)], m_texts[size_t(r)] ? integerValueOfText(m_texts[size_t(r)]->text()) : 0);
    }
}

// Draws density n as a bar filled from cell 7 towards cell 1. A value outside -3 to 3 leaves the
// bar as it was.
void ColorBalance::fillcolorbars(int n) {
    if (n < 0 || n >= 12)
        return;
    const int v = module().densities[size_t(n)];
    if (v < -3 || v > 3)
        return;
    const int range = n % 3;
    const QColor& color = m_barColors[size_t(n)];
    // The first 3 - v cells are white: -3 colours only cell 7, 0 colours cells 4 to 7, and 3
    // colours all seven.
    for (int cell = 1; cell <= 7; ++cell)
        setCell(range, cell, cell <= 3 - v ? QColor(Qt::white) : color);
}

// range counts from 0 but cell from 1, hence the subtraction when indexing.
void ColorBalance::setCell(int range, int cell, const QColor& color) {
    if (m_cmain) {
        if (CustomBox* box = m_painted[size_t(range)][size_t(cell - 1)])
            box->setcolor(color);
        return;
    }
    QFrame* frame = m_cells[size_t(range)][size_t(cell - 1)];
    if (!frame)
        return;
    QPalette palette = frame->palette();
    palette.setColor(QPalette::Window, color);
    frame->setPalette(palette);
    // Kept beside the palette so that cellColor can read the colour back.
    frame->setProperty("cellColor", color);
}

// A missing cell gives an invalid QColor, which differs from the white of an empty cell.
QColor ColorBalance::cellColor(int range, int cell) const {
    if (m_cmain) {
        CustomBox* box = m_painted[size_t(range)][size_t(cell - 1)];
        return box ? box->acolor() : QColor();
    }
    QFrame* frame = m_cells[size_t(range)][size_t(cell - 1)];
    return frame ? frame->property("cellColor").value<QColor>() : QColor();
}

// Stores the stepper's value as the density and copies it to the text. A null sender means the
// caller does the redrawing.
void ColorBalance::StepperClick(int range, QObject* sender) {
    const int t = target();
    if (t < 0 || t > 3 || !m_steppers[size_t(range)])
        return;
    const int value = m_steppers[size_t(range)]->value();
    module().densities[size_t(3 * t + range)] = value;
    setBlocked(m_texts[size_t(range)], QString::number(value));
    if (sender)
        targetColorClick(nullptr);
}

void ColorBalance::TextClick(int range, QObject* sender) {
    if (!m_texts[size_t(range)])
        return;
    // Only the stepper is set here, with its signal blocked; the density was stored while typing.
    // With a sender, the refresh then rewrites the text from the stored density, which replaces a
    // lone minus left in the field.
    setBlocked(m_steppers[size_t(range)], integerValueOfText(m_texts[size_t(range)]->text()));
    if (sender)
        targetColorClick(nullptr);
}

void ColorBalance::controlTextDidChange(int range) {
    QLineEdit* field = m_texts[size_t(range)];
    // A lone minus is the start of a negative number; going on would rewrite the field before its
    // digit is typed.
    if (!field || field->text() == QStringLiteral("-"))
        return;
    // The order carries the number from text to stepper to density. The stepper clamps on the way:
    // a 9 in the text becomes 3 in the stepper, the density and then the text.
    TextClick(range, nullptr);
    StepperClick(range, nullptr);
    targetColorClick(nullptr);
}

} // namespace velmora::printpane
