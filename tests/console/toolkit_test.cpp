// toolkit_test.cpp - what every dialog builds on: the prompter with scripted answers, scaling,
// the look of enabled and disabled fields, key filters and enter/exit hooks, window placement
// and column widths in the per-user registry, the object image lists, check lists by mask, the
// character filter's warning and the property-dialog pattern.
#include "console/fieldhelpers.h"
#include "console/iconart.h"
#include "console/imagelists.h"
#include "console/propdialog.h"
#include "platform/registry.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/help.h"
#include "platform/ui/placement.h"
#include "storage/objtypes.h"
#include "tests/support/qtfixture.h"

#include <gtest/gtest-spi.h>

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace vorlix::console {
namespace {

using namespace platform::ui;
using ToolkitTest = testing::QtTest;
using testing::Find;

TEST_F(ToolkitTest, PrompterTakesScriptedAnswersAndRecordsWhatWasAsked) {
    // The answers form a queue: the same question asked four times takes them in the order they
    // were put in.
    for (int answer : {mrYes, mrNo, mrCancel, mrAll}) {
        ScriptNextAnswer(answer);
    }
    std::vector<int> answers;
    for (int i = 0; i < 4; ++i) {
        answers.push_back(ConfirmAll("Delete mailbox \"smith\"?"));
    }
    EXPECT_EQ(answers, (std::vector<int>{mrYes, mrNo, mrCancel, mrAll}));
    ASSERT_EQ(Asked().size(), 4u);
    EXPECT_EQ(Asked()[3].kind, "message");
    EXPECT_EQ(Asked()[3].caption, "Confirm");
    EXPECT_EQ(Asked()[3].text, "Delete mailbox \"smith\"?");
    EXPECT_EQ(Asked()[3].buttons, (std::vector<std::string>{"Yes", "No", "Cancel", "All"}));
    EXPECT_EQ(Asked()[3].answer, "All");
    EXPECT_TRUE(Asked()[3].scripted);
    // Nothing is left over, so each question used up exactly one answer.
    EXPECT_EQ(ScriptedAnswersWaiting(), 0);

    // The text-input box: a scripted text is OK with that text; a scripted Cancel leaves the
    // value alone.
    std::string name = "old";
    ScriptNextText("new name");
    EXPECT_TRUE(InputQuery("Rename", "New name:", name));
    EXPECT_EQ(name, "new name");
    ScriptNextAnswer(mrCancel);
    EXPECT_FALSE(InputQuery("Rename", "New name:", name));
    EXPECT_EQ(name, "new name");
    // The record keeps growing through the test: the four messages are entries 0 to 3, so the two
    // input boxes are entries 4 and 5.
    EXPECT_EQ(Asked()[4].kind, "input");
    EXPECT_EQ(Asked()[4].text, "New name:");
    EXPECT_EQ(Asked()[5].answer, "Cancel");
}

TEST_F(ToolkitTest, FileDialogsReportTheChosenFilterAndDefaultExtension) {
    TFileDialog open;
    open.title = "Import Mailboxes";
    // The filter is a list of description and pattern pairs parted by bars.
    open.filter = "Text files (*.txt)|*.txt|INI files|*.ini|All files|*";
    // The filter index counts from 1, so 2 picks the INI files, the second pair.
    ScriptNextFile("/data/boxes.ini", 2);
    ASSERT_TRUE(PromptOpenFile(open));
    EXPECT_EQ(open.fileName, "/data/boxes.ini");
    EXPECT_EQ(open.filterIndex, 2);
    EXPECT_EQ(Asked()[0].kind, "open");
    // For a file dialog the record lists the filter descriptions in place of buttons, without
    // their patterns.
    EXPECT_EQ(Asked()[0].buttons,
              (std::vector<std::string>{"Text files (*.txt)", "INI files", "All files"}));

    TFileDialog save;
    save.title = "Export Members";
    save.filter = "Text files|*.txt";
    save.defaultExt = "txt";
    // The scripted name has no extension, so the default one is added and the result is
    // members.txt. No filter index is given either, and the first filter is reported.
    ScriptNextFile("/data/members");
    ASSERT_TRUE(PromptSaveFile(save));
    EXPECT_EQ(save.fileName, "/data/members.txt");
    EXPECT_EQ(save.filterIndex, 1);
    ScriptNextAnswer(mrCancel);
    EXPECT_FALSE(PromptSaveFile(save));
    // A cancelled dialog keeps the name from the call before it, so a caller has to look at the
    // return value and not at fileName.
    EXPECT_EQ(save.fileName, "/data/members.txt");

    // The folder button writes the folder chosen into its edit, and nothing on Cancel.
    QLineEdit edit(QStringLiteral("/var/old"));
    // The folder dialog takes its answer from the same queue of texts as the input box.
    ScriptNextText("/var/new");
    BrowseEditFolder(&edit);
    EXPECT_EQ(edit.text(), QStringLiteral("/var/new"));
    ScriptNextAnswer(mrCancel);
    BrowseEditFolder(&edit);
    EXPECT_EQ(edit.text(), QStringLiteral("/var/new"));
    EXPECT_EQ(Asked().back().kind, "folder");
    // This call was cancelled, so the recorded text is the folder the edit held when the question
    // was asked, not one that was chosen.
    EXPECT_EQ(Asked().back().text, "/var/new");
}

TEST_F(ToolkitTest, UnscriptedQuestionsFailTheTestAndTakeTheirDefault) {
    // The macro catches the failure that the prompter reports and passes if its message contains
    // the given words. It has to come before unscripted questions are allowed, as no failure is
    // raised after that.
    EXPECT_NONFATAL_FAILURE(Confirm("Really?", mrNo), "without a scripted answer");
    AllowUnscriptedQuestions();
    EXPECT_EQ(Confirm("Really?", mrNo), mrNo);
    std::string value = "kept";
    // An input box has no default parameter; unanswered, it behaves like Cancel and leaves the
    // value as it was.
    EXPECT_FALSE(InputQuery("Name", "Name:", value));
    EXPECT_EQ(value, "kept");
    EXPECT_FALSE(Asked().back().scripted);
}

TEST_F(ToolkitTest, ScalePixelsRoundsHalvesToEven) {
    struct Case {
        int n, dpi, want;
    };
    // The scale is n * dpi / 96. 23 at 120 is 28.75 and gives 29, an ordinary rounding. The halves
    // go to the even neighbour: 1 at 48 is 0.5 and gives 0, 3 is 1.5 and gives 2, 5 is 2.5 and
    // gives 2, and 115 at 144 is 172.5 and gives 172.
    for (const Case& c :
         {Case{100, 120, 125}, Case{100, 96, 100}, Case{23, 120, 29}, Case{1, 48, 0},
          Case{3, 48, 2}, Case{5, 48, 2}, Case{115, 144, 172}, Case{-3, 48, -2}}) {
        SCOPED_TRACE(std::to_string(c.n) + " at " + std::to_string(c.dpi));
        EXPECT_EQ(ScalePixelsAt(c.n, c.dpi), c.want);
    }
    EXPECT_EQ(ScalePixels(100), ScalePixelsAt(100, ScreenPixelsPerInch()));
}

TEST_F(ToolkitTest, DisabledFieldsTakeTheButtonFace) {
    QWidget form;
    auto* edit = new QLineEdit(&form);
    auto* button = new QPushButton(&form);
    // The reference colours come from the application's palette for this kind of widget, so the
    // test holds under whatever style is running.
    const QPalette standard = QApplication::palette(edit);
    SetControlEnabled(edit, false);
    EXPECT_FALSE(edit->isEnabled());
    // The colour is looked up in the Disabled group, the one Qt paints from while the field is
    // disabled.
    EXPECT_EQ(edit->palette().color(QPalette::Disabled, QPalette::Base),
              standard.color(QPalette::Active, QPalette::Button));
    // Enabling has to bring back the standard field colour, or a field once disabled would go on
    // looking disabled.
    SetControlEnabled(edit, true);
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_EQ(edit->palette().color(QPalette::Active, QPalette::Base),
              standard.color(QPalette::Active, QPalette::Base));
    // Other controls only change their state.
    const QPalette before = button->palette();
    SetControlEnabled(button, false);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->palette(), before);
    // The form owns the new tree widget and deletes it, so the pointer need not be kept.
    EXPECT_TRUE(IsFieldControl(new QTreeWidget(&form)));
    EXPECT_FALSE(IsFieldControl(button));
}

// Two edits in a window that is shown and active, because keyboard focus reaches a control only in
// an active window. The form is the parent of both edits and of the layout, so the plain pointers
// need no delete.
class FocusTest : public ToolkitTest {
protected:
    FocusTest() {
        auto* layout = new QVBoxLayout(&m_form);
        m_first = new QLineEdit(&m_form);
        m_second = new QLineEdit(&m_form);
        layout->addWidget(m_first);
        layout->addWidget(m_second);
        EXPECT_TRUE(ShowActive(m_form));
    }
    // Moves the focus as the user would, and waits until it has arrived.
    void Focus(QWidget* control) {
        control->setFocus(Qt::TabFocusReason);
        // Focus changes may come through the event loop, so a check made right after setFocus
        // could run too early.
        EXPECT_TRUE(RunUntil([control] { return control->hasFocus(); }));
    }

    QWidget m_form;
    QLineEdit* m_first = nullptr;
    QLineEdit* m_second = nullptr;
};

TEST_F(FocusTest, KeyFilterDropsTypedCharactersButLetsPastesThrough) {
    InstallKeyFilter(m_first, QStringLiteral("0123456789"));
    Focus(m_first);
    // The letters and the dash are dropped one by one as they are typed, which leaves 1 and 2.
    QTest::keyClicks(m_first, QStringLiteral("a1-b2"));
    EXPECT_EQ(m_first->text(), QStringLiteral("12"));
    // Backspace is not in the list of permitted characters, yet it has to go on working as an
    // editing key.
    QTest::keyClick(m_first, Qt::Key_Backspace);
    EXPECT_EQ(m_first->text(), QStringLiteral("1"));
    QApplication::clipboard()->setText(QStringLiteral("x9"));
    QTest::keyClick(m_first, Qt::Key_V, Qt::ControlModifier);
    // The pasted x stays in the field, so code that reads a filtered field cannot count on finding
    // digits only.
    EXPECT_EQ(m_first->text(), QStringLiteral("1x9"));
}

TEST_F(FocusTest, EnterAndExitHooksFollowTheFocusBetweenControls) {
    std::vector<std::string> calls;
    InstallEnterExitHooks(
        m_first, [&] { calls.push_back("enter first"); }, [&] { calls.push_back("exit first"); });
    // A null enter hook is allowed and simply adds nothing to the list.
    InstallEnterExitHooks(m_second, nullptr, [&] { calls.push_back("exit second"); });
    // The window's activation focused the first control: that is no move between controls.
    Focus(m_first);
    EXPECT_TRUE(calls.empty());
    Focus(m_second);
    Focus(m_first);
    // Going to the second edit calls "exit first" alone, as that edit has no enter hook. Coming
    // back calls "exit second" and then "enter first": the control being left is told before the
    // one being entered.
    EXPECT_EQ(calls, (std::vector<std::string>{"exit first", "exit second", "enter first"}));

    // The focus a window takes along when it is hidden or destroyed (a dialog that ended) is
    // no move between controls: the hook may use a half-destroyed form.
    calls.clear();
    m_form.hide();
    // The event is sent by hand so that the case is tested whether or not hiding the window
    // produced a focus change of its own.
    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    QCoreApplication::sendEvent(m_first, &out);
    EXPECT_TRUE(calls.empty());
}

// A file that cannot be opened gives an empty string, so a search in the result fails instead of
// the read.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(ToolkitTest, PlacementSurvivesARestartInTheUserRegistry) {
    {
        // The block ends this form's life before anything is read back, as the end of a run would.
        QWidget form;
        form.setObjectName(QStringLiteral("FormPropertiesMailbox"));
        form.setGeometry(40, 50, 300, 200);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        // The geometry is changed once more before maximising. The values expected below are
        // these, so the saved placement is the normal one and not the size of the screen.
        form.setGeometry(41, 52, 310, 220);
        form.showMaximized();
        // The window system may apply the new state later, and saving before that would record a
        // form that is not maximised.
        ASSERT_TRUE(RunUntil([&] { return form.isMaximized(); }));
        SaveFormPlacement(&form);
    }
    platform::TRegistry registry(platform::HKEY_CURRENT_USER);
    // The key is opened in lower case although the form's name has capitals: key names are matched
    // without regard to case.
    ASSERT_TRUE(registry.OpenKeyReadOnly(
        "\\Software\\Falmere Technologies\\Vorlix!\\Forms\\formpropertiesmailbox"));
    EXPECT_EQ(registry.ReadInteger("Left"), 41);
    EXPECT_EQ(registry.ReadInteger("Top"), 52);
    EXPECT_EQ(registry.ReadInteger("Width"), 310);
    EXPECT_EQ(registry.ReadInteger("Height"), 220);
    EXPECT_EQ(registry.ReadBinaryData("State"), (std::vector<std::uint8_t>{2}));
    // The values are on disk, where the next run reads them.
    EXPECT_NE(ReadFile(RegistryFolder() + "/hkey_current_user.reg").find("binary \"State\" \"02\""),
              std::string::npos);

    QWidget again;
    again.setObjectName(QStringLiteral("FormPropertiesMailbox"));
    // This geometry differs from the saved one in each number, so a restore that did nothing would
    // be noticed.
    again.setGeometry(0, 0, 100, 100);
    RestoreFormPlacement(&again);
    EXPECT_TRUE(again.windowState() & Qt::WindowMaximized);
    // While the form is maximised, geometry() would give the maximised size, so it goes back to
    // normal before the comparison.
    again.showNormal();
    EXPECT_EQ(again.geometry(), QRect(41, 52, 310, 220));

    // Only the values that exist are restored; a form never saved keeps its design placement.
    registry.OpenKey("\\Software\\Falmere Technologies\\Vorlix!\\Forms\\FormOther", true);
    // Only a width is stored: the form takes 333 and keeps its own left, top and height, with no
    // window state set.
    registry.WriteInteger("Width", 333);
    QWidget other;
    other.setObjectName(QStringLiteral("FormOther"));
    other.setGeometry(7, 8, 100, 100);
    RestoreFormPlacement(&other);
    EXPECT_EQ(other.geometry(), QRect(7, 8, 333, 100));
    EXPECT_EQ(other.windowState(), Qt::WindowNoState);
    QWidget never;
    never.setObjectName(QStringLiteral("FormNever"));
    never.setGeometry(7, 8, 100, 100);
    RestoreFormPlacement(&never);
    EXPECT_EQ(never.geometry(), QRect(7, 8, 100, 100));
}

