// propfilter_test.cpp - the filter editor, driven through its controls by object name: loading
// and writing back filter strings, the row layout, the characters the format cannot carry,
// the entry routine, and what the evaluator makes of the strings the editor writes.
#include "console/propfilter.h"

#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "storage/msgs.h"
#include "tests/support/qtfixture.h"

#include <QApplication>
#include <QScrollBar>
#include <QTimer>

#include <memory>

namespace vorlix::console {
namespace {

using platform::ui::ScalePixels;
using testing::Find;

// Reaches the controls by object name, with rows counted from 1: "ComboBox1" is the field and
// "Edit1" the value of the first condition.
class FilterEditorTest : public testing::QtTest {
protected:
    // Find throws std::logic_error for a name that does not exist, so a row number out of range
    // ends the test instead of giving a null control.
    QComboBox& Field(int row) {
        return Find<QComboBox>(m_form, ("ComboBox" + std::to_string(row)).c_str());
    }
    QLineEdit& Value(int row) {
        return Find<QLineEdit>(m_form, ("Edit" + std::to_string(row)).c_str());
    }
    QComboBox& Match() { return Find<QComboBox>(m_form, "ComboMatch"); }

    // Fills the rows from the first on, the rest empty, and chooses the match mode.
    void Rows(const std::vector<std::pair<std::string, std::string>>& rows, int match = 0) {
        // Emptied first, so that a shorter list does not leave rows from an earlier call behind
        // it.
        Find<QPushButton>(m_form, "ButtonClear").click();
        for (size_t i = 0; i < rows.size(); ++i) {
            Field(static_cast<int>(i) + 1).setEditText(QString::fromStdString(rows[i].first));
            Value(static_cast<int>(i) + 1).setText(QString::fromStdString(rows[i].second));
        }
        Match().setCurrentIndex(match);
        // No control loses the focus when rows are filled this way, and that is what shows the
        // next row for a user, so the layout is requested directly.
        m_form.LayoutRows();
    }
    // Asks isHidden and not isVisible, because isVisible is false for each control of a form that
    // is not on the screen itself.
    bool Shown(int row) { return !Field(row).isHidden() && !Value(row).isHidden(); }

    // The focus arrives through the event loop, hence the wait. Moving it also makes the
    // previously focused control clean its text, which the tests rely on.
    void Focus(QWidget& control) {
        control.setFocus(Qt::TabFocusReason);
        EXPECT_TRUE(RunUntil([&] { return control.hasFocus(); }));
    }

