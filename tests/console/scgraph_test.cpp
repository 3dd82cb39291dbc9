// scgraph_test.cpp - the parse-tree drawing through a recording canvas with fixed text metrics
// (a character 6 wide and a line 12 high at 8 points, 4 by 8 at 6 points): one variable, an
// operator, "IF" with its labels, a two-line literal, and a large script that stays inside its
// drawing; the trees come from the real graph entry point (ShowScriptGraph) through an
// installed view. Also the window on the offscreen platform: its caption, size and an image
// exactly the drawing's size, and its picture under Xvfb.
#include "console/scgraph.h"

#include "console/emfwriter.h"
#include "platform/files.h"
#include "tests/support/tempfolder.h"

#include "script/scriptfiles.h"
#include "tests/support/qtfixture.h"

#include <QLabel>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace vorlix::console {
namespace {

struct TOp {
    std::string Kind; // "rect", "ellipse", "line", "text"
    int A = 0, B = 0, C = 0, D = 0;
    TGraphColour Fill;
    TGraphFont Font;
    std::string Text;
};

class TRecorder final : public TGraphCanvas {
public:
    void SetFont(const TGraphFont& font) override { m_font = font; }
    TGraphSize TextExtent(const std::string& text) override {
        const bool small = m_font.Points < 8;
        return {static_cast<int>(text.size()) * (small ? 4 : 6), small ? 8 : 12};
    }
    void SetFill(TGraphColour colour) override { m_fill = colour; }
    void Rectangle(int l, int t, int r, int b) override {
        Ops.push_back({"rect", l, t, r, b, m_fill, {}, {}});
    }
    void Ellipse(int l, int t, int r, int b) override {
        Ops.push_back({"ellipse", l, t, r, b, m_fill, {}, {}});
    }
    void Line(int x1, int y1, int x2, int y2) override {
        Ops.push_back({"line", x1, y1, x2, y2, {}, {}, {}});
    }
    void TextOut(int x, int y, const std::string& text) override {
        Ops.push_back({"text", x, y, 0, 0, {}, m_font, text});
    }
    std::vector<TOp> Of(const std::string& kind) const {
        std::vector<TOp> ops;
        std::copy_if(Ops.begin(), Ops.end(), std::back_inserter(ops),
                     [&](const TOp& op) { return op.Kind == kind; });
        return ops;
    }
    const TOp* TextOp(const std::string& text) const {
        for (const TOp& op : Ops)
            if (op.Kind == "text" && op.Text == text)
                return &op;
        return nullptr;
    }

    std::vector<TOp> Ops;

private:
    TGraphFont m_font;
    TGraphColour m_fill;
};

// The view the test installs: the tree drawn onto the recorder.
TRecorder* g_recorder = nullptr;
TGraphSize g_size;
void RecordTree(const script::TToken& tree) {
    g_size = DrawParseTree(tree, *g_recorder);
}

class ParseTreeDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        g_recorder = &m_recorder;
        script::SetParseTreeView(&RecordTree);
    }
    void TearDown() override {
        script::SetParseTreeView(nullptr);
        g_recorder = nullptr;
    }
    void Draw(const std::string& script) { script::ShowScriptGraph({script}); }

    TRecorder m_recorder;
};

constexpr TGraphColour kBlack{0, 0, 0};
constexpr TGraphColour kWhite{255, 255, 255};
constexpr TGraphColour kCyan{0, 255, 255};
constexpr TGraphColour kMagenta{255, 0, 255};
constexpr TGraphColour kGreen{0, 255, 0};

TEST_F(ParseTreeDrawing, OneVariableIsOneWhiteBoxAtTheOrigin) {
    // The script is wrapped into one "$ITERATOR$" call; the template graph of a plain variable
    // is a concatenation. Draw the variable alone through the drawing itself.
    script::TTemplateContext context;
    const script::TTokenPtr tree = script::ParseExpression("count", context);
    const TGraphSize size = DrawParseTree(*tree, m_recorder);
    // "COUNT": 5 characters of 6, 12 high; the box is the text + 8.
    EXPECT_EQ(size.Width, 38);
    EXPECT_EQ(size.Height, 20);
    const auto rects = m_recorder.Of("rect");
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(std::make_tuple(rects[0].A, rects[0].B, rects[0].C, rects[0].D),
              std::make_tuple(4, 4, 38, 20));
    EXPECT_EQ(rects[0].Fill, kBlack);
    EXPECT_EQ(std::make_tuple(rects[1].A, rects[1].B, rects[1].C, rects[1].D),
              std::make_tuple(0, 0, 34, 16));
    EXPECT_EQ(rects[1].Fill, kWhite);
    const TOp* text = m_recorder.TextOp("COUNT");
    ASSERT_TRUE(text);
    EXPECT_EQ(std::make_pair(text->A, text->B), std::make_pair(2, 2));
    EXPECT_EQ(text->Font, TGraphFont{});
}

