// pserver_test.cpp - the start-up modes (Run values with their autostart entries, the service
// of the service manager) and the "Server Properties" dialog on a real configuration, a
// temporary registry, program, autostart and run folder: modes round-trip and are read in the
// right order, the start-up radios act at once and Cancel undoes them, a missing program and a
// running service are reported, every field loads and goes back on OK in effect (log file,
// store cache, formats), and an empty password for a restricted database is refused.
#include "console/pserver.h"
#include "console/startmode.h"

#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/service.h"
#include "platform/sync.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/dates.h"
#include "storage/datetime.h"
#include "tests/support/childprocess.h"
#include "tests/support/qtfixture.h"

#include <QApplication>
#include <QTimer>

#include <cstdlib>
#include <string>

namespace vorlix::console {
namespace {

using platform::HKEY_CURRENT_USER;
using platform::HKEY_LOCAL_MACHINE;
using testing::Find;

// Checks the start-up mode functions and the properties dialog by what they leave behind: Run
// values, autostart files, the service record, stored settings and log files. The first fixture
// points process-wide folders into a temporary program folder and puts them back afterwards; the
// second builds on it and fills a configuration with recognisable values. Tests for message and
// file dialogs queue the answer before the call that opens the box, then read what was asked
// through Asked(). RunValue looks at one registry root and tests that the value exists, not what
// it holds.
bool RunValue(platform::TRootKey root) {
    platform::TRegistry registry(root);
    return registry.OpenKeyReadOnly(kRunKey) && registry.ValueExists(runtime::kProductName);
}

// Owns the temporary program folder and the redirection of global state into it. The destructor
// body runs before the members are destroyed, so the platform folders are reset while m_program
// still exists. A test that changes another process-wide setting needs a matching restore there.
class StartModeTest : public testing::QtTest {
protected:
    StartModeTest() {
        platform::WriteFileAtomic(m_program / "vorlix", "#!/bin/sh\nexit 0\n", 0755);
        // The slash is added so that the folder plus the file name gives the same text as
        // Program(). Several tests compare that path literally, in the service record and in the
        // error message.
        runtime::SetProgramFolder(m_program.Path() + "/");
        // Separate folders for the two roots let UserEntry and MachineEntry tell which kind of
        // entry was written, although the file name is the same in both.
        platform::SetAutostartFolder(HKEY_CURRENT_USER, m_program / "user-autostart");
        platform::SetAutostartFolder(HKEY_LOCAL_MACHINE, m_program / "machine-autostart");
        platform::SetRunFolder(m_program / "run");
        platform::SetSystemdUnitFolder("");
        ::unsetenv("VORLIX_SYSTEMD_DIR");
        // The dialog tests change the local formats and the store cache count for the whole
        // process, so the values found here are kept for the destructor.
        m_formats = {storage::LocalDateFormat(), storage::LocalTimeFormat()};
        m_cache = storage::AFSCacheCount();
    }
    ~StartModeTest() override {
        storage::SetLocalFormats(m_formats.first, m_formats.second);
        storage::SetAFSCacheCount(m_cache);
        // TheEntryRoutineOpensTheLANPage registers the address of its configuration; clearing it
        // keeps later tests from following a dangling pointer.
        runtime::SetServerConfig(nullptr);
        runtime::ResetLogForTest();
        platform::SetAutostartFolder(HKEY_CURRENT_USER, "");
        platform::SetAutostartFolder(HKEY_LOCAL_MACHINE, "");
        platform::SetRunFolder("");
        runtime::SetProgramFolder(platform::ProgramFolder());
    }

    std::string Program() const { return m_program / "vorlix"; }
    bool UserEntry() const {
        return platform::FileExists(m_program / "user-autostart/vorlix.desktop");
    }
    bool MachineEntry() const {
        return platform::FileExists(m_program / "machine-autostart/vorlix.desktop");
    }

