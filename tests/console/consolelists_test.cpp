// consolelists_test.cpp - the console's list on a database prepared by vorlix-testdb: the header
// class, default columns and row count of every node kind, the exact texts of store rows (outbox
// host names and their round trip back to entry names, delays, delivery and POP3 status texts, a
// missing entry), object rows (news hosts, mailslot owners, crawler site maps), and the layouts
// remembered across a restart or thrown away when they cannot be read.
#include "console/columncaptions.h"
#include "console/console.h"
#include "console/forms.h"
#include "mail/outbox.h"
#include "mail/pop3rec.h"
#include "newsweb/webcache.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "runtime/consolelink.h"
#include "runtime/logging.h"
#include "runtime/masterqueue.h"
#include "runtime/serverobjects.h"
#include "runtime/startup.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/configstream.h"
#include "storage/configuser.h"
#include "storage/dates.h"
#include "storage/mailenv.h"
#include "storage/objtypes.h"
#include "tests/support/qtfixture.h"

#include <QHeaderView>

#include <functional>

namespace vorlix::console {
namespace {

using testing::QtTest;

// Checks what the console's list shows for each selected tree node. The fixture lets a child
// process write a database, opens it here, publishes configuration, database and outbox through
// process-wide pointers, and creates the forms last. A test then puts objects or store entries in
// place, selects a node, and reads cells back by row and column id. Expected texts come from the
// same configuration, store or cache where they depend on dates or sizes. Column layouts pass from
// one form to the next through the registry, so the layout test has to destroy a form before it
// creates its successor.
QTreeWidgetItem* Child(const QTreeWidgetItem* node, const std::string& text) {
    for (int i = 0; node != nullptr && i < node->childCount(); ++i)
        if (node->child(i)->text(0).toStdString() == text)
            return node->child(i);
    return nullptr;
}

// Joins the captions in the order of the column collection, not in the order shown on screen:
// after SetColumnOrder({2, 0, 3, 1}) the result is still "From,Subject,Date/Time,Size". A list
// without columns gives an empty string.
std::string Captions(TFormConsole& form) {
    std::string text;
    for (int i = 0; i < form.ListView->Columns().Count(); ++i) {
        if (i > 0)
            text += ",";
        text += form.ListView->Columns().GetItem(i).Caption;
    }
    return text;
}

// Owns everything a test shows and lends it out through global setters, so two instances must not
// live in one process at the same time.
class ConsoleListsTest : public QtTest {
protected:
    ConsoleListsTest() {
        runtime::ResetMasterQueueForTest();
        platform::TRunOptions run;
        run.captureOutput = true;
        run.environment = {"VORLIX_REGISTRY=" + (m_dir / "registry")};
        // The child has finished before the configuration and the database are opened below. Its
        // output is captured for the failure message. The check is an EXPECT because gtest's fatal
        // assertions cannot be used in a constructor.
        const platform::TRunResult result = platform::RunProgramAndWait(
            VORLIX_TESTDB,
            {m_dir.Path(), "--mailgroup", "sales,Id=77", "--mailbox", "anna=pw", "--mailbox",
             "dora=pw", "--user", "bob=pw", "--owner", "anna=bob", "--pop3-account",
             "joe@isp.example", "--newshost", "news.up", "--newsgroup", "local.test", "--newsgroup",
             "remote.g,NewsHost=news.up,NGLocalGroup=0"},
            run);
        EXPECT_EQ(result.exitCode, 0) << result.output;

        const std::string database = runtime::DatabaseFolderOf(m_dir.Path());
        m_config = std::make_unique<storage::TConfig>(database, testsupport::QuietEnvironment());
        // The crawlers are added in memory, since no argument above creates one. Their order
        // counts: "spider" becomes row 0 and "walker" row 1, and the tests read walker's URL from
        // row 1.
        m_config->WithObjects([](storage::TConfigObjects& objects) {
            for (const char* name : {"spider", "walker"}) {
                auto crawler = std::make_shared<storage::TConfigCrawler>();
                crawler->m_Name = name;
                crawler->m_RootURL = std::string("http://") + name + ".example/";
                objects.m_Crawlers.push_back(crawler);
            }
        });
        // From here on the order matters: the configuration, the message database and the outbox
        // are in place before the forms are created, because the tests look up nodes such as
        // "anna" or "news.up" straight away, without asking for a rebuild.
        runtime::SetServerConfig(m_config.get());
        runtime::SetConfigurationLoaded(true);
        m_database = std::make_unique<storage::TAFSDatabase>(database);
        // The database gets a pointer to m_events, which is declared before m_database and
        // therefore outlives it.
        m_database->SetEvents(&m_events);
        storage::SetMessageDatabase(m_database.get());
        // This directory stays open for the whole test and is closed in the destructor, before its
        // database is destroyed.
        m_outbox = m_database->OpenFolderDirectory("mail\\outbox\\");
        runtime::SetOutboxStore(m_outbox);
        m_forms = std::make_unique<TConsoleForms>();
        runtime::SetConsoleLink(m_forms.get());
    }
    // Undoes the constructor in reverse. Each global pointer is cleared before the object behind
    // it is closed or destroyed, so nothing can reach a dead object through it. The configuration
    // goes last, with the members.
    ~ConsoleListsTest() override {
        runtime::SetConsoleLink(nullptr);
        m_forms.reset();
        runtime::SetOutboxStore(nullptr);
        m_database->CloseDirectory(m_outbox);
        storage::SetMessageDatabase(nullptr);
        m_database.reset();
        runtime::SetConfigurationLoaded(false);
        runtime::SetServerConfig(nullptr);
        runtime::ResetMasterQueueForTest();
    }

