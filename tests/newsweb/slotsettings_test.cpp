// The rights rows of the mail-slot settings forms on a scratch configuration: who may change
// which property of which kind of slot through which form target, and the reply choice of a
// list as one radio group named by a path.
#include "newsweb/adminrouter.h"
#include "newsweb/html.h"
#include "newsweb/httpreq.h"
#include "newsweb/slotsettings.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/configuser.h"
#include "tests/support/tempdatabase.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace vorlix::newsweb {
namespace {

using storage::TPropertyCaller;

// The owner's usual rights, without system administration.
constexpr std::int32_t kOwnerBits = storage::kPrivChangeDescriptions |
                                    storage::kPrivConfigureForwarding |
                                    storage::kPrivConfigureAutoresponder |
                                    storage::kPrivChangePassword | storage::kPrivChangeAutoExpiry;

// Posts single form fields as different users and reads the configuration back to see which of
// them the rights rows let through. SetUp builds a scratch configuration with four users and four
// slots and registers the rows. A test then calls Post with a field, a form target and a user, and
// compares the returned count and the value from Get with what it expects. The server
// configuration and the rights rows are shared by the whole process, so SetUp starts from cleared
// rows and TearDown clears them again.
class SlotRights : public ::testing::Test {
protected:
    void SetUp() override {
        m_config =
            std::make_unique<storage::TConfig>(m_root.Path(), testsupport::QuietEnvironment());
        // Registers a raw pointer while m_config keeps the ownership, so the registration must be
        // withdrawn before the object is destroyed.
        runtime::SetServerConfig(m_config.get());
        m_erin = AddUser("erin", kOwnerBits);
        // dan has no privilege bits but owns danlist. That separates what ownership alone allows
        // (danlist/moderator is applied) from what needs a bit as well (danlist/description is
        // refused).
        m_dan = AddUser("dan", 0);
        // carol has the same bits as erin but owns no slot, so a refusal for her comes from
        // ownership and not from a missing bit.
        m_carol = AddUser("carol", kOwnerBits);
        m_boss = AddUser("boss", storage::kPrivSystemAdministration);
        AddSlot("addmailbox", "box", m_erin->m_Id);
        AddSlot("addmailinglist", "team", m_erin->m_Id);
        AddSlot("addarchive", "store", m_erin->m_Id);
        AddSlot("addmailinglist", "danlist", m_dan->m_Id);
        ClearAdminRightsForTest();
        RegisterSlotSettingsPages();
    }

    void TearDown() override {
        ClearAdminRightsForTest();
        // The pointer is withdrawn before the reset, otherwise the process would keep the address
        // of a destroyed configuration.
        runtime::SetServerConfig(nullptr);
        m_config.reset();
    }

    // Returns the shared user so that a test can pass it to Post. No id is set here, and SetUp
    // reads m_Id only after the user has been added.
    std::shared_ptr<storage::TConfigUser> AddUser(const std::string& name, std::int32_t bits) {
        auto user = std::make_shared<storage::TConfigUser>();
        user->m_Name = name;
        user->m_Password = "pw";
        user->m_Privileges = bits;
        m_config->AddUser(user);
        return user;
    }

    // Creates the slot by writing its name to a command property such as sys/addmailbox, then sets
    // the owner on the object itself. The fatal assertion leaves only this function: SetUp goes on
    // with the next slot, but the test body is not run.
    void AddSlot(const std::string& command, const std::string& name, std::int32_t owner) {
        m_config->SetProperty("sys/" + command, name, TPropertyCaller::Trusted);
        const auto slot = m_config->FindMailslot(name);
        ASSERT_TRUE(slot);
        slot->m_UserOwner = owner;
        m_config->ReleaseMailslot(slot);
    }

    std::string Get(const std::string& path) {
        return m_config->GetProperty(path, TPropertyCaller::Trusted);
    }

    // The body is a single name=value line whose two halves the caller has already encoded. Page
    // and user are passed beside the request, not read from it. The result counts the settings
    // applied, so one field gives 1 or 0.
    int Post(const std::string& body, std::string_view page, const storage::TConfigUser& user) {
        THTTPRequest request;
        request.Method = "POST";
        request.FormLines.Add(body);
        return ApplyPostedSettings(request, page, user);
    }

