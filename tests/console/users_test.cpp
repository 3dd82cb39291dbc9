// users_test.cpp - the user manager and the user dialog on a real configuration: the rows in
// list order, adding and copying through the dialog (ids by the configuration's rule, a copy
// without privileges), removing (never the administrator; mailboxes lose their owner), the
// "user", "user1", ... naming, the guest's password, the name rules while typing and on
// leaving the field, the newsgroup memos' key filter, and OK writing the fields.
#include "console/consoledialogs.h"
#include "console/puser.h"
#include "console/usermgr.h"

#include "platform/ui/dialogs.h"
#include "runtime/serverobjects.h"
#include "storage/configmailslot.h"
#include "tests/support/qtfixture.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vorlix::console {
namespace {

using platform::ui::mrNo;
using platform::ui::mrYes;
using storage::TConfigUser;
using testing::Find;

// Fixture for both dialogs: the tests start from the list admin, bob, carol and address users by
// position, so Users()[1] is bob and list row 2 is carol. A change to the order or number of the
// users added in the constructor shifts those positions and the expected counts.
class UsersTest : public testing::QtTest {
protected:
    UsersTest() {
        // Entry points that take no configuration argument, such as EditUserProperties, work on
        // the server's configuration, so it has to be the one the tests inspect through Config().
        runtime::SetServerConfig(&Config());
        AddUser("bob", "Bob Smith", storage::kPrivChangePassword);
        AddUser("carol", "Carol Jones", storage::kPrivUseWebProxy);
    }
    // A derived destructor runs before that of its base, so the global pointer is cleared before
    // QtTest is torn down and does not carry over into the next test.
    ~UsersTest() override { runtime::SetServerConfig(nullptr); }

    // Returns the same shared object that was handed to the configuration, so a test can alter or
    // check the user through it. No id is set here, while the adding test expects distinct ids for
    // the users made this way.
    std::shared_ptr<TConfigUser> AddUser(const std::string& name, const std::string& description,
                                         std::int32_t privileges) {
        auto user = std::make_shared<TConfigUser>();
        user->m_Name = name;
        user->m_Description = description;
        // Derived from the name, so "bob" gets "bob-secret", the text the copy test expects to
        // find in the copy.
        user->m_Password = name + "-secret";
        user->m_Privileges = privileges;
        // Not empty on purpose: the copy test compares preferences, and two empty lists would be
        // equal even if nothing had been copied.
        user->m_Prefs = {"readmailrows=40"};
        Config().AddUser(user);
        return user;
    }

    // Hands out a copy of the list of shared pointers. Writing through an element changes the
    // configured user, but a list fetched earlier shows no later addition or removal, so tests
    // call this again after each action.
    std::vector<std::shared_ptr<TConfigUser>> Users() {
        return Config().WithObjects(
            [](const storage::TConfigObjects& objects) { return objects.m_Users; });
    }

    // Joins both columns of each row with "|", for example "bob|Bob Smith", so that one comparison
    // covers the number of rows, their order and their texts.
    static std::vector<std::string> Rows(const TFormUsers& form) {
        std::vector<std::string> rows;
        for (int i = 0; i < form.ListViewUsers->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = form.ListViewUsers->topLevelItem(i);
            rows.push_back(row->text(0).toStdString() + "|" + row->text(1).toStdString());
        }
        return rows;
    }

