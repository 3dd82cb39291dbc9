// console_test.cpp - the console window on a database prepared by vorlix-testdb (mailboxes, a
// mail group, a POP3 account, news hosts and groups, users) plus crawlers: the fixed nodes and
// the branches, rebuilds that keep or drop the selection, the mail tree reached through the
// configuration's list-changed step, the outgoing count and the listed store following store
// notices through the master queue, the connection list's row counts and repainted rows, the
// layout kept across a destroyed and re-created form, the status texts and "Go Online with",
// the column caption table, and pictures for review.
#include "console/columncaptions.h"
#include "console/console.h"
#include "console/forms.h"
#include "console/mailgrouptree.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "runtime/consolelink.h"
#include "runtime/masterqueue.h"
#include "runtime/serverobjects.h"
#include "runtime/sockthr.h"
#include "runtime/startup.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/configpop3.h"
#include "storage/configschedule.h"
#include "storage/configstream.h"
#include "storage/configuser.h"
#include "storage/dates.h"
#include "storage/mailenv.h"
#include "tests/support/qtfixture.h"

#include <QContextMenuEvent>

#include <thread>

namespace vorlix::console {
namespace {

using testing::QtTest;

// "text(image)" of the children of a node.
std::string Children(const QTreeWidgetItem* node) {
    std::string text;
    for (int i = 0; i < node->childCount(); ++i) {
        const QTreeWidgetItem* child = node->child(i);
        // The space goes in only before the second and later children, so a node with two children
        // gives "spider(72) walker(72)" and a node without children gives an empty string. One
        // string comparison therefore checks captions, pictures, order and number of children
        // together.
        if (!text.empty())
            text += " ";
        text += child->text(0).toStdString() + "(" +
                std::to_string(TFormConsole::NodeImage(child)) + ")";
    }
    return text;
}

// Searches the direct children only, compares the text exactly, letter case included, and returns
// the first match. The result is null when nothing matches, so the tests assert on it before they
// use the node.
QTreeWidgetItem* Child(const QTreeWidgetItem* node, const std::string& text) {
    for (int i = 0; i < node->childCount(); ++i)
        if (node->child(i)->text(0).toStdString() == text)
            return node->child(i);
    return nullptr;
}

// A connection-list row without a thread behind it: its status alone adds the row.
class TIdleThread : public runtime::TSocketThread {
protected:
    // Does nothing, because the tests drive the row from outside: SetStatus makes it appear and
    // destroying the object takes it away.
    void Execute() override {}
};

// Fixed status inputs.
class TGivenInputs : public TConsoleStatusInputs {
public:
    bool IsOnline() override { return online; }
    storage::TDateTime ConnectedAt() override { return connectedAt; }
    std::string ConnectedEntry() override { return entry; }
    storage::TDateTime NextScheduledDialup() override { return next; }
    std::string NextScheduledEntry() override { return nextEntry; }

