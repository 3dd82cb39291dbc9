// Tests of the object-type tables: captions, the type groups, the icon of a message row, and an
// object's caption from the configuration.
#include "storage/objtypes.h"

#include "storage/config.h"

#include "tests/support/storagelogcapture.h"
#include "tests/support/tempdatabase.h"

#include <gtest/gtest.h>

namespace vorlix::storage {
namespace {

// Holds the numeric object types to fixed expectations: the caption of a type, the groups it
// belongs to, the image chosen for a message row and the caption of a named object. The first two
// tests need no state and run through tables. The last builds a configuration in a temporary
// database, because there a stored description takes the place of the type's own caption.
TEST(ObjectTypes, CaptionsAndGroupsByType) {
    EXPECT_EQ(ObjectTypeCaption(1), "Server Manager");
    EXPECT_EQ(ObjectTypeCaption(5), "Postmaster's Mailbox");
    EXPECT_EQ(ObjectTypeCaption(75), "Registered User");
    // Numbers without a caption give an empty text, not an error, both outside the range and in
    // its gaps. Type 49 is such a gap, which is why an unknown group has an empty caption in the
    // last test.
    for (int type : {-1, 0, 7, 14, 49, 76})
        EXPECT_EQ(ObjectTypeCaption(type), "") << type;

    // Runs one past the last type, so a group test that reaches too far at the upper end shows up.
    for (int type = 0; type <= kLastObjectType + 1; ++type) {
        SCOPED_TRACE(type);
        EXPECT_EQ(IsMailboxType(type), type == 4 || type == 5 || type == 6 || type == 40);
        EXPECT_EQ(IsMessageImage(type), type == 9 || (type >= 55 && type <= 66));
    }
}

TEST(ObjectTypes, MessageImageIndexFollowsPlaceClassAndFlags) {
    struct Case {
        bool inUserMailbox;
        std::uint32_t attribute;
        const char* classText;
        int image;
    };
    // Only the low byte of the class counts: 257 is 256 + 1, so it is a report like 1. In a user
    // mailbox a leading "+" adds 5 to the image, as in 55 to 60 or 57 to 62. When several flags
    // are set, 0x20000000 wins over 0x40000000, and that over 0x10000000. Elsewhere the flags play
    // no part.
    const Case cases[] = {
        {true, 0, "3", 55},
        {true, 0, "+3", 60},
        {false, 0, "+3", 65},
        {false, 0, "3", 9},
        {false, 0, "", 9},
        {false, 0, "text", 9},
        // Reports (class low byte 1 or 4) anywhere, whatever the flags and priority.
        {true, 0x20000000, "1", 66},
        {false, 0, "+4", 66},
        {true, 0, "257", 66},
        {true, 0, "2", 55},
        // The flags in a user mailbox: notified before delayed before ready.
        {true, 0x00000001, "3", 56},
        {true, 0x10000000, "3", 57},
        {true, 0x50000000, "3", 58},
        {true, 0x70000000, "3", 59},
        {true, 0x00000001, "+3", 61},
        {true, 0x10000000, "+3", 62},
        {true, 0x40000000, "+3", 63},
        {true, 0x20000000, "+3", 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.classText) + " attribute " + std::to_string(c.attribute) +
                     (c.inUserMailbox ? " in a user mailbox" : ""));
        EXPECT_EQ(MessageImageIndex(c.inUserMailbox, c.attribute, c.classText), c.image);
    }
}

TEST(ObjectTypes, ObjectCaptionPrefersTheObjectsDescription) {
    testsupport::TStorageLogCapture log;
    testsupport::TTempDatabase db;
    TConfig config(db.Path(), testsupport::QuietEnvironment());
    auto described = std::make_shared<TConfigMailslot>("alice");
    described->m_Description = "Alice Example";
    ASSERT_TRUE(config.AddMailslot(described));
    auto blank = std::make_shared<TConfigMailslot>("bob");
    blank->m_Description = "";
    ASSERT_TRUE(config.AddMailslot(blank));
    {
        // The group tree is changed under the configuration's lock, and the braces release it
        // before the captions are asked for.
        std::lock_guard lock(config.Lock());
        const auto group = TMailGroup::CreateChild(config.MailGroupRoot());
        group->m_Name = "Sales";
        group->m_Description = "The sales team";
    }

    // Types 4 and 6 look up the mailbox, ignoring case, while 5 and 75 keep their fixed caption
    // although alice has a description. A blank description counts as none, so bob gets the same
    // text as a mailbox that does not exist.
    EXPECT_EQ(ObjectCaption(config, 4, "ALICE"), "Alice Example");
    EXPECT_EQ(ObjectCaption(config, 6, "alice"), "Alice Example");
    EXPECT_EQ(ObjectCaption(config, 4, "bob"), "Local User Mailbox");
    EXPECT_EQ(ObjectCaption(config, 4, "nobody"), "Local User Mailbox");
    EXPECT_EQ(ObjectCaption(config, 40, "nobody"), "Archive of Stored Messages");
    EXPECT_EQ(ObjectCaption(config, 5, "alice"), "Postmaster's Mailbox");
    EXPECT_EQ(ObjectCaption(config, 49, "sales"), "The sales team");
    EXPECT_EQ(ObjectCaption(config, 49, "nobody"), "");
    EXPECT_EQ(ObjectCaption(config, 7, "alice"), "");
    EXPECT_EQ(ObjectCaption(config, 75, "alice"), "Registered User");
}

} // namespace
} // namespace vorlix::storage
