// pmlist_test.cpp - the mailing-list and member dialogs on a real configuration: the fields
// forced on opening, members filling in batches and OK pressed (or the dialog closed) while they
// do, a member subscribed by mail while the dialog is open, sorting by a header section, "&New"
// cancelled, export and import in the three formats, the notice template buttons, the member
// flags over two members, the guest record, the "None" filter without conditions, and the entry
// routine in the console's table.
#include "console/consoledialogs.h"
#include "console/pmlist.h"
#include "console/psubscr.h"

#include "platform/files.h"
#include "platform/ui/dialogs.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/mailenv.h"
#include "storage/subscriber.h"
#include "tests/support/qtfixture.h"
#include "tests/support/tempfolder.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vorlix::console {
namespace {

using storage::TConfigMailslot;
using storage::TSubscriber;
using testing::Find;
using testing::SaveScreenshot;

// Runs step once the next modal window shows, on that window.
void OnNextModal(std::function<void(QWidget&)> step) {
    // A zero timer fires only when an event loop runs, and the next one to run is normally the
    // loop inside the modal dialog itself. So this must be called before the call that opens the
    // dialog, because that call does not return until step has closed it.
    QTimer::singleShot(0, [step = std::move(step)] {
        // With no modal window active when the timer fires, step is skipped without a failure, so
        // a caller has to check what step was meant to achieve.
        if (QWidget* modal = QApplication::activeModalWidget())
            step(*modal);
    });
}

// Every test starts with one mailing list, "staff", already in the configuration. m_list is the
// same object the configuration received, so a test can act on it as the mail side would while a
// dialog is open on it.
class MailingListDialogTest : public testing::QtTest {
protected:
    MailingListDialogTest() {
        runtime::SetServerConfig(&Config());
        m_list = std::make_shared<TConfigMailslot>("staff");
        m_list->m_ObjectType = TConfigMailslot::kMailingList;
        // The password and m_StoreMail start with values that opening the dialog has to change, so
        // the opening test can see them being forced.
        m_list->m_Password = "secret";
        m_list->m_StoreMail = true;
        EXPECT_TRUE(Config().AddMailslot(m_list));
    }
    // The derived destructor runs before the base class is torn down, so the global pointer is
    // cleared first and does not carry over into the next test.
    ~MailingListDialogTest() override { runtime::SetServerConfig(nullptr); }

    // Members are numbered from 0 on each call: AddMembers(3) gives m0, m1 and m2 at example.org.
    // The tests rely on this order when they take item 0 or 2, and a second call in one test would
    // repeat the same addresses.
    void AddMembers(int count) {
        // Straight into the list: AddSubscriber's duplicate check is quadratic over thousands.
        m_list->WithMembers([count](storage::TMemberList& members) {
            for (int i = 0; i < count; ++i) {
                auto member = std::make_shared<TSubscriber>(TSubscriber::Create());
                member->m_Name = "Member " + std::to_string(i);
                member->m_Address = member->m_ReplyTo = "m" + std::to_string(i) + "@example.org";
                members.Add(member->m_ReplyTo, member);
            }
        });
    }
    // Gives the list's own record, or null if the address is not subscribed. Changes made through
    // the pointer are changes to the list, not to what an open dialog has copied.
    std::shared_ptr<TSubscriber> Member(const std::string& address) {
        return m_list->FindSubscriber(address);
    }

