// svcmgr_test.cpp - the Service Manager, the firewall dialog and the service property dialogs
// on a real configuration, driven through their controls: the working copy (Cancel leaves the
// configuration's list alone, OK replaces it in row order with identities kept and new
// versions for edited services), adding with a cancelled dialog, removing a selection after one
// question; the firewall's in-place edits and its two refusals; the access radios and the
// firewall memo's rules per dialog, a stored number outside a spin kept, the gateway's
// directory, and the tunnel's dial-up settings kept on Cancel.
#include "console/pfirewal.h"
#include "console/pgatesvc.h"
#include "console/pnntpsvc.h"
#include "console/ppop3svc.h"
#include "console/pprxysvc.h"
#include "console/psmtpsvc.h"
#include "console/svcmgr.h"

#include "mail/smtplis.h"
#include "runtime/listener.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "runtime/sockthr.h"
#include "storage/afs.h"
#include "storage/configschedule.h"
#include "storage/mailenv.h"
#include "storage/services.h"
#include "tests/runtime/listenertestsupport.h"
#include "tests/support/qtfixture.h"

#include <QApplication>
#include <QTimer>

#include <cstdlib>
#include <functional>

#include <memory>
#include <string>
#include <vector>

namespace vorlix::console {
namespace {

using storage::kServiceFinger;
using storage::kServiceHTTP;
using storage::kServiceLog;
using storage::TServiceConfig;

// The kinds and ports of a service list.
std::vector<std::string> Describe(const storage::TServiceList& list) {
    // Each row reads kind, colon, port, for example "0:25" for the SMTP service. The order of the
    // list is kept, so a comparison also catches a reordering.
    std::vector<std::string> rows;
    for (const auto& service : list.m_Items) {
        rows.push_back(std::to_string(service->Kind()) + ":" + service->m_Port);
    }
    return rows;
}

// Every service dialog is replaced by a function that records the kind and answers from a queue,
// so the manager's own handling of rows is tested without modal windows. Those functions capture
// the fixture, which is why the destructor takes all eight out again.
class ServiceManagerTest : public testing::QtTest {
protected:
    ServiceManagerTest() {
        // Dialogs that answer as a person would, recording what they were given.
        for (std::int32_t kind = 0; kind < 8; ++kind) {
            SetServiceDialog(kind, [this](TServiceConfig& config) {
                m_edited.push_back(config.Kind());
                // A queued Cancel is used up and returns before the service is touched, as a
                // cancelled dialog would. Once the queue is empty, each further dialog answers OK.
                if (!m_answers.empty() && !m_answers.front()) {
                    m_answers.erase(m_answers.begin());
                    return false;
                }
                if (!m_answers.empty()) {
                    m_answers.erase(m_answers.begin());
                }
                // A port set by the test goes into every service edited from then on, so it is set
                // just before the edit it is meant for.
                if (!m_newPort.empty()) {
                    config.m_Port = m_newPort;
                }
                // An accepted edit gives the service a new version even when no value changed. The
                // manager's tests tell edited rows from untouched ones by it.
                config.NewVersion();
                return true;
            });
        }
    }
    ~ServiceManagerTest() override {
        for (std::int32_t kind = 0; kind < 8; ++kind) {
            SetServiceDialog(kind, nullptr);
        }
    }

    // The copy is made inside the callback, while the configuration lends out its objects. A test
    // can hold on to it and compare it with the list stored later.
    storage::TServiceList Stored() {
        return Config().WithObjects([](const storage::TConfigObjects& o) {
            return storage::TServiceList(*o.m_ServiceList);
        });
    }

