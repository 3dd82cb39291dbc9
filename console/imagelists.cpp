// imagelists.cpp - the object image lists and their placeholder strips.
#include "console/imagelists.h"

#include "storage/objtypes.h"

#include <QColor>
#include <QFont>
#include <QPainter>

namespace vorlix::console {

TObjectImageLists& ObjectImages() {
    static TObjectImageLists lists;
    return lists;
}

QImage IconStrip(int cellSize, int cells) {
    QImage strip(cellSize * cells, cellSize, QImage::Format_ARGB32);
    strip.fill(platform::ui::StripTransparentColour());
    QPainter painter(&strip);
    painter.setRenderHint(QPainter::Antialiasing, false);
    QFont font = painter.font();
    font.setPixelSize(cellSize >= 32 ? 13 : 8);
    font.setBold(true);
    painter.setFont(font);
    const int inset = cellSize >= 32 ? 2 : 1;
    for (int column = 0; column < cells; ++column) {
        const QRect tile(column * cellSize + inset, inset, cellSize - 2 * inset - 1,
                         cellSize - 2 * inset - 1);
        // Hues spread around the circle, away from the transparent green.
        const int hue = (200 + column * 47) % 360;
        painter.setPen(QColor(40, 40, 40));
        painter.setBrush(QColor::fromHsv(hue, 150, 190));
        painter.drawRect(tile);
        painter.setPen(Qt::white);
        painter.drawText(tile, Qt::AlignCenter, QString::number(column));
    }
    return strip;
}

void BuildObjectImageLists() {
    TObjectImageLists& lists = ObjectImages();
    lists.ObjectList32.Clear();
    lists.ObjectList16.Clear();
    lists.ImageList16.Clear();
    const QImage strip32 = IconStrip(32, storage::LastObjectImageColumn() + 1);
    const QImage strip16 = IconStrip(16, kStrip16Cells);
    QImage work(32, 32, QImage::Format_ARGB32);
    platform::ui::AddImageCell(strip32, 32, 0, lists.ObjectList32, work);
    for (const auto& [type, column] : storage::kObjectTypeColumns) {
        platform::ui::AddImageCell(strip32, 32, column, lists.ObjectList32, work);
    }
    work = QImage(16, 16, QImage::Format_ARGB32);
    platform::ui::AddImageCell(strip16, 16, 0, lists.ObjectList16, work);
    for (const auto& [type, column] : storage::kObjectTypeColumns) {
        platform::ui::AddImageCell(strip16, 16, column, lists.ObjectList16, work);
    }
    for (int column = 0; column < kToolImages; ++column) {
        platform::ui::AddImageCell(strip16, 16, column, lists.ImageList16, work);
    }
}

} // namespace vorlix::console
