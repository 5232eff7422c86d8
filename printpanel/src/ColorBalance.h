// The colour balance dialog: twelve densities (black, cyan, magenta, yellow; low, mid, high),
// each -3..3, behind an enable box, the three of one target colour shown as bars of seven
// cells. OK hands the values back; Cancel and the close box restore those it opened with.
#pragma once

#include "DensityFormatter.h"

#include "foundation/Bundle.h"
#include "ui/WindowController.h"

#include <QColor>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace velmora::printpane {

// PPD choice index 0..6 gives the density 3..-3.
inline constexpr std::array<int, 7> kDensityDefaultTable = {3, 2, 1, 0, -1, -2, -3};

// A cell painted by the dialog itself (the bars on 10.4): a black frame of one point around
// its colour.
class CustomBox : public QWidget {
public:
    explicit CustomBox(QWidget* parent = nullptr);
    void setcolor(const QColor& color);
    const QColor& acolor() const { return m_acolor; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_acolor = Qt::white;
};

// The bar colours the dialog paints on 10.4, in bar order (colour × 3 + range).
extern const std::array<QColor, 12> kTigerBarColors;

class ColorBalance : public ui::WindowController {
public:
    explicit ColorBalance(const Bundle& bundle);
    ~ColorBalance() override;

    // Runs the dialog modally over `parent`; the twelve values when OK ended it, else nothing.
    std::optional<std::vector<int>> Start(QWidget* parent = nullptr);

    // Actions (sender null: called from code).
    void okBtnClick(QObject* sender);
    void closeBtnClick(QObject* sender);
    void defaultBtnClick(QObject* sender);
    void HelpBtnClick(QObject*) {}
    void EnableBtnClick(QObject* sender);
    void targetColorClick(QObject* sender);
    void TextClick(int range, QObject* sender);
    void StepperClick(int range, QObject* sender);
    void controlTextDidChange(int range);
    // Paints bar n (colour × 3 + range).
    void fillcolorbars(int n);

    // The colour cell `cell` (1 top .. 7 bottom) of bar row `range` shows.
    QColor cellColor(int range, int cell) const;
    QCheckBox* enableButton() const { return m_enable; }
    QComboBox* targetColorButton() const { return m_target; }
    QLineEdit* text(int range) const { return m_texts[size_t(range)]; }
    QSpinBox* stepper(int range) const { return m_steppers[size_t(range)]; }
    // 10.4: the bar area and its cells, painted by the dialog (null on later systems).
    CustomBox* cmain() const { return m_cmain; }
    CustomBox* paintedCell(int range, int cell) const { return m_painted[size_t(range)][size_t(cell - 1)]; }

protected:
    void windowDidLoad() override;

private:
    int target() const;
    void setCell(int range, int cell, const QColor& color);

    std::shared_ptr<CustomTextFieldFormatterPrinter> TextFmt;
    QCheckBox* m_enable = nullptr;
    QComboBox* m_target = nullptr;
    std::array<QLineEdit*, 3> m_texts{};
    std::array<QSpinBox*, 3> m_steppers{};
    std::array<QLabel*, 4> m_labels{};
    std::array<std::array<QFrame*, 7>, 3> m_cells{};
    QFrame* m_mainOuter = nullptr;
    QFrame* m_mainIner = nullptr;
    CustomBox* m_cmain = nullptr;
    std::array<std::array<CustomBox*, 7>, 3> m_painted{};
    std::array<QColor, 12> m_barColors;
    std::optional<std::vector<int>> ColorBlanceRes;
    std::array<int, 12> CBResClose{};
    bool m_running = false;
};

} // namespace velmora::printpane