    std::vector<std::int32_t> m_edited;
    std::vector<bool> m_answers; // true: OK, false: Cancel; empty: OK
    std::string m_newPort;
};

TEST_F(ServiceManagerTest, TheFormAsItIsMade) {
    TFormServices form(Config());
    form.LoadSettings();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Service Manager"));
    EXPECT_EQ(form.HelpTopic(), 30100);
    EXPECT_TRUE(form.LabelCap->text().contains(QStringLiteral("Vorlix!")));
    // A fresh configuration brings three services: SMTP on 25, POP3 on 110 and NNTP on 119. The
    // row numbers in the tests below build on that order.
    ASSERT_EQ(form.RowCount(), 3);
    EXPECT_EQ(form.ListViewServices->topLevelItem(0)->text(0),
              QStringLiteral("Mail Server (SMTP)"));
    EXPECT_EQ(form.ListViewServices->topLevelItem(1)->text(1), QStringLiteral("110"));
    // The menu lists the kinds in numerical order, so other tests use a kind constant directly as
    // the index of its action.
    const auto actions = form.MenuAdd->actions();
    ASSERT_EQ(actions.size(), 8);
    EXPECT_EQ(actions[4]->text(), QStringLiteral("Gateway Services (KA9Q/Pegasus)"));
    EXPECT_EQ(actions[7]->text(), QStringLiteral("User Information Server (Finger)"));
    // Without a current row the buttons have no service to act on. Making a row current is enough
    // to enable all three.
    EXPECT_FALSE(form.ButtonRemove->isEnabled());
    form.ListViewServices->setCurrentItem(form.ListViewServices->topLevelItem(2));
    EXPECT_TRUE(form.ButtonRemove->isEnabled());
    EXPECT_TRUE(form.ButtonProperties->isEnabled());
    EXPECT_TRUE(form.ButtonCopy->isEnabled());
}

TEST_F(ServiceManagerTest, CancelLeavesTheConfigurationsListAlone) {
    const auto before = Describe(Stored());
    TFormServices form(Config());
    form.LoadSettings();
    // One Cancel is queued, for the first dialog only. The finger service and the copy that follow
    // are therefore accepted.
    m_answers = {false};
    form.MenuAdd->actions()[kServiceLog]->trigger(); // its dialog cancelled: nothing listed
    EXPECT_EQ(form.RowCount(), 3);
    form.MenuAdd->actions()[kServiceFinger]->trigger();
    EXPECT_EQ(form.RowCount(), 4);
    // The row uses the wording "Service" where the menu entry says "Server", so the two texts
    // cannot be compared with each other.
    EXPECT_EQ(form.ListViewServices->topLevelItem(3)->text(0),
              QStringLiteral("User Information Service (Finger)"));
    form.ListViewServices->setCurrentItem(form.ListViewServices->topLevelItem(0));
    // Copying opens the dialog on the new service. That is where the final 0 in the recorded kinds
    // comes from, after 6 for the cancelled log service and 7 for finger.
    form.ButtonCopyClick();
    EXPECT_EQ(form.RowCount(), 5);
    platform::ui::ScriptNextAnswer(platform::ui::mrYes);
    form.ButtonRemoveClick();
    EXPECT_EQ(form.RowCount(), 4);
    // By now the working list has gained two services and lost one. None of that may reach the
    // configuration.
    form.ButtonCancel->click();
    EXPECT_EQ(Describe(Stored()), before);
    EXPECT_EQ(m_edited, (std::vector<std::int32_t>{6, 7, 0}));
}

TEST_F(ServiceManagerTest, OKReplacesTheListInRowOrderKeepingIdentities) {
    const storage::TServiceList before = Stored();
    TFormServices form(Config());
    form.LoadSettings();
    // Two SMTP services may share a port: nothing here stops it.
    form.ListViewServices->setCurrentItem(form.ListViewServices->topLevelItem(0));
    // The copy is appended as the last row and made before the new port is set, so it keeps port
    // 25.
    form.ButtonCopyClick();
    // Properties: the new port shows in the row.
    m_newPort = "2626";
    form.ListViewServices->setCurrentItem(form.ListViewServices->topLevelItem(1));
    form.ButtonPropertiesClick();
    EXPECT_EQ(form.ListViewServices->topLevelItem(1)->text(1), QStringLiteral("2626"));
    // This is what OK does to the configuration, called directly so that the form need not be
    // shown.
    form.ApplySettings();

    const storage::TServiceList after = Stored();
    EXPECT_EQ(Describe(after), (std::vector<std::string>{"0:25", "1:2626", "2:119", "0:25"}));
    // An untouched service keeps identity and version. An edited one keeps its identity but gets a
    // new version, so a change can be told apart from a different service.
    EXPECT_EQ(after.m_Items[0]->m_IdentityId, before.m_Items[0]->m_IdentityId);
    EXPECT_EQ(after.m_Items[0]->m_VersionId, before.m_Items[0]->m_VersionId);
    EXPECT_EQ(after.m_Items[1]->m_IdentityId, before.m_Items[1]->m_IdentityId);
    EXPECT_NE(after.m_Items[1]->m_VersionId, before.m_Items[1]->m_VersionId);
    // The configuration holds copies, not the dialog's rows.
    EXPECT_NE(after.m_Items[1].get(), form.RowConfig(1).get());
    // Applying changes the configuration in memory and leaves it marked as unsaved.
    EXPECT_FALSE(Config().Saved());
}

TEST_F(ServiceManagerTest, ThreeSelectedServicesGoAfterOneQuestion) {
    TFormServices form(Config());
    form.LoadSettings();
    // The first answer is No, which keeps all three rows and leaves the selection in place for the
    // second click.
    form.ListViewServices->selectAll();
    platform::ui::ScriptNextAnswer(platform::ui::mrNo);
    form.ButtonRemove->click();
    EXPECT_EQ(form.RowCount(), 3);
    platform::ui::ScriptNextAnswer(platform::ui::mrYes);
    form.ButtonRemove->click();
    EXPECT_EQ(form.RowCount(), 0);
    // Two clicks produced two questions, although three rows were selected each time. The question
    // is asked per click and not per service.
    ASSERT_EQ(Asked().size(), 2u);
    EXPECT_EQ(Asked()[1].text, kRemoveServicesQuestion);
    EXPECT_FALSE(form.ButtonRemove->isEnabled());
    form.ApplySettings();
    // A list without any service is accepted and stored as it is.
    EXPECT_TRUE(Stored().m_Items.empty());
}

TEST_F(ServiceManagerTest, TheHTTPServiceDialogAnswersCancelUntilItIsBuilt) {
    // Takes out the function that the fixture registered for this kind. With no dialog to open,
    // adding ends as if it had been cancelled and no row appears.
    SetServiceDialog(kServiceHTTP, nullptr);
    TFormServices form(Config());
    form.LoadSettings();
    form.MenuAdd->actions()[kServiceHTTP]->trigger();
    EXPECT_EQ(form.RowCount(), 3);
}

TEST_F(ServiceManagerTest, Screenshots) {
    if (testing::ScreenshotFolder().empty()) {
        GTEST_SKIP() << "pictures are taken under Xvfb";
    }
    TFormServices form(Config());
    form.LoadSettings();
    testing::SaveScreenshot(form);
    // popup() returns at once, where exec() would block. Events are then processed so that the
    // menu is painted before the picture is taken.
    form.MenuAdd->popup(form.ButtonAdd->mapToGlobal(QPoint(0, form.ButtonAdd->height())));
    QCoreApplication::processEvents();
    // The menu can reach beyond the form, so the picture covers both rectangles and a margin of 4
    // pixels on each side.
    const QRect area = form.frameGeometry().united(form.MenuAdd->geometry()).adjusted(-4, -4, 4, 4);
    // The menu is a window of its own and would be missing from a picture of the form. Window 0
    // stands for the whole screen, from which the area is cut.
    QPixmap picture = form.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    picture.save(QString::fromStdString(testing::ScreenshotFolder() + "/FormServices-add.png"));
    form.MenuAdd->hide();
    form.hide();
}

// ---- The firewall ------------------------------------------------------------------------------

class FirewallTest : public testing::QtTest {
protected:
    // Two general patterns and one for POP3 give two tabs different contents, so a mix-up between
    // the lists would show.
    FirewallTest() {
        Config().ChangeSettings([](storage::TServerSettings& s) {
            s.m_FWEnable = true;
            s.m_FWGlobal = {"192.168.1.*", "10.*.*.*"};
            s.m_FWPOP3 = {"127.0.0.1"};
        });
    }
};

TEST_F(FirewallTest, EntriesAddedEditedDeletedAndStored) {
    TFormPropertiesFirewall form(Config());
    form.LoadSettings();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Network Firewall"));
    EXPECT_EQ(form.HelpTopic(), 21800);
    EXPECT_TRUE(form.CheckEnable->isChecked());
    EXPECT_EQ(ListViewLines(form.CurrentList()),
              (std::vector<std::string>{"192.168.1.*", "10.*.*.*"}));

    form.ButtonAdd->click();
    // "New" appends an entry at the end, filled with the loopback address, which is then edited in
    // place.
    EXPECT_EQ(form.CurrentList()->count(), 3);
    EXPECT_EQ(form.CurrentList()->item(2)->text(), QStringLiteral("127.0.0.1"));

    struct Case {
        const char* text;
        const char* refusal; // nullptr: accepted
    };
    const Case cases[] = {
        {"10.0.0", kFirewallNotDotted},
        {"10.0.x.1", kFirewallNotNumbers},
        {"~10.0.0.1", kFirewallNotNumbers},
        {"300.1.2.999", nullptr},
        {"172.16.*.*", nullptr},
    };
    QListWidgetItem* item = form.CurrentList()->item(2);
    // Holds the last text that was accepted. After a refusal the entry must show this again, not
    // what was typed.
    std::string accepted = "127.0.0.1";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::size_t asked = Asked().size();
        if (c.refusal != nullptr) {
            platform::ui::ScriptNextAnswer(platform::ui::mrOk);
        }
        // Setting the text triggers the check within this call, so the answer has to be scripted
        // beforehand and the result can be read straight after.
        item->setText(QString::fromLatin1(c.text));
        if (c.refusal != nullptr) {
            ASSERT_EQ(Asked().size(), asked + 1);
            EXPECT_EQ(Asked().back().text, c.refusal);
            EXPECT_EQ(Asked().back().caption, "Error");
        } else {
            EXPECT_EQ(Asked().size(), asked);
            accepted = c.text;
        }
        EXPECT_EQ(item->text().toStdString(), accepted);
    }

