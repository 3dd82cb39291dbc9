// The "Finger Record" dialog and the window of a stored finger result, on records written by the
// finger client's own recorder.
#include "console/autofing.h"
#include "console/consoledialogs.h"
#include "console/pfinger.h"
#include "platform/stringlist.h"
#include "runtime/consolelink.h"
#include "runtime/finger.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/mailenv.h"
#include "tests/support/qtfixture.h"

#include <gtest/gtest.h>

#include <utility>

namespace vorlix::console {
namespace {

// The console's side of the link as far as the finger client reaches it.
class TFingerLink : public runtime::TConsoleLink {
public:
    // The console:: qualifier is needed: inside this member the bare name finds the member itself,
    // and the call would recurse without end. With it, a request coming over the link ends in the
    // same free function that the tests call directly.
    void ShowAutoFingerResult(const std::string& address) override {
        console::ShowAutoFingerResult(address);
    }
};

class FingerRecordDialogTest : public testing::QtTest {
protected:
    // Configuration, database and link are handed over as plain pointers, so runtime and storage
    // work on this fixture's own objects while a test runs.
    FingerRecordDialogTest() : m_database(Database().Path()) {
        runtime::SetServerConfig(&Config());
        storage::SetMessageDatabase(&m_database);
        runtime::SetConsoleLink(&m_link);
    }
    ~FingerRecordDialogTest() override {
        // A window leaves the list as it goes: free them from a copy of the list.
        const auto windows = std::exchange(OpenFingerWindows(), {});
        // Windows are deleted while the configuration, the database and the link are still
        // registered. A QPointer whose window has already gone holds null, and deleting null does
        // nothing.
        for (const auto& [account, window] : windows) {
            delete window.data();
        }
        // The members are destroyed after this body, so the pointers to them are taken back here;
        // otherwise runtime and storage would keep addresses of dead objects.
        runtime::SetConsoleLink(nullptr);
        storage::SetMessageDatabase(nullptr);
        runtime::SetServerConfig(nullptr);
    }

    // The configuration and the caller share one entry object. A test can therefore read what a
    // dialog wrote through the pointer it got here, without looking the account up again.
    std::shared_ptr<storage::TConfigFinger>
    AddEntry(const std::string& account, bool recordChanges = true, bool autoDisplay = true) {
        auto entry = std::make_shared<storage::TConfigFinger>(account);
        entry->m_RecordChanges = recordChanges;
        entry->m_AutoDisplay = autoDisplay;
        Config().WithObjects(
            [&](storage::TConfigObjects& objects) { objects.m_FingerClients.push_back(entry); });
        return entry;
    }
    // Stores an answer through the finger client's recorder. For an entry with AutoDisplay this
    // also opens a result window by way of m_link, so the window count can change during this
    // call.
    void Record(const std::string& account, const std::vector<std::string>& answer) {
        platform::TStringList list;
        for (const std::string& line : answer) {
            list.Add(line);
        }
        ASSERT_TRUE(runtime::RecordFingerAnswer(&Config(), m_database, account, list));
    }
    static int OpenResultWindows() {
        // A closed or replaced window waits for its deferred deletion. Without this step it would
        // still be a top-level widget and be counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            count += dynamic_cast<TFormAutoFinger*>(widget) != nullptr ? 1 : 0;
        }
        return count;
    }

