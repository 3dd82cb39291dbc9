// scgraph.h - the parse-tree drawing: a script's or template's tree drawn left to right, each
// node as a coloured box or ellipse with a black shadow, its subtrees to its right joined by
// lines, and the window "Script Execution Graph" that shows it (opened by the scripts manager
// through the view the program body installs, script::SetParseTreeView).
//
// The drawing goes through a small canvas (boxes, ellipses, lines, text in a font), so the
// same layout paints the window (TQtGraphCanvas over a QPainter) and is recorded by tests.
// Sizes come from the canvas's measured text. Main thread only.
#pragma once

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QFont;
class QLabel;
class QMenu;
class QPainter;
class QPicture;
class QScrollArea;

namespace vorlix::script {
class TToken;
} // namespace vorlix::script

namespace vorlix::console {

struct TGraphColour {
    std::uint8_t Red = 0;
    std::uint8_t Green = 0;
    std::uint8_t Blue = 0;
    bool operator==(const TGraphColour&) const = default;
};

struct TGraphFont {
    std::string Family = "Courier New";
    int Points = 8;
    bool Bold = false;
    bool Italic = false;
    bool operator==(const TGraphFont&) const = default;
};

struct TGraphSize {
    int Width = 0;
    int Height = 0;
};

// What the drawing draws on. Shapes are filled with the fill colour and outlined in it;
// coordinates are pixels, right and bottom exclusive.
class TGraphCanvas {
public:
    virtual ~TGraphCanvas() = default;
    virtual void SetFont(const TGraphFont& font) = 0;
    virtual TGraphSize TextExtent(const std::string& text) = 0;
    virtual void SetFill(TGraphColour colour) = 0;
    virtual void Rectangle(int left, int top, int right, int bottom) = 0;
    virtual void Ellipse(int left, int top, int right, int bottom) = 0;
    // Lines are black.
    virtual void Line(int x1, int y1, int x2, int y2) = 0;
    // Black text with its top left corner at x, y (transparent background).
    virtual void TextOut(int x, int y, const std::string& text) = 0;
};

// A literal's text as the drawing shows it: "\q" a double quote, "\l" "{", "\r" "}", "\n"
// ends a line, "\\" one backslash, a backslash with anything else nothing; the last line
// trimmed and kept only when not empty.
std::vector<std::string> DecodeLiteralLines(const std::string& text);

// Draws the tree with its root at 0, 0; the size of the drawing.
TGraphSize DrawParseTree(const script::TToken& tree, TGraphCanvas& canvas);

// The font the window and the saved picture draw a graph font with: the family asked for, with
// a fixed-pitch font standing in for a missing "Courier New" and a sans-serif one for others.
QFont GraphQFont(const TGraphFont& font);

// The canvas over a QPainter (the window's picture).
class TQtGraphCanvas final : public TGraphCanvas {
public:
    explicit TQtGraphCanvas(QPainter& painter) : m_painter(painter) {}
    void SetFont(const TGraphFont& font) override;
    TGraphSize TextExtent(const std::string& text) override;
    void SetFill(TGraphColour colour) override;
    void Rectangle(int left, int top, int right, int bottom) override;
    void Ellipse(int left, int top, int right, int bottom) override;
    void Line(int x1, int y1, int x2, int y2) override;
    void TextOut(int x, int y, const std::string& text) override;

private:
    QPainter& m_painter;
};

// "Script Execution Graph": the drawing in a scroll box, its size the drawing's.
class TFormScriptGraph : public QDialog {
public:
    explicit TFormScriptGraph(QWidget* parent = nullptr);
    ~TFormScriptGraph() override;

    // Draws the tree into the window's image.
    void ShowTree(const script::TToken& tree);
    TGraphSize DrawingSize() const { return m_size; }

    QScrollArea* ScrollBox = nullptr;
    QLabel* Image = nullptr;
    QMenu* PopupMenu = nullptr;

    // Asks for a file name and saves the drawing there as an enhanced metafile; true when it
    // was saved.
    bool SavetoaWindowsMetafile1Click();

private:
    const script::TToken* m_tree = nullptr;
    std::unique_ptr<QPicture> m_picture;
    TGraphSize m_size;
};

// The installed parse-tree view: the window, shown modally, then destroyed.
void ShowParseTree(const script::TToken& tree);

} // namespace vorlix::console