    // The fields are public so that a test can change one input between two UpdateStatusBar calls.
    // The defaults describe a console that is offline with no dial-up planned.
    bool online = false;
    storage::TDateTime connectedAt = 0;
    std::string entry;
    storage::TDateTime next = storage::kNoScheduleTime;
    std::string nextEntry;
};

// Builds a prepared database in a temporary folder for each test and publishes the configuration,
// the message database, the outbox and the console link through the runtime's global setters. The
// destructor takes these back in an order that never leaves a global pointing at a destroyed
// object.
class ConsoleTest : public QtTest {
protected:
    ConsoleTest() {
        // The queue is global to the process, so notices left by an earlier test would otherwise
        // run against this test's objects.
        runtime::ResetMasterQueueForTest();
        const std::string ini = m_dir / "slots.ini";
        // The MailGroup value must equal the Id=77 given to the "sales" group below. That match is
        // what puts carol under "sales" in the tree, while anna, who has no group, stands directly
        // under Mailboxes.
        platform::WriteFileAtomic(ini, "[carol]\r\nName=carol\r\nObjectType=4\r\nMailGroup=77\r\n");
        platform::TRunOptions run;
        run.captureOutput = true;
        // The helper program gets a registry folder inside the temporary folder, so what it writes
        // there goes away with the test.
        run.environment = {"VORLIX_REGISTRY=" + (m_dir / "registry")};
        const platform::TRunResult result = platform::RunProgramAndWait(
            VORLIX_TESTDB,
            {m_dir.Path(), "--mailgroup", "sales,Id=77", "--mailbox", "anna=pw", "--mailslot-ini",
             ini, "--user", "bob=pw", "--owner", "anna=bob", "--pop3-account", "joe@isp.example",
             "--newshost", "news.up", "--newsgroup", "local.test", "--newsgroup",
             "remote.g,NewsHost=news.up,NGLocalGroup=0"},
            run);
        // An EXPECT and not an ASSERT, since a fatal assertion returns from the function and
        // GoogleTest does not allow that in a constructor. The captured output is shown when the
        // helper fails.
        EXPECT_EQ(result.exitCode, 0) << result.output;

        storage::TConfigEnvironment env = testsupport::QuietEnvironment();
        // The link is looked up when the hook runs, not when it is set. This lets the hook be
        // installed here, although the console link is registered only at the end of the
        // constructor.
        env.m_RebuildMailTree = [] { runtime::ConsoleLink().RebuildMailTree(); };
        const std::string database = runtime::DatabaseFolderOf(m_dir.Path());
        m_config = std::make_unique<storage::TConfig>(database, env);
        // The crawlers are put straight into the object list, before the form exists. The first
        // test expects both in the tree without calling a rebuild, so adding them after the forms
        // are made would break it.
        m_config->WithObjects([](storage::TConfigObjects& objects) {
            for (const char* name : {"spider", "walker"}) {
                auto crawler = std::make_shared<storage::TConfigCrawler>();
                crawler->m_Name = name;
                objects.m_Crawlers.push_back(crawler);
            }
        });
        runtime::SetServerConfig(m_config.get());
        m_database = std::make_unique<storage::TAFSDatabase>(database);
        m_database->SetEvents(&m_events);
        storage::SetMessageDatabase(m_database.get());
        m_outbox = m_database->OpenFolderDirectory("mail\\outbox\\");
        runtime::SetOutboxStore(m_outbox);
        // Made last but for the link, once the configuration, database and outbox are published,
        // because the tests expect a new form to show their contents at once.
        m_forms = std::make_unique<TConsoleForms>();
        runtime::SetConsoleLink(m_forms.get());
    }
    ~ConsoleTest() override {
        // A test's input object lives on the stack of the test body and is already gone here, so
        // the pointer is dropped before the form is torn down.
        SetConsoleStatusInputs(nullptr);
        // The link goes first and the forms after it, so the global link does not outlive the
        // object it points to.
        runtime::SetConsoleLink(nullptr);
        m_forms.reset();
        runtime::SetOutboxStore(nullptr);
        // The directory was opened through m_database and has to be closed while that object still
        // exists. The outbox global was cleared just before, so nothing finds the closed directory
        // through it.
        m_database->CloseDirectory(m_outbox);
        storage::SetMessageDatabase(nullptr);
        m_database.reset();
        runtime::SetServerConfig(nullptr);
        // Throws away notices the test left unprocessed.
        runtime::ResetMasterQueueForTest();
    }

    TFormConsole& Form() { return *m_forms->FormConsole; }
    // Destroys the old form completely before the new one is built. Assigning the new form
    // directly would construct it while the old one was still alive, and it could miss layout the
    // old one had yet to save. A reference obtained from Form() earlier is invalid after this
    // call.
    void RecreateForm() {
        m_forms->FormConsole.reset();
        m_forms->FormConsole = std::make_unique<TFormConsole>();
    }
    // Runs the master queue and the loop until the condition holds.
    static bool RunQueueUntil(const std::function<bool()>& condition) {
        // Each pass empties the master queue on the calling thread before it tests the condition,
        // so the condition sees the effect of the notices queued so far. Without this, changes
        // made by worker threads would stay in the queue and the form would not follow them.
        return RunUntil([&] {
            while (runtime::MasterQueueWaiting() > 0)
                runtime::MasterQueueExecute();
            return condition();
        });
    }

