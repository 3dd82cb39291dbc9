// The rights rows of one's own list memberships on a scratch configuration: an ordinary user
// changes, removes and adds only memberships of own mail slots, only the settings the
// membership page offers, and adds only to a list that takes subscriptions.
#include "newsweb/adminrouter.h"
#include "newsweb/html.h"
#include "newsweb/httpreq.h"
#include "newsweb/subscriptions.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/configqueries.h"
#include "storage/configuser.h"
#include "tests/support/tempdatabase.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vorlix::newsweb {
namespace {

using storage::TConfigMailslot;
using storage::TPropertyCaller;

// Posts membership changes as one ordinary user, erin, and checks which of them take effect. SetUp
// gives her the mailboxes box and box2 and gives carol the mailbox other, then creates three lists
// that differ in their subscription options and puts box and other on each; box2 stays off them,
// ready to be added. Post goes through the rights rows, while Set and Get use the trusted caller
// to prepare and inspect the state. The server configuration, the message configuration and the
// rows are shared by the process, so TearDown removes them.
class MembershipRights : public ::testing::Test {
protected:
    void SetUp() override {
        m_config =
            std::make_unique<storage::TConfig>(m_root.Path(), testsupport::QuietEnvironment());
        runtime::SetServerConfig(m_config.get());
        // Set before any member is added: the members are addresses at this host, and the tests
        // look them up both in full and by the plain mailbox name.
        Set("sys/localhost", "test.example.com");
        storage::InstallConfigMessageConfig(*m_config);
        m_erin = AddUser("erin");
        m_carol = AddUser("carol");
        AddSlot("addmailbox", "box", m_erin->m_Id, 0);
        AddSlot("addmailbox", "box2", m_erin->m_Id, 0);
        AddSlot("addmailbox", "other", m_carol->m_Id, 0);
        constexpr std::int32_t kPublic = TConfigMailslot::kVisibilityPublic;
        // No list is given to erin or carol, so what erin may change here comes from owning the
        // member's mail slot and not the list. The options differ: open takes subscriptions by
        // mail, closed by neither way, secure by proxy.
        AddSlot("addmailinglist", "open", 0, TConfigMailslot::kMLSubscriptionByMail, kPublic);
        AddSlot("addmailinglist", "closed", 0, 0, kPublic);
        AddSlot("addmailinglist", "secure", 0,
                TConfigMailslot::kMLSubscriptionByProxy | TConfigMailslot::kMLSecure, kPublic);
        // carol's address goes on each list too, so that a refused change to it is a matter of
        // ownership and not of a missing member.
        for (const char* list : {"open", "closed", "secure"}) {
            Set(std::string("sys/mailslots/") + list + "/addsubscriber", "box@test.example.com");
            Set(std::string("sys/mailslots/") + list + "/addsubscriber", "other@test.example.com");
        }
        ClearAdminRightsForTest();
        RegisterSubscriptionPages();
    }

    void TearDown() override {
        ClearAdminRightsForTest();
        // The message configuration was installed from a reference to *m_config, so it goes, like
        // the server's pointer, before the object is destroyed.
        storage::UninstallConfigMessageConfig();
        runtime::SetServerConfig(nullptr);
        m_config.reset();
    }

    void Set(const std::string& path, const std::string& value) {
        m_config->SetProperty(path, value, TPropertyCaller::Trusted);
    }

    std::string Get(const std::string& path) {
        return m_config->GetProperty(path, TPropertyCaller::Trusted);
    }

    // Both users are made without privilege bits, so whatever a test sees applied rests on
    // ownership and the list's options.
    std::shared_ptr<storage::TConfigUser> AddUser(const std::string& name) {
        auto user = std::make_shared<storage::TConfigUser>();
        user->m_Name = name;
        user->m_Password = "pw";
        user->m_Privileges = 0;
        m_config->AddUser(user);
        return user;
    }

    // The options are a bit mask switched on in one call, which is how secure gets two options at
    // once. The slot is released only after the last change to it.
    void AddSlot(const std::string& command, const std::string& name, std::int32_t owner,
                 std::int32_t options, std::int32_t visibility = 0) {
        Set("sys/" + command, name);
        const auto slot = m_config->FindMailslot(name);
        ASSERT_TRUE(slot);
        slot->m_UserOwner = owner;
        slot->m_Visibility = visibility;
        slot->SetOption(options, true);
        m_config->ReleaseMailslot(slot);
    }

    // The user is fixed to erin. The value is URL-encoded here, so a caller that passes the result
    // of EncodeXName sends it with both encodings, one inside the other.
    int Post(const std::string& page, const std::string& path, const std::string& value) {
        THTTPRequest request;
        request.Method = "POST";
        request.FormLines.Add(EncodeXName(path) + "=" + URLEncode(value));
        return ApplyPostedSettings(request, page, *m_erin);
    }

