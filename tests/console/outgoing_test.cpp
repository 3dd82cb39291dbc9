// outgoing_test.cpp - the routing table dialog and the outbox dialog: the routes and MX records
// as they are read, the fields of the route being edited (numbers taken only when their field is
// left), moving, adding and deleting routes, expiring records, OK's hand-over to the table (and
// the files written when the router applies it), Cancel, two dialogs confirmed in a row; the
// outbox settings shown and written (the MX bits, the two name-server boxes, the routing rows,
// the relay fields' key filter, the last dispatch), and its report button.
#include "console/poutbox.h"
#include "console/preport.h"
#include "console/propfilter.h"
#include "console/prouting.h"

#include "mail/dns.h"
#include "mail/outroute.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/dates.h"
#include "tests/support/qtfixture.h"

#include <QApplication>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vorlix::console {
namespace {

using mail::TMailRoutingEntry;
using platform::ui::mrOk;

// Answers nothing: the dialogs never look anything up.
class TNoLookup final : public mail::TMXLookup {
public:
    bool LookupMX(const std::string&, const std::vector<std::string>&,
                  std::vector<mail::TMailExchanger>&) override {
        // The output vector is left as it was, so any MX record the table holds in these tests
        // comes from the dynamic routes file and not from a lookup.
        return false;
    }
};

// Each test gets its own three static routes and three MX records on disk, plus a routing table
// over them. The tests lean on the exact order and numbers of these rows: row 1 is the MX route,
// row 2 carries the highest id, and the second record has no host.
class OutgoingDialogsTest : public testing::QtTest {
protected:
    // The order matters: the server configuration is set and both route files are written before
    // the table is built, so the table finds them no matter whether it reads at construction or
    // later.
    OutgoingDialogsTest() {
        runtime::SetServerConfig(&Config());
        m_root = Database().Path();
        // An expiry ahead of the present moment keeps the three records current for as long as the
        // test runs.
        const std::string later = storage::FormatDateTimeDMY(storage::Now() + 10);
        // A line reads as address spec, '=', hosts parted by blanks, then fields parted by
        // semicolons, then '~' and the filter. In the first line the 60 is the retry time in
        // minutes and the closing 7 is the route's id; the tests below check both. The second line
        // is the one with "mx" in place of "A" and the one with a filter.
        Write("configuration/routes/static",
              "one.test=h1.one.test h2.one.test;remote;terminal;A;96;60;24;30;7~\r\n"
              "two.test=ns.two.test;local;fallback;mx;48;15;12;5;8~subject=x\r\n"
              "three.test=h3;remote;terminal;A;96;60;24;30;9~\r\n");
        // Here the hosts are parted by commas, and the expiry follows the semicolon. The record
        // for b.test has an empty host list, which the dialog must show with a different image.
        Write("configuration/routes/dynamic", "a.test=mx.a.test;" + later + "\r\nb.test=;" + later +
                                                  "\r\nc.test=mx1.c.test,mx2.c.test;" + later +
                                                  "\r\n");
        // The table is constructed with a reference to this database, so the database has to exist
        // first.
        m_database = std::make_unique<storage::TAFSDatabase>(m_root);
        m_table =
            std::make_unique<mail::TMailRoutingTable>(*m_database, std::make_unique<TNoLookup>());
    }
    // Tears down in the reverse order of the constructor: the table goes before the database it
    // was built on, and the global configuration pointer is cleared last, before the base fixture
    // is destroyed.
    ~OutgoingDialogsTest() override {
        m_table.reset();
        m_database.reset();
        runtime::SetServerConfig(nullptr);
    }

