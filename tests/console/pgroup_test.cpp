// pgroup_test.cpp - the newsgroup and local newsgroup dialogs on a real configuration: the
// defaults shown greyed until "Override Default Properties" loads the group's own, the cut-off
// boxes, the priority's bounds, "Reset Date/Numbers", the default settings' dialog, the gateway
// list (images, a refused rename, the entries written back), the local group's hidden boxes,
// and EditNewsgroup's choice of dialog.
#include "console/pgroup.h"

#include "console/pmgate.h"
#include "platform/stringlist.h"
#include "platform/ui/dialogs.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/configstream.h"
#include "storage/msgs.h"
#include "tests/support/qtfixture.h"

#include <QApplication>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <initializer_list>
#include <memory>
#include <string>

namespace vorlix::console {
namespace {

using storage::TConfigNewsgroup;

// Sets up a group whose own download settings differ from the defaults in each value, so a field
// shows at a glance which of the two it was filled from: 14, 500 and 60 are the defaults, 3, 40
// and 7 the group's own.
class NewsgroupDialogTest : public testing::QtTest {
protected:
    NewsgroupDialogTest() {
        Config().WithObjects([](storage::TConfigObjects& objects) {
            // The defaults object is created when the configuration has none, since the lines
            // below write straight into it.
            if (!objects.m_NewsgroupDefault)
                objects.m_NewsgroupDefault = std::make_shared<TConfigNewsgroup>();
            objects.m_NewsgroupDefault->m_CutoffAge = 14;
            objects.m_NewsgroupDefault->m_CutoffSize = 500;
            objects.m_NewsgroupDefault->m_StorageTime = 60;
        });
        Config().ChangeSettings([](storage::TServerSettings& s) { s.m_LocalHost = "ex.com"; });
        auto host = std::make_shared<storage::TConfigNewsHost>("news.example.com");
        Config().AddNewsHost(host);
        // Differs from the first host in letter case alone. The dialog must select the exact
        // spelling and must not settle for the first match that ignores case.
        Config().AddNewsHost(std::make_shared<storage::TConfigNewsHost>("News.Example.com"));
        m_group = std::make_shared<TConfigNewsgroup>("comp.lang");
        m_group->m_CutoffAge = 3;
        m_group->m_CutoffSize = 40;
        m_group->m_StorageTime = 7;
        m_group->m_NewsHost = "news.example.com";
        m_group->m_Priority = 2;
        m_group->m_ServerNumber = 812;
        m_group->m_LastCollection = storage::EncodeDate(2024, 3, 5) + 0.5;
        // Three kinds of gateway line: one with a filter after the blank, an empty one that the
        // list must skip, and one with nothing after the '='.
        m_group->m_NGMailGateways = {"box=comp.lang@ex.com (Any) x", "", "other@far.org="};
        Config().AddNewsgroup(m_group);
        auto box = std::make_shared<storage::TConfigMailslot>("box");
        Config().AddMailslot(box);
    }

    // Stores the group in the configuration and returns the same shared object, so what a dialog
    // applies can be seen through either.
    std::shared_ptr<TConfigNewsgroup> NewNewsgroupForTest() {
        auto local = std::make_shared<TConfigNewsgroup>("office.local");
        local->SetOption(storage::kNGLocalGroup, true);
        Config().AddNewsgroup(local);
        return local;
    }

    std::shared_ptr<TConfigNewsgroup> m_group;
};

// The override box switches the source of the download fields. While it is clear they show the
// defaults and are disabled; checking it loads the group's own values, and OK then stores what is
// shown.
TEST_F(NewsgroupDialogTest, DownloadSettingsFollowOverride) {
    TFormPropertiesNewsgroup form(Config(), m_group);
    form.LoadSettings();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("News Group (comp.lang)"));
    // No own settings: the defaults, greyed.
    EXPECT_FALSE(form.CheckOverride->isChecked());
    EXPECT_EQ(form.EditAgeCutoff->value(), 14);
    EXPECT_EQ(form.EditStorageTime->value(), 60);
    EXPECT_FALSE(form.EditStorageTime->isEnabled());
    EXPECT_FALSE(form.CheckAgeCutoff->isEnabled());
    // The exact host name is selected; the numbers and times shown.
    EXPECT_EQ(form.ComboHost->currentText(), QStringLiteral("news.example.com"));
    EXPECT_EQ(form.LabelServerNumber->text(), QStringLiteral("812"));
    // The group holds no articles yet, so the last number lies below the first and the count in
    // brackets is 0.
    EXPECT_EQ(form.LabelArticleRange->text(), QStringLiteral("1 - 0 (0)"));
    EXPECT_TRUE(form.LabelLastCollection->text().endsWith(QStringLiteral(" GMT)")));
    EXPECT_EQ(form.EditAddress->text(), QStringLiteral("comp.lang@ex.com"));

