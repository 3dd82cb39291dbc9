// scgraph.cpp - the parse-tree drawing and its window.
#include "console/scgraph.h"

#include <algorithm>
#include <cstdio>

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPicture>
#include <QScrollArea>
#include <QVBoxLayout>

#include "console/emfwriter.h"
#include "platform/files.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/placement.h"
#include "script/parser.h"
#include "script/templts.h"

namespace vorlix::console {
namespace {

// Face colours by kind of node. The constant colour also serves nodes of a kind DrawNode does not
// know, and the variable colour is for field nodes.
constexpr TGraphColour kBlack{0, 0, 0};
constexpr TGraphColour kIfColour{0, 255, 0};
constexpr TGraphColour kFunctionColour{255, 255, 0};
constexpr TGraphColour kOperatorColour{255, 0, 255};
constexpr TGraphColour kConstantColour{0, 255, 255};
constexpr TGraphColour kVariableColour{255, 255, 255};

// Every shape's shadow lies this far right and down; the face is as much smaller.
constexpr int kShadow = 4;
// Text inside a box, and the box around its text.
constexpr int kTextInset = 2;
// Covers the inset on both sides and the shadow: 2 + 2 + 4. Text 40 wide gives a box of 48 with a
// face of 44, leaving 2 free on the left and right of the text.
constexpr int kBoxMargin = 8;
// Includes the shadow, so the ellipse's face is 26 across.
constexpr int kOperatorSize = 30;
// Counted from the operator's left edge, unlike the two gaps below, which start at a box's right
// edge. 50 less the ellipse's 30 leaves 20 for the lines: a stub of 4 at both ends and 12 for the
// slanted part.
constexpr int kOperandGap = 50;
constexpr int kArgumentGap = 20;
constexpr int kIfGap = 30;
constexpr int kStub = 4;

TGraphFont BaseFont() {
    return TGraphFont{};
}

TGraphFont Styled(bool bold, bool italic) {
    TGraphFont font = BaseFont();
    font.Bold = bold;
    font.Italic = italic;
    return font;
}

// What a node reports to its parent. A Height of 0 means nothing was drawn; Link is a position on
// the canvas, not an offset from the node's top.
struct TDrawn {
    int Height = 0;
    int Link = 0; // the height at which the parent's line ends
};

// Lays out and draws in one recursive pass. Positions go down as arguments, heights come back in
// TDrawn, and the right edge reached is gathered in m_width. A parent draws its own shape after
// its children, because it is centred on their total height.
class TTreeDrawer {
public:
    explicit TTreeDrawer(TGraphCanvas& canvas) : m_canvas(canvas) {}

    TDrawn DrawNode(const script::TToken* node, int top, int left);
    int Width() const { return m_width; }

private:
    // A box measured but not yet placed. Space includes the shadow, and LineHeights runs parallel
    // to Lines.
    struct TBox {
        TGraphSize Space;
        std::vector<std::string> Lines;
        std::vector<int> LineHeights;
        TGraphFont Font;
    };

    // Measuring is kept apart from drawing because a function needs its box's width to place the
    // arguments, and the arguments' heights to place the box.
    TBox MeasureBox(std::vector<std::string> lines, const TGraphFont& font, bool literal) {
        TBox box;
        box.Font = font;
        m_canvas.SetFont(font);
        int width = 0;
        int height = 0;
        for (const std::string& line : lines) {
            const TGraphSize size = m_canvas.TextExtent(line);
            width = std::max(width, size.Width);
            height += size.Height;
            box.LineHeights.push_back(size.Height);
        }
        // An empty literal has no lines and would shrink to the bare margin; the size of "XX"
        // keeps it a visible box.
        if (literal) {
            const TGraphSize least = m_canvas.TextExtent("XX");
            width = std::max(width, least.Width);
            height = std::max(height, least.Height);
        }
        box.Space = {width + kBoxMargin, height + kBoxMargin};
        box.Lines = std::move(lines);
        return box;
    }

