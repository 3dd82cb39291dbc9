// The installation guide: the page flow in both directions, the provider profile file, the
// uninstall hook, the database check, and the registry "&Finish" leaves behind.

#include "install/wizgard.h"

#include "console/startmode.h"
#include "platform/dialup.h"
#include "platform/dialupsim.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/ui/dialogs.h"
#include "runtime/program.h"
#include "storage/config.h"
#include "tests/support/qtfixture.h"
#include "tests/support/tempfolder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

namespace vorlix::install {
namespace {

using platform::HKEY_LOCAL_MACHINE;
using F = TFormWizard;

// The two profiles differ on purpose. "Second Net" is the default and sets every key the tests
// look at, while "First Net" sets only a mail host and a dial-up key, so choosing it shows what
// the pages hold when keys are missing. Several tests compare against these exact strings, so a
// change here has to be carried into them.
constexpr const char* kFixtureProfiles = R"([Profiles]
First Net=
Second Net=

[Defaults]
Profile=Second Net

[First Net]
PrimaryMailHost=smtp.first.example
DialupKey=first

[Second Net]
PrimaryMailHost=smtp.second.example
BackupMailHost=relay.second.example
DialupKey=second
POP3Collection=1
POP3Account=pop.second.example
NewsHost=news.second.example
TimeServer=time.second.example
DNSMachine=ns.second.example
WebProxy=proxy.second.example:3128
LocalHost=office.second.example
)";

// Gives each test its own temporary folder, which serves as the installation folder and holds the
// profile file, and a simulated dial-up line. Several tests start by expecting a registry value to
// be absent, so they depend on beginning without values left by an earlier test.
class WizgardTest : public testing::QtTest {
protected:
    // All of this has to be in place before a form is made, because the form takes its dial-up
    // list and profiles from here. NewForm is therefore called from the test bodies.
    WizgardTest() {
        // A registry folder of the end-to-end test's server, when it asks for this run.
        if (const char* folder = std::getenv("WIZGARD_E2E_REGISTRY"); folder && *folder) {
            platform::SetRegistryFolder(folder);
        }
        m_line = std::make_shared<platform::TSimulatedDialup>();
        // Two entries contain "second" in different case and at different positions, and two do
        // not contain it at all. With the profile's DialupKey=second this exercises both the
        // case-blind search and the choice between several matches.
        for (const char* entry :
             {"Office Line", "SECOND NET Dialup", "The SECOND net again", "Other"})
            m_line->AddEntry(entry);
        platform::SetDialup(m_line);
        m_profileFile = m_folder.Path() + "/wizgard.ini";
        std::ofstream(m_profileFile) << kFixtureProfiles;
    }
    // The line is installed process-wide, so it is taken out again here; otherwise the next code
    // to ask for dial-up entries would still see this test's four.
    ~WizgardTest() override { platform::SetDialup(nullptr); }

    // An empty folder argument means the test's own temporary folder. The profile file is the
    // fixture's in either case; a test that wants another one constructs the form directly.
    std::unique_ptr<TFormWizard> NewForm(const std::string& folder = {}) {
        return std::make_unique<TFormWizard>(folder.empty() ? m_folder.Path() : folder,
                                             m_profileFile);
    }

    // Reads a value as text whatever its stored type, so a number 1 and a string "1" both compare
    // equal to "1". A test that cares about the type has to ask for it separately, as
    // FinishWritesTheProfile does for "ISP". A key that cannot be opened gives nullopt, which is
    // how tests check that nothing was written.
    static std::optional<std::string> Value(const char* key, const char* name) {
        platform::TRegistry registry(HKEY_LOCAL_MACHINE);
        if (!registry.OpenKeyReadOnly(key)) {
            return std::nullopt;
        }
        if (registry.GetDataType(name) == platform::TRegDataType::DWord) {
            return std::to_string(registry.ReadDWord(name));
        }
        return registry.QueryString(name);
    }