TEST_F(ToolkitTest, ColumnWidthsSurviveARestartAndTheFirstGapEndsARestore) {
    // The form comes in by reference because a QWidget cannot be copied. It owns the list
    // returned, and the two object names set here are what the registry key is built from.
    const auto makeForm = [](QWidget& form) {
        form.setObjectName(QStringLiteral("FormMailingList"));
        auto* list = new QTreeWidget(&form);
        list->setObjectName(QStringLiteral("ListViewMembers"));
        list->setColumnCount(3);
        for (int column = 0; column < 3; ++column) {
            // 50 plays the design width: a column still showing it later was not restored.
            list->setColumnWidth(column, 50);
        }
        return list;
    };
    {
        QWidget form;
        QTreeWidget* list = makeForm(form);
        list->setColumnWidth(0, 120);
        list->setColumnWidth(1, 80);
        list->setColumnWidth(2, 60);
        SaveListViewColumns(list);
    }
    // The key is the form's key with the list's name below it, so equally named lists on different
    // forms do not share their widths.
    const std::string key =
        "\\Software\\Falmere Technologies\\Vorlix!\\Forms\\FormMailingList\\ListViewMembers";
    {
        QWidget form;
        EXPECT_EQ(ListViewColumnsKey(makeForm(form)), key);
    }
    {
        QWidget form;
        QTreeWidget* list = makeForm(form);
        RestoreListViewColumns(list);
        EXPECT_EQ(list->columnWidth(0), 120);
        EXPECT_EQ(list->columnWidth(1), 80);
        EXPECT_EQ(list->columnWidth(2), 60);
    }
    platform::TRegistry registry(platform::HKEY_CURRENT_USER);
    ASSERT_TRUE(registry.OpenKey(key, false));
    // The values are numbered by column from 0, so this removes the width of the middle column.
    registry.DeleteValue("ColumnWidth1");
    QWidget form;
    QTreeWidget* list = makeForm(form);
    RestoreListViewColumns(list);
    EXPECT_EQ(list->columnWidth(0), 120);
    EXPECT_EQ(list->columnWidth(1), 50);
    // Column 2 still has its 60 in the registry, but reading stops at the missing value before it,
    // so it keeps the design width too.
    EXPECT_EQ(list->columnWidth(2), 50);

    // An owner-data list view keeps its widths the same way.
    {
        QWidget owner;
        QTreeWidget* virtualList = makeForm(owner);
        virtualList->setColumnWidth(2, 77);
        SaveVirtualListColumns(virtualList);
        QWidget again;
        QTreeWidget* restored = makeForm(again);
        RestoreVirtualListColumns(restored);
        // Column 0 was 50 when these widths were saved, so the 120 of the earlier form does not
        // come back.
        EXPECT_EQ(restored->columnWidth(0), 50);
        EXPECT_EQ(restored->columnWidth(2), 77);
    }
    // A registry that cannot be written: saving a list view's columns says so, saving an
    // owner-data list view's does not, and restoring keeps the design widths.
    {
        // The folder in use is remembered and set again at the end of the block; otherwise what
        // follows would go on using the blocked path.
        const std::string folder = platform::RegistryFolder();
        const std::string blocked = RegistryFolder() + "/not-a-folder";
        // A plain file stands where a folder would be needed, so nothing can be created below it.
        // Unlike permission bits, this also holds for a user with full rights.
        std::ofstream(blocked) << "x";
        platform::SetRegistryFolder(blocked + "/registry");
        QWidget owner;
        QTreeWidget* blockedList = makeForm(owner);
        EXPECT_THROW(SaveListViewColumns(blockedList), platform::ERegistryException);
        EXPECT_NO_THROW(SaveListViewColumnsQuietly(blockedList));
        EXPECT_NO_THROW(SaveVirtualListColumns(blockedList));
        EXPECT_NO_THROW(RestoreVirtualListColumns(blockedList));
        EXPECT_EQ(blockedList->columnWidth(0), 50);
        platform::SetRegistryFolder(folder);
    }

    // A list view of no form keeps its columns under the console's window.
    QTreeWidget alone;
    alone.setObjectName(QStringLiteral("ListView1"));
    EXPECT_EQ(ListViewColumnsKey(&alone),
              "\\Software\\Falmere Technologies\\Vorlix!\\Forms\\FormConsole\\ListView1");

    QWidget scaled;
    auto* view = new QTreeWidget(&scaled);
    view->setGeometry(10, 20, 300, 150);
    ScaleListViewBounds(view);
    // The expected bounds are worked out from the form's own resolution, so the test passes on any
    // screen. Each number is scaled separately: at 120 dpi, 10, 20, 300 and 150 become 12, 25, 375
    // and 188, with the halves going to the even neighbour.
    const int dpi = scaled.logicalDpiY();
    EXPECT_EQ(view->geometry(), QRect(ScalePixelsAt(10, dpi), ScalePixelsAt(20, dpi),
                                      ScalePixelsAt(300, dpi), ScalePixelsAt(150, dpi)));
}