    TFormPropertiesFilter m_form;
};

TEST_F(FilterEditorTest, TheFormAsItIsMade) {
    EXPECT_EQ(m_form.windowTitle(), QStringLiteral("Filter"));
    EXPECT_EQ(Match().count(), 4);
    EXPECT_EQ(Match().itemText(2), QStringLiteral("None"));
    EXPECT_EQ(Match().itemText(3), QStringLiteral("Not All"));
    EXPECT_EQ(Find<QPushButton>(m_form, "ButtonClear").text(), QStringLiteral("Clear"));
    EXPECT_EQ(Find<QPushButton>(m_form, "ButtonCancel").text(), QStringLiteral("&Cancel"));
    EXPECT_EQ(Find<QTabWidget>(m_form, "PageControl").tabText(0),
              QStringLiteral("Filter Settings"));
    // The last row is checked as a sample for the field names the rows offer.
    EXPECT_EQ(Field(18).itemText(1), QStringLiteral("From"));
    EXPECT_EQ(Field(18).itemText(Field(18).count() - 1), QStringLiteral("#priority"));
    EXPECT_TRUE(Field(1).isEditable());
    EXPECT_EQ(Field(1).currentText(), QString());
    // Sizes are given in unscaled pixels and passed through ScalePixels, so the checks hold at
    // other display scales too.
    EXPECT_EQ(Field(3).y() - Field(2).y(), ScalePixels(23));
    EXPECT_EQ(Field(1).width(), ScalePixels(115));
    EXPECT_EQ(m_form.HelpTopic(), TFormPropertiesFilter::kHelpContext);
    // There are eighteen rows, so a nineteenth must not be found.
    EXPECT_THROW(Find<QComboBox>(m_form, "ComboBox19"), std::logic_error);
}

TEST_F(FilterEditorTest, StringsRoundTripThroughTheRows) {
    struct Case {
        std::string loaded;
        // Index in the match box: 0 is written as Any, 1 as All, 2 as ~Any (shown as "None") and 3
        // as ~All (shown as "Not All").
        int match;
        std::vector<std::pair<std::string, std::string>> rows;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"(~All) From = smith; #minsize = 5000",
         3,
         {{"From", "smith"}, {"#minsize", "5000"}},
         "(~All) From = smith; #minsize = 5000"},
        {"(Any) Subject = *urgent*", 0, {{"Subject", "*urgent*"}}, "(Any) Subject = *urgent*"},
        {"(all) from=smith;to = list;",
         1,
         {{"from", "smith"}, {"to", "list"}},
         "(All) from = smith; to = list"},
        {"(~Any) ", 2, {}, "(~Any) "},
        {"", 0, {}, ""},
        {"(Any) ", 0, {}, ""},
        // Quotes group and are dropped; the field is the text before the first "=", the value
        // the text after the last one.
        {"(Any) Subject = \"a b\"; To = x = y",
         0,
         {{"Subject", "a b"}, {"To", "y"}},
         "(Any) Subject = a b; To = y"},
    };
    // One form loads all the strings in turn and is not cleared in between, so each load must also
    // remove the rows of the one before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loaded);
        m_form.LoadFilter(c.loaded);
        EXPECT_EQ(Match().currentIndex(), c.match);
        for (size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(Field(static_cast<int>(i) + 1).currentText().toStdString(), c.rows[i].first);
            EXPECT_EQ(Value(static_cast<int>(i) + 1).text().toStdString(), c.rows[i].second);
        }
        // One empty row follows the last condition for further input: two conditions show three
        // rows.
        EXPECT_EQ(m_form.RowsShown(), static_cast<int>(c.rows.size()) + 1);
        EXPECT_TRUE(Shown(static_cast<int>(c.rows.size()) + 1));
        // The row after the empty one must be hidden, but it can only be asked for if it exists.
        if (c.rows.size() + 2 <= TFormPropertiesFilter::kRows) {
            EXPECT_FALSE(Shown(static_cast<int>(c.rows.size()) + 2));
        }
        // The result may differ from what was loaded: spacing and the capitals of the mode are
        // made uniform, quotes go, and a plain "(Any) " without conditions becomes the empty
        // string.
        EXPECT_EQ(m_form.FilterString(), c.written);
    }
}

// Opening such a filter and pressing OK must not alter it. The format is strict about this:
// "(Any)" without the following space comes back as it is, while "(Any) " with the space is
// understood as having no conditions.
TEST_F(FilterEditorTest, StringsNotOfTheFormatComeBackWholeUnlessEdited) {
    for (const std::string filter :
         {"from = smith; #body = x", "(Any)", "  (All) to = list", "(Some) a = b", "=;=;"}) {
        SCOPED_TRACE(filter);
        m_form.LoadFilter(filter);
        EXPECT_EQ(m_form.FilterString(), filter);
    }
    // The loader reads "from = smith" as the mode word "from" and the rest, "smith".
    m_form.LoadFilter("from = smith");
    // The remaining text "smith" has no "=", so both the part before the first one and the part
    // after the last one are the whole text, and field and value come out alike.
    EXPECT_EQ(Field(1).currentText(), QStringLiteral("smith"));
    EXPECT_EQ(Value(1).text(), QStringLiteral("smith"));
    // One edit is enough to give up the loaded string and build a new one from the rows, in the
    // regular form with a mode in front.
    Value(1).setText(QStringLiteral("jones"));
    EXPECT_EQ(m_form.FilterString(), "(Any) smith = jones");
    m_form.LoadFilter("from = smith");
    // Changing only the mode counts as an edit too.
    Match().setCurrentIndex(1);
    EXPECT_EQ(m_form.FilterString(), "(All) smith = smith");
}

