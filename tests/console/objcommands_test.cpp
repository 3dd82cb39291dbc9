// objcommands_test.cpp - the console's object commands on a database prepared by vorlix-testdb,
// with recording dialogs in the table of entry routines: the menus each object type offers,
// properties (dispatch, the node renamed after a rename, greyed without a dialog), deleting
// with Yes/No/Cancel/All, users, creating mailboxes, drag and drop of mailboxes, groups and
// messages, clearing host assignments beside the delivery broker, POP3 tags and renaming an
// archive entry.
#include "console/console.h"
#include "console/consoledialogs.h"
#include "console/forms.h"
#include "console/mailgrouptree.h"
#include "console/msgview.h"
#include "mail/outbroker.h"
#include "mail/pop3rec.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/stream.h"
#include "platform/ui/dialogs.h"
#include "runtime/consolelink.h"
#include "runtime/logging.h"
#include "runtime/masterqueue.h"
#include "runtime/serverobjects.h"
#include "runtime/startup.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configmailgroup.h"
#include "storage/configmailslot.h"
#include "storage/configqueries.h"
#include "storage/configstream.h"
#include "storage/configuser.h"
#include "storage/mailbase.h"
#include "storage/msgs.h"
#include "storage/queuefile.h"
#include "tests/support/qtfixture.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenuBar>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vorlix::console {
namespace {

using platform::ui::mrAll;
using platform::ui::mrCancel;
using platform::ui::mrNo;
using platform::ui::mrOk;
using platform::ui::mrYes;
using testing::QtTest;

// The console's link, recording the finger records it is asked to show.
class TRecordingForms : public TConsoleForms {
public:
    // Only the address is kept, so a test can check which record was asked for by reading
    // `Fingered`.
    void ShowAutoFingerResult(const std::string& address) override { Fingered.push_back(address); }
    std::vector<std::string> Fingered;
};

// Fixture for the whole file. A test calls `Prepare` first, since `Form` and `Cfg` dereference
// pointers that are null until then. `Prepare` publishes the configuration, the message database,
// the outbox and the console link to process-wide pointers, while the fixture keeps ownership, so
// the destructor has to withdraw each of them before the object behind it goes.
class ObjectCommandsTest : public QtTest {
protected:
    // The database: mailboxes anna and dora owned by bob, the user carl without one, and the
    // given extra arguments.
    void Prepare(std::vector<std::string> extra = {}) {
        // The master queue outlives a single test, so it is emptied here as well as in the
        // destructor.
        runtime::ResetMasterQueueForTest();
        std::vector<std::string> arguments = {
            m_dir.Path(), "--mailbox", "anna=pw", "--mailbox", "dora=pw", "--user",  "bob=pw",
            "--user",     "carl=pw",   "--owner", "anna=bob",  "--owner", "dora=bob"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // The helper runs as a separate process with its registry inside the temporary folder. Its
        // output is captured so that a failed run can print it in the assertion below.
        platform::TRunOptions run;
        run.captureOutput = true;
        run.environment = {"VORLIX_REGISTRY=" + (m_dir / "registry")};
        const platform::TRunResult result =
            platform::RunProgramAndWait(VORLIX_TESTDB, arguments, run);
        // A fatal assertion only returns from `Prepare`. The members below are then still null,
        // which is why the destructor tests `m_database` before closing anything.
        ASSERT_EQ(result.exitCode, 0) << result.output;
        m_root = runtime::DatabaseFolderOf(m_dir.Path());
        // Opened only after the helper has exited, so the configuration reads the finished
        // database folder.
        m_config = std::make_unique<storage::TConfig>(m_root, testsupport::QuietEnvironment());
        runtime::SetServerConfig(m_config.get());
        runtime::SetConfigurationLoaded(true);
        storage::InstallConfigMessageConfig(*m_config);
        m_database = std::make_unique<storage::TAFSDatabase>(m_root);
        // The events object is attached before the database is published, so nobody reaches the
        // database through the global pointer without it.
        m_database->SetEvents(&m_events);
        storage::SetMessageDatabase(m_database.get());
        // This store is held as a plain pointer and closed by hand in the destructor, unlike the
        // stores from `Inbox`, which sit in guards.
        m_outbox = m_database->OpenFolderDirectory("mail\\outbox\\");
        runtime::SetOutboxStore(m_outbox);
        // The forms come last, when the configuration, database and outbox they work on are
        // already in place.
        m_forms = std::make_unique<TRecordingForms>();
        runtime::SetConsoleLink(m_forms.get());
    }
    // Teardown runs roughly against the order of `Prepare`. The dialog table is emptied first
    // because its lambdas capture locals of the test body by reference, and those locals no longer
    // exist when the destructor runs.
    ~ObjectCommandsTest() override {
        ConsoleDialogs() = TConsoleDialogs();
        // Message viewers are top-level windows that can still be open when a test ends. They are
        // deleted while the database is still there, and `topLevelWidgets` returns a list of its
        // own, so deleting inside the loop does not disturb the iteration.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (dynamic_cast<TFormViewMessage*>(window) != nullptr)
                delete window;
        // The global link is cleared before the forms it points to are destroyed.
        runtime::SetConsoleLink(nullptr);
        m_forms.reset();
        runtime::SetOutboxStore(nullptr);
        // The guards refer to `m_database`, so they must let go of their stores before the
        // database is reset below.
        m_opened.clear();
        // Null when `Prepare` stopped at a failed assertion. Otherwise the outbox is closed first,
        // as closing it needs the database alive.
        if (m_database != nullptr) {
            m_database->CloseDirectory(m_outbox);
            storage::SetMessageDatabase(nullptr);
            m_database.reset();
        }
        // `m_config` itself is destroyed only after this body, so the global users of the
        // configuration are detached here while it is still valid.
        storage::UninstallConfigMessageConfig();
        runtime::SetConfigurationLoaded(false);
        runtime::SetServerConfig(nullptr);
        runtime::ResetMasterQueueForTest();
    }

    TFormConsole& Form() { return *m_forms->FormConsole; }
    storage::TConfig& Cfg() { return *m_config; }

    // Looks a node up by its text and, where given, its image number. The tests use 4 for a
    // mailbox, 40 for an archive, 49 for a mail group, 53 for a POP3 account, 72 for a crawler and
    // 75 for a user. A missing node comes back as null, which the deletion tests rely on.
    QTreeWidgetItem* Node(const std::string& text, int image = -1) {
        return Form().FindNodeDeep(nullptr, text, image);
    }
    // Making the node current also fills the list, so tests read `RowCount` straight afterwards.
    // With a null node the assertion fails and returns before the tree is touched, but the calling
    // test goes on.
    void Select(QTreeWidgetItem* node) {
        ASSERT_NE(node, nullptr);
        Form().TreeView->setCurrentItem(node);
    }
    // The list focused with the rows selected (all rows for none given).
    void SelectRows(std::vector<int> rows = {}) {
        // The list takes the focus first because the form's commands choose between the tree's
        // node and the list's rows by the focus. Rows are added to the selection and nothing is
        // deselected, so a test that wants to switch rows has to clear the old one itself.
        TFormConsole& form = Form();
        form.ListView->CurrentView()->setFocus();
        if (rows.empty())
            for (int i = 0; i < form.RowCount(); ++i)
                rows.push_back(i);
        for (const int row : rows)
            form.ListView->SetSelected(row, true);
        // `front` needs an element, so calling this without arguments requires a list that has at
        // least one row.
        form.ListView->SetFocusedRow(rows.front());
    }
    // Gives the first matching row, or -1 when there is none. Callers check for -1 before using
    // the result as a row number.
    int RowNamed(const std::string& name) {
        for (int i = 0; i < Form().RowCount(); ++i)
            if (RowName(i) == name)
                return i;
        return -1;
    }
    std::string RowName(int row) {
        // Mailbox columns for mailslot rows, names otherwise.
        const std::string mailbox = Form().GetRowColumnText(row, 2);
        return mailbox.empty() ? Form().GetRowColumnText(row, 1) : mailbox;
    }

    // Fills the envelope (sender and recipients) and the message text separately: recipients go
    // into the envelope only, and the text gets no To line. The same object is returned for use in
    // an expression.
    static storage::TMailMessage& Compose(storage::TMailMessage& message, const std::string& from,
                                          const std::vector<std::string>& recipients,
                                          const std::string& subject) {
        message.SetSender(from);
        for (const auto& recipient : recipients)
            message.AddRecipient(recipient);
        message.AddLine("From: " + from);
        message.AddLine("Subject: " + subject);
        // The empty line ends the header; what follows is body.
        message.AddLine("");
        message.AddLine("Body of " + subject);
        return message;
    }
    // Writes one message straight into a store, behind the form's back, so a list already on
    // screen has to be shown again to include it. The index description is taken from the composed
    // message because `CreateFile` wants it before any content is written.
    static void StoreMessage(storage::TAFSDirectory* store, const std::string& name,
                             const std::vector<std::string>& recipients,
                             const std::string& subject = "hello") {
        ASSERT_NE(store, nullptr);
        storage::TMailMessage message;
        Compose(message, "sender@far.example", recipients, subject);
        storage::TAFSFile* file = store->CreateFile(name, message.GetIndexDescription(), 0);
        ASSERT_NE(file, nullptr) << name;
        message.SaveToFile(file);
        // The close is checked too, so a message that could not be completed stops the helper here
        // and not in some later count.
        ASSERT_TRUE(store->CloseFile(file));
    }
    // Opens the inbox folder of a mailbox or archive and leaves the closing to a guard in
    // `m_opened`. The returned pointer stays usable until the fixture is torn down.
    storage::TAFSDirectory* Inbox(const std::string& name) {
        storage::TAFSDirectory* store =
            m_database->OpenVolumeDirectory("mail\\inbox\\" + name + "\\");
        m_opened.emplace_back(m_database.get(), store);
        return store;
    }
    // Names come in the store's own order, and entries whose information cannot be read are left
    // out. Tests that do not depend on the order sort the result.
    std::vector<std::string> EntryNames(storage::TAFSDirectory* store) {
        std::vector<std::string> names;
        for (int i = 0; i < store->GetEntryCount(); ++i) {
            storage::TAFSEntryInfo info;
            if (store->GetEntryInfo(i, info))
                names.push_back(info.Name);
        }
        return names;
    }
    // A mailslot that was found has to be handed back with `ReleaseMailslot`, which this helper
    // does for its callers. A missing one yields -99, because 0 is a real owner: the
    // administrator's id.
    std::int32_t OwnerOf(const std::string& slot) {
        const auto mailslot = Cfg().FindMailslot(slot);
        EXPECT_NE(mailslot, nullptr) << slot;
        const std::int32_t owner = mailslot != nullptr ? mailslot->UserOwner() : -99;
        if (mailslot != nullptr)
            Cfg().ReleaseMailslot(mailslot);
        return owner;
    }

    // Members are destroyed in reverse order, so the temporary folder, declared first, goes only
    // after the configuration and the database that work in it.
    testsupport::TTempFolder m_dir{"vorlix-objcommands"};
    std::string m_root;
    std::unique_ptr<storage::TConfig> m_config;
    // Declared before `m_database`, which keeps a pointer to it, and therefore destroyed after it.
    runtime::TServerStoreEvents m_events;
    std::unique_ptr<storage::TAFSDatabase> m_database;
    storage::TAFSDirectory* m_outbox = nullptr;
    std::vector<storage::TAFSStoreGuard> m_opened;
    std::unique_ptr<TRecordingForms> m_forms;
};

// ---- menus -------------------------------------------------------------------------------------

TEST_F(ObjectCommandsTest, MenusOfferTheCommandsOfTheObjectType) {
    Prepare();
    TFormConsole& form = Form();
    // One row per object type: the type handed to `UpdateObjectMenus`, the image of the selected
    // node, and what should then be visible. Two rows can share a type: 55 is a message both
    // times, but Rename is offered under an archive (40) and not under a mailbox (4).
    struct Case {
        int type;
        int node; // the selected node's image
        bool action;
        const char* caption;
        bool properties, rename, remove, clearHosts, close, fetch, suspend, resume, separator;
    };
    const Case cases[] = {
        {55, 40, true, "&View Message", true, true, true, false, false, false, false, false, true},
        {55, 4, true, "&View Message", true, false, true, false, false, false, false, false, true},
        {8, 8, false, "", true, false, false, true, false, false, false, false, true},
        {14, 12, true, "&View Article", true, false, true, false, false, false, false, false, true},
        {52, 53, true, "&View Message Preview", false, false, true, false, false, true, false,
         false, true},
        {22, 20, false, "", false, false, false, false, true, false, false, false, true},
        {67, 20, false, "", false, false, false, false, false, false, true, false, true},
        {70, 20, false, "", false, false, false, false, false, false, false, true, true},
        {72, 71, true, "&Crawl Now", true, false, true, false, false, false, false, false, true},
        {0, 2, false, "", false, false, false, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        QTreeWidgetItem* node = nullptr;
        // The database has no archive, so the node of `anna` stands in for images 40 and 4 by
        // having its image role overwritten. Node 8 is the real outgoing mail node. The remaining
        // rows select `NodeMail`, which is enough because the checks that depend on the node only
        // single out 8 and 40.
        switch (c.node) {
        case 40:
        case 4:
            node = Node("anna");
            node->setData(0, TMailGroupTree::kImageRole, c.node);
            break;
        case 8:
            node = form.NodeOutgoingMail;
            break;
        default:
            node = form.NodeMail;
            break;
        }
        // Selecting updates the menus for the node's own type, so the explicit call with the type
        // of the row must come after it.
        Select(node);
        form.UpdateObjectMenus(c.type);
        EXPECT_EQ(form.MAction->isVisible(), c.action);
        EXPECT_EQ(form.PAction->isVisible(), c.action);
        EXPECT_EQ(form.MAction->text().toStdString(), c.caption);
        EXPECT_EQ(form.MProperties->isVisible(), c.properties);
        EXPECT_EQ(form.PProperties->isVisible(), c.properties);
        EXPECT_EQ(form.PRename->isVisible(), c.rename);
        EXPECT_EQ(form.MDelete->isVisible(), c.remove);
        // Delete is greyed as well as hidden, so both states follow the same column.
        EXPECT_EQ(form.MDelete->isEnabled(), c.remove);
        EXPECT_EQ(form.PClearHostAssignments->isVisible(), c.clearHosts);
        EXPECT_EQ(form.PCloseConnection->isVisible(), c.close);
        EXPECT_EQ(form.MFetch->isVisible(), c.fetch);
        // Fetching and clearing POP3 tags belong to the same object type, so one column covers
        // both items.
        EXPECT_EQ(form.PClearPOP3Tags->isVisible(), c.fetch);
        EXPECT_EQ(form.PSuspend->isVisible(), c.suspend);
        EXPECT_EQ(form.PResume->isVisible(), c.resume);
        EXPECT_EQ(form.MNFileSeparator->isVisible(), c.separator);
        // By the selected node alone.
        EXPECT_EQ(form.MClearHostAssignments->isVisible(), c.node == 8);
        EXPECT_EQ(form.MAddFiletoArchive->isVisible(), c.node == 40);
        // The default items: the action, else the pop-up's Properties.
        EXPECT_EQ(form.MenuFile->defaultAction(), c.action ? form.MAction : nullptr);
        // Three outcomes appear in the table: type 55 has an action and defaults to it, type 8 has
        // none but has Properties, and type 67 has neither, so the pop-up gets no default item.
        EXPECT_EQ(form.PopupMenu->defaultAction(),
                  c.action ? form.PAction : (c.properties ? form.PProperties : nullptr));
        // Puts the mailbox image back, since later rows and the checks after the loop use the same
        // node as a mailbox.
        if (c.node == 40 || c.node == 4)
            node->setData(0, TMailGroupTree::kImageRole, 4);
    }

    // Properties are greyed until the type's dialog is in the table; the same for New items.
    Select(Node("anna"));
    form.TreeView->setFocus();
    // Type 4 is a mailbox. The dialog table is still empty here, so Properties is shown but
    // greyed, and so is New mailbox, which needs the same dialog.
    form.UpdateObjectMenus(4);
    EXPECT_TRUE(form.MProperties->isVisible());
    EXPECT_FALSE(form.MProperties->isEnabled());
    EXPECT_FALSE(form.MUserMailbox->isEnabled());
    ConsoleDialogs().ShowMailboxProperties = [](std::string&) { return true; };
    // The table is read when the menus are updated, so filling it changes nothing until this
    // second call.
    form.UpdateObjectMenus(4);
    EXPECT_TRUE(form.MProperties->isEnabled());
    EXPECT_TRUE(form.MUserMailbox->isEnabled());
    // Selecting a node follows the focus: the tree's node type.
    Select(form.NodeActiveConnections);
    EXPECT_FALSE(form.MProperties->isVisible());

    // The File menu comes first in the main menu.
    ASSERT_FALSE(form.MainMenu->actions().isEmpty());
    EXPECT_EQ(form.MainMenu->actions().front()->menu(), form.MenuFile);
}

// ---- properties --------------------------------------------------------------------------------

TEST_F(ObjectCommandsTest, PropertiesOpenTheDialogOfTheTypeAndFollowARename) {
    Prepare();
    TFormConsole& form = Form();
    std::vector<std::string> calls;
    TConsoleDialogs& dialogs = ConsoleDialogs();
    // Registered although no step below should reach it: a wrong dispatch would put a "server"
    // entry into `calls` and fail the final comparison.
    dialogs.EditServerProperties = [&](int page) {
        calls.push_back("server " + std::to_string(page));
        return true;
    };
    dialogs.ShowOutboxProperties = [&] {
        calls.push_back("outbox");
        return true;
    };
    // The name is passed by reference, and that is how the form learns of a rename: it goes in as
    // "anna", comes back as "annabel", and the node is then expected to carry the new text. The
    // test on the name leaves "dora" alone.
    dialogs.ShowMailboxProperties = [&](std::string& name) {
        calls.push_back("mailbox " + name);
        // The dialog renames the mailbox.
        if (name == "anna" && Cfg().RenameMailslot("anna", "annabel"))
            name = "annabel";
        return true;
    };
    dialogs.EditUserProperties = [&](storage::TConfigUser& user) {
        calls.push_back("user " + user.m_Name);
        return true;
    };

    // With the focus in the tree, `ShowProperties` acts on the selected node and not on a row of
    // the list.
    form.TreeView->setFocus();
    Select(form.NodeOutgoingMail);
    form.ShowProperties();
    Select(Node("anna"));
    form.ShowProperties();
    EXPECT_EQ(form.TreeView->currentItem()->text(0).toStdString(), "annabel");
    EXPECT_NE(Cfg().FindMailslot("annabel"), nullptr);

    // A mailbox row of a user's list: the tree moves to the mailbox first.
    Select(Node("bob", 75));
    // The row is looked up by name, so the test does not depend on how the list of the user is
    // sorted.
    const int dora = RowNamed("dora");
    ASSERT_GE(dora, 0);
    SelectRows({dora});
    form.ShowProperties();
    EXPECT_EQ(form.TreeView->currentItem()->text(0).toStdString(), "dora");
    // The image is checked besides the text, to prove that the mailbox node was reached and not
    // some other node of that name.
    EXPECT_EQ(TFormConsole::NodeImage(form.TreeView->currentItem()), 4);

    // A user; the guest gets no dialog.
    form.TreeView->setFocus();
    Select(Node("carl", 75));
    form.ShowProperties();

    // A type whose dialog is not there counts as Cancel and changes nothing.
    Select(form.NodeMailboxes);
    form.ShowProperties();

    // The order matters, and so does what is absent: the Mailboxes node adds no entry, and the
    // mailbox appears under the name it had when its dialog opened.
    const std::vector<std::string> expected = {"outbox", "mailbox anna", "mailbox dora",
                                               "user carl"};
    EXPECT_EQ(calls, expected);
    // A double click on a row without an action opens the row's node.
    Select(form.NodeMail);
    const int mailboxes = RowNamed("Mailboxes");
    ASSERT_GE(mailboxes, 0);
    SelectRows({mailboxes});
    EXPECT_FALSE(form.MAction->isVisible());
    EXPECT_EQ(form.GetCurrentObjectName(), "Mailboxes");
    form.ListViewDblClick();
    EXPECT_EQ(form.TreeView->currentItem()->text(0).toStdString(), "Mailboxes");
    EXPECT_EQ(form.TreeView->currentItem(), form.NodeMailboxes);

    // A finger record's action shows its stored record.
    auto record = std::make_shared<storage::TConfigFinger>("joe@far.example");
    Cfg().WithObjects(
        [&record](storage::TConfigObjects& objects) { objects.m_FingerClients.push_back(record); });
    Select(form.NodeFingerRecords);
    SelectRows({0});
    EXPECT_EQ(form.MAction->text().toStdString(), "&View Record");
    // The action goes through the console link, where `TRecordingForms` notes the address.
    form.ListViewDblClick();
    EXPECT_EQ(m_forms->Fingered, std::vector<std::string>{"joe@far.example"});
}

// ---- deleting ----------------------------------------------------------------------------------

TEST_F(ObjectCommandsTest, DeletingMessagesAsksWithAllAndCancelOnlyForSeveralRows) {
    Prepare();
    TFormConsole& form = Form();
    storage::TAFSDirectory* anna = Inbox("anna");
    for (const char* name : {"m1", "m2", "m3"})
        StoreMessage(anna, name, {"anna@localhost"});

    // Yes for the last row, then All: the rest go without a question.
    Select(Node("anna"));
    ASSERT_EQ(form.RowCount(), 3);
    SelectRows();
    // Scripted answers are used up in order, one per question. Rows are deleted from the last to
    // the first: Yes removes m3, All removes m2 and then m1 unasked, so three rows cause two
    // questions.
    platform::ui::ScriptNextAnswer(mrYes);
    platform::ui::ScriptNextAnswer(mrAll);
    form.DeleteSelection();
    ASSERT_EQ(Asked().size(), 2u);
    EXPECT_EQ(Asked()[0].text, "Delete Message m3?");
    EXPECT_EQ(Asked()[1].text, "Delete Message m2?");
    EXPECT_EQ(Asked()[0].buttons, (std::vector<std::string>{"Yes", "No", "Cancel", "All"}));
    EXPECT_TRUE(EntryNames(anna).empty());

    // Yes, then Cancel: asking stops and the rest stay.
    for (const char* name : {"m4", "m5", "m6"})
        StoreMessage(anna, name, {"anna@localhost"});
    // The new messages were stored without the form knowing, so the list is shown again before its
    // rows are selected.
    form.ShowNodeList();
    ASSERT_EQ(form.RowCount(), 3);
    SelectRows();
    // Yes removes m6, and Cancel at m5 ends the run, which leaves m4 and m5.
    platform::ui::ScriptNextAnswer(mrYes);
    platform::ui::ScriptNextAnswer(mrCancel);
    form.DeleteSelection();
    // `Asked` keeps growing through the test: two questions from the first run and two from this
    // one.
    EXPECT_EQ(Asked().size(), 4u);
    EXPECT_EQ(EntryNames(anna), (std::vector<std::string>{"m4", "m5"}));

    // A list of one row asks with Yes and No only.
    anna->DeleteFile("m5");
    form.ShowNodeList();
    ASSERT_EQ(form.RowCount(), 1);
    SelectRows();
    platform::ui::ScriptNextAnswer(mrNo);
    form.DeleteSelection();
    ASSERT_EQ(Asked().size(), 5u);
    EXPECT_EQ(Asked()[4].buttons, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_EQ(EntryNames(anna), (std::vector<std::string>{"m4"}));
}

TEST_F(ObjectCommandsTest, TheAdministratorIsNeverDeletedAndAnotherUserLeavesItsMailboxes) {
    Prepare();
    TFormConsole& form = Form();
    Select(form.NodeUsers);
    const int admin = RowNamed("admin");
    const int bob = RowNamed("bob");
    ASSERT_GE(admin, 0);
    ASSERT_GE(bob, 0);
    // The id is read before the deletion, because `FindUser` gives the guest user for a name it
    // does not know.
    const std::int32_t bobId = Cfg().FindUser("bob")->m_Id;
    ASSERT_EQ(OwnerOf("anna"), bobId);

    SelectRows({admin});
    // The refusal is a plain notice, so OK is the only answer scripted, and it still counts as one
    // entry in `Asked`.
    platform::ui::ScriptNextAnswer(mrOk);
    form.DeleteSelection();
    ASSERT_EQ(Asked().size(), 1u);
    EXPECT_EQ(Asked()[0].text, "Cannot Delete admin");
    EXPECT_EQ(Cfg().FindUser("admin")->m_Id, 0);

    // `SelectRows` only adds rows. Without this the administrator would still be selected when bob
    // is deleted.
    form.ListView->SetSelected(admin, false);
    SelectRows({bob});
    platform::ui::ScriptNextAnswer(mrYes);
    form.DeleteSelection();
    ASSERT_EQ(Asked().size(), 2u);
    EXPECT_EQ(Asked()[1].text, "Delete User bob?");
    // A deleted user is recognised by comparing with the guest, not with null.
    EXPECT_EQ(Cfg().FindUser("bob"), Cfg().GuestUser());
    // Owner 0 is the administrator, who takes over the mailboxes of the deleted user.
    EXPECT_EQ(OwnerOf("anna"), 0);
    EXPECT_EQ(OwnerOf("dora"), 0);
    EXPECT_EQ(Node("bob", 75), nullptr);
    EXPECT_EQ(RowNamed("bob"), -1);
}

TEST_F(ObjectCommandsTest, DeletingAMailGroupMovesItsContentsToTheParent) {
    Prepare();
    TFormConsole& form = Form();
    // Builds Mailboxes > sales > east and puts anna into sales, so the deleted group has both a
    // subgroup and a mailbox to pass on.
    const auto sales = Cfg().CreateMailGroup(Cfg().MailGroupRoot());
    sales->m_Name = "sales";
    const auto east = Cfg().CreateMailGroup(sales);
    east->m_Name = "east";
    const auto anna = Cfg().FindMailslot("anna");
    // A mailbox refers to its group by id, while groups are linked to each other as objects.
    anna->SetMailGroup(sales->m_Id);
    Cfg().ReleaseMailslot(anna);
    // The groups were made in the configuration alone; their nodes exist only after the tree is
    // rebuilt.
    form.RebuildMailTree();

    form.TreeView->setFocus();
    Select(Node("sales", 49));
    platform::ui::ScriptNextAnswer(mrYes);
    form.DeleteSelection();
    EXPECT_EQ(Asked().back().text, "Delete Mail Group sales?");
    EXPECT_EQ(Cfg().MailGroupRoot()->FindByName("sales"), nullptr);
    // `east` is still held by the test, so its parent can be read after sales has gone.
    EXPECT_EQ(east->Parent(), Cfg().MailGroupRoot());
    const auto moved = Cfg().FindMailslot("anna");
    // Group 0 is the root, the former parent of sales.
    EXPECT_EQ(moved->MailGroup(), 0);
    Cfg().ReleaseMailslot(moved);
    // The nodes moved below Mailboxes.
    ASSERT_NE(Node("east", 49), nullptr);
    EXPECT_EQ(Node("east", 49)->parent(), form.NodeMailboxes);
    EXPECT_EQ(Node("anna", 4)->parent(), form.NodeMailboxes);
}

TEST_F(ObjectCommandsTest, ADeletedCrawlerLosesItsFilesOnceNoThreadHoldsIt) {
    Prepare({"--crawler", "spider,RootURL=http://spider.example/"});
    TFormConsole& form = Form();
    form.RebuildCrawlerTree();
    platform::MakeFolderTree(m_root + "/crawlers");
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete before the crawler is deleted.
    for (const char* extension : {".idx", ".map"})
        std::ofstream(m_root + "/crawlers/spider" + extension) << "x";
    // A crawler thread holds the job.
    std::shared_ptr<storage::TConfigCrawler> held = Cfg().FindCrawler("spider");
    ASSERT_NE(held, nullptr);

    form.TreeView->setFocus();
    Select(Node("spider", 72));
    platform::ui::ScriptNextAnswer(mrYes);
    form.DeleteSelection();
    EXPECT_EQ(Asked().back().text, "Delete Web Crawler \"spider\" ?");
    EXPECT_EQ(Cfg().FindCrawler("spider"), nullptr);
    EXPECT_EQ(Node("spider", 72), nullptr);
    // The crawler leaves the configuration and the tree at once, but its files stay while `held`
    // exists.
    EXPECT_TRUE(platform::FileExists(m_root + "/crawlers/spider.map"));
    // The sweep reports false while something is still waiting to be removed. Once the last
    // outside reference is dropped it deletes the files and reports true.
    EXPECT_FALSE(form.SweepDeletedCrawlers());
    held.reset();
    EXPECT_TRUE(form.SweepDeletedCrawlers());
    EXPECT_FALSE(platform::FileExists(m_root + "/crawlers/spider.map"));
    EXPECT_FALSE(platform::FileExists(m_root + "/crawlers/spider.idx"));
}

// ---- creating ----------------------------------------------------------------------------------

TEST_F(ObjectCommandsTest, NewMailboxesFollowTheOwnerRuleAndACancelLeavesNothing) {
    Prepare();
    TFormConsole& form = Form();
    // Captured by reference, so changing it later switches the same dialog from Cancel to OK.
    bool confirm = false;
    std::vector<std::string> opened;
    ConsoleDialogs().ShowMailboxProperties = [&](std::string& name) {
        opened.push_back(name);
        return confirm;
    };
    // The path is worked out beforehand, as the mailslot no longer exists when the file is looked
    // for.
    const std::string file = Cfg().HostPath(storage::TConfigMailslot::StoreName("newmailbox01"));

    // Cancelled: the new mailbox goes again with its file.
    form.NewMailslot(4);
    ASSERT_EQ(opened, std::vector<std::string>{"newmailbox01"});
    EXPECT_EQ(Cfg().FindMailslot("newmailbox01"), nullptr);
    EXPECT_FALSE(platform::FileExists(file));

    // Confirmed: owned by the first user without a mailbox, in the tree.
    confirm = true;
    form.NewMailslot(4);
    const std::int32_t owner = OwnerOf("newmailbox01");
    // The test does not fix which user is chosen. It only demands that the owner exists and has
    // exactly this one mailbox, which means he had none before.
    const auto user = Cfg().FindUserById(owner);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->CountOwnedMailslots(Cfg(), 4), 1);
    EXPECT_NE(Node("newmailbox01", 4), nullptr);

    // A dialog that is not there counts as Cancel.
    ConsoleDialogs().ShowMailboxProperties = nullptr;
    ConsoleDialogs().ShowArchiveProperties = nullptr;
    form.NewMailslot(40);
    EXPECT_EQ(Cfg().FindMailslot("newmailbox02"), nullptr);

    // Every user owns one now: the warning, and nothing is made.
    ConsoleDialogs().ShowMailboxProperties = [&](std::string& name) {
        opened.push_back(name);
        return true;
    };
    // Each pass gives a mailbox to one user who has none, so the search moves on and finally
    // returns -1.
    while (Cfg().FindUserWithoutMailbox() != -1) {
        auto extra = std::make_shared<storage::TConfigMailslot>("extra");
        // Every pass starts from the same name, so it has to be made unique before the mailslot is
        // added.
        extra->MakeNameUnique(Cfg());
        extra->m_UserOwner = Cfg().FindUserWithoutMailbox();
        ASSERT_TRUE(Cfg().AddMailslot(extra));
    }
    const std::size_t before = Cfg().MailslotNames().size();
    platform::ui::ScriptNextAnswer(mrOk);
    form.NewMailslot(4);
    ASSERT_FALSE(Asked().empty());
    EXPECT_EQ(Asked().back().text,
              "Every user already has a mailbox.  Consider using an Archive instead.");
    EXPECT_EQ(Cfg().MailslotNames().size(), before);
    // Only the first two calls opened the dialog. The refused one stops before it, although the
    // dialog would have said yes.
    EXPECT_EQ(opened.size(), 2u);
}

// ---- drag and drop -----------------------------------------------------------------------------

TEST_F(ObjectCommandsTest, DroppingMailboxesOnAUserAssignsOneMailboxAtMost) {
    Prepare();
    TFormConsole& form = Form();
    // The window has to be on screen for the tree to have a layout from which the drop position
    // can be taken.
    ASSERT_TRUE(ShowActive(form));
    // An item below a collapsed parent has an empty rectangle, so Users must be open before the
    // position of carl is asked for.
    form.NodeUsers->setExpanded(true);
    Select(Node("bob", 75));
    ASSERT_EQ(form.RowCount(), 2);
    SelectRows();
    QTreeWidgetItem* carl = Node("carl", 75);
    ASSERT_NE(carl, nullptr);
    // The first argument says where the drag comes from: true for the list, false for the tree.
    EXPECT_TRUE(form.TreeViewDragOver(true, carl));
    // Carried by the tree's own drag events, as a drop of the list's rows arrives.
    TVirtualListDragData data(form.ListView, form.ListView->GetSelectedRows());
    const QPoint at = form.TreeView->visualItemRect(carl).center();
    // A drop follows an accepted enter event, so both are sent. They go to the viewport because
    // `visualItemRect` answers in viewport coordinates.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(form.TreeView->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(form.TreeView->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // The drop reports a copy even though a move was offered. After a move, the source of a drag
    // is expected to remove its own data, while here the form has already changed the owner
    // itself.
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);

    const std::int32_t bobId = Cfg().FindUser("bob")->m_Id;
    const std::int32_t carlId = Cfg().FindUser("carl")->m_Id;
    // Both mailboxes were dropped. anna goes to carl first, who then owns one, so dora stays with
    // bob.
    EXPECT_EQ(OwnerOf("anna"), carlId);
    EXPECT_EQ(OwnerOf("dora"), bobId);
    // Carl owns a mailbox now: a mailbox row may not go to him again.
    ASSERT_EQ(form.RowCount(), 1);
    SelectRows({0});
    EXPECT_FALSE(form.TreeViewDragOver(true, carl));
    // A null target is a position with no node under it, and nothing may be dropped there.
    EXPECT_FALSE(form.TreeViewDragOver(true, nullptr));
}

TEST_F(ObjectCommandsTest, AGroupDroppedOntoItsOwnSubgroupStaysWhereItIs) {
    Prepare();
    TFormConsole& form = Form();
    const auto sales = Cfg().CreateMailGroup(Cfg().MailGroupRoot());
    sales->m_Name = "sales";
    const auto east = Cfg().CreateMailGroup(sales);
    east->m_Name = "east";
    const auto west = Cfg().CreateMailGroup(Cfg().MailGroupRoot());
    west->m_Name = "west";
    form.RebuildMailTree();

    form.TreeView->setFocus();
    Select(Node("sales", 49));
    QTreeWidgetItem* eastNode = Node("east", 49);
    // Hovering is allowed over any group here, even a subgroup. It is the drop that finds out that
    // sales would end up below itself and leaves everything in place, as the two checks after it
    // show.
    EXPECT_TRUE(form.TreeViewDragOver(false, eastNode));
    form.TreeViewDragDrop(false, eastNode);
    EXPECT_EQ(sales->Parent(), Cfg().MailGroupRoot());
    EXPECT_EQ(Node("sales", 49)->parent(), form.NodeMailboxes);

    // Onto another group it moves, node and all; a mailbox from the tree too.
    form.TreeViewDragDrop(false, Node("west", 49));
    EXPECT_EQ(sales->Parent(), west);
    EXPECT_EQ(Node("sales", 49)->parent(), Node("west", 49));
    Select(Node("anna", 4));
    form.TreeViewDragDrop(false, Node("east", 49));
    const auto anna = Cfg().FindMailslot("anna");
    // The change is checked twice, by the group id in the configuration and by the parent in the
    // tree, since the two are separate records of it.
    EXPECT_EQ(anna->MailGroup(), east->m_Id);
    Cfg().ReleaseMailslot(anna);
    EXPECT_EQ(Node("anna", 4)->parent(), Node("east", 49));
    // Nothing drops onto a mailbox from the tree.
    EXPECT_FALSE(form.TreeViewDragOver(false, Node("dora", 4)));
}

TEST_F(ObjectCommandsTest, MessagesDroppedOnAMailboxWaitInThePendingQueueWithASender) {
    Prepare();
    TFormConsole& form = Form();
    storage::TAFSDirectory* anna = Inbox("anna");
    StoreMessage(anna, "first", {"anna@localhost"}, "one");
    StoreMessage(anna, "second", {"anna@localhost"}, "two");
    Select(Node("anna", 4));
    SelectRows();
    QTreeWidgetItem* dora = Node("dora", 4);
    // Messages are accepted from the list; a drop from the tree onto a mailbox is refused, as the
    // group test above shows.
    EXPECT_TRUE(form.TreeViewDragOver(true, dora));
    form.TreeViewDragDrop(true, dora);

    // The entries stay; two copies wait for the router.
    EXPECT_EQ(EntryNames(anna).size(), 2u);
    std::vector<std::string> subjects;
    // Each file in the pending folder is one queued message. The content is read in binary so that
    // the line ends stay as they were written.
    for (const auto& entry : std::filesystem::directory_iterator(m_root + "/mail/pending")) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        platform::TMemoryStream stream;
        stream.WriteText(text.str());
        // Writing leaves the position at the end, so it is set back before the envelope is read
        // from the start.
        stream.SetPosition(0);
        const storage::TStoredEnvelope envelope = storage::ReadStoredEnvelope(stream);
        ASSERT_TRUE(envelope.valid);
        // The envelope names the source mailbox as sender and the target as the only recipient,
        // replacing those the message was stored with.
        EXPECT_EQ(envelope.sender, "anna");
        EXPECT_EQ(envelope.recipients, std::vector<std::string>{"dora"});
        // `Compose` writes no Sender line, so this one comes from the drop. The line breaks on
        // both sides make sure a whole header line is matched and not part of another.
        EXPECT_NE(text.str().find("\r\nSender: " + storage::NormaliseAddress("anna") + "\r\n"),
                  std::string::npos);
        subjects.push_back(text.str().find("Subject: one") != std::string::npos ? "one" : "two");
    }
    // A directory is listed in no fixed order, so the subjects are sorted before they are
    // compared.
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, (std::vector<std::string>{"one", "two"}));
}