    form.CheckOverride->click();
    EXPECT_EQ(form.EditAgeCutoff->value(), 3);
    EXPECT_EQ(form.EditSizeCutoff->value(), 40);
    EXPECT_EQ(form.EditStorageTime->value(), 7);
    EXPECT_TRUE(form.EditSizeCutoff->isEnabled());
    // Clearing "Ignore bodies longer than" sets its spin to 0; OK stores 0.
    form.CheckSizeCutoff->click();
    EXPECT_EQ(form.EditSizeCutoff->value(), 0);
    EXPECT_FALSE(form.EditSizeCutoff->isEnabled());
    form.ApplySettings();
    EXPECT_TRUE(m_group->m_OverrideDefaults);
    // Just the size limit changes. The age limit keeps its 3, which shows that clearing one box
    // leaves its neighbour alone.
    EXPECT_EQ(m_group->m_CutoffSize, 0);
    EXPECT_EQ(m_group->m_CutoffAge, 3);
    EXPECT_EQ(m_group->m_NewsHost, "news.example.com");
    testing::SaveScreenshot(form);
    for (QWidget* page : {form.TabSheetDownload, form.TabSheetNewsGateway}) {
        // Brings the page to the front before its picture is taken; the eight characters cut from
        // the object name are the length of "TabSheet".
        form.PageControl->setCurrentWidget(page);
        testing::SaveScreenshot(form, page->objectName().mid(8).toLower().toStdString());
    }
}

// A lower number is a higher priority: 1 is High, 2 Normal and 3 Low. The group starts at 2, so
// three clicks up stop at 1 after the first, and four clicks down go 2, 3 and then stay there.
TEST_F(NewsgroupDialogTest, PriorityStopsAtHighAndLow) {
    TFormPropertiesNewsgroup form(Config(), m_group);
    form.LoadSettings();
    EXPECT_EQ(form.EditPriority->text(), QStringLiteral("Normal"));
    for (int i = 0; i < 3; ++i)
        form.ButtonPriorityUp->click();
    EXPECT_EQ(form.EditPriority->text(), QStringLiteral("High"));
    EXPECT_EQ(form.Priority(), 1);
    for (int i = 0; i < 4; ++i)
        form.ButtonPriorityDown->click();
    EXPECT_EQ(form.EditPriority->text(), QStringLiteral("Low"));
    form.ApplySettings();
    EXPECT_EQ(m_group->m_Priority, 3);
}

// The reset works on the group itself and not on the dialog's copy. Answering No must leave it
// alone; after Yes the number and the time are 0 with no call to ApplySettings.
TEST_F(NewsgroupDialogTest, ResetClearsAtOnce) {
    TFormPropertiesNewsgroup form(Config(), m_group);
    form.LoadSettings();
    // The answer must be queued before the click, as the question is asked inside it.
    platform::ui::ScriptNextAnswer(platform::ui::mrNo);
    form.ButtonReset->click();
    EXPECT_EQ(m_group->m_ServerNumber, 812);
    platform::ui::ScriptNextAnswer(platform::ui::mrYes);
    form.ButtonReset->click();
    EXPECT_EQ(Asked().back().text, kResetQuestion);
    EXPECT_EQ(m_group->m_ServerNumber, 0); // without OK
    EXPECT_EQ(m_group->m_LastCollection, 0);
    EXPECT_EQ(form.LabelLastCollection->text(), QString::fromLatin1(kNoCollectionYet));
    EXPECT_EQ(form.LabelServerNumber->text(), QStringLiteral("n/a"));
}

TEST_F(NewsgroupDialogTest, DefaultSettingsDialog) {
    // A null group makes the dialog edit the default settings instead of a particular newsgroup.
    TFormPropertiesNewsgroup form(Config(), nullptr);
    form.LoadSettings();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("News Group (Defaults)"));
    EXPECT_FALSE(
        form.PageControl->isTabVisible(form.PageControl->indexOf(form.TabSheetProperties)));
    EXPECT_FALSE(
        form.PageControl->isTabVisible(form.PageControl->indexOf(form.TabSheetMailGateway)));
    // The properties page is hidden here, so the download page has to become the current one.
    EXPECT_EQ(form.PageControl->currentWidget(), form.TabSheetDownload);
    // The defaults have nothing to fall back on, so the box counts as checked and the fields are
    // open for editing.
    EXPECT_TRUE(form.CheckOverride->isChecked());
    EXPECT_TRUE(form.EditStorageTime->isEnabled());
    form.EditStorageTime->setValue(90);
    testing::SaveScreenshot(form, "defaults");
    form.ApplySettings();
    // The group's override is off, so asking for its settings gives the defaults: 90, and not its
    // own 7.
    EXPECT_EQ(Config().GetNewsgroupSettings("comp.lang")->m_StorageTime, 90);
}