    // A membership counts as present when its email property is not empty. The box is given by its
    // plain name, without the host.
    bool Member(const std::string& list, const std::string& box) {
        return !Get("sys/mailslots/" + list + "/subscribers/" + box + "/email").empty();
    }

    testsupport::TTempDatabase m_root{"vorlix-subscriptions"};
    std::unique_ptr<storage::TConfig> m_config;
    std::shared_ptr<storage::TConfigUser> m_erin, m_carol;
};

// The cases change the list, the member or the last part of the path. For box on open, name is
// applied but sfadmin is refused, so owning the member's slot does not open all of the
// membership's settings.
TEST_F(MembershipRights, OnlyOwnMembershipsAndTheOfferedSettings) {
    struct Case {
        const char* path; // below "sys/mailslots/"
        const char* value;
        bool applied;
    };
    // The password pair shows the list's part in the decision: the same field of the same member
    // is refused on open and applied on secure, the one list created with kMLSecure. No list here
    // is set up with a digest, hence the refused sfdigest.
    const Case cases[] = {
        {"open/subscribers/box@test.example.com/name", "Erin's box", true},
        {"open/subscribers/box@test.example.com/sfpublic", "1", true},
        {"open/subscribers/box@test.example.com/sfadmin", "1", false},
        {"open/subscribers/box@test.example.com/sfbarred", "1", false},
        {"open/subscribers/box@test.example.com/sfmoderated", "1", false},
        {"open/subscribers/box@test.example.com/email", "x@example.com", false},
        // A password only where the list asks for one; a digest only with a digest.
        {"open/subscribers/box@test.example.com/password", "pw1", false},
        {"secure/subscribers/box@test.example.com/password", "pw2", true},
        {"secure/subscribers/box@test.example.com/sfdigest", "1", false},
        // Another user's membership, and one of an own slot that is no member.
        {"open/subscribers/other@test.example.com/name", "Taken", false},
        {"open/subscribers/box2@test.example.com/name", "Ghost", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string path = std::string("sys/mailslots/") + c.path;
        // Read before the post, since a refused case must leave exactly this value. For box2,
        // which is on no list, it also shows that the post did not create a membership.
        const std::string before = Get(path);
        EXPECT_EQ(Post("/subscriptions", path, c.value), c.applied ? 1 : 0);
        // The applied value is compared whole, so the blank and the apostrophe in "Erin's box"
        // must survive the encoding and decoding.
        EXPECT_EQ(Get(path), c.applied ? std::string(c.value) : before);
    }
}

// The steps build on each other and cannot be reordered freely: box leaves open, box2 joins it,
// and carol's mailbox is removed before erin tries to add it again.
TEST_F(MembershipRights, RemovingAndAddingOnlyOwnMailSlots) {
    // Another user's address, on either target: nothing.
    EXPECT_EQ(Post("/subscriptions", "sys/mailslots/open/removesubscriber",
                   EncodeXName("other@test.example.com")),
              0);
    EXPECT_EQ(Post("/readmail", "sys/mailslots/open/removesubscriber", "other@test.example.com"),
              0);
    EXPECT_TRUE(Member("open", "other"));
    // The remove box's value is the member's address as stored.
    const std::string stored = Get("sys/mailslots/open/subscribers/box/email");
    // The address was read before this post because the path it came from belongs to the
    // membership being removed.
    EXPECT_EQ(Post("/subscriptions", "sys/mailslots/open/removesubscriber", EncodeXName(stored)),
              1);
    EXPECT_FALSE(Member("open", "box"));
    // Adding: an own slot to a list taking subscriptions (by mail or by proxy) only.
    EXPECT_EQ(Post("/readmail", "sys/mailslots/open/addsubscriber", "box2"), 1);
    EXPECT_TRUE(Member("open", "box2"));
    // This list lacks the by-mail option, so being open to subscription by proxy is enough on its
    // own. The closed list below has neither option and refuses the same mailbox.
    EXPECT_EQ(Post("/readmail", "sys/mailslots/secure/addsubscriber", "box2"), 1);
    EXPECT_EQ(Post("/readmail", "sys/mailslots/closed/addsubscriber", "box2"), 0);
    EXPECT_FALSE(Member("closed", "box2"));
    // SetUp creates no mailbox of this name, so a name that is not an own slot is refused even on
    // a list that takes subscriptions.
    EXPECT_EQ(Post("/readmail", "sys/mailslots/open/addsubscriber", "carolsnew"), 0);
    // carol's mailbox is taken off the list by the trusted caller first, so that the refusal below
    // cannot be due to its already being a member. Member must then stay false.
    Set("sys/mailslots/open/removesubscriber", Get("sys/mailslots/open/subscribers/other/email"));
    EXPECT_EQ(Post("/readmail", "sys/mailslots/open/addsubscriber", "other"), 0);
    EXPECT_FALSE(Member("open", "other"));
    // Not through a page that offers no such form.
    EXPECT_EQ(Post("/subscription", "sys/mailslots/secure/addsubscriber", "box"), 0);
}

} // namespace
} // namespace vorlix::newsweb