    std::shared_ptr<TConfigMailslot> m_list;
};

TEST_F(MailingListDialogTest, OpeningForcesTheListFieldsAndFillsTheMembersInBatches) {
    AddMembers(20000);
    TFormPropertiesMailinglist form(Config(), m_list);
    form.LoadSettings();
    // ApplySettings has not been called, so these three checks show that LoadSettings itself
    // writes the forced values into the list.
    EXPECT_FALSE(m_list->m_StoreMail);
    EXPECT_TRUE(m_list->m_Password.empty());
    EXPECT_TRUE(m_list->m_ExpandAliases);
    // The first page shows before every member has arrived.
    EXPECT_TRUE(form.Loading());
    EXPECT_LT(form.ListBoxSubscribers->topLevelItemCount(), 20000);
    // The remaining batches need the event loop, which gets its turn inside RunUntil. Without it
    // the form would stay in its loading state.
    ASSERT_TRUE(RunUntil([&] { return !form.Loading(); }));
    EXPECT_EQ(form.ListBoxSubscribers->topLevelItemCount(), 20000);
    EXPECT_EQ(form.LabelSubCount->text(), QStringLiteral("20000/0"));
}

TEST_F(MailingListDialogTest, ClosedWhileLoadingLeavesTheMembersAndFreesCleanly) {
    AddMembers(5000);
    // Held by pointer so that the form can be destroyed in the middle of the test, while batches
    // are still outstanding.
    auto form = std::make_unique<TFormPropertiesMailinglist>(Config(), m_list);
    form->LoadSettings();
    ASSERT_TRUE(form->Loading());
    form->ListBoxSubscribers->topLevelItem(0)->setSelected(true);
    // The deletion touches only the dialog's own entries. As reject follows instead of
    // ApplySettings, m0 must still be in the list at the end.
    form->ButtonDelSubsClick();
    form->reject();
    form.reset();
    // A batch still due would run on the freed form now (AddressSanitizer reports it).
    QTest::qWait(50);
    EXPECT_EQ(m_list->MemberCount(), 5000);
    EXPECT_TRUE(Member("m0@example.org"));
}

TEST_F(MailingListDialogTest, OkWhileLoadingKeepsTheMembersAndWhatTheRouterDid) {
    AddMembers(5000);
    TFormPropertiesMailinglist form(Config(), m_list);
    form.LoadSettings();
    ASSERT_TRUE(form.Loading());
    // Subscribed by mail and unsubscribed by mail while the dialog is open.
    m_list->AddSubscriber("Late", "late@example.org", "late@example.org");
    // m1 was there when the dialog started loading, so the dialog may already hold an entry for
    // it. ApplySettings must not put it back from that entry.
    m_list->RemoveSubscriber("m1@example.org");
    // The first shown member is deleted in the dialog.
    form.ListBoxSubscribers->topLevelItem(0)->setSelected(true);
    form.ButtonDelSubsClick();
    form.ApplySettings();
    EXPECT_EQ(m_list->MemberCount(), 5000 - 1 + 1 - 1);
    EXPECT_TRUE(Member("late@example.org"));
    EXPECT_FALSE(Member("m1@example.org"));
    EXPECT_FALSE(Member("m0@example.org"));
    // The last member is the one most likely not to have reached the dialog when OK was pressed.
    // An entry that has not arrived yet must not be taken for a deleted one.
    EXPECT_TRUE(Member("m4999@example.org"));
}

TEST_F(MailingListDialogTest, SubscriptionsOnAnotherThreadWhileLoadingAndOnOKAreKept) {
    AddMembers(2000);
    // Both variables are shared by the two threads, hence atomic: the test sets stop, the router
    // thread counts in subscribed.
    std::atomic<bool> stop{false};
    std::atomic<int> subscribed{0};
    // The router's thread, subscribing by mail while the dialog loads and applies.
    std::thread router([&] {
        // Ends after 400 addresses or as soon as the dialog's part is over. How many get in
        // depends on timing, so only successful calls are counted and the final check uses that
        // count.
        for (int i = 0; i < 400 && !stop; ++i) {
            const std::string address = "r" + std::to_string(i) + "@example.org";
            if (m_list->AddSubscriber("R", address, address))
                ++subscribed;
        }
    });
    {
        TFormPropertiesMailinglist form(Config(), m_list);
        form.LoadSettings();
        // The first entry is available straight after LoadSettings, before loading ends. The edit
        // goes into the entry's record and reaches the list only through ApplySettings, so later
        // batches must leave it alone.
        form.Items().front()->m_Record.m_Name = "Edited";
        ASSERT_TRUE(RunUntil([&] { return !form.Loading(); }));
        form.ApplySettings();
    }
    stop = true;
    // The join has to come before the checks, since until then the other thread may still add a
    // member or raise the counter.
    router.join();
    // If 150 subscriptions succeeded, for example, 2150 members are expected: none lost when the
    // dialog wrote its changes back, and none added twice.
    EXPECT_EQ(m_list->MemberCount(), 2000 + subscribed);
    EXPECT_EQ(Member("m0@example.org")->m_Name, "Edited");
}

TEST_F(MailingListDialogTest, ANewMemberSubscribedByMailMeanwhileIsNotDoubled) {
    TFormPropertiesMailinglist form(Config(), m_list);
    form.LoadSettings();
    OnNextModal([](QWidget& modal) {
        Find<QLineEdit>(modal, "EditEmail").setText(QStringLiteral("late@example.org"));
        Find<QLineEdit>(modal, "EditReply").setText(QStringLiteral("late@example.org"));
        static_cast<QDialog&>(modal).accept();
    });
    form.ButtonAddSubsClick();
    // This succeeds because the member confirmed in the dialog is so far only an entry of the
    // form; the list itself does not know the address until ApplySettings.
    ASSERT_TRUE(m_list->AddSubscriber("Late", "late@example.org", "late@example.org"));
    form.ApplySettings();
    EXPECT_EQ(m_list->MemberCount(), 1);
    // The name shows which of the two records survived. The dialog's entry would be called "New
    // Subscriber", so "Late" means that the one subscribed by mail was kept.
    EXPECT_EQ(Member("late@example.org")->m_Name, "Late");
}

TEST_F(MailingListDialogTest, AnEditedMemberKeepsThePostCountTheRouterAdded) {
    AddMembers(3);
    TFormPropertiesMailinglist form(Config(), m_list);
    form.LoadSettings();
    ASSERT_TRUE(RunUntil([&] { return !form.Loading(); }));
    Member("m2@example.org")->m_Volume = 7; // a post counted meanwhile
    // The entry's record was copied before the count became 7 and still holds the old value.
    // Applying it must carry over the edited name without writing the stale count over the new
    // one.
    auto* item = form.Items().at(2);
    item->m_Record.m_Name = "Renamed";
    form.ApplySettings();
    EXPECT_EQ(Member("m2@example.org")->m_Name, "Renamed");
    EXPECT_EQ(Member("m2@example.org")->m_Volume, 7);
    EXPECT_EQ(m_list->MemberCount(), 3);
}

TEST_F(MailingListDialogTest, HeaderClicksSortAscendingThenDescending) {
    // Added as B, C, A, so each state has a different first entry: b before sorting, a when
    // ascending and c when descending. A click without effect cannot pass by luck.
    m_list->AddSubscriber("B", "b@x.org", "b@x.org");
    m_list->AddSubscriber("C", "c@x.org", "c@x.org");
    m_list->AddSubscriber("A", "a@x.org", "a@x.org");
    TFormPropertiesMailinglist form(Config(), m_list);
    form.LoadSettings();
    ASSERT_TRUE(RunUntil([&] { return !form.Loading(); }));
    EXPECT_EQ(form.SortTag(), TFormPropertiesMailinglist::kNoSort);
    const auto first = [&] { return form.Items().front()->m_Record.m_Address; };
    // Clicks on the "Address" section of the shown header.
    form.PageControl->setCurrentIndex(1);
    // The header only gets usable section positions and real mouse clicks once the window is
    // shown, on the page that holds the list.
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QHeaderView* header = form.ListBoxSubscribers->header();
    ASSERT_EQ(form.ListBoxSubscribers->headerItem()->text(1), QStringLiteral("Address"));
    // Section positions are relative to the header's viewport, which is also where the clicks go.
    // The five pixels keep the point clear of the section border, where a press can count as a
    // resize.
    const QPoint address(header->sectionViewportPosition(1) + 5, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, address);
    // The tag is the section number plus one, with the sign giving the direction: section 1
    // ascending is 2, and a second click on it turns that into -2.
    EXPECT_EQ(form.SortTag(), 2);
    EXPECT_EQ(first(), "a@x.org");
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorSection(), 1);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, address);
    EXPECT_EQ(form.SortTag(), -2);
    EXPECT_EQ(first(), "c@x.org");
    EXPECT_EQ(form.ListBoxSubscribers->header()->sortIndicatorOrder(), Qt::DescendingOrder);
}