    // A helper in the run folder playing the server started as the service: it holds the
    // instance lock and has written the service's mark.
    std::unique_ptr<testsupport::TChildProcess> RunAsService() {
        ::setenv("VORLIX_RUN", (m_program / "run").c_str(), 1);
        ::setenv(platform::kServiceEnvironment, "1", 1);
        // The child takes both variables from the environment in force when it is started. They
        // are removed straight afterwards so that the test process, and children started later, do
        // not pass for the service.
        auto child = std::make_unique<testsupport::TChildProcess>(
            VORLIX_PLATFORM_HELPER,
            std::vector<std::string>{"serve", runtime::kProductName, "stay"});
        ::unsetenv(platform::kServiceEnvironment);
        ::unsetenv("VORLIX_RUN");
        // The child reaches its lock and mark in its own time, so the state is polled with a fresh
        // manager on each try; a service that cannot be opened counts as not yet running. EXPECT
        // is used because a function that returns a value cannot use ASSERT.
        EXPECT_TRUE(RunUntil([] {
            platform::TServiceManager manager;
            auto service = manager.OpenService(runtime::kProductName);
            return service &&
                   service->QueryStatus().currentState == platform::TServiceState::Running;
        }));
        // The caller owns the helper. Releasing the pointer ends it, which is how
        // ARunningServiceIsNotRemoved stops the service.
        return child;
    }

    testsupport::TTempFolder m_program{"vorlix-startmode"};
    // Date format first, time format second.
    std::pair<std::string, std::string> m_formats;
    int m_cache = 0;
};

TEST_F(StartModeTest, ModesRoundTripWithTheirEntries) {
    struct Case {
        int mode;
        bool machineRun, userRun, machineEntry, userEntry, service;
    };
    // The rows are one walk, not independent cases: each starts from the state the row before
    // left. The false columns therefore prove that the previous mode was cleaned up. Row four, for
    // example, goes from the service back to smAllUsers and must find the service gone, and row
    // five must find the machine's Run value and entry gone. Reordering the rows changes what is
    // covered.
    const Case cases[] = {
        {smAllUsers, true, false, true, false, false},
        {smCurrentUser, false, true, false, true, false},
        {smServiceNT, false, false, false, false, true},
        {smAllUsers, true, false, true, false, false},
        {smServiceNT, false, false, false, false, true},
        {smNotStarted, false, false, false, false, false},
    };
    EXPECT_EQ(GetStartupMode(), smNotStarted);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SetStartupMode(c.mode);
        EXPECT_EQ(GetStartupMode(), c.mode);
        EXPECT_EQ(RunValue(HKEY_LOCAL_MACHINE), c.machineRun);
        EXPECT_EQ(RunValue(HKEY_CURRENT_USER), c.userRun);
        EXPECT_EQ(MachineEntry(), c.machineEntry);
        EXPECT_EQ(UserEntry(), c.userEntry);
        EXPECT_EQ(IsServiceInstalled(), c.service);
    }
    // No switch in the walk may raise a message box.
    EXPECT_TRUE(Asked().empty());
}

TEST_F(StartModeTest, TheServiceRecordRunsTheServerProgram) {
    SetStartupMode(smServiceNT);
    platform::TServiceManager manager;
    auto service = manager.OpenService(runtime::kProductName);
    ASSERT_TRUE(service);
    const auto config = service->QueryConfig();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->serviceType, 0x110u);
    EXPECT_EQ(config->startType, 2u);
    EXPECT_EQ(config->errorControl, 1u);
    EXPECT_EQ(config->displayName, "Vorlix!");
    // The program path is kept in the service record and in the Application value under
    // Parameters, and ProgramToRun must agree with both.
    EXPECT_EQ(config->binaryPathName, Program());
    EXPECT_EQ(service->ProgramToRun(), Program());
    platform::TRegistry registry(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.OpenKeyReadOnly(std::string(runtime::kServiceKey) + "\\Parameters"));
    EXPECT_EQ(registry.ReadString("Application"), Program());
}

