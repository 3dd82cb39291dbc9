// emfwriter.h - a drawing canvas that writes an enhanced metafile (the documented record
// layout: a header, then pens, brushes and fonts created and selected by handle, rectangles,
// ellipses, lines and Unicode text, and the end-of-file record). The parse-tree window saves
// its drawing through it, so the saved file is the metafile its dialog names.
//
// Text is measured with the same fonts the window draws with. Main thread (it measures with
// the GUI's fonts).
#pragma once

#include "console/scgraph.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorlix::console {

class TEmfCanvas final : public TGraphCanvas {
public:
    TEmfCanvas();
    void SetFont(const TGraphFont& font) override;
    TGraphSize TextExtent(const std::string& text) override;
    void SetFill(TGraphColour colour) override;
    void Rectangle(int left, int top, int right, int bottom) override;
    void Ellipse(int left, int top, int right, int bottom) override;
    void Line(int x1, int y1, int x2, int y2) override;
    void TextOut(int x, int y, const std::string& text) override;

    // The whole file for a picture of that size in pixels (96 to the inch).
    std::string Finish(TGraphSize size) const;

    // Record types written.
    enum : std::uint32_t {
        emrHeader = 1,
        emrEOF = 14,
        emrSetBkMode = 18,
        emrSetTextAlign = 22,
        emrSetTextColor = 24,
        emrMoveToEx = 27,
        emrSelectObject = 37,
        emrCreatePen = 38,
        emrCreateBrushIndirect = 39,
        emrDeleteObject = 40,
        emrEllipse = 42,
        emrRectangle = 43,
        emrLineTo = 54,
        emrExtCreateFontIndirectW = 82,
        emrExtTextOutW = 84,
    };

private:
    // The object handles: one for the black line pen, and one each for the current fill's pen
    // and brush and for the current font, each replaced when it changes.
    enum : std::uint32_t { kLinePen = 1, kFillPen = 2, kFillBrush = 3, kFont = 4, kHandles = 5 };

    void Record(std::uint32_t type, const std::vector<std::uint32_t>& words);
    // Deletes the handle's object when made (a stock object selected first), creates the new
    // one under the same handle and selects it.
    void Replace(std::uint32_t handle, bool made, std::uint32_t createType,
                 const std::vector<std::uint32_t>& words);
    void Select(std::uint32_t handle);

    std::string m_records;
    std::uint32_t m_count = 0;
    std::uint32_t m_selectedPen = 0;
    bool m_fillMade = false;
    bool m_fontMade = false;
    TGraphFont m_font;
};

} // namespace vorlix::console