    // The shadow goes first so that the face covers most of it. A box 48 wide at left 10 has its
    // shadow from 14 to 58 and its face from 10 to 54.
    void DrawBox(const TBox& box, int left, int top, TGraphColour colour) {
        m_canvas.SetFill(kBlack);
        m_canvas.Rectangle(left + kShadow, top + kShadow, left + box.Space.Width,
                           top + box.Space.Height);
        m_canvas.SetFill(colour);
        m_canvas.Rectangle(left, top, left + box.Space.Width - kShadow,
                           top + box.Space.Height - kShadow);
        // Set again because the arguments drawn since MeasureBox have changed the canvas's font.
        m_canvas.SetFont(box.Font);
        int y = top + kTextInset;
        for (std::size_t i = 0; i < box.Lines.size(); ++i) {
            m_canvas.TextOut(left + kTextInset, y, box.Lines[i]);
            y += box.LineHeights[i];
        }
        // The rightmost edge of a box is its shadow's, which Space already counts.
        Reach(left + box.Space.Width);
    }

    void Reach(int right) { m_width = std::max(m_width, right); }

    TDrawn DrawOperator(const script::TTOp& op, int top, int left);
    TDrawn DrawFunction(const script::TTFunction& function, int top, int left);
    TDrawn DrawIf(const script::TTFunction& function, int top, int left);
    // The lines from a box's right edge to its arguments' left edges through the middle of
    // the gap; the box's middle is one of the link heights the upright line spans.
    void JoinArguments(int boxRight, int boxMiddle, int argumentsLeft,
                       const std::vector<int>& links);

