// pras_test.cpp - the dial-up dialog over the simulated dial-up line: the rows from the phone
// book (at most 20, marked from the configuration, passwords in no column), the row rules, the
// entry box and its reset on the Actions page, OK in its order (entries gone from the phone
// book dropped, scheduling and automatic disconnection together, schedules replaced), Cancel,
// the router mode, the open dialog as the schedule dialog's source of entries, and "&New".
#include "console/pras.h"

#include "console/rasentry.h"
#include "platform/dialup.h"
#include "platform/dialupsim.h"
#include "platform/ui/dialogs.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "tests/support/qtfixture.h"

#include <QApplication>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorlix::console {
namespace {

using testing::Find;

// The schedule editor the dialog's buttons reach through TSchedule::Edit.
std::function<bool(storage::TSchedule&, bool)> g_editor;
// Forwards to the lambda the running test put in g_editor. With none set it answers false, the
// same answer as a schedule dialog that was cancelled, so a button pressed by accident changes no
// schedule.
bool FakeEditor(storage::TSchedule& schedule, bool full) {
    return g_editor ? g_editor(schedule, full) : false;
}

// Gives each test a phone book and a configuration that disagree on purpose: "Gone" is configured
// but not in the phone book, "Office" is in the phone book but not configured, and the two shared
// entries stand in opposite order.
class DialupDialogTest : public testing::QtTest {
protected:
    DialupDialogTest() {
        // The configuration, the line and the schedule editor are handed over through free
        // functions and stay set after the fixture, so the destructor has to set each of them back
        // to null.
        runtime::SetServerConfig(&Config());
        m_line = std::make_shared<platform::TSimulatedDialup>();
        // The rows are expected in this order, not in that of the configuration below.
        for (const char* entry : {"Provider", "Backup", "Office"})
            m_line->AddEntry(entry);
        platform::SetDialup(m_line);
        storage::SetScheduleEditor(FakeEditor);
        Config().ChangeSettings([](storage::TServerSettings& s) {
            // The three lists are read by the same index: index 2 gives entry "Provider", account
            // "pv-user" and password "pv-pw". Dropping "Gone" must therefore take index 0 out of
            // all three, or the remaining entries get the wrong accounts.
            s.m_RASEntries = {"Gone", "Backup", "Provider"};
            s.m_RASUserNames = {"old", "bk-user", "pv-user"};
            s.m_RASPasswords = {"old-pw", "bk-pw", "pv-pw"};
            s.m_RASEntry = "Provider";
            s.m_RASScheduleEnable = true;
            s.m_RASAutoDisconnect = true;
        });
        Config().WithObjects([](storage::TConfigObjects& objects) {
            objects.m_RASSchedules.clear();
            // Minutes counted from midnight: 480 is 8 * 60, shown as 08:00, and 1020 is 17 * 60,
            // or 17:00.
            for (int minutes : {480, 1020}) {
                auto schedule = std::make_shared<storage::TSchedule>("Timed");
                schedule->m_EventTimeInMinutes = minutes;
                schedule->m_RASDialup = "Provider";
                objects.m_RASSchedules.push_back(schedule);
            }
        });
    }
    ~DialupDialogTest() override {
        // Tests store lambdas that refer to their own local variables. These are gone by the time
        // the fixture ends, so the lambda must not survive into the next test.
        g_editor = nullptr;
        storage::SetScheduleEditor(nullptr);
        platform::SetDialup(nullptr);
        runtime::SetServerConfig(nullptr);
    }

    // Reads column 0 from top to bottom, so a comparison with its result checks the order of the
    // rows as well as their names.
    static std::vector<std::string> RowNames(const TFormPropertiesRAS& form) {
        std::vector<std::string> names;
        for (int i = 0; i < form.ListViewRASEntries->topLevelItemCount(); ++i)
            names.push_back(form.ListViewRASEntries->topLevelItem(i)->text(0).toStdString());
        return names;
    }
    // Returns the items in list order; which one is current does not show here and is checked
    // through currentText.
    static std::vector<std::string> ComboItems(const TFormPropertiesRAS& form) {
        std::vector<std::string> items;
        for (int i = 0; i < form.ComboEntry->count(); ++i)
            items.push_back(form.ComboEntry->itemText(i).toStdString());
        return items;
    }
    // Looks for the whole name in column 0 and gives the first hit, or null when there is no such
    // row. Since a missing row is a valid answer, a test can use it to check that an entry was
    // listed.
    static QTreeWidgetItem* Row(TFormPropertiesRAS& form, const char* name) {
        const auto found =
            form.ListViewRASEntries->findItems(QString::fromLatin1(name), Qt::MatchExactly, 0);
        return found.isEmpty() ? nullptr : found.front();
    }