TEST_F(ParseTreeDrawing, AnOperatorHasItsOperandsFiftyToTheRight) {
    script::TTemplateContext context;
    const script::TTokenPtr tree = script::ParseExpression("1 + 2", context);
    const TGraphSize size = DrawParseTree(*tree, m_recorder);
    const auto ellipses = m_recorder.Of("ellipse");
    ASSERT_EQ(ellipses.size(), 2u);
    // Two boxes of 20 one under the other: the ellipse is centred on 40.
    EXPECT_EQ(std::make_tuple(ellipses[1].A, ellipses[1].B, ellipses[1].C, ellipses[1].D),
              std::make_tuple(0, 5, 26, 31));
    EXPECT_EQ(ellipses[1].Fill, kMagenta);
    EXPECT_EQ(ellipses[0].Fill, kBlack);
    const TOp* plus = m_recorder.TextOp("+");
    ASSERT_TRUE(plus);
    EXPECT_TRUE(plus->Font.Bold);
    const TOp* one = m_recorder.TextOp("1");
    const TOp* two = m_recorder.TextOp("2");
    ASSERT_TRUE(one && two);
    EXPECT_EQ(std::make_pair(one->A, one->B), std::make_pair(52, 2));
    EXPECT_EQ(std::make_pair(two->A, two->B), std::make_pair(52, 22));
    const auto rects = m_recorder.Of("rect");
    ASSERT_EQ(rects.size(), 4u);
    EXPECT_EQ(rects[1].Fill, kCyan);
    EXPECT_EQ(size.Width, 64);
    EXPECT_EQ(size.Height, 40);
    // The stub from the ellipse, and a line into each operand at its middle.
    const auto lines = m_recorder.Of("line");
    EXPECT_EQ(std::make_tuple(lines[0].A, lines[0].B, lines[0].C, lines[0].D),
              std::make_tuple(30, 20, 34, 20));
    EXPECT_EQ(std::make_tuple(lines[2].A, lines[2].B, lines[2].C, lines[2].D),
              std::make_tuple(46, 10, 50, 10));
    EXPECT_EQ(std::make_tuple(lines[4].A, lines[4].B, lines[4].C, lines[4].D),
              std::make_tuple(46, 30, 50, 30));
}

TEST_F(ParseTreeDrawing, AnIfDrawsItsConditionAboveAndLabelsItsBranches) {
    script::TTemplateContext context;
    const script::TTokenPtr tree = script::ParseExpression("IF(a, b, c)", context);
    const TGraphSize size = DrawParseTree(*tree, m_recorder);
    // "IF()" bold: 24 + 8 = 32 wide; the condition at (32 + 30) / 2 + 20 = 51, the branches at
    // 62, under it.
    const TOp* a = m_recorder.TextOp("A");
    const TOp* b = m_recorder.TextOp("B");
    const TOp* c = m_recorder.TextOp("C");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(std::make_pair(a->A, a->B), std::make_pair(53, 2));
    EXPECT_EQ(std::make_pair(b->A, b->B), std::make_pair(64, 22));
    EXPECT_EQ(std::make_pair(c->A, c->B), std::make_pair(64, 42));
    const TOp* caption = m_recorder.TextOp("IF()");
    ASSERT_TRUE(caption);
    EXPECT_TRUE(caption->Font.Bold);
    // The box is centred on the part below the condition (20 to 60).
    EXPECT_EQ(caption->B, 20 + 2 + 10);
    const auto rects = m_recorder.Of("rect");
    const auto green =
        std::find_if(rects.begin(), rects.end(), [](const TOp& op) { return op.Fill == kGreen; });
    ASSERT_NE(green, rects.end());
    const TOp* yes = m_recorder.TextOp("TRUE");
    const TOp* no = m_recorder.TextOp("FALSE");
    ASSERT_TRUE(yes && no);
    EXPECT_EQ(yes->Font.Family, "Arial");
    EXPECT_EQ(yes->Font.Points, 6);
    // Right-aligned 2 before the branches; TRUE above the first branch's line, FALSE below the
    // second's.
    EXPECT_EQ(yes->A + 16, 60);
    EXPECT_EQ(no->A + 20, 60);
    EXPECT_EQ(yes->B + 8, 30);
    EXPECT_EQ(no->B, 51);
    EXPECT_EQ(size.Height, 60);
    EXPECT_EQ(size.Width, 62 + 14);
}