    // The POP3 tab: its own list; Delete removes the selection, Clear All empties it.
    form.PageControl->setCurrentIndex(2);
    // CurrentList() follows the tab in front, so the same buttons and menu entries now act on the
    // POP3 list.
    EXPECT_EQ(ListViewLines(form.CurrentList()), (std::vector<std::string>{"127.0.0.1"}));
    form.MNewEntry->trigger();
    // Adding may have selected the new entry. Clearing first leaves just the original selected, so
    // one of the two entries goes and the other remains.
    form.CurrentList()->clearSelection();
    form.CurrentList()->item(0)->setSelected(true);
    form.ButtonDelete->click();
    EXPECT_EQ(form.CurrentList()->count(), 1);
    form.PageControl->setCurrentIndex(4);
    // Two entries are added so that "Clear All" has something to remove.
    form.MNewEntry->trigger();
    form.MNewEntry->trigger();
    form.MClearAll->trigger();
    EXPECT_EQ(form.CurrentList()->count(), 0);
    form.MExport->trigger();
    form.MImport->trigger();
    form.CheckEnable->setChecked(false);
    form.ApplySettings();

    const auto s = Config().Settings();
    EXPECT_FALSE(s->m_FWEnable);
    // The third entry holds the last text accepted in the loop above, not the loopback address it
    // began with.
    EXPECT_EQ(s->m_FWGlobal, (std::vector<std::string>{"192.168.1.*", "10.*.*.*", "172.16.*.*"}));
    EXPECT_EQ(s->m_FWPOP3, (std::vector<std::string>{"127.0.0.1"}));
    EXPECT_TRUE(s->m_FWFinger.empty());
}

TEST_F(FirewallTest, CancelChangesNothingAndOKIsNotTheDefaultInTheLists) {
    TFormPropertiesFirewall form(Config());
    form.LoadSettings();
    // Keyboard focus needs an active window. The events processed after each change of focus let
    // the form react to it.
    ASSERT_TRUE(ShowActive(form));
    form.CheckEnable->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(form.ButtonOK->isDefault());
    form.CurrentList()->setFocus();
    QApplication::processEvents();
    // Enter presses a dialog's default button. Taking that role from OK while a list has the focus
    // keeps Enter from closing the dialog in the middle of an edit.
    EXPECT_FALSE(form.ButtonOK->isDefault());
    QTest::keyClick(form.CurrentList(), Qt::Key_Insert);
    EXPECT_EQ(form.CurrentList()->count(), 3);
    form.ButtonCancel->click();
    // The Insert key had put a third entry into the form's list. The configuration still holds
    // two.
    EXPECT_EQ(Config().Settings()->m_FWGlobal.size(), 2u);
}

// ---- The service dialogs
// --------------------------------------------------------------------------

class ServiceDialogTest : public testing::QtTest {};

TEST_F(ServiceDialogTest, TheSMTPDialogOffersModeThreeAndKeepsTheMemoEditable) {
    storage::TSMTPServiceConfig config;
    // Mode 3 exists only in the SMTP dialog, as a radio button the POP3 dialog does not have. Its
    // firewall patterns stay editable, as they do in the LAN mode.
    config.m_AccessMode = 3;
    config.m_Firewall.m_Patterns = {"~10.*.*.*", "*.*.*.*"};
    config.m_SizeLimitKB = 2;
    const std::int32_t version = config.m_VersionId;
    TFormPropertiesSMTPService form(config);
    form.LoadSettings();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("SMTP Service"));
    ASSERT_NE(form.RadioAccessPOP3, nullptr);
    EXPECT_TRUE(form.RadioAccessPOP3->isChecked());
    EXPECT_TRUE(form.MemoFirewall->isEnabled());
    form.RadioAccessLAN->click();
    EXPECT_TRUE(form.MemoFirewall->isEnabled());
    // Access for all makes the patterns irrelevant and greys the memo. Going back to the LAN below
    // enables it again, with the patterns still there to be stored.
    form.RadioAccessAll->click();
    EXPECT_FALSE(form.MemoFirewall->isEnabled());
    form.RadioAccessLAN->click();
    EXPECT_EQ(form.PageControl->tabText(2), QStringLiteral("Large Message Safety"));
    form.CheckHardKill->setChecked(true);
    form.MemoWhiteList->setPlainText(QStringLiteral("*@example.org"));
    form.EditPort->setText(QStringLiteral("2525"));
    form.ApplySettings();
    EXPECT_EQ(config.m_AccessMode, 1);
    EXPECT_EQ(config.m_Port, "2525");
    EXPECT_TRUE(config.m_LargeMessageSafety);
    EXPECT_EQ(config.m_SizeLimitKB, 2); // shown as 5, untouched: kept
    EXPECT_EQ(config.m_WhiteList, (std::vector<std::string>{"*@example.org"}));
    EXPECT_EQ(config.m_Firewall.m_Patterns, (std::vector<std::string>{"~10.*.*.*", "*.*.*.*"}));
    // Applying renews the version, by which an edited service is recognised.
    EXPECT_NE(config.m_VersionId, version);
}