    // Runs the program's body (RunWizard) on the form, doing the action once the loop runs;
    // the exit status. A loop still running after 60 seconds is ended with 99.
    int RunUntilClosed(TFormWizard& form, const std::function<void()>& action) {
        // A zero timer fires only once the event loop is running, so the action closes the form
        // from inside the loop, as a click would. With the form as context, the action is dropped
        // if the form is destroyed first.
        QTimer::singleShot(0, &form, action);
        // The watchdog is local, so returning from this function destroys it and it cannot end a
        // later test's loop. Its status 99 differs from the 0 and 1 the callers expect, so their
        // comparison fails as well.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [this] {
            ADD_FAILURE() << "the guide's loop did not end";
            Application().Terminate(99);
        });
        watchdog.start(60000);
        return RunWizard(Application(), form);
    }

    // Declared first, so it is built before the constructor body writes into it and is destroyed
    // after the other members.
    testsupport::TTempFolder m_folder{"vorlix-wizgard"};
    std::string m_profileFile;
    std::shared_ptr<platform::TSimulatedDialup> m_line;
};

// Checks the two ends of the guide: "Previous" is off on the welcome page and "Next" is off on the
// final one, where "Finish" is available. It also pins the initial web port and that the mailbox
// password starts empty and is masked.
TEST_F(WizgardTest, PagesHaveTheirTitlesAndButtonsTheirStates) {
    auto form = NewForm();
    EXPECT_EQ(form->windowTitle().toStdString(), "Vorlix! Installation");
    // An ASSERT, since the page constants used below mean nothing if the stack holds a different
    // number of pages.
    ASSERT_EQ(form->Pages->count(), F::PageCount);
    EXPECT_EQ(form->CurrentPage(), F::PageWelcome);
    EXPECT_FALSE(form->ButtonPrevious->isEnabled());
    EXPECT_TRUE(form->ButtonNext->isEnabled());
    EXPECT_EQ(form->LabelSubtitle->text().toStdString(), "welcome to Vorlix!");
    EXPECT_EQ(form->RadioISPNo->text().toStdString(),
              "No, Vorlix! will be used only on the local network");
    EXPECT_EQ(form->RadioStartManual->text().toStdString(),
              "No -- let user start Vorlix! manually");
    form->ShowPage(F::PageFinal);
    EXPECT_EQ(form->LabelTitle->text().toStdString(), "finished");
    EXPECT_EQ(form->LabelSubtitle->text().toStdString(), "configuration is now complete");
    EXPECT_TRUE(form->ButtonPrevious->isEnabled());
    EXPECT_FALSE(form->ButtonNext->isEnabled());
    EXPECT_TRUE(form->ButtonFinish->isEnabled());
    EXPECT_EQ(form->ComboWebPort->currentText().toStdString(), "8080");
    EXPECT_TRUE(form->EditMailboxPassword->text().isEmpty());
    EXPECT_EQ(form->EditMailboxPassword->echoMode(), QLineEdit::Password);
}