TEST_F(ToolkitTest, ObjectImageListsHoldTheIconOfTypeTAtIndexT) {
    BuildObjectImageLists();
    const TObjectImageLists& lists = ObjectImages();
    // Index 0 has an image as well, so the count is one more than the highest type.
    EXPECT_EQ(lists.ObjectList32.Count(), storage::kLastObjectType + 1);
    EXPECT_EQ(lists.ObjectList16.Count(), storage::kLastObjectType + 1);
    EXPECT_EQ(lists.ImageList16.Count(), kToolImages);
    EXPECT_EQ(lists.ObjectList32.Pixmap(1).size(), QSize(32, 32));
    EXPECT_EQ(lists.ObjectList16.Pixmap(75).size(), QSize(16, 16));

    // Image t is the strip's cell of t's column, pixel for pixel; the lime green around the
    // picture is transparent. The tool list holds the first 37 cells.
    const QImage strip16 = IconStrip(16, kStrip16Cells);
    const QImage strip32 = IconStrip(32, storage::LastObjectImageColumn() + 1);
    // A pixel in the strip's transparent colour must come out with alpha 0, whatever its other
    // channels hold. Any other pixel must match in full, alpha included. In the strip, the cell of
    // column c starts at x = c * size.
    const auto sameCell = [](const QImage& image, const QImage& strip, int column) {
        const int size = image.width();
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const QRgb cell = strip.pixel(column * size + x, y);
                const QRgb got = image.pixel(x, y);
                const bool transparent = cell == StripTransparentColour().rgb();
                if (transparent ? qAlpha(got) != 0 : got != cell) {
                    return false;
                }
            }
        }
        return true;
    };
    for (int type : {0, 4, 13, 49, 66, 75}) {
        SCOPED_TRACE(type);
        // Type 0 is not looked up in the type table; its image is the strip's first cell.
        const int column = type == 0 ? 0 : storage::ObjectTypeImageColumn(type);
        const QImage image = lists.ObjectList16.Pixmap(type).toImage();
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_TRUE(sameCell(image, strip16, column));
        EXPECT_TRUE(sameCell(lists.ObjectList32.Pixmap(type).toImage(), strip32, column));
    }
    // Tool images need no table: the index in the list is the column in the strip.
    for (int tool : {5, 16, 29, 30, 32, 36}) {
        SCOPED_TRACE(tool);
        EXPECT_TRUE(sameCell(lists.ImageList16.Pixmap(tool).toImage(), strip16, tool));
    }
    // No type is shown with an empty picture ("Outgoing News", type 13, lies in the last
    // column).
    const auto opaquePixels = [](const QImage& image) {
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                opaque += qAlpha(image.pixel(x, y)) != 0 ? 1 : 0;
            }
        }
        return opaque;
    };
    for (int type = 0; type <= storage::kLastObjectType; ++type) {
        SCOPED_TRACE(type);
        // More than an eighth of the cell has to be visible: over 32 of 256 pixels in the small
        // size and over 128 of 1024 in the large one.
        EXPECT_GT(opaquePixels(lists.ObjectList16.Pixmap(type).toImage()), 16 * 16 / 8);
        EXPECT_GT(opaquePixels(lists.ObjectList32.Pixmap(type).toImage()), 32 * 32 / 8);
    }
    // Building again starts afresh; a cell beyond the strip adds nothing.
    BuildObjectImageLists();
    // The count is the same as after the first build; a list that had been added to would hold
    // twice as many.
    EXPECT_EQ(ObjectImages().ObjectList16.Count(), storage::kLastObjectType + 1);
    TImageList list(16, 16);
    QImage work;
    // Columns count from 0, so kStrip16Cells is the first one past the end and the column tried
    // next is the last valid one. Only that one is added, which gives the count of 1.
    EXPECT_FALSE(AddImageCell(strip16, 16, kStrip16Cells, list, work));
    EXPECT_TRUE(AddImageCell(strip16, 16, kStrip16Cells - 1, list, work));
    EXPECT_EQ(list.Count(), 1);
}