TEST_F(ServiceDialogTest, ThePOP3DialogHasNoModeThreeAndGreysTheMemoOnTheLAN) {
    storage::TPOP3ServiceConfig config;
    config.m_AccessMode = 2;
    TFormPropertiesPOP3Service form(config);
    form.LoadSettings();
    // The pointer is null because the button is never made here. Code that handles access modes
    // for all the dialogs has to allow for that.
    EXPECT_EQ(form.RadioAccessPOP3, nullptr);
    EXPECT_TRUE(form.LabelCap->text().contains(QStringLiteral("Vorlix!")));
    EXPECT_TRUE(form.RadioAccessFirewall->isChecked());
    EXPECT_TRUE(form.MemoFirewall->isEnabled());
    EXPECT_EQ(form.RadioAccessLAN->text(), QStringLiteral("3. (2) and Local Area Network"));
    form.RadioAccessLAN->click();
    // Unlike in the SMTP dialog, the LAN mode greys the memo here, so only mode 2 leaves it
    // editable.
    EXPECT_FALSE(form.MemoFirewall->isEnabled());

    // Only address-pattern characters can be typed into the memo.
    form.RadioAccessFirewall->click();
    ASSERT_TRUE(ShowActive(form));
    form.PageControl->setCurrentWidget(form.TabSheetAccess);
    form.MemoFirewall->setFocus();
    // The letters "a" and "x" are dropped as they are typed, while digits, dots, "~", "*" and "?"
    // go through: "~1a0.*.?.x5" becomes "~10.*.?.5".
    QTest::keyClicks(form.MemoFirewall, "~1a0.*.?.x5");
    EXPECT_EQ(form.MemoFirewall->toPlainText(), QStringLiteral("~10.*.?.5"));
    form.reject();
}

