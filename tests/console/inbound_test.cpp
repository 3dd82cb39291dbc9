// inbound_test.cpp - the inbox dialog and the POP3 collection dialogs: the inbox settings shown
// and written (the bounce radios, a stored option without a radio, the template list, sorted
// barring lists, rewriting rows split at "=", sorting rules through the filter editor, the size
// limit), the enabling rules and key filters, the barring report; the POP3 account dialog's
// fields, greying and "@" handling, "&Clear Memory" on the collector's store, and the list
// dialog's private list with OK and Cancel.
#include "console/consoledialogs.h"
#include "console/pinbox.h"
#include "console/ppop3.h"
#include "console/preport.h"
#include "console/propfilter.h"

#include "mail/pop3rec.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/dates.h"
#include "storage/mailenv.h"
#include "tests/support/qtfixture.h"

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorlix::console {
namespace {

using platform::ui::mrNo;
using platform::ui::mrOk;
using platform::ui::mrYes;

class InboundDialogsTest : public testing::QtTest {
protected:
    // The server configuration is a process-wide pointer, so it is set before a dialog is built.
    // The two mailslots join the "postmaster" that the configuration already has.
    InboundDialogsTest() {
        runtime::SetServerConfig(&Config());
        for (const char* name : {"alice", "sales"})
            EXPECT_TRUE(Config().AddMailslot(std::make_shared<storage::TConfigMailslot>(name)));
    }
    // The global pointer to the message database is cleared before the database is destroyed, so
    // it does not dangle in between. Both globals are reset here because they outlive the fixture
    // and would otherwise reach into the next test.
    ~InboundDialogsTest() override {
        storage::SetMessageDatabase(nullptr);
        m_database.reset();
        runtime::SetServerConfig(nullptr);
    }

    static std::vector<std::string> Items(const QComboBox* combo) {
        std::vector<std::string> items;
        for (int i = 0; i < combo->count(); ++i)
            items.push_back(combo->itemText(i).toStdString());
        return items;
    }
    // Edit boxes and the properties buttons work on a single selected row, so the old selection is
    // dropped before the wanted row is made current.
    static void SelectOnly(QTreeWidget* list, int row) {
        list->clearSelection();
        list->setCurrentItem(list->topLevelItem(row));
    }

    // Stays null except in the test on clearing the collector's memory, which opens it on the
    // fixture's folder; the destructor copes with both cases.
    std::unique_ptr<storage::TAFSDatabase> m_database;
};

// ---- the inbox dialog ------------------------------------------------------------------------

TEST_F(InboundDialogsTest, TheInboxDialogShowsAndWritesEveryRow) {
    // The values are chosen to be told apart from defaults and to be awkward: unsorted barring
    // lists, a rewriting line with two "=" and a sorting rule with two "|".
    Config().ChangeSettings([](storage::TServerSettings& s) {
        s.m_BounceOption = 4;
        s.m_BounceUser = "sales";
        s.m_BounceSite = "elsewhere.example";
        s.m_NewMailboxTemplate = "sales";
        s.m_Barring = {"zed@*", "Adam@*", "mid@*"};
        s.m_BarringRcpt = {"b@*", "a@*"};
        s.m_SenderBarringMessage = "go away";
        s.m_Rewriting = {"*@old.test=$@new.test", "a=b=c"};
        s.m_MailSortingRules = {"(Any) Subject = x|alice, sales", "(All) From = y|a|b"};
        s.m_MaximumMessageSize = 2048;
        s.m_BreakIntoPartials = false;
        s.m_ForwardIncoming = true;
        s.m_ForwardIncomingTo = "alice";
        s.m_MaxHops = 17;
    });
    TFormPropertiesInbox form(Config());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Inbox Properties"));
    EXPECT_EQ(form.HelpTopic(), 30009);
    form.LoadSettings();

    // Option 4 belongs to the create radio, so its template box is enabled while the user and site
    // boxes of the other options are grey. The stored site is still loaded into its grey box.
    EXPECT_TRUE(form.RadioCreate->isChecked());
    EXPECT_EQ(Items(form.ComboTemplate), (std::vector<std::string>{"<default>", "alice", "sales"}))
        << "postmaster is no template";
    EXPECT_EQ(form.ComboTemplate->currentText(), QStringLiteral("sales"));
    EXPECT_TRUE(form.ComboTemplate->isEnabled());
    EXPECT_FALSE(form.ComboBounceUser->isEnabled());
    EXPECT_FALSE(form.EditReAddress->isEnabled());
    EXPECT_EQ(form.EditReAddress->text(), QStringLiteral("elsewhere.example"));
    ASSERT_EQ(form.ListViewExpressions->topLevelItemCount(), 2);
    // The line "a=b=c" is shown as "a" and "c": the middle part is dropped on loading, and OK
    // therefore writes "a=c" further down.
    EXPECT_EQ(form.ListViewExpressions->topLevelItem(1)->text(0), QStringLiteral("a"));
    EXPECT_EQ(form.ListViewExpressions->topLevelItem(1)->text(1), QStringLiteral("c"));
    ASSERT_EQ(form.ListViewSorting->topLevelItemCount(), 2);
    EXPECT_EQ(form.ListViewSorting->topLevelItem(0)->text(1), QStringLiteral("alice, sales"));
    // A sorting rule is a filter and its recipients joined by "|". Of "(All) From = y|a|b" the
    // text before the first bar is the filter and the text after the last bar the recipients, so
    // "a" is lost and "|b" is written back.
    EXPECT_EQ(form.ListViewSorting->topLevelItem(1)->text(0), QStringLiteral("(All) From = y"));
    EXPECT_EQ(form.ListViewSorting->topLevelItem(1)->text(1), QStringLiteral("b"));
    EXPECT_FALSE(form.ComboSortingRecipients->isEnabled()) << "no rule selected";
    EXPECT_TRUE(form.CheckBoxLimitSize->isChecked());
    EXPECT_EQ(form.EditMessageSize->value(), 2048);
    EXPECT_FALSE(form.CheckBreak->isChecked());
    EXPECT_TRUE(form.ComboForward->isEnabled());
    EXPECT_EQ(form.EditHops->value(), 17);
    for (QWidget* page : {form.TabSheetUndelivered, form.TabSheetBarring, form.TabSheetRewriting,
                          form.TabSheetSorting, form.TabSheetOptions}) {
        form.PageControl->setCurrentWidget(page);
        // Eight is the length of "TabSheet", so the page TabSheetBarring gives a screenshot with
        // the suffix "barring".
        testing::SaveScreenshot(form, page->objectName().mid(8).toLower().toStdString());
    }

    // The new line is typed at the end to show that the sorting happens on OK. The final line
    // break adds no empty entry to the stored list.
    form.MemoBar->setPlainText(QStringLiteral("zed@*\nAdam@*\nmid@*\nbob@*\n"));
    form.EditHops->setValue(3);
    form.ApplySettings();
    const auto s = Config().Settings();
    EXPECT_EQ(s->m_BounceOption, 4);
    EXPECT_EQ(s->m_NewMailboxTemplate, "sales") << "a template that names a mailbox is kept";
    EXPECT_EQ(s->m_Barring, (storage::TConfigLines{"Adam@*", "bob@*", "mid@*", "zed@*"}));
    // This list was not touched in the dialog, so it shows that OK sorts the stored lines as well
    // and not just edited ones.
    EXPECT_EQ(s->m_BarringRcpt, (storage::TConfigLines{"a@*", "b@*"}));
    EXPECT_EQ(s->m_SenderBarringMessage, "go away");
    EXPECT_EQ(s->m_Rewriting, (storage::TConfigLines{"*@old.test=$@new.test", "a=c"}))
        << "a pattern holding \"=\" reads back split at the first";
    EXPECT_EQ(s->m_MailSortingRules,
              (storage::TConfigLines{"(Any) Subject = x|alice, sales", "(All) From = y|b"}));
    EXPECT_EQ(s->m_MaximumMessageSize, 2048);
    EXPECT_FALSE(s->m_BreakIntoPartials);
    EXPECT_TRUE(s->m_ForwardIncoming);
    EXPECT_EQ(s->m_ForwardIncomingTo, "alice");
    EXPECT_EQ(s->m_MaxHops, 3);
    EXPECT_TRUE(Config().Saved()) << "OK saves the configuration";
}

TEST_F(InboundDialogsTest, BounceOptionsWithAndWithoutARadio) {
    struct Case {
        std::int32_t stored;
        const char* radio;
    };
    // Option 2 is missing from the table because no radio stands for it; it is handled after the
    // loop. A new form for each case keeps the radio of one case from leaking into the next.
    for (const Case& c :
         {Case{0, "RadioReturn"}, Case{1, "RadioForwardUser"}, Case{3, "RadioReAddress"},
          Case{4, "RadioCreate"}, Case{5, "RadioOutbox"}, Case{6, "RadioDeliveryReport"}}) {
        Config().ChangeSettings([&](storage::TServerSettings& s) { s.m_BounceOption = c.stored; });
        TFormPropertiesInbox form(Config());
        form.LoadSettings();
        EXPECT_TRUE(testing::Find<QRadioButton>(form, c.radio).isChecked()) << c.stored;
        form.ApplySettings();
        EXPECT_EQ(Config().Settings()->m_BounceOption, c.stored);
    }

    Config().ChangeSettings([](storage::TServerSettings& s) {
        s.m_BounceOption = 2;
        s.m_NewMailboxTemplate = "gone";
    });
    TFormPropertiesInbox form(Config());
    form.LoadSettings();
    for (QRadioButton* radio : {form.RadioReturn, form.RadioDeliveryReport, form.RadioForwardUser,
                                form.RadioReAddress, form.RadioCreate, form.RadioOutbox})
        EXPECT_FALSE(radio->isChecked()) << radio->objectName().toStdString();
    EXPECT_FALSE(form.ComboBounceUser->isEnabled());
    EXPECT_EQ(form.ComboTemplate->currentText(), QStringLiteral("<default>"))
        << "an unknown template shows the first entry";
    // No radio is checked at this point. OK must then leave the stored option alone, since falling
    // back to some radio would silently change what happens to undeliverable mail.
    form.ApplySettings();
    EXPECT_EQ(Config().Settings()->m_BounceOption, 2) << "a stored 2 stays 2";

    // Once the user picks a radio, the stored 2 is given up: the choice is written as 3, together
    // with the site typed into its box.
    form.RadioReAddress->click();
    EXPECT_TRUE(form.EditReAddress->isEnabled());
    EXPECT_FALSE(form.ComboTemplate->isEnabled());
    form.EditReAddress->setText(QStringLiteral("other.example"));
    form.ApplySettings();
    EXPECT_EQ(Config().Settings()->m_BounceOption, 3);
    EXPECT_EQ(Config().Settings()->m_BounceSite, "other.example");
}

TEST_F(InboundDialogsTest, TheSizeLimitAndForwardBoxes) {
    Config().ChangeSettings([](storage::TServerSettings& s) {
        // Zero means that there is no limit, so the dialog shows it as an unticked box and greys
        // the size and the option to break messages up.
        s.m_MaximumMessageSize = 0;
        s.m_ForwardIncoming = false;
    });
    TFormPropertiesInbox form(Config());
    form.LoadSettings();
    EXPECT_FALSE(form.CheckBoxLimitSize->isChecked());
    EXPECT_FALSE(form.EditMessageSize->isEnabled());
    EXPECT_FALSE(form.CheckBreak->isEnabled());
    EXPECT_FALSE(form.ComboForward->isEnabled());
    // The box is grey for a user, but a value can still be set from code. It must not be stored
    // while the limit is unticked.
    form.EditMessageSize->setValue(500);
    form.ApplySettings();
    EXPECT_EQ(Config().Settings()->m_MaximumMessageSize, 0) << "unticked stores 0";

    form.EditMessageSize->setValue(0);
    form.CheckBoxLimitSize->click();
    EXPECT_EQ(form.EditMessageSize->value(), 1024) << "ticking at 0 shows 1,024";
    EXPECT_TRUE(form.CheckBreak->isEnabled());
    form.ApplySettings();
    EXPECT_EQ(Config().Settings()->m_MaximumMessageSize, 1024);
    // Five is below the smallest accepted limit and comes out as 128, while the 1024 stored just
    // before was kept as it was.
    form.EditMessageSize->setValue(5);
    form.ApplySettings();
    EXPECT_EQ(Config().Settings()->m_MaximumMessageSize, 128) << "the smallest limit";

    form.CheckBoxForward->click();
    EXPECT_TRUE(form.ComboForward->isEnabled());
}

TEST_F(InboundDialogsTest, RewritingRowsAreAddedEditedAndDeleted) {
    Config().ChangeSettings([](storage::TServerSettings& s) { s.m_Rewriting = {"x=y"}; });
    TFormPropertiesInbox form(Config());
    form.LoadSettings();
    EXPECT_FALSE(form.EditExpression->isEnabled());
    EXPECT_FALSE(form.ButtonDeleteExpressions->isEnabled());
    // The button adds a row with the sample pattern and selects it, which enables the edit boxes
    // that were grey while nothing was selected.
    form.ButtonAddExpression->click();
    ASSERT_EQ(form.ListViewExpressions->topLevelItemCount(), 2);
    EXPECT_TRUE(form.EditExpression->isEnabled());
    EXPECT_EQ(form.EditExpression->text().toStdString(), TFormPropertiesInbox::kSamplePattern);
    EXPECT_EQ(form.EditRewrite->text().toStdString(), TFormPropertiesInbox::kSampleReplacement);

    form.EditExpression->clear();
    // The text is typed key by key because the filter works on key presses; setting the text from
    // code would go round it. "#" and "=" are refused, so "a#b=*@h.test" becomes "ab*@h.test". An
    // "=" in the pattern would be taken for the separator when the line is read back.
    QTest::keyClicks(form.EditExpression, "a#b=*@h.test");
    form.EditRewrite->clear();
    // The replacement has its own set of refused keys: here "*" and "?" are dropped, although the
    // pattern accepts "*", so "$*@k?.test" becomes "$@k.test".
    QTest::keyClicks(form.EditRewrite, "$*@k?.test");
    EXPECT_EQ(form.ListViewExpressions->topLevelItem(1)->text(0), QStringLiteral("ab*@h.test"))
        << "the edit writes the selected row at once, without the refused keys";
    EXPECT_EQ(form.ListViewExpressions->topLevelItem(1)->text(1), QStringLiteral("$@k.test"));

    // With two rows selected the boxes are emptied and greyed. The emptying must not be written to
    // the rows, which the stored line at the end confirms.
    form.ListViewExpressions->selectAll();
    EXPECT_FALSE(form.EditExpression->isEnabled()) << "two rows selected";
    EXPECT_TRUE(form.EditExpression->text().isEmpty());
    // Row 0 is the original "x=y". Deleting it leaves the added row, the single line that OK
    // stores.
    SelectOnly(form.ListViewExpressions, 0);
    form.ButtonDeleteExpressions->click();
    form.ApplySettings();
    EXPECT_EQ(Config().Settings()->m_Rewriting, storage::TConfigLines{"ab*@h.test=$@k.test"});
}

TEST_F(InboundDialogsTest, SortingRulesGoThroughTheFilterEditor) {
    Config().ChangeSettings([](storage::TServerSettings& s) { s.m_MailSortingRules = {}; });
    TFormPropertiesInbox form(Config());
    form.LoadSettings();
    EXPECT_FALSE(form.ButtonEdit->isEnabled());
    // Unlike the list of templates, this one offers "postmaster" too, because it may receive
    // sorted mail, and it has no "<default>" entry.
    EXPECT_EQ(Items(form.ComboSortingRecipients),
              (std::vector<std::string>{"alice", "postmaster", "sales"}));

    std::string title;
    std::string written;
    // The filter editor is modal, so the click on the button below does not return until the
    // editor is closed. The work inside the editor therefore has to be queued first; it runs as
    // soon as the editor's event loop starts.
    QTimer::singleShot(0, [&] {
        auto* editor = dynamic_cast<TFormPropertiesFilter*>(QApplication::activeModalWidget());
        ASSERT_NE(editor, nullptr);
        title = editor->windowTitle().toStdString();
        editor->ComboBoxes[0]->setEditText(QStringLiteral("Subject"));
        editor->Edits[0]->setText(QStringLiteral("offer"));
        // The filter text is taken from the editor itself just before OK, so the test does not
        // depend on how a condition is spelled out.
        written = editor->FilterString();
        editor->ButtonOK->click();
    });
    form.ButtonAddRule->click();
    EXPECT_NE(title.find("Message Sorting Filter"), std::string::npos) << title;
    ASSERT_EQ(form.ListViewSorting->topLevelItemCount(), 1);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(form.ListViewSorting->topLevelItem(0)->text(0).toStdString(), written);
    // A new rule starts with the placeholder "recipient" and is selected, so its recipient box and
    // the edit button are usable at once.
    EXPECT_EQ(form.ListViewSorting->topLevelItem(0)->text(1), QStringLiteral("recipient"));
    EXPECT_TRUE(form.ComboSortingRecipients->isEnabled());
    EXPECT_TRUE(form.ButtonEdit->isEnabled());
    // The box writes through to the selected rule. Nothing else carries "sales" into the line
    // checked after OK.
    form.ComboSortingRecipients->setEditText(QStringLiteral("sales"));

    // The second visit to the editor is cancelled, and the row must then keep the text of the
    // first one. Rejecting needs nothing beyond the common base of the property dialogs.
    QTimer::singleShot(0, [] {
        auto* editor = dynamic_cast<TPropertyDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(editor, nullptr);
        editor->reject();
    });
    form.ButtonEdit->click();
    EXPECT_EQ(form.ListViewSorting->topLevelItem(0)->text(0).toStdString(), written)
        << "Cancel keeps the filter";
    form.ApplySettings();
    EXPECT_EQ(Config().Settings()->m_MailSortingRules, storage::TConfigLines{written + "|sales"});

    // With the last rule gone nothing is selected, so the button and the recipient box turn grey
    // and the box is emptied instead of keeping "sales".
    SelectOnly(form.ListViewSorting, 0);
    form.ButtonDeleteRule->click();
    EXPECT_EQ(form.ListViewSorting->topLevelItemCount(), 0);
    EXPECT_FALSE(form.ButtonEdit->isEnabled());
    EXPECT_FALSE(form.ComboSortingRecipients->isEnabled());
    EXPECT_TRUE(form.ComboSortingRecipients->currentText().isEmpty());
}

TEST_F(InboundDialogsTest, MailBarringReportsEditTheBarringReport) {
    TFormPropertiesInbox form(Config());
    form.LoadSettings();
    // As with the filter editor, the steps for the report dialog are queued before the click that
    // opens it and blocks.
    QTimer::singleShot(0, [] {
        auto* report = dynamic_cast<TFormPropertiesReport*>(QApplication::activeModalWidget());
        ASSERT_NE(report, nullptr);
        report->EditRecipient->setText(QStringLiteral("barring@example.com"));
        report->ButtonOK->click();
    });
    form.ButtonReport->click();
    // The recipient is read from the configuration without ApplySettings having been called on the
    // inbox form: the report dialog's own OK stores it.
    const auto recipient = Config().WithObjects([](const storage::TConfigObjects& objects) {
        return objects.m_BarringReport->m_Recipient;
    });
    EXPECT_EQ(recipient, "barring@example.com");
}

TEST_F(InboundDialogsTest, TheExpressionColumnWidthsAreKept) {
    {
        // No OK is pressed here. The width is kept when the form is destroyed at the end of the
        // block, and the next form picks it up while it is being built.
        TFormPropertiesInbox form(Config());
        form.ListViewExpressions->setColumnWidth(0, 77);
    }
    TFormPropertiesInbox form(Config());
    EXPECT_EQ(form.ListViewExpressions->columnWidth(0), 77);
}

// ---- the POP3 account dialog -----------------------------------------------------------------

TEST_F(InboundDialogsTest, TheAccountDialogShowsAndWritesTheAccount) {
    storage::TConfigPOP3 account;
    account.m_Active = true;
    account.m_Account = "joe@pop.example.net";
    account.m_Password = "s3cret";
    account.m_Local = true;
    account.m_LeaveOnServer = true;
    account.m_Frequency = 15;
    account.m_AutoDelete = true;
    account.m_AutoDeleteDays = 30;
    account.m_Error = 1;
    account.m_Recipients = {"alice", "\"Sales, Team\" <sales@x.test>"};
    account.m_Filter = "(Any) Subject = spam";
    account.m_EnableFilter = true;
    account.m_DeleteUnwantedMail = true;
    account.m_SendMessage = true;
    account.m_SendSummary = true;
    account.m_SummaryTo = "alice";
    // The form works on the caller's account object, which is why the results can be read from
    // "account" after ApplySettings.
    TFormPropertiesPOP3Account form(account, &Config());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("POP3 Account Properties"));
    form.LoadSettings();
    // The single stored account text is split at the "@" into the two boxes and put together again
    // on OK.
    EXPECT_EQ(form.EditAccount->text(), QStringLiteral("joe"));
    EXPECT_EQ(form.EditServer->text(), QStringLiteral("pop.example.net"));
    EXPECT_EQ(form.EditPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form.LabelStatus->text(), QStringLiteral("Invalid account or password"));
    EXPECT_TRUE(form.EditDeleteAfter->isEnabled());
    EXPECT_TRUE(form.RadioRecipient->isChecked());
    // The recipients are stored as separate lines but edited as one text joined by commas. The
    // quoted comma in "Sales, Team" has to survive both directions.
    EXPECT_EQ(form.ComboRecipient->currentText(),
              QStringLiteral("alice, \"Sales, Team\" <sales@x.test>"));
    EXPECT_FALSE(form.MemoRcptFields->isEnabled()) << "no routing";
    EXPECT_FALSE(form.RadioDemonENV->isEnabled());
    // The account did not set these fields, so the three defaults are shown. The list is grey
    // because this account is not routed.
    EXPECT_EQ(form.MemoRcptFields->toPlainText(), QStringLiteral("To\nCC\nX-ApparentlyTo"));
    EXPECT_EQ(form.LabelFilter->text(), QStringLiteral("(Any) Subject = spam"));
    // The box counts in units of 1024 bytes: 2048 here is the default of 2097152 bytes, and the 5
    // entered below is stored as 5120. The minimum of 128 known from the inbox dialog does not
    // apply.
    EXPECT_EQ(form.EditMaxSize->value(), 2048);
    // This box needs both filtering and leaving mail on the server, and the one for notifying also
    // needs this one ticked. The account has all of them set.
    EXPECT_TRUE(form.CheckKill->isEnabled());
    EXPECT_TRUE(form.CheckNotify->isEnabled());
    for (QWidget* page : {form.TabSheetAccount, form.TabSheetRouting, form.TabSheetFiltering}) {
        form.PageControl->setCurrentWidget(page);
        testing::SaveScreenshot(form, page->objectName().mid(8).toLower().toStdString());
    }

    form.EditServer->setText(QStringLiteral("pop2.example.net"));
    form.RadioRouting->click();
    EXPECT_FALSE(form.ComboRecipient->isEnabled());
    EXPECT_TRUE(form.MemoRcptFields->isEnabled());
    form.RadioForwardNonLocal->click();
    // Taking the recipients from the Received header makes the field list irrelevant, so it is
    // greyed again although routing is on.
    form.RadioReceivedHeader->click();
    EXPECT_FALSE(form.MemoRcptFields->isEnabled());
    // The list is grey by now but is still stored on OK, without the line that holds just a space.
    form.MemoRcptFields->setPlainText(QStringLiteral("To\n \nDelivered-To\n"));
    form.EditMaxSize->setValue(5);
    form.ApplySettings();
    EXPECT_EQ(account.m_Account, "joe@pop2.example.net");
    EXPECT_EQ(account.m_Password, "s3cret");
    EXPECT_TRUE(account.m_Routing);
    EXPECT_EQ(account.m_RouteOption, 2);
    EXPECT_EQ(account.m_RecipientOption, 2);
    EXPECT_EQ(account.m_RcptFields, (storage::TConfigLines{"To", "Delivered-To"}));
    EXPECT_EQ(account.m_Recipients,
              (storage::TConfigLines{"alice", "\"Sales, Team\" <sales@x.test>"}))
        << "split at commas outside quotes";
    EXPECT_EQ(account.m_FilterSize, 5120);
    EXPECT_EQ(account.m_AutoDeleteDays, 30);
    EXPECT_EQ(account.m_Frequency, 15);
}

TEST_F(InboundDialogsTest, AnAccountWithoutAnAtSurvivesAnUntouchedOK) {
    storage::TConfigPOP3 account;
    account.m_Account = "plainname";
    {
        TFormPropertiesPOP3Account form(account, &Config());
        form.LoadSettings();
        EXPECT_EQ(form.EditAccount->text(), QStringLiteral("plainname"));
        // Without an "@" the whole text goes into both boxes. Joining them on OK would give
        // "plainname@plainname", so the dialog has to notice that nothing was changed and keep the
        // text.
        EXPECT_EQ(form.EditServer->text(), QStringLiteral("plainname"));
        // Just the first 17 characters, the fixed prefix, are compared; what follows depends on
        // the account's last run.
        EXPECT_EQ(form.LabelStatus->text().left(17), QStringLiteral("Last collection: "));
        form.ApplySettings();
        EXPECT_EQ(account.m_Account, "plainname");
    }
    TFormPropertiesPOP3Account form(account, &Config());
    form.LoadSettings();
    // Changing one of the boxes ends the special case: the new account is joined with the server
    // box, which still shows "plainname".
    form.EditAccount->setText(QStringLiteral("user"));
    form.ApplySettings();
    EXPECT_EQ(account.m_Account, "user@plainname");
}

TEST_F(InboundDialogsTest, GreyedFilteringBoxesFollowTheirRulesAndAreStillWritten) {
    storage::TConfigPOP3 account;
    account.m_Account = "a@b";
    account.m_EnableFilter = true;
    account.m_LeaveOnServer = false;
    account.m_DeleteUnwantedMail = true;
    account.m_SendMessage = true;
    TFormPropertiesPOP3Account form(account, &Config());
    form.LoadSettings();
    EXPECT_FALSE(form.CheckKill->isEnabled()) << "needs Leave Mail on Server";
    EXPECT_FALSE(form.CheckNotify->isEnabled());
    EXPECT_FALSE(form.CheckDeleteAfter->isEnabled());
    // Ticking this box releases two chains: deleting and notifying, which also depend on the
    // filter, and automatic deletion, whose number of days stays grey until its own box is ticked.
    form.CheckLeaveOnServer->click();
    EXPECT_TRUE(form.CheckKill->isEnabled());
    EXPECT_TRUE(form.CheckNotify->isEnabled());
    EXPECT_TRUE(form.CheckDeleteAfter->isEnabled());
    EXPECT_FALSE(form.EditDeleteAfter->isEnabled());
    // The box was ticked, so this click unticks it and greys the notification. The click after the
    // check ticks it again, so that it is ticked when filtering is switched off.
    form.CheckKill->click();
    EXPECT_FALSE(form.CheckNotify->isEnabled()) << "Delete unwanted mail is off";
    form.CheckKill->click();
    form.CheckEnableFiltering->click();
    EXPECT_FALSE(form.CheckKill->isEnabled()) << "needs filtering";
    EXPECT_FALSE(form.CheckNotify->isEnabled());
    form.ApplySettings();
    EXPECT_FALSE(account.m_EnableFilter);
    // Greying does not clear a tick. The user can switch filtering off and on again later without
    // losing the two settings below it.
    EXPECT_TRUE(account.m_DeleteUnwantedMail) << "greyed boxes are still written back";
    EXPECT_TRUE(account.m_SendMessage);
}

TEST_F(InboundDialogsTest, LeavingTheFieldListEmptyWarns) {
    storage::TConfigPOP3 account;
    account.m_Routing = true;
    TFormPropertiesPOP3Account form(account, &Config());
    form.LoadSettings();
    // The exit handler is called directly, so no focus change is needed. The default fields are
    // present and no question is asked.
    form.MemoRcptFieldsExit();
    EXPECT_TRUE(Asked().empty());
    // Blanks and line breaks do not count as a field, so this text is treated like an empty list
    // and brings up the warning.
    form.MemoRcptFields->setPlainText(QStringLiteral("  \n"));
    platform::ui::ScriptNextAnswer(mrOk);
    form.MemoRcptFieldsExit();
    ASSERT_EQ(Asked().size(), 1u);
    EXPECT_EQ(Asked()[0].text, kPOP3NoRcptFieldsWarning);

    form.MemoRcptFields->clear();
    form.MemoRcptFields->setFocus();
    // The keys for ":", the space and "_" are refused while the letters and the hyphen pass, so
    // "X-To: a_b" arrives as "X-Toab".
    QTest::keyClicks(form.MemoRcptFields, "X-To: a_b");
    EXPECT_EQ(form.MemoRcptFields->toPlainText(), QStringLiteral("X-Toab"));
}

TEST_F(InboundDialogsTest, ClearMemoryEmptiesTheCollectorsStoreOnYes) {
    m_database = std::make_unique<storage::TAFSDatabase>(Database().Path());
    // The dialog is not given the database; it reaches it through this global pointer, so it has
    // to be set before the button is clicked.
    storage::SetMessageDatabase(m_database.get());
    // The store's path is derived from the account name, so the account edited below must have the
    // same name, or the button would work on another store.
    const std::string path = mail::POP3AccountStore("joe@pop.example.net");
    {
        // The guard holds the store, so it is confined to this block and released before the
        // dialog needs the store for itself.
        storage::TAFSStoreGuard store = m_database->HoldVolumeDirectory(path);
        ASSERT_TRUE(store);
        for (const char* name : {"uid1", "uid2", "uid3"}) {
            storage::TAFSFile* file = store->CreateFile(name, "", mail::kPOP3Retrieved);
            ASSERT_NE(file, nullptr);
            ASSERT_TRUE(store->CloseFile(file));
        }
        ASSERT_EQ(store->GetEntryCount(), 3);
    }
    storage::TConfigPOP3 account;
    account.m_Account = "joe@pop.example.net";
    TFormPropertiesPOP3Account form(account, &Config());
    form.LoadSettings();
    platform::ui::ScriptNextAnswer(mrNo);
    form.ButtonClear->click();
    ASSERT_EQ(Asked().size(), 1u);
    EXPECT_EQ(Asked()[0].text, kPOP3ClearMemoryQuestion);
    // The temporary guard lives until the end of this statement, so the store is free again before
    // the next click.
    EXPECT_EQ(m_database->HoldVolumeDirectory(path)->GetEntryCount(), 3) << "No keeps it";
    platform::ui::ScriptNextAnswer(mrYes);
    form.ButtonClear->click();
    EXPECT_EQ(m_database->HoldVolumeDirectory(path)->GetEntryCount(), 0);
}

TEST_F(InboundDialogsTest, AnOKWhileACollectionWritesItsStatusIsClean) {
    // A collection run writes its account's status under the configuration lock
    // (TPOP3Receiver::ChangeAccount); the dialog reads and writes under the same lock.
    auto account = std::make_shared<storage::TConfigPOP3>();
    account->m_Account = "run@pop.test";
    Config().WithObjects(
        [&](storage::TConfigObjects& objects) { objects.m_POP3Accounts = {account}; });
    std::atomic<bool> stop{false};
    std::thread collector([&] {
        for (int i = 0; !stop.load(); ++i) {
            std::lock_guard lock(Config().Lock());
            // The error cycles through 0, 1 and 2, so the dialog meets different states while it
            // loads its status line.
            account->m_Error = static_cast<std::uint8_t>(i % 3);
            account->m_LastCollection = storage::Now();
            account->m_LastAttempt = account->m_LastCollection;
        }
    });
    for (int i = 0; i < 20; ++i) {
        // The form edits the very object that the thread is writing to. A private copy would leave
        // nothing to collide.
        TFormPropertiesPOP3Account form(*account, &Config());
        form.LoadSettings();
        form.EditFrequency->setValue(10 + i);
        form.ApplySettings();
        // Loading and applying the list replaces the configuration's account list while the thread
        // runs. The edit routine is not reached, as no button is clicked; it is there because the
        // form takes one.
        TFormPropertiesPOP3 list(Config(), [](storage::TConfigPOP3&) { return false; });
        list.LoadSettings();
        list.ApplySettings();
    }
    // The thread must be stopped and joined before the lock is taken below. Joining with the lock
    // held could wait forever, since the thread needs that lock to finish its round.
    stop = true;
    collector.join();
    std::lock_guard lock(Config().Lock());
    // The last pass of the loop has i = 19 and stores 10 + 19 = 29. The thread's status writes
    // must not have brought back an older value.
    EXPECT_EQ(account->m_Frequency, 29);
    EXPECT_EQ(account->m_Account, "run@pop.test");
}

// ---- the POP3 list dialog --------------------------------------------------------------------

TEST_F(InboundDialogsTest, TheListDialogWorksOnAPrivateList) {
    auto first = std::make_shared<storage::TConfigPOP3>();
    first->m_Account = "one@a.test";
    first->m_Active = true;
    first->m_Routing = true;
    auto second = std::make_shared<storage::TConfigPOP3>();
    second->m_Account = "two@b.test";
    second->m_Local = true;
    second->m_Recipients = {"alice", "sales"};
    Config().WithObjects([&](storage::TConfigObjects& objects) {
        objects.m_POP3Accounts = {first, second};
    });
    Config().ChangeSettings([](storage::TServerSettings& s) { s.m_POP3Enable = false; });

    int edits = 0;
    bool confirm = true;
    // This takes the place of the account dialog. It changes the account even when it then returns
    // false, and the number in the name tells which call made the change. The answer is captured
    // by reference, so the test can switch it between clicks.
    auto edit = [&](storage::TConfigPOP3& account) {
        ++edits;
        account.m_Account = "new" + std::to_string(edits) + "@c.test";
        return confirm;
    };
    {
        TFormPropertiesPOP3 form(Config(), edit);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("POP3 Collection Properties"));
        form.LoadSettings();
        testing::SaveScreenshot(form);
        EXPECT_FALSE(form.CheckEnable->isChecked());
        ASSERT_EQ(form.ListViewAccounts->topLevelItemCount(), 2);
        const QTreeWidgetItem* row = form.ListViewAccounts->topLevelItem(1);
        EXPECT_EQ(row->text(0), QStringLiteral("two@b.test"));
        EXPECT_EQ(row->text(2), QStringLiteral("Rcpt (alice, sales)"));
        // The picture shows the state of the account: 3 for this local, inactive one and 0 for the
        // first, which is active and not local.
        EXPECT_EQ(TFormPropertiesPOP3::RowImage(row), 3) << "local and not active";
        EXPECT_EQ(form.ListViewAccounts->topLevelItem(0)->text(2), QStringLiteral("Routed"));
        EXPECT_EQ(TFormPropertiesPOP3::RowImage(form.ListViewAccounts->topLevelItem(0)), 0);
        EXPECT_FALSE(form.ButtonProperties->isEnabled());
        EXPECT_FALSE(form.ButtonDelete->isEnabled());

        SelectOnly(form.ListViewAccounts, 0);
        EXPECT_TRUE(form.ButtonProperties->isEnabled());
        form.ButtonDelete->click();
        // The row is gone from the form's private list. Leaving the block without ApplySettings is
        // what Cancel amounts to, and the configuration still has both accounts afterwards.
        EXPECT_EQ(form.ListViewAccounts->topLevelItemCount(), 1);
        // Cancel: nothing applied.
    }
    EXPECT_EQ(Config().WithObjects([](const storage::TConfigObjects& objects) {
        return objects.m_POP3Accounts.size();
    }),
              2u)
        << "deleting and pressing Cancel keeps the account";

    TFormPropertiesPOP3 form(Config(), edit);
    form.LoadSettings();
    // The routine still runs and uses up number 1, but the new account is not added, so the list
    // stays at the two loaded ones.
    confirm = false;
    form.ButtonAdd->click();
    EXPECT_EQ(form.Accounts().size(), 2u) << "a new account is dropped on Cancel";
    confirm = true;
    form.ButtonAdd->click();
    ASSERT_EQ(form.Accounts().size(), 3u);
    // A new account starts with usable defaults: a frequency of 60, a filter size of 2048 * 1024 =
    // 2097152 and the standard recipient fields.
    EXPECT_EQ(form.Accounts()[2]->m_Frequency, 60);
    EXPECT_EQ(form.Accounts()[2]->m_FilterSize, 2097152);
    EXPECT_EQ(form.Accounts()[2]->m_RcptFields, storage::TConfigPOP3::DefaultRcptFields());
    SelectOnly(form.ListViewAccounts, 1);
    form.ButtonProperties->click();
    // ApplySettings has not run yet. The private list holds the same account objects as the
    // configuration, so adding and deleting wait for OK while a confirmed edit shows at once.
    EXPECT_EQ(second->m_Account, "new3@c.test") << "the configuration's own object is edited";
    EXPECT_EQ(form.ListViewAccounts->topLevelItem(1)->text(0), QStringLiteral("new3@c.test"));
    SelectOnly(form.ListViewAccounts, 0);
    form.ButtonDelete->click();
    form.CheckEnable->setChecked(true);
    form.ApplySettings();
    const auto accounts = Config().WithObjects(
        [](const storage::TConfigObjects& objects) { return objects.m_POP3Accounts; });
    // Of "one", "two" and the added account, the first was deleted. What remains is the second
    // object itself, now named by call 3, followed by the account from call 2.
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0], second);
    EXPECT_EQ(accounts[1]->m_Account, "new2@c.test");
    EXPECT_TRUE(Config().Settings()->m_POP3Enable);
    // The form is still alive at this point, so the count also shows that its private list has let
    // go of the deleted account, not just the configuration.
    EXPECT_EQ(first.use_count(), 1) << "only the test holds the deleted account";
}

TEST_F(InboundDialogsTest, TheTableOfEntryRoutinesHasTheInboundDialogs) {
    // The table is global and filled by this call. The test checks that the entries are set
    // without calling them, since that would open the dialogs.
    InstallConsoleDialogs();
    EXPECT_TRUE(ConsoleDialogs().ShowInboxProperties);
    EXPECT_TRUE(ConsoleDialogs().ShowPOP3Properties);
    EXPECT_TRUE(ConsoleDialogs().ShowPOP3AccountProperties);
    // The table is emptied again so that tests running later in the same process do not find the
    // dialogs installed.
    ConsoleDialogs() = TConsoleDialogs{};
}

} // namespace
} // namespace vorlix::console