// Each row sets the three choices, opens a page and names where "Next" and "Previous" lead from
// it. Without a provider the outbound and both dial-up pages are skipped, without a mailbox its
// settings page, and without news the host and sign-in pages. The skips must hold in both
// directions: with no provider and no mailbox, the mailbox page goes on to PagePOP3 and back to
// PageHost.
TEST_F(WizgardTest, PageFlowFollowsTheChoicesInBothDirections) {
    struct TStep {
        bool isp, mailbox, news;
        int page, next, previous;
    };
    // The first and last rows pin the ends: going back from the welcome page and going on from the
    // final page both stay where they are.
    const TStep table[] = {
        {true, true, true, F::PageWelcome, F::PageISP, F::PageWelcome},
        {true, true, true, F::PageISP, F::PageHost, F::PageWelcome},
        {true, true, true, F::PageHost, F::PageOutbound, F::PageISP},
        {false, true, true, F::PageHost, F::PageMailbox, F::PageISP},
        {true, true, true, F::PageOutbound, F::PageDialup, F::PageHost},
        {true, true, true, F::PageDialup, F::PageDialupAccount, F::PageOutbound},
        {true, true, true, F::PageDialupAccount, F::PageMailbox, F::PageDialup},
        {true, true, true, F::PageMailbox, F::PageMailboxSettings, F::PageDialupAccount},
        {false, false, true, F::PageMailbox, F::PagePOP3, F::PageHost},
        {true, true, true, F::PageMailboxSettings, F::PagePOP3, F::PageMailbox},
        {true, true, true, F::PagePOP3, F::PageNews, F::PageMailboxSettings},
        {true, false, true, F::PagePOP3, F::PageNews, F::PageMailbox},
        {true, true, true, F::PageNews, F::PageNewsHost, F::PagePOP3},
        {true, true, false, F::PageNews, F::PageNetwork, F::PagePOP3},
        {true, true, true, F::PageNewsHost, F::PageNewsAuth, F::PageNews},
        {true, true, true, F::PageNewsAuth, F::PageNetwork, F::PageNewsHost},
        {true, true, true, F::PageNetwork, F::PageProxy, F::PageNewsAuth},
        {true, true, false, F::PageNetwork, F::PageProxy, F::PageNews},
        {true, true, true, F::PageProxy, F::PageStartup, F::PageNetwork},
        {true, true, true, F::PageStartup, F::PageDatabase, F::PageProxy},
        {true, true, true, F::PageDatabase, F::PageFinal, F::PageStartup},
        {true, true, true, F::PageFinal, F::PageFinal, F::PageDatabase},
    };
    auto form = NewForm();
    // The mailbox settings page refuses to go on with an empty name, so without this its row would
    // stop at a message box.
    form->EditMailboxName->setText(QStringLiteral("dave"));
    for (const auto& step : table) {
        SCOPED_TRACE(step.page);
        (step.isp ? form->RadioISPYes : form->RadioISPNo)->setChecked(true);
        (step.mailbox ? form->RadioMailboxYes : form->RadioMailboxNo)->setChecked(true);
        (step.news ? form->RadioNewsYes : form->RadioNewsNo)->setChecked(true);
        form->ShowPage(step.page);
        // The guide disables this button on the final page, and a disabled button ignores clicks.
        // Enabling it makes the click reach the handler, so the end of the flow is tested in the
        // handler too, not just through the button's state.
        form->ButtonNext->setEnabled(true);
        QTest::mouseClick(form->ButtonNext, Qt::LeftButton);
        EXPECT_EQ(form->CurrentPage(), step.next);
        // The click on "Next" has usually moved the form away, so the page is opened again before
        // the way back is tried.
        form->ShowPage(step.page);
        form->ButtonPrevious->setEnabled(true);
        QTest::mouseClick(form->ButtonPrevious, Qt::LeftButton);
        EXPECT_EQ(form->CurrentPage(), step.previous);
    }
}

// Covers an empty name, blanks only, both kinds of slash, a leading dot and a colon. Each must be
// refused by "Next" and by "Finish", with one message box each time.
TEST_F(WizgardTest, TheMailboxPageRefusesANameThatCannotBeUsed) {
    auto form = NewForm();
    for (const char* name : {"", "   ", "dave/mail", "dave\\mail", ".dave", "c:dave"}) {
        SCOPED_TRACE(name);
        form->RadioMailboxYes->setChecked(true);
        form->ShowPage(F::PageMailboxSettings);
        form->EditMailboxName->setText(QString::fromUtf8(name));
        // Taken afresh for each name because the list of shown boxes keeps growing: every round
        // adds two, one for each button.
        const std::size_t asked = Asked().size();
        // The answer has to be queued before the click, since the box is shown and answered while
        // the click is still being handled.
        platform::ui::ScriptNextAnswer(platform::ui::mrOk);
        QTest::mouseClick(form->ButtonNext, Qt::LeftButton);
        EXPECT_EQ(form->CurrentPage(), F::PageMailboxSettings);
        ASSERT_EQ(Asked().size(), asked + 1);
        EXPECT_EQ(Asked().back().text, "That name cannot be used here");
        // "&Finish" on the page refuses it too, and writes nothing.
        platform::ui::ScriptNextAnswer(platform::ui::mrOk);
        QTest::mouseClick(form->ButtonFinish, Qt::LeftButton);
        EXPECT_EQ(Asked().size(), asked + 2);
        // Finish has to check the name before it writes anything; a check made halfway would leave
        // part of a profile behind.
        EXPECT_FALSE(Value(storage::TConfig::kInstallWizardKey, "MailboxName"));
    }
    // A new baseline after the refused names. The last line of the test compares with it, which
    // proves that none of the steps from here on showed a box.
    const std::size_t asked = Asked().size();
    // Going back is always allowed, and "No" skips the page and its name.
    QTest::mouseClick(form->ButtonPrevious, Qt::LeftButton);
    // The field still holds the refused "c:dave" here, so this shows that the name is not checked
    // on the way back.
    EXPECT_EQ(form->CurrentPage(), F::PageMailbox);
    form->RadioMailboxNo->setChecked(true);
    QTest::mouseClick(form->ButtonNext, Qt::LeftButton);
    // The bad name is still in the field, but with "No" chosen the flow goes from the mailbox page
    // straight to PagePOP3 and never checks it.
    EXPECT_EQ(form->CurrentPage(), F::PagePOP3);
    // A usable name, blanks around it dropped.
    form->RadioMailboxYes->setChecked(true);
    form->ShowPage(F::PageMailboxSettings);
    form->EditMailboxName->setText(QStringLiteral(" dave "));
    QTest::mouseClick(form->ButtonNext, Qt::LeftButton);
    EXPECT_EQ(form->CurrentPage(), F::PagePOP3);
    form->Finish();
    EXPECT_EQ(Value(storage::TConfig::kInstallWizardKey, "MailboxName"), "dave");
    EXPECT_EQ(Asked().size(), asked);
}

