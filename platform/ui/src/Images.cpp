// Image loading by content and resizing.
#include "ui/Images.h"

#include <QImageReader>

namespace velmora::ui {

// Reads an image by its content rather than its file extension and scales images to an exact size;
// a failed read gives a null pixmap, which resizing returns unchanged.
QPixmap loadImage(const std::filesystem::path& file) {
    QImageReader reader(QString::fromStdString(file.string()));
    reader.setDecideFormatFromContent(true);
    QImage image = reader.read();
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

QPixmap resizedImage(const QPixmap& image, QSize size) {
    if (image.isNull())
        return image;
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace velmora::ui