    // The reference holds until RecreateForm, which replaces the object. Tree items taken from the
    // old form end with it too.
    TFormConsole& Form() { return *m_forms->FormConsole; }
    // Stands for a restart of the console. The old form is destroyed first, on purpose: assigning
    // a new one directly would construct it while the old one still lived, before the old one had
    // stored its layout.
    void RecreateForm() {
        m_forms->FormConsole.reset();
        m_forms->FormConsole = std::make_unique<TFormConsole>();
    }
    // Adds an entry with no content; the rows get their texts from the description, whose fields
    // are separated by "|", for example sender, recipient, subject. A failed ASSERT leaves this
    // helper alone, and the calling test goes on.
    static void Store(storage::TAFSDirectory* directory, const std::string& name,
                      const std::string& description, std::int32_t attribute) {
        storage::TAFSFile* file = directory->CreateFile(name, description, attribute);
        ASSERT_NE(file, nullptr) << name;
        EXPECT_TRUE(directory->CloseFile(file));
    }
    // The listed store's row of the entry name.
    static int RowOf(TFormConsole& form, const std::string& name) {
        // Null when the list shows no store; the loop then ends at once and the result is -1.
        // Callers check for a row of at least 0 before they use it.
        storage::TAFSDirectory* directory = form.ListedDirectory();
        for (int i = 0; directory != nullptr && i < directory->GetEntryCount(); ++i) {
            storage::TAFSEntryInfo info;
            // An entry whose record cannot be read is skipped, so it cannot match by accident.
            if (directory->GetEntryInfo(i, info) && name == info.Name)
                return i;
        }
        return -1;
    }
    // Use it only while a store is listed, as the directory is not checked for null. If the record
    // cannot be read, the test is marked as failed and a default record comes back.
    static storage::TAFSEntryInfo InfoOf(TFormConsole& form, int row) {
        storage::TAFSEntryInfo info;
        EXPECT_TRUE(form.ListedDirectory()->GetEntryInfo(row, info));
        return info;
    }

