// consolemenus_test.cpp - the console's menus after "&File" on a database prepared by
// vorlix-testdb: the menu bar's layout, the command bar from the configured buttons, "Go Online
// with", Compress Database, searching the tree, the configuration export and import and the
// "&Start Service" items, and "Import &Mailboxes..." into the selected mail group.
#include "console/console.h"
#include "console/consoledialogs.h"
#include "console/custbb.h"
#include "console/forms.h"
#include "console/impmailbox.h"
#include "mail/mailsessions.h"
#include "platform/dialupsim.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/help.h"
#include "runtime/consolelink.h"
#include "runtime/dialrequests.h"
#include "runtime/finger.h"
#include "runtime/listener.h"
#include "runtime/logging.h"
#include "runtime/masterqueue.h"
#include "runtime/online.h"
#include "runtime/serverobjects.h"
#include "runtime/sockthr.h"
#include "runtime/startup.h"
#include "storage/afs.h"
#include "storage/afsfile.h"
#include "storage/config.h"
#include "storage/configbutton.h"
#include "storage/configstream.h"
#include "storage/configuser.h"
#include "storage/mailbase.h"
#include "storage/services.h"
#include "tests/support/childprocess.h"
#include "tests/support/qtfixture.h"
#include "tests/support/serviceports.h"
#include "tests/support/tempdatabase.h"
#include "tests/support/tempfolder.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QTimer>
#include <QToolButton>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace vorlix::console {
namespace {

using testing::QtTest;

// Drives the console's menus through their actions and handlers and checks the effect on the
// configuration, the stores, the network or the dialogs. Each test calls Prepare first, which
// builds the database in a child process, publishes the global pointers and creates the forms; the
// destructor takes all of it down again. Questions and file choices are answered in advance by
// scripted answers, and each question asked is recorded. Dialogs that block are operated by a zero
// timer set before the action, which fires inside the dialog's own event loop. Changes made
// directly in the configuration need the matching rebuild call before a menu, bar or tree shows
// them.
class ConsoleMenusTest : public QtTest {
protected:
    // Separate from the constructor so that a test can pass further arguments and ASSERT can be
    // used. A failed ASSERT returns from Prepare alone, possibly before the database and the forms
    // exist.
    void Prepare(std::vector<std::string> extra = {}) {
        runtime::ResetMasterQueueForTest();
        std::vector<std::string> arguments = {m_dir.Path(), "--mailbox", "anna=pw", "--mailbox",
                                              "dora=pw"};
        // The additional arguments follow the two standard mailboxes, so anna and dora are there
        // in each test.
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        platform::TRunOptions run;
        run.captureOutput = true;
        run.environment = {"VORLIX_REGISTRY=" + (m_dir / "registry")};
        const platform::TRunResult result =
            platform::RunProgramAndWait(VORLIX_TESTDB, arguments, run);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        m_root = runtime::DatabaseFolderOf(m_dir.Path());
        m_config = std::make_unique<storage::TConfig>(m_root, testsupport::QuietEnvironment());
        runtime::SetServerConfig(m_config.get());
        runtime::SetConfigurationLoaded(true);
        m_database = std::make_unique<storage::TAFSDatabase>(m_root);
        storage::SetMessageDatabase(m_database.get());
        // Created after the configuration and the database are published, because the forms take
        // what they show from there.
        m_forms = std::make_unique<TConsoleForms>();
        runtime::SetConsoleLink(m_forms.get());
        // The recorder keeps a pointer to this fixture, so the destructor removes it before
        // anything else.
        platform::ui::SetQuestionRecorder(
            [this](const platform::ui::TAskedQuestion& q) { m_questions.push_back(q); });
    }
    // Also has to work when Prepare stopped early, hence the check of m_database. Global pointers
    // are cleared before their objects are destroyed, and answers a test left unused are dropped
    // so that they cannot reach the next one.
    ~ConsoleMenusTest() override {
        platform::ui::SetQuestionRecorder(nullptr);
        platform::ui::ClearScriptedAnswers();
        // Puts a default-constructed set of dialogs back, in case a test replaced some of them.
        ConsoleDialogs() = TConsoleDialogs();
        runtime::SetConsoleLink(nullptr);
        m_forms.reset();
        if (m_database != nullptr) {
            storage::SetMessageDatabase(nullptr);
            m_database.reset();
        }
        runtime::SetConfigurationLoaded(false);
        runtime::SetServerConfig(nullptr);
        runtime::ResetMasterQueueForTest();
    }