    // Declared before m_config so that the directory is destroyed after the configuration that was
    // opened on it.
    testsupport::TTempDatabase m_root{"vorlix-slotsettings"};
    std::unique_ptr<storage::TConfig> m_config;
    std::shared_ptr<storage::TConfigUser> m_erin, m_dan, m_carol, m_boss;
};

TEST_F(SlotRights, EachFieldOnlyThroughItsFormsTargetForTheRightUserAndKind) {
    struct Case {
        const char* user;
        const char* page;
        const char* path;
        bool applied;
        const char* value = nullptr; // default: an address made for the case
    };
    // The slot's kind and the target must fit together as well as the user. For erin,
    // store/expirehours is applied through /configarchive and refused through /configmailbox,
    // although she owns the slot and has the same bits both times.
    const Case cases[] = {
        // The owner, with each page's bit, on the menu of the slot's kind.
        {"erin", "/configmailbox", "box/description", true},
        {"erin", "/configmailbox", "box/autorespondertext", true},
        {"erin", "/configmailbox", "box/forwardto", true},
        {"erin", "/configmailbox", "box/expirehours", true, "36"},
        {"erin", "/configlist", "team/moderator", true},
        {"erin", "/configlist", "team/nextdigest", true, "01/02/2030 06:00:00"},
        {"erin", "/listtemplates", "team/acktemplate", true},
        {"erin", "/configarchive", "store/members", true},
        {"erin", "/configarchive", "store/expirehours", true, "12"},
        {"erin", "/configarchive", "store/aliases", true},
        // A mailbox's and a list's aliases are the administrator's.
        {"erin", "/configmailbox", "box/aliases", false},
        {"erin", "/configlist", "team/aliases", false},
        {"boss", "/configmailbox", "box/aliases", true},
        // A field of one kind of slot posted for another kind, or to another target.
        {"erin", "/configlist", "box/moderator", false},
        {"erin", "/configmailbox", "team/autorespondertext", false},
        {"erin", "/configlist", "team/members", false},
        {"erin", "/configlist", "team/acktemplate", false},
        {"erin", "/configmailbox", "store/expirehours", false},
        // Another user's slot, and an owner without the page's bit.
        {"carol", "/configmailbox", "box/forwardto", false},
        {"carol", "/configlist", "team/moderator", false},
        {"dan", "/configlist", "danlist/description", false},
        {"dan", "/configlist", "danlist/moderator", true},
        {"dan", "/configlist", "team/moderator", false},
    };
    // The pointers are borrowed from the fixture, which outlives the map. A user name in the table
    // that is missing here makes at() throw.
    const std::map<std::string, const storage::TConfigUser*> users = {{"erin", m_erin.get()},
                                                                      {"dan", m_dan.get()},
                                                                      {"carol", m_carol.get()},
                                                                      {"boss", m_boss.get()}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.user << " " << c.page << " " << c.path);
        const std::string path = std::string("sys/mailslots/") + c.path;
        const std::string made = "v" + std::to_string(++n) + "@example.com";
        const std::string value = c.value != nullptr ? c.value : made;
        const std::string before = Get(path);
        // Path and value are encoded separately because both may hold characters with a meaning in
        // a form line, such as the slashes and the blank in "01/02/2030 06:00:00".
        EXPECT_EQ(Post(EncodeXName(path) + "=" + URLEncode(value), c.page, *users.at(c.user)),
                  c.applied ? 1 : 0);
        // An applied value is searched for, not compared whole, so a property that returns more
        // than the posted text passes too. A refused one must read exactly as before.
        if (c.applied)
            EXPECT_NE(Get(path).find(value), std::string::npos);
        else
            EXPECT_EQ(Get(path), before);
    }
}

// The field's path ends in mlreply, and its value names the property to switch on, so one post
// sets that choice to 1 and the others to 0. The rights must therefore hold for the property named
// by the value as well as for the field.
TEST_F(SlotRights, TheReplyChoiceIsOneRadioGroupNamedByAPath) {
    const std::string group = EncodeXName("sys/mailslots/team/mlreply");
    // One choice is switched on beforehand, so that its later "0" shows the post switched it off.
    m_config->SetProperty("sys/mailslots/team/mlreplytolist", "1", TPropertyCaller::Trusted);
    EXPECT_EQ(Post(group + "=mlreplytoauthor", "/configlist", *m_erin), 1);
    EXPECT_EQ(Get("sys/mailslots/team/mlreplytoauthor"), "1");
    EXPECT_EQ(Get("sys/mailslots/team/mlreplytolist"), "0");
    EXPECT_EQ(Post(group + "=mlreplytodefault", "/configlist", *m_erin), 1);
    EXPECT_EQ(Get("sys/mailslots/team/mlreplytoauthor"), "0");
    EXPECT_EQ(Get("sys/mailslots/team/mlreplytodefault"), "1");
    // A value naming anything but a reply choice, a path, another owner's list, or another
    // target: nothing, for the administrator too where no row lists it.
    const std::string description = Get("sys/mailslots/team/description");
    // Posted as the administrator, so that the refusals come from the value and not from a lack of
    // rights. The third value starts like a valid choice but continues with an encoded slash, and
    // the last one is empty.
    for (const char* value : {"description", "mlsecure", "X.mlreplytolist.2F..", ""}) {
        EXPECT_EQ(Post(group + "=" + value, "/configlist", *m_boss), 0) << value;
    }
    // The count of 0 does not prove that nothing was written, so two of the properties named in
    // the loop are read back.
    EXPECT_EQ(Get("sys/mailslots/team/description"), description);
    EXPECT_EQ(Get("sys/mailslots/team/mlsecure"), "0");
    EXPECT_EQ(Post(EncodeXName("sys/mailslots/danlist/mlreply") + "=mlreplytolist", "/configlist",
                   *m_erin),
              0);
    EXPECT_EQ(Get("sys/mailslots/danlist/mlreplytolist"), "0");
    // The same value is refused for the owner through the wrong target and then applied for the
    // administrator through the right one, without owning the list.
    EXPECT_EQ(Post(group + "=mlreplytolist", "/listsettings", *m_erin), 0);
    EXPECT_EQ(Post(group + "=mlreplytolist", "/configlist", *m_boss), 1);
    EXPECT_EQ(Get("sys/mailslots/team/mlreplytolist"), "1");
}

} // namespace
} // namespace vorlix::newsweb
