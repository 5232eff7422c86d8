// Images from files by content, whatever their name ends in, and resized copies.
#pragma once

#include <QIcon>
#include <QPixmap>

#include <filesystem>

namespace velmora::ui {

// The image in `file` (the format is read from the content); a null pixmap when it cannot be read.
QPixmap loadImage(const std::filesystem::path& file);
// The image scaled to exactly `size` pixels (null stays null).
QPixmap resizedImage(const QPixmap& image, QSize size);

} // namespace velmora::ui