    TFormConsole& Form() { return *m_forms->FormConsole; }
    // Replaces the configured buttons and rebuilds the bar at once, since changing the
    // configuration alone does not touch the widgets. Pointers returned earlier by ToolButtons
    // must not be used after this.
    void SetButtons(std::vector<std::shared_ptr<storage::TConfigButton>> buttons) {
        m_config->WithObjects(
            [&buttons](storage::TConfigObjects& o) { o.m_ButtonBar = std::move(buttons); });
        Form().BuildCommandBar();
    }
    // Tells the widgets apart by dynamic properties: the command bar's own carry "Tag", and
    // dividers have "Divider" as well. It is enough that the property exists, its value is not
    // read. Qt gives an invalid QVariant for an absent property, which leaves out other tool
    // buttons inside the bar.
    std::vector<QToolButton*> ToolButtons(bool dividers) {
        std::vector<QToolButton*> found;
        for (QToolButton* b : Form().ToolBar->findChildren<QToolButton*>())
            if (b->property("Tag").isValid() && b->property("Divider").isValid() == dividers)
                found.push_back(b);
        return found;
    }
    // Picks out the texts of plain messages; questions and other kinds stay in m_questions.
    std::vector<std::string> Informations() const {
        std::vector<std::string> texts;
        for (const auto& q : m_questions)
            if (q.kind == "message")
                texts.push_back(q.text);
        return texts;
    }

