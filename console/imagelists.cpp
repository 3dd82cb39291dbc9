// imagelists.cpp - the object image lists and the icon strips they are cut from.
#include "console/imagelists.h"

#include "console/iconart.h"
#include "storage/objtypes.h"

#include <QPainter>

namespace vorlix::console {

// Draws the icon strips and cuts them into the three image lists, which live in one function-local
// static shared by all callers. BuildObjectImageLists empties that object, has IconStrip paint a
// 32- and a 16-pixel strip, and passes cells on through a reused work image. Until it has run,
// ObjectImages hands out empty lists.
TObjectImageLists& ObjectImages() {
    static TObjectImageLists lists;
    return lists;
}

QImage IconStrip(int cellSize, int cells) {
    QImage strip(cellSize * cells, cellSize, QImage::Format_ARGB32);
    strip.fill(platform::ui::StripTransparentColour());
    QPainter painter(&strip);
    // Source mode overwrites the filled background with the cell's pixels instead of blending the
    // two.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (int column = 0; column < cells && column <= kLastDrawnIconColumn; ++column) {
        painter.drawImage(QPoint(column * cellSize, 0), DrawIconCell(column, cellSize));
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
    // The type is not used here, so an image's place follows the table's order. That order must
    // match the type numbers, after image 0.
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