    // Declared first and so destroyed last: the folder outlives the configuration, which is still
    // alive when the destructor's body ends.
    testsupport::TTempFolder m_dir{"vorlix-consolelists"};
    std::unique_ptr<storage::TConfig> m_config;
    runtime::TServerStoreEvents m_events;
    std::unique_ptr<storage::TAFSDatabase> m_database;
    // Not owned by a smart pointer: it belongs to m_database and has to be given back with
    // CloseDirectory.
    storage::TAFSDirectory* m_outbox = nullptr;
    std::unique_ptr<TConsoleForms> m_forms;
};

// Walks one table of nodes and compares header class, source, captions and row count for each,
// then reads sample cells from several of the object lists.
TEST_F(ConsoleListsTest, EveryNodeKindGetsItsClassColumnsAndRows) {
    TFormConsole& form = Form();
    QTreeWidgetItem* anna = Child(form.NodeMailboxes, "anna");
    QTreeWidgetItem* local = Child(form.NodeSubscriptions, TFormConsole::kLocalGroups);
    QTreeWidgetItem* host = Child(form.NodeSubscriptions, "news.up");
    QTreeWidgetItem* account = Child(form.NodeRemotePOP3, "joe@isp.example");
    QTreeWidgetItem* spider = Child(form.NodeWebCrawlers, "spider");
    QTreeWidgetItem* bob = Child(form.NodeUsers, "bob");
    // Stops here if a node was not found, since the loop over the cases dereferences each of them.
    for (const QTreeWidgetItem* node : {anna, local, host, account, spider, bob})
        ASSERT_NE(node, nullptr);
    // Mail groups and the mailslots of types 4, 5, 6 and 40 (no mail or news server).
    int mailRows = 0;
    for (int i = 0; i < form.NodeMailboxes->childCount(); ++i) {
        const int type = TFormConsole::NodeImage(form.NodeMailboxes->child(i));
        // The whole chain of comparisons is the condition of the "?:", so each child adds 1 or 0.
        // Type 49 is the mail groups' number, the others are the mailslot types listed above.
        mailRows += type == 4 || type == 5 || type == 6 || type == 40 || type == 49 ? 1 : 0;
    }
    // Proves that the tree has at least one child which the list leaves out. Without it, a list
    // that simply showed each child node could pass the row check.
    EXPECT_LT(mailRows, form.NodeMailboxes->childCount());
    int users = 0;
    // Counted from the configuration and not written as a constant, so the test does not depend on
    // which users the database tool creates besides "bob". Null and nameless entries do not count.
    m_config->WithObjects([&users](const storage::TConfigObjects& objects) {
        for (const auto& user : objects.m_Users)
            users += user != nullptr && !user->m_Name.empty() ? 1 : 0;
    });
    struct Case {
        QTreeWidgetItem* node;
        int headerClass;
        int source;
        const char* captions;
        int rows;
    };
    // The row counts follow from the fixture: news.up and the local groups make 2 subscription
    // rows, each of those holds one newsgroup, and bob owns one mailslot, anna. Store-backed nodes
    // show 0 because nothing has been stored yet. The News node comes last and shares class 1 with
    // the Mail node, so the list also has to return to a class used before and still show other
    // rows.
    const Case cases[] = {
        {form.NodeMail, 1, TFormConsole::lsObjects, "Name,Description", 3},
        {form.NodeMailboxes, 2, TFormConsole::lsObjects,
         "Mailbox,Description,Last Login,Last Send,Msgs Rcvd,Msgs Sent", mailRows},
        {anna, 3, TFormConsole::lsDirectory, "From,Subject,Date/Time,Size", 0},
        {form.NodeOutgoingMail, 4, TFormConsole::lsDirectory, "To,From,Subject,Date/Time,Size", 0},
        {form.NodeFingerRecords, 7, TFormConsole::lsObjects, "Account,Date/Time,Size", 0},
        {form.NodeActiveConnections, 11, TFormConsole::lsThreads, "Name,Connected To,Status,Time",
         0},
        {local, 12, TFormConsole::lsObjects, "Name,Created,Last Collection,Storage Time,Priority",
         1},
        {host, 12, TFormConsole::lsObjects, "Name,Created,Last Collection,Storage Time,Priority",
         1},
        {form.NodeSubscriptions, 13, TFormConsole::lsObjects, "Name,Last Connection,Account", 2},
        {form.NodeRemotePOP3, 14, TFormConsole::lsObjects, "Account,Last Collection,Status", 1},
        {account, 15, TFormConsole::lsDirectory, "Filename,From,Subject,Size,Status", 0},
        {spider, 16, TFormConsole::lsObjects, "URL,Size,Date/Time,Last Access", 0},
        {form.NodeWebCrawlers, 17, TFormConsole::lsObjects, "Name,Description,URL", 2},
        {form.NodeUsers, 18, TFormConsole::lsObjects, "Name,Description", users},
        {bob, 19, TFormConsole::lsObjects, "Mailbox,Description,Mail Group", 1},
        {form.NodeNews, 1, TFormConsole::lsObjects, "Name,Description", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node->text(0).toStdString());
        // Selecting the node is the whole trigger. The list has to be filled when this call
        // returns, because no events are run before the checks.
        form.TreeView->setCurrentItem(c.node);
        EXPECT_EQ(form.HeaderClass(), c.headerClass);
        EXPECT_EQ(form.ListSource(), c.source);
        EXPECT_EQ(Captions(form), c.captions);
        EXPECT_EQ(form.RowCount(), c.rows);
    }
    // Numbers outside the table give the name "default": 0 lies below the first class and 20 just
    // above 19, the highest one used in the cases.
    EXPECT_EQ(TFormConsole::GetHeaderClassName(0), "default");
    EXPECT_EQ(TFormConsole::GetHeaderClassName(15), "pop3account");
    EXPECT_EQ(TFormConsole::GetHeaderClassName(20), "default");

    // The texts of object rows.
    form.TreeView->setCurrentItem(local);
    // The second argument is a column id, not a position on the screen: 1 is an object's name, 2
    // the mailbox and 31 the URL, whichever list is showing.
    EXPECT_EQ(form.GetRowColumnText(0, 1), "local.test");
    EXPECT_EQ(form.GetRowImage(0), 12);
    form.TreeView->setCurrentItem(host);
    EXPECT_EQ(form.GetRowColumnText(0, 1), "remote.g");
    form.TreeView->setCurrentItem(form.NodeSubscriptions);
    // The row of the local groups comes before the news hosts, so news.up is row 1.
    EXPECT_EQ(form.GetRowColumnText(0, 1), TFormConsole::kLocalGroups);
    EXPECT_EQ(form.GetRowColumnText(1, 1), "news.up");
    EXPECT_EQ(form.GetRowImage(1), 50);
    form.TreeView->setCurrentItem(form.NodeWebCrawlers);
    EXPECT_EQ(form.GetRowColumnText(1, 31), "http://walker.example/");
    EXPECT_EQ(form.GetRowImage(1), 72);
    form.TreeView->setCurrentItem(bob);
    EXPECT_EQ(form.GetRowColumnText(0, 2), "anna");
    form.TreeView->setCurrentItem(form.NodeMail);
    EXPECT_EQ(form.GetRowColumnText(1, 1), "Mailboxes");
    EXPECT_EQ(form.GetRowImage(1), 3);
    // Rows beyond the source give nothing.
    EXPECT_EQ(form.GetRowColumnText(7, 1), "");
    // The Mail node has 3 rows, so row 7 is out of range: the picture number is 0 and the text
    // empty, with no failure.
    EXPECT_EQ(form.GetRowImage(7), 0);
}

// Entry names carry the target host after a "~", with "_" in place of ".". The test checks that
// the list turns this into readable text and can still find the exact entry name again.
TEST_F(ConsoleListsTest, OutboxRowsShowHostsDelaysAndStatusAndGiveTheEntryNameBack) {
    // The flag shares the attribute with the delay: kDelayed | 5 means delayed by 5 minutes.
    constexpr std::int32_t kDelayed = 0x40000000;
    Store(m_outbox, "m1~mail_example_com", "a@here|b@there|Hello|1", kDelayed | 5);
    // The name ends in "__2525", so a double underscore occurs beside the single ones. The round
    // trip below must keep the two apart.
    Store(m_outbox, "m2~mail_example_com__2525", "a@here|c@there|Port|+1", 0);
    Store(m_outbox, "plain", "a@here|d@there|No host|1", 0);
    TFormConsole& form = Form();
    form.TreeView->setCurrentItem(form.NodeOutgoingMail);
    ASSERT_EQ(form.RowCount(), 3);

    const int m1 = RowOf(form, "m1~mail_example_com");
    // Rows are found by name, because the test makes no assumption about the order in which the
    // store lists its entries.
    ASSERT_GE(m1, 0);
    EXPECT_EQ(form.GetRowColumnText(m1, 3), "m1");
    EXPECT_EQ(form.GetRowColumnText(m1, 4), "mail.example.com");
    EXPECT_EQ(form.GetRowColumnText(m1, 6), "a@here");
    EXPECT_EQ(form.GetRowColumnText(m1, 7), "b@there");
    EXPECT_EQ(form.GetRowColumnText(m1, 8), "Hello");
    EXPECT_EQ(form.GetRowEntryName(m1), "m1~mail_example_com");
    const storage::TAFSEntryInfo info = InfoOf(form, m1);
    // Dates count in days, so 5 minutes are 5.0 / 1440. The base is the date the store gave the
    // entry, read back through InfoOf because the test cannot know it beforehand.
    EXPECT_EQ(form.GetRowColumnText(m1, 29), storage::ShortDateRelative(info.Date + 5.0 / 1440));
    EXPECT_EQ(form.GetRowColumnText(m1, 23), mail::DeliveryStatusText(kDelayed | 5));
    // The comparison above would also pass if both sides were empty; this one requires the text of
    // a delayed message.
    EXPECT_NE(form.GetRowColumnText(m1, 23).find("Delayed (+"), std::string::npos);
    EXPECT_EQ(form.GetRowColumnText(m1, 21), std::to_string(info.Number));
    EXPECT_EQ(form.GetRowImage(m1),
              storage::MessageImageIndex(true, static_cast<std::uint32_t>(kDelayed | 5), "1"));

    const int m2 = RowOf(form, "m2~mail_example_com__2525");
    ASSERT_GE(m2, 0);
    EXPECT_EQ(form.GetRowColumnText(m2, 3), "m2");
    EXPECT_EQ(form.GetRowEntryName(m2), "m2~mail_example_com__2525");
    // An attribute of 0 has no delay flag, so this column stays empty and does not show the
    // entry's own date.
    EXPECT_EQ(form.GetRowColumnText(m2, 29), "");

    const int plain = RowOf(form, "plain");
    ASSERT_GE(plain, 0);
    EXPECT_EQ(form.GetRowColumnText(plain, 3), "plain");
    // Without a "~" the whole name is the first part, and the host column is empty.
    EXPECT_EQ(form.GetRowColumnText(plain, 4), "");
    EXPECT_EQ(form.GetRowEntryName(plain), "plain");

    // A row whose entry went meanwhile reads as a zeroed record.
    EXPECT_EQ(form.GetRowColumnText(17, 3), "");
    EXPECT_EQ(form.GetRowColumnText(17, 6), "");
    // Number columns print the zero of the empty record, whereas text columns stay blank.
    EXPECT_EQ(form.GetRowColumnText(17, 12), "0");
    EXPECT_EQ(form.GetRowColumnText(17, 21), "0");

    // The object the commands act on: the focused row of the focused list, the selected node
    // of the focused tree.
    std::vector<int> types;
    // The callback writes to a local vector, but the form lives on until the fixture's destructor.
    // It is therefore removed again below, before the vector goes out of scope.
    form.OnObjectMenus = [&types](int type) { types.push_back(type); };
    form.ListView->ReportView()->setFocus();
    form.ListView->SetSelected(m1, true);
    // This is the name as shown, with dots in the host. To open the entry in the store, take
    // GetRowEntryName, which gives "m1~mail_example_com".
    EXPECT_EQ(form.GetCurrentObjectName(), "m1~mail.example.com");
    EXPECT_EQ(form.GetCurrentObjectType(), form.GetRowImage(m1));
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.back(), form.GetRowImage(m1));
    form.TreeView->setFocus();
    EXPECT_EQ(form.GetCurrentObjectName(), "Outgoing Mail");
    EXPECT_EQ(form.GetCurrentObjectType(), 8);
    form.OnObjectMenus = nullptr;

