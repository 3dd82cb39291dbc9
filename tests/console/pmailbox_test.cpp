// pmailbox_test.cpp - the mailbox, postmaster and archive dialogs on a real configuration
// whose store renames go to a real message database: the controls as they are made, the name
// rules (typed characters, names in use, names that cannot name a file, a change of letter case
// alone), the rename with the store (and a rename the store refuses), forwarding members, expiry
// hours, the gateway's real path, the postmaster's forwarding, the archive's members and
// administrators, the finger button and the entry routines in the console's table.
#include "console/consoledialogs.h"
#include "console/fingedit.h"
#include "console/mailslotfields.h"
#include "console/parchive.h"
#include "console/pmailbox.h"

#include "platform/ui/dialogs.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/afsfile.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/mailenv.h"
#include "storage/subscriber.h"
#include "tests/support/qtfixture.h"
#include "tests/support/tempdatabase.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

namespace vorlix::console {
namespace {

using storage::TConfigMailslot;
using testing::Find;

// The configuration's rename callback and the tests' own file checks use the same m_store, so a
// rename made through a dialog can be verified by looking into the store's folders. The dialogs
// get the configuration by reference, while the process-wide pointers serve code that is handed no
// configuration, such as entry routines that take just a name.
class MailslotDialogTest : public testing::QtTest {
protected:
    MailslotDialogTest() : m_store(m_db.Path()) {
        storage::TConfigEnvironment env = testsupport::QuietEnvironment();
        // The callback captures this and uses m_store, so the configuration must not outlive the
        // fixture. The store's result is passed on unchanged, which is how a refused rename
        // reaches the dialog.
        env.m_RenameVolume = [this](const std::string& volume, const std::string& name) {
            return m_store.RenameVolume(volume, name);
        };
        m_config = std::make_unique<storage::TConfig>(m_db.Path(), env);
        runtime::SetServerConfig(m_config.get());
        storage::SetMessageDatabase(&m_store);
        m_smith = Add("smith");
        Add("jones");
    }
    ~MailslotDialogTest() override {
        // This runs before the pointers below are cleared and before the members go, so an editor
        // left open by a test is destroyed while the configuration still exists. For other windows
        // the cast gives null, and deleting null does nothing. topLevelWidgets returns a list of
        // its own, so deleting a window does not disturb the loop.
        for (QWidget* window : QApplication::topLevelWidgets())
            delete dynamic_cast<TFormEditFinger*>(window);
        // The globals are plain pointers to members of this fixture. They are reset here because
        // the members are destroyed right after this body and would leave the pointers dangling.
        storage::SetMessageDatabase(nullptr);
        runtime::SetServerConfig(nullptr);
    }

    // The configuration and the caller share one object, so tests can compare pointers after a
    // rename. The check is EXPECT because ASSERT needs a function returning void.
    std::shared_ptr<TConfigMailslot> Add(const std::string& name) {
        auto slot = std::make_shared<TConfigMailslot>(name);
        EXPECT_TRUE(m_config->AddMailslot(slot));
        return slot;
    }
    // Keys come back in the order of the member list, so a comparison checks order as well as
    // content.
    static std::vector<std::string> Keys(const TConfigMailslot& slot) {
        std::vector<std::string> keys;
        for (const storage::TMemberEntry& entry : slot.m_Members)
            keys.push_back(entry.m_Key);
        return keys;
    }
    // Scripts the OK of the next error box and runs the step; the box's text.
    std::string ErrorOf(const std::function<void()>& step) {
        // The number of boxes before and after the step tells whether one appeared. An empty
        // result therefore means that the step raised no box, and with several boxes the text is
        // that of the last.
        const std::size_t before = Asked().size();
        platform::ui::ScriptNextAnswer(platform::ui::mrOk);
        step();
        if (Asked().size() == before) {
            // An answer nobody used would stay queued and reply to a later, unrelated box.
            platform::ui::ClearScriptedAnswers();
            return {};
        }
        return Asked().back().text;
    }