TEST_F(ServiceDialogTest, AnNNTPIdleTimeOutAboveTheSpinSurvivesAnUntouchedOK) {
    storage::TNNTPServiceConfig config;
    // The test depends on the stored default lying above what the spin can show, so this is
    // asserted first.
    ASSERT_EQ(config.m_IdleTimeout, 3600);
    TFormPropertiesNNTPService form(config);
    form.LoadSettings();
    // The spin shows its limit of 600. An OK without touching it must not write that back, while
    // the value of 300 set later has to be stored.
    EXPECT_EQ(form.EditIdle->value(), 600);
    form.CheckLogin->setChecked(true);
    form.ApplySettings();
    EXPECT_EQ(config.m_IdleTimeout, 3600);
    EXPECT_TRUE(config.m_UserAuthentication);
    form.EditIdle->setValue(300);
    form.ApplySettings();
    EXPECT_EQ(config.m_IdleTimeout, 300);
}

TEST_F(ServiceDialogTest, TheGatewayDirectory) {
    storage::TAFSDatabase database(Database().Path());
    // Relative folders are resolved against the registered message database. The registration is
    // withdrawn at the end, before the local database goes out of scope.
    storage::SetMessageDatabase(&database);
    storage::TGatewayServiceConfig config;
    TFormPropertiesGatewayService form(config);
    form.LoadSettings();
    // "Path:" is the folder the service watches, as the host names it.
    form.EditDirectory->setText(QStringLiteral("Mail\\Spool\\"));
    // A relative folder is placed below the database, in lower case, with forward slashes and
    // without the last separator.
    EXPECT_EQ(form.EditRealPath->text().toStdString(), Database().Path() + "/mail/spool");
    form.EditDirectory->setText(QStringLiteral("/var/spool/KA9Q/"));
    // An absolute path keeps its capitals and is not placed below the database. Only the final
    // slash is dropped.
    EXPECT_EQ(form.EditRealPath->text().toStdString(), "/var/spool/KA9Q");
    form.EditDirectory->setText(QStringLiteral("spool\\"));
    EXPECT_TRUE(form.ValidateSettings());
    form.ApplySettings();
    // The gateway has no port, so the service keeps its folder in that field, stored without the
    // final backslash.
    EXPECT_EQ(config.m_Port, "spool");

    form.EditDirectory->setText(QStringLiteral("..\\..\\x"));
    // A folder that climbs out of the database has no real path to show. OK then refuses it with
    // one message, and the value stored before stays.
    EXPECT_TRUE(form.EditRealPath->text().isEmpty());
    platform::ui::ScriptNextAnswer(platform::ui::mrOk);
    form.ButtonOK->click();
    ASSERT_EQ(Asked().size(), 1u);
    EXPECT_EQ(Asked()[0].text, kGatewayDirectoryOutside);
    EXPECT_EQ(config.m_Port, "spool");
    storage::SetMessageDatabase(nullptr);
}