    // What the list view itself is asked for its columns.
    TODItemInfo cell;
    // Here the second argument is a position: column 0 of this list is "To", which is id 7 above,
    // hence "b@there". Position 9 lies beyond the five columns and gives an empty text.
    form.ListViewODGetItemInfo(m1, 0, imText | imImage, cell);
    EXPECT_EQ(cell.Text, "b@there");
    TODItemInfo beyond;
    form.ListViewODGetItemInfo(m1, 9, imText, beyond);
    EXPECT_EQ(beyond.Text, "");
}

// The entry's attribute is a set of flags. Each one is tried alone, then all four together, then
// none.
TEST_F(ConsoleListsTest, POP3StoreRowsShowTheCollectorsStatusAndSize) {
    storage::TAFSDirectory* store =
        m_database->OpenVolumeDirectory("mail\\pop3\\joe@isp.example\\");
    ASSERT_NE(store, nullptr);
    struct Case {
        const char* name;
        std::int32_t attribute;
        const char* status;
    };
    // With several flags set, the words follow a fixed order and are joined by ", "; with no flag
    // the text is empty.
    const Case cases[] = {
        {"r", mail::kPOP3Retrieved, "Fetched"},
        {"t", mail::kPOP3ToRetrieve, "Download"},
        {"d", mail::kPOP3Deleted, "Erased"},
        {"x", mail::kPOP3ToDelete, "Delete"},
        {"all",
         mail::kPOP3Retrieved | mail::kPOP3ToRetrieve | mail::kPOP3Deleted | mail::kPOP3ToDelete,
         "Fetched, Download, Erased, Delete"},
        {"none", 0, ""},
    };
    // The fifth field of the description, 4321, is what the size column must show. The entries
    // themselves have no content, so the number cannot come from the stored bytes.
    for (const Case& c : cases)
        Store(store, c.name, std::string("f@x|t@y|S ") + c.name + "|1|4321", c.attribute);
    TFormConsole& form = Form();
    form.TreeView->setCurrentItem(Child(form.NodeRemotePOP3, "joe@isp.example"));
    ASSERT_EQ(form.RowCount(), 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int row = RowOf(form, c.name);
        ASSERT_GE(row, 0);
        EXPECT_EQ(form.GetRowColumnText(row, 23), c.status);
        EXPECT_EQ(form.GetRowColumnText(row, 12), "4321");
        // The picture is the same for each status; the status text alone tells the rows apart.
        EXPECT_EQ(form.GetRowImage(row), 52);
    }
    // The test opened this directory itself, so it closes it here, while the database still
    // exists.
    m_database->CloseDirectory(store);
}

TEST_F(ConsoleListsTest, OwnersMailGroupsAndCrawlerMaps) {
    TFormConsole& form = Form();
    form.TreeView->setCurrentItem(form.NodeMailboxes);
    int annaRow = -1;
    int doraRow = -1;
    // The rows are searched by mailbox name, as the list also holds the mail group and may hold
    // further mailslots.
    for (int i = 0; i < form.ObjectRowCount(); ++i) {
        if (form.GetRowColumnText(i, 2) == "anna")
            annaRow = i;
        if (form.GetRowColumnText(i, 2) == "dora")
            doraRow = i;
    }
    ASSERT_GE(annaRow, 0);
    ASSERT_GE(doraRow, 0);
    // The mailslot keeps its owner as a number; the list has to look up the user and show the
    // name.
    EXPECT_EQ(form.GetRowColumnText(annaRow, 30), "bob");
    EXPECT_EQ(form.GetRowImage(annaRow), 4);
    // An owner that is gone gives an empty "Owner".
    {
        const auto dora = m_config->FindMailslot("dora");
        ASSERT_NE(dora, nullptr);
        {
            // The lock covers just this write and is released before the mailslot is given back
            // and before the list reads it.
            std::lock_guard lock(dora->m_Lock);
            // Taken as a number that no user in the test database has, so the lookup of the owner
            // finds nobody.
            dora->m_UserOwner = 4711;
        }
        m_config->ReleaseMailslot(dora);
    }
    EXPECT_EQ(form.GetRowColumnText(doraRow, 30), "");
    // A mailslot deleted by another path: row type 0, its text alone.
    m_config->DeleteMailslot("dora");
    // The list still counts the row it was filled with, although the mailslot behind it is gone.
    // Asking for it must be harmless: picture 0 and an empty text.
    EXPECT_EQ(form.GetRowImage(doraRow), 0);
    EXPECT_EQ(form.GetRowColumnText(doraRow, 2), "");

    // A crawler with a site map lists its URLs with what the web cache knows of them.
    newsweb::TWebCache cache(m_dir / "cache");
    newsweb::SetWebCache(&cache);
    // Clears the global cache pointer on each way out of the test, including a failed ASSERT. It
    // is declared after the cache, so it runs before the cache is destroyed.
    struct TCacheReset {
        ~TCacheReset() { newsweb::SetWebCache(nullptr); }
    } reset;
    {
        auto stream = cache.BeginWrite("http://spider.example/", 0);
        ASSERT_NE(stream, nullptr);
        stream->Write("HTTP/1.0 200 OK\r\n\r\nhello");
        // The stream is handed over here and cannot be used afterwards. After this call the URL
        // has a record that GetFileInfo can return.
        cache.EndWrite("http://spider.example/", std::move(stream), 0, true);
    }
    newsweb::TCacheFileInfo file;
    ASSERT_TRUE(cache.GetFileInfo("http://spider.example/", file));
    // The folder has to exist before the file can be written into it.
    platform::MakeFolderTree(platform::ParentFolder(m_database->HostPath("crawlers\\spider.map")));
    // One line per URL, each with a number after a blank. The first URL is the one put into the
    // cache above, the second is unknown to it, so the two rows show both cases.
    platform::WriteFileAtomic(m_database->HostPath("crawlers\\spider.map"),
                              "http://spider.example/ 0\r\nhttp://spider.example/a.html 1\r\n");
    form.TreeView->setCurrentItem(form.NodeWebCrawlers);
    // The map is already on disk at this point; selecting the crawler is what fills the list from
    // it.
    form.TreeView->setCurrentItem(Child(form.NodeWebCrawlers, "spider"));
    ASSERT_EQ(form.RowCount(), 2);
    EXPECT_EQ(form.GetRowColumnText(1, 31), "http://spider.example/a.html");
    // A URL the cache does not know shows "-" for size and use count, which keeps it apart from a
    // real 0.
    EXPECT_EQ(form.GetRowColumnText(1, 12), "-");
    EXPECT_EQ(form.GetRowColumnText(1, 34), "-");
    EXPECT_EQ(form.GetRowColumnText(1, 31), "http://spider.example/a.html");
    EXPECT_EQ(form.GetRowImage(0), 73);
    EXPECT_EQ(form.GetRowColumnText(0, 31), "http://spider.example/");
    // Size, dates and use count are compared with the cache's own record, as the test cannot
    // predict them.
    EXPECT_EQ(form.GetRowColumnText(0, 12), std::to_string(file.Size));
    EXPECT_EQ(form.GetRowColumnText(0, 9), storage::FormatLocalDate(file.Cached));
    EXPECT_EQ(form.GetRowColumnText(0, 33), storage::ShortDateRelative(file.LastAccess));
    EXPECT_EQ(form.GetRowColumnText(0, 34), std::to_string(file.UseCount));
    form.TreeView->setCurrentItem(Child(form.NodeWebCrawlers, "walker"));
    // walker has no map file, which gives an empty list and no error.
    EXPECT_EQ(form.RowCount(), 0);
}

// First shows that order, width and view style come back in a new form, then damages the stored
// layout in five ways and expects the defaults each time.
TEST_F(ConsoleListsTest, LayoutsSurviveARestartAndBadOnesGiveTheDefaults) {
    const std::string defaults = "From,Subject,Date/Time,Size";
    {
        TFormConsole& form = Form();
        // A new form has class 0 until a node is selected.
        EXPECT_EQ(form.HeaderClass(), 0);
        form.TreeView->setCurrentItem(Child(form.NodeMailboxes, "anna"));
        ASSERT_EQ(form.HeaderClass(), 3);
        // Each number is a column's index, listed from left to right: Date/Time, From, Size,
        // Subject.
        form.ListView->SetColumnOrder({2, 0, 3, 1});
        // Goes through Qt's header, the way a dragged border does, so the width has to find its
        // way back into the column before it is stored.
        form.ListView->ReportView()->header()->resizeSection(0, 133);
        form.MSmallIcons->trigger();
        EXPECT_EQ(form.ListView->ViewStyle(), vsSmallIcon);
        // Another class: the layout is stored at the switch.
        form.TreeView->setCurrentItem(form.NodeOutgoingMail);
        EXPECT_EQ(form.HeaderClass(), 4);
    }
    RecreateForm();
    {
        TFormConsole& form = Form();
        form.TreeView->setCurrentItem(Child(form.NodeMailboxes, "anna"));
        EXPECT_EQ(Captions(form), defaults);
        EXPECT_EQ(form.ListView->GetColumnOrder(), (std::vector<int>{2, 0, 3, 1}));
        EXPECT_EQ(form.ListView->Columns().GetItem(0).Width, 133);
        EXPECT_EQ(form.ListView->ViewStyle(), vsSmallIcon);
        EXPECT_TRUE(form.MSmallIcons->isChecked());
        // The test did not set this, so it checks that restoring a layout keeps the alignment
        // belonging to the column.
        EXPECT_EQ(form.ListView->Columns().GetItem(2).Alignment, Qt::AlignRight);
    }

    // Broken layouts, each written over a good one.
    const std::string key = TFormConsole::HeaderClassKey(3);
    const std::vector<std::function<void(platform::TRegistry&)>> breakages = {
        [](platform::TRegistry& registry) {
            // Five bytes are too short: four columns take 16, four bytes each.
            registry.WriteBinaryData("ColumnOrder", std::vector<std::uint8_t>{2, 0, 0, 0, 0});
        },
        [](platform::TRegistry& registry) { registry.WriteInteger("Columns", 40); },
        [](platform::TRegistry& registry) { registry.DeleteValue("Caption3"); },
        [](platform::TRegistry& registry) { registry.WriteString("Caption1", "from"); },
        [](platform::TRegistry& registry) {
            // The length is right this time and the content wrong, so a check of the size alone
            // would not catch it.
            std::vector<std::uint8_t> order(16, 0); // 0, 0, 0, 0: not a permutation
            registry.WriteBinaryData("ColumnOrder", order);
        },
    };
    for (std::size_t i = 0; i < breakages.size(); ++i) {
        SCOPED_TRACE(i);
        RecreateForm(); // stores the good layout of class 3 back
        {
            // The block closes the registry key before the form reads the layout.
            platform::TRegistry registry(platform::HKEY_CURRENT_USER);
            ASSERT_TRUE(registry.OpenKey(key, false));
            // Makes sure a complete layout is there to be damaged; otherwise the defaults could
            // appear just because nothing was stored.
            ASSERT_EQ(registry.ReadInteger("Columns"), 4);
            breakages[i](registry);
        }
        // Remembers the position in the log before the layout is loaded, so that a message from an
        // earlier round cannot satisfy the check below.
        std::uint64_t next = runtime::LogRingNextSequence();
        TFormConsole& form = Form();
        form.TreeView->setCurrentItem(form.NodeOutgoingMail);
        form.TreeView->setCurrentItem(Child(form.NodeMailboxes, "anna"));
        ASSERT_EQ(form.HeaderClass(), 3);
        EXPECT_EQ(Captions(form), defaults);
        EXPECT_EQ(form.ListView->GetColumnOrder(), (std::vector<int>{0, 1, 2, 3}));
        EXPECT_EQ(form.ListView->ViewStyle(), vsReport);
        std::vector<runtime::TLogRingEntry> entries;
        runtime::ReadLogRing(next, entries);
        bool logged = false;
        for (const auto& entry : entries)
            logged =
                logged || entry.text.find("@ TFormConsole.LoadHeaderClass(3)") != std::string::npos;
        EXPECT_TRUE(logged);
        // The defaults are what is kept from now on.
        form.TreeView->setCurrentItem(form.NodeOutgoingMail);
        form.ListView->SetColumnOrder({2, 0, 3, 1});
    }
}

TEST_F(ConsoleListsTest, Screenshots) {
    // Runs only where a folder for the pictures is set; elsewhere the test counts as skipped.
    if (testing::ScreenshotFolder().empty())
        GTEST_SKIP() << "pictures are taken under Xvfb";
    storage::TAFSDirectory* inbox = m_database->OpenVolumeDirectory("mail\\inbox\\anna\\");
    Store(inbox, "msg1", "carol@example.com|anna@here|Quarterly figures|1", 0);
    Store(inbox, "msg2", "dave@example.com|anna@here|Lunch on Friday?|+1", 0);
    // Closed before the form selects the mailbox and lists the store itself.
    m_database->CloseDirectory(inbox);
    Store(m_outbox, "out1~mail_example_com", "anna@here|x@example.com|Re: figures|1",
          0x40000000 | 15);
    TFormConsole& form = Form();
    form.NodeMail->setExpanded(true);
    form.NodeMailboxes->setExpanded(true);
    form.TreeView->setCurrentItem(Child(form.NodeMailboxes, "anna"));
    testing::SaveScreenshot(form, "mailbox");
    form.TreeView->setCurrentItem(form.NodeOutgoingMail);
    testing::SaveScreenshot(form, "outbox");
    form.TreeView->setCurrentItem(form.NodeActiveConnections);
    testing::SaveScreenshot(form, "connections");
    form.TreeView->setCurrentItem(form.NodeUsers);
    testing::SaveScreenshot(form, "users");
    // The News branch and its list, "Outgoing News" with its own picture.
    form.NodeNews->setExpanded(true);
    form.TreeView->setCurrentItem(form.NodeNews);
    testing::SaveScreenshot(form, "news");
}

} // namespace
} // namespace vorlix::console
