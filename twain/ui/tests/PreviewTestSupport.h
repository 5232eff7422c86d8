// What the preview tests share: a drag in the preview pane, and the shape of the cells of
// SANE's test grid in an image.
#pragma once

#include <QCoreApplication>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <vector>

namespace twainui::test {

// A drag in the preview view `v`: the moves and the release are queued for the frame's own
// tracking loop, which runs inside the press.
inline void dragInPreview(QWidget* v, QPoint from, QPoint to) {
    QPoint mid = from + (to - from) / 2;
    QTimer::singleShot(0, v, [v, mid, to] {
        QTest::mouseMove(v, mid);
        QTimer::singleShot(0, v, [v, to] {
            QTest::mouseMove(v, to);
            QTimer::singleShot(0, v, [v, to] { QTest::mouseRelease(v, Qt::LeftButton, Qt::NoModifier, to); });
        });
    });
    QTest::mousePress(v, Qt::LeftButton, Qt::NoModifier, from);
    // A press that no tracking loop took leaves its release for the queue.
    QCoreApplication::processEvents();
}

// The mean length of the dark and light runs across and down the middle part of a picture of
// the grid. Square cells give the same length both ways.

struct CellShape {
    double across = 0; // mean run length along rows, pixels
    double down = 0;   // mean run length along columns, pixels
    double ratio() const { return down > 0 ? across / down : 0; }
};

// Runs along `count` lines through the middle half of `image`, between the first and the last
// change of each line (the runs cut by the picture's edges are left out).
inline CellShape cellShape(const QImage& image) {
    auto meanRun = [&](bool rows) {
        const int lines = rows ? image.height() : image.width();
        const int length = rows ? image.width() : image.height();
        double total = 0;
        int runs = 0;
        for (int k = 0; k < 9; ++k) {
            const int line = lines / 4 + k * (lines / 2) / 9;
            std::vector<int> changes;
            bool last = false;
            for (int i = 0; i < length; ++i) {
                QColor c = rows ? image.pixelColor(i, line) : image.pixelColor(line, i);
                const bool dark = c.lightness() < 128;
                if (i > 0 && dark != last)
                    changes.push_back(i);
                last = dark;
            }
            for (size_t j = 1; j < changes.size(); ++j) {
                total += changes[j] - changes[j - 1];
                ++runs;
            }
        }
        return runs ? total / runs : 0.0;
    };
    return {meanRun(true), meanRun(false)};
}

} // namespace twainui::test