TEST_F(ServiceDialogTest, CancellingTheTunnelKeepsItsOldSchedule) {
    storage::TProxyServiceConfig config;
    config.m_FallbackMode = 1;
    config.m_Schedule.m_Retries = 3;
    // Replaces the schedule window with a function that sets the retries to 9 and accepts. It also
    // checks that the tunnel does not ask for the full editor.
    storage::SetScheduleEditor([](storage::TSchedule& schedule, bool full) {
        EXPECT_FALSE(full);
        schedule.m_Retries = 9;
        return true;
    });
    {
        TFormPropertiesProxyTunnel form(config);
        form.LoadSettings();
        // Fallback mode 1 is dial-up, so its settings button is enabled and the alternate server's
        // fields are not.
        EXPECT_TRUE(form.ButtonDialupSettings->isEnabled());
        EXPECT_FALSE(form.EditAlternateServer->isEnabled());
        form.ButtonDialupSettings->click();
        // The edited schedule sits in the form until OK. Cancel throws it away, and the service
        // keeps its 3 retries.
        EXPECT_EQ(form.EditedSchedule().m_Retries, 9);
        form.ButtonCancel->click();
    }
    EXPECT_EQ(config.m_Schedule.m_Retries, 3);
    {
        TFormPropertiesProxyTunnel form(config);
        form.LoadSettings();
        form.ButtonDialupSettings->click();
        // Switching to the alternate server stores mode 2 and swaps which controls are enabled.
        form.RadioAlternate->click();
        EXPECT_FALSE(form.ButtonDialupSettings->isEnabled());
        EXPECT_TRUE(form.EditAlternatePort->isEnabled());
        form.EditAlternateServer->setText(QStringLiteral("backup.local"));
        form.ApplySettings();
    }
    storage::SetScheduleEditor(nullptr);
    // The schedule is stored although the dial-up fallback is no longer chosen, so switching back
    // later finds the edited values.
    EXPECT_EQ(config.m_Schedule.m_Retries, 9);
    EXPECT_EQ(config.m_FallbackMode, 2);
    EXPECT_EQ(config.m_AlternateServer, "backup.local");
}