// The strips hold a picture in every column the lists use (the type table, the tool cells),
// each different from the others, and nothing after the last one; no picture pixel is lime
// green, which would turn transparent.
TEST_F(ToolkitTest, TheIconStripsHoldOwnDistinctPictures) {
    for (int size : {16, 32}) {
        SCOPED_TRACE(size);
        // The two strips differ in length: the small one also has to hold the tool cells, while
        // the large one ends with the last column of the type table.
        const int cells = size == 16 ? kStrip16Cells : storage::LastObjectImageColumn() + 1;
        const QImage strip = IconStrip(size, cells);
        ASSERT_EQ(strip.size(), QSize(size * cells, size));
        // The picture sheet is written only when a screenshot folder is set; the checks after it
        // run either way.
        if (const std::string folder = testing::ScreenshotFolder(); !folder.empty()) {
            // For review: the drawn cells in rows of ten, enlarged, on white.
            const int scale = 64 / size;
            const int drawn = std::min(cells, kLastDrawnIconColumn + 1);
            // Adding 9 before dividing by 10 rounds the number of rows up, so 41 cells get 5 rows.
            // Each cell takes two extra pixels before scaling, which leaves a gap between
            // neighbours.
            QImage sheet(10 * (size + 2) * scale, (drawn + 9) / 10 * (size + 2) * scale,
                         QImage::Format_RGB32);
            sheet.fill(Qt::white);
            QPainter painter(&sheet);
            for (int column = 0; column < drawn; ++column) {
                // copy() gives an image of its own, so painting the background white does not
                // change the strip that is checked below.
                QImage cell = strip.copy(column * size, 0, size, size);
                for (int y = 0; y < size; ++y) {
                    for (int x = 0; x < size; ++x) {
                        if (cell.pixel(x, y) == StripTransparentColour().rgb()) {
                            cell.setPixel(x, y, qRgb(255, 255, 255));
                        }
                    }
                }
                // Cells run left to right, ten to a row. At size 16 the scale is 4 and the step
                // (16 + 2) * 4 = 72, so column 23 is drawn at x = 3 * 72 = 216 and y = 2 * 72 =
                // 144.
                painter.drawImage(QRect((column % 10) * (size + 2) * scale,
                                        (column / 10) * (size + 2) * scale, size * scale,
                                        size * scale),
                                  cell);
            }
            // The painter is finished before the image is saved, so no drawing is still pending on
            // it.
            painter.end();
            sheet.save(
                QString::fromStdString(folder + "/IconStrip" + std::to_string(size) + ".png"));
        }
        const QRgb lime = StripTransparentColour().rgb();
        std::vector<QImage> pictures;
        for (int column = 0; column < cells; ++column) {
            SCOPED_TRACE(column);
            const QImage cell = strip.copy(column * size, 0, size, size);
            int opaque = 0;
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    opaque += cell.pixel(x, y) != lime ? 1 : 0;
                }
            }
            // Columns past the last drawn one must be lime throughout; a stray pixel there would
            // show up as a visible dot.
            if (column > kLastDrawnIconColumn) {
                EXPECT_EQ(opaque, 0);
                continue;
            }
            EXPECT_GT(opaque, size * size / 8);
            EXPECT_EQ(cell.pixel(0, 0), lime) << "the corner shows what lies behind";
            // Each cell is compared with the ones kept before it, so every pair of drawn cells is
            // compared once.
            for (std::size_t other = 0; other < pictures.size(); ++other) {
                EXPECT_NE(cell, pictures[other]) << "the same picture as column " << other;
            }
            pictures.push_back(cell);
        }
        // This makes sure the loop really reached all the drawn columns, or as many as the strip
        // has.
        EXPECT_EQ(static_cast<int>(pictures.size()), std::min(cells, kLastDrawnIconColumn + 1));
    }
}