    storage::TAFSDatabase m_database;
    TFingerLink m_link;
};

TEST_F(FingerRecordDialogTest, EditingNeedsAnEntryAndWritesItBack) {
    std::string missing = "nobody@example.org";
    EXPECT_FALSE(EditFingerRecord(missing));

    // The two flags are given opposite values, so a dialog that mixed up the boxes for differences
    // and display would be caught.
    const auto entry = AddEntry("joe@example.org", false, true);
    TFormPropertiesFinger form(Config(), entry);
    EXPECT_EQ(form.windowTitle(), "Finger Record");
    form.LoadSettings();
    EXPECT_EQ(form.EditAccount->text(), "joe@example.org");
    EXPECT_TRUE(form.CheckAutomatic->isChecked());
    EXPECT_FALSE(form.CheckDifferences->isChecked());
    EXPECT_TRUE(form.CheckDisplay->isChecked());
    testing::SaveScreenshot(form);

    form.EditAccount->setText("joe@mail.example.org");
    // setText does not count as leaving the box, so the check made on leaving is called by hand.
    form.EditAccountExit();
    form.CheckAutomatic->setChecked(false);
    form.CheckDifferences->setChecked(true);
    ASSERT_TRUE(form.ValidateSettings());
    form.ApplySettings();
    EXPECT_EQ(entry->m_Account, "joe@mail.example.org");
    EXPECT_FALSE(entry->m_Automatic);
    EXPECT_TRUE(entry->m_RecordChanges);
    // The entry is found under its new name, and upper-case letters in the search make no
    // difference.
    EXPECT_EQ(Config().FindFingerClient("JOE@mail.example.org"), entry);
    EXPECT_TRUE(Asked().empty());
}

TEST_F(FingerRecordDialogTest, RenamingToAnExistingAccountIsRefused) {
    const auto joe = AddEntry("joe@example.org");
    AddEntry("amy@example.org");
    TFormPropertiesFinger form(Config(), joe);
    form.LoadSettings();

    // The answer has to be scripted first, because the message comes up inside EditAccountExit.
    platform::ui::ScriptNextAnswer(platform::ui::mrOk);
    form.EditAccount->setText("AMY@example.org");
    form.EditAccountExit();
    ASSERT_EQ(Asked().size(), 1U);
    EXPECT_EQ(Asked()[0].text, kFingerClientExists);
    EXPECT_EQ(form.EditAccount->text(), "joe@example.org");

    // The entry's own account in other letters is no clash (the check writes it in lower case).
    form.EditAccount->setText("Joe@Example.ORG");
    form.EditAccountExit();
    EXPECT_EQ(form.EditAccount->text(), "joe@example.org");
    EXPECT_EQ(Asked().size(), 1U);
    // A text that is no finger address brings the old account back too.
    form.EditAccount->setText("no-at-sign");
    form.EditAccountExit();
    EXPECT_EQ(form.EditAccount->text(), "joe@example.org");
}

TEST_F(FingerRecordDialogTest, ResultWindowShowsTheStoredRecord) {
    AddEntry("joe@example.org", true, true);
    Record("joe@example.org", {"Login: joe", "Plan: none"});
    ASSERT_EQ(OpenResultWindows(), 1) << "an entry with AutoDisplay shows its record";
    // The second answer differs in its Plan line, which gives the changes panel something to show:
    // "Plan: fishing" is looked for there below.
    Record("joe@example.org", {"Login: joe", "Plan: fishing"});
    ASSERT_EQ(OpenResultWindows(), 1) << "the older window of the account has gone";
    TFormAutoFinger* form = FindFingerWindow("JOE@example.org");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), "Finger (joe@example.org)");
    EXPECT_EQ(form->MemoFinger->toPlainText(), "Login: joe\nPlan: fishing");
    EXPECT_NE(form->MemoChanges->toPlainText().indexOf("Plan: fishing"), -1);
    // isVisibleTo asks whether the panel would show if its form did, so the result does not depend
    // on the form being on screen.
    EXPECT_TRUE(form->PanelChanges->isVisibleTo(form));
    EXPECT_TRUE(form->MemoFinger->isReadOnly());
    testing::SaveScreenshot(*form);

    form->close();
    // Closing leaves the deletion pending; the window leaves the list when it is destroyed, so the
    // deletion is run before the lookup.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(FindFingerWindow("joe@example.org"), nullptr);
}

TEST_F(FingerRecordDialogTest, NothingToShowShowsNoWindow) {
    AddEntry("quiet@example.org", false, false);
    ShowAutoFingerResult("quiet@example.org");    // never fingered: the counter is 0
    ShowAutoFingerResult("stranger@example.org"); // no entry
    ShowAutoFingerResult("../etc@example.org");   // no file name
    EXPECT_EQ(OpenResultWindows(), 0);

    Record("quiet@example.org", {"Login: quiet"});
    EXPECT_EQ(OpenResultWindows(), 0) << "without AutoDisplay nothing opens by itself";
    // An explicit request opens the window even though AutoDisplay is off; that flag governs just
    // the opening after a recording.
    ShowAutoFingerResult("quiet@example.org");
    ASSERT_EQ(OpenResultWindows(), 1);
    EXPECT_FALSE(FindFingerWindow("quiet@example.org")
                     ->PanelChanges->isVisibleTo(FindFingerWindow("quiet@example.org")))
        << "without RecordChanges there is no changes panel";
}

TEST_F(FingerRecordDialogTest, TheConsoleTableOffersTheDialog) {
    // The table is shared by the whole program. Emptying it first proves that the entry comes from
    // InstallConsoleDialogs, and emptying it again at the end leaves nothing behind for later
    // tests.
    ConsoleDialogs() = TConsoleDialogs();
    InstallConsoleDialogs();
    EXPECT_TRUE(static_cast<bool>(ConsoleDialogs().EditFingerRecord));
    ConsoleDialogs() = TConsoleDialogs();
}

} // namespace
} // namespace vorlix::console