TEST_F(ServiceDialogTest, Screenshots) {
    if (testing::ScreenshotFolder().empty()) {
        GTEST_SKIP() << "pictures are taken under Xvfb";
    }
    storage::TSMTPServiceConfig smtp;
    TFormPropertiesSMTPService form(smtp);
    form.LoadSettings();
    // One name per tab, in tab order. The loop runs to the number of tabs, so a new tab needs a
    // name here as well.
    const char* names[] = {"service", "access", "large"};
    for (int i = 0; i < form.PageControl->count(); ++i) {
        form.PageControl->setCurrentIndex(i);
        testing::SaveScreenshot(form, names[i]);
    }
    form.hide();
    storage::TProxyServiceConfig proxy;
    TFormPropertiesProxyTunnel tunnel(proxy);
    tunnel.LoadSettings();
    tunnel.PageControl->setCurrentWidget(tunnel.TabSheetProxy);
    testing::SaveScreenshot(tunnel, "proxy");
    tunnel.hide();
    TFormPropertiesFirewall firewall(Config());
    firewall.LoadSettings();
    testing::SaveScreenshot(firewall);
    firewall.hide();
}

// ---- On the wire
// ----------------------------------------------------------------------------------

// The Service Manager and the SMTP dialog as a person uses them, with the server's SMTP sessions
// behind a listener in this process: Python's smtplib is greeted on the port chosen, the
// firewall mode closes a loopback client at once, and a new port is served after OK.
class ServicesOnTheWireTest : public testing::QtTest {
protected:
    // The short wait slice and restart delay let the threads notice changes within milliseconds.
    // The configuration and the SMTP session are registered before a test starts a listener that
    // uses them.
    ServicesOnTheWireTest() {
        runtime::SetSocketWaitSliceForTest(std::chrono::milliseconds(10));
        runtime::SetListenerRestartDelayForTest(std::chrono::milliseconds(50));
        runtime::SetShuttingDown(false);
        runtime::SetServerConfig(&Config());
        mail::RegisterSMTPSession();
    }
    ~ServicesOnTheWireTest() override {
        // The threads are stopped first, because a running session could still use the factory or
        // the configuration that the next lines remove.
        runtime::StopSocketThreads();
        runtime::SetSessionFactory(storage::kServiceSMTP, nullptr);
        runtime::SetServerConfig(nullptr);
        runtime::SetSocketWaitSliceForTest(std::chrono::milliseconds(0));
        runtime::SetListenerRestartDelayForTest(std::chrono::milliseconds(0));
    }

    // Runs the SMTP dialog that the next action opens: fills it in and presses OK.
    static void AnswerSMTPDialog(const std::function<void(TFormPropertiesSMTPService&)>& fill) {
        // Call this right before the action that opens the dialog. The function returns before the
        // timer fires, so "fill" is captured by value, and it runs once the modal dialog has its
        // own event loop.
        QTimer::singleShot(0, [fill] {
            auto* form =
                dynamic_cast<TFormPropertiesSMTPService*>(QApplication::activeModalWidget());
            ASSERT_NE(form, nullptr);
            fill(*form);
            form->ButtonOK->click();
        });
    }