TEST_F(ToolkitTest, CheckListsFollowTheMaskThroughTheVocabulary) {
    storage::TVocabulary vocabulary;
    vocabulary.AddWord("Moderated", 0x1);
    vocabulary.AddWord("Closed", 0x2);
    vocabulary.AddWord("Digest", 0x8);
    QListWidget checkList;
    for (const char* text : {"Moderated", "Closed", "Digest", "Unknown"}) {
        // Giving the list as parent adds the item to it and hands over ownership.
        auto* item = new QListWidgetItem(QString::fromLatin1(text), &checkList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // All items start checked, so an item the mask does not cover has to be cleared actively,
        // and one that is skipped would be noticed.
        item->setCheckState(Qt::Checked);
    }
    // 0x9 is 0x1 + 0x8, the bits of Moderated and Digest; the bit 0x2 of Closed is missing.
    CheckListFromMask(0x9, &checkList, vocabulary);
    EXPECT_EQ(checkList.item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(checkList.item(1)->checkState(), Qt::Unchecked);
    EXPECT_EQ(checkList.item(2)->checkState(), Qt::Checked);
    // A text the vocabulary does not know has no bit, and so it ends up unchecked.
    EXPECT_EQ(checkList.item(3)->checkState(), Qt::Unchecked);
    checkList.item(3)->setCheckState(Qt::Checked);
    // Even when checked, the unknown item adds nothing, so the mask that went in comes out again.
    EXPECT_EQ(CheckListToMask(&checkList, vocabulary), 0x9u);
}

TEST_F(ToolkitTest, CharacterFilterWarnsOnlyWhenItDroppedSomething) {
    EXPECT_EQ(FilterAllowedChars("crawler_1", "abcdefghijklmnopqrstuvwxyz_0123456789"),
              "crawler_1");
    EXPECT_TRUE(Asked().empty());
    // The warning is a question like any other and needs its answer queued, or the prompter would
    // fail the test.
    ScriptNextAnswer(mrOk);
    // The space and the question mark are dropped and the rest keeps its order. Two characters
    // were lost, yet one warning is shown.
    EXPECT_EQ(FilterAllowedChars("craw ler?1", "abcdefghijklmnopqrstuvwxyz_0123456789"),
              "crawler1");
    ASSERT_EQ(Asked().size(), 1u);
    EXPECT_EQ(Asked()[0].caption, "Warning");
    EXPECT_EQ(Asked()[0].text, kCharactersNotPermitted);
    EXPECT_EQ(Asked()[0].buttons, (std::vector<std::string>{"OK"}));
}

// A dialog of two pages, the second with its own help topic, that edits the server's host
// name as every property dialog changes settings: through the configuration's snapshot.
class TFormTwoPages : public TPropertyDialog {
public:
    // The widgets are all in place before FormCreated is called at the end, because the product
    // name has to be put into the title, the label and the tab texts that already exist.
    explicit TFormTwoPages(storage::TConfig& config) : m_config(config) {
        setObjectName(QStringLiteral("FormTwoPages"));
        setWindowTitle(QStringLiteral("%s Settings"));
        SetTag(this, 100);
        auto* pages = new QTabWidget(this);
        auto* first = new QWidget;
        auto* second = new QWidget;
        // The second page has its own help topic. The first has none and falls back on the
        // dialog's 100.
        SetTag(second, 200);
        pages->addTab(first, QStringLiteral("General"));
        pages->addTab(second, QStringLiteral("About %s"));
        Label = new QLabel(QStringLiteral("Start %s with the system"), first);
        EditHostName = new QLineEdit(first);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(pages);
        layout->addLayout(CreateStandardButtons());
        Pages = pages;
        FormCreated();
    }
    void LoadSettings() override {
        EditHostName->setText(QString::fromStdString(m_config.Settings()->m_LocalHost));
    }
    // Returning false keeps the dialog open on OK and ApplySettings is not reached.
    bool ValidateSettings() override { return !EditHostName->text().isEmpty(); }
    void ApplySettings() override {
        // The text is taken from the edit first, so the function passed to the configuration
        // handles a plain string and no widget.
        const std::string host = EditHostName->text().toStdString();
        m_config.ChangeSettings(
            [&](storage::TServerSettings& settings) { settings.m_LocalHost = host; });
    }

    // These widgets belong to their Qt parents; the pointers are public so that tests can reach
    // them.
    QLabel* Label = nullptr;
    QLineEdit* EditHostName = nullptr;
    QTabWidget* Pages = nullptr;

private:
    // Only a reference is kept, so the configuration must outlive the form.
    storage::TConfig& m_config;
};

TEST_F(ToolkitTest, PropertyDialogsNameTheProductAndOpenThePagesHelp) {
    TFormTwoPages form(Config());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Vorlix! Settings"));
    EXPECT_EQ(form.Label->text(), QStringLiteral("Start Vorlix! with the system"));
    EXPECT_EQ(form.Pages->tabText(1), QStringLiteral("About Vorlix!"));
    EXPECT_EQ(Find<QPushButton>(form, "ButtonOK").text(), QStringLiteral("&OK"));
    EXPECT_TRUE(Find<QPushButton>(form, "ButtonOK").isDefault());
    // A widget of that name exists but is no line edit. Find throws then, so a wrong type in a
    // test does not turn into a null pointer.
    EXPECT_THROW(Find<QLineEdit>(form, "ButtonOK"), std::logic_error);

    std::vector<std::string> logged;
    SetQuestionLogger([&](const std::string& line) { logged.push_back(line); });
    Application().SetHelpFile("vorlix.hlp");
    // The first page is in front and has no tag of its own, so the topic is the dialog's.
    EXPECT_EQ(form.HelpTopic(), 100);
    form.Pages->setCurrentIndex(1);
    Find<QPushButton>(form, "ButtonHelp").click();
    // The window must be shown and active before F1 is sent to it; the click on the help button
    // above needed neither.
    ASSERT_TRUE(ShowActive(form));
    form.Pages->setCurrentIndex(0);
    QTest::keyClick(&form, Qt::Key_F1);
    platform::ui::ShowHelpContents("console.md");
    // The entries follow the pages: 200 from the button on the second page, 100 from F1 on the
    // first. The last one names the help file set above and not the name passed to
    // ShowHelpContents.
    EXPECT_EQ(logged, (std::vector<std::string>{"Help requested: topic 200 of vorlix.hlp",
                                                "Help requested: topic 100 of vorlix.hlp",
                                                "Help requested: contents of vorlix.hlp"}));
}

TEST_F(ToolkitTest, PropertyDialogsApplyOnOKOnlyAndWhenValid) {
    Config().ChangeSettings(
        [](storage::TServerSettings& settings) { settings.m_LocalHost = "mail.example.com"; });
    TFormTwoPages form(Config());
    // OK with an invalid field keeps the dialog open and applies nothing.
    QTimer::singleShot(0, &form, [&] {
        // The form was built without loading anything, so this text shows that Execute calls
        // LoadSettings before the user can act.
        EXPECT_EQ(form.EditHostName->text(), QStringLiteral("mail.example.com"));
        form.EditHostName->clear();
        form.ButtonOK->click();
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(Config().Settings()->m_LocalHost, "mail.example.com");
        // With valid text the same button now closes the dialog, and Execute returns true.
        form.EditHostName->setText(QStringLiteral("smtp.example.com"));
        form.ButtonOK->click();
    });
    EXPECT_TRUE(form.Execute());
    EXPECT_EQ(Config().Settings()->m_LocalHost, "smtp.example.com");

    // The same form is run a second time. Cancel throws the typed name away, and the configuration
    // keeps what the first run applied.
    QTimer::singleShot(0, &form, [&] {
        form.EditHostName->setText(QStringLiteral("dropped.example.com"));
        form.ButtonCancel->click();
    });
    EXPECT_FALSE(form.Execute());
    EXPECT_EQ(Config().Settings()->m_LocalHost, "smtp.example.com");
}

} // namespace
} // namespace vorlix::console
