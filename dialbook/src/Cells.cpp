// Table and tree cells.
#include "Cells.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace velmora::dialbook {

namespace {

// Half of n rounded towards positive infinity: 5 gives 3 and -5 gives -2. A plain (n + 1) / 2
// would serve negative odd numbers too, but the two branches spell out that division truncates
// towards zero.
int ceilHalf(int n) { return n >= 0 ? (n + 1) / 2 : -((-n) / 2); }

// The row's own ground (selection, the modified rows' yellow) as the view's style paints it.
void drawGround(QPainter* painter, const QStyleOptionViewItem& option) {
    // An option may come without a widget; the application's style then paints the ground.
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, widget);
}

void drawText(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect, const QString& text) {
    if (text.isEmpty() || rect.isEmpty())
        return;
    // Selected rows need the highlight's text colour to stay readable on the ground drawn before.
    QPalette::ColorRole role = option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text;
    painter->save();
    painter->setFont(option.font);
    painter->setPen(option.palette.color(role));
    // Text wider than the rectangle is shortened with an ellipsis, at the place the option's elide
    // mode names.
    QString shown = option.fontMetrics.elidedText(text, option.textElideMode, rect.width());
    // Keeps only the horizontal part of the item's alignment, as the vertical one is always
    // centred.
    painter->drawText(rect, static_cast<int>(option.displayAlignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter, shown);
    painter->restore();
}

} // namespace

QRect TextFieldCell::titleRectForBounds(const QRect& cellFrame, int textHeight) {
    int h = cellFrame.height();
    // Never higher than the frame. In a frame 20 high, a text of 15 starts ceilHalf(5) = 3 below
    // the top; a text of 30 is cut to 20 and starts at 0.
    int t = textHeight < h ? textHeight : h;
    return QRect(cellFrame.x(), cellFrame.y() + ceilHalf(h - t), cellFrame.width(), t);
}

void TextFieldCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    // Fills in the text, font and colours of this index; the ground and the text below both depend
    // on it.
    initStyleOption(&opt, index);
    drawGround(painter, opt);
    QRect rect = titleRectForBounds(opt.rect, opt.fontMetrics.height());
    // Leaves 2 pixels free at each side, so the text does not touch the neighbouring column.
    drawText(painter, opt, rect.adjusted(2, 0, -2, 0), opt.text);
}

QRect ImageAndTextCell::imageRectForBounds(const QRect& cellFrame, const QSize& imageSize) {
    return QRect(QPoint(cellFrame.x() + 3, cellFrame.y() - 1), imageSize.isEmpty() ? QSize() : imageSize);
}

// Example: a 100 x 20 frame at (0, 0), a 16 x 16 image and a 50 x 15 text. The slice is 19, the
// rest 81 wide, and the title lands at x = 19 + 2 = 21, y = ceilHalf(5) = 3, with its full size.
QRect ImageAndTextCell::titleRectForBounds(const QRect& cellFrame, const QSize& imageSize, const QSize& textSize) {
    int slice = imageSize.isEmpty() ? 3 : imageSize.width() + 3;
    QRect rest(cellFrame.x() + slice, cellFrame.y(), std::max(0, cellFrame.width() - slice), cellFrame.height());
    QSize box = textSize.boundedTo(rest.size());
    // A default QSize is -1 x -1 and would give a box of negative size, so an empty text gets 0 x
    // 0.
    if (textSize.isEmpty())
        box = QSize(0, 0);
    return QRect(rest.x() + 2, rest.y() + ceilHalf(rest.height() - box.height()), box.width(), box.height());
}

QRect ImageAndTextCell::imageDrawRect(const QRect& cellFrame, const QSize& imageSize) {
    // Gives x and the -1 shift in y. In a cell 20 high at y = 0, a 16 high image has its lower
    // edge at -1 + ceilHalf(36) = 17 and so its top at 1.
    QRect image = imageRectForBounds(cellFrame, imageSize);
    if (image.isEmpty())
        return image;
    // The lower edge sits ceil((h + ih) / 2) below the slice's top in a flipped view.
    int bottom = image.y() + ceilHalf(cellFrame.height() + imageSize.height());
    return QRect(QPoint(image.x(), bottom - imageSize.height()), imageSize);
}

QSize ImageAndTextCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Zero keeps the standard height. Otherwise only the height is replaced, and the width stays
    // the delegate's.
    if (m_extraRowHeight > 0)
        size.setHeight(plainRowHeight(option.fontMetrics) + m_extraRowHeight);
    return size;
}

void ImageAndTextCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    drawGround(painter, opt);
    QIcon icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
    // Without an icon the size stays empty, which makes titleRectForBounds reserve 3 pixels
    // instead of an image's width.
    QSize imageSize = icon.isNull() ? QSize() : opt.decorationSize;
    if (!icon.isNull())
        icon.paint(painter, imageDrawRect(opt.rect, imageSize));
    // Measured with the option's font, the same one drawText sets on the painter.
    QSize textSize = opt.text.isEmpty() ? QSize() : QSize(opt.fontMetrics.horizontalAdvance(opt.text), opt.fontMetrics.height());
    QRect rect = titleRectForBounds(opt.rect, imageSize, textSize);
    // Measured and drawn fonts may round apart by a pixel: let the text run to the cell's end
    // rather than cut a label that fits.
    rect.setRight(std::max(rect.right(), opt.rect.right()));
    // The rectangle now reaches to the cell's end, so the item's own centred or right alignment
    // would move the text away from its icon.
    QStyleOptionViewItem left = opt;
    left.displayAlignment = Qt::AlignLeft;
    drawText(painter, left, rect, opt.text);
}

} // namespace velmora::dialbook
