// emfwriter.cpp - the enhanced-metafile canvas.
#include "console/emfwriter.h"

#include <cmath>

#include <QFontMetrics>
#include <QString>

namespace vorlix::console {
namespace {

// Stock objects selected while a replaced object is deleted.
constexpr std::uint32_t kStockNullBrush = 0x80000005;
constexpr std::uint32_t kStockNullPen = 0x80000008;
constexpr std::uint32_t kStockSystemFont = 0x8000000D;
// Background mode for text: the area behind the letters is not filled.
constexpr std::uint32_t kTransparent = 1;
constexpr int kDotsPerInch = 96;

// Lowest byte first, whatever the machine's own order: 0x01020304 is written as 04 03 02 01.
void Put32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Keeps the two's complement bits, so -1 becomes 0xFFFFFFFF.
std::uint32_t Signed(int value) {
    return static_cast<std::uint32_t>(value);
}

// Red is in the lowest byte: red 255, green 128, blue 0 gives 0x000080FF.
std::uint32_t ColourRef(TGraphColour colour) {
    return colour.Red | (static_cast<std::uint32_t>(colour.Green) << 8) |
           (static_cast<std::uint32_t>(colour.Blue) << 16);
}

} // namespace

TEmfCanvas::TEmfCanvas() {
    Record(emrSetBkMode, {kTransparent});
    Record(emrSetTextAlign, {0}); // top left
    Record(emrSetTextColor, {0});
    // A solid black pen one pixel wide. It is only created here; Line selects it when needed.
    Record(emrCreatePen, {kLinePen, 0, 1, 0, 0});
}

void TEmfCanvas::Record(std::uint32_t type, const std::vector<std::uint32_t>& words) {
    Put32(m_records, type);
    // The size covers the type and size words too: two data words make a record of 16 bytes. Being
    // built from whole words, each record stays a multiple of 4 bytes, as the format requires.
    Put32(m_records, static_cast<std::uint32_t>(8 + 4 * words.size()));
    for (const std::uint32_t word : words)
        Put32(m_records, word);
    // Finish needs this count for the header, so records have to be added through this method.
    ++m_count;
}

void TEmfCanvas::Select(std::uint32_t handle) {
    Record(emrSelectObject, {handle});
}

// Puts a new object under a fixed handle and selects it. An existing object is deleted first, so
// the handle table does not grow however often fonts and colours change.
void TEmfCanvas::Replace(std::uint32_t handle, bool made, std::uint32_t createType,
                         const std::vector<std::uint32_t>& words) {
    if (made) {
        // GDI does not delete an object that is still selected, so a stock object of the same kind
        // takes its place first.
        Select(handle == kFillPen     ? kStockNullPen
               : handle == kFillBrush ? kStockNullBrush
                                      : kStockSystemFont);
        Record(emrDeleteObject, {handle});
    }
    std::vector<std::uint32_t> record{handle};
    record.insert(record.end(), words.begin(), words.end());
    Record(createType, record);
    Select(handle);
}

void TEmfCanvas::SetFont(const TGraphFont& font) {
    // Repeating the current font adds no records. The first call goes through even if the font
    // equals the initial m_font, because no font object exists yet.
    if (m_fontMade && font == m_font)
        return;
    m_font = font;
    // LOGFONTW: height (negative: the character height in pixels), width, escapement,
    // orientation, weight, then italic, underline, strike-out, character set, precisions,
    // quality and pitch as bytes, then the face name in 32 UTF-16 units.
    std::vector<std::uint32_t> words;
    // A point is 1/72 inch: 9 points give 12 pixels, and 10 points give 13.33, rounded to 13.
    const int pixels = static_cast<int>(std::lround(font.Points * kDotsPerInch / 72.0));
    words.push_back(Signed(-pixels));
    words.push_back(0);
    words.push_back(0);
    words.push_back(0);
    words.push_back(font.Bold ? 700 : 400);
    words.push_back(font.Italic ? 1u : 0u); // italic, no underline or strike-out, ANSI
    words.push_back(0);                     // default precisions and quality, any pitch
    std::u16string face = QString::fromStdString(font.Family).toStdU16String();
    // The face name field has a fixed length: shorter names are filled with zeros, longer ones are
    // cut to 31 units so that the last is always the terminator.
    face.resize(32, u'\0');
    face[31] = u'\0';
    for (std::size_t i = 0; i < 32; i += 2)
        words.push_back(face[i] | (static_cast<std::uint32_t>(face[i + 1]) << 16));
    Replace(kFont, m_fontMade, emrExtCreateFontIndirectW, words);
    m_fontMade = true;
}

// Measures with Qt in the font last given to SetFont and records nothing, so the font has to be
// set first.
TGraphSize TEmfCanvas::TextExtent(const std::string& text) {
    const QFontMetrics metrics(GraphQFont(m_font));
    return {metrics.horizontalAdvance(QString::fromStdString(text)), metrics.height()};
}

void TEmfCanvas::SetFill(TGraphColour colour) {
    const std::uint32_t ref = ColourRef(colour);
    // Brush and pen get the same colour, so the outline of a shape does not stand out from its
    // filling. They are created together, which is why one flag serves both.
    Replace(kFillBrush, m_fillMade, emrCreateBrushIndirect, {0, ref, 0});
    Replace(kFillPen, m_fillMade, emrCreatePen, {0, 1, 0, ref});
    m_fillMade = true;
    // Replace has just selected the new fill pen, so the note of the current pen has to follow.
    m_selectedPen = kFillPen;
}

void TEmfCanvas::Rectangle(int left, int top, int right, int bottom) {
    // Line may have left its own pen selected. The brush needs no such check, since drawing lines
    // does not change it. SetFill comes first, as it creates the pen and brush used here.
    if (m_selectedPen != kFillPen) {
        Select(kFillPen);
        m_selectedPen = kFillPen;
    }
    Record(emrRectangle, {Signed(left), Signed(top), Signed(right), Signed(bottom)});
}

void TEmfCanvas::Ellipse(int left, int top, int right, int bottom) {
    if (m_selectedPen != kFillPen) {
        Select(kFillPen);
        m_selectedPen = kFillPen;
    }
    Record(emrEllipse, {Signed(left), Signed(top), Signed(right), Signed(bottom)});
}

void TEmfCanvas::Line(int x1, int y1, int x2, int y2) {
    if (m_selectedPen != kLinePen) {
        Select(kLinePen);
        m_selectedPen = kLinePen;
    }
    // LineTo draws from the current position, so the start point has to be recorded just before
    // it.
    Record(emrMoveToEx, {Signed(x1), Signed(y1)});
    Record(emrLineTo, {Signed(x2), Signed(y2)});
}

void TEmfCanvas::TextOut(int x, int y, const std::string& text) {
    const QString qtext = QString::fromStdString(text);
    const std::u16string units = qtext.toStdU16String();
    const QFontMetrics metrics(GraphQFont(m_font));
    // The fixed part: bounds, graphics mode, scales, then the text block (reference point,
    // count, string offset, options, clipping rectangle, offset of the advances).
    constexpr std::uint32_t kFixed = 76;
    const std::uint32_t count = static_cast<std::uint32_t>(units.size());
    // Rounded up to whole words: 3 units take 6 bytes and are stored in 8, which puts the advances
    // at offset 84.
    const std::uint32_t stringBytes = (count * 2 + 3) / 4 * 4;
    const std::uint32_t dxOffset = kFixed + stringBytes;
    // These 17 words and the 8 bytes that Record adds make up the 76 of kFixed. Both offsets count
    // from the start of the record, so a field added here changes them.
    std::vector<std::uint32_t> words = {0, 0, Signed(-1), Signed(-1),
                                        1, // compatible graphics mode
                                        0, 0, Signed(x),  Signed(y),  count,      kFixed,
                                        0, 0, 0,          Signed(-1), Signed(-1), dxOffset};
    std::u16string padded = units;
    // The padded length is even, so reading units in pairs below stays inside the string.
    padded.resize(stringBytes / 2, u'\0');
    for (std::size_t i = 0; i < padded.size(); i += 2)
        words.push_back(padded[i] | (static_cast<std::uint32_t>(padded[i + 1]) << 16));
    // One advance for each UTF-16 unit, matching the count above; the player spaces the text by
    // these widths and not by its own font metrics.
    for (const QChar c : qtext)
        words.push_back(Signed(metrics.horizontalAdvance(c)));
    Record(emrExtTextOutW, words);
}

std::string TEmfCanvas::Finish(TGraphSize size) const {
    std::string file;
    // The header and the end record are written here and not through Record, hence the 2.
    const std::uint32_t records = m_count + 2;
    // 88 bytes of header and 20 of end record around the stored records.
    const std::uint32_t bytes = static_cast<std::uint32_t>(88 + m_records.size() + 20);
    // The header: bounds in pixels (inclusive), frame in hundredths of a millimetre, the
    // signature " EMF", version, file size, record and handle counts, no description or
    // palette, and a reference device of 1024 by 768 pixels at 96 to the inch.
    for (const std::uint32_t word : {std::uint32_t{emrHeader},
                                     std::uint32_t{88},
                                     0u,
                                     0u,
                                     Signed(size.Width - 1),
                                     Signed(size.Height - 1),
                                     0u,
                                     0u,
                                     Signed(size.Width * 2540 / kDotsPerInch),
                                     Signed(size.Height * 2540 / kDotsPerInch),
                                     0x464D4520u,
                                     0x00010000u,
                                     bytes,
                                     records,
                                     std::uint32_t{kHandles},
                                     0u,
                                     0u,
                                     0u,
                                     1024u,
                                     768u,
                                     271u,
                                     203u})
        Put32(file, word);
    file += m_records;
    // The end record has no palette entries, and its last word repeats its size of 20.
    for (const std::uint32_t word : {std::uint32_t{emrEOF}, 20u, 0u, 16u, 20u})
        Put32(file, word);
    // The canvas itself is unchanged, so more can be drawn and Finish called again.
    return file;
}

} // namespace vorlix::console