    TGraphCanvas& m_canvas;
    int m_width = 0;
};

// Draws the node and what hangs below it with its top left corner at the given point. A null node
// takes no room and answers Height 0, which DrawOperator and DrawIf use to leave out its line.
TDrawn TTreeDrawer::DrawNode(const script::TToken* node, int top, int left) {
    if (node == nullptr)
        return {0, top};
    if (const auto* op = dynamic_cast<const script::TTOp*>(node))
        return DrawOperator(*op, top, left);
    if (const auto* function = dynamic_cast<const script::TTFunction*>(node)) {
        // Tested before the general drawing, since an "if" node is a function too and would
        // otherwise get the plain layout.
        if (dynamic_cast<const script::TIfFunction*>(node) != nullptr)
            return DrawIf(*function, top, left);
        return DrawFunction(*function, top, left);
    }
    TBox box;
    TGraphColour colour = kConstantColour;
    if (const auto* integer = dynamic_cast<const script::TTInteger*>(node)) {
        box = MeasureBox({std::to_string(integer->Value())}, Styled(false, false), false);
    } else if (const auto* real = dynamic_cast<const script::TTReal*>(node)) {
        char text[64];
        // "%g" keeps six significant digits, so 0.1234567 is shown as 0.123457 and 1000000 as
        // 1e+06.
        std::snprintf(text, sizeof text, "%g", real->Value());
        box = MeasureBox({text}, Styled(false, false), false);
    } else if (const auto* literal = dynamic_cast<const script::TTLiteral*>(node)) {
        // The escapes are decoded first, so a literal can fill several lines; italics set it apart
        // from numbers and names.
        box = MeasureBox(DecodeLiteralLines(literal->Value()), Styled(false, true), true);
    } else if (const auto* field = dynamic_cast<const script::TTField*>(node)) {
        box = MeasureBox({field->Name()}, Styled(false, false), false);
        colour = kVariableColour;
    } else {
        box = MeasureBox({node->Text()}, Styled(false, false), false);
    }
    DrawBox(box, left, top, colour);
    return {box.Space.Height, top + box.Space.Height / 2};
}

TDrawn TTreeDrawer::DrawOperator(const script::TTOp& op, int top, int left) {
    const int operandsLeft = left + kOperandGap;
    // The operands are stacked without a gap: the second starts where the first ends, or at the
    // same top when there is no first.
    const TDrawn first = DrawNode(op.Left(), top, operandsLeft);
    const TDrawn second = DrawNode(op.Right(), top + first.Height, operandsLeft);
    int height = first.Height + second.Height;
    // Without operands the height is 0; the ellipse then sets the height itself.
    if (height < 20)
        height = kOperatorSize;
    // Centres the ellipse on the operands: heights of 40 and 20 make 60, so it starts 15 below the
    // top.
    const int ellipseTop = top + (height - kOperatorSize) / 2;
    const int face = kOperatorSize - kShadow;
    m_canvas.SetFill(kBlack);
    m_canvas.Ellipse(left + kShadow, ellipseTop + kShadow, left + kOperatorSize,
                     ellipseTop + kOperatorSize);
    m_canvas.SetFill(kOperatorColour);
    m_canvas.Ellipse(left, ellipseTop, left + face, ellipseTop + face);
    m_canvas.SetFont(Styled(true, false));
    const std::string symbol(op.Symbol());
    const TGraphSize size = m_canvas.TextExtent(symbol);
    // Centred on the face rather than on the full size, so the shadow does not push the symbol off
    // the middle.
    m_canvas.TextOut(left + (face - size.Width) / 2, ellipseTop + (face - size.Height) / 2, symbol);
    Reach(left + kOperatorSize);

    const int middle = top + height / 2;
    m_canvas.Line(left + kOperatorSize, middle, left + kOperatorSize + kStub, middle);
    for (const TDrawn& operand : {first, second}) {
        // An operand that is not there, as with a one-sided operator, gets no line.
        if (operand.Height == 0)
            continue;
        // Slants from the shared stub to just before the operand, at the height the operand gave
        // as its link; the next line enters it level.
        m_canvas.Line(left + kOperatorSize + kStub, middle, operandsLeft - kStub, operand.Link);
        m_canvas.Line(operandsLeft - kStub, operand.Link, operandsLeft, operand.Link);
    }
    return {height, middle};
}

void TTreeDrawer::JoinArguments(int boxRight, int boxMiddle, int argumentsLeft,
                                const std::vector<int>& links) {
    // Without arguments not even the stub out of the box is drawn.
    if (links.empty())
        return;
    const int gapMiddle = boxRight + (argumentsLeft - boxRight) / 2;
    m_canvas.Line(boxRight, boxMiddle, gapMiddle, boxMiddle);
    // Both ends start at the box's middle, so the upright line meets the stub even if the links
    // all lie on one side. With the middle at 50 and one link at 20 it runs from 20 to 50.
    int highest = boxMiddle;
    int lowest = boxMiddle;
    for (const int link : links) {
        highest = std::min(highest, link);
        lowest = std::max(lowest, link);
    }
    m_canvas.Line(gapMiddle, highest, gapMiddle, lowest);
    for (const int link : links)
        m_canvas.Line(gapMiddle, link, argumentsLeft, link);
}

TDrawn TTreeDrawer::DrawFunction(const script::TTFunction& function, int top, int left) {
    const TBox box = MeasureBox({function.Name() + "()"}, Styled(true, false), false);
    const int argumentsLeft = left + box.Space.Width + kArgumentGap;
    std::vector<int> links;
    int y = top;
    // Arguments are stacked downwards in call order, and their links are kept for the lines drawn
    // after the box is placed.
    for (const auto& argument : function.Arguments()) {
        const TDrawn drawn = DrawNode(argument.get(), y, argumentsLeft);
        links.push_back(drawn.Link);
        y += drawn.Height;
    }
    // The taller of arguments and box decides, so a call without arguments still gets room for its
    // box. Arguments of 60 beside a box of 24 put the box 18 below the top.
    const int height = std::max(y - top, box.Space.Height);
    const int boxTop = top + (height - box.Space.Height) / 2;
    DrawBox(box, left, boxTop, kFunctionColour);
    JoinArguments(left + box.Space.Width, boxTop + box.Space.Height / 2, argumentsLeft, links);
    return {height, top + height / 2};
}

// The condition lies at the top, the box below it, and the remaining arguments to the right of the
// box as branches. Argument 0 is taken as the condition.
TDrawn TTreeDrawer::DrawIf(const script::TTFunction& function, int top, int left) {
    const TBox box = MeasureBox({function.Name() + "()"}, Styled(true, false), false);
    const int w = box.Space.Width;
    const auto& arguments = function.Arguments();
    // Places the condition right of the line that rises from the box. With w 60 it starts at 65,
    // the line is at 28 and the branches start at 90, counted from left.
    const int conditionLeft = left + (w + kIfGap) / 2 + 20;
    // Stands for a call without arguments: no height, so no line is drawn to it.
    TDrawn condition{0, top};
    if (!arguments.empty())
        condition = DrawNode(arguments[0].get(), top, conditionLeft);
    const int branchesLeft = left + w + kIfGap;
    std::vector<int> links;
    int y = top + condition.Height;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const TDrawn drawn = DrawNode(arguments[i].get(), y, branchesLeft);
        links.push_back(drawn.Link);
        y += drawn.Height;
    }
    // The part below the condition is at least as high as the box. With a condition of 24,
    // branches of 60 and a box of 24, rest is 60, the whole is 84 and the box starts at 42.
    const int rest = std::max(y - top - condition.Height, box.Space.Height);
    const int height = condition.Height + rest;
    const int boxTop = top + condition.Height + (rest - box.Space.Height) / 2;
    DrawBox(box, left, boxTop, kIfColour);
    // A condition that took no room has nothing to connect to.
    if (condition.Height > 0) {
        // Up from just above the middle of the box's top edge, then right to the condition.
        const int x = left + (w - kShadow) / 2;
        m_canvas.Line(x, boxTop - 1, x, condition.Link);
        m_canvas.Line(x, condition.Link, conditionLeft, condition.Link);
    }
    JoinArguments(left + w, boxTop + box.Space.Height / 2, branchesLeft, links);