TEST_F(MailingListDialogTest, NewMemberCancelledLeavesNoEntryAndConfirmedIsAdded) {
    TFormPropertiesMailinglist form(Config(), m_list);
    form.LoadSettings();
    // Registered before the click, since ButtonAddSubsClick stays inside the member dialog until
    // it is closed.
    OnNextModal([](QWidget& modal) { static_cast<QDialog&>(modal).reject(); });
    form.ButtonAddSubsClick();
    EXPECT_EQ(form.ListBoxSubscribers->topLevelItemCount(), 0);
    OnNextModal([](QWidget& modal) {
        Find<QLineEdit>(modal, "EditEmail").setText(QStringLiteral("new@example.org"));
        Find<QLineEdit>(modal, "EditReply").setText(QStringLiteral("new@example.org"));
        EXPECT_EQ(Find<QLineEdit>(modal, "EditPassword").echoMode(), QLineEdit::Password);
        static_cast<QDialog&>(modal).accept();
    });
    form.ButtonAddSubsClick();
    ASSERT_EQ(form.ListBoxSubscribers->topLevelItemCount(), 1);
    form.ApplySettings();
    const auto added = Member("new@example.org");
    ASSERT_TRUE(added);
    // The step filled in only the two addresses, so the name and the password are the ones the
    // dialog gave the new member.
    EXPECT_EQ(added->m_Name, "New Subscriber");
    // The generated password is a decimal number held as text. std::stoi throws on anything that
    // does not start with a number, which also fails the test.
    const int code = std::stoi(added->m_Password);
    EXPECT_GE(code, 0);
    EXPECT_LE(code, 65534);
}