    testsupport::TTempFolder m_dir{"vorlix-consolemenus"};
    std::string m_root;
    std::unique_ptr<storage::TConfig> m_config;
    std::unique_ptr<storage::TAFSDatabase> m_database;
    std::unique_ptr<TConsoleForms> m_forms;
    std::vector<platform::ui::TAskedQuestion> m_questions;
};

TEST_F(ConsoleMenusTest, TheMenuBarHoldsTheEightMenusAndTheirShortcuts) {
    Prepare();
    // Empties the button list, so that "&Commands" has no entries and has to be hidden below.
    SetButtons({});
    std::vector<std::string> titles;
    std::vector<bool> visible;
    for (QAction* menu : Form().MainMenu->actions()) {
        titles.push_back(menu->text().toStdString());
        visible.push_back(menu->isVisible());
    }
    // Hidden menus are in the list too, so positions stay fixed: index 1 is "&Edit" and index 6
    // "&Commands", the two checked for visibility.
    const std::vector<std::string> want = {"&File",     "&Edit",    "&View",
                                           "&Options",  "&Actions", "&Tools",
                                           "&Commands", "&Windows", "&Help"};
    EXPECT_EQ(titles, want);
    EXPECT_FALSE(visible[1]) << "Edit is hidden";
    EXPECT_FALSE(visible[6]) << "Commands is empty";
    // The File menu ends with the console's own items.
    const auto file = Form().MenuFile->actions();
    ASSERT_GE(file.size(), 3);
    // Counted from the end, so items added further up do not disturb the test. The size check
    // above keeps the index from going below zero.
    EXPECT_EQ(file[file.size() - 1]->text().toStdString(), "&Shutdown Server");
    EXPECT_EQ(file[file.size() - 2]->text().toStdString(), "&Close Console");
    EXPECT_EQ(Form().MCloseConsole->shortcut(), QKeySequence(Qt::ALT | Qt::Key_F4));
    EXPECT_EQ(Form().MSearchObject->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    EXPECT_EQ(Form().MSearchAgain->shortcut(), QKeySequence(Qt::Key_F3));
    EXPECT_EQ(Form().MSelectAll->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_A));
    // There is nothing to repeat until a first search has been made.
    EXPECT_FALSE(Form().MSearchAgain->isEnabled());
    EXPECT_FALSE(Form().MExportConfiguration->isVisible());
    EXPECT_EQ(Form().MHelpUsing->text().toStdString(), "&Help Using Vorlix!?");
    // The lookup of a script's menu command finds the Options items; a hidden one never.
    EXPECT_EQ(Form().FindMenuCommand("Server..."), Form().MServerProperties);
    EXPECT_EQ(Form().FindMenuCommand("Export Configuration..."), nullptr);
    // The hidden "(DEBUG) Memory Manager" shows the forms' diagnostics window.
    EXPECT_FALSE(Form().MMemoryManager->isVisible());
    Form().MMemoryManager->trigger();
    EXPECT_TRUE(m_forms->FormMemoryWatch->isVisible());
    m_forms->FormMemoryWatch->hide();
}

// "Help Topics" and the other help items of the console open its documentation page.
TEST_F(ConsoleMenusTest, TheHelpMenuOpensTheConsolesPage) {
    Prepare();
    // The temporary stream is closed at the end of this statement, so the page is completely
    // written before a help item asks for it.
    std::ofstream(m_dir / "console.md") << "# the console\n";
    platform::ui::SetDocumentationFolder(m_dir.Path());
    std::vector<std::string> opened;
    platform::ui::SetHelpOpener([&](const std::string& path) { opened.push_back(path); });
    for (QAction* item :
         {Form().MHelpTopics, Form().MGettingHelp, Form().MHelpUsing, Form().MHelpOverview})
        item->trigger();
    // Four items, four calls, the same path each time; an item that opened nothing or another page
    // would change the list.
    EXPECT_EQ(opened, std::vector<std::string>(4, m_dir / "console.md"));
}

TEST_F(ConsoleMenusTest, TheCommandBarFollowsTheButtonsAndTheCaptionsCheck) {
    Prepare();
    SetButtons(storage::DefaultButtonBar());
    // The default bar has 12 buttons and 2 dividers. The dividers are widgets of their own, which
    // is why they are counted separately.
    EXPECT_EQ(ToolButtons(false).size(), 12u);
    EXPECT_EQ(ToolButtons(true).size(), 2u);
    for (QToolButton* b : ToolButtons(false)) {
        // With captions a button is 40 high; once they are switched off it is a 24 by 24 square,
        // and the tooltip has to carry the name instead.
        EXPECT_EQ(b->height(), 40) << b->text().toStdString();
        EXPECT_TRUE(b->toolTip().isEmpty() || b->toolTip() == b->text()) << "no hint with captions";
    }
    // The handler switches the check mark itself: captions are on at the start and off after this
    // call.
    Form().ToolbarMenuItemClick(Form().MShowToolbarCaptions);
    EXPECT_FALSE(Form().MShowToolbarCaptions->isChecked());
    ASSERT_EQ(ToolButtons(false).size(), 12u);
    // The buttons are fetched anew after the switch, and no pointer from the first loop is used
    // again.
    for (QToolButton* b : ToolButtons(false)) {
        EXPECT_EQ(b->size(), QSize(24, 24));
        EXPECT_FALSE(b->toolTip().isEmpty());
    }
    EXPECT_EQ(ToolButtons(false)[0]->toolTip().toStdString(), "Server Properties");
    // Hiding the toolbar greys the captions item.
    Form().ToolbarMenuItemClick(Form().MShowToolbar);
    EXPECT_FALSE(Form().MShowToolbarCaptions->isEnabled());
    // isHidden asks about the bar itself; isVisible would also be false just because the window
    // around it is not shown.
    EXPECT_TRUE(Form().CoolBar->isHidden());
    Form().ToolbarMenuItemClick(Form().MShowToolbar);
    EXPECT_TRUE(Form().MShowToolbarCaptions->isEnabled());

    // Only "&Commands" entries: the menu, no buttons.
    auto entry = std::make_shared<storage::TConfigButton>(storage::TConfigButton::kMenuEntry);
    entry->m_Caption = "Report";
    SetButtons(
        {entry, std::make_shared<storage::TConfigButton>(storage::TConfigButton::kMenuSeparator)});
    EXPECT_TRUE(ToolButtons(false).empty());
    EXPECT_TRUE(Form().MenuCommands->menuAction()->isVisible());
    // The entry and the separator are one action each. Neither becomes a button, yet both count as
    // menu content and make the menu visible.
    EXPECT_EQ(Form().MenuCommands->actions().size(), 2);
    SetButtons({});
    EXPECT_FALSE(Form().MenuCommands->menuAction()->isVisible());
    // A tag outside the list does nothing.
    Form().CommandButtonClick(5);
    // The list is empty by now, so 5 lies beyond its end and -1 before its start; both calls must
    // return without effect.
    Form().CommandButtonClick(-1);
}

TEST_F(ConsoleMenusTest, GoOnlineWithTheCurrentEntryLeavesTheConfigurationUnchanged) {
    Prepare();
    // The settings are changed and saved first, so that Saved() starts out true and a change made
    // by the menu can be noticed.
    m_config->ChangeSettings([](storage::TServerSettings& s) {
        s.m_RASEntries = {"isp-one", "isp-two"};
        s.m_RASEntry = "isp-one";
    });
    ASSERT_TRUE(m_config->Save());
    // The simulated dialup knows the same two names as the settings, so no real connection is
    // made.
    auto backend = std::make_shared<platform::TSimulatedDialup>();
    backend->AddEntry("isp-one");
    backend->AddEntry("isp-two");
    platform::SetDialup(backend);
    // The menu has to be refreshed after the entries were changed. Its items follow the order of
    // m_RASEntries: 0 is "isp-one", 1 is "isp-two".
    Form().UpdateDialupMenu();
    ASSERT_TRUE(Form().MGoOnlineWith[0]->isChecked());
    Form().MGoOnlineWith[0]->trigger();
    EXPECT_TRUE(m_config->Saved());
    // The connection is made in the background, so events have to run until it is reported.
    EXPECT_TRUE(RunUntil([] { return runtime::IsConnected(); }));
    runtime::GoOffline();
    // Another entry becomes the current one and marks the configuration changed.
    Form().MGoOnlineWith[1]->trigger();
    EXPECT_EQ(m_config->Settings()->m_RASEntry, "isp-two");
    EXPECT_FALSE(m_config->Saved());
    EXPECT_TRUE(Form().MGoOnlineWith[1]->isChecked());
    EXPECT_FALSE(Form().MGoOnlineWith[0]->isChecked());
    // Goes offline while the simulated dialup is still installed, and only then takes it away.
    runtime::GoOffline();
    platform::SetDialup(nullptr);
}

// Twenty messages in the mailbox's store, every second one deleted again; the kept ones by name.
std::map<std::string, std::string> HalfDeletedMailbox(storage::TAFSDatabase& database,
                                                      const std::string& name) {
    std::map<std::string, std::string> kept;
    // The guard holds the store for the length of this function, so the caller can compress the
    // volume or measure it afterwards.
    storage::TAFSStoreGuard store = database.HoldVolumeDirectory("mail\\inbox\\" + name + "\\");
    EXPECT_NE(store.get(), nullptr);
    // The function returns a value, so ASSERT cannot be used here; a failed EXPECT needs its own
    // return.
    if (store.get() == nullptr)
        return kept;
    for (int i = 0; i < 20; ++i) {
        const std::string entry = "msg" + std::to_string(i);
        // Each message has its own length and letter: number 2 is 4002 times "c", number 19 is
        // 4019 times "t". If two messages were mixed up or one cut short, the comparison would
        // show it.
        const std::string body(4000 + i, static_cast<char>('a' + i));
        storage::TAFSFile* file = store->CreateNewFile(entry, "m", 0);
        EXPECT_NE(file, nullptr);
        if (file == nullptr)
            return kept;
        file->Write(body.data(), static_cast<std::int64_t>(body.size()));
        EXPECT_TRUE(store->CloseFile(file));
        if (i % 2 == 0)
            kept[entry] = body;
    }
    // Deleted after all twenty were written, and alternating with the kept ones, so the free space
    // lies between messages that have to survive.
    for (int i = 1; i < 20; i += 2)
        EXPECT_TRUE(store->DeleteFile("msg" + std::to_string(i)));
    return kept;
}

TEST_F(ConsoleMenusTest, CompressDatabaseShrinksTheVolumeAndKeepsTheRemainingMessages) {
    Prepare();
    const auto kept = HalfDeletedMailbox(*m_database, "anna");
    // The size is asked for without the closing backslash, unlike the path that opens the
    // directory.
    const auto before = m_database->GetVolumeSize("mail\\inbox\\anna");
    // The handler returns when the work is done, so the menu item is enabled again and the
    // progress window hidden straight afterwards.
    Form().MCompressDatabaseClick();
    EXPECT_TRUE(Form().MCompressDatabase->isEnabled());
    EXPECT_FALSE(m_forms->FormProgress->isVisible());
    const auto after = m_database->GetVolumeSize("mail\\inbox\\anna");
    EXPECT_LT(after, before);
    storage::TAFSStoreGuard store = m_database->HoldVolumeDirectory("mail\\inbox\\anna\\");
    for (const auto& [name, body] : kept) {
        storage::TAFSFile* file = store->OpenFile(name);
        ASSERT_NE(file, nullptr) << name;
        // The buffer takes its size from the file, so the comparison covers the length as well as
        // the content.
        std::string read(static_cast<std::size_t>(file->Size()), '\0');
        file->Read(read.data(), file->Size());
        store->CloseFile(file);
        EXPECT_EQ(read, body) << name;
    }
}

TEST_F(ConsoleMenusTest, CancelStopsCompressDatabaseAfterTheCurrentStore) {
    Prepare();
    const std::vector<std::string> names = m_config->MailslotNames();
    // Two mailboxes are the least with which stopping after the first differs from finishing them
    // all.
    ASSERT_GE(names.size(), 2u);
    std::map<std::string, std::int64_t> before;
    // Each mailbox gets the same kind of gaps, so each one would shrink if its turn came.
    for (const std::string& name : names) {
        HalfDeletedMailbox(*m_database, name);
        before[name] = m_database->GetVolumeSize("mail\\inbox\\" + name);
    }
    // "&Cancel" is clicked as soon as the window lets events run, during the first store.
    QTimer::singleShot(0, m_forms->FormProgress.get(),
                       [this] { m_forms->FormProgress->Button->click(); });
    Form().MCompressDatabaseClick();
    int shrunk = 0;
    for (const std::string& name : names)
        shrunk += m_database->GetVolumeSize("mail\\inbox\\" + name) < before[name] ? 1 : 0;
    // Exactly one: the store being worked on is finished, not abandoned halfway, and the following
    // ones are left as they were.
    EXPECT_EQ(shrunk, 1);
    EXPECT_TRUE(Form().MCompressDatabase->isEnabled());
    EXPECT_FALSE(m_forms->FormProgress->isVisible());
}

TEST_F(ConsoleMenusTest, SearchAgainSelectsTheNextMatchAndReportsNone) {
    Prepare();
    // Without a selected node the search has no starting point inside the tree, so the first match
    // is a fresh one.
    Form().TreeView->setCurrentItem(nullptr);
    // The answer has to wait before the search asks for it. SearchObject(true) asks for a text;
    // SearchObject(false) repeats the previous one, which is why no second text is scripted.
    platform::ui::ScriptNextText("a");
    Form().SearchObject(true);
    EXPECT_TRUE(Form().MSearchAgain->isEnabled());
    QTreeWidgetItem* first = Form().TreeView->currentItem();
    ASSERT_NE(first, nullptr);
    Form().SearchObject(false);
    EXPECT_NE(Form().TreeView->currentItem(), first);

    // The only match is the selected node.
    QTreeWidgetItem* dora = Form().FindNodeDeep(nullptr, "dora", -1);
    ASSERT_NE(dora, nullptr);
    Form().TreeView->setCurrentItem(dora);
    platform::ui::ScriptNextText("dora");
    Form().SearchObject(true);
    // The search does not count the selected node as a new match. The selection stays where it is,
    // and the message says that nothing was found.
    EXPECT_EQ(Form().TreeView->currentItem(), dora);
    const auto texts = Informations();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Could not find the specified object");
}

TEST_F(ConsoleMenusTest, ConfigurationExportAndImport) {
    Prepare();
    const std::string file = m_dir / "export.ini";
    platform::ui::ScriptNextFile(file);
    Form().ExportConfigurationClick();
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask keeps the permission bits alone: the owner may read and write the file, nobody else
    // has access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    platform::TRunOptions run;
    run.captureOutput = true;
    // Python's configparser reads the file as an independent judge of the format. strict=False
    // accepts repeated names, and interpolation=None takes "%" as an ordinary character.
    const auto parsed = platform::RunProgramAndWait(
        "/usr/bin/env",
        {"python3", "-c",
         "import configparser,sys\nc=configparser.ConfigParser(strict=False,interpolation=None)\n"
         "c.read(sys.argv[1])\nprint(len(c.sections()))",
         file},
        run);
    EXPECT_EQ(parsed.exitCode, 0) << parsed.output;
    // The script prints the number of sections; 0 would mean a file that can be read but holds
    // nothing.
    EXPECT_GT(std::atoi(parsed.output.c_str()), 0) << parsed.output;

    // Answered No: nothing is read.
    platform::ui::ScriptNextAnswer(platform::ui::mrNo);
    Form().ImportConfigurationClick();
    // No answer is left waiting, which proves that the question was really asked. No file name was
    // scripted, as No must end the import before that point.
    EXPECT_EQ(platform::ui::ScriptedAnswersWaiting(), 0);
    // A missing file: the error, and the configuration as it was.
    const auto names = m_config->MailslotNames();
    platform::ui::ScriptNextAnswer(platform::ui::mrYes);
    platform::ui::ScriptNextFile(m_dir / "missing.ini");
    // Forgets the earlier questions, so the error looked for below has to come from this import.
    m_questions.clear();
    Form().ImportConfigurationClick();
    EXPECT_EQ(m_config->MailslotNames(), names);
    bool error = false;
    for (const auto& q : m_questions)
        error = error || q.caption == "Error";
    EXPECT_TRUE(error);
}

TEST_F(ConsoleMenusTest, ImportMailboxesTakesCSVOrINIByTheFilterIntoTheSelectedGroup) {
    Prepare({"--mailgroup", "sales,Id=77", "--mailbox", "carol=pw"});
    // 77 is the id given to "sales" in the arguments. The tree was built before this change and
    // needs the rebuild that follows.
    m_config->FindMailslot("carol")->SetMailGroup(77);
    Form().RebuildMailTree();
    // A null parent gives null, so a group that was not found leads to a failed check and not to a
    // crash.
    const auto child = [](QTreeWidgetItem* parent, const std::string& text) -> QTreeWidgetItem* {
        for (int i = 0; parent != nullptr && i < parent->childCount(); ++i)
            if (parent->child(i)->text(0).toStdString() == text)
                return parent->child(i);
        return nullptr;
    };
    QTreeWidgetItem* sales = child(Form().NodeMailboxes, "sales");
    ASSERT_NE(sales, nullptr);
    // The selected node decides where the import goes; neither file names a group.
    Form().TreeView->setCurrentItem(sales);

    // Any filter but the third: comma-separated, the columns assigned in the grid.
    const std::string csv = m_dir / "boxes.csv";
    platform::WriteFileAtomic(csv, "erin,Erin E,pw1\r\n");
    platform::ui::ScriptNextFile(csv, 2);
    // Set before the menu item is triggered, because that call does not return until the dialog is
    // closed. The timer then fires within the dialog's event loop, where the dialog is the active
    // modal widget.
    QTimer::singleShot(0, [] {
        auto* form = dynamic_cast<TFormImportMailboxCSV*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        // Takes the path of a user's click: press in the grid, close the menu that opens, choose
        // one item from it. The description is not assigned here, yet the check below expects it
        // to be imported.
        form->StringGridMouseDown(0, 1, QPoint());
        form->PopupMenu->hide();
        form->PName->trigger();
        form->ButtonOK->click();
    });
    Form().MImportMailboxes->trigger();
    auto erin = m_config->FindMailslot("erin");
    ASSERT_TRUE(erin);
    EXPECT_EQ(erin->MailGroup(), 77);
    EXPECT_EQ(erin->Description(), "Erin E");

    // The third filter: the configuration's INI export, the offered mailbox picked.
    const std::string ini = m_dir / "boxes.ini";
    // The section holds just a type and a name, so the group 77 checked afterwards can only come
    // from the selection.
    platform::WriteFileAtomic(ini, "[Mailslot1]\r\nObjectType=4\r\nName=fred\r\n");
    platform::ui::ScriptNextFile(ini, 3);
    QTimer::singleShot(0, [] {
        auto* form = dynamic_cast<TFormImportMailboxINI*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        form->ExtListView->selectAll();
        form->ButtonOK->click();
    });
    Form().MImportMailboxes->trigger();
    auto fred = m_config->FindMailslot("fred");
    ASSERT_TRUE(fred);
    EXPECT_EQ(fred->MailGroup(), 77);
    // The tree shows both in the group.
    sales = child(Form().NodeMailboxes, "sales");
    ASSERT_NE(sales, nullptr);
    EXPECT_NE(child(sales, "erin"), nullptr);
    EXPECT_NE(child(sales, "fred"), nullptr);
}

TEST_F(ConsoleMenusTest, StartServiceItemsCaptionTheServicesAndStartTheListener) {
    Prepare();
    Form().BuildStartServiceMenu();
    const auto items = Form().MenuStartService->actions();
    // Stops here if the number differs, as the items are read by index below.
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text().toStdString(), "SMTP - Mail Server (25)");
    EXPECT_EQ(items[1]->text().toStdString(), "POP3 - Mailbox Server (110)");
    EXPECT_EQ(items[2]->text().toStdString(), "NNTP - News Server (119)");
    // A tag beyond the list does nothing.
    Form().StartServiceClick(7);