TEST_F(NewsgroupDialogTest, GatewayListImagesRenameAndEntries) {
    TFormPropertiesNewsgroup form(Config(), m_group);
    form.LoadSettings();
    TMailGatewayList& list = *form.MailGateways;
    QTreeWidget& view = *list.ListViewMailGateways;
    ASSERT_EQ(view.topLevelItemCount(), 2); // the empty line is skipped
    // The line is split at its first blank: what comes before is the caption, the rest the filter
    // in the second column.
    EXPECT_EQ(view.topLevelItem(0)->text(0), QStringLiteral("box=comp.lang@ex.com"));
    EXPECT_EQ(view.topLevelItem(0)->text(1), QStringLiteral("(Any) x"));
    EXPECT_EQ(view.topLevelItem(0)->data(0, TMailGatewayList::kImageRole).toInt(), 4);
    EXPECT_FALSE(list.ButtonEdit->isEnabled());

    // A rename to another caption (any case) is refused; a caption naming the mailbox shows it.
    view.topLevelItem(1)->setText(0, QStringLiteral("BOX=COMP.LANG@EX.COM"));
    // Row 0 already has this caption apart from letter case, so the row goes back to its former
    // text.
    EXPECT_EQ(view.topLevelItem(1)->text(0), QStringLiteral("other@far.org="));
    view.topLevelItem(1)->setText(0, QStringLiteral("comp.lang"));
    EXPECT_EQ(view.topLevelItem(1)->data(0, TMailGatewayList::kImageRole).toInt(), 12);

    // Added with a recipient whose local part is a mailbox: that mailbox's image.
    QTimer::singleShot(0, [] {
        auto* dialog = dynamic_cast<TFormPropertiesMailGate*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // The add dialog opens with a placeholder recipient and with the group's own address as
        // the target, so a new entry needs no more than a recipient.
        EXPECT_EQ(dialog->EditAddress->text(),
                  QString::fromLatin1(TMailGatewayList::kPlaceholderRecipient));
        EXPECT_EQ(dialog->EditTo->text(), QStringLiteral("comp.lang@ex.com"));
        dialog->EditAddress->setText(QStringLiteral("box@ex.com"));
        dialog->accept();
    });
    // Does not return until the handler queued above has accepted the dialog.
    list.ButtonAddClick();
    ASSERT_EQ(view.topLevelItemCount(), 3);
    EXPECT_EQ(view.topLevelItem(2)->data(0, TMailGatewayList::kImageRole).toInt(),
              storage::TConfigMailslot::kMailbox);

    view.topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(list.ButtonDelete->isEnabled());
    // Removes the line that came with a filter. The renamed row and the added one stay, and these
    // two are what OK must write.
    list.ButtonDeleteClick();
    form.CheckEnableNMGateway->setChecked(true);
    form.PageControl->setCurrentWidget(form.TabSheetMailGateway);
    testing::SaveScreenshot(form, "gateways");
    form.ApplySettings();
    // The list is rebuilt from the rows, so the empty line of the original is not written back,
    // and a row with no filter ends without a trailing blank.
    EXPECT_EQ(m_group->m_NGMailGateways,
              (storage::TConfigLines{"comp.lang", "box@ex.com=comp.lang@ex.com"}));
    EXPECT_TRUE(m_group->HasOption(storage::kNGEnableNewsToMailGW));
}

// A box that the local dialog hides still stands for a stored option. OK must carry those options
// through unchanged while it adds the one that the test checks.
TEST_F(NewsgroupDialogTest, LocalGroupKeepsHiddenBoxes) {
    auto local = std::make_shared<TConfigNewsgroup>("office.local");
    local->SetOption(
        storage::kNGLocalGroup | storage::kNGEnablePosting | storage::kNGLocalPostingOnly, true);
    local->m_StorageTime = 10;
    local->m_CutoffSize = 300;
    Config().AddNewsgroup(local);
    TFormPropertiesLocalGroup form(Config(), *local);
    form.LoadSettings();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Local News Group"));
    // For a local group the line limit is kept in the same field that serves as the size cut-off
    // of other groups, hence 300 here and 1000 after OK.
    EXPECT_EQ(form.EditMaxLines->value(), 300);
    // isHidden tells whether the widget was hidden explicitly. isVisible would be false for every
    // box here, since the form has not been shown.
    EXPECT_TRUE(form.CheckPost->isHidden());
    EXPECT_TRUE(form.ButtonReset->isHidden());
    form.EditStorageTime->setValue(0);
    form.EditMaxLines->setValue(1000);
    form.CheckEnableMNGateway->setChecked(true);
    form.ApplySettings();
    EXPECT_EQ(local->m_StorageTime, 0);
    EXPECT_EQ(local->m_CutoffSize, 1000);
    EXPECT_TRUE(local->HasOption(storage::kNGEnablePosting));
    EXPECT_TRUE(local->HasOption(storage::kNGLocalPostingOnly));
    EXPECT_TRUE(local->HasOption(storage::kNGEnableMailToNewsGW));
    testing::SaveScreenshot(form);

    // EditNewsgroup opens the local dialog for it, nothing for an unknown name.
    QTimer::singleShot(0, [] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        // Checks the object name to tell which of the two dialogs was opened. Closing the window
        // counts as not confirmed, so the call returns false.
        EXPECT_EQ(modal->objectName(), QStringLiteral("FormPropertiesLocalGroup"));
        modal->close();
    });
    EXPECT_FALSE(EditNewsgroupIn(Config(), "office.local"));
    // No handler is queued this time: an unknown name must return false without opening a dialog
    // that nobody would close.
    EXPECT_FALSE(EditNewsgroupIn(Config(), "no.such.group"));
}