TEST_F(MailingListDialogTest, ExportAndImportRoundTripInTheThreeFormats) {
    m_list->AddSubscriber("Ann Smith", "ann@x.org", "ann@x.org");
    m_list->AddSubscriber("Bob", "bob@x.org", "bob@x.org");
    testsupport::TTempFolder folder("vorlix-mlexport");
    // Each round opens a new form and none calls ApplySettings, so the list still has Ann and Bob
    // for the next format although the form's entries are deleted and imported again.
    for (int format = 1; format <= 3; ++format) {
        SCOPED_TRACE(format);
        TFormPropertiesMailinglist form(Config(), m_list);
        form.LoadSettings();
        ASSERT_TRUE(RunUntil([&] { return !form.Loading(); }));
        const std::string all = folder.Path() + "/all" + std::to_string(format) + ".txt";
        // Answers the file dialog of the next export with a path and the chosen format, so it has
        // to be set before the click.
        platform::ui::ScriptNextFile(all, format);
        form.Exporttofile1Click();
        struct stat info {};
        ASSERT_EQ(::stat(all.c_str(), &info), 0);
        // The mask leaves just the permission bits. The exported member data must be readable and
        // writable by its owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        const std::string text = platform::ReadWholeFile(all);
        EXPECT_NE(text.find("ann@x.org"), std::string::npos);
        EXPECT_NE(text.find("bob@x.org"), std::string::npos);
        // With a selection only the selection.
        form.Items().at(1)->setSelected(true);
        const std::string one = folder.Path() + "/one" + std::to_string(format) + ".txt";
        platform::ui::ScriptNextFile(one, format);
        form.Exporttofile1Click();
        EXPECT_EQ(platform::ReadWholeFile(one).find("ann@x.org"), std::string::npos);
        // Importing the whole export into an empty list brings both back.
        form.ListBoxSubscribers->selectAll();
        form.ButtonDelSubsClick();
        // The import is given 1 whichever format wrote the file, so this choice cannot tell it how
        // to read formats 2 and 3.
        platform::ui::ScriptNextFile(all, 1);
        form.Import1Click();
        ASSERT_EQ(form.ListBoxSubscribers->topLevelItemCount(), 2);
        // Imported members arrive selected, which is also how a user can tell them from those
        // already shown.
        EXPECT_EQ(form.SelectedItems().size(), 2u);
        for (TSubscriberItem* item : form.Items()) {
            EXPECT_TRUE(item->m_Record.m_ReplyTo == "ann@x.org" ||
                        item->m_Record.m_ReplyTo == "bob@x.org")
                << item->m_Record.m_ReplyTo;
            // The third format brings back neither flags nor passwords, so its members must come
            // in with none rather than with leftover values.
            if (format == 3) {
                EXPECT_EQ(item->m_Record.m_Flags, 0);
                EXPECT_TRUE(item->m_Record.m_Password.empty());
            }
            if (format == 2 && item->m_Record.m_ReplyTo == "ann@x.org") {
                EXPECT_EQ(item->m_Record.m_Name, "Ann Smith");
            }
        }
    }
}

