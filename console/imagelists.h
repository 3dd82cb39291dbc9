// imagelists.h - the console's object image lists, filled once when the console window is
// made: ObjectList32 and ObjectList16 hold image t for object type t (image 0 the server), cut
// from the 32- and 16-pixel icon strips by the type-to-column table (storage/objtypes.h);
// ImageList16 holds the tool icons, cells 0 to 36 of the 16-pixel strip (also the status bar's
// icons 5, 16, 29, 30 and 32 and the default buttons' pictures). The strips hold the console's
// own pictures (iconart.h). Main thread only.
#pragma once

#include "platform/ui/imagelist.h"

#include <QImage>

namespace vorlix::console {

// Cells in the 16-pixel strip; the 32-pixel strip reaches the highest column the table names.
inline constexpr int kStrip16Cells = 100;
inline constexpr int kToolImages = 37;

struct TObjectImageLists {
    platform::ui::TImageList ObjectList32{32, 32};
    platform::ui::TImageList ObjectList16{16, 16};
    platform::ui::TImageList ImageList16{16, 16};
};

// The lists (empty until BuildObjectImageLists).
TObjectImageLists& ObjectImages();

// The icon strips: one row of square cells of the given size, lime green where transparent.
QImage IconStrip(int cellSize, int cells);

// Fills the three lists afresh.
void BuildObjectImageLists();

} // namespace vorlix::console