    // The branch lines' labels, right-aligned 2 before the branches.
    TGraphFont labels;
    labels.Family = "Arial";
    labels.Points = 6;
    m_canvas.SetFont(labels);
    const char* const words[] = {"TRUE", "FALSE"};
    // There are words for two branches; further arguments are joined by lines but get no label.
    for (std::size_t i = 0; i < links.size() && i < 2; ++i) {
        const TGraphSize size = m_canvas.TextExtent(words[i]);
        const int x = branchesLeft - 2 - size.Width;
        // TRUE stands on its line and FALSE hangs below its own, which keeps the two words apart
        // when the branches are close together.
        m_canvas.TextOut(x, i == 0 ? links[i] - size.Height : links[i] + 1, words[i]);
    }
    m_canvas.SetFont(BaseFont());
    return {height, top + height / 2};
}

} // namespace

// Turns a literal's escapes into the characters they stand for and splits it at "\n". The line
// breaks come from the escape alone; a raw line feed in the text stays in its line.
std::vector<std::string> DecodeLiteralLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    // The added blank gives a backslash at the very end a partner, so both are dropped by the
    // default case. It does not show in the result, as the last line is trimmed.
    const std::string source = text + " ";
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] != '\\') {
            line += source[i];
            continue;
        }
        if (++i >= source.size())
            break;
        switch (source[i]) {
        case 'q':
            line += '"';
            break;
        case 'l':
            line += '{';
            break;
        case 'r':
            line += '}';
            break;
        case 'n':
            // Ends the line as it is, blanks and all, and keeps it even if empty, so two breaks in
            // a row leave an empty line between.
            lines.push_back(line);
            line.clear();
            break;
        case '\\':
            line += '\\';
            break;
        // An unknown escape vanishes with its letter: "a\xb" becomes "ab".
        default:
            break;
        }
    }
    // Only the last line is trimmed, and it is left out if nothing but blanks remains. "one\n"
    // therefore gives one line, and an empty text gives none.
    const std::size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos)
        lines.push_back(line.substr(first, line.find_last_not_of(' ') - first + 1));
    return lines;
}