    // Whether Python's smtplib is greeted with 220 on the port.
    static bool SmtplibGreeted(std::uint16_t port) {
        // The client is a separate Python process, and this thread waits for it while the server's
        // threads answer. smtplib raises an error unless it reads 220, which gives a non-zero exit
        // status. The timeout of 10 seconds keeps a silent port from hanging the test.
        const std::string command = "python3 -c \"import smtplib; s = smtplib.SMTP('127.0.0.1', " +
                                    std::to_string(port) + ", timeout=10); s.quit()\" 2>/dev/null";
        return std::system(command.c_str()) == 0;
    }

    // The list must not be empty, since its front element is taken unchecked. The test calls this
    // after a service has been added.
    std::shared_ptr<storage::TServiceConfig> FirstService() {
        return Config().WithObjects(
            [](const storage::TConfigObjects& o) { return o.m_ServiceList->m_Items.front(); });
    }
};

TEST_F(ServicesOnTheWireTest, AnAddedServiceIsServedAndFollowsItsDialog) {
    // A port that is free at the moment avoids a clash with a mail server on the machine running
    // the tests.
    const std::uint16_t port = runtime::listenertest::FreePort();
    TFormServices form(Config());
    form.LoadSettings();
    // The default services are removed so that the one added next is the first and only one in the
    // list.
    form.ListViewServices->selectAll();
    platform::ui::ScriptNextAnswer(platform::ui::mrYes);
    form.ButtonRemoveClick();
    AnswerSMTPDialog([port](TFormPropertiesSMTPService& dialog) {
        dialog.EditPort->setText(QString::number(port));
    });
    form.MenuAdd->actions()[storage::kServiceSMTP]->trigger();
    ASSERT_EQ(form.RowCount(), 1);
    EXPECT_EQ(form.ListViewServices->topLevelItem(0)->text(1), QString::number(port));
    form.ApplySettings();
    ASSERT_EQ(FirstService()->m_Port, std::to_string(port));

    // The listener is started once, here. Both later edits have to reach it through ApplySettings
    // alone.
    ASSERT_TRUE(runtime::StartServiceListener(*FirstService()));
    // The listener opens its port on another thread, so the test polls for it before it connects.
    ASSERT_TRUE(runtime::listenertest::Eventually(
        [port] { return runtime::listenertest::IsListening(port); }));
    EXPECT_TRUE(SmtplibGreeted(port));

    // Mode 2 with a firewall that leaves loopback out: closed without a greeting.
    form.ListViewServices->setCurrentItem(form.ListViewServices->topLevelItem(0));
    AnswerSMTPDialog([](TFormPropertiesSMTPService& dialog) {
        dialog.RadioAccessFirewall->click();
        dialog.MemoFirewall->setPlainText(QStringLiteral("10.*.*.*"));
    });
    form.ButtonPropertiesClick();
    form.ApplySettings();
    // The change takes effect after a short delay, so the test keeps knocking until a connection
    // is accepted and then closed without a greeting. A connection that fails outright does not
    // count, because the port has to stay open.
    ASSERT_TRUE(runtime::listenertest::Eventually([port] {
        auto client = runtime::listenertest::Knock(port);
        return client.IsValid() && runtime::listenertest::ClosedWithoutGreeting(client);
    }));
    EXPECT_FALSE(SmtplibGreeted(port));

    // A new port, open to all again: served there.
    const std::uint16_t moved = runtime::listenertest::FreePort();
    AnswerSMTPDialog([moved](TFormPropertiesSMTPService& dialog) {
        // Access is opened to all in the same edit as the port. Otherwise the pattern "10.*.*.*"
        // would still turn the loopback client away on the new port.
        dialog.RadioAccessAll->click();
        dialog.EditPort->setText(QString::number(moved));
    });
    form.ButtonPropertiesClick();
    form.ApplySettings();
    ASSERT_TRUE(runtime::listenertest::Eventually(
        [moved] { return runtime::listenertest::IsListening(moved); }));
    // A port that listens is not enough: the greeting shows that the new access mode arrived
    // together with the new port.
    EXPECT_TRUE(SmtplibGreeted(moved));
}

} // namespace
} // namespace vorlix::console