TEST_F(MailingListDialogTest, ClearingProxyDisablesItsBoxesButKeepsTheirValues) {
    m_list->SetOption(
        TConfigMailslot::kMLSubscriptionByProxy | TConfigMailslot::kMLConfirmSubscription, true);
    TFormPropertiesMailinglist form(Config(), m_list);
    form.LoadSettings();
    EXPECT_TRUE(form.CheckConfirm->isEnabled());
    // The disabled box must stay ticked, so switching the proxy off does not lose the confirmation
    // choice.
    form.CheckProxy->setChecked(false);
    EXPECT_FALSE(form.CheckConfirm->isEnabled());
    EXPECT_TRUE(form.CheckConfirm->isChecked());
}

TEST_F(MailingListDialogTest, TheTemplateButtonsOpenTheListsOwnTemplates) {
    storage::TAFSDatabase store(Database().Path());
    // The global pointer refers to a local object, so it is reset at the end of the test, before
    // the store is destroyed.
    storage::SetMessageDatabase(&store);
    // The editor only shows itself to a person; its captions tell which template it opened.
    struct TTitles : QObject {
        // Installed on the application, the filter sees the events of all its widgets, so the
        // editor can be observed without a pointer to it. It returns false to let every event go
        // on to its receiver.
        bool eventFilter(QObject* object, QEvent* event) override {
            if (event->type() == QEvent::WindowTitleChange &&
                object->objectName() == QStringLiteral("FormEditScript"))
                m_Seen.push_back(static_cast<QWidget*>(object)->windowTitle().toStdString());
            return false;
        }
        std::vector<std::string> m_Seen;
    } titles;
    qApp->installEventFilter(&titles);
    {
        // The inner scope destroys the form while the filter and the message store are still in
        // place.
        TFormPropertiesMailinglist form(Config(), m_list);
        form.LoadSettings();
        for (const auto& [button, name] : {std::pair{form.ButtonEditWelcome, "list_welcome"},
                                           std::pair{form.ButtonEditGoodbye, "list_goodbye"},
                                           std::pair{form.ButtonEditHelp, "list_info"},
                                           std::pair{form.ButtonEditAck, "list_acknowledgment"}}) {
            titles.m_Seen.clear();
            button->click();
            const std::string wanted = std::string("Template (") + name + "/staff)";
            // The whole record is searched because the editor may change its title more than once
            // while opening. For the first button the wanted title is "Template
            // (list_welcome/staff)".
            EXPECT_NE(std::find(titles.m_Seen.begin(), titles.m_Seen.end(), wanted),
                      titles.m_Seen.end())
                << wanted;
        }
    }
    qApp->removeEventFilter(&titles);
    storage::SetMessageDatabase(nullptr);
}

