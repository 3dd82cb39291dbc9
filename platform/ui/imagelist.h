// imagelist.h - image lists: numbered pictures of one size, each with the transparent colour
// it was added with turned into transparency, and AddImageCell, which cuts one square cell of
// an icon strip (a row of equal cells, addressed by column from 0 at the left) into a list.
// Main thread.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <vector>

namespace vorlix::platform::ui {

class TImageList {
public:
    TImageList(int width, int height) : m_width(width), m_height(height) {}

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Count() const { return static_cast<int>(m_images.size()); }
    void Clear() { m_images.clear(); }

    // Adds the picture (scaled to the list's size when it differs), with every pixel of the
    // transparent colour made transparent. Returns its index.
    int Add(const QImage& picture, QColor transparent);
    // The picture at index; a null pixmap outside the list.
    QPixmap Pixmap(int index) const;
    QIcon Icon(int index) const;

private:
    int m_width;
    int m_height;
    std::vector<QPixmap> m_images;
};

// Copies the cell (column x size, 0) - (column x size + size, size) of the strip onto the work
// picture at (0, 0) and adds it to the list with lime green (0, 255, 0) transparent. Nothing
// is added when the cell starts at or beyond the strip's right edge. True when one was added.
bool AddImageCell(const QImage& strip, int size, int column, TImageList& list, QImage& work);

// The transparent colour of the icon strips.
inline QColor StripTransparentColour() {
    return QColor(0, 255, 0);
}

} // namespace vorlix::platform::ui