TEST_F(ParseTreeDrawing, ALiteralWithALineBreakIsABoxOfTwoLines) {
    EXPECT_EQ(DecodeLiteralLines("one\\ntwo"), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(DecodeLiteralLines("a \\qb\\q \\l\\r \\\\ \\x  "),
              (std::vector<std::string>{"a \"b\" {} \\"}));
    EXPECT_EQ(DecodeLiteralLines("x\\n   "), (std::vector<std::string>{"x"}));
    EXPECT_TRUE(DecodeLiteralLines("").empty());
    script::TTemplateContext context;
    const script::TTokenPtr tree = script::ParseExpression("\"one\\ntwo\"", context);
    const TGraphSize size = DrawParseTree(*tree, m_recorder);
    ASSERT_TRUE(m_recorder.TextOp("one") && m_recorder.TextOp("two"));
    EXPECT_TRUE(m_recorder.TextOp("one")->Font.Italic);
    EXPECT_EQ(m_recorder.TextOp("two")->B, 2 + 12);
    EXPECT_EQ(size.Width, 18 + 8);
    EXPECT_EQ(size.Height, 24 + 8);
    // An empty literal is never smaller than "XX".
    TRecorder empty;
    const script::TTokenPtr blank = script::ParseExpression("\"\"", context);
    const TGraphSize least = DrawParseTree(*blank, empty);
    EXPECT_EQ(least.Width, 12 + 8);
    EXPECT_EQ(least.Height, 12 + 8);
}

TEST_F(ParseTreeDrawing, ALargeScriptStaysInsideItsDrawing) {
    Draw("x := 1; WHILE(x < 10, DO(IF(x \\ 2 = 0, y := y ++ \"even\\n\", y := y ++ \"odd\"), "
         "x := x + 1)); MessageDialogue(\"Done\", LJ(y, 40, \"-\")); 1.5 * 2 - 3 / 4");
    ASSERT_FALSE(m_recorder.Ops.empty());
    EXPECT_GT(g_size.Width, 200);
    for (const TOp& op : m_recorder.Ops) {
        if (op.Kind == "text") {
            EXPECT_GE(op.A, 0) << op.Text;
            EXPECT_GE(op.B, 0) << op.Text;
            continue;
        }
        EXPECT_GE(std::min(op.A, op.C), 0) << op.Kind;
        EXPECT_GE(std::min(op.B, op.D), 0) << op.Kind;
        EXPECT_LE(std::max(op.A, op.C), g_size.Width) << op.Kind;
        EXPECT_LE(std::max(op.B, op.D), g_size.Height) << op.Kind;
    }
}

class ScriptGraphWindow : public testing::QtTest {};

TEST_F(ScriptGraphWindow, TheImageIsTheDrawingsSize) {
    script::TTemplateContext context;
    const script::TTokenPtr tree =
        script::ParseExpression("IF(count > 2, \"many\\nthings\", SUBSTR(name, 1, 3))", context);
    TFormScriptGraph form;
    form.ShowTree(*tree);
    EXPECT_EQ(form.windowTitle().toStdString(), "Script Execution Graph");
    EXPECT_EQ(form.width(), 614);
    EXPECT_EQ(form.height(), 432);
    auto& image = testing::Find<QLabel>(form, "Image");
    EXPECT_GT(form.DrawingSize().Width, 100);
    EXPECT_EQ(image.width(), form.DrawingSize().Width);
    EXPECT_EQ(image.height(), form.DrawingSize().Height);
    ASSERT_TRUE(form.findChild<QAction*>("SavetoaWindowsMetafile1"));
    EXPECT_EQ(form.findChild<QAction*>("SavetoaWindowsMetafile1")->text().toStdString(),
              "Save to a Windows Metafile");
    form.show();
    testing::SaveScreenshot(form);
}

// A small reader of the saved metafile: each record's type and words after type and size.
struct TEmfRecord {
    std::uint32_t Type = 0;
    std::vector<std::uint32_t> Words;
};
std::vector<TEmfRecord> ReadEmf(const std::string& bytes) {
    const auto word = [&bytes](std::size_t at) {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
        return value;
    };
    std::vector<TEmfRecord> records;
    std::size_t at = 0;
    while (at < bytes.size()) {
        TEmfRecord record;
        record.Type = word(at);
        const std::uint32_t size = word(at + 4);
        if (size < 8 || size % 4 != 0 || at + size > bytes.size())
            throw std::runtime_error("bad record at " + std::to_string(at));
        for (std::size_t i = 8; i < size; i += 4)
            record.Words.push_back(word(at + i));
        records.push_back(record);
        at += size;
    }
    return records;
}

std::string TextOf(const TEmfRecord& record) {
    // ExtTextOutW: the string's offset (from the record's start) and its count of units.
    const std::uint32_t count = record.Words[9];
    const std::uint32_t offset = record.Words[10];
    std::string text;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t byte = offset + 2 * i - 8;
        const std::uint32_t word = record.Words.at(byte / 4);
        text += static_cast<char>(byte % 4 == 0 ? word & 0xFF : (word >> 16) & 0xFF);
    }
    return text;
}

