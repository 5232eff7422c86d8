// The cells of the entry tables and the catalog tree: text centred vertically, and an icon
// drawn left of its text.
#pragma once

#include <QRect>
#include <QSize>
#include <QStyledItemDelegate>

namespace velmora::dialbook {

// Text centred vertically in its row; no border or focus ring of its own.
class TextFieldCell : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The text keeps the frame's x and width, is as high as the text (at most the frame) and
    // sits (h - t) / 2 below the top, rounded up.
    static QRect titleRectForBounds(const QRect& cellFrame, int textHeight);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// An icon (given per row, here the item's decoration) and then the text.
class ImageAndTextCell : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // A slice image width + 3 wide at the left (3 without an image); the icon at the slice's
    // origin moved by (+3, -1).
    static QRect imageRectForBounds(const QRect& cellFrame, const QSize& imageSize);
    // In the rest of the frame: a box the text's size, no larger than the rest, 2 in from its
    // left and centred vertically (rounded up).
    static QRect titleRectForBounds(const QRect& cellFrame, const QSize& imageSize, const QSize& textSize);
    // Where the icon is drawn: vertically centred in the cell.
    static QRect imageDrawRect(const QRect& cellFrame, const QSize& imageSize);
    // Rows this much higher than a plain text row (the catalog tree's are 24 higher).
    void setExtraRowHeight(int extra) { m_extraRowHeight = extra; }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // A plain text row: the text's height and the standard cell margins.
    static int plainRowHeight(const QFontMetrics& metrics) { return metrics.height() + 4; }

private:
    int m_extraRowHeight = 0;
};

} // namespace velmora::dialbook