    // The SMTP item on a free port: the listener answers a real client with its greeting.
    std::uint16_t port = 0;
    {
        // Port 0 lets the system choose a free one. The probe is closed at the end of the block,
        // so the listener can then bind the same port.
        platform::TSocket probe = platform::TSocket::ListenTcp("127.0.0.1", 0, 1);
        port = probe.LocalAddress()->Port();
    }
    // The first service in the list belongs to the first menu item, SMTP. The port is stored as
    // text.
    m_config->WithObjects([port](storage::TConfigObjects& o) {
        o.m_ServiceList->m_Items[0]->m_Port = std::to_string(port);
    });
    // The listener needs a session factory for the connections it accepts, so this comes before
    // the item is triggered.
    mail::RegisterMailSessions();
    // The caption was built with the old port; building the menu again brings in the new one.
    Form().BuildStartServiceMenu();
    EXPECT_EQ(Form().MenuStartService->actions()[0]->text().toStdString(),
              "SMTP - Mail Server (" + std::to_string(port) + ")");
    Form().MenuStartService->actions()[0]->trigger();
    platform::TRunOptions run;
    run.captureOutput = true;
    platform::TRunResult greeting;
    // The listener may need a moment before it accepts connections. A refused connection makes the
    // script fail with a non-zero exit code, and the loop tries again, up to 50 times.
    for (int attempt = 0; attempt < 50; ++attempt) {
        greeting = platform::RunProgramAndWait(
            "/usr/bin/env",
            {"python3", "-c",
             "import smtplib,sys\ns=smtplib.SMTP()\ncode,text=s.connect('127.0.0.1',"
             "int(sys.argv[1]))\nprint(code)\ns.quit()",
             std::to_string(port)},
            run);
        if (greeting.exitCode == 0)
            break;
        // The condition is never true, so this simply handles events until its time is up, as a
        // pause between two attempts.
        RunUntil([] { return false; }, 100);
    }
    // The threads are stopped before the factories are removed, so no running session loses its
    // factory.
    runtime::StopSocketThreads();
    for (std::int32_t kind = 0; kind < 8; ++kind)
        runtime::SetSessionFactory(kind, nullptr);
    EXPECT_EQ(greeting.exitCode, 0) << greeting.output;
    // 220 is the SMTP code for a server that is ready.
    EXPECT_EQ(greeting.output.substr(0, 3), "220") << greeting.output;
}

