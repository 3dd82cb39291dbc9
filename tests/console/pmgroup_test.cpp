// pmgroup_test.cpp - the mail-group dialog on a real configuration's tree: loading (a past
// period start moved to now, a nameless group named "newgroup", the inherit row only below a
// group), the enabling rules with the pages hidden while inheriting, kilobytes shown and stored
// as bytes, the name rule, "End Accounting Period" and the entry routine.
#include "console/pmgroup.h"

#include "platform/clock.h"
#include "platform/ui/dialogs.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/dates.h"
#include "tests/support/qtfixture.h"

#include <QApplication>
#include <QTimer>

#include <memory>
#include <string>

namespace vorlix::console {
namespace {

using storage::TMailGroup;
using testing::Find;

// The tree has "Sales" and "Support" at the top and "North" below "Sales", so the tests have one
// group with a parent and two without.
class MailGroupDialogTest : public testing::QtTest {
protected:
    MailGroupDialogTest() {
        // The entry routine tested last takes just a name, so the configuration has to be
        // reachable process-wide.
        runtime::SetServerConfig(&Config());
        m_sales = NewGroup("Sales", nullptr);
        m_north = NewGroup("North", m_sales);
        m_support = NewGroup("Support", nullptr);
    }
    ~MailGroupDialogTest() override { runtime::SetServerConfig(nullptr); }

    // A null parent puts the group at the top level. Accounting is on and the next period starts
    // 10 days ahead, so by default loading has no past start to move and the accounting controls
    // are usable.
    std::shared_ptr<TMailGroup> NewGroup(const std::string& name,
                                         const std::shared_ptr<TMailGroup>& parent) {
        auto group = Config().CreateMailGroup(parent);
        group->m_Name = name;
        group->m_EnableAccounting = true;
        group->m_NextPeriod = storage::Now() + 10;
        return group;
    }

    bool PageShown(const TFormPropertiesMailGroup& form, QWidget* page) {
        // A hidden tab keeps its index in the tab widget, so the page can be looked up whether it
        // is shown or not.
        return form.PageControl->isTabVisible(form.PageControl->indexOf(page));
    }