    // Declaration order matters: the store opens on the path of m_db, and members are destroyed in
    // reverse, so the configuration goes before the store its callback uses and the temporary
    // database goes last.
    testsupport::TTempDatabase m_db{"vorlix-mbdlg"};
    storage::TAFSDatabase m_store;
    std::unique_ptr<storage::TConfig> m_config;
    std::shared_ptr<TConfigMailslot> m_smith;
};

// ---- the mailbox dialog ----------------------------------------------------------------------

TEST_F(MailslotDialogTest, TheMailboxFormAsItIsMade) {
    TFormPropertiesMailbox form(*m_config, m_smith);
    form.LoadSettings();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Mailbox Properties"));
    EXPECT_EQ(form.HelpTopic(), 21100);
    const QStringList pages{"POP3 Mailbox", "Mail", "Aliases", "Message Expiry", "Gateway"};
    // A wrong count stops the test here, because the loop below indexes both lists.
    ASSERT_EQ(form.PageControl->count(), pages.size());
    for (int i = 0; i < pages.size(); ++i)
        EXPECT_EQ(form.PageControl->tabText(i), pages[i]);
    EXPECT_EQ(form.EditPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form.EditName->maxLength(), 32);
    EXPECT_EQ(form.EditExpiryDays->maximum(), 356);
    // Whole days have their own box, so the hours run from 0 to 23.
    EXPECT_EQ(form.EditExpiryHours->maximum(), 23);
    EXPECT_EQ(form.ComboVisibility->count(), 3);
    EXPECT_EQ(form.ComboForward->findText("smith"), -1) << "not a copy to itself";
    EXPECT_NE(form.ComboForward->findText("jones"), -1);

    // The enabling rules.
    EXPECT_FALSE(form.ComboForward->isEnabled());
    EXPECT_FALSE(form.CheckNotStore->isEnabled());
    // click() toggles the box and also emits clicked, as a user's click would; setChecked does not
    // emit that signal.
    form.CheckForward->click();
    EXPECT_TRUE(form.ComboForward->isEnabled());
    EXPECT_TRUE(form.CheckNotStore->isEnabled());
    // Ticked now so that the clearing can be seen further down: the gateway box first disables
    // this box while forwarding is still on, then unticking the forward box must also remove the
    // tick.
    form.CheckNotStore->setChecked(true);
    form.CheckKA9Q->click();
    EXPECT_FALSE(form.CheckNotStore->isEnabled());
    EXPECT_FALSE(form.EditPassword->isEnabled());
    EXPECT_FALSE(form.ButtonFinger->isEnabled());
    form.CheckForward->click();
    EXPECT_FALSE(form.CheckNotStore->isChecked()) << "cleared with the forward box";
    EXPECT_FALSE(form.ComboExpireForward->isEnabled());
    // The expiry target needs two ticks: expiry alone leaves the list disabled, and the second box
    // enables it.
    form.CheckExpire->click();
    EXPECT_FALSE(form.ComboExpireForward->isEnabled());
    form.CheckExpireForward->click();
    EXPECT_TRUE(form.ComboExpireForward->isEnabled());

    for (int i = 0; i < form.PageControl->count(); ++i) {
        form.PageControl->setCurrentIndex(i);
        testing::SaveScreenshot(form, std::to_string(i + 1));
    }
}

TEST_F(MailslotDialogTest, TypingABlankOrAnAtSignIntoTheMailboxNameDoesNothing) {
    TFormPropertiesMailbox form(*m_config, m_smith);
    form.LoadSettings();
    ASSERT_TRUE(ShowActive(form));
    form.EditName->setFocus(Qt::TabFocusReason);
    form.EditName->clear();
    // Real key events are needed here, since setText, used by the other tests, bypasses key
    // handling. Of the typed characters the blank and the "@" are dropped, while "+", "-", "." and
    // "_" stay.
    QTest::keyClicks(form.EditName, QStringLiteral("a b@c+d-e.f_g"));
    EXPECT_EQ(form.EditName->text(), QStringLiteral("abc+d-e.f_g"));
}

TEST_F(MailslotDialogTest, TheMailboxNameRules) {
    TFormPropertiesMailbox form(*m_config, m_smith);
    form.LoadSettings();

    struct Case {
        const char* typed;
        const char* error;
    };
    for (const Case& c : {Case{"jones", kNameAlreadyInUse}, Case{"..", kNameNotUsable},
                          Case{".x", kNameNotUsable}}) {
        SCOPED_TRACE(c.typed);
        // Every case starts from an accepted "smith", so the name that comes back after an error
        // is known.
        form.EditName->setText(QStringLiteral("smith"));
        form.EditNameExit();
        form.EditName->setText(QString::fromLatin1(c.typed));
        // Leaving the field with a bad name shows the box and puts back the last accepted name.
        EXPECT_EQ(ErrorOf([&] { form.EditNameExit(); }), c.error);
        EXPECT_EQ(form.EditName->text(), QStringLiteral("smith"));
        // The exit rule has just restored "smith", so the bad name is typed again to show that
        // validation catches it even when the field was never left. Here any box will do, since
        // its text may differ from that of the exit rule.
        form.EditName->setText(QString::fromLatin1(c.typed));
        EXPECT_NE(ErrorOf([&] { EXPECT_FALSE(form.ValidateSettings()); }), "");
    }
    // A name of blanks counts as no entry: the old name returns without a box.
    form.EditName->setText(QStringLiteral("   "));
    EXPECT_EQ(ErrorOf([&] { form.EditNameExit(); }), "");
    EXPECT_EQ(form.EditName->text(), QStringLiteral("smith"));

    // A change of letter case alone cannot be saved; a copy to itself is refused.
    form.EditName->setText(QStringLiteral("Smith"));
    EXPECT_EQ(ErrorOf([&] { EXPECT_FALSE(form.ValidateSettings()); }), kMailboxNameInUse);
    form.EditName->setText(QStringLiteral("smith"));
    // The target list is split and each name compared without regard to letter case, so one
    // "SMITH" among other targets is enough to refuse it.
    form.ComboForward->setEditText(QStringLiteral("jones, SMITH"));
    EXPECT_EQ(ErrorOf([&] { EXPECT_FALSE(form.ValidateSettings()); }), kCannotCopyToSelf);
}

TEST_F(MailslotDialogTest, OkRenamesTheMailboxWithItsStore) {
    {
        // The inner block ends the hold on the old folder before the dialog renames it. The
        // message written here is what the later check looks for under the new name.
        storage::TAFSStoreGuard store = m_store.HoldVolumeDirectory("mail\\inbox\\smith\\");
        ASSERT_TRUE(store);
        storage::TAFSFile* file = store->CreateFile("msg1", "", 0);
        ASSERT_NE(file, nullptr);
        file->WriteLine("Subject: kept");
        ASSERT_TRUE(store->CloseFile(file));
    }
    TFormPropertiesMailbox form(*m_config, m_smith);
    form.LoadSettings();
    form.EditName->setText(QStringLiteral("brown"));
    ASSERT_TRUE(form.ValidateSettings());
    form.ApplySettings();
    // The same object is found under the new name, so the mailbox was renamed in place and not
    // replaced by a new one.
    EXPECT_EQ(m_config->FindMailslot("brown"), m_smith);
    EXPECT_EQ(m_config->FindMailslot("smith"), nullptr);
    storage::TAFSStoreGuard store = m_store.HoldVolumeDirectory("mail\\inbox\\brown\\");
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->FileExists("msg1")) << "the old mail comes along";