TEST_F(MailingListDialogTest, ScreenshotsOfEveryPageWithMembersLoaded) {
    AddMembers(40);
    // Set before the form is loaded, so that the entry copied from this member already has the
    // flags.
    Member("m0@example.org")->m_Flags = storage::kSfAdmin | storage::kSfSender;
    TFormPropertiesMailinglist form(Config(), m_list);
    form.LoadSettings();
    ASSERT_TRUE(RunUntil([&] { return !form.Loading(); }));
    form.Items().at(2)->setSelected(true);
    for (int page = 0; page < form.PageControl->count(); ++page) {
        form.PageControl->setCurrentIndex(page);
        SaveScreenshot(form, "page" + std::to_string(page));
    }
}

TEST_F(MailingListDialogTest, TheEntryRoutineIsInTheConsoleTable) {
    InstallConsoleDialogs();
    // Checks only that installing has filled the entry; the routine is not called, as it would
    // open the dialog.
    EXPECT_TRUE(static_cast<bool>(ConsoleDialogs().ShowMailingListProperties));
}

// ---- the member dialog ----

TEST(SubscriberFlags, CombineFlagStateOverRecords) {
    TSubscriber a;
    TSubscriber b;
    a.m_Flags = storage::kSfAdmin | storage::kSfSender;
    b.m_Flags = storage::kSfSender;
    // The result is 1 when all records have the flag, 2 when none has it and 3 when they differ.
    // Here both are senders, neither is barred and only a is an administrator.
    EXPECT_EQ(CombineFlagState({&a, &b}, storage::kSfSender), 1);
    EXPECT_EQ(CombineFlagState({&a, &b}, storage::kSfBarred), 2);
    EXPECT_EQ(CombineFlagState({&a, &b}, storage::kSfAdmin), 3);
}

class SubscriberDialogTest : public testing::QtTest {};

TEST_F(SubscriberDialogTest, TwoMembersGreyKeptTickedSetClearedCleared) {
    // The state given to the box before OK, and whether each member should be an administrator
    // afterwards.
    struct TCase {
        Qt::CheckState m_State;
        bool m_AWants;
        bool m_BWants;
    };
    // Only a starts as administrator. Left grey, the box changes neither member; ticked, it also
    // makes b one; unticked, it takes the flag from a.
    for (const TCase& c : {TCase{Qt::PartiallyChecked, true, false}, TCase{Qt::Checked, true, true},
                           TCase{Qt::Unchecked, false, false}}) {
        TSubscriber a;
        TSubscriber b;
        a.m_Name = "A";
        b.m_Name = "B";
        a.m_Password = b.m_Password = "same";
        a.m_Address = "a@x.org";
        b.m_Address = "b@x.org";
        a.m_Flags = storage::kSfAdmin;
        // The form works on the records through these pointers and writes to them in
        // ApplySettings, so they are declared before it and outlive it.
        TFormPropertiesSubscriber form({&a, &b});
        form.LoadSettings();
        EXPECT_TRUE(form.EditName->isReadOnly());
        EXPECT_EQ(form.EditName->text(), QStringLiteral("Multiple Subscribers Selected (2)"));
        // The addresses differ, so the field is empty, while the shared password is shown.
        // Applying must not take the empty field or the caption in EditName for new values, as the
        // checks after ApplySettings confirm.
        EXPECT_TRUE(form.EditEmail->text().isEmpty());
        EXPECT_EQ(form.EditPassword->text(), QStringLiteral("same"));
        EXPECT_EQ(form.EditPassword->echoMode(), QLineEdit::Password);
        EXPECT_EQ(form.LabelFilter->text(), QString::fromLatin1(kMultipleFilters));
        EXPECT_EQ(form.CheckAdmin->checkState(), Qt::PartiallyChecked);
        if (c.m_State == Qt::Checked)
            SaveScreenshot(form, "two");
        form.CheckAdmin->setCheckState(c.m_State);
        form.ApplySettings();
        EXPECT_EQ(a.HasFlag(storage::kSfAdmin), c.m_AWants);
        EXPECT_EQ(b.HasFlag(storage::kSfAdmin), c.m_BWants);
        EXPECT_EQ(a.m_Name, "A");
        EXPECT_EQ(a.m_Address, "a@x.org");
        EXPECT_EQ(b.m_Address, "b@x.org");
    }
}

