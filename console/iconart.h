// iconart.h - the console's own pictures: one small flat pictogram per column of the icon
// strips (the server, mail, mailboxes, lists, news, people, connections, the message states,
// the tool and status-bar icons), drawn with plain shapes on a 16-unit grid so that the same
// drawing serves the 16- and the 32-pixel strip. Pixels are either opaque or lime green (the
// strips' transparent colour); no picture uses lime green itself. Main thread (QPainter on
// images only, no widgets).
#pragma once

#include <QImage>

namespace vorlix::console {

// The highest column that has a picture; cells after it are left empty.
inline constexpr int kLastDrawnIconColumn = 55;

// The picture of a strip column on a cell of size x size pixels: opaque pixels on lime green.
// A column without a picture gives a cell of lime green only.
QImage DrawIconCell(int column, int size);

} // namespace vorlix::console