    // Members are destroyed in reverse order, so the temporary folder outlasts the configuration
    // and database that use files in it. For the same reason m_events stands before m_database,
    // which holds a pointer to it.
    testsupport::TTempFolder m_dir{"vorlix-console"};
    std::unique_ptr<storage::TConfig> m_config;
    runtime::TServerStoreEvents m_events;
    std::unique_ptr<storage::TAFSDatabase> m_database;
    // Not owned through this pointer: it is opened from m_database and handed back with
    // CloseDirectory in the destructor.
    storage::TAFSDirectory* m_outbox = nullptr;
    std::unique_ptr<TConsoleForms> m_forms;
};

TEST_F(ConsoleTest, TreeHoldsTheFixedNodesAndEveryBranch) {
    TFormConsole& form = Form();
    EXPECT_EQ(form.windowTitle(), "Vorlix! Console");
    EXPECT_EQ(form.MAbout->text(), "&About Vorlix!");
    EXPECT_EQ(form.MHelpUsing->text(), "&Help Using Vorlix!?");
    EXPECT_EQ(Children(form.TreeView->invisibleRootItem()),
              "Active Connections(20) Mail(2) News(10) Web Crawlers(71) Users(74) "
              "Finger Records(16)");
    EXPECT_EQ(Children(form.NodeMail), "Remote POP3 Mailboxes(54) Mailboxes(3) Outgoing Mail(8)");
    EXPECT_EQ(Children(form.NodeNews), "Subscriptions(11) Outgoing News(13)");
    EXPECT_EQ(Children(form.NodeRemotePOP3), "joe@isp.example(53)");
    QTreeWidgetItem* sales = Child(form.NodeMailboxes, "sales");
    ASSERT_NE(sales, nullptr);
    EXPECT_EQ(TFormConsole::NodeImage(sales), 49);
    EXPECT_EQ(Children(sales), "carol(4)");
    ASSERT_NE(Child(form.NodeMailboxes, "anna"), nullptr);
    EXPECT_EQ(TFormConsole::NodeImage(Child(form.NodeMailboxes, "anna")), 4);
    // A group without a news host, such as local.test, goes under "Local Groups", while remote.g
    // names NewsHost=news.up and goes under that host.
    EXPECT_EQ(Children(form.NodeSubscriptions), "Local Groups(50) news.up(50)");
    EXPECT_EQ(Children(form.NodeSubscriptions->child(0)), "local.test(12)");
    EXPECT_EQ(Children(form.NodeSubscriptions->child(1)), "remote.g(12)");
    EXPECT_EQ(Children(form.NodeWebCrawlers), "spider(72) walker(72)");
    ASSERT_NE(Child(form.NodeUsers, "bob"), nullptr);
    EXPECT_EQ(TFormConsole::NodeImage(Child(form.NodeUsers, "bob")), 75);
    EXPECT_FALSE(form.NodeMail->icon(0).isNull());
    // The pseudo host stays the console's own.
    EXPECT_EQ(m_config->FindNewsHost(TFormConsole::kLocalGroups), nullptr);

    // A right click selects the node under the mouse before the pop-up menu would open.
    form.show();
    // The item rectangles used next are only meaningful once the window has been laid out on
    // screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QRect users = form.TreeView->visualItemRect(form.NodeUsers);
    // visualItemRect gives viewport coordinates, so the event is built with them and sent to the
    // viewport, not to the tree widget. The global position is the same point mapped to the
    // screen.
    QContextMenuEvent click(QContextMenuEvent::Mouse, users.center(),
                            form.TreeView->viewport()->mapToGlobal(users.center()));
    QCoreApplication::sendEvent(form.TreeView->viewport(), &click);
    EXPECT_EQ(form.TreeView->currentItem(), form.NodeUsers);
}

TEST_F(ConsoleTest, RebuildsKeepASelectionByTextAndDropARenamedOne) {
    TFormConsole& form = Form();
    // Renaming changes only the configuration and rebuilding only the tree. Keeping them apart
    // lets the loop rebuild once with the old name and once with the new one.
    struct Case {
        const char* what;
        QTreeWidgetItem* branch;
        std::string name;
        std::function<void(const std::string&)> rename;
        std::function<void()> rebuild;
    };
    const std::vector<Case> cases = {
        {"POP3 account", form.NodeRemotePOP3, "joe@isp.example",
         [this](const std::string& to) {
             m_config->WithObjects(
                 [&](storage::TConfigObjects& o) { o.m_POP3Accounts.front()->m_Account = to; });
         },
         [&form] { form.RebuildPOP3Tree(); }},
        {"crawler", form.NodeWebCrawlers, "walker",
         [this](const std::string& to) {
             // The fixture adds "walker" after "spider", so the last crawler is the one this case
             // selects.
             m_config->WithObjects(
                 [&](storage::TConfigObjects& o) { o.m_Crawlers.back()->m_Name = to; });
         },
         [&form] { form.RebuildCrawlerTree(); }},
        {"user", form.NodeUsers, "bob",
         [this](const std::string& to) {
             // Finds bob by name, so the case does not depend on his position in the list.
             m_config->WithObjects([&](storage::TConfigObjects& o) {
                 for (const auto& user : o.m_Users)
                     if (user->m_Name == "bob")
                         user->m_Name = to;
             });
         },
         [&form] { form.RebuildUserTree(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        form.TreeView->setCurrentItem(Child(c.branch, c.name));
        ASSERT_NE(form.TreeView->currentItem(), nullptr);
        // The same text after the rebuild: selected again (a new node).
        c.rebuild();
        // The branch node itself survives the rebuild and only its children are replaced, which is
        // why c.branch can still be used while the earlier child pointer cannot.
        ASSERT_NE(form.TreeView->currentItem(), nullptr);
        EXPECT_EQ(form.TreeView->currentItem()->text(0).toStdString(), c.name);
        EXPECT_EQ(form.TreeView->currentItem()->parent(), c.branch);
        // Renamed: nothing selected.
        c.rename(c.name + "-renamed");
        // The selection is looked up by text: after "walker" becomes "walker-renamed" the
        // remembered text has no match, and no neighbouring node is chosen instead.
        c.rebuild();
        EXPECT_EQ(form.TreeView->currentItem(), nullptr);
        EXPECT_TRUE(form.TreeView->selectedItems().isEmpty());
        // Shows that the branch was really refilled, so the missing selection does not come from
        // an empty branch.
        EXPECT_NE(Child(c.branch, c.name + "-renamed"), nullptr);
    }
}

TEST_F(ConsoleTest, AMailboxAddedAppearsUnderItsGroupAfterTheListChangedStep) {
    TFormConsole& form = Form();
    QTreeWidgetItem* sales = Child(form.NodeMailboxes, "sales");
    ASSERT_NE(sales, nullptr);
    auto slot = std::make_shared<storage::TConfigMailslot>("dora");
    slot->SetMailGroup(77);
    ASSERT_TRUE(m_config->AddMailslot(slot));
    // Adding the mailbox changes only the configuration. The tree stays as it was until the
    // list-changed step runs.
    EXPECT_EQ(Children(sales), "carol(4)");
    // Finds the list changed and calls the m_RebuildMailTree hook from the fixture, which reaches
    // the form through the console link.
    m_config->RefreshConsoleIfListChanged();
    // Compares node addresses, not texts: the mail tree keeps the group node, unlike the account,
    // crawler and user rebuilds, which make new nodes.
    EXPECT_EQ(Child(form.NodeMailboxes, "sales"), sales) << "brought in line in place";
    EXPECT_EQ(Children(sales), "carol(4) dora(4)");
}

TEST_F(ConsoleTest, StoreNoticesUpdateTheOutgoingCountAndTheListedStoreOnly) {
    TFormConsole& form = Form();
    EXPECT_EQ(form.StatusPanelText(2), "0");
    EXPECT_EQ(form.TrayHint(), "Vorlix!");
    // Selecting the node makes the list show the outbox, and the row counts below depend on that.
    form.TreeView->setCurrentItem(form.NodeOutgoingMail);
    ASSERT_EQ(form.ListSource(), TFormConsole::lsDirectory);
    ASSERT_EQ(form.ListedDirectory(), m_outbox);

    // Creates and closes an empty file on a separate thread, so the change reaches the form by way
    // of the master queue. The join makes sure the file is complete before the test starts
    // waiting. A failed ASSERT in the lambda ends only the lambda, not the test.
    const auto store = [this](storage::TAFSDirectory* directory, const std::string& name) {
        std::thread worker([directory, name] {
            storage::TAFSFile* file = directory->CreateFile(name, "", 0);
            ASSERT_NE(file, nullptr);
            EXPECT_TRUE(directory->CloseFile(file));
        });
        worker.join();
    };
    store(m_outbox, "one");
    store(m_outbox, "two");
    ASSERT_TRUE(RunQueueUntil([&] { return form.StatusPanelText(2) == "2"; }));
    EXPECT_EQ(form.TrayHint(), "Vorlix! (2 outgoing)");
    EXPECT_EQ(form.RowCount(), 2);

    // Another watched store: its notices change nothing here.
    storage::TAFSDirectory* other = m_database->OpenFolderDirectory("mail\\other\\");
    other->SetWatched(true);
    store(other, "elsewhere");
    // Nothing visible is expected to change, so there is no text to wait for and the test waits
    // until the queue is empty. Only then do the unchanged counts mean anything.
    ASSERT_TRUE(RunQueueUntil([] { return runtime::MasterQueueWaiting() == 0; }));
    EXPECT_EQ(form.RowCount(), 2);
    EXPECT_EQ(form.StatusPanelText(2), "2");
    // The fixture closes only the outbox, so this directory has to be closed here.
    other->SetWatched(false);
    m_database->CloseDirectory(other);

    std::thread remover([this] { EXPECT_TRUE(m_outbox->DeleteFile("one")); });
    remover.join();
    ASSERT_TRUE(RunQueueUntil([&] { return form.StatusPanelText(2) == "1"; }));
    EXPECT_EQ(form.TrayHint(), "Vorlix! (1 outgoing)");
    EXPECT_EQ(form.RowCount(), 1);
    std::thread last([this] { EXPECT_TRUE(m_outbox->DeleteFile("two")); });
    last.join();
    ASSERT_TRUE(RunQueueUntil([&] { return form.StatusPanelText(2) == "0"; }));
    // At zero the hint drops the bracketed count altogether and does not say "(0 outgoing)".
    EXPECT_EQ(form.TrayHint(), "Vorlix!");
    EXPECT_EQ(form.RowCount(), 0);
}

TEST_F(ConsoleTest, ConnectionRowsRepaintOnlyWhatChanged) {
    TFormConsole& form = Form();
    form.show();
    // Showing the form sets this flag on the thread list, and hiding it at the end of the test
    // clears it again.
    ASSERT_TRUE(runtime::ThreadList().ConsoleVisible());
    form.TreeView->setCurrentItem(form.NodeActiveConnections);
    ASSERT_EQ(form.ListSource(), TFormConsole::lsThreads);
    std::vector<std::pair<int, int>> repainted;
    // Records the first and last row of each repaint. The vector is cleared before each step, so
    // front() is the first repaint caused by that step.
    QObject::connect(form.ListView->Model(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& first, const QModelIndex& last) {
                         repainted.emplace_back(first.row(), last.row());
                     });

    std::vector<std::unique_ptr<TIdleThread>> threads;
    for (int i = 0; i < 3; ++i) {
        threads.push_back(std::make_unique<TIdleThread>());
        repainted.clear();
        threads.back()->SetStatus(5, "row " + std::to_string(i));
        EXPECT_EQ(form.RowCount(), i + 1);
        ASSERT_FALSE(repainted.empty());
        // The last two rows (with one row, row 0 alone).
        EXPECT_EQ(repainted.front(), std::make_pair(std::max(i - 1, 0), i)) << i;
    }
    // A changed text repaints its row.
    repainted.clear();
    threads[1]->SetStatus(7, "busy");
    ASSERT_EQ(repainted.size(), 1u);
    EXPECT_EQ(repainted.front(), std::make_pair(1, 1));

    // The first connection closes: from its index to the end.
    repainted.clear();
    // Erasing the pointer destroys the thread object, which removes its row. Row 0 goes, the two
    // rows behind it move up, and so rows 0 to 1 are repainted.
    threads.erase(threads.begin());
    EXPECT_EQ(form.RowCount(), 2);
    ASSERT_FALSE(repainted.empty());
    EXPECT_EQ(repainted.front(), std::make_pair(0, 1));

    // Notices that leave the count as it is repaint the list once.
    repainted.clear();
    // Two calls in a row must lead to a single repaint that covers both remaining rows.
    form.UpdateThreads(-1);
    form.UpdateThreads(-1);
    ASSERT_EQ(repainted.size(), 1u);
    EXPECT_EQ(repainted.front(), std::make_pair(0, 1));
    threads.clear();
    EXPECT_EQ(form.RowCount(), 0);
    form.hide();
    EXPECT_FALSE(runtime::ThreadList().ConsoleVisible());
}

TEST_F(ConsoleTest, LayoutSurvivesTheFormAndForgetsACollapsedNode) {
    {
        TFormConsole& form = Form();
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        const QList<int> sizes = form.SplitterVertical->sizes();
        // The second size is what remains of the old total, so the sum stays the same and the
        // splitter has no reason to rescale the 250 that is checked later.
        form.SplitterVertical->setSizes({250, sizes.value(0) + sizes.value(1) - 250});
        // Lets the new sizes take effect before the form is hidden and destroyed.
        QCoreApplication::processEvents();
        form.NodeMail->setExpanded(true);
        form.NodeMailboxes->setExpanded(true);
        form.NodeNews->setExpanded(true);
        form.NodeSubscriptions->setExpanded(true);
        form.MShowToolbar->setChecked(false);
        form.MShowToolbarCaptions->setChecked(false);
        form.hide();
    }
    RecreateForm();
    {
        TFormConsole& form = Form();
        EXPECT_TRUE(form.NodeMail->isExpanded());
        EXPECT_TRUE(form.NodeMailboxes->isExpanded());
        EXPECT_TRUE(form.NodeSubscriptions->isExpanded());
        // Users was never expanded, so this shows that the form restores the saved nodes and does
        // not simply open everything.
        EXPECT_FALSE(form.NodeUsers->isExpanded());
        EXPECT_EQ(form.TreeViewWidth(), 250);
        EXPECT_FALSE(form.MShowToolbar->isChecked());
        EXPECT_FALSE(form.MShowToolbarCaptions->isChecked());
        // The new form has not been shown, so isVisible() would be false in either case.
        // isHidden() tells whether the bar itself was hidden.
        EXPECT_TRUE(form.CoolBar->isHidden());
        // Expanded again after a rebuild of its branch.
        form.RebuildMailTree();
        EXPECT_TRUE(form.NodeMailboxes->isExpanded());
        // The user collapses News.
        EXPECT_TRUE(form.InExpansionSet("news/10")) << "keys ignore letter case";
        // Collapsing takes the key out of the set at once, with no need to close the form. A key
        // is the node's text and its picture number, here "News" and 10.
        form.NodeNews->setExpanded(false);
        EXPECT_FALSE(form.InExpansionSet("News/10"));
    }
    RecreateForm();
    TFormConsole& form = Form();
    EXPECT_FALSE(form.NodeNews->isExpanded());
    EXPECT_TRUE(form.NodeMail->isExpanded());
    platform::TRegistry registry(platform::HKEY_CURRENT_USER);
    ASSERT_TRUE(registry.OpenKeyReadOnly(
        "\\Software\\Falmere Technologies\\Vorlix!\\Console\\TreeViewExpansions"));
    std::vector<std::string> names = registry.GetValueNames();
    // Sorted so that the comparison does not depend on the order in which the registry lists its
    // values.
    std::sort(names.begin(), names.end());
    // "News/10" is gone but "Subscriptions/11" stays: collapsing a parent does not forget its
    // expanded children.
    EXPECT_EQ(names, (std::vector<std::string>{"Mail/2", "Mailboxes/3", "Subscriptions/11"}));
    EXPECT_EQ(registry.ReadString("Mail/2"), "");
}

TEST_F(ConsoleTest, StatusTextsAndTheDialupMenu) {
    TFormConsole& form = Form();
    TGivenInputs inputs;
    SetConsoleStatusInputs(&inputs);
    // The clock stands still, so each storage::Now() below gives the same time and the expected
    // texts cannot drift from the displayed ones.
    platform::ManualClock clock{
        std::chrono::system_clock::time_point(std::chrono::seconds(1709647380))};
    platform::SetClockForTest(&clock);
    // Puts the real clock back even when a failed ASSERT leaves the test early. It is declared
    // after the clock, so it is destroyed first and the global pointer is dropped while the clock
    // still exists.
    struct TClockBack {
        ~TClockBack() { platform::SetClockForTest(nullptr); }
    } clockBack;

    // A time this far ahead is shown as no schedule at all, whereas the 1.5 used next is shown as
    // a date and time.
    inputs.next = storage::Now() + 1000.0;
    form.UpdateStatusBar(TFormConsole::sbConnection);
    EXPECT_EQ(form.StatusPanelText(4), "No schedule");
    inputs.next = storage::Now() + 1.5;
    inputs.nextEntry = "Provider";
    form.UpdateStatusBar(TFormConsole::sbConnection);
    // The expected text is built with the same formatting functions, so the test holds under
    // whatever date format and time zone are set.
    EXPECT_EQ(form.StatusPanelText(4), storage::FormatLocalDate(inputs.next) + " " +
                                           storage::FormatDateTime("hh:nn", inputs.next) +
                                           " to Provider");
    // The planned dial-up is still set, so this also shows that being online takes precedence over
    // the schedule. With an empty entry name the text is "Online since"; with a name it becomes
    // "Connected at ... to Office".
    inputs.online = true;
    inputs.connectedAt = storage::Now();
    form.UpdateStatusBar(TFormConsole::sbConnection);
    EXPECT_EQ(form.StatusPanelText(4),
              "Online since " + storage::FormatLocalTime(inputs.connectedAt));
    inputs.entry = "Office";
    form.UpdateStatusBar(TFormConsole::sbConnection);
    EXPECT_EQ(form.StatusPanelText(4),
              "Connected at " + storage::FormatLocalTime(inputs.connectedAt) + " to Office");
    form.ShowActivity(16, "Expiring news");
    EXPECT_EQ(form.StatusPanelText(4), "Expiring news");
    // An empty activity gives the panel back to the connection text.
    form.ShowActivity(0, "");
    EXPECT_EQ(form.StatusPanelText(4), form.ConnectionText());

    // Panel 0: the hint while there is one, else the selected object and the counts.
    form.TreeView->setCurrentItem(form.NodeMail);
    // The three objects are the child nodes of Mail: remote mailboxes, mailboxes and outgoing
    // mail.
    EXPECT_NE(form.StatusPanelText(0).find("3 objects (0 selected)"), std::string::npos)
        << form.StatusPanelText(0);
    form.SetApplicationHint("Opens the mailbox");
    EXPECT_EQ(form.StatusPanelText(0), "Opens the mailbox");
    form.SetApplicationHint("");
    EXPECT_NE(form.StatusPanelText(0).find(" : 3 objects"), std::string::npos);

    m_config->ChangeSettings([](storage::TServerSettings& settings) {
        settings.m_RASEntries = {"Provider", "Office", "Backup"};
        // "Office" is at index 1 of the entries, which is why only item 1 is expected to be
        // checked below.
        settings.m_RASEntry = "Office";
    });
    form.UpdateDialupMenu();
    for (int i = 0; i < TFormConsole::kGoOnlineItems; ++i) {
        QAction* item = form.MGoOnlineWith[static_cast<std::size_t>(i)];
        SCOPED_TRACE(i);
        // The menu items exist in a fixed number and are only shown or hidden: three entries make
        // items 0 to 2 visible. Each visible item carries its entry index as data.
        EXPECT_EQ(item->isVisible(), i < 3);
        if (i < 3) {
            EXPECT_EQ(item->data().toInt(), i);
            EXPECT_EQ(item->isChecked(), i == 1);
        }
    }
    EXPECT_EQ(form.MGoOnlineWith[0]->text(), "&0  Provider");
    EXPECT_EQ(form.MGoOnlineWith[2]->text(), "&2  Backup");
}

TEST(ColumnCaptions, IdsAndCaptionsBothWaysIgnoringCase) {
    struct Case {
        const char* caption;
        int id;
    };
    // Lower-case and upper-case spellings are mixed in to check that letter case is ignored.
    for (const Case& c : {Case{"Name", 1}, Case{"date/time", 11}, Case{"VOL. RCVD", 14},
                          Case{"Last Collection", 24}, Case{"Hit Count", 34}}) {
        EXPECT_EQ(ColumnIdOfCaption(c.caption), c.id) << c.caption;
    }
    EXPECT_EQ(ColumnIdOfCaption("Nonsense"), -1);
    EXPECT_EQ(ColumnIdOfCaption(""), -1);
    // The round trip also proves that the captions differ from each other: if two ids shared a
    // caption, the lookup would return the same id for both and one of them would fail.
    for (int id = 1; id <= kColumnCaptionCount; ++id)
        EXPECT_EQ(ColumnIdOfCaption(ColumnCaptionOfId(id)), id);
    EXPECT_EQ(ColumnCaptionOfId(21), "Serial");
    // Ids start at 1, and an id outside the table gives an empty caption, which the reverse lookup
    // answers with -1.
    EXPECT_EQ(ColumnCaptionOfId(0), "");
    EXPECT_EQ(ColumnCaptionOfId(35), "");
}

TEST_F(ConsoleTest, Screenshots) {
    // Without a picture folder the test is reported as skipped, not passed, and the skip macro
    // leaves the body here.
    if (testing::ScreenshotFolder().empty())
        GTEST_SKIP() << "pictures are taken under Xvfb";
    TFormConsole& form = Form();
    form.NodeMail->setExpanded(true);
    form.NodeMailboxes->setExpanded(true);
    form.NodeNews->setExpanded(true);
    form.NodeSubscriptions->setExpanded(true);
    form.TreeView->setCurrentItem(form.NodeMailboxes);
    testing::SaveScreenshot(form);
    form.ShowActivity(29, "Connecting to Provider...");
    testing::SaveScreenshot(form, "activity");
}

} // namespace
} // namespace vorlix::console