// ---- outbox and stores -------------------------------------------------------------------------

TEST_F(ObjectCommandsTest, ClearingHostAssignmentsMergesCopiesButLeavesOneInDelivery) {
    Prepare();
    TFormConsole& form = Form();
    // A copy assigned to a host is named after the message, a tilde and the host with its dot
    // written as an underscore. Two messages with two copies each give one pair that can merge
    // fully and one that cannot.
    StoreMessage(m_outbox, "m1~a_example", {"x@a.example"});
    StoreMessage(m_outbox, "m1~b_example", {"y@b.example"});
    StoreMessage(m_outbox, "m2~a_example", {"p@a.example"});
    StoreMessage(m_outbox, "m2~c_example", {"q@c.example"});
    mail::TOutboundDeliveryBroker& broker = mail::OutboundDeliveryBroker();
    // Taking the copy from the queue puts it in progress, as if its delivery were running. The m1
    // copy queued next is only waiting and may therefore be merged.
    broker.Enqueue("m2~c_example");
    ASSERT_EQ(broker.TakeNext("c_example"), "m2~c_example");
    broker.Enqueue("m1~a_example");

    Select(form.NodeOutgoingMail);
    form.ClearHostAssignments();
    // The broker is shared by the whole process, so the entry is removed here and does not remain
    // for later tests.
    broker.RemoveInProgress("m2~c_example");

    std::vector<std::string> names = EntryNames(m_outbox);
    std::sort(names.begin(), names.end());
    // The two m1 copies became one unassigned m1. Of m2, the copy for a.example lost its host,
    // while the one in delivery kept its name.
    EXPECT_EQ(names, (std::vector<std::string>{"m1", "m2", "m2~c_example"}));
    const auto merged = storage::TMailMessage::CreateFromDirectory(*m_outbox, true, "m1");
    EXPECT_EQ(merged->GetRecipients().GetCount(), 2);
    EXPECT_GE(merged->GetRecipients().IndexOf("x@a.example"), 0);
    EXPECT_GE(merged->GetRecipients().IndexOf("y@b.example"), 0);
    EXPECT_EQ(m_outbox->GetFileAttribute("m1"), 0);
    const auto rest = storage::TMailMessage::CreateFromDirectory(*m_outbox, true, "m2");
    EXPECT_EQ(rest->GetRecipients().GetCount(), 1);
    // The queued copy left the broker's queue.
    const auto queued = broker.CopyList(mail::TOutboundDeliveryBroker::TList::Queued);
    EXPECT_EQ(std::count(queued.begin(), queued.end(), "m1~a_example"), 0);
    // Three entries in the store and three rows: the command has refreshed the list as well.
    EXPECT_EQ(form.RowCount(), 3);
}