TEST_F(SubscriberDialogTest, AClearedAddressEditKeepsTheAddress) {
    TSubscriber one;
    one.m_Name = "One";
    one.m_Address = one.m_ReplyTo = "one@x.org";
    TFormPropertiesSubscriber form({&one});
    form.LoadSettings();
    SaveScreenshot(form, "one");
    // The name is changed in the same step to show that ApplySettings passes over just the empty
    // address and still stores the rest.
    form.EditEmail->clear();
    form.EditName->setText(QStringLiteral("Uno"));
    form.ApplySettings();
    EXPECT_EQ(one.m_Address, "one@x.org");
    EXPECT_EQ(one.m_Name, "Uno");
}

TEST_F(SubscriberDialogTest, TheGuestLosesItsReceivingFlagsAndHidesTheStatistics) {
    TSubscriber guest;
    // The name "?" marks the guest record. The dialog shows "Guest Settings" in its place, and
    // that caption must not be stored as the name.
    guest.m_Name = "?";
    guest.m_Flags = storage::kSfRecipient | storage::kSfDigest | storage::kSfRecBin |
                    storage::kSfPublic | storage::kSfSender;
    TFormPropertiesSubscriber form({&guest});
    form.LoadSettings();
    SaveScreenshot(form, "guest");
    EXPECT_EQ(form.EditName->text(), QStringLiteral("Guest Settings"));
    EXPECT_FALSE(form.CheckReceive->isEnabled());
    EXPECT_FALSE(form.PageControl->isTabVisible(form.PageControl->indexOf(form.TabSheetStats)));
    form.ApplySettings();
    // Of the five flags set above, only the sender flag is left: applying removes the four that
    // the guest cannot have, although their boxes are disabled.
    EXPECT_EQ(guest.m_Flags, storage::kSfSender);
    EXPECT_EQ(guest.m_Name, "?");
}

TEST_F(SubscriberDialogTest, NoneWithoutConditionsStoresAnEmptyFilter) {
    TSubscriber one;
    one.m_Name = "One";
    one.m_Filter = "(Any) Subject = cheap";
    TFormPropertiesSubscriber form({&one});
    form.LoadSettings();
    // The step runs in the filter editor that ButtonEditClick opens. It clears the conditions
    // first, so only the match mode is left when OK is pressed.
    OnNextModal([](QWidget& editor) {
        Find<QPushButton>(editor, "ButtonClear").click();
        Find<QComboBox>(editor, "ComboMatch").setCurrentIndex(2); // "None"
        Find<QPushButton>(editor, "ButtonOK").click();
    });
    form.ButtonEditClick();
    EXPECT_EQ(form.LabelFilter->text(), QString::fromLatin1(kNoFilterConfigured));
    form.ApplySettings();
    EXPECT_EQ(one.m_Filter, "");
}

} // namespace
} // namespace vorlix::console
