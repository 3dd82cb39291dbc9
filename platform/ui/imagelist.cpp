// imagelist.cpp - image lists and icon-strip cells.
#include "platform/ui/imagelist.h"

#include <QPainter>

namespace vorlix::platform::ui {

// Keeps pictures of one size as pixmaps and hands them back by index as pixmaps or icons.
// AddImageCell cuts a cell into the caller's scratch picture and passes it to Add, which converts,
// scales and keys the pixels before appending.
int TImageList::Add(const QImage& picture, QColor transparent) {
    QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    if (image.width() != m_width || image.height() != m_height) {
        image = image.scaled(m_width, m_height);
    }
    const QRgb key = transparent.rgb();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Alpha is masked out on both sides, so 0x8000FF00 matches the key 0xFF00FF00 as well.
            if ((line[x] & 0x00FFFFFFu) == (key & 0x00FFFFFFu)) {
                line[x] = qRgba(0, 0, 0, 0);
            }
        }
    }
    m_images.push_back(QPixmap::fromImage(image));
    return Count() - 1;
}

QPixmap TImageList::Pixmap(int index) const {
    if (index < 0 || index >= Count()) {
        return QPixmap();
    }
    return m_images[static_cast<size_t>(index)];
}

QIcon TImageList::Icon(int index) const {
    const QPixmap pixmap = Pixmap(index);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

bool AddImageCell(const QImage& strip, int size, int column, TImageList& list, QImage& work) {
    const int x = column * size;
    if (x >= strip.width()) {
        return false;
    }
    if (work.width() != size || work.height() != size) {
        work = QImage(size, size, QImage::Format_ARGB32);
    }
    // Covers a cell cut short by the strip's edge: at width 40 and size 16, column 2 supplies 8
    // pixel columns and the other 8 keep the key colour, ending up transparent.
    work.fill(StripTransparentColour());
    {
        QPainter painter(&work);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QPoint(0, 0), strip, QRect(x, 0, size, size));
    }
    list.Add(work, StripTransparentColour());
    return true;
}

} // namespace vorlix::platform::ui