    // Replaces the whole file and creates missing directories on the way. Binary mode keeps the
    // "\r\n" line ends as written on every platform, and the temporary stream closes at the end of
    // its statement, so the text is on disk when the call returns.
    void Write(const std::string& relative, const std::string& text) {
        const std::filesystem::path path = std::filesystem::path(m_root) / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // Returns the bytes unchanged, line ends included, so two reads can be compared directly. A
    // file that cannot be opened gives an empty string, not an error.
    std::string Read(const std::string& relative) {
        std::ifstream file(std::filesystem::path(m_root) / relative, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // Takes the first column from top to bottom, so one comparison checks both which routes are
    // listed and their order.
    static std::vector<std::string> Specs(const TFormPropertiesRouting& form) {
        std::vector<std::string> specs;
        for (int i = 0; i < form.ListViewStatic->topLevelItemCount(); ++i)
            specs.push_back(form.ListViewStatic->topLevelItem(i)->text(0).toStdString());
        return specs;
    }
    static std::vector<std::string> Domains(const std::vector<mail::TMailRouteMX>& records) {
        std::vector<std::string> domains;
        for (const auto& record : records)
            domains.push_back(record.m_Domain);
        return domains;
    }
    // Qt's setCurrentItem also selects the item unless the view forbids selection. Clearing first
    // makes this row the sole selected one, which the move and delete buttons depend on.
    static void Focus(TFormPropertiesRouting& form, int row) {
        form.ListViewStatic->clearSelection();
        form.ListViewStatic->setCurrentItem(form.ListViewStatic->topLevelItem(row));
    }

    std::string m_root;
    std::unique_ptr<storage::TAFSDatabase> m_database;
    // Declared after the database so that default destruction, too, would release the table first.
    std::unique_ptr<mail::TMailRoutingTable> m_table;
};

TEST_F(OutgoingDialogsTest, TheRoutingDialogShowsTheRoutesAndTheRecords) {
    TFormPropertiesRouting form(*m_table);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Mail Routing Table"));
    EXPECT_EQ(form.HelpTopic(), 30024);
    EXPECT_GE(form.minimumWidth(), platform::ui::ScalePixels(530));
    EXPECT_GE(form.minimumHeight(), platform::ui::ScalePixels(374));
    form.LoadSettings();
    // The rows keep the order of the lines in the file; for a routing table that order is part of
    // the content, hence the buttons that move rows.
    EXPECT_EQ(Specs(form), (std::vector<std::string>{"one.test", "two.test", "three.test"}));
    const QTreeWidgetItem* two = form.ListViewStatic->topLevelItem(1);
    EXPECT_EQ(two->text(1), QStringLiteral("ns.two.test"));
    EXPECT_EQ(two->text(2), QStringLiteral("subject=x"));
    // The kind of route is kept as item data in the role after Qt::UserRole, 1 standing for an MX
    // route. The tests read it there because it is not part of the row's text.
    EXPECT_EQ(two->data(0, Qt::UserRole + 1).toInt(), 1) << "an MX route";
    EXPECT_EQ(Domains(form.Records()), (std::vector<std::string>{"a.test", "b.test", "c.test"}));
    EXPECT_EQ(form.ListViewMX->ItemCount(), 3);
    // The arguments are row, column and the parts wanted: row 2 is c.test and column 1 holds its
    // hosts. The file's "mx1.c.test,mx2.c.test" comes back with a blank after the comma, so the
    // text is rebuilt from a parsed list.
    const TODItemInfo info = form.ListViewMX->GetItemInfo(2, 1, imText | imImage);
    EXPECT_EQ(info.Text, "mx1.c.test, mx2.c.test");
    EXPECT_EQ(info.Image, 3);
    // Row 1 is b.test, the record without hosts. It gets image 4, while c.test with its two hosts
    // gets 3.
    EXPECT_EQ(form.ListViewMX->GetItemInfo(1, 0, imImage).Image, 4);

    // Without a focused row: the defaults, nothing to edit.
    EXPECT_EQ(form.EditedRoute(), nullptr);
    EXPECT_TRUE(form.EditSpec->text().isEmpty());
    EXPECT_EQ(form.EditCache->value(), 1);
    EXPECT_EQ(form.EditFreq->value(), 10);
    EXPECT_EQ(form.EditWaiting->value(), 10);
    EXPECT_EQ(form.EditNotify->value(), 10);
    EXPECT_TRUE(form.CheckBoxTerminal->isChecked());
    EXPECT_FALSE(form.EditSpec->isEnabled());
    EXPECT_FALSE(form.ButtonStaticDelete->isEnabled());
    testing::SaveScreenshot(form, "static");
    // A screenshot catches the current page alone, so the page is switched before the second one.
    form.PageControl->setCurrentWidget(form.TabSheetMX);
    testing::SaveScreenshot(form, "mx");
}

// Text fields and check boxes reach the edited route and its row at once, while the number fields
// wait until the focus leaves them. The test walks through both kinds on the first route, then
// rejects the dialog.
TEST_F(OutgoingDialogsTest, TheFieldsEditTheFocusedRoutesCopy) {
    TFormPropertiesRouting form(*m_table);
    form.LoadSettings();
    // The focus steps below need an active window: without one Qt delivers no focus-in and
    // focus-out events, and the numbers would never be taken over.
    ASSERT_TRUE(ShowActive(form));
    Focus(form, 0);
    ASSERT_NE(form.EditedRoute(), nullptr);
    // The file parts the hosts with a blank, the field shows them with a comma and a blank.
    EXPECT_EQ(form.EditMailHosts->text(), QStringLiteral("h1.one.test, h2.one.test"));
    EXPECT_EQ(form.LabelHosts->text(), QStringLiteral("Mail Hosts"));
    EXPECT_FALSE(form.EditCache->isEnabled()) << "only for an MX route";

    form.EditSpec->setText(QStringLiteral("uno.test"));
    EXPECT_EQ(form.ListViewStatic->topLevelItem(0)->text(0), QStringLiteral("uno.test"));
    // Mixes a comma with a blank and a blank alone as separators. Both must split, and the comma
    // with its blank must not leave an empty host between x.test and y.test.
    form.EditMailHosts->setText(QStringLiteral("x.test, y.test z.test"));
    EXPECT_EQ(form.EditedRoute()->m_Hosts,
              (std::vector<std::string>{"x.test", "y.test", "z.test"}));
    // The route came from the file as an "A" route, so one click turns it into an MX route. The
    // label, the cache field and the row's image all have to follow that single change.
    form.CheckBoxMX->click();
    EXPECT_EQ(form.LabelHosts->text(), QStringLiteral("DNS Machines"));
    EXPECT_TRUE(form.EditCache->isEnabled());
    EXPECT_EQ(form.ListViewStatic->topLevelItem(0)->data(0, Qt::UserRole + 1).toInt(), 1);

    // A number reaches the route only when its field is left.
    form.EditFreq->setFocus(Qt::TabFocusReason);
    // The route still holds the 60 from the file after this call; 45 arrives once the focus moves
    // on to the next field.
    form.EditFreq->setValue(45);
    EXPECT_EQ(form.EditedRoute()->m_RetryMinutes, 60);
    form.EditNotify->setFocus(Qt::TabFocusReason);
    // Lets pending events run so that the focus change has been handled before the route is read
    // again.
    QApplication::processEvents();
    EXPECT_EQ(form.EditedRoute()->m_RetryMinutes, 45);
    form.EditNotify->setValue(3);
    form.EditSpec->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(form.EditedRoute()->m_NotifyHours, 3);
    form.reject();
}

// Selection and focus are separate here: the buttons act on the selected rows, the fields on the
// focused one. The expected lists build on one another, so a step cannot be moved or dropped
// without reworking those after it.
TEST_F(OutgoingDialogsTest, MovingAddingAndDeletingRoutes) {
    TFormPropertiesRouting form(*m_table);
    form.LoadSettings();
    Focus(form, 0);
    form.ButtonStaticUp->click();
    EXPECT_EQ(Specs(form), (std::vector<std::string>{"one.test", "two.test", "three.test"}))
        << "the first row never moves up";
    form.ButtonStaticDown->click();
    EXPECT_EQ(Specs(form), (std::vector<std::string>{"two.test", "one.test", "three.test"}));
    EXPECT_TRUE(form.ListViewStatic->topLevelItem(1)->isSelected());
    EXPECT_EQ(form.EditedRoute()->m_AddressSpec, "one.test") << "the focus moved with it";
    // The first of these clicks takes one.test from row 1 to row 2. The second finds it on the
    // last row and must change nothing.
    form.ButtonStaticDown->click();
    form.ButtonStaticDown->click();
    EXPECT_EQ(Specs(form), (std::vector<std::string>{"two.test", "three.test", "one.test"}));

    // A selected block moves as a block, and stays where it cannot move.
    form.ListViewStatic->clearSelection();
    form.ListViewStatic->topLevelItem(0)->setSelected(true);
    form.ListViewStatic->topLevelItem(1)->setSelected(true);
    // The block starts at row 0, so it has nowhere to go. Its rows must not swap among themselves
    // either: two.test stays ahead of three.test.
    form.ButtonStaticUp->click();
    EXPECT_EQ(Specs(form), (std::vector<std::string>{"two.test", "three.test", "one.test"}));
    // Rows 0 and 1 move down together past one.test, giving one, two, three. The selection travels
    // along to rows 1 and 2, which puts the block at the bottom, where the next click has no
    // effect.
    form.ButtonStaticDown->click();
    EXPECT_EQ(Specs(form), (std::vector<std::string>{"one.test", "two.test", "three.test"}));
    EXPECT_TRUE(form.ListViewStatic->topLevelItem(1)->isSelected());
    EXPECT_TRUE(form.ListViewStatic->topLevelItem(2)->isSelected());
    form.ButtonStaticDown->click();
    EXPECT_EQ(Specs(form), (std::vector<std::string>{"one.test", "two.test", "three.test"}));

    form.ButtonStaticAdd->click();
    ASSERT_EQ(form.ListViewStatic->topLevelItemCount(), 4);
    // Adding also moves the focus to the new row, so the edited route is the new one without a
    // further click.
    const TMailRoutingEntry* added = form.EditedRoute();
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->m_AddressSpec, "*");
    // 7, 8 and 9 are taken by the routes in the file. 0 and 1 are refused as well, so a new
    // route's id stands apart from those values too.
    for (std::int32_t id : {7, 8, 9, 0, 1})
        EXPECT_NE(added->m_Id, id);

    form.ListViewStatic->clearSelection();
    form.ListViewStatic->topLevelItem(0)->setSelected(true);
    // Rows 0 and 3 do not touch, so removing the first shifts the index of the second. Both must
    // still go, leaving two.test and three.test.
    form.ListViewStatic->topLevelItem(3)->setSelected(true);
    EXPECT_TRUE(form.ButtonStaticDelete->isEnabled());
    form.ButtonStaticDelete->click();
    EXPECT_EQ(Specs(form), (std::vector<std::string>{"two.test", "three.test"}));
}

// Follows an edit through its two stages: OK leaves it pending in the table with the file
// untouched, and ApplyPendingEdits then updates the cache and writes both files.
TEST_F(OutgoingDialogsTest, OKHandsTheRoutesAndExpiriesOverAndTheRouterWritesThem) {
    const std::string staticBefore = Read("configuration/routes/static");
    TFormPropertiesRouting form(*m_table);
    form.LoadSettings();
    form.ButtonStaticAdd->click();
    form.EditSpec->setText(QStringLiteral("new.test"));
    form.EditMailHosts->setText(QStringLiteral("127.0.0.1:2525"));
    // Picks a.test and c.test, leaving b.test between them, so the removal has to cope with rows
    // that are not adjacent.
    form.ListViewMX->SetSelected(0, true);
    form.ListViewMX->SetSelected(2, true);
    form.ButtonExpireClick();
    EXPECT_EQ(Domains(form.Records()), std::vector<std::string>{"b.test"});
    EXPECT_EQ(form.ListViewMX->ItemCount(), 1);
    // ApplySettings asks a question through a message box, so the answer must be queued before the
    // call.
    platform::ui::ScriptNextAnswer(mrOk);
    form.ApplySettings();
    EXPECT_EQ(Asked().back().text, kRoutingChangesLater);
    EXPECT_TRUE(m_table->HasPendingEdits());
    EXPECT_EQ(Read("configuration/routes/static"), staticBefore) << "nothing before the router";

    m_table->ApplyPendingEdits();
    const std::string written = Read("configuration/routes/static");
    // The port must survive the way from the field to the file: the host is expected whole, up to
    // the semicolon that ends the host list.
    EXPECT_NE(written.find("new.test=127.0.0.1:2525;"), std::string::npos) << written;
    EXPECT_EQ(Domains(m_table->MXCache()), std::vector<std::string>{"b.test"});
    EXPECT_EQ(Read("configuration/routes/dynamic").find("a.test"), std::string::npos);
}

TEST_F(OutgoingDialogsTest, ExpiringAndCancellingChangesNothing) {
    // A zero timer fires once an event loop runs, which here is the one inside Execute. It has to
    // be set beforehand because Execute does not return until the dialog closes; by then the form
    // is the active modal widget.
    QTimer::singleShot(0, [] {
        auto* form = dynamic_cast<TFormPropertiesRouting*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        form->ListViewMX->SetSelected(0, true);
        form->ButtonExpire->click();
        form->ButtonCancel->click();
    });
    TFormPropertiesRouting form(*m_table);
    EXPECT_FALSE(form.Execute());
    EXPECT_FALSE(m_table->HasPendingEdits());
    // The expired row had left the dialog's own list, yet the table still holds all three records
    // after Cancel.
    EXPECT_EQ(m_table->MXCache().size(), 3u);
}

TEST_F(OutgoingDialogsTest, TwoDialogsConfirmedInARowApplyBothDialogsExpiries) {
    for (int record : {0, 1}) {
        TFormPropertiesRouting form(*m_table);
        form.LoadSettings();
        EXPECT_EQ(form.Records().size(), 3u - static_cast<unsigned>(record))
            << "a record waiting for expiry is not listed again";
        form.ListViewMX->SetSelected(0, true);
        form.ButtonExpireClick();
        platform::ui::ScriptNextAnswer(mrOk);
        form.ApplySettings();
    }
    m_table->ApplyPendingEdits();
    EXPECT_EQ(Domains(m_table->MXCache()), std::vector<std::string>{"c.test"});
}

TEST_F(OutgoingDialogsTest, TheFilterButtonEditsTheRoutesFilter) {
    TFormPropertiesRouting form(*m_table);
    form.LoadSettings();
    Focus(form, 2);
    std::string title;
    // The button opens a modal editor, so the handler must be queued before the click. It copies
    // the title out while the editor exists and then rejects it; without that the click would not
    // return.
    QTimer::singleShot(0, [&title] {
        QWidget* editor = QApplication::activeModalWidget();
        ASSERT_NE(editor, nullptr);
        title = editor->windowTitle().toStdString();
        dynamic_cast<TPropertyDialog&>(*editor).reject();
    });
    form.ButtonFilter->click();
    EXPECT_NE(title.find("Mail route for three.test"), std::string::npos) << title;
}

// ---- the outbox dialog ------------------------------------------------------------------------

TEST_F(OutgoingDialogsTest, TheOutboxDialogShowsTheSettings) {
    Config().ChangeSettings([](storage::TServerSettings& s) {
        s.m_RemoteSMTP = "relay.example.com";
        s.m_BackupSMTP = "backup.example.com";
        s.m_LastDispatch = 0;
        // Bit 0x04 is the single-server box and 0x10 the choice of another name server. With bit
        // 0x08 clear and a box bit set, the dialog must come up on the partial choice.
        s.m_MXOption = 0x04 | 0x10;
        s.m_MXTTL = 12;
        s.m_MXHost = "192.0.2.53";
        s.m_RoutingTable = {"*.a.test=mail.a.test"};
        s.m_LocalRoutingTable = {"*.lan=gw.lan"};
        s.m_MaxDeliveryThreads = 7;
    });
    TFormPropertiesOutbox form(Config());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Outbox Properties"));
    form.LoadSettings();
    // A last dispatch of 0 means that there has been none, so a fixed text is shown in place of a
    // date.
    EXPECT_EQ(form.LabelLastDate->text(), QString::fromLatin1(kNoMessagesDispatched));
    EXPECT_EQ(form.EditRemoteSMTP->text(), QStringLiteral("relay.example.com"));
    EXPECT_TRUE(form.RadioMXPartial->isChecked());
    EXPECT_TRUE(form.CheckMXSingle->isChecked());
    EXPECT_FALSE(form.CheckMXPriority->isChecked());
    EXPECT_TRUE(form.CheckMXPriority->isEnabled());
    EXPECT_TRUE(form.RadioMXOther->isChecked());
    EXPECT_TRUE(form.ComboMXHost->isEnabled());
    // The same stored address also fills the name-server box on the other page.
    EXPECT_EQ(form.ComboDNS->currentText(), QStringLiteral("192.0.2.53"));
    std::vector<std::string> servers;
    // The list depends on the machine, so the expected count is asked for at run time. The stored
    // address appears as the box's text without adding an entry to the list.
    mail::GetSystemDNSServers(servers);
    EXPECT_EQ(form.ComboDNS->count(), static_cast<int>(servers.size()));
    EXPECT_EQ(form.EditMXTTL->value(), 12);
    EXPECT_EQ(form.EditMaxThreads->value(), 7);
    // One list shows both routing tables, the remote row first and the local one after it. Image 1
    // marks the local row, which is how the two can be told apart.
    ASSERT_EQ(form.ListRouting->topLevelItemCount(), 2);
    EXPECT_EQ(form.ListRouting->topLevelItem(1)->text(0), QStringLiteral("*.lan"));
    EXPECT_EQ(form.ListRouting->topLevelItem(1)->text(1), QStringLiteral("gw.lan"));
    EXPECT_EQ(TFormPropertiesOutbox::RowImage(form.ListRouting->topLevelItem(1)), 1);
    EXPECT_TRUE(form.LabelCap2->text().contains(QStringLiteral("Vorlix! can determine")));
    for (QWidget* page :
         {form.TabSheetRemote, form.TabSheetMX, form.TabSheetRouting, form.TabSheetDelivery}) {
        form.PageControl->setCurrentWidget(page);
        // Drops the first eight characters, the length of "TabSheet", so that an object name such
        // as TabSheetRemote would give "remote".
        testing::SaveScreenshot(form, page->objectName().mid(8).toLower().toStdString());
    }

    Config().ChangeSettings([](storage::TServerSettings& s) {
        s.m_LastDispatch = storage::EncodeDate(2026, 3, 4) + storage::EncodeTime(5, 6, 7, 0);
    });
    // The form is still the same one, so a second load must replace the earlier text. Date and
    // time are stored as one sum and are split again for display.
    form.LoadSettings();
    EXPECT_EQ(form.LabelLastDate->text(), QStringLiteral("Wednesday, March 4, 2026 at 05:06:07"));
}

TEST_F(OutgoingDialogsTest, TheMXChoicesAreWrittenInTheirOrder) {
    struct Case {
        const char* name;
        // A pointer to member, because the form is built anew for each case and its buttons do not
        // exist when the table is written.
        QRadioButton* TFormPropertiesOutbox::*when;
        bool priority;
        bool single;
        bool other;
        std::int32_t expected;
    };
    using F = TFormPropertiesOutbox;
    // Priority is 0x02, single 0x04, always 0x08 and another server 0x10. Always brings both box
    // bits along even when the boxes are clear: 0x08 + 0x04 + 0x02 = 0x0E, and 0x1E with another
    // server. Never drops them even when the boxes are checked, so only 0x10 is left.
    for (const Case& c : {Case{"always", &F::RadioMXAlways, false, false, false, 0x0E},
                          Case{"always other", &F::RadioMXAlways, true, false, true, 0x1E},
                          Case{"partial none", &F::RadioMXPartial, false, false, false, 0},
                          Case{"partial priority", &F::RadioMXPartial, true, false, false, 0x2},
                          Case{"partial both", &F::RadioMXPartial, true, true, false, 0x6},
                          Case{"never other", &F::RadioMXNever, true, true, true, 0x10}}) {
        SCOPED_TRACE(c.name);
        TFormPropertiesOutbox form(Config());
        // Loads what the case before has saved. Every control that takes part in the value is
        // therefore set below, whichever state it came up in.
        form.LoadSettings();
        (form.*c.when)->click();
        // setChecked works on a disabled box too, where click would do nothing; the radio choice
        // may have disabled it.
        form.CheckMXPriority->setChecked(c.priority);
        form.CheckMXSingle->setChecked(c.single);
        (c.other ? form.RadioMXOther : form.RadioMXDefault)->click();
        form.ApplySettings();
        EXPECT_EQ(Config().Settings()->m_MXOption, c.expected);
    }
}

TEST_F(OutgoingDialogsTest, TheDeliveryPagesNameServerDecides) {
    Config().ChangeSettings([](storage::TServerSettings& s) { s.m_MXHost = "192.0.2.1"; });
    TFormPropertiesOutbox form(Config());
    form.LoadSettings();
    form.RadioMXOther->click();
    form.ComboMXHost->setEditText(QStringLiteral("192.0.2.99"));
    form.ApplySettings();
    EXPECT_EQ(Config().Settings()->m_MXHost, "192.0.2.1");
    EXPECT_TRUE(Config().Saved());
}

TEST_F(OutgoingDialogsTest, TheRelayFieldsRefuseAColonAndTheRoutingRowsAreWrittenBack) {
    // The mailslot has to be in the configuration before LoadSettings, which fills the forwarding
    // box with the names found there.
    auto box = std::make_shared<storage::TConfigMailslot>("copies");
    ASSERT_TRUE(Config().AddMailslot(box));
    TFormPropertiesOutbox form(Config());
    form.LoadSettings();
    ASSERT_TRUE(ShowActive(form));
    form.EditRemoteSMTP->clear();
    form.EditRemoteSMTP->setFocus(Qt::TabFocusReason);
    // Typed key by key, because the filter acts on key presses. The colon alone is dropped and the
    // digits after it stay, so the text ends in "example25".
    QTest::keyClicks(form.EditRemoteSMTP, QStringLiteral("mail.isp.example:25"));
    EXPECT_EQ(form.EditRemoteSMTP->text(), QStringLiteral("mail.isp.example25"));

    EXPECT_NE(form.ComboForward->findText(QStringLiteral("copies")), -1);
    form.CheckForward->click();
    form.ComboForward->setEditText(QStringLiteral("copies"));

    EXPECT_FALSE(form.EditRoutingAddress->isEnabled());
    // The new row becomes the selected one, which enables the fields and fills them with the
    // sample address.
    form.ButtonAddRouteClick();
    EXPECT_TRUE(form.EditRoutingAddress->isEnabled());
    EXPECT_EQ(form.EditRoutingAddress->text(),
              QString::fromLatin1(TFormPropertiesOutbox::kSampleAddress));
    form.EditRoutingAddress->setText(QStringLiteral("*.b.test"));
    form.EditRoutingHost->setText(QStringLiteral("mail.b.test"));
    form.CheckRoutingLocal->click();
    // The second row starts out with its own sample values, so the host typed next must not touch
    // the first row.
    form.ButtonAddRouteClick();
    form.EditRoutingHost->setText(QStringLiteral("other.test"));
    form.ListRouting->selectAll();
    EXPECT_FALSE(form.EditRoutingAddress->isEnabled()) << "only with exactly one row";
    // With two rows selected the fields are disabled but keep showing a row's values, here those
    // of the first.
    EXPECT_EQ(form.EditRoutingAddress->text(), QStringLiteral("*.b.test"));
    form.ListRouting->clearSelection();
    // Removes the second row. What is left is the one marked local, so the local table gets a
    // single line and the other table must be written empty.
    form.ListRouting->topLevelItem(1)->setSelected(true);
    form.ButtonDeleteRoute->click();
    form.ApplySettings();
    const auto s = Config().Settings();
    EXPECT_EQ(s->m_RemoteSMTP, "mail.isp.example25");
    EXPECT_TRUE(s->m_OutgoingForward);
    EXPECT_EQ(s->m_OutgoingForwardUser, "copies");
    EXPECT_EQ(s->m_LocalRoutingTable, storage::TConfigLines{"*.b.test=mail.b.test"});
    EXPECT_TRUE(s->m_RoutingTable.empty());
    // ApplySettings has already stored the settings, so rejecting here merely closes the window
    // shown above.
    form.reject();
}

// The report dialog saves on its own OK: the recipient is in the configuration although the outbox
// dialog itself is not confirmed.
TEST_F(OutgoingDialogsTest, DeliveryFailureReportsOpenTheReportDialogOnTheDeliveryReport) {
    TFormPropertiesOutbox form(Config());
    form.LoadSettings();
    QString description;
    QTimer::singleShot(0, [&description] {
        auto* report = dynamic_cast<TFormPropertiesReport*>(QApplication::activeModalWidget());
        ASSERT_NE(report, nullptr);
        // Copied while the report dialog is open, since the check runs after the click has
        // returned and the dialog is gone.
        description = report->LabelDescription->text();
        report->EditRecipient->setText(QStringLiteral("failures@example.com"));
        report->ButtonOK->click();
    });
    form.ButtonReport->click();
    EXPECT_TRUE(description.contains(QStringLiteral("delivery failures")));
    const auto recipient = Config().WithObjects([](const storage::TConfigObjects& objects) {
        return objects.m_DeliveryReport->m_Recipient;
    });
    EXPECT_EQ(recipient, "failures@example.com");
}

} // namespace
} // namespace vorlix::console