    // Replaces the selection by the given rows, and the last one listed ends up as the current
    // row.
    static void Select(TFormUsers& form, std::initializer_list<int> rows) {
        form.ListViewUsers->clearSelection();
        for (int row : rows) {
            form.ListViewUsers->topLevelItem(row)->setSelected(true);
            // With the Select flag the row becomes current and the selection only grows. The
            // two-argument form would replace the selection in extended mode, so {0, 1} would end
            // with row 1 alone.
            form.ListViewUsers->setCurrentItem(form.ListViewUsers->topLevelItem(row), 0,
                                               QItemSelectionModel::Select);
        }
    }
};

TEST_F(UsersTest, TheManagerListsTheUsersInOrderWithTheAdministratorFirst) {
    TFormUsers form(Config());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("User Manager"));
    EXPECT_EQ(form.ListViewUsers->headerItem()->text(0), QStringLiteral("Username"));
    EXPECT_EQ(form.ListViewUsers->headerItem()->text(1), QStringLiteral("Description"));
    // Removing several users with one click, as the removal test does, depends on this mode.
    EXPECT_EQ(form.ListViewUsers->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(Rows(form), (std::vector<std::string>{"admin|Administrator", "bob|Bob Smith",
                                                    "carol|Carol Jones"}));
    for (const char* name : {"ButtonAdd", "ButtonCopy", "ButtonRemove", "ButtonProperties",
                             "ButtonGuests", "ButtonDone", "ButtonHelp"})
        EXPECT_NO_THROW(Find<QPushButton>(form, name)) << name;
    testing::SaveScreenshot(form);
}

TEST_F(UsersTest, AddingProposesTheFirstFreeUserNameAndAppendsOnOK) {
    AddUser("user", "", 0);
    // Upper case shows that the search for a free name ignores case: "user" and "USER1" are taken,
    // so the proposal is "user2". A case-sensitive search would stop at "user1".
    AddUser("USER1", "", 0);
    TFormUsers form(Config());
    std::string proposed;
    // Takes the place of the modal dialog. It runs the real user form on the object the manager
    // passes in, without showing it, and returning true counts as OK.
    form.SetUserEditor([&](TConfigUser& user) {
        TFormPropertiesUser dialog(Config(), user);
        // The controls are filled only here, and ApplySettings later writes them back, so the
        // proposed name has to be read between the two calls.
        dialog.LoadSettings();
        proposed = dialog.EditName->text().toStdString();
        dialog.EditDescription->setText(QStringLiteral("New Person"));
        dialog.ApplySettings();
        return true;
    });
    form.ButtonAdd->click();
    EXPECT_EQ(proposed, "user2");
    const auto users = Users();
    // Three users from the fixture, two added above and one through the dialog make six.
    ASSERT_EQ(users.size(), 6u);
    EXPECT_EQ(users.back()->m_Name, "user2");
    EXPECT_EQ(form.ListViewUsers->currentItem()->text(0), QStringLiteral("user2"));
    // A set drops duplicates, so its size equals the number of users only if no two share an id.
    std::set<std::int32_t> ids;
    for (const auto& user : users)
        ids.insert(user->m_Id);
    EXPECT_EQ(ids.size(), users.size()) << "every user has an id of its own";
    // The guest is kept outside the listed users and has a fixed id, which a new user must not be
    // given.
    EXPECT_FALSE(ids.count(storage::kGuestId));

    // A cancelled dialog adds nobody.
    form.SetUserEditor([](TConfigUser&) { return false; });
    form.ButtonAdd->click();
    EXPECT_EQ(Users().size(), 6u);
    EXPECT_EQ(form.ListViewUsers->topLevelItemCount(), 6);
}

TEST_F(UsersTest, ACopyKeepsTheSettingsButNotTheNameHomeFolderPrivilegesOrId) {
    const auto bob = Users()[1];
    // Gives the source a home folder, so that the empty one seen in the copy proves it was cleared
    // and not merely never set.
    bob->m_Homepages = "/srv/bob";
    TFormUsers form(Config());
    form.ListViewUsers->setCurrentItem(form.ListViewUsers->topLevelItem(1));
    TConfigUser seen;
    form.SetUserEditor([&](TConfigUser& user) {
        // Snapshot by value before the name is filled in. It records what the manager put into the
        // copy, which the reference would no longer show after the next line.
        seen = user;
        user.m_Name = "bobcopy";
        return true;
    });
    form.ButtonCopy->click();
    EXPECT_EQ(seen.m_Name, "");
    EXPECT_EQ(seen.m_Homepages, "");
    EXPECT_EQ(seen.m_Privileges, 0);
    EXPECT_EQ(seen.m_Description, "Bob Smith");
    EXPECT_EQ(seen.m_Password, "bob-secret");
    EXPECT_EQ(seen.m_Prefs, bob->m_Prefs);
    const auto copy = Users().back();
    EXPECT_EQ(copy->m_Name, "bobcopy");
    // The copy starts from bob's data, yet it must get a fresh id that is neither his nor one of
    // the two reserved ones. A shared id would make a mailbox's owner ambiguous.
    EXPECT_NE(copy->m_Id, bob->m_Id);
    EXPECT_NE(copy->m_Id, storage::kAdministratorId);
    EXPECT_NE(copy->m_Id, storage::kGuestId);
    EXPECT_EQ(bob->m_Privileges, storage::kPrivChangePassword) << "the source is untouched";
}

TEST_F(UsersTest, RemovingNeverTakesTheAdministratorAndFreesTheMailboxesOfThoseRemoved) {
    const auto bob = Users()[1];
    auto box = std::make_shared<storage::TConfigMailslot>("bobbox");
    // Mailboxes refer to their owner by id, not by pointer, so removing the user has to clear this
    // number as well.
    box->m_UserOwner = bob->m_Id;
    ASSERT_TRUE(Config().AddMailslot(box));
    TFormUsers form(Config());

    // Row 0 is the administrator. One refused user refuses the whole selection: bob in row 1 stays
    // too, and the count remains three.
    Select(form, {0, 1});
    // The answer must be queued before the click, because click() runs the handler, and with it
    // the question, before it returns.
    platform::ui::ScriptNextAnswer(platform::ui::mrOk);
    form.ButtonRemove->click();
    ASSERT_EQ(Asked().size(), 1u);
    EXPECT_EQ(Asked().back().text, kCannotDeleteAdministrator);
    EXPECT_EQ(Users().size(), 3u);

    Select(form, {1, 2});
    platform::ui::ScriptNextAnswer(mrNo);
    form.ButtonRemove->click();
    EXPECT_EQ(Asked().back().text, kDeleteSelectedUsers);
    EXPECT_EQ(Users().size(), 3u);

    // The rows are not selected again, so this also relies on the answer No having left the
    // selection of bob and carol in place.
    platform::ui::ScriptNextAnswer(mrYes);
    form.ButtonRemove->click();
    ASSERT_EQ(Users().size(), 1u);
    EXPECT_EQ(Users()[0]->m_Name, "admin");
    EXPECT_EQ(Rows(form), std::vector<std::string>{"admin|Administrator"});
    // Zero marks a mailbox without an owner. The mailbox itself survives the removal of its user.
    EXPECT_EQ(Config().FindMailslot("bobbox")->m_UserOwner, 0);
    EXPECT_EQ(bob->m_Name, "bob") << "a user a session still holds stays whole";
}

TEST_F(UsersTest, PropertiesRefreshTheRowAndGuestsOpenTheGuestUser) {
    TFormUsers form(Config());
    form.ListViewUsers->setCurrentItem(form.ListViewUsers->topLevelItem(2));
    std::vector<std::int32_t> edited;
    form.SetUserEditor([&](TConfigUser& user) {
        // Recording ids shows which user each button opens: carol from the current row first, then
        // the guest, who has no row and is reached only by the button.
        edited.push_back(user.m_Id);
        user.m_Description = "Renamed";
        return true;
    });
    form.ButtonProperties->click();
    EXPECT_EQ(form.ListViewUsers->topLevelItem(2)->text(1), QStringLiteral("Renamed"));
    form.ButtonGuests->click();
    ASSERT_EQ(edited.size(), 2u);
    EXPECT_EQ(edited[1], storage::kGuestId);
}

// ---- the user dialog --------------------------------------------------------------------------

TEST_F(UsersTest, TheUserDialogShowsTheUserAndWritesEveryFieldOnOK) {
    const auto bob = Users()[1];
    bob->m_ReadGroups = {"comp.*", "~comp.secret"};
    bob->m_PostGroups = {"local.*"};
    bob->m_Privileges = storage::kPrivChangePassword | 0x4000; // a bit outside the vocabulary
    TFormPropertiesUser form(Config(), *bob);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("User Properties"));
    EXPECT_EQ(form.HelpTopic(), 30251);
    form.LoadSettings();
    EXPECT_EQ(form.EditName->text(), QStringLiteral("bob"));
    EXPECT_EQ(form.EditPassword->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(form.EditPassword->isEnabled());
    // One group per line, in the stored order.
    EXPECT_EQ(form.MemoReadGroups->toPlainText(), QStringLiteral("comp.*\n~comp.secret"));

    // The privileges in alphabetical order, checked by the mask.
    QListWidget& privileges = *form.CheckListPrivileges;
    // Positions matter below: item 0 is ticked later as the scripts privilege, so a new privilege
    // that sorts before it changes what that step sets.
    ASSERT_EQ(privileges.count(), 8);
    EXPECT_EQ(privileges.item(0)->text(), QStringLiteral("Allow Scripts in Homepages"));
    EXPECT_EQ(privileges.item(7)->text(), QStringLiteral("Use the Web Proxy"));
    for (int i = 0; i < privileges.count(); ++i) {
        SCOPED_TRACE(privileges.item(i)->text().toStdString());
        // Compares two truth values, so it checks both directions: the password privilege is
        // ticked and the other seven are not. The extra bit 0x4000 ticks nothing.
        EXPECT_EQ(privileges.item(i)->checkState() == Qt::Checked,
                  privileges.item(i)->text() == QStringLiteral("Change Mailbox Password"));
    }
    testing::SaveScreenshot(form, "news");
    form.PageControl->setCurrentWidget(form.TabSheetWeb);
    testing::SaveScreenshot(form, "web");

    form.EditName->setText(QStringLiteral("robert"));
    form.EditDescription->setText(QStringLiteral("Robert Smith"));
    form.EditPassword->setText(QStringLiteral("new-secret"));
    form.EditHomepages->setText(QStringLiteral("/srv/robert"));
    // The blank line between the groups is dropped on saving, so three lines of text give two
    // entries.
    form.MemoReadGroups->setPlainText(QStringLiteral("alt.*\n\nrec.*"));
    // An empty memo must give an empty list, not a list holding one empty line.
    form.MemoPostGroups->setPlainText(QString());
    privileges.item(0)->setCheckState(Qt::Checked);
    form.ApplySettings();
    EXPECT_EQ(bob->m_Name, "robert");
    EXPECT_EQ(bob->m_Description, "Robert Smith");
    EXPECT_EQ(bob->m_Password, "new-secret");
    EXPECT_EQ(bob->m_Homepages, "/srv/robert");
    EXPECT_EQ(bob->m_ReadGroups, (storage::TConfigLines{"alt.*", "rec.*"}));
    EXPECT_TRUE(bob->m_PostGroups.empty());
    // The mask is rebuilt from the ticks: the password bit was ticked on loading, the scripts bit
    // by the test, and 0x4000 has no tick to bring it back.
    EXPECT_EQ(bob->m_Privileges, storage::kPrivChangePassword | storage::kPrivScriptsInHomepages)
        << "bits outside the vocabulary are cleared";
}

TEST_F(UsersTest, TheGuestsPasswordCannotBeSet) {
    const auto guest = Config().GuestUser();
    const std::string password = guest->m_Password;
    TFormPropertiesUser form(Config(), *guest);
    form.LoadSettings();
    EXPECT_FALSE(form.EditPassword->isEnabled());
    // Qt accepts setText on a disabled field, so this gets past the control's state and shows that
    // ApplySettings itself ignores the password for the guest.
    form.EditPassword->setText(QStringLiteral("typed anyway"));
    form.ApplySettings();
    EXPECT_EQ(guest->m_Password, password);
}

TEST_F(UsersTest, OKIsDisabledWhileTheNameIsAnotherUsersAndLeavingTheFieldRestoresIt) {
    const auto bob = Users()[1];
    TFormPropertiesUser form(Config(), *bob);
    form.LoadSettings();
    // Focus events reach the fields only in an active window. Without it, leaving the name field
    // would go unnoticed and the check made there would not run.
    ASSERT_TRUE(ShowActive(form));
    form.EditName->setFocus(Qt::TabFocusReason);

    struct Case {
        const char* typed;
        bool okEnabled;
        const char* warning; // on leaving, or null
    };
    // "CAROL" collides with carol regardless of case, while "BOB" is the edited user's own name
    // and so is free. "bo b" keeps OK enabled because typing checks only uniqueness; its blank is
    // found on leaving. setText bypasses the key filter, which is how the blank gets in.
    for (const Case& c :
         {Case{"CAROL", false, "\"CAROL\" was not a unique user name"}, Case{"BOB", true, nullptr},
          Case{"bobby", true, nullptr}, Case{"bo b", true, "\"bo b\" is not a valid user name"}}) {
        SCOPED_TRACE(c.typed);
        // Asked() keeps growing over the cases, so each one compares with the count at its own
        // start.
        const std::size_t asked = Asked().size();
        // The previous case left the focus in the description. It has to be in the name again, or
        // there would be nothing to leave.
        form.EditName->setFocus(Qt::TabFocusReason);
        form.EditName->setText(QString::fromLatin1(c.typed));
        EXPECT_EQ(form.ButtonOK->isEnabled(), c.okEnabled);
        // An answer is scripted only where a question is expected, so none stays queued for a
        // later case.
        if (c.warning != nullptr)
            platform::ui::ScriptNextAnswer(platform::ui::mrOk);
        form.EditDescription->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        if (c.warning != nullptr) {
            ASSERT_EQ(Asked().size(), asked + 1);
            EXPECT_EQ(Asked().back().text, c.warning);
            // The stored name comes back, not the last accepted text: after "bobby", the refused
            // "bo b" still gives "bob", because nothing has been applied to the user yet.
            EXPECT_EQ(form.EditName->text(), QStringLiteral("bob"));
            EXPECT_TRUE(form.ButtonOK->isEnabled());
        } else {
            EXPECT_EQ(Asked().size(), asked);
            EXPECT_EQ(form.EditName->text(), QString::fromLatin1(c.typed));
        }
    }
    form.reject();
}

TEST_F(UsersTest, TheKeyFiltersDropRefusedCharacters) {
    const auto bob = Users()[1];
    TFormPropertiesUser form(Config(), *bob);
    form.LoadSettings();
    ASSERT_TRUE(ShowActive(form));
    form.EditName->setFocus(Qt::TabFocusReason);
    // With the old name selected, the first typed character replaces "bob" instead of adding to
    // it.
    form.EditName->selectAll();
    // Real key events pass the filter that setText skips. The blank and the dot are dropped, while
    // letters, the digit, "_" and "-" stay.
    QTest::keyClicks(form.EditName, QStringLiteral("a b.c_d-1"));
    EXPECT_EQ(form.EditName->text(), QStringLiteral("abc_d-1"));

    form.MemoPostGroups->setPlainText(QString());
    form.MemoPostGroups->setFocus(Qt::TabFocusReason);
    // The memo has its own rule: the dot and "*" are kept here, while the blank, quotes, slash,
    // colon, "=", brackets and backslash are dropped. The closing x shows that typing goes on
    // after a refused key.
    QTest::keyClicks(form.MemoPostGroups, QStringLiteral("loc al.*\"'/:=[\\]x"));
    EXPECT_EQ(form.MemoPostGroups->toPlainText(), QStringLiteral("local.*x"));
    form.reject();
}

TEST_F(UsersTest, TheEntryRoutineWorksOnTheServersConfiguration) {
    const auto carol = Users()[2];
    // The call below blocks in its modal loop, so the timer has to be armed first. It fires inside
    // that loop, when the dialog is the active modal widget, and its click on OK lets the call
    // return.
    QTimer::singleShot(0, [] {
        auto* form = dynamic_cast<TFormPropertiesUser*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        form->EditDescription->setText(QStringLiteral("Carol J."));
        form->ButtonOK->click();
    });
    EXPECT_TRUE(EditUserProperties(*carol));
    EXPECT_EQ(carol->m_Description, "Carol J.");
}

TEST_F(UsersTest, TheConsolesTableOpensTheseDialogs) {
    InstallConsoleDialogs();
    // A reference to the shared table, not a copy, so the assignment at the end really empties it
    // for the tests that follow.
    TConsoleDialogs& dialogs = ConsoleDialogs();
    EXPECT_TRUE(dialogs.ShowUserManager);
    EXPECT_TRUE(dialogs.EditUserProperties);
    EXPECT_TRUE(dialogs.EditMailGroupProperties);
    EXPECT_TRUE(dialogs.EditDialupProperties);
    EXPECT_TRUE(dialogs.ShowOutboxProperties);
    QTimer::singleShot(0, [] {
        auto* form = dynamic_cast<TFormUsers*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        // No configuration is passed to the manager here, so finding the fixture's three users
        // shows that it reads the server's.
        EXPECT_EQ(form->ListViewUsers->topLevelItemCount(), 3);
        form->ButtonDone->click();
    });
    EXPECT_TRUE(RunDialog(dialogs.ShowUserManager, "ShowUserManager"));
    dialogs = TConsoleDialogs();
}

} // namespace
} // namespace vorlix::console