TEST_F(FilterEditorTest, OnlyTheFirstEighteenConditionsAreKept) {
    std::string filter = "(Any) ";
    // Builds twenty conditions, two more than there are rows.
    for (int i = 1; i <= 20; ++i) {
        filter += (i == 1 ? "" : "; ") + std::string("Subject = s") + std::to_string(i);
    }
    m_form.LoadFilter(filter);
    // All eighteen rows are filled, so no empty row follows.
    EXPECT_EQ(m_form.RowsShown(), 18);
    EXPECT_EQ(Value(18).text(), QStringLiteral("s18"));
    const std::string written = m_form.FilterString();
    // Expected is the loaded string cut just before the nineteenth condition, without a separator
    // left at its end.
    EXPECT_EQ(written, filter.substr(0, filter.find("; Subject = s19")));
}

TEST_F(FilterEditorTest, RowsWithoutFieldOrValueAreDroppedAndNoneNeedsNoRow) {
    // The first row lacks a value and the second a field; only the third is complete, and the mode
    // stands directly before it.
    Rows({{"From", ""}, {"", "orphan"}, {"To", "list"}});
    EXPECT_EQ(m_form.FilterString(), "(Any) To = list");
    // A field of blanks counts as empty. With no condition left, the modes Any and All give an
    // empty string.
    Rows({{"From", ""}, {"  ", "x"}}, 1);
    EXPECT_EQ(m_form.FilterString(), "");
    // The negated modes are written even without conditions, including the trailing space.
    // Reducing them to an empty string would change the meaning: "(~Any) " matches no message in
    // the evaluator test below, while the empty filter matches.
    Rows({}, 2);
    EXPECT_EQ(m_form.FilterString(), "(~Any) ");
    Rows({}, 3);
    EXPECT_EQ(m_form.FilterString(), "(~All) ");
}