TEST_F(StartModeTest, ALaterMatchWins) {
    // The Run values are written directly, because SetStartupMode removes the entries of the other
    // modes and could not leave two in place. Nothing is cleared between the steps, so each new
    // match has to outrank those already present.
    platform::TRegistry user(HKEY_CURRENT_USER);
    ASSERT_TRUE(user.OpenKey(kRunKey, true));
    user.WriteString(runtime::kProductName, Program());
    EXPECT_EQ(GetStartupMode(), smCurrentUser);
    platform::TRegistry machine(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(machine.OpenKey(kRunKey, true));
    machine.WriteString(runtime::kProductName, Program());
    EXPECT_EQ(GetStartupMode(), smAllUsers);

    // A service key that holds only the parameters (as start-up writes them) is no service.
    platform::TRegistry parameters(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(parameters.OpenKey(std::string(runtime::kServiceKey) + "\\Parameters", true));
    parameters.WriteString("Application", Program());
    EXPECT_FALSE(IsServiceInstalled());
    EXPECT_EQ(GetStartupMode(), smAllUsers);

    // An installed service wins over both Run values; it is made although the key exists.
    InstallService();
    EXPECT_EQ(GetStartupMode(), smServiceNT);
}

TEST_F(StartModeTest, AMissingProgramIsReportedAndTheModeStays) {
    // Starting from a mode with an entry makes the order visible: the change removes this entry
    // before it finds that the program is missing, so the result is smNotStarted and not
    // smCurrentUser.
    SetStartupMode(smCurrentUser);
    ::unlink(Program().c_str());
    // Queued beforehand because the message box opens inside SetStartupMode and needs its answer
    // there.
    platform::ui::ScriptNextAnswer(platform::ui::mrOk);
    SetStartupMode(smServiceNT);
    ASSERT_EQ(Asked().size(), 1u);
    EXPECT_EQ(Asked()[0].caption, "Error");
    EXPECT_EQ(Asked()[0].text, "The service control program (" + Program() + ") is missing");
    // The old entry went first (as the mode was changed); no service and no parameters came.
    EXPECT_EQ(GetStartupMode(), smNotStarted);
    platform::TRegistry registry(HKEY_LOCAL_MACHINE);
    // A Parameters subkey would need this key as its parent, so its absence also shows that no
    // parameters were written.
    EXPECT_FALSE(registry.KeyExists(runtime::kServiceKey));
}

TEST_F(StartModeTest, ARunningServiceIsNotRemoved) {
    SetStartupMode(smServiceNT);
    auto server = RunAsService();
    platform::ui::ScriptNextAnswer(platform::ui::mrOk);
    SetStartupMode(smNotStarted);
    ASSERT_EQ(Asked().size(), 1u);
    EXPECT_EQ(Asked()[0].caption, "Warning");
    EXPECT_EQ(Asked()[0].text, kRunningServiceWarning);
    // The refusal leaves the service record in place, so the mode read back is still the service.
    EXPECT_EQ(GetStartupMode(), smServiceNT);

    server.reset();
    // The end of the helper is not seen at once. The condition also requires that the service can
    // still be opened, so it waits for a stopped service and would not accept a removed one.
    EXPECT_TRUE(RunUntil([] {
        platform::TServiceManager manager;
        auto service = manager.OpenService(runtime::kProductName);
        return service && service->QueryStatus().currentState != platform::TServiceState::Running;
    }));
    SetStartupMode(smNotStarted);
    EXPECT_EQ(GetStartupMode(), smNotStarted);
    // Still the one warning from before: removing the stopped service asks nothing.
    EXPECT_EQ(Asked().size(), 1u);
}

// ---- The dialog ------------------------------------------------------------------------------

class ServerPropertiesTest : public StartModeTest {
protected:
    // The base constructor has already redirected the folders when these settings are written. The
    // values are ones the tests recognise again after loading and saving, so changing one here
    // means changing the expectations in LoadingFillsEveryControl and others.
    ServerPropertiesTest() {
        Config().ChangeSettings([](storage::TServerSettings& s) {
            s.m_LocalHost = "office.example.org";
            s.m_Aliases = {"mail.example.org", "[192.168.1.1]"};
            s.m_ServerName = "Office Mail Server";
            s.m_RestrictAccess = true;
            s.m_AccessPassword = "s3cret";
            s.m_AFSCacheCount = 12;
            s.m_SyncTime = true;
            s.m_TimeHost = "time.example.org";
            s.m_TimeHostLocal = true;
            s.m_LocalNetwork = {"192.168.1.*", "10.0.0.?"};
            s.m_LogToFile = true;
            s.m_LogFilename = "/var/log/vorlix.log";
            s.m_LoggingLevel = 0x1002;
            // 3 loads as RadioNetSync; choosing RadioNetDirect stores 1.
            s.m_NetworkOption = 3;
            s.m_SMTPPort = 2525;
            s.m_HTTPPort = 8081;
            s.m_LogServicePassword = "logpw";
            s.m_KA9QGatewayDirectory = "/spool";
            s.m_HTTPProxyHost = "proxy.example.org";
            s.m_HTTPCauseDialup = false;
            // One bit for each server: this sum, 0x45, loads with SMTP, NNTP and HTTP ticked and
            // POP3 clear. Ticking POP3 in the OK test adds 0x2 and gives 0x47.
            s.m_AutoStart = 0x1 | 0x4 | 0x40;
        });
        platform::TRegistry registry(HKEY_LOCAL_MACHINE);
        EXPECT_TRUE(registry.OpenKey(platform::kProductKey, true));
        // The registry holds the opposite of the box: false here loads as a ticked CheckIcon, and
        // clearing the box stores true.
        registry.WriteBool("HideTrayIcon", false);
    }

    // Tests ask again after an action instead of keeping an earlier pointer, so they compare the
    // settings in force at that moment.
    std::shared_ptr<const storage::TServerSettings> Settings() { return Config().Settings(); }
};

TEST_F(ServerPropertiesTest, TheFormAsItIsMade) {
    TFormPropertiesServer form(Config());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Server Properties"));
    EXPECT_EQ(form.HelpTopic(), 30001);
    QTabWidget& pages = Find<QTabWidget>(form, "PageControl");
    const QStringList names = {"Server", "Administration", "LAN", "Logging", "Startup", "Online"};
    // Stops the test on a different count, since the loop below indexes names by the page number.
    ASSERT_EQ(pages.count(), names.size());
    for (int i = 0; i < pages.count(); ++i) {
        EXPECT_EQ(pages.tabText(i), names[i]);
    }
    EXPECT_EQ(form.RadioStartNone->text(), QStringLiteral("Do not start Vorlix! automatically"));
    EXPECT_TRUE(form.LabelCap4->text().contains(QStringLiteral("Vorlix!")));
    EXPECT_TRUE(form.LabelCap5->text().contains(QStringLiteral("Vorlix!")));
    EXPECT_TRUE(form.LabelCap6->text().contains(QStringLiteral("Vorlix!")));
    EXPECT_EQ(form.EditPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form.EditLogPassword->echoMode(), QLineEdit::Password);
    // The form is never shown here, and isVisible would be false for any of its widgets.
    // isVisibleTo asks whether the field would appear if the form did.
    EXPECT_FALSE(form.EditSMTPPort->isVisibleTo(&form));
    EXPECT_EQ(form.ComboBoxDate->count(), 10);
    EXPECT_EQ(form.ComboBoxTime->itemText(1), QStringLiteral("h:nn:ss am/pm"));
    EXPECT_EQ(form.ComboLogStyle->itemText(3), QStringLiteral("Change monthly (one year cycle)"));
}

TEST_F(ServerPropertiesTest, LoadingFillsEveryControl) {
    SetStartupMode(smCurrentUser);
    TFormPropertiesServer form(Config());
    form.LoadSettings();
    EXPECT_TRUE(form.RadioStartCurrentUser->isChecked());
    // The mode found at loading is remembered because the radios act at once, and Cancel needs it
    // to go back.
    EXPECT_EQ(form.RememberedStartupMode(), smCurrentUser);
    EXPECT_TRUE(form.RadioStartServiceNT->isEnabled());
    EXPECT_FALSE(form.RadioStartService95->isEnabled());
    EXPECT_TRUE(form.RadioNetSync->isChecked());
    EXPECT_TRUE(form.CheckIcon->isChecked());
    EXPECT_EQ(form.EditHostName->text(), QStringLiteral("office.example.org"));
    EXPECT_EQ(form.MemoAliases->toPlainText(), QStringLiteral("mail.example.org\n[192.168.1.1]"));
    EXPECT_EQ(form.EditServerName->text(), QStringLiteral("Office Mail Server"));
    EXPECT_TRUE(form.CheckPassword->isChecked());
    EXPECT_TRUE(form.EditPassword->isEnabled());
    EXPECT_EQ(form.EditPassword->text(), QStringLiteral("s3cret"));
    EXPECT_EQ(form.EditCache->value(), 12);
    EXPECT_TRUE(form.CheckSync->isChecked());
    EXPECT_EQ(form.EditTimeHost->text(), QStringLiteral("time.example.org"));
    EXPECT_TRUE(form.CheckSyncLocal->isChecked());
    EXPECT_EQ(form.MemoLAN->toPlainText(), QStringLiteral("192.168.1.*\n10.0.0.?"));
    EXPECT_TRUE(form.CheckStoreLog->isChecked());
    EXPECT_TRUE(form.ComboLogStyle->isEnabled());
    EXPECT_EQ(form.EditLogFile->text(), QStringLiteral("/var/log/vorlix.log"));
    // The stored level 0x1002 gives style index 2 together with a ticked CheckNames. With style 1
    // and the box cleared, the OK test finds a level of plain 1.
    EXPECT_EQ(form.ComboLogStyle->currentIndex(), 2);
    EXPECT_TRUE(form.CheckNames->isChecked());
    EXPECT_EQ(form.EditSMTPPort->text(), QStringLiteral("2525"));
    // The fixture sets no POP3 port, so this value comes from the configuration's defaults.
    EXPECT_EQ(form.EditPOP3Port->text(), QStringLiteral("110"));
    EXPECT_EQ(form.EditHTTPPort->text(), QStringLiteral("8081"));
    EXPECT_EQ(form.EditLogPassword->text(), QStringLiteral("logpw"));
    EXPECT_EQ(form.EditKA9QDirectory->text(), QStringLiteral("/spool"));
    EXPECT_EQ(form.EditHTTPProxy->text(), QStringLiteral("proxy.example.org"));
    EXPECT_FALSE(form.CheckBoxHTTPOnline->isChecked());
    EXPECT_TRUE(form.CheckAutoSMTP->isChecked());
    EXPECT_FALSE(form.CheckAutoPOP3->isChecked());
    EXPECT_TRUE(form.CheckAutoNNTP->isChecked());
    EXPECT_TRUE(form.CheckAutoHTTP->isChecked());
    EXPECT_EQ(form.ComboBoxDate->currentText().toStdString(), storage::LocalDateFormat());
    EXPECT_EQ(form.EditLocalDate->text().toStdString(),
              storage::FormatDateTime(storage::LocalDateFormat(), storage::Now()));
    // The clock moves on between loading and checking, so the time preview is tested for being
    // filled and not against an exact text.
    EXPECT_FALSE(form.EditLocalTime->text().isEmpty());

    // The tray box is clear without the registry value, and follows it when there.
    platform::TRegistry registry(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.OpenKey(platform::kProductKey, false));
    registry.WriteBool("HideTrayIcon", true);
    // Loading the same form again must clear a box that is already ticked, not merely tick those
    // that apply.
    form.LoadSettings();
    EXPECT_FALSE(form.CheckIcon->isChecked());
    EXPECT_TRUE(Asked().empty());
}

TEST_F(ServerPropertiesTest, StartupRadiosActAtOnceAndCancelUndoes) {
    SetStartupMode(smCurrentUser);
    TFormPropertiesServer form(Config());
    form.LoadSettings();
    // click() behaves like the user's click and emits the signal, and the new mode is expected
    // before OK or Cancel is pressed.
    form.RadioStartAllUsers->click();
    EXPECT_EQ(GetStartupMode(), smAllUsers);
    EXPECT_TRUE(MachineEntry());
    EXPECT_FALSE(UserEntry());
    EXPECT_TRUE(form.RadioStartAllUsers->isChecked());

    form.ButtonCancel->click();
    EXPECT_EQ(GetStartupMode(), smCurrentUser);
    EXPECT_TRUE(UserEntry());
    EXPECT_FALSE(MachineEntry());
    EXPECT_EQ(Settings()->m_LocalHost, "office.example.org");
}

TEST_F(ServerPropertiesTest, AFailedInstallationShowsTheModeInForce) {
    ::unlink(Program().c_str());
    TFormPropertiesServer form(Config());
    form.LoadSettings();
    platform::ui::ScriptNextAnswer(platform::ui::mrOk);
    form.RadioStartServiceNT->click();
    ASSERT_EQ(Asked().size(), 1u);
    EXPECT_EQ(Asked()[0].text, "The service control program (" + Program() + ") is missing");
    // The click had checked the service radio, so after the failure the form must read the mode
    // again and move the mark back.
    EXPECT_TRUE(form.RadioStartNone->isChecked());
    EXPECT_EQ(GetStartupMode(), smNotStarted);
}

TEST_F(ServerPropertiesTest, AnEmptyPasswordForARestrictedDatabaseIsRefused) {
    // Kept as raw bytes so that the comparison at the end shows that neither the refused OK nor
    // the validation wrote to the configuration.
    const std::string before = platform::ReadWholeFile(Database().Path() + "/configuration/system");
    TFormPropertiesServer form(Config());
    form.LoadSettings();
    form.EditPassword->clear();
    // A second, valid change alongside the bad password: it must not be stored either, which shows
    // that checking comes before any storing.
    form.EditHostName->setText(QStringLiteral("other.example.org"));
    platform::ui::ScriptNextAnswer(platform::ui::mrOk);
    form.ButtonOK->click();
    ASSERT_EQ(Asked().size(), 1u);
    EXPECT_EQ(Asked()[0].text, kPasswordRequired);
    EXPECT_NE(form.result(), QDialog::Accepted);
    // The form turns to the page that holds the password field, so the user sees what has to be
    // filled in.
    EXPECT_EQ(form.PageControl->currentWidget(), form.TabSheetAdministration);
    EXPECT_EQ(Settings()->m_LocalHost, "office.example.org");
    EXPECT_EQ(Settings()->m_AccessPassword, "s3cret");

    // Unrestricted, an empty password is no question.
    form.CheckPassword->setChecked(false);
    EXPECT_FALSE(form.EditPassword->isEnabled());
    // Validation alone stores nothing, so the file must still equal the copy taken at the start.
    EXPECT_TRUE(form.ValidateSettings());
    EXPECT_EQ(platform::ReadWholeFile(Database().Path() + "/configuration/system"), before);
}

TEST_F(ServerPropertiesTest, TheServerNameFollowsTheDomainUntilTheUserEditsIt) {
    Config().ChangeSettings(
        [](storage::TServerSettings& s) { s.m_ServerName = "Office Mail Server"; });
    TFormPropertiesServer form(Config());
    form.LoadSettings();
    // Key presses need a shown, active window with the focus in the field, unlike the tests that
    // set texts directly.
    ASSERT_TRUE(ShowActive(form));
    form.EditHostName->setFocus();
    form.EditHostName->selectAll();
    // The first key replaces the selected old name, and the blank and the exclamation mark are
    // dropped as they are typed. The server name is built from the first label of the domain with
    // a capital: "shop" gives "Shop Mail Server".
    QTest::keyClicks(form.EditHostName, "shop.exa mple!.com");
    EXPECT_EQ(form.EditHostName->text(), QStringLiteral("shop.example.com"));
    EXPECT_EQ(form.EditServerName->text(), QStringLiteral("Shop Mail Server"));

    // A name that no longer matches the derived one counts as the user's own, so the next change
    // of domain leaves it alone.
    form.EditServerName->setText(QStringLiteral("Front Desk"));
    form.EditHostName->setText(QStringLiteral("store.example.com"));
    EXPECT_EQ(form.EditServerName->text(), QStringLiteral("Front Desk"));

    // The LAN memo takes only what an address range holds.
    form.MemoLAN->setFocus();
    form.MemoLAN->clear();
    // The filter works on single characters and does not check the range as a whole: "a", the
    // blank and "x" are dropped, and what remains, "10.0.0.*?", is accepted.
    QTest::keyClicks(form.MemoLAN, "10.a0.0.* x?");
    EXPECT_EQ(form.MemoLAN->toPlainText(), QStringLiteral("10.0.0.*?"));
    form.reject();
}

TEST_F(ServerPropertiesTest, OKStoresEverythingAndItTakesEffect) {
    platform::ui::ClearScriptedAnswers();
    TFormPropertiesServer form(Config());
    form.LoadSettings();
    form.EditHostName->setText(QStringLiteral("branch.example.net"));
    // The empty lines must not become aliases: one entry is expected.
    form.MemoAliases->setPlainText(QStringLiteral("alias.example.net\n\n"));
    form.EditServerName->setText(QStringLiteral("Branch Mail"));
    form.EditPassword->setText(QStringLiteral("newpass"));
    form.EditCache->setValue(7);
    form.CheckSync->setChecked(false);
    // Set as a whole, the text bypasses the key filter and may hold a blank. Saving splits at
    // blanks as well as at line ends, so these two lines become three entries.
    form.MemoLAN->setPlainText(QStringLiteral("192.168.2.* 10.1.1.?\n127.0.0.1"));
    form.ComboLogStyle->setCurrentIndex(1);
    form.CheckNames->setChecked(false);
    form.RadioNetDirect->setChecked(true);
    form.CheckIcon->setChecked(false);
    form.CheckAutoPOP3->setChecked(true);
    // Text that is no number is stored as port 0, not refused and not replaced by the old 2525.
    form.EditSMTPPort->setText(QStringLiteral("x"));
    form.ApplySettings();

    const auto s = Settings();
    EXPECT_EQ(s->m_LocalHost, "branch.example.net");
    EXPECT_EQ(s->m_Aliases, (std::vector<std::string>{"alias.example.net"}));
    EXPECT_EQ(s->m_ServerName, "Branch Mail");
    EXPECT_EQ(s->m_AccessPassword, "newpass");
    EXPECT_FALSE(s->m_SyncTime);
    EXPECT_EQ(s->m_LocalNetwork,
              (std::vector<std::string>{"192.168.2.*", "10.1.1.?", "127.0.0.1"}));
    EXPECT_EQ(s->m_LoggingLevel, 1);
    EXPECT_FALSE(s->m_DescriptiveNames);
    EXPECT_EQ(s->m_NetworkOption, 1);
    EXPECT_EQ(s->m_AutoStart, 0x1 | 0x2 | 0x4 | 0x40);
    EXPECT_EQ(s->m_SMTPPort, 0);
    // This and the log password were not touched in the form; they must survive the trip through
    // the controls.
    EXPECT_EQ(s->m_HTTPPort, 8081);
    EXPECT_EQ(s->m_LogServicePassword, "logpw");
    EXPECT_EQ(s->m_AFSCacheCount, 7);
    // The count must reach the running store as well as the settings, and the logging level below
    // is checked in the same way.
    EXPECT_EQ(storage::AFSCacheCount(), 7);
    EXPECT_EQ(runtime::GetLogSettings().loggingLevel, 1u);
    EXPECT_TRUE(Config().Saved());

    platform::TRegistry registry(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.OpenKeyReadOnly(platform::kProductKey));
    EXPECT_TRUE(registry.ReadBool("HideTrayIcon"));
    // The formats were not changed: no values for them.
    EXPECT_FALSE(registry.ValueExists("LocalDateFormat"));
    EXPECT_FALSE(registry.ValueExists("LocalTimeFormat"));

    // The stored configuration holds it all.
    storage::TConfig reloaded(Database().Path(), testsupport::QuietEnvironment());
    EXPECT_EQ(reloaded.Settings()->m_LocalHost, "branch.example.net");
    EXPECT_EQ(reloaded.Settings()->m_AccessPassword, "newpass");
    EXPECT_EQ(reloaded.Settings()->m_LocalNetwork.size(), 3u);
}

TEST_F(ServerPropertiesTest, NewFormatsAreTakenOnlyWhenTheyWork) {
    TFormPropertiesServer form(Config());
    form.LoadSettings();
    form.ComboBoxDate->setEditText(QStringLiteral("yyyy/mm/dd"));
    EXPECT_EQ(form.EditLocalDate->text().toStdString(),
              storage::FormatDateTime("yyyy/mm/dd", storage::Now()));
    // A format that gives nothing leaves the preview as it was.
    form.ComboBoxTime->setEditText(QStringLiteral(""));
    EXPECT_FALSE(form.EditLocalTime->text().isEmpty());
    form.ApplySettings();
    // The two formats are taken together: the date format is valid, but the failing time format
    // holds it back too. Once the time format works, the next apply takes both.
    EXPECT_EQ(storage::LocalDateFormat(), m_formats.first);
    platform::TRegistry registry(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.OpenKeyReadOnly(platform::kProductKey));
    EXPECT_FALSE(registry.ValueExists("LocalDateFormat"));

    form.ComboBoxTime->setEditText(QStringLiteral("h:nn:ss AM/PM"));
    form.ApplySettings();
    EXPECT_EQ(storage::LocalDateFormat(), "yyyy/mm/dd");
    EXPECT_EQ(storage::LocalTimeFormat(), "h:nn:ss AM/PM");
    ASSERT_TRUE(registry.OpenKeyReadOnly(platform::kProductKey));
    EXPECT_EQ(registry.ReadString("LocalDateFormat"), "yyyy/mm/dd");
    EXPECT_EQ(registry.ReadString("LocalTimeFormat"), "h:nn:ss AM/PM");
}

TEST_F(ServerPropertiesTest, TheNextLogLineGoesToTheNewFileTheSameDay) {
    testsupport::TTempFolder logs{"vorlix-pserver-log"};
    const std::string first = logs / "first.log";
    Config().ChangeSettings([&](storage::TServerSettings& s) {
        s.m_LogFilename = first;
        s.m_LoggingLevel = 0;
    });
    // The running log is pointed at the same file as the settings, so the first line is written
    // there before the dialog has any part in it.
    runtime::SetLogSettings({true, first, 0});
    runtime::LogEvent(runtime::lcSystemInformation, 0, "before the change");
    ASSERT_TRUE(platform::FileExists(first));

    TFormPropertiesServer form(Config());
    form.LoadSettings();
    const std::string second = logs / "second.log";
    form.EditLogFile->setText(QString::fromStdString(second));
    form.ApplySettings();
    runtime::LogEvent(runtime::lcSystemInformation, 0, "after the change");
    ASSERT_TRUE(platform::FileExists(second));
    EXPECT_NE(platform::ReadWholeFile(second).find("after the change"), std::string::npos);
    // The line must have moved, not been written to both files.
    EXPECT_EQ(platform::ReadWholeFile(first).find("after the change"), std::string::npos);

    // A rotation chosen: the file of today's month.
    form.ComboLogStyle->setCurrentIndex(3);
    form.ApplySettings();
    runtime::LogEvent(runtime::lcSystemInformation, 0, "monthly");
    const storage::TDateTime now = storage::Now();
    int year = 0, month = 0, day = 0;
    storage::DecodeDate(now, year, month, day);
    // The expected name is worked out by GetLogFileName, so the test fixes no spelling of it. The
    // day goes before the month, and the weekday is passed one lower than DayOfWeek returns it. 3
    // is the index of the monthly style chosen above.
    const std::string monthly =
        runtime::GetLogFileName(second, 3, day, month, storage::DayOfWeek(now) - 1);
    ASSERT_TRUE(platform::FileExists(monthly)) << monthly;
    EXPECT_NE(platform::ReadWholeFile(monthly).find("monthly"), std::string::npos);
}

TEST_F(ServerPropertiesTest, TheLogFileDialog) {
    TFormPropertiesServer form(Config());
    form.LoadSettings();
    // Queued before the click, because the file dialog opens inside it. The chosen path must
    // arrive unchanged, with its capital extension.
    platform::ui::ScriptNextFile("/var/log/vorlix/new.LOG");
    form.ButtonLogFile->click();
    ASSERT_EQ(Asked().size(), 1u);
    EXPECT_EQ(Asked()[0].kind, "save");
    EXPECT_EQ(Asked()[0].caption, "Select Log File");
    EXPECT_EQ(form.EditLogFile->text(), QStringLiteral("/var/log/vorlix/new.LOG"));
}

TEST_F(ServerPropertiesTest, TheEntryRoutineOpensTheLANPage) {
    // The entry routine takes no configuration argument and works on the registered one.
    runtime::SetServerConfig(&Config());
    QString page;
    // EditServerProperties blocks in its modal loop, so the check is queued first and runs inside
    // that loop. It notes the page while the form exists, then presses Cancel, which ends the loop
    // and makes the call return false.
    QTimer::singleShot(0, [&] {
        auto* form = dynamic_cast<TFormPropertiesServer*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        page = form->PageControl->tabText(form->PageControl->currentIndex());
        form->ButtonCancel->click();
    });
    EXPECT_FALSE(EditServerProperties(kServerPageLAN));
    EXPECT_EQ(page, QStringLiteral("LAN"));
}

TEST_F(ServerPropertiesTest, Screenshots) {
    if (testing::ScreenshotFolder().empty()) {
        GTEST_SKIP() << "pictures are taken under Xvfb";
    }
    TFormPropertiesServer form(Config());
    form.LoadSettings();
    // One name for each page, in tab order. The loop runs to the page count, so a new page needs a
    // new name here.
    const char* names[] = {"server", "administration", "lan", "logging", "startup", "online"};
    for (int i = 0; i < form.PageControl->count(); ++i) {
        form.PageControl->setCurrentIndex(i);
        testing::SaveScreenshot(form, names[i]);
    }
    form.hide();
}

} // namespace
} // namespace vorlix::console