    // Onto a name whose store files exist: refused, the mailbox keeps its name and mail.
    m_db.Write("mail\\inbox\\white.afv", "not ours");
    TFormPropertiesMailbox again(*m_config, m_smith);
    again.LoadSettings();
    again.EditName->setText(QStringLiteral("white"));
    // Validation passes because no mailbox is called "white"; the stray store file is met when
    // ApplySettings attempts the rename. A valid form can therefore still fail to rename.
    ASSERT_TRUE(again.ValidateSettings());
    EXPECT_EQ(ErrorOf([&] { again.ApplySettings(); }), kMailboxNotRenamed);
    EXPECT_EQ(m_smith->Name(), "brown");
    EXPECT_EQ(m_config->FindMailslot("white"), nullptr);
    EXPECT_TRUE(store->FileExists("msg1"));
}

TEST_F(MailslotDialogTest, ForwardingExpiryAndOptionsAreWrittenBack) {
    TFormPropertiesMailbox form(*m_config, m_smith);
    form.LoadSettings();
    form.CheckForward->click();
    // Comma and semicolon both separate targets, and blanks around a name are dropped, giving the
    // three members "a", "b" and "c" in typed order.
    form.ComboForward->setEditText(QStringLiteral("a, b;c"));
    form.CheckNotStore->setChecked(true);
    form.CheckExpire->click();
    form.EditExpiryDays->setValue(1);
    form.EditExpiryHours->setValue(5);
    form.MemoAliases->setPlainText(QStringLiteral("one two\nthree;four"));
    form.CheckBoxAutoresponder->setChecked(true);
    form.ComboVisibility->setCurrentIndex(2);
    ASSERT_TRUE(form.ValidateSettings());
    form.ApplySettings();
    EXPECT_EQ(Keys(*m_smith), (std::vector<std::string>{"a", "b", "c"}));
    // A forwarding target is kept as a member whose reply address is the target itself, here the
    // second one.
    EXPECT_EQ(m_smith->m_Members.At(1).m_Subscriber->m_ReplyTo, "b");
    EXPECT_TRUE(m_smith->m_ExpandAliases);
    EXPECT_FALSE(m_smith->m_StoreMail);
    // Days and hours are stored as one number of hours: 1 * 24 + 5 = 29.
    EXPECT_EQ(m_smith->m_AutoDeleteAfter, 29);
    EXPECT_TRUE(m_smith->HasOption(TConfigMailslot::kMBExpireMail));
    EXPECT_TRUE(m_smith->HasOption(TConfigMailslot::kMBAutoResponder));
    // The alias text is split at blanks, line ends and semicolons alike.
    EXPECT_EQ(m_smith->m_AlternativeNames,
              (std::vector<std::string>{"one", "two", "three", "four"}));
    EXPECT_EQ(m_smith->m_Visibility, 2);
    EXPECT_TRUE(m_smith->StoreSaved()) << "the own file is written at once";

    // A second form reads the stored values back: 29 hours split into 1 day and 5 hours, and the
    // targets are joined with ", " whatever separators were typed.
    TFormPropertiesMailbox shown(*m_config, m_smith);
    shown.LoadSettings();
    EXPECT_EQ(shown.EditExpiryDays->value(), 1);
    EXPECT_EQ(shown.EditExpiryHours->value(), 5);
    EXPECT_EQ(shown.ComboForward->currentText(), QStringLiteral("a, b, c"));

    // Forwarding ticked with no target: no forwarding, and the mail is kept.
    shown.ComboForward->setEditText(QString());
    // This form loaded with "do not store" ticked. With no target left that tick is overruled,
    // since otherwise mail would be neither forwarded nor kept.
    shown.ApplySettings();
    EXPECT_FALSE(m_smith->m_ExpandAliases);
    EXPECT_TRUE(m_smith->m_StoreMail);
    EXPECT_EQ(m_smith->MemberCount(), 0);
}

TEST_F(MailslotDialogTest, TheGatewaysRealPath) {
    // The path the delivery writes to on this host: below the database folder in lower case,
    // "/" between the parts; an absolute folder keeps its letters.
    using TMode = TFormPropertiesMailbox::TGatewayMode;
    const std::string root = m_db.Path();
    struct TCase {
        const char* directory;
        const char* name;
        TMode mode;
        std::string path;
    };
    // The mode decides the ending: Route names one file "smith.txt", Queue and Pegasus name a
    // folder with the pattern "*.txt" or "*.cnm", and None gives the bare path. A trailing
    // backslash on the folder makes no difference. The last case climbs out of the database folder
    // with ".." and yields an empty path.
    const TCase cases[] = {
        {"mail\\ka9q", "smith", TMode::Route, root + "/mail/ka9q/smith.txt"},
        {"Mail\\KA9Q\\", "Smith", TMode::Queue, root + "/mail/ka9q/smith/*.txt"},
        {"mail\\ka9q\\", "smith", TMode::Pegasus, root + "/mail/ka9q/smith/*.cnm"},
        {"mail\\ka9q", "smith", TMode::None, root + "/mail/ka9q/smith"},
        {"/var/spool/KA9Q", "smith", TMode::Route, "/var/spool/KA9Q/smith.txt"},
        {"..\\outside", "smith", TMode::Route, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.directory);
        EXPECT_EQ(TFormPropertiesMailbox::RealGatewayPath(&m_store, c.directory, c.name, c.mode),
                  c.path);
    }

    TFormPropertiesMailbox form(*m_config, m_smith);
    form.LoadSettings();
    // The shown path is built from the folder, the mailbox name and the chosen mode, so with
    // "mail\ka9q", "smith" and Route it ends in "/mail/ka9q/smith.txt".
    form.EditGatewayDirectory->setText(QStringLiteral("mail\\ka9q"));
    form.CheckKA9Q->click();
    form.RadioKA9QRoute->click();
    EXPECT_EQ(form.EditRealGateway->text().toStdString(), root + "/mail/ka9q/smith.txt");
    form.ApplySettings();
    // Route is stored as the gateway option without the queue option.
    EXPECT_TRUE(m_smith->HasOption(TConfigMailslot::kMBGatewayKA9Q));
    EXPECT_FALSE(m_smith->HasOption(TConfigMailslot::kMBGatewayKA9QQueue));
}

TEST_F(MailslotDialogTest, TheFingerButtonOpensThatMailboxsReplyEditor) {
    TFormPropertiesMailbox form(*m_config, m_smith);
    form.LoadSettings();
    form.ButtonFinger->click();
    TFormEditFinger* editor = nullptr;
    // The click returns with the editor still open, so it can be found among the application's
    // top-level windows.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* finger = dynamic_cast<TFormEditFinger*>(window))
            editor = finger;
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->MailboxName(), "smith");
}