TEST_F(ConsoleMenusTest, FingerAllAutomaticAccountsRecordsTheAnswer) {
    using namespace std::chrono_literals;
    Prepare();
    // The peer is a small server in its own process. It reports its port and later the query it
    // received as lines of text.
    testsupport::TChildProcess peer(VORLIX_PYTHON, {VORLIX_FINGER_PEER});
    const auto line = peer.ReadLine(30s);
    ASSERT_TRUE(line && line->starts_with("PORT ")) << line.value_or("<none>");
    // Skips the five characters of "PORT " and keeps the number. The finger port then applies as
    // long as this object lives.
    testsupport::TServicePorts ports("finger=" + line->substr(5));
    auto entry = std::make_shared<storage::TConfigFinger>("bob@127.0.0.1");
    m_config->WithObjects(
        [&entry](storage::TConfigObjects& o) { o.m_FingerClients.push_back(entry); });
    Form().MAutoFinger->trigger();
    // The peer must get the user part alone, without the "@" and the host.
    EXPECT_EQ(peer.ReadLine(10s).value_or("<none>"), "QUERY bob");
    const std::string record = m_database->HostPath(runtime::FingerRecordName("bob@127.0.0.1"));
    // Waits for both: the file could exist while the thread is still at work, and a thread that
    // failed would end without a file.
    EXPECT_TRUE(RunUntil(
        [&] { return runtime::LiveSocketThreadCount() == 0 && platform::FileExists(record); }));
    runtime::StopSocketThreads();
}