// Draws from the corner 0, 0 and returns the space taken, shadows included. Texts are measured by
// the canvas itself, so the same tree may come out in different sizes on different canvases.
TGraphSize DrawParseTree(const script::TToken& tree, TGraphCanvas& canvas) {
    canvas.SetFont(BaseFont());
    TTreeDrawer drawer(canvas);
    const TDrawn drawn = drawer.DrawNode(&tree, 0, 0);
    return {drawer.Width(), drawn.Height};
}

// ---- The canvas over a QPainter -------------------------------------------------------------

QFont GraphQFont(const TGraphFont& font) {
    QFont qfont(QString::fromStdString(font.Family), font.Points);
    // The hint matters when the family is not installed: Qt then looks for a substitute of the
    // same kind, fixed-width for Courier New.
    qfont.setStyleHint(font.Family == "Courier New" ? QFont::TypeWriter : QFont::SansSerif);
    qfont.setBold(font.Bold);
    qfont.setItalic(font.Italic);
    return qfont;
}

void TQtGraphCanvas::SetFont(const TGraphFont& font) {
    m_painter.setFont(GraphQFont(font));
}

// The height is that of the font's line, not of the letters present, so lines of a box are evenly
// spaced and an empty line still takes its room.
TGraphSize TQtGraphCanvas::TextExtent(const std::string& text) {
    const QFontMetrics metrics(m_painter.font());
    return {metrics.horizontalAdvance(QString::fromStdString(text)), metrics.height()};
}

// Pen and brush get the same colour so that a shape has no visible outline. Line and TextOut leave
// the pen black, so the fill must be set again before the next shape.
void TQtGraphCanvas::SetFill(TGraphColour colour) {
    const QColor qcolour(colour.Red, colour.Green, colour.Blue);
    m_painter.setBrush(qcolour);
    m_painter.setPen(qcolour);
}

// Right and bottom are the first pixels outside the shape. Qt's outline reaches one pixel past the
// given width, hence the 1 taken off: from 0 to 10 a width of 9 fills pixels 0 to 9.
void TQtGraphCanvas::Rectangle(int left, int top, int right, int bottom) {
    m_painter.drawRect(left, top, right - left - 1, bottom - top - 1);
}

void TQtGraphCanvas::Ellipse(int left, int top, int right, int bottom) {
    m_painter.drawEllipse(left, top, right - left - 1, bottom - top - 1);
}

void TQtGraphCanvas::Line(int x1, int y1, int x2, int y2) {
    m_painter.setPen(Qt::black);
    m_painter.drawLine(x1, y1, x2, y2);
}

void TQtGraphCanvas::TextOut(int x, int y, const std::string& text) {
    m_painter.setPen(Qt::black);
    const QFontMetrics metrics(m_painter.font());
    // The callers give the top of the text, but Qt wants the baseline, which lies the font's
    // ascent lower.
    m_painter.drawText(x, y + metrics.ascent(), QString::fromStdString(text));
}

// ---- The window
// ----------------------------------------------------------------------------------

