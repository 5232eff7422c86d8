// What the preview tests share: a drag in the preview pane, and the shape of the cells of
// SANE's test grid in an image.
#pragma once

#include <QCoreApplication>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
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

// The typical length of the dark and light runs across and down the middle part of a picture
// of the grid (the median, so that the white beyond the grid and lines drawn over the picture
// do not count). Square cells give the same length both ways.
struct CellShape {
    double across = 0; // run length along rows, pixels
    double down = 0;   // run length along columns, pixels
    double ratio() const { return down > 0 ? across / down : 0; }
};

// Runs along nine lines through the middle half of `image`, between the first and the last
// change of each line (the runs cut by the picture's edges are left out).
inline CellShape cellShape(const QImage& image) {
    auto medianRun = [&](bool rows) {
        const int lines = rows ? image.height() : image.width();
        const int length = rows ? image.width() : image.height();
        std::vector<int> runs;
        for (int k = 0; k < 9; ++k) {
            const int line = lines / 4 + k * (lines / 2) / 9;
            int previousChange = -1;
            bool last = false;
            for (int i = 0; i < length; ++i) {
                QColor c = rows ? image.pixelColor(i, line) : image.pixelColor(line, i);
                const bool dark = c.lightness() < 128;
                if (i > 0 && dark != last) {
                    if (previousChange >= 0)
                        runs.push_back(i - previousChange);
                    previousChange = i;
                }
                last = dark;
            }
        }
        if (runs.empty())
            return 0.0;
        std::nth_element(runs.begin(), runs.begin() + runs.size() / 2, runs.end());
        return double(runs[runs.size() / 2]);
    };
    return {medianRun(true), medianRun(false)};
}

} // namespace twainui::test