    // The same object SetDialup received. Tests add entries through it before a form loads and
    // read back from it what the dialog wrote.
    std::shared_ptr<platform::TSimulatedDialup> m_line;
};

// Rows are joined to the configuration by name. "Provider" is row 0 but index 2 in the configured
// lists, and must still get "pv-user"; "Office" has no configured counterpart and stays unmarked;
// "Gone" gets no row at all.
TEST_F(DialupDialogTest, TheRowsComeFromThePhoneBookAndAreMarkedFromTheConfiguration) {
    TFormPropertiesRAS form(Config());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Internet Dial-up"));
    EXPECT_EQ(form.HelpTopic(), 30054);
    form.LoadSettings();
    EXPECT_EQ(RowNames(form), (std::vector<std::string>{"Provider", "Backup", "Office"}));
    QTreeWidgetItem* provider = Row(form, "Provider");
    EXPECT_TRUE(TFormPropertiesRAS::RowMarked(provider));
    EXPECT_EQ(TFormPropertiesRAS::RowAccount(provider), "pv-user");
    EXPECT_EQ(TFormPropertiesRAS::RowPassword(provider), "pv-pw");
    EXPECT_FALSE(TFormPropertiesRAS::RowMarked(Row(form, "Office")));
    // Only marked rows are offered as the entry to dial, in row order, so "Office" is absent.
    EXPECT_EQ(ComboItems(form), (std::vector<std::string>{"Provider", "Backup"}));
    EXPECT_EQ(form.ComboEntry->currentText(), QStringLiteral("Provider"));

    // No column holds a password, not even a hidden one.
    EXPECT_EQ(form.ListViewRASEntries->columnCount(), 2);
    // The passwords set in the fixture all end in "-pw" and no entry or account name does, so this
    // one suffix finds a leaked password in whichever cell it stands.
    for (int i = 0; i < form.ListViewRASEntries->topLevelItemCount(); ++i)
        for (int c = 0; c < form.ListViewRASEntries->columnCount(); ++c)
            EXPECT_FALSE(form.ListViewRASEntries->topLevelItem(i)->text(c).endsWith("-pw"));
    EXPECT_EQ(form.EditPassword->echoMode(), QLineEdit::Password);

    EXPECT_EQ(form.ListSchedules->topLevelItemCount(), 2);
    EXPECT_TRUE(form.ListSchedules->topLevelItem(0)->text(0).contains(QStringLiteral("08:00")));
    for (QWidget* page : {form.TabSheetConnection, form.TabSheetActions, form.TabSheetSchedules,
                          form.TabSheetOptions}) {
        // The first eight characters of the object name are the prefix "TabSheet";
        // "TabSheetActions" gives a picture named "actions".
        form.PageControl->setCurrentWidget(page);
        testing::SaveScreenshot(form, page->objectName().mid(8).toLower().toStdString());
    }
}

TEST_F(DialupDialogTest, OnlyTheFirstTwentyPhoneBookEntriesAreOffered) {
    // Adds 22 entries, 4 to 25, to the three of the fixture. That makes 25 in the phone book, five
    // more than the dialog may list.
    for (int i = 4; i <= 25; ++i)
        m_line->AddEntry("Entry " + std::to_string(i));
    TFormPropertiesRAS form(Config());
    form.LoadSettings();
    EXPECT_EQ(form.ListViewRASEntries->topLevelItemCount(), 20);
}

// Follows the boxes through three states: no row selected, where even the mark is disabled; a
// marked row, where account and password can be typed; and an unmarked row, where only the mark
// can be changed.
TEST_F(DialupDialogTest, SelectingTypingAndMarkingRows) {
    TFormPropertiesRAS form(Config());
    form.LoadSettings();
    EXPECT_FALSE(form.CheckInternet->isEnabled()) << "no row selected";
    EXPECT_FALSE(form.ButtonEdit->isEnabled());

    form.ListViewRASEntries->setCurrentItem(Row(form, "Backup"));
    EXPECT_TRUE(form.CheckInternet->isChecked());
    EXPECT_TRUE(form.EditUser->isEnabled());
    EXPECT_EQ(form.EditUser->text(), QStringLiteral("bk-user"));
    EXPECT_EQ(form.EditPassword->text(), QStringLiteral("bk-pw"));
    form.EditPassword->setText(QStringLiteral("new-pw"));
    // Qt sends textEdited only for changes made by the user, not for setText, so the signal is
    // sent by hand to reach the dialog's handler.
    emit form.EditPassword->textEdited(form.EditPassword->text());
    // The typed password is kept with the row at once, without leaving the box or selecting
    // another row.
    EXPECT_EQ(TFormPropertiesRAS::RowPassword(Row(form, "Backup")), "new-pw");

    // Moving on from "Backup" must also empty the boxes, or its account would appear to belong to
    // "Office".
    form.ListViewRASEntries->setCurrentItem(Row(form, "Office"));
    EXPECT_FALSE(form.CheckInternet->isChecked());
    EXPECT_TRUE(form.CheckInternet->isEnabled());
    EXPECT_FALSE(form.EditUser->isEnabled());
    EXPECT_TRUE(form.EditUser->text().isEmpty());
    // click() is used because it sends the clicked signal as a user's click does, which setChecked
    // does not. Marking the row enables its boxes and adds it to the entry box straight away.
    form.CheckInternet->click();
    EXPECT_TRUE(form.EditUser->isEnabled());
    EXPECT_EQ(ComboItems(form), (std::vector<std::string>{"Provider", "Backup", "Office"}));
    form.EditUser->setText(QStringLiteral("of-user"));
    emit form.EditUser->textEdited(form.EditUser->text());
    EXPECT_EQ(form.ListViewRASEntries->currentItem()->text(1), QStringLiteral("of-user"));
}

// Nothing is edited here, yet OK still rewrites the lists: Gone, Backup, Provider becomes
// Provider, Backup. Accounts and passwords must move along with their entries.
TEST_F(DialupDialogTest, OKKeepsMarkedRowsOnlyAndDropsEntriesGoneFromThePhoneBook) {
    TFormPropertiesRAS form(Config());
    form.LoadSettings();
    // Called directly, in place of a click on OK in a running dialog.
    form.ApplySettings();
    const auto s = Config().Settings();
    EXPECT_EQ(s->m_RASEntries, (storage::TConfigLines{"Provider", "Backup"}));
    EXPECT_EQ(s->m_RASUserNames, (storage::TConfigLines{"pv-user", "bk-user"}));
    EXPECT_EQ(s->m_RASPasswords, (storage::TConfigLines{"pv-pw", "bk-pw"}));
    EXPECT_EQ(s->m_RASEntry, "Provider");
    // ApplySettings must leave no change waiting to be saved.
    EXPECT_TRUE(Config().Saved());
}

TEST_F(DialupDialogTest, UnmarkingTheConfiguredEntryEmptiesTheEntryBox) {
    TFormPropertiesRAS form(Config());
    form.LoadSettings();
    form.ListViewRASEntries->setCurrentItem(Row(form, "Provider"));
    form.CheckInternet->click();
    EXPECT_EQ(ComboItems(form), std::vector<std::string>{"Backup"});
    // "Backup" is still in the list but is not chosen as a substitute. The box goes empty, and OK
    // then stores an empty entry instead of one the user never picked.
    EXPECT_EQ(form.ComboEntry->currentText(), QString());
    form.ApplySettings();
    EXPECT_EQ(Config().Settings()->m_RASEntry, "");
    EXPECT_EQ(Config().Settings()->m_RASEntries, storage::TConfigLines{"Backup"});
}

TEST_F(DialupDialogTest, TheActionsPageResetsTheEntryBoxToTheConfiguredEntry) {
    TFormPropertiesRAS form(Config());
    form.LoadSettings();
    // Index 1 is "Backup", a choice that has not been applied.
    form.ComboEntry->setCurrentIndex(1);
    // Qt reports a page change only when the current page really changes. Going through another
    // page first makes sure that the step to the Actions page is such a change; that step is what
    // discards the unapplied choice.
    form.PageControl->setCurrentWidget(form.TabSheetSchedules);
    form.PageControl->setCurrentWidget(form.TabSheetActions);
    EXPECT_EQ(form.ComboEntry->currentText(), QStringLiteral("Provider"));
}

// The fixture turns on both settings and the test switches off only scheduling, so the cleared
// m_RASAutoDisconnect must come from ApplySettings treating the two together.
TEST_F(DialupDialogTest, SchedulingOffClearsAutomaticDisconnectionToo) {
    TFormPropertiesRAS form(Config());
    form.LoadSettings();
    // With a schedule selected the edit button is enabled, which shows that its later disabling
    // comes from the scheduling box and not from an empty selection.
    form.ListSchedules->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(form.ButtonEditSchedule->isEnabled());
    form.CheckScheduleEnable->setChecked(false);
    EXPECT_FALSE(form.ButtonEditSchedule->isEnabled());
    EXPECT_FALSE(form.ButtonDelete->isEnabled());
    EXPECT_FALSE(form.ListSchedules->isEnabled());
    form.ApplySettings();
    EXPECT_FALSE(Config().Settings()->m_RASScheduleEnable);
    EXPECT_FALSE(Config().Settings()->m_RASAutoDisconnect);
}

TEST_F(DialupDialogTest, SchedulesAreEditedAsCopiesAndReplacedOnOK) {
    // Copies the list of shared pointers, not the schedules behind them, so original[0] is the
    // configuration's own object. Any edit made directly on it would be seen here.
    const auto original = Config().WithObjects(
        [](const storage::TConfigObjects& objects) { return objects.m_RASSchedules; });
    TFormPropertiesRAS form(Config());
    form.LoadSettings();

    // Cancelled in the schedule dialog: nothing is added.
    g_editor = [](storage::TSchedule&, bool) { return false; };
    form.ButtonAdd->click();
    EXPECT_EQ(form.ListSchedules->topLevelItemCount(), 2);

    std::string addedName;
    // Adding asks for the full editor and offers a schedule already named "Timed". The time set
    // here, 12 * 60 + 30 = 750 minutes, must appear as 12:30 in a third row.
    g_editor = [&](storage::TSchedule& schedule, bool full) {
        EXPECT_TRUE(full);
        addedName = schedule.m_Name;
        schedule.m_EventTimeInMinutes = 12 * 60 + 30;
        return true;
    };
    form.ButtonAdd->click();
    EXPECT_EQ(addedName, "Timed");
    ASSERT_EQ(form.ListSchedules->topLevelItemCount(), 3);
    EXPECT_TRUE(form.ListSchedules->topLevelItem(2)->text(0).contains(QStringLiteral("12:30")));

    // Cleared first so that row 0 is the only one selected, whatever adding a schedule left
    // selected.
    form.ListSchedules->clearSelection();
    form.ListSchedules->topLevelItem(0)->setSelected(true);
    g_editor = [](storage::TSchedule& schedule, bool) {
        schedule.m_EventTimeInMinutes = 9 * 60;
        return true;
    };
    form.ButtonEditSchedule->click();
    EXPECT_TRUE(form.ListSchedules->topLevelItem(0)->text(0).contains(QStringLiteral("09:00")));
    // The list already shows 09:00 while the configuration's object still holds 480 minutes. Until
    // OK the edit exists in the dialog alone, which is what lets Cancel drop it.
    EXPECT_EQ(original[0]->Fields().m_EventTimeInMinutes, 480) << "the copy changed, not it";

    form.ListSchedules->clearSelection();
    // Row 1 is the 17:00 schedule, so the 09:00 and 12:30 ones are left for OK to store.
    form.ListSchedules->topLevelItem(1)->setSelected(true);
    form.ButtonDelete->click();
    ASSERT_EQ(form.ListSchedules->topLevelItemCount(), 2);

    // Starts as true, so the false expected below also proves that the editor was called.
    bool automaticFull = true;
    g_editor = [&](storage::TSchedule& schedule, bool full) {
        automaticFull = full;
        schedule.m_Retries = 9;
        return true;
    };
    form.ButtonAutoSchedule->click();
    EXPECT_FALSE(automaticFull);

    form.ApplySettings();
    // Both values are copied out in one call. The list must hold the remaining rows in their
    // displayed order, 540 and then 750 minutes, and the automatic schedule is stored apart from
    // it.
    const auto stored = Config().WithObjects([](const storage::TConfigObjects& objects) {
        return std::make_pair(objects.m_RASSchedules, objects.m_AutoSchedule);
    });
    ASSERT_EQ(stored.first.size(), 2u);
    EXPECT_EQ(stored.first[0]->Fields().m_EventTimeInMinutes, 9 * 60);
    EXPECT_EQ(stored.first[1]->Fields().m_EventTimeInMinutes, 12 * 60 + 30);
    EXPECT_EQ(stored.second->Fields().m_Retries, 9);
}

TEST_F(DialupDialogTest, CancelChangesNothing) {
    // The whole configuration is compared as one text, so a change to any setting it writes is
    // noticed, not just to the dial-up ones.
    const std::string before = Config().SaveToStream();
    // EditDialupProperties does not return until its dialog closes. The timer has to be set before
    // the call, and its function then runs inside the dialog's own event loop, where
    // activeModalWidget finds the form.
    QTimer::singleShot(0, [] {
        auto* form = dynamic_cast<TFormPropertiesRAS*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        form->ListViewRASEntries->setCurrentItem(form->ListViewRASEntries->topLevelItem(0));
        form->CheckInternet->click();
        form->CheckScheduleEnable->setChecked(false);
        form->ListSchedules->selectAll();
        form->ButtonCancel->click();
    });
    EXPECT_FALSE(EditDialupProperties());
    EXPECT_EQ(Config().SaveToStream(), before);
}

// "Office" is marked in the dialog but not in the configuration, so finding it in the list shows
// that the entries come from the open form.
TEST_F(DialupDialogTest, WhileOpenTheDialogIsTheSourceOfTheEntriesInUse) {
    std::vector<std::string> listed;
    bool reached = false;
    QTimer::singleShot(0, [&] {
        auto* form = dynamic_cast<TFormPropertiesRAS*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        form->ListViewRASEntries->setCurrentItem(Row(*form, "Office"));
        form->CheckInternet->click();
        // The schedule dialog opened from here lists the rows marked now.
        g_editor = [&](storage::TSchedule&, bool) {
            reached = true;
            // The source exists only while the dialog is open: the pointer is checked before use
            // here and must be null again once the dialog has closed.
            if (const TDialupEntrySource* source = OpenDialupDialog())
                listed = source->EntriesInUse();
            return false;
        };
        // The click returns only after the editor has answered, so the entries are collected
        // before Cancel closes the form.
        form->ButtonAdd->click();
        form->ButtonCancel->click();
    });
    EXPECT_FALSE(EditDialupProperties());
    EXPECT_TRUE(reached);
    EXPECT_EQ(listed, (std::vector<std::string>{"Provider", "Backup", "Office"}));
    EXPECT_EQ(OpenDialupDialog(), nullptr);
}

// With this network option the entry box holds a notice instead of an entry name. OK must not
// store that text, so "Provider" stays configured for a later return to dialing.
TEST_F(DialupDialogTest, ThroughARouterTheEntryBoxSaysSoAndOKKeepsTheEntry) {
    Config().ChangeSettings([](storage::TServerSettings& s) { s.m_NetworkOption = 4; });
    TFormPropertiesRAS form(Config());
    form.LoadSettings();
    EXPECT_EQ(form.ComboEntry->currentText(), QStringLiteral("Connect via Router"));
    EXPECT_FALSE(form.ComboEntry->isEnabled());
    EXPECT_FALSE(form.CheckAutoCorrect->isEnabled());
    // Opening this page normally resets the box to the configured entry; in router mode the notice
    // has to stay.
    form.PageControl->setCurrentWidget(form.TabSheetActions);
    EXPECT_EQ(form.ComboEntry->currentText(), QStringLiteral("Connect via Router"));
    form.ApplySettings();
    EXPECT_EQ(Config().Settings()->m_RASEntry, "Provider");
}

TEST_F(DialupDialogTest, ANewEntryIsWrittenToThePhoneBookAndListed) {
    TFormPropertiesRAS form(Config());
    form.LoadSettings();
    // ButtonNew opens a second modal dialog and waits for it, so the filling in and the OK are
    // queued before the click.
    QTimer::singleShot(0, [] {
        auto* entry = dynamic_cast<TFormRasEntry*>(QApplication::activeModalWidget());
        ASSERT_NE(entry, nullptr);
        testing::SaveScreenshot(*entry);
        entry->EditEntryName->setText(QStringLiteral("Night Line"));
        entry->EditPhoneNumber->setText(QStringLiteral("0800 123"));
        entry->EditConnect->setText(QStringLiteral("/usr/sbin/pppd call night"));
        entry->EditHangUp->setText(QStringLiteral("/usr/bin/poff night"));
        entry->EditInterface->setText(QStringLiteral("ppp1"));
        entry->ButtonOK->click();
    });
    form.ButtonNew->click();
    std::vector<std::string> entries;
    // Read back from the simulated line and not from the form, which proves that the entry reached
    // the phone book. Zero is the success result of these calls.
    ASSERT_EQ(m_line->RasEnumEntries("", entries), 0);
    EXPECT_NE(std::find(entries.begin(), entries.end(), "Night Line"), entries.end());
    platform::TRasEntryProperties properties;
    ASSERT_EQ(m_line->RasGetEntryProperties("", "Night Line", properties), 0);
    EXPECT_EQ(properties.connect, "/usr/sbin/pppd call night");
    EXPECT_EQ(properties.hangUp, "/usr/bin/poff night");
    EXPECT_EQ(properties.interfaceName, "ppp1");
    EXPECT_EQ(properties.phoneNumber, "0800 123");
    // The list takes in the new entry without another LoadSettings. It starts unmarked, so
    // creating an entry does not yet put it to use.
    EXPECT_NE(Row(form, "Night Line"), nullptr);
    EXPECT_FALSE(TFormPropertiesRAS::RowMarked(Row(form, "Night Line")));

    // "&Edit" shows the entry's values and writes them back.
    form.ListViewRASEntries->setCurrentItem(Row(form, "Night Line"));
    QTimer::singleShot(0, [] {
        auto* entry = dynamic_cast<TFormRasEntry*>(QApplication::activeModalWidget());
        ASSERT_NE(entry, nullptr);
        // The name is how the entry is looked up again, so it is fixed while editing and only the
        // other values can change.
        EXPECT_TRUE(entry->EditEntryName->isReadOnly());
        EXPECT_EQ(entry->EditInterface->text(), QStringLiteral("ppp1"));
        entry->EditInterface->setText(QStringLiteral("ppp2"));
        entry->ButtonOK->click();
    });
    form.ButtonEdit->click();
    ASSERT_EQ(m_line->RasGetEntryProperties("", "Night Line", properties), 0);
    EXPECT_EQ(properties.interfaceName, "ppp2");
}

TEST_F(DialupDialogTest, WithoutDialupNetworkingNewAndEditDoNothing) {
    // Replaces the fixture's line before the form is made, so the row list comes from a backend
    // with no entries.
    platform::SetDialup(platform::CreateDialupBackend("none"));
    TFormPropertiesRAS form(Config());
    form.LoadSettings();
    EXPECT_EQ(form.ListViewRASEntries->topLevelItemCount(), 0);
    std::string entry;
    // No timer is queued to answer a dialog, so both calls have to return false without opening
    // one.
    EXPECT_FALSE(NewPhonebookEntry(entry));
    EXPECT_FALSE(EditPhonebookEntry("Provider"));
}

} // namespace
} // namespace vorlix::console