TEST_F(ConsoleMenusTest, Screenshots) {
    if (testing::ScreenshotFolder().empty())
        GTEST_SKIP() << "pictures are taken under Xvfb";
    Prepare();
    SetButtons(storage::DefaultButtonBar());
    testing::SaveScreenshot(Form(), "captions");
    // Switched off for this one picture; the same call below switches the captions on again for
    // the menus.
    Form().ToolbarMenuItemClick(Form().MShowToolbarCaptions);
    testing::SaveScreenshot(Form(), "nocaptions");
    Form().ToolbarMenuItemClick(Form().MShowToolbarCaptions);
    Form().UpdateDialupMenu();
    Form().BuildStartServiceMenu();
    for (QAction* item : Form().MainMenu->actions()) {
        QMenu* menu = item->menu();
        if (menu == nullptr || !item->isVisible())
            continue;
        // The Windows menu is empty without the main form's list of open windows. (actions()
        // returns a copy: one list for both ends.)
        const QList<QAction*> entries = menu->actions();
        if (std::none_of(entries.begin(), entries.end(), [](QAction* a) { return a->isVisible(); }))
            continue;
        // popup returns at once, unlike exec, so the menu can be photographed while it is open and
        // then hidden.
        menu->popup(Form().mapToGlobal(Form().MainMenu->actionGeometry(item).bottomLeft()));
        testing::SaveScreenshot(*menu, "open");
        menu->hide();
    }
}