    std::shared_ptr<TMailGroup> m_sales;
    std::shared_ptr<TMailGroup> m_north;
    std::shared_ptr<TMailGroup> m_support;
};

TEST_F(MailGroupDialogTest, TheFormAsItIsMade) {
    TFormPropertiesMailGroup form(Config(), m_sales);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Mail Group Properties"));
    EXPECT_EQ(form.HelpTopic(), 20080);
    struct Box {
        const char* name;
        int minimum;
        int maximum;
    };
    for (const Box& box : {Box{"EditSendMessages", 0, 999999}, Box{"EditSendVolume", 0, 999999},
                           Box{"EditSendMessageSize", 0, 99999},
                           Box{"EditMailboxLimit", 10, 999999}, Box{"EditWarning", 50, 99}}) {
        SCOPED_TRACE(box.name);
        // The boxes are looked up by object name, so renaming a control's object breaks this test
        // even when the member stays the same.
        EXPECT_EQ(Find<QSpinBox>(form, box.name).minimum(), box.minimum);
        EXPECT_EQ(Find<QSpinBox>(form, box.name).maximum(), box.maximum);
    }
    EXPECT_TRUE(form.ComboReport->isEditable());
    EXPECT_EQ(form.PageControl->tabText(0), QStringLiteral("Accounting"));
    EXPECT_EQ(form.PageControl->tabText(1), QStringLiteral("Mailboxes"));
}

TEST_F(MailGroupDialogTest, LoadingMovesAPastPeriodStartToNowEvenWhenCancelled) {
    m_sales->m_NextPeriod = storage::Now() - 3;
    m_sales->m_LastPeriod = storage::EncodeDate(2024, 3, 5);
    TFormPropertiesMailGroup form(Config(), m_sales);
    const storage::TDateTime before = storage::Now();
    form.LoadSettings();
    // Times count in days, so 1.0 / 86400 allows one second of rounding. ApplySettings is not
    // called here: loading alone changes the group.
    EXPECT_GE(m_sales->m_NextPeriod, before - 1.0 / 86400);
    EXPECT_EQ(form.LabelCurrentPeriod->text(), QStringLiteral("Tue March 5, 2024"));
    EXPECT_EQ(form.EditName->text(), QStringLiteral("Sales"));
}

TEST_F(MailGroupDialogTest, ANamelessGroupIsOfferedAUniqueNewName) {
    NewGroup("newgroup", nullptr);
    // Two blanks count as no name. Since "newgroup" is already taken, the offered name must start
    // with it and still differ.
    auto fresh = NewGroup("  ", nullptr);
    TFormPropertiesMailGroup form(Config(), fresh);
    form.LoadSettings();
    const std::string name = form.EditName->text().toStdString();
    EXPECT_EQ(name.rfind("newgroup", 0), 0u) << name;
    EXPECT_NE(name, "newgroup");
}

TEST_F(MailGroupDialogTest, TheInheritRowIsOfferedOnlyBelowAGroupAndHidesBothPages) {
    m_sales->m_InheritAccounting = true; // a child of the root cannot inherit
    TFormPropertiesMailGroup top(Config(), m_sales);
    top.LoadSettings();
    // The form is never shown, so isVisible would be false for every control. isVisibleTo asks
    // whether the control would appear if the form did.
    EXPECT_FALSE(top.CheckInherit->isVisibleTo(&top));
    EXPECT_FALSE(top.LabelParent->isVisibleTo(&top));
    // Applying also clears an inherit flag that a top-level group carried in its stored data.
    top.ApplySettings();
    EXPECT_FALSE(m_sales->m_InheritAccounting);

    m_north->m_InheritAccounting = true;
    TFormPropertiesMailGroup form(Config(), m_north);
    form.LoadSettings();
    EXPECT_TRUE(form.CheckInherit->isVisibleTo(&form));
    EXPECT_EQ(form.LabelParent->text(), QStringLiteral("Sales"));
    EXPECT_TRUE(form.CheckInherit->isChecked());
    EXPECT_FALSE(form.CheckAccounting->isEnabled());
    EXPECT_FALSE(PageShown(form, form.TabSheetAccounting));
    EXPECT_FALSE(PageShown(form, form.TabSheetMailboxes));

    // Unticking brings both pages back because North has accounting of its own switched on;
    // turning that off further down hides the accounting page again.
    form.CheckInherit->click();
    EXPECT_TRUE(form.CheckAccounting->isEnabled());
    EXPECT_TRUE(PageShown(form, form.TabSheetAccounting));
    EXPECT_TRUE(PageShown(form, form.TabSheetMailboxes));
    testing::SaveScreenshot(form, "accounting");
    form.PageControl->setCurrentWidget(form.TabSheetMailboxes);
    testing::SaveScreenshot(form, "mailboxes");

    form.CheckAccounting->click(); // off
    EXPECT_FALSE(PageShown(form, form.TabSheetAccounting));
    EXPECT_FALSE(form.ButtonEndPeriod->isEnabled());
}

TEST_F(MailGroupDialogTest, TheLimitsFollowTheirFlags) {
    TFormPropertiesMailGroup form(Config(), m_sales);
    form.LoadSettings();
    struct Case {
        bool send;
        bool mailbox;
        bool warning;
        bool warningEnabled;
        bool percentEnabled;
    };
    // The warning box is usable when either limit is on, but the percentage also needs the mailbox
    // limit or the send limit together with a ticked warning. In the first case the warning is
    // ticked with no limit, so both stay disabled; in the third a limit is on but the warning is
    // not ticked.
    for (const Case& c :
         {Case{false, false, true, false, false}, Case{true, false, true, true, true},
          Case{false, true, false, true, false}}) {
        SCOPED_TRACE(std::to_string(c.send) + std::to_string(c.mailbox) +
                     std::to_string(c.warning));
        form.CheckSendLimit->setChecked(c.send);
        form.CheckMailboxLimit->setChecked(c.mailbox);
        form.CheckWarning->setChecked(c.warning);
        // setChecked emits no clicked signal, so the rules are run by hand.
        form.UpdateEnables();
        EXPECT_EQ(form.EditSendMessages->isEnabled(), c.send);
        EXPECT_EQ(form.EditSendVolume->isEnabled(), c.send);
        EXPECT_EQ(form.EditMailboxLimit->isEnabled(), c.mailbox);
        EXPECT_EQ(form.CheckWarning->isEnabled(), c.warningEnabled);
        EXPECT_EQ(form.EditWarning->isEnabled(), c.percentEnabled);
    }
    form.CheckReport->setChecked(false);
    form.UpdateEnables();
    EXPECT_FALSE(form.ComboReport->isEnabled());
}

TEST_F(MailGroupDialogTest, KilobytesAreShownAndStoredAsBytes) {
    m_sales->m_SendLimitVolume = 10 * 1024;
    // The extra 100 bytes show the rounding: 2097252 bytes are displayed as 2048 kilobytes, and OK
    // writes back 2097152, so a remainder below one kilobyte is lost.
    m_sales->m_MailboxLimit = 2048 * 1024 + 100;
    TFormPropertiesMailGroup form(Config(), m_sales);
    form.LoadSettings();
    EXPECT_EQ(form.EditSendVolume->value(), 10);
    EXPECT_EQ(form.EditMailboxLimit->value(), 2048);
    form.EditSendMessageSize->setValue(5);
    form.EditSendMessages->setValue(300);
    // The position of the chosen button is what gets stored as the accounting period, here 2.
    form.RadioPeriod[2]->setChecked(true);
    form.CheckReport->setChecked(true);
    form.ComboReport->setEditText(QStringLiteral("boss@example.com"));
    form.ApplySettings();
    EXPECT_EQ(m_sales->m_SendLimitMessageSize, 5120);
    EXPECT_EQ(m_sales->m_SendLimitVolume, 10240);
    EXPECT_EQ(m_sales->m_MailboxLimit, 2048 * 1024);
    EXPECT_EQ(m_sales->m_SendLimitMessages, 300);
    EXPECT_EQ(m_sales->m_AccountingPeriod, 2);
    EXPECT_TRUE(m_sales->m_SendReport);
    EXPECT_EQ(m_sales->m_ReportTo, "boss@example.com");
}

TEST_F(MailGroupDialogTest, AnotherGroupsNameIsRefusedInAnyLetterCaseButTheLoadedNameIsKept) {
    TFormPropertiesMailGroup form(Config(), m_north);
    form.LoadSettings();

    form.EditName->setText(QStringLiteral("sUPPORT"));
    platform::ui::ScriptNextAnswer(platform::ui::mrOk);
    form.EditNameExit();
    EXPECT_EQ(Asked().back().text, kMailGroupExists);
    // The refused name is replaced by the last accepted one.
    EXPECT_EQ(form.EditName->text(), QStringLiteral("North"));

    // After leaving "North" for "Northern", the group's own loaded name is still free to it, even
    // in other letters. The blank entry then returns to "NORTH", the last accepted name, and not
    // to the loaded "North".
    form.EditName->setText(QStringLiteral("Northern"));
    form.EditNameExit();
    form.EditName->setText(QStringLiteral("NORTH"));
    form.EditNameExit();
    form.EditName->setText(QStringLiteral("   "));
    form.EditNameExit();
    EXPECT_EQ(form.EditName->text(), QStringLiteral("NORTH"));
    // One box in all: the refusal of "sUPPORT". The three later entries raised none.
    EXPECT_EQ(Asked().size(), 1u);

    // OK runs the rule before the dialog closes.
    form.EditName->setText(QStringLiteral("sales"));
    platform::ui::ScriptNextAnswer(platform::ui::mrOk);
    // Validation shows the box and puts "NORTH" back, so the field is valid again and the result
    // is true; OK then stores the restored name.
    EXPECT_TRUE(form.ValidateSettings());
    form.ApplySettings();
    EXPECT_EQ(m_north->m_Name, "NORTH");
}

TEST_F(MailGroupDialogTest, EndingThePeriodAccountsThisGroupAndShowsTheNewPeriod) {
    const storage::TDateTime due = storage::EncodeDate(2030, 6, 1);
    m_sales->m_NextPeriod = due;
    TFormPropertiesMailGroup form(Config(), m_sales);
    const TMailGroup* accounted = nullptr;
    // The callback stands in for the accounting run. It moves the period under the configuration's
    // lock, so that the form has changed values to pick up once the click returns.
    form.SetAccounting([&](const TMailGroup* group) {
        accounted = group;
        std::lock_guard lock(Config().Lock());
        m_sales->m_LastPeriod = m_sales->m_NextPeriod;
        m_sales->m_NextPeriod = storage::EncodeDate(2030, 7, 1);
    });
    form.LoadSettings();
    EXPECT_TRUE(form.ButtonEndPeriod->isEnabled());
    form.ButtonEndPeriod->click();
    EXPECT_EQ(accounted, m_sales.get());
    // The label is refreshed from the group and shows the old next start, June 1, as the start of
    // the current period.
    EXPECT_EQ(form.LabelCurrentPeriod->text(), QStringLiteral("Sat June 1, 2030"));
    form.ApplySettings();
    // The form loaded June 1 as the next start before the button was pressed; writing that value
    // back on OK would undo the move.
    EXPECT_EQ(m_sales->m_NextPeriod, storage::EncodeDate(2030, 7, 1)) << "OK keeps the move";
}

TEST_F(MailGroupDialogTest, TheEntryRoutineFindsTheGroupByNameAndGivesBackItsNewName) {
    // The entry routine blocks until the dialog closes, so the script is queued beforehand and
    // runs inside the dialog's event loop.
    QTimer::singleShot(0, [] {
        auto* form = dynamic_cast<TFormPropertiesMailGroup*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        form->EditName->setText(QStringLiteral("Helpdesk"));
        form->EditDescription->setText(QStringLiteral("First line"));
        form->ButtonOK->click();
    });
    // The group is found in spite of the different letter case, and the variable then receives the
    // name typed in the dialog.
    std::string name = "SUPPORT";
    EXPECT_TRUE(EditMailGroupProperties(name));
    EXPECT_EQ(name, "Helpdesk");
    EXPECT_EQ(m_support->m_Description, "First line");

    std::string unknown = "nobody";
    // A name that matches no group returns false with no dialog to answer.
    EXPECT_FALSE(EditMailGroupProperties(unknown));
}

} // namespace
} // namespace vorlix::console