TEST_F(FilterEditorTest, RowLayoutShowsTheScrollBarFromSevenRows) {
    const std::vector<std::pair<std::string, std::string>> six(6, {"To", "x"});
    // Five filled rows and the empty one make six, the most that are shown without a scroll bar.
    Rows({six.begin(), six.begin() + 5});
    EXPECT_EQ(m_form.RowsShown(), 6);
    EXPECT_EQ(m_form.ScrollBox->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(m_form.ScrollRange(), 0);
    EXPECT_EQ(Value(1).width(), ScalePixels(175));

    Rows(six);
    EXPECT_EQ(m_form.RowsShown(), 7);
    EXPECT_TRUE(Shown(7));
    EXPECT_FALSE(Shown(8));
    EXPECT_EQ(m_form.ScrollBox->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // The scroll range covers the seven rows shown, 23 * 7 = 161 unscaled pixels, and not all
    // eighteen.
    EXPECT_EQ(m_form.ScrollRange(), ScalePixels(23 * 7));
    // The value boxes shrink from 175 to 157 unscaled pixels, which leaves 18 for the scroll bar.
    EXPECT_EQ(Value(1).width(), ScalePixels(157));
    EXPECT_EQ(Value(7).width(), ScalePixels(157));

    // A gap counts: the last row with text decides.
    Rows({{"", ""}, {"", ""}, {"", "late"}});
    // Text in row 3 keeps the two empty rows above it on view, and the usual empty row comes after
    // it. A value without a field is enough to count here, although it would not be written to the
    // string.
    EXPECT_EQ(m_form.RowsShown(), 4);
    // "Clear" empties every row and leaves one.
    Find<QPushButton>(m_form, "ButtonClear").click();
    EXPECT_EQ(m_form.RowsShown(), 1);
    EXPECT_TRUE(Value(3).text().isEmpty());
}

TEST_F(FilterEditorTest, AValueIsEnabledOnlyBesideAField) {
    Rows({{"From", "a"}, {"", "b"}});
    EXPECT_TRUE(Value(1).isEnabled());
    // The text "b" is kept in the box, but without a field it cannot be edited.
    EXPECT_FALSE(Value(2).isEnabled());
    EXPECT_FALSE(Value(3).isEnabled());
    // The field's change enables its own value at once.
    Field(2).setEditText(QStringLiteral("To"));
    EXPECT_TRUE(Value(2).isEnabled());
    // A blank is no field name, so the value beside it is disabled just as for an empty box.
    Field(1).setEditText(QStringLiteral(" "));
    EXPECT_FALSE(Value(1).isEnabled());
}

TEST_F(FilterEditorTest, LeavingAControlRemovesWhatTheFormatCannotCarry) {
    // Controls get the keyboard focus only in an active window, so the steps below would mean
    // nothing without this one.
    ASSERT_TRUE(ShowActive(m_form));
    Focus(Field(1));
    // A field name loses the blank, both wildcards and the two separators when it is left: "Sub
    // ject*?;=" becomes "Subject".
    QTest::keyClicks(&Field(1), QStringLiteral("Sub ject*?;="));
    Focus(Value(1));
    EXPECT_EQ(Field(1).currentText(), QStringLiteral("Subject"));
    QTest::keyClicks(&Value(1), QStringLiteral("a;b=c *?"));
    // Typing is not filtered; the cleaning waits until the control is left.
    EXPECT_EQ(Value(1).text(), QStringLiteral("a;b=c *?"));
    Focus(Field(2));
    // A value loses only ";" and "=", which separate the parts of the filter string. Blanks and
    // wildcards are valid in it and stay, so "a;b=c *?" becomes "abc *?".
    EXPECT_EQ(Value(1).text(), QStringLiteral("abc *?"));
    // Leaving the first row showed the next one.
    EXPECT_TRUE(Shown(2));
    EXPECT_EQ(m_form.FilterString(), "(Any) Subject = abc *?");

    // OK pressed while still in a row (Enter) writes the row cleaned as well.
    QTest::keyClicks(&Field(2), QStringLiteral("To"));
    Value(2).setText(QStringLiteral("x;y"));
    // The second row has not been left, so FilterString itself has to drop the ";" of "x;y".
    EXPECT_EQ(m_form.FilterString(), "(Any) Subject = abc *?; To = xy");
}

TEST_F(FilterEditorTest, EditFilterWritesOnOKOnly) {
    std::string filter = "(Any) From = smith";
    QString caption;
    // Queues the answer for the next dialog, so it has to be called before EditFilter. The inner
    // function runs after this one has returned, which is why ok is captured by value.
    const auto answer = [&](bool ok) {
        QTimer::singleShot(0, [&caption, ok] {
            auto* form = dynamic_cast<TFormPropertiesFilter*>(QApplication::activeModalWidget());
            ASSERT_NE(form, nullptr);
            caption = form->windowTitle();
            // The mode is changed in both runs, so that Cancel has a change to discard.
            Find<QComboBox>(*form, "ComboMatch").setCurrentIndex(2);
            Find<QPushButton>(*form, ok ? "ButtonOK" : "ButtonCancel").click();
        });
    };
    answer(false);
    EXPECT_FALSE(EditFilter("smith", filter));
    EXPECT_EQ(caption, QStringLiteral("Filter (smith)"));
    EXPECT_EQ(filter, "(Any) From = smith");
    answer(true);
    EXPECT_TRUE(EditFilter("Message Sorting Filter", filter));
    EXPECT_EQ(caption, QStringLiteral("Filter (Message Sorting Filter)"));
    // Only the mode differs from the string passed in; the condition goes through the rows
    // unchanged.
    EXPECT_EQ(filter, "(~Any) From = smith");
}

TEST_F(FilterEditorTest, HelpOpensTheFilterTopic) {
    std::vector<std::string> logged;
    platform::ui::SetQuestionLogger([&](const std::string& line) { logged.push_back(line); });
    Application().SetHelpFile("vorlix.hlp");
    Find<QPushButton>(m_form, "ButtonHelp").click();
    // The request is checked through the logged line, which carries both the topic of the form and
    // the help file set above.
    EXPECT_EQ(logged, (std::vector<std::string>{"Help requested: topic 22100 of vorlix.hlp"}));
}

TEST_F(FilterEditorTest, Screenshots) {
    m_form.setWindowTitle(QStringLiteral("Filter (smith)"));
    m_form.LoadFilter("(~All) From = smith; #minsize = 5000");
    testing::SaveScreenshot(m_form, "2rows");
    m_form.LoadFilter("(Any) From = smith; To = list; Subject = *urgent*; #minsize = 5000; "
                      "#maxrcpts = 20; #priority = yes; #body = invoice; Received = relay");
    // Eight conditions and the empty row after them, enough for the picture to include the scroll
    // bar.
    EXPECT_EQ(m_form.RowsShown(), 9);
    testing::SaveScreenshot(m_form, "8rows");
}

// The strings the editor writes, as the message model reads them.
class FilterStringTest : public FilterEditorTest {
protected:
    // Builds a message line by line: the header, the empty line that ends it, the body and, if
    // asked for, one long line that brings the message to a wanted size.
    static std::unique_ptr<storage::TMailMessage> Message(const std::vector<std::string>& header,
                                                          const std::vector<std::string>& body,
                                                          std::size_t padding = 0) {
        auto message = std::make_unique<storage::TMailMessage>();
        message->SetSender("sender@example.com");
        // Each message has smith as its recipient. If a From condition looked at the recipient,
        // the message from jones would count as one from smith and its verdict below would change.
        message->AddRecipient("smith@example.com");
        for (const std::string& line : header) {
            message->AddLine(line);
        }
        message->AddLine("");
        for (const std::string& line : body) {
            message->AddLine(line);
        }
        if (padding > 0) {
            message->AddLine(std::string(padding, 'p'));
        }
        return message;
    }
};

TEST_F(FilterStringTest, TheEvaluatorReadsWhatTheEditorMeans) {
    auto smithSmall = Message({"From: John Smith <smith@example.com>", "Subject: hi"}, {"x"});
    auto smithLarge = Message({"From: smith@example.com"}, {"x"}, 6000);
    auto otherLarge = Message({"From: jones@example.com"}, {"x"}, 6000);
    auto urgentSmall = Message({"From: a@b", "X-Priority: 1"}, {"x"});
    auto urgentLarge = Message({"From: a@b", "X-Priority: 1"}, {"x"}, 2000);
    auto plainSmall = Message({"From: a@b"}, {"x"});
    auto otherHi = Message({"From: a@b", "Subject: hi"}, {"x"});
    auto bodyUrgent = Message({"From: a@b"}, {"first", "this is urgent, please"});
    auto bodyCapitals = Message({"From: a@b"}, {"first", "URGENT"});

    struct Case {
        std::vector<std::pair<std::string, std::string>> rows;
        int match;
        std::string written;
        // Pairs a message with whether the filter is expected to match it.
        std::vector<std::pair<const storage::TMailMessage*, bool>> verdicts;
    };
    // In the first case the large message from smith meets both conditions and is refused by ~All,
    // while failing either one is enough to match. "#size = 1000" acts as an upper limit, the body
    // search tells "urgent" from "URGENT", "~" before a field negates that condition, and "h?"
    // matches "hi".
    const std::vector<Case> cases = {
        {{{"From", "smith"}, {"#minsize", "5000"}},
         3,
         "(~All) From = smith; #minsize = 5000",
         {{smithSmall.get(), true}, {smithLarge.get(), false}, {otherLarge.get(), true}}},
        {{{"#size", "1000"}, {"#priority", "yes"}},
         1,
         "(All) #size = 1000; #priority = yes",
         {{urgentSmall.get(), true}, {urgentLarge.get(), false}, {plainSmall.get(), false}}},
        {{{"#body", "urgent"}},
         0,
         "(Any) #body = urgent",
         {{bodyUrgent.get(), true}, {bodyCapitals.get(), false}, {plainSmall.get(), false}}},
        {{{"~From", "smith"}, {"Subject", "h?"}},
         1,
         "(All) ~From = smith; Subject = h?",
         {{smithSmall.get(), false}, {plainSmall.get(), false}, {otherHi.get(), true}}},
        {{}, 0, "", {{plainSmall.get(), true}, {smithLarge.get(), true}}},
        {{}, 2, "(~Any) ", {{plainSmall.get(), false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        Rows(c.rows, c.match);
        // The evaluator gets the string the editor has just written and not the expected text, so
        // the two are tested against each other.
        const std::string filter = m_form.FilterString();
        EXPECT_EQ(filter, c.written);
        for (size_t i = 0; i < c.verdicts.size(); ++i) {
            SCOPED_TRACE("message " + std::to_string(i));
            EXPECT_EQ(c.verdicts[i].first->MatchesFilter(filter), c.verdicts[i].second);
        }
    }
}

} // namespace
} // namespace vorlix::console