TEST_F(ConsoleMenusTest, CustomiseAndConfigureColumnsOpenTheirDialogs) {
    Prepare();
    SetButtons(storage::DefaultButtonBar());
    // "Customise...": the first button renamed and "Done" pressed rebuilds the bar.
    QTimer::singleShot(0, [] {
        auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        auto& list = testing::Find<QListWidget>(*form, "ListBox");
        // The row is selected before the caption is typed, so the new text belongs to the first
        // button.
        list.setCurrentRow(0);
        auto& caption = testing::Find<QLineEdit>(*form, "EditCaption");
        caption.setText("Host");
        // The dialog is on the same thread, so the default connection type runs this at once,
        // while the dialog is still open.
        QMetaObject::invokeMethod(form, [form] {
            // Leaving the caption writes it back, as the focus moving to "Done" does.
            static_cast<TFormButtonBar*>(form)->EditCaptionExit();
            testing::Find<QPushButton>(*form, "ButtonDone").click();
        });
    });
    Form().MCustomise->trigger();
    // Fetched after the dialog has closed, since "Done" rebuilt the bar and replaced its buttons.
    const auto buttons = ToolButtons(false);
    ASSERT_FALSE(buttons.empty());
    EXPECT_EQ(buttons.front()->text().toStdString(), "Host");

    // "Configure Columns...": "Cancel" keeps the list's columns.
    const int columns = Form().ListView->Columns().Count();
    // As before, the timer is set first, because the dialog blocks the call that opens it.
    QTimer::singleShot(0, [] {
        auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->windowTitle().toStdString(), "Configure Visible Fields");
        testing::Find<QPushButton>(*form, "ButtonCancel").click();
    });
    Form().MConfigureColumns->trigger();
    EXPECT_EQ(Form().ListView->Columns().Count(), columns);
}

} // namespace
} // namespace vorlix::console