TEST_F(ScriptGraphWindow, TheSavedMetafileHoldsTheDrawing) {
    script::TTemplateContext context;
    const script::TTokenPtr tree = script::ParseExpression("IF(x = 1, \"one\", 2 * y)", context);
    TFormScriptGraph form;
    form.ShowTree(*tree);
    testsupport::TTempFolder folder("vorlix-emf");
    const std::string path = platform::JoinPath(folder.Path(), "graph.emf");
    platform::ui::ScriptNextFile(path);
    ASSERT_TRUE(form.SavetoaWindowsMetafile1Click());
    const std::string bytes = platform::ReadWholeFile(path);
    const auto records = ReadEmf(bytes);
    ASSERT_GE(records.size(), 3u);
    const TEmfRecord& header = records.front();
    EXPECT_EQ(header.Type, TEmfCanvas::emrHeader);
    EXPECT_EQ(header.Words[2], static_cast<std::uint32_t>(form.DrawingSize().Width - 1));
    EXPECT_EQ(header.Words[3], static_cast<std::uint32_t>(form.DrawingSize().Height - 1));
    EXPECT_EQ(header.Words[8], 0x464D4520u);
    EXPECT_EQ(header.Words[10], bytes.size());
    EXPECT_EQ(header.Words[11], records.size());
    EXPECT_EQ(records.back().Type, TEmfCanvas::emrEOF);
    std::map<std::uint32_t, int> counts;
    std::vector<std::string> texts;
    for (const TEmfRecord& record : records) {
        ++counts[record.Type];
        if (record.Type == TEmfCanvas::emrExtTextOutW)
            texts.push_back(TextOf(record));
    }
    // Boxes for IF, X, 1, "one", 2 and Y (shadow and face each), two operator ellipses each
    // with its shadow, and lines.
    EXPECT_EQ(counts[TEmfCanvas::emrRectangle], 12);
    EXPECT_EQ(counts[TEmfCanvas::emrEllipse], 4);
    EXPECT_GT(counts[TEmfCanvas::emrLineTo], 6);
    EXPECT_EQ(counts[TEmfCanvas::emrMoveToEx], counts[TEmfCanvas::emrLineTo]);
    EXPECT_GE(counts[TEmfCanvas::emrExtCreateFontIndirectW], 3);
    for (const char* text : {"IF()", "=", "X", "1", "one", "*", "2", "Y", "TRUE", "FALSE"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;

    // A file that exists is replaced only when the person agrees.
    platform::ui::ScriptNextFile(path);
    platform::ui::ScriptNextAnswer(platform::ui::mrNo);
    EXPECT_FALSE(form.SavetoaWindowsMetafile1Click());
    platform::ui::ScriptNextFile(path);
    platform::ui::ScriptNextAnswer(platform::ui::mrYes);
    EXPECT_TRUE(form.SavetoaWindowsMetafile1Click());
    EXPECT_EQ(platform::ReadWholeFile(path), bytes);
}

} // namespace
} // namespace vorlix::console