// A QLabel without a buddy draws "&" as an ordinary character, so a caption that carries a
// shortcut mark meant for a button would show it to the user.
TEST_F(WizgardTest, NoCaptionShowsAnAmpersand) {
    auto form = NewForm();
    for (const QLabel* label : form->findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains(QLatin1Char('&'))) << label->text().toStdString();
    }
}

// Follows one profile into the pages, then switches to the sparse one to see that the pages are
// refilled instead of keeping the first profile's values.
TEST_F(WizgardTest, ProviderProfileFillsThePages) {
    auto form = NewForm();
    ASSERT_EQ(form->ComboISP->count(), 2);
    EXPECT_EQ(form->ComboISP->itemText(0).toStdString(), "First Net");
    // The second entry is current because [Defaults] names it, not because of its place in the
    // list.
    EXPECT_EQ(form->ComboISP->currentText().toStdString(), "Second Net");
    // All of the line's entries are listed, not just those that match the profile's key; the key
    // only decides which one is selected.
    EXPECT_EQ(form->ListDialup->count(), 4);
    // A lower-case key finds the names in capitals; the last match wins.
    ASSERT_NE(form->ListDialup->currentItem(), nullptr);
    EXPECT_EQ(form->ListDialup->currentItem()->text().toStdString(), "The SECOND net again");
    EXPECT_EQ(form->EditPrimaryMailHost->text().toStdString(), "smtp.second.example");
    EXPECT_EQ(form->EditBackupMailHost->text().toStdString(), "relay.second.example");
    EXPECT_TRUE(form->RadioPOP3Yes->isChecked());
    // Without "@" the account is empty and the whole text is the server.
    EXPECT_TRUE(form->EditPOP3Account->text().isEmpty());
    EXPECT_EQ(form->EditPOP3Server->text().toStdString(), "pop.second.example");
    EXPECT_EQ(form->EditNewsHost->text().toStdString(), "news.second.example");
    EXPECT_EQ(form->EditHostName->text().toStdString(), "office.second.example");

    // Missing keys give the placeholders; the account splits at its first "@".
    form->ComboISP->setCurrentIndex(0);
    EXPECT_EQ(form->EditPrimaryMailHost->text().toStdString(), "smtp.first.example");
    EXPECT_FALSE(form->EditBackupMailHost->text().isEmpty());
    // "First Net" has no POP3Collection, and a missing key counts as "No". The earlier "Yes" from
    // "Second Net" must not survive the switch.
    EXPECT_TRUE(form->RadioPOP3No->isChecked());
    EXPECT_EQ(form->EditPOP3Account->text().toStdString(), "account");
    EXPECT_EQ(form->EditPOP3Server->text().toStdString(), "pop3.provider.example");

    // Leaving the domain fills an empty provider account with its first label only.
    form->EditHostName->setText(QStringLiteral("acme.example.org"));
    // Called directly, because setting the text from code does not move the focus out of the
    // field. The first call turns "acme.example.org" into "acme"; the second finds the account
    // filled and must leave it alone, so that an account the user typed is not overwritten.
    form->DomainNameLeft();
    EXPECT_EQ(form->EditRASAccount->text().toStdString(), "acme");
    form->EditHostName->setText(QStringLiteral("other.example"));
    form->DomainNameLeft();
    EXPECT_EQ(form->EditRASAccount->text().toStdString(), "acme");

    // The local network starts with the loopback address.
    const auto lines = form->MemoLocalNetwork->toPlainText().split(QLatin1Char('\n'));
    // Splitting an empty text still gives one empty item, so the first line is tested as well as
    // the list. An empty memo is accepted; one with text must hold exactly the loopback address
    // and a pattern such as 192.168.1.*.
    if (!lines.isEmpty() && !lines.front().isEmpty()) {
        EXPECT_EQ(lines.front().toStdString(), "127.0.0.1");
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[1].endsWith(QLatin1String(".*")));
    }
}