TEST_F(ObjectCommandsTest, POP3TagsAndRenamingAnArchiveEntry) {
    Prepare({"--pop3-account", "joe@isp.example"});
    TFormConsole& form = Form();
    form.RebuildPOP3Tree();
    storage::TAFSDirectory* pop3 = m_database->OpenVolumeDirectory("mail\\pop3\\joe@isp.example\\");
    m_opened.emplace_back(m_database.get(), pop3);
    StoreMessage(pop3, "u1", {"joe@isp.example"});
    // The attribute is a set of bits. Starting with two of them shows which ones each command
    // changes and which it leaves alone.
    pop3->SetFileAttribute("u1", mail::kPOP3ToDelete | mail::kPOP3Retrieved);
    Select(Node("joe@isp.example", 53));
    SelectRows();
    form.MarkForDownload();
    EXPECT_EQ(pop3->GetFileAttribute("u1"),
              mail::kPOP3ToDelete | mail::kPOP3Retrieved | mail::kPOP3ToRetrieve);
    form.ClearPOP3Tags();
    // Clearing removes both requests, to delete and to retrieve, but keeps the bit that records
    // that the message has been fetched.
    EXPECT_EQ(pop3->GetFileAttribute("u1"), mail::kPOP3Retrieved);
    // Delete on a POP3 store entry asks nothing and tags it.
    form.DeleteSelection();
    EXPECT_TRUE(Asked().empty());
    EXPECT_EQ(pop3->GetFileAttribute("u1"), mail::kPOP3Retrieved | mail::kPOP3ToDelete);

    // An archive's entries are renamed in place.
    auto docs = std::make_shared<storage::TConfigMailslot>("docs");
    // The type has to be set before the mailslot is added, and the tree rebuilt afterwards, for
    // docs to appear with image 40.
    docs->m_ObjectType = storage::TConfigMailslot::kArchive;
    ASSERT_TRUE(Cfg().AddMailslot(docs));
    form.RebuildMailTree();
    storage::TAFSDirectory* archive = Inbox("docs");
    StoreMessage(archive, "readme", {"docs@localhost"});
    StoreMessage(archive, "faq", {"docs@localhost"});
    Select(Node("docs", 40));
    ASSERT_EQ(form.HeaderClass(), 10);
    // Searched by entry name, because the two entries may be listed in either order.
    int readme = -1;
    for (int i = 0; i < form.RowCount(); ++i)
        if (form.GetRowEntryName(i) == "readme")
            readme = i;
    ASSERT_GE(readme, 0);
    struct Case {
        const char* text;
        const char* question; // nullptr: none
        const char* kept;     // the name the row keeps
    };
    // The first three cases leave the entry under its old name, so the one that really renames has
    // to come last. A change of letter case alone asks nothing, and the entry is still found as
    // readme.
    const Case cases[] = {
        {"README", nullptr, "readme"},
        {"read me", "Invalid characters in the filename", "readme"},
        {"faq", "This filename already exists", "readme"},
        {"manual-1_$", nullptr, "manual-1_$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::size_t asked = Asked().size();
        // An answer is scripted only when a question is expected, since an unused one would be
        // left over for the next question.
        if (c.question != nullptr)
            platform::ui::ScriptNextAnswer(mrOk);
        std::string text = c.text;
        // The text is passed by reference, so a refused edit can put the old name back into it,
        // which is what the row then shows.
        form.ListViewEdited(readme, text);
        ASSERT_EQ(Asked().size(), asked + (c.question != nullptr ? 1 : 0));
        if (c.question != nullptr) {
            EXPECT_EQ(Asked().back().text, c.question);
            EXPECT_EQ(text, c.kept);
        }
        EXPECT_TRUE(archive->FileExists(c.kept));
    }
}

TEST_F(ObjectCommandsTest, TheViewActionShowsTheMessageAndSkipsAnEmptyEntry) {
    Prepare();
    TFormConsole& form = Form();
    storage::TAFSDirectory* anna = Inbox("anna");
    StoreMessage(anna, "full", {"anna@localhost"}, "shown");
    // Created and closed without writing, so the entry appears in the list but holds no message.
    storage::TAFSFile* empty = anna->CreateFile("empty", "", 0);
    ASSERT_NE(empty, nullptr);
    ASSERT_TRUE(anna->CloseFile(empty));
    Select(Node("anna", 4));
    // Counts the open viewer windows, so opening one and opening none can both be checked.
    auto viewers = [] {
        int count = 0;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (dynamic_cast<TFormViewMessage*>(window) != nullptr)
                ++count;
        return count;
    };
    for (int i = 0; i < form.RowCount(); ++i) {
        form.ListView->SetSelected(i, false);
    }
    // There are just two entries, so if one is in row 0 the other is in row 1, and `1 - full` is
    // always the empty one.
    int full = form.GetRowEntryName(0) == "full" ? 0 : 1;
    SelectRows({1 - full});
    form.RunAction();
    EXPECT_EQ(viewers(), 0);
    // The empty row has to be deselected by hand, because the next call only adds to the
    // selection.
    form.ListView->SetSelected(1 - full, false);
    SelectRows({full});
    EXPECT_TRUE(form.MAction->isVisible());
    form.ListViewDblClick();
    EXPECT_EQ(viewers(), 1);

    testing::SaveScreenshot(*form.PopupMenu, "message");
    form.PopupMenu->hide();
    // Back to the tree, so that the second picture shows the pop-up for a mailbox node instead of
    // a message row.
    form.TreeView->setFocus();
    form.UpdateObjectMenus(4);
    testing::SaveScreenshot(*form.PopupMenu, "mailbox");
    form.PopupMenu->hide();
}

} // namespace
} // namespace vorlix::console