TFormScriptGraph::TFormScriptGraph(QWidget* parent) : QDialog(parent) {
    setObjectName("FormScriptGraph");
    setWindowTitle("Script Execution Graph");
    resize(614, 432);
    QFont font("Courier New");
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(11);
    setFont(font);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ScrollBox = new QScrollArea(this);
    ScrollBox->setObjectName("ScrollBox");
    ScrollBox->setBackgroundRole(QPalette::Button);
    layout->addWidget(ScrollBox);
    Image = new QLabel;
    Image->setObjectName("Image");
    Image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ScrollBox->setWidget(Image);
    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName("PopupMenu");
    QAction* save = PopupMenu->addAction("Save to a Windows Metafile");
    save->setObjectName("SavetoaWindowsMetafile1");
    // With this policy Qt sends the request as a signal; its point is relative to the image and
    // has to be mapped to the screen for the menu.
    Image->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Image, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu->popup(Image->mapToGlobal(at)); });
    connect(save, &QAction::triggered, this, [this] { SavetoaWindowsMetafile1Click(); });
    // Comes after the resize above, so that size is just the starting value when a placement was
    // saved earlier. The destructor does the saving.
    platform::ui::RestoreFormPlacement(this);
}

TFormScriptGraph::~TFormScriptGraph() {
    platform::ui::SaveFormPlacement(this);
}

// Keeps the address of the tree, not a copy: the save command draws it again, so the tree must
// live as long as this window can be used.
void TFormScriptGraph::ShowTree(const script::TToken& tree) {
    m_tree = &tree;
    m_picture = std::make_unique<QPicture>();
    {
        // The block ends the painter before the picture is shown; a QPicture's recording is
        // complete only once its painter has finished.
        QPainter painter(m_picture.get());
        TQtGraphCanvas canvas(painter);
        m_size = DrawParseTree(tree, canvas);
    }
    // Sets the bounds to the size the drawing reported instead of those Qt gathers while
    // recording, so picture and label agree.
    m_picture->setBoundingRect(QRect(0, 0, m_size.Width, m_size.Height));
    Image->setPicture(*m_picture);
    // The fixed size is what makes the scroll area offer scroll bars for a tree larger than the
    // window.
    Image->setFixedSize(m_size.Width, m_size.Height);
}

// True only when the file was written. No tree, a cancelled dialog, a refused overwrite and a
// failed write all give false, and just the last shows an error.
bool TFormScriptGraph::SavetoaWindowsMetafile1Click() {
    if (m_tree == nullptr)
        return false;
    platform::ui::TFileDialog dialog;
    dialog.title = "Save to a Windows Metafile";
    dialog.defaultExt = "EMF";
    dialog.fileName = "*.EMF";
    dialog.filter = "Enhanced Metafile (*.EMF)|*.EMF";
    if (!platform::ui::PromptSaveFile(dialog) || dialog.fileName.empty())
        return false;
    // An existing file is replaced only after an explicit yes; "no" is the preset answer.
    if (platform::FileExists(dialog.fileName) &&
        platform::ui::Confirm(dialog.fileName + " already exists.\nDo you want to replace it?",
                              platform::ui::mrNo,
                              "Save to a Windows Metafile") != platform::ui::mrYes)
        return false;
    // The tree is drawn afresh on a metafile canvas, with that canvas's own text sizes, so the
    // size on screen is not reused here.
    TEmfCanvas canvas;
    const TGraphSize size = DrawParseTree(*m_tree, canvas);
    try {
        // Finish comes after the drawing because it needs the total size. An exception from it or
        // from the write ends in the error message below.
        platform::WriteFileAtomic(dialog.fileName, canvas.Finish(size));
    } catch (const std::exception& e) {
        platform::ui::ShowError(e.what(), "Save to a Windows Metafile");
        return false;
    }
    return true;
}

void ShowParseTree(const script::TToken& tree) {
    TFormScriptGraph form;
    // The tree is drawn even when the window will not be waited for. The form is gone when this
    // routine returns, so the caller's tree need only last for the call.
    form.ShowTree(tree);
    // Without a person to close it the window is not waited for.
    if (platform::ui::PersonMayAnswer())
        form.exec();
}

} // namespace vorlix::console