// An unreadable profile file must not stop the guide: the provider list is empty, the fields show
// their placeholders, and with no key to search for no dial-up entry is selected.
TEST_F(WizgardTest, MissingProfileFileLeavesPlaceholders) {
    TFormWizard form(m_folder.Path(), m_folder.Path() + "/none.ini");
    EXPECT_EQ(form.ComboISP->count(), 0);
    EXPECT_EQ(form.EditPrimaryMailHost->text().toStdString(), "mail.provider.example");
    EXPECT_EQ(form.ListDialup->currentItem(), nullptr);
}

// The hook moves the installer's command to a second value and puts the guide's own program in its
// place. It must do so only once: a second run that moved the value again would overwrite the
// installer's command with the guide's own, and the real uninstaller could no longer be found.
TEST_F(WizgardTest, UninstallEntryIsHookedOnce) {
    HookUninstallEntry("/opt/vorlix"); // no key: nothing
    EXPECT_FALSE(Value(kUninstallKey, kUninstallString));
    {
        // The inner braces end this registry object before the hook opens the same key.
        platform::TRegistry registry(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(registry.OpenKey(kUninstallKey, true));
        registry.WriteString(kUninstallString, "installer -uninstall");
    }
    HookUninstallEntry("/opt/vorlix");
    EXPECT_EQ(Value(kUninstallKey, kInstallerUninstallString), "installer -uninstall");
    EXPECT_EQ(Value(kUninstallKey, kUninstallString), "/opt/vorlix/unmerk");
    // A different folder and an ending slash change nothing now, because the saved installer
    // command shows that the hook is already in place.
    HookUninstallEntry("/srv/other/");
    EXPECT_EQ(Value(kUninstallKey, kInstallerUninstallString), "installer -uninstall");
    EXPECT_EQ(Value(kUninstallKey, kUninstallString), "/opt/vorlix/unmerk");
}

// A database counts as present when the file database/configuration/system exists below the
// folder, with or without a slash at the folder's end.
TEST_F(WizgardTest, DatabaseExistsLooksAtDatabasePathFirst) {
    const std::string folder = m_folder.Path() + "/install";
    const std::string other = m_folder.Path() + "/elsewhere";
    EXPECT_FALSE(DatabaseExists(folder));
    std::filesystem::create_directories(folder + "/database/configuration");
    std::ofstream(folder + "/database/configuration/system") << "x";
    EXPECT_TRUE(DatabaseExists(folder));
    EXPECT_TRUE(DatabaseExists(folder + "/"));
    {
        platform::TRegistry registry(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(registry.OpenKey(platform::kProductKey, true));
        registry.WriteString("DatabasePath", other + "/");
    }
    // The folder still holds its database, but DatabasePath now points to a place without one. The
    // answer is false, so the registered path replaces the folder and there is no fallback to it.
    EXPECT_FALSE(DatabaseExists(folder));
}

TEST_F(WizgardTest, CommaTextQuotesItemsWithBlanksAndCommas) {
    EXPECT_EQ(CommaText({}), "");
    EXPECT_EQ(CommaText({"a", "b c", "d,e", "127.0.0.1"}), "a,\"b c\",\"d,e\",127.0.0.1");
}

// Fills nearly every page, finishes from a page in the middle and compares the whole registry
// result, both the values and their order. Fields not set here, such as the mail hosts, must
// arrive from the "Second Net" profile.
TEST_F(WizgardTest, FinishWritesTheProfile) {
    {
        platform::TRegistry registry(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(registry.OpenKey(console::kRunKey, true));
        // An entry from an earlier installation, which Finish has to remove because login start is
        // not chosen in this test.
        registry.WriteString(platform::kProductName, "/old/vorlix");
    }
    auto form = NewForm();
    form->RadioISPYes->setChecked(true);
    form->EditHostName->setText(QStringLiteral("office.example.org"));
    // The line break at the end must not produce an empty third alias; the expected value is
    // office.example.org,"my office".
    form->MemoAliases->setPlainText(QStringLiteral("office.example.org\nmy office\n"));
    form->EditRASAccount->setText(QStringLiteral("acme"));
    form->EditRASPassword->setText(QStringLiteral("dial secret"));
    form->EditMailboxDescription->setText(QStringLiteral("Dave's mail"));
    form->EditMailboxName->setText(QStringLiteral("dave"));
    form->EditMailboxPassword->setText(QStringLiteral("dave secret"));
    form->EditPOP3Account->setText(QStringLiteral("acct"));
    form->EditPOP3Password->setText(QStringLiteral("pop secret"));
    form->CheckLeaveOnServer->setChecked(true);
    // "No" is stored as News=0, but the news host, account and password are still written, as the
    // expected values below show.
    form->RadioNewsNo->setChecked(true);
    form->EditNewsAccount->setText(QStringLiteral("reader"));
    form->EditNewsPassword->setText(QStringLiteral("news secret"));
    form->MemoLocalNetwork->setPlainText(QStringLiteral("127.0.0.1\n192.168.1.*"));
    form->CheckWebService->setChecked(false);
    form->RadioDatabaseOther->setChecked(true);
    form->EditDatabaseFolder->setText(QString::fromStdString(m_folder.Path() + "/data"));
    form->ShowPage(F::PageProxy);
    QTest::mouseClick(form->ButtonFinish, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());

    EXPECT_FALSE(Value(console::kRunKey, platform::kProductName));
    // The folder was entered without a slash at its end and is stored with one.
    EXPECT_EQ(Value(platform::kProductKey, "DatabasePath"), m_folder.Path() + "/data/");
    const char* key = storage::TConfig::kInstallWizardKey;
    const std::map<std::string, std::string> expected = {
        {"Profile", "Second Net"},
        {"ISP", "1"},
        {"HostName", "office.example.org"},
        {"Aliases", "office.example.org,\"my office\""},
        {"RASEntry", "The SECOND net again"},
        {"RASAccount", "acme"},
        {"RASPassword", "dial secret"},
        {"RemoteSMTP", "smtp.second.example"},
        {"BackupSMTP", "relay.second.example"},
        {"Mailbox", "1"},
        {"MailboxDescription", "Dave's mail"},
        {"MailboxName", "dave"},
        {"MailboxPassword", "dave secret"},
        {"POP3", "1"},
        {"POP3Account", "acct@pop.second.example"},
        {"POP3Password", "pop secret"},
        {"POP3LeaveOnServer", "1"},
        {"News", "0"},
        {"NewsHost", "news.second.example"},
        {"NewsAccount", "reader"},
        {"NewsPassword", "news secret"},
        {"TimeServer", "time.second.example"},
        {"WebProxy", "proxy.second.example:3128"},
        {"DNSMachine", "ns.second.example"},
        {"LocalNetwork", "127.0.0.1,192.168.1.*"},
    };
    platform::TRegistry registry(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.OpenKeyReadOnly(key));
    // The map above is sorted by name and so cannot show the order of the values. The names are
    // collected separately, which also catches a value that is written but not expected.
    std::vector<std::string> order;
    for (const auto& name : registry.GetValueNames())
        order.push_back(name);
    const std::vector<std::string> tableOrder = {
        "Profile",           "ISP",        "HostName",           "Aliases",
        "RASEntry",          "RASAccount", "RASPassword",        "RemoteSMTP",
        "BackupSMTP",        "Mailbox",    "MailboxDescription", "MailboxName",
        "MailboxPassword",   "POP3",       "POP3Account",        "POP3Password",
        "POP3LeaveOnServer", "News",       "NewsHost",           "NewsAccount",
        "NewsPassword",      "TimeServer", "WebProxy",           "DNSMachine",
        "LocalNetwork"};
    EXPECT_EQ(order, tableOrder); // no "WebService": its box was unticked
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(Value(key, name.c_str()), value) << name;
    }
    // Value turns numbers into text, so the comparison above would accept the string "1" as well;
    // this line requires a real number.
    EXPECT_EQ(registry.GetDataType("ISP"), platform::TRegDataType::DWord);
}

// With the default database choice an old DatabasePath has to be deleted, not left alone, or the
// earlier folder would stay in force.
TEST_F(WizgardTest, FinishWithDefaultsDeletesDatabasePathAndKeepsTheWebPort) {
    {
        platform::TRegistry registry(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(registry.OpenKey(platform::kProductKey, true));
        registry.WriteString("DatabasePath", "/old/");
    }
    auto form = NewForm();
    // A port typed by hand is stored as the WebService value, so that one value carries both that
    // the service is wanted and its port.
    form->ComboWebPort->setCurrentText(QStringLiteral("8081"));
    form->RadioStartLogin->setChecked(true);
    form->Finish();
    EXPECT_FALSE(Value(platform::kProductKey, "DatabasePath"));
    EXPECT_EQ(Value(storage::TConfig::kInstallWizardKey, "WebService"), "8081");
    EXPECT_EQ(Value(console::kRunKey, platform::kProductName), m_folder.Path() + "/vorlix");
}

// The temporary folder contains no "vorlix" file, so Finish must stop the service setup before
// anything is registered: neither the service nor its Application parameter may exist afterwards.
TEST_F(WizgardTest, ServiceWithoutTheServerProgramIsRefused) {
    auto form = NewForm();
    form->RadioStartWindows->setChecked(true);
    platform::ui::ScriptNextAnswer(platform::ui::mrOk);
    form->Finish();
    ASSERT_FALSE(Asked().empty());
    EXPECT_EQ(Asked().back().text,
              "The service control program (" + m_folder.Path() + "/vorlix) is missing");
    platform::TServiceManager manager;
    EXPECT_EQ(manager.OpenService(platform::kProductName), nullptr);
    EXPECT_FALSE(
        Value((std::string(runtime::kServiceKey) + "\\Parameters").c_str(), "Application"));
}

// Whether a service can really be installed depends on the account that runs the test, so both
// outcomes are accepted. The Application parameter must be there in either case.
TEST_F(WizgardTest, ServiceRunsTheFoldersServerOrReportsItsError) {
    // A file of this name is enough to get past the check for a missing program; the test never
    // relies on what it contains.
    std::ofstream(m_folder.Path() + "/vorlix") << "#!/bin/sh\n";
    auto form = NewForm();
    form->RadioStartWindows->setChecked(true);
    // Queued in case the installation is refused and a box appears. If it succeeds the answer
    // stays unused and is cleared below.
    platform::ui::ScriptNextAnswer(platform::ui::mrOk);
    form->Finish();
    EXPECT_EQ(Value((std::string(runtime::kServiceKey) + "\\Parameters").c_str(), "Application"),
              m_folder.Path() + "/vorlix");
    platform::TServiceManager manager;
    if (manager.OpenService(platform::kProductName) == nullptr) {
        // Refused (as for root, whom a service never runs as): the code is shown.
        ASSERT_FALSE(Asked().empty());
        // rfind with position 0 looks only at the start of the text, so this is a "begins with"
        // test; the error code that follows may vary.
        EXPECT_EQ(Asked().back().text.rfind("Unable to install service.  Error: ", 0), 0u);
    } else {
        platform::ui::ClearScriptedAnswers();
        EXPECT_TRUE(Asked().empty());
    }
}

// The program's loop ends when the form closes, with the exit status of how it closed.
TEST_F(WizgardTest, TheProgramEndsAfterFinish) {
    // The form outlives RunUntilClosed, which returns only after the loop has ended, so the action
    // may capture it by reference.
    auto form = NewForm();
    form->RadioMailboxNo->setChecked(true);
    EXPECT_EQ(RunUntilClosed(*form, [&] { form->ButtonFinish->click(); }), 0);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(Value(storage::TConfig::kInstallWizardKey, "Mailbox"), "0");
}

// The end-to-end test runs this one too, against its server's registry.
TEST_F(WizgardTest, TheProgramEndsAfterCancel) {
    auto form = NewForm();
    // Cancel ends the program with status 1, against 0 for Finish, and no profile is written. A
    // caller can tell the two apart by the status alone.
    EXPECT_EQ(RunUntilClosed(*form, [&] { form->ButtonCancel->click(); }), 1);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(Value(storage::TConfig::kInstallWizardKey, "Profile"));
}

// Closing the window in any other way than through "Finish" has to count as a cancel, with the
// same status and nothing written.
TEST_F(WizgardTest, TheProgramEndsWhenTheWindowIsClosed) {
    auto form = NewForm();
    EXPECT_EQ(RunUntilClosed(*form, [&] { form->close(); }), 1);
    EXPECT_FALSE(Value(storage::TConfig::kInstallWizardKey, "Profile"));
}

// The profile the end-to-end test's server applies: a local-network office with one mailbox.
TEST_F(WizgardTest, FinishForTheServer) {
    // The variable lets the caller choose where the database goes; unset or empty, the test uses
    // its own folder and can run alone.
    const char* data = std::getenv("WIZGARD_E2E_DATA");
    const std::string folder = data && *data ? data : m_folder.Path() + "/data";
    auto form = NewForm();
    for (int i = 0; i < 2; ++i)
        form->ShowNextPage(true);
    // Two steps forward lead from the welcome page through PageISP to PageHost.
    EXPECT_EQ(form->CurrentPage(), F::PageHost);
    form->RadioISPNo->setChecked(true);
    form->EditHostName->setText(QStringLiteral("office.example.org"));
    form->RadioPOP3No->setChecked(true);
    form->ShowNextPage(true);
    // "No" was chosen after PageISP had been passed, and the flow still obeys it: the next page is
    // worked out from the choices at the moment of the step, so the outbound and dial-up pages are
    // skipped.
    EXPECT_EQ(form->CurrentPage(), F::PageMailbox);
    form->EditMailboxDescription->setText(QStringLiteral("Dave's mail"));
    form->EditMailboxName->setText(QStringLiteral("Dave"));
    form->EditMailboxPassword->setText(QStringLiteral("dave secret%1"));
    form->RadioNewsNo->setChecked(true);
    form->CheckWebService->setChecked(false);
    form->RadioDatabaseOther->setChecked(true);
    form->EditDatabaseFolder->setText(QString::fromStdString(folder));
    // Finished as a person finishes it: the program's loop runs until the form closes.
    EXPECT_EQ(RunUntilClosed(*form, [&] { form->ButtonFinish->click(); }), 0);
    EXPECT_EQ(Value(platform::kProductKey, "DatabasePath"), folder + "/");
    // The capital letter is kept; the name is stored as typed.
    EXPECT_EQ(Value(storage::TConfig::kInstallWizardKey, "MailboxName"), "Dave");
}

// Walks through the pages by number instead of by "Next", so that pages skipped by the current
// choices are pictured too. Each picture takes the page's object name, which therefore has to be
// unique or one would replace another.
TEST_F(WizgardTest, Screenshots) {
    if (testing::ScreenshotFolder().empty()) {
        GTEST_SKIP() << "no screenshot folder";
    }
    auto form = NewForm();
    for (int page = 0; page < F::PageCount; ++page) {
        form->ShowPage(page);
        testing::SaveScreenshot(*form, form->Pages->currentWidget()->objectName().toStdString());
    }
}

} // namespace
} // namespace vorlix::install