// At their opening size both dialogs show every tab's whole caption.
TEST_F(NewsgroupDialogTest, EveryTabCaptionShowsAtTheOpeningSize) {
    auto local = NewNewsgroupForTest();
    TFormPropertiesLocalGroup localForm(Config(), *local);
    TFormPropertiesNewsgroup groupForm(Config(), m_group);
    // Both forms are reached through their common base, so they go through the same checks.
    for (TPropertyDialog* form : std::initializer_list<TPropertyDialog*>{&localForm, &groupForm}) {
        SCOPED_TRACE(form->objectName().toStdString());
        form->LoadSettings();
        form->show();
        // The layout is settled once the window is on screen; sizes read before that may not be
        // the final ones.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
        const QTabBar* bar = form->findChild<QTabWidget*>()->tabBar();
        // A bar as wide as its captions want elides none of them.
        EXPECT_GE(bar->width(), bar->sizeHint().width());
        for (int i = 0; i < bar->count(); ++i) {
            SCOPED_TRACE(bar->tabText(i).toStdString());
            // A tab could have its full width and still be scrolled out of view, so its rectangle
            // must also lie within the bar.
            EXPECT_TRUE(bar->rect().contains(bar->tabRect(i))) << "the tab lies past the bar";
        }
        testing::SaveScreenshot(*form, "tabs");
        form->hide();
    }
}

// Goes from the dialog to the server side: two entries are added, one is given a filter, and a
// message is then passed through the configuration to see who would receive it.
TEST_F(NewsgroupDialogTest, GatewayEntriesReachTheNewsToMailGateway) {
    // A local group set up through the dialogs: its gateway lines are what the server's
    // news-to-mail gateway reads.
    auto local = NewNewsgroupForTest();
    TFormPropertiesLocalGroup form(Config(), *local);
    form.LoadSettings();
    form.CheckEnableNMGateway->setChecked(true);
    for (const char* recipient : {"box@ex.com", "keeper@ex.com"}) {
        // A new handler is queued for each round, as a single shot serves one dialog. The
        // recipient is captured by value because the handler runs later, inside the click below.
        QTimer::singleShot(0, [recipient] {
            auto* dialog =
                dynamic_cast<TFormPropertiesMailGate*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialog->EditAddress->setText(QString::fromLatin1(recipient));
            dialog->accept();
        });
        form.MailGateways->ButtonAddClick();
    }
    // The second entry only for subjects holding "urgent".
    form.MailGateways->ListViewMailGateways->topLevelItem(1)->setText(
        1, QStringLiteral("(Any) subject = *urgent*"));
    form.ApplySettings();

    // "Minutes" does not match *urgent*, so it reaches the unfiltered first entry alone. "urgent:
    // lunch" matches and reaches both, in the order of the rows.
    for (const auto& [subject, wanted] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"Minutes", {"box@ex.com"}}, {"urgent: lunch", {"box@ex.com", "keeper@ex.com"}}}) {
        SCOPED_TRACE(subject);
        storage::TMailMessage message;
        // The empty line ends the headers; the filter looks at the subject above it.
        for (const std::string& line :
             {std::string("From: Carol <carol@example.com>"), "Subject: " + subject,
              std::string("Newsgroups: office.local"), std::string(""), std::string("Body.")})
            message.AddLine(line);
        platform::TStringList groups;
        groups.Add("office.local");
        platform::TStringList recipients;
        Config().GatewayNewsToMail(message, groups, recipients);
        std::vector<std::string> got;
        for (int i = 0; i < recipients.Count(); ++i)
            got.push_back(recipients.Get(i));
        EXPECT_EQ(got, wanted);
    }
}

} // namespace
} // namespace vorlix::console