// ---- the postmaster dialog -------------------------------------------------------------------

TEST_F(MailslotDialogTest, ThePostmasterStoresOrForwardsToOneMailbox) {
    // The fixture adds no such mailbox; the configuration supplies it.
    const auto postmaster = m_config->FindMailslot("postmaster");
    ASSERT_TRUE(postmaster);
    TFormPropertiesPostmaster form(*m_config, postmaster);
    form.LoadSettings();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Postmaster Mailbox Properties"));
    EXPECT_EQ(form.EditPassword->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(form.RadioStore->isChecked());
    EXPECT_FALSE(form.ComboForward->isEnabled());
    EXPECT_EQ(form.ComboForward->findText("postmaster"), -1);
    testing::SaveScreenshot(form);

    form.RadioForward->click();
    EXPECT_FALSE(form.EditPassword->isEnabled());
    // Index -1 leaves nothing selected, which validation must refuse while forwarding is chosen.
    form.ComboForward->setCurrentIndex(-1);
    EXPECT_EQ(ErrorOf([&] { EXPECT_FALSE(form.ValidateSettings()); }), kPostmasterNoTarget);

    form.ComboForward->setCurrentIndex(form.ComboForward->findText("jones"));
    ASSERT_TRUE(form.ValidateSettings());
    form.ApplySettings();
    // Forwarding is expressed through the member list: one member for the target, alias expansion
    // on and storing off. Going back to storing must undo all of this, as the second form checks.
    EXPECT_EQ(Keys(*postmaster), std::vector<std::string>{"jones"});
    EXPECT_FALSE(postmaster->m_StoreMail);
    EXPECT_TRUE(postmaster->m_ExpandAliases);
    EXPECT_FALSE(postmaster->StoreSaved()) << "left to the lazy save";

    TFormPropertiesPostmaster again(*m_config, postmaster);
    again.LoadSettings();
    EXPECT_TRUE(again.RadioForward->isChecked());
    EXPECT_EQ(again.ComboForward->currentText(), QStringLiteral("jones"));
    again.RadioStore->click();
    again.ApplySettings();
    EXPECT_TRUE(postmaster->m_StoreMail);
    EXPECT_EQ(postmaster->MemberCount(), 0);
}

// ---- the archive dialog ----------------------------------------------------------------------

TEST_F(MailslotDialogTest, TheArchiveListsMembersAndAdministrators) {
    const auto archive = Add("papers");
    // The password and the store flag are set to values an archive must not keep, so the reset
    // made by LoadSettings, before any OK, becomes visible.
    archive->m_Password = "secret";
    archive->m_StoreMail = true;
    TFormPropertiesArchive form(*m_config, archive);
    form.LoadSettings();
    EXPECT_EQ(archive->ObjectType(), TConfigMailslot::kArchive) << "forced on opening";
    EXPECT_TRUE(archive->m_Password.empty());
    EXPECT_FALSE(archive->m_StoreMail);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Archive Properties"));
    EXPECT_EQ(form.HelpTopic(), 21000);
    EXPECT_FALSE(form.ButtonDelete->isEnabled());

    // Four additions give two rows: the second address equals the first apart from letter case,
    // and the blank one is ignored.
    form.ComboUser->setEditText(QStringLiteral("Ann@Example.com"));
    form.ButtonAdd->click();
    form.ComboUser->setEditText(QStringLiteral("ann@example.COM"));
    form.ButtonAdd->click();
    form.ComboUser->setEditText(QStringLiteral("   "));
    form.ButtonAdd->click();
    form.ComboUser->setEditText(QStringLiteral("bob@example.com"));
    form.ButtonAdd->click();
    EXPECT_EQ(form.ListMembers->count(), 2) << "blank and the same address in other case";
    form.ComboAdministrator->setEditText(QStringLiteral("bob@example.com"));
    form.ButtonAddAdministrator->click();
    form.ComboAdministrator->setEditText(QStringLiteral("carl@example.com"));
    form.ButtonAddAdministrator->click();
    form.EditExpiryDays->setValue(2);
    form.EditExpiryHours->setValue(3);
    form.CheckMembers->setChecked(true);
    for (int i = 0; i < form.PageControl->count(); ++i) {
        form.PageControl->setCurrentIndex(i);
        testing::SaveScreenshot(form, std::to_string(i + 1));
    }
    ASSERT_TRUE(form.ValidateSettings());
    form.ApplySettings();

    const auto flags = [&](const std::string& address) {
        const auto member = archive->FindSubscriber(address);
        // The value -1 marks an address that is not found, which keeps it apart from a subscriber
        // whose flags are 0.
        return member ? member->m_Flags : -1;
    };
    // Both lists are merged into one subscriber per address: the members list gives the recipient
    // flag, the administrators list the sender flag. Bob is in both and carries both flags.
    EXPECT_EQ(flags("ann@example.com"), storage::kSfRecipient);
    EXPECT_EQ(flags("bob@example.com"), storage::kSfRecipient | storage::kSfSender);
    EXPECT_EQ(flags("carl@example.com"), storage::kSfSender) << "administrator only";
    // 2 days and 3 hours are stored as 2 * 24 + 3 = 51 hours.
    EXPECT_EQ(archive->m_AutoDeleteAfter, 51);
    EXPECT_TRUE(archive->HasOption(TConfigMailslot::kARMembership));
    EXPECT_TRUE(archive->StoreSaved());

    // Shown again: both lists by key; deleting the selection.
    TFormPropertiesArchive again(*m_config, archive);
    again.LoadSettings();
    // The flags split the three subscribers again: Ann and Bob are members, Bob and Carl
    // administrators.
    EXPECT_EQ(again.ListMembers->count(), 2);
    EXPECT_EQ(again.ListAdministrators->count(), 2);
    again.ListMembers->setCurrentRow(0);
    EXPECT_TRUE(again.ButtonDelete->isEnabled());
    again.ButtonDelete->click();
    EXPECT_EQ(again.ListMembers->count(), 1);

    // Names: in use, unusable.
    again.EditName->setText(QStringLiteral("jones"));
    EXPECT_EQ(ErrorOf([&] { again.EditNameExit(); }), kNameAlreadyInUse);
    again.EditName->setText(QStringLiteral("../x"));
    // After a refusal the name goes back to the last accepted one, so this second bad name also
    // ends in "papers".
    EXPECT_EQ(ErrorOf([&] { again.EditNameExit(); }), kNameNotUsable);
    EXPECT_EQ(again.EditName->text(), QStringLiteral("papers"));
}

// ---- the entry routines ----------------------------------------------------------------------

TEST_F(MailslotDialogTest, TheConsoleTableOpensTheDialogs) {
    InstallConsoleDialogs();
    const TConsoleDialogs& dialogs = ConsoleDialogs();
    ASSERT_TRUE(dialogs.ShowMailboxProperties);
    ASSERT_TRUE(dialogs.ShowPostmasterProperties);
    ASSERT_TRUE(dialogs.ShowArchiveProperties);
    // Cancel changes nothing.
    QTimer::singleShot(0, [] {
        auto* form = dynamic_cast<TFormPropertiesMailbox*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        form->EditName->setText(QStringLiteral("brown"));
        form->ButtonCancel->click();
    });
    std::string name = "smith";
    EXPECT_FALSE(dialogs.ShowMailboxProperties(name));
    EXPECT_EQ(name, "smith");
    std::string unknown = "nobody";
    // An unknown name returns false without opening a dialog: nothing is queued here that could
    // close one.
    EXPECT_FALSE(dialogs.ShowArchiveProperties(unknown));
    // OK renames and gives the new name back.
    QTimer::singleShot(0, [] {
        auto* form = dynamic_cast<TFormPropertiesMailbox*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        form->EditName->setText(QStringLiteral("brown"));
        form->ButtonOK->click();
    });
    // The name is both input and output: "smith" finds the mailbox, and after OK the caller holds
    // "brown" to go on with.
    EXPECT_TRUE(dialogs.ShowMailboxProperties(name));
    EXPECT_EQ(name, "brown");
}

} // namespace
} // namespace vorlix::console
