// Tests of mailslots: creation values, the own file against an independent writer for every
// stored version (and byte for byte for 307), damaged files, the INI form, the member
// operations with nested lists and rings, templates, copies, unique names and renaming
// across a restart.
#include "storage/configmailslot.h"

#include "storage/configini.h"
#include "storage/configpop3.h"
#include "storage/dates.h"
#include "storage/extini.h"
#include "storage/mailbase.h"
#include "storage/msgs.h"
#include "storage/reporthooks.h"

#include "tests/storage/mailslottestsupport.h"
#include "tests/support/lines.h"
#include "tests/support/storagelogcapture.h"

#include <gtest/gtest.h>

namespace vorlix::storage {
namespace {

using namespace mailslottest;

using testsupport::Lines;

// The kind is chosen from the exact name passed to the constructor: "postmaster" gives the
// postmaster kind with visibility 2, while "Postmaster" is an ordinary mailbox with visibility 0.
// The comparison here is case-sensitive, unlike the name lookups in the configuration further
// down.
TEST(Mailslot, CreationValues) {
    const TConfigMailslot postmaster("postmaster");
    EXPECT_EQ(postmaster.m_ObjectType, TConfigMailslot::kPostmaster);
    EXPECT_EQ(postmaster.m_Visibility, 2);
    const TConfigMailslot other("Postmaster");
    EXPECT_EQ(other.m_ObjectType, TConfigMailslot::kMailbox);
    EXPECT_EQ(other.m_Visibility, 0);
    EXPECT_EQ(other.m_Description, "New Mailslot");
    EXPECT_EQ(other.m_Maintainer, "postmaster");
    EXPECT_EQ(other.m_GatewayDirectory, "mail\\ka9q\\");
    EXPECT_TRUE(other.m_StoreMail);
    EXPECT_EQ(other.m_VerifyDays, 15);
    EXPECT_EQ(other.m_ExplodeCycle, 20);
    EXPECT_EQ(other.m_DefaultSubscriber.m_Name, "*");
    EXPECT_EQ(other.m_DefaultSubscriber.m_Flags, 262);
    EXPECT_EQ(other.m_GuestSubscriber.m_Name, "?");
    EXPECT_FALSE(other.m_Report.m_Enabled);
    // Dates count in days, so 1.0 / 1440 is one minute of tolerance between construction and this
    // check.
    EXPECT_NEAR(other.m_Created, Now(), 1.0 / 1440);
    EXPECT_FALSE(other.StoreSaved());
}

// Every stored version from 257 to 307 (so one just below each gate) and the legacy marker.
TEST(MailslotFile, EveryVersionLoadsWithTheValuesOfAbsentItems) {
    std::vector<std::uint32_t> versions;
    for (std::uint32_t v = 257; v <= 307; ++v)
        versions.push_back(v);
    versions.push_back(kLegacy);
    for (const std::uint32_t version : versions) {
        // The second stored name is the one the constructor treats specially. A loader that built
        // the object from the stored name instead of the name it was given would pick up the
        // postmaster's creation values for items the old version lacks.
        for (const char* storedName : {"stored-name", "postmaster"}) {
            SCOPED_TRACE((version == kLegacy ? std::string("legacy marker")
                                             : "version " + std::to_string(version)) +
                         " stored as " + storedName);
            TSlotValues values;
            values.m_StoredName = storedName;
            // The old format kept a POP3 account inside the mailslot file. The loader hands it
            // back through this pointer, because the current mailslot has no field for it; the
            // caller has to take it over or it is lost.
            std::shared_ptr<TConfigPOP3> legacy;
            const auto slot = TConfigMailslot::CreateFromBytes(
                "loaded", WriteMailslotFile(values, version), &legacy);
            EXPECT_EQ(slot->Name(), "loaded") << "the stored name is ignored";
            ExpectMailslot(*slot, values, version);
            if (At(version, 260)) {
                EXPECT_FALSE(legacy);
            } else {
                ASSERT_TRUE(legacy);
                EXPECT_TRUE(legacy->m_Active);
                EXPECT_EQ(legacy->m_Account, values.m_POP3Account);
                EXPECT_EQ(legacy->m_Password, values.m_POP3Password);
                EXPECT_EQ(legacy->m_LastCollection, values.m_POP3LastCollection);
                EXPECT_TRUE(legacy->m_Routing);
                EXPECT_TRUE(legacy->m_LeaveOnServer) << "option bit 0x20000";
            }
            // Written back it is a version-307 file that reads back to the same fields.
            const std::string again = slot->FileImage();
            // Hex 33 01 00 00 is 0x133 in little-endian order, which is 307. The explicit length 4
            // keeps the two zero bytes, where a plain literal would end at the first one.
            EXPECT_EQ(again.substr(0, 4), std::string("\x33\x01\0\0", 4));
            // Reading the image and writing it again must give the same bytes. Comparing images
            // this way covers the stored fields in one step, and shows that the upgrade from an
            // old version is finished after the first write.
            const auto reread = TConfigMailslot::CreateFromBytes("loaded", again);
            EXPECT_EQ(reread->FileImage(), again);
        }
    }
}

TEST(MailslotFile, DisabledLegacyAccountIsDropped) {
    TSlotValues values;
    values.m_POP3Enabled = false;
    std::shared_ptr<TConfigPOP3> legacy;
    // Version 258 lies below the 260 gate, so the file does carry an account. The null result
    // therefore comes from the account's disabled flag and not from the version. The returned
    // mailslot is of no interest here.
    TConfigMailslot::CreateFromBytes("box", WriteMailslotFile(values, 258), &legacy);
    EXPECT_FALSE(legacy);
}

TEST(MailslotFile, EmptyGatewayDirectoryGetsTheDefaultWithoutBackslash) {
    TSlotValues values;
    values.m_GatewayDirectory = "";
    const auto slot = TConfigMailslot::CreateFromBytes("box", WriteMailslotFile(values, 307));
    // The constructor's default is the same directory with a trailing backslash. Both spellings
    // can therefore be found in this field, and code that appends a file name to it must not
    // assume either one.
    EXPECT_EQ(slot->m_GatewayDirectory, "mail\\ka9q");
}

// The writer's layout is the independent writer's, byte for byte (passwords empty, so that no
// scrambling is involved).
TEST(MailslotFile, WriterMatchesTheIndependentLayout) {
    TSlotValues values;
    values.m_StoredName = "golden";
    values.m_Password.clear();
    for (auto& m : values.m_Members)
        m.m_Password.clear();
    values.m_Default.m_Password.clear();
    values.m_Guest.m_Password.clear();
    // The constructor names the two template members "*" and "?", so the reference values take the
    // same names before the two images are compared.
    values.m_Default.m_Name = "*";
    values.m_Guest.m_Name = "?";
    TConfigMailslot slot("golden");
    ApplyValues(slot, values);
    EXPECT_EQ(slot.FileImage(), WriteMailslotFile(values, 307));
}

TEST(MailslotFile, SaveAndLoadKeepEveryField) {
    TempDatabase db;
    const TSlotValues values;
    auto slot = std::make_shared<TConfigMailslot>("roundtrip");
    ApplyValues(*slot, values);
    // A value other than zero is needed here: only then does the 0.0 after loading show that the
    // field was left out of the file.
    slot->m_LastExpiry = 123.0;
    // A plain forwarding entry comes back with a member record keyed as it was.
    slot->m_Members.Add("forward@example.org", nullptr);
    ASSERT_TRUE(slot->SaveToStore(db.Path()));
    EXPECT_TRUE(slot->StoreSaved());
    EXPECT_EQ(db.Read("configuration\\mailslots\\roundtrip").find("slot-password"),
              std::string::npos)
        << "passwords are stored scrambled";

    const auto loaded = TConfigMailslot::CreateFromStore(db.Path(), "roundtrip");
    EXPECT_EQ(loaded->m_LastExpiry, 0.0) << "not stored";
    // Key lookup ignores case. A negative index means not found, hence the fatal check before the
    // index is used.
    const int plain = loaded->m_Members.IndexOfKey("FORWARD@example.org");
    ASSERT_GE(plain, 0);
    const auto& record = loaded->m_Members.At(plain).m_Subscriber;
    ASSERT_TRUE(record);
    EXPECT_EQ(record->m_ReplyTo, "forward@example.org");
    EXPECT_EQ(record->m_Flags, 262);
    // The extra entry is taken out so that the remaining members match the reference values again.
    // The reference taken above may point into the list, so it is not used after this.
    loaded->m_Members.Delete(plain);
    TSlotValues expected = values;
    ExpectMailslot(*loaded, expected, 307);
}

// A missing file is no error, and nothing is moved aside. The object is built as if new, and its
// kind still follows from the name asked for.
TEST(MailslotFile, MissingFileGivesCreationValues) {
    TempDatabase db;
    const auto slot = TConfigMailslot::CreateFromStore(db.Path(), "postmaster");
    EXPECT_EQ(slot->m_ObjectType, TConfigMailslot::kPostmaster);
    EXPECT_EQ(slot->m_Description, "New Mailslot");
}

// A short or damaged file is damage: it is moved aside (never overwritten) and the mailslot
// starts from its creation values; the configuration still loads.
TEST(MailslotFile, DamagedFilesAreMovedAsideAndNeverOverwritten) {
    const testsupport::TStorageLogCapture log;
    const std::string full = WriteMailslotFile(TSlotValues{}, 307);
    // The step is a fortieth of the file but at least 1, so the loop always moves on. With 2000
    // bytes it is 50 and the cuts are 0, 50, 100 up to 1950. The empty file is included and the
    // complete one is not.
    for (std::size_t cut = 0; cut < full.size();
         cut += std::max<std::size_t>(1, full.size() / 40)) {
        EXPECT_THROW(TConfigMailslot::CreateFromBytes("x", full.substr(0, cut)), std::exception)
            << cut;
    }
    std::string refused = full;
    refused[0] = 0x08; // version 264 + 256 * ... : not a version a reader accepts
    refused[1] = 0x09;
    // The length is right this time, so the refusal comes from the version field alone. It has its
    // own exception type, while a truncated file may raise any standard exception.
    EXPECT_THROW(TConfigMailslot::CreateFromBytes("x", refused), EConfigInvalid);

    TempDatabase db;
    const std::string damaged = full.substr(0, full.size() / 2);
    db.Write("configuration\\mailslots\\broken", damaged);
    // CreateFromBytes throws on damage, but CreateFromStore absorbs it: it moves the file to
    // mailslots.bad, logs the event and returns a usable object. Moving the file first matters,
    // because a later save writes under the original name and would destroy what could still be
    // recovered.
    auto slot = TConfigMailslot::CreateFromStore(db.Path(), "broken");
    EXPECT_EQ(slot->m_Description, "New Mailslot");
    EXPECT_FALSE(db.Exists("configuration\\mailslots\\broken"));
    EXPECT_EQ(db.Read("configuration\\mailslots.bad\\broken"), damaged);
    EXPECT_TRUE(log.Contains("Mailslot broken: its file could not be read"));
    // Damaged again: the first copy stays, the second gets another name.
    db.Write("configuration\\mailslots\\broken", "xx");
    // The name "broken" is already taken in mailslots.bad, so the second file becomes "broken.1".
    // The call is made only for this effect on the disk.
    TConfigMailslot::CreateFromStore(db.Path(), "broken");
    EXPECT_EQ(db.Read("configuration\\mailslots.bad\\broken"), damaged);
    EXPECT_EQ(db.Read("configuration\\mailslots.bad\\broken.1"), "xx");
}

TEST(MailslotIni, RoundTripOfEachKind) {
    TempDatabase db;
    TConfigINI ini(db.File("export.ini"));
    for (const std::int32_t kind : {TConfigMailslot::kMailingList, TConfigMailslot::kArchive,
                                    TConfigMailslot::kMailbox, TConfigMailslot::kPostmaster}) {
        SCOPED_TRACE(kind);
        // Each kind gets its own section in one shared INI file, named after the kind's number.
        // The check after the loop depends on this, because it reads the section "Mailslot6"
        // again.
        const std::string section = "Mailslot" + std::to_string(kind);
        TSlotValues values;
        values.m_ObjectType = kind;
        TConfigMailslot slot("box" + std::to_string(kind));
        ApplyValues(slot, values);
        // Every bit that the kind exports.
        slot.m_Options = 0x7FFFFFFF;
        slot.m_DigestTime = 5;
        // The month, day, minute and second have one digit each, and the result is compared below
        // with exact equality. The text form must therefore pad and parse these parts so that the
        // very same floating-point value comes back.
        slot.m_LastDigest = EncodeDate(2001, 3, 5) + EncodeTime(14, 3, 9, 0);
        // A date without a time part, so it stands for midnight. It must survive the text form as
        // well as the full timestamp above does.
        slot.m_NextDigest = EncodeDate(2001, 3, 8);
        // The host name is an input to the password scrambling, so the reader has to be given the
        // same one.
        slot.SaveToINI(section, ini, "mail.example.org");
        EXPECT_NE(ini.ReadString(section, "Password", ""), values.m_Password) << "not in the clear";
        EXPECT_EQ(ini.ReadString(section, "Password", "").front(), '~');

        const auto back = TConfigMailslot::CreateFromINI(section, ini, "mail.example.org");
        EXPECT_EQ(back->m_Name, slot.m_Name);
        EXPECT_EQ(back->m_ObjectType, kind);
        EXPECT_EQ(back->m_Visibility, values.m_Visibility);
        EXPECT_EQ(back->m_MailGroup, values.m_MailGroup);
        EXPECT_EQ(back->m_StoreMail, values.m_StoreMail);
        EXPECT_EQ(back->m_Password, values.m_Password);
        EXPECT_EQ(back->m_ExpandAliases, values.m_ExpandAliases);
        EXPECT_EQ(back->m_Filter, values.m_Filter);
        EXPECT_FALSE(back->m_Members.Sorted()) << "kept in the order read";
        ASSERT_EQ(back->m_Members.Count(), 2);
        // The INI reader leaves the members in file order, so "zed" stays first. A sorted list, as
        // CreateCopy makes it, would put "amy" at index 0.
        EXPECT_EQ(back->m_Members.At(0).m_Key, "zed@reply.example.org");
        EXPECT_EQ(back->m_Members.At(0).m_Subscriber->m_Flags, values.m_Members[0].m_Flags);
        EXPECT_EQ(back->m_Members.At(1).m_Subscriber->m_Password, values.m_Members[1].m_Password);
        EXPECT_EQ(back->m_DefaultSubscriber.m_Name, "*");
        EXPECT_EQ(back->m_DefaultSubscriber.m_Flags, values.m_Default.m_Flags);
        EXPECT_EQ(back->m_GuestSubscriber.m_Name, "?");
        EXPECT_EQ(back->m_GuestSubscriber.m_Address, values.m_Guest.m_Address);
        EXPECT_EQ(back->m_AlternativeNames, values.m_AlternativeNames);
        EXPECT_EQ(back->m_DefaultMessage, values.m_DefaultMessage);
        EXPECT_EQ(back->m_Description, values.m_Description);
        EXPECT_EQ(back->m_Maintainer, values.m_Maintainer);
        EXPECT_EQ(back->m_DigestTime, 5);
        EXPECT_EQ(back->m_LastDigest, slot.m_LastDigest);
        EXPECT_EQ(back->m_NextDigest, slot.m_NextDigest);
        EXPECT_EQ(back->m_ExpireForward, values.m_ExpireForward);
        EXPECT_EQ(back->m_AccountingMessages, values.m_AccountingMessages);
        EXPECT_EQ(back->m_AccountingVolume, values.m_AccountingVolume);
        EXPECT_EQ(back->m_AccountingWarning, values.m_AccountingWarning);
        // Exported but not imported.
        EXPECT_EQ(back->m_AutoDeleteAfter, 0);
        EXPECT_EQ(back->m_GatewayDirectory, "mail\\ka9q\\");
        EXPECT_EQ(back->m_UserOwner, 0);

        // All 31 lower bits were set before the export, so whatever is missing afterwards was
        // filtered by kind. The postmaster falls through the branches below and keeps 0, meaning
        // that no option of that kind makes the round trip.
        std::int32_t expectedOptions = 0;
        if (kind == TConfigMailslot::kMailingList) {
            // These are 19 adjacent bits, together 0x7FFFF.
            expectedOptions = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 |
                              0x400 | 0x800 | 0x1000 | 0x2000 | 0x4000 | 0x8000 | 0x10000 |
                              0x20000 | 0x40000;
            EXPECT_EQ(back->m_Moderator, values.m_Moderator);
            EXPECT_EQ(back->m_ReplyTo, values.m_ReplyTo);
            EXPECT_EQ(back->m_Tag, values.m_Tag);
            EXPECT_EQ(back->m_TagFile, values.m_TagFile);
            EXPECT_EQ(back->m_Administrators, values.m_Administrators);
        } else {
            EXPECT_EQ(back->m_Moderator, "");
            EXPECT_TRUE(back->m_Administrators.empty()) << "MLModerators only for lists";
        }
        // Archives share only five of the list bits, 0xF80 in total.
        if (kind == TConfigMailslot::kArchive)
            expectedOptions = 0x80 | 0x100 | 0x200 | 0x400 | 0x800;
        if (kind == TConfigMailslot::kMailbox)
            expectedOptions = 0x200000 | 0x800000 | 0x8000000;
        // The two branches above assign, while this one adds, so it has to come after them. An
        // archive ends with 0xF80 | 0x7000000 = 0x7000F80 and a mailbox with 0x8A00000 | 0x7000000
        // = 0xFA00000.
        if (kind == TConfigMailslot::kMailbox || kind == TConfigMailslot::kArchive)
            expectedOptions |= 0x4000000 | 0x1000000 | 0x2000000;
        EXPECT_EQ(back->m_Options, expectedOptions);
    }
    // Under another LocalHost the password does not come back.
    EXPECT_EQ(TConfigMailslot::CreateFromINI("Mailslot6", ini, "other.example.org")->m_Password,
              "");
}

TEST(MailslotIni, MissingOptionKeysAreOffAndPlainPasswordsStand) {
    TempDatabase db;
    // Aliases announces three member lines but only two follow. The two present lines use the two
    // accepted notations: a name with the address in angle brackets, and fields separated by bars.
    db.Write("in.ini",
             "[Mailslot0]\r\nName=list\r\nObjectType=6\r\nPassword=plain\r\nMLNewSubscCanPost=1\r\n"
             "MLDigest=0\r\nAliases=3\r\nAliases0=Joe "
             "<joe@example.org>\r\nAliases1=n|a@x|r@x|||0|0|RS\r\n");
    TConfigINI ini(db.File("in.ini"));
    const auto slot = TConfigMailslot::CreateFromINI("Mailslot0", ini, "mail.example.org");
    // An absent option key and an explicit 0 both leave the bit off, so the single key set to 1
    // decides the whole value. Other keys have other defaults: see the boolean and the text key
    // below.
    EXPECT_EQ(slot->m_Options, TConfigMailslot::kMLNewSubscCanPost);
    EXPECT_EQ(slot->m_Password, "plain");
    EXPECT_TRUE(slot->m_StoreMail) << "a missing boolean key reads true";
    ASSERT_EQ(slot->m_Members.Count(), 3);
    EXPECT_EQ(slot->m_Members.At(0).m_Key, "joe@example.org");
    EXPECT_EQ(slot->m_Members.At(0).m_Subscriber->m_Name, "Joe");
    // With the bar notation the key is the third field, r@x, and not the address a@x in the
    // second. The bracket notation has only one address, which serves as the key.
    EXPECT_EQ(slot->m_Members.At(1).m_Key, "r@x");
    // The announced count decides how many members are made. A line that cannot be found still
    // yields an entry, with an empty key, so code that walks an imported list has to expect one.
    EXPECT_EQ(slot->m_Members.At(2).m_Key, "") << "a missing line";
    EXPECT_EQ(slot->m_Description, "") << "a missing text key reads empty";
}

TEST(MailslotIni, ScramblerRoundTrip) {
    // The short and the empty host check that scrambling works when the host has fewer characters
    // than the password.
    for (const char* host : {"mail.example.org", "ab", ""}) {
        SCOPED_TRACE(host);
        const std::string scrambled = ScrambleINIPassword("  s3cret  ", host);
        // The blanks around the password are trimmed before scrambling, leaving 6 characters. The
        // result adds the "~" mark and 3 more characters, so 1 + 6 + 3 = 10; "abcde" below gives 1
        // + 5 + 3 = 9.
        EXPECT_EQ(scrambled.size(), 1u + 6 + 3);
        EXPECT_EQ(scrambled.front(), '~');
        EXPECT_EQ(scrambled.find("s3cret"), std::string::npos);
        EXPECT_EQ(UnscrambleINIPassword(scrambled, host), "s3cret");
        // A wrong host is noticed and gives an empty string, not a garbled password that might be
        // stored by mistake.
        EXPECT_EQ(UnscrambleINIPassword(scrambled, "zzz.example.org"), "");
        EXPECT_EQ(ScrambleINIPassword("abcde", host).size(), 9u);
    }
    EXPECT_EQ(ScrambleINIPassword("", "h"), "");
    EXPECT_EQ(UnscrambleINIPassword("", "h"), "");
    // Without the leading "~" the text counts as a plain password and comes back untouched, blanks
    // included. Trimming happens only when scrambling.
    EXPECT_EQ(UnscrambleINIPassword("  plain ", "h"), "  plain ");
    // Even an empty payload would need 4 characters, the mark and the 3 added ones. Three
    // characters are too short, which gives an empty result and no exception.
    EXPECT_EQ(UnscrambleINIPassword("~ab", "h"), "");
    // Every printable password survives.
    std::string all;
    // This covers the 94 characters from "!" to "~", including the mark itself. The space is left
    // out, since one at either end would be trimmed.
    for (char c = 0x21; c < 0x7F; ++c)
        all += c;
    EXPECT_EQ(UnscrambleINIPassword(ScrambleINIPassword(all, "x.org"), "x.org"), all);
}

// ---- Members -----------------------------------------------------------------------------------

class MailslotMembers : public ConfigFixture {};

TEST_F(MailslotMembers, FindAndAddSubscribers) {
    auto list = Add("list", TConfigMailslot::kMailingList);
    // The result points at the member embedded in the mailslot and not at a copy. A write through
    // it changes the template that later members are made from.
    EXPECT_EQ(list->FindSubscriber("*").get(), &list->m_DefaultSubscriber);
    EXPECT_EQ(list->FindSubscriber("?").get(), &list->m_GuestSubscriber);
    EXPECT_EQ(list->FindSubscriber("*x"), nullptr);
    // The default member is set up before the first AddSubscriber, because its flags are copied at
    // that moment. A later change to it does not reach members that already exist.
    list->m_DefaultSubscriber.m_Flags = kSfRecipient | kSfDigest;
    ASSERT_TRUE(list->AddSubscriber("Joe", "Joe@Example.ORG", "joe-reply@example.org"));
    // The refusal leaves the existing member as it was: its name is still "Joe" below.
    EXPECT_FALSE(list->AddSubscriber("Joe again", "joe@example.org", "x")) << "the same address";
    EXPECT_EQ(list->MemberCount(), 1);
    const auto joe = list->FindSubscriber("<joe@example.org>");
    ASSERT_TRUE(joe);
    EXPECT_EQ(joe->m_Name, "Joe");
    EXPECT_EQ(joe->m_Flags, kSfRecipient | kSfDigest) << "a copy of the default member";
    // AddSubscriber files the member under the address, although the reply address differs here.
    // The INI reader uses the reply address for bar-separated lines, so a key alone does not tell
    // which of the two it is.
    EXPECT_EQ(list->m_Members.At(0).m_Key, "joe@example.org") << "keyed by the lower-cased address";
    // A template's code is never handed to new members.
    list->AddSubscriber("Ann", "ann@example.org", "ann@example.org");
    EXPECT_NE(list->FindSubscriber("ann@example.org")->m_Password,
              list->m_DefaultSubscriber.m_Password);
    // A bare local name is the same address as the name at the local host.
    list->AddSubscriber("Local", "local@vorlix.localdomain", "local");
    EXPECT_TRUE(list->FindSubscriber("local"));
}

TEST_F(MailslotMembers, AddMemberAndRemoveMember) {
    auto joe = Add("joe", TConfigMailslot::kMailbox);
    joe->m_Description = "Joe Bloggs";
    auto list = Add("list", TConfigMailslot::kMailingList);
    // "JOE@localhost" names a mailslot of this configuration, so it is reduced to the bare
    // lower-cased name "joe", and the member's display name is taken from that mailslot's
    // description.
    EXPECT_TRUE(list->AddMember(*m_config, "JOE@localhost"));
    const auto member = list->FindSubscriber("joe");
    ASSERT_TRUE(member);
    EXPECT_EQ(member->m_Name, "Joe Bloggs");
    EXPECT_EQ(member->m_Address, "joe");
    EXPECT_EQ(member->m_ReplyTo, "joe");
    EXPECT_FALSE(list->AddMember(*m_config, "joe@vorlix.localdomain")) << "the bare name is there";
    // No mailslot belongs to this address, so the address itself, in lower case, becomes the
    // display name.
    EXPECT_TRUE(list->AddMember(*m_config, "Someone@Remote.example.org"));
    EXPECT_EQ(list->FindSubscriber("someone@remote.example.org")->m_Name,
              "someone@remote.example.org");

    auto box = Add("box", TConfigMailslot::kMailbox);
    EXPECT_TRUE(box->AddMember(*m_config, "Fwd@Remote.example.org"));
    EXPECT_FALSE(box->AddMember(*m_config, "fwd@remote.example.org"));
    // A mailbox keeps its forwarding targets as bare keys, without a subscriber record. Code that
    // goes through the members of a mailslot must test the record for null before using it.
    EXPECT_FALSE(box->m_Members.At(0).m_Subscriber) << "a plain entry";

    EXPECT_TRUE(list->RemoveMember("JOE@vorlix.localdomain")) << "found under the bare name";
    EXPECT_FALSE(list->RemoveMember("joe"));
    EXPECT_TRUE(list->RemoveMember("someone@remote.example.org"));
    EXPECT_EQ(list->MemberCount(), 0);

    list->AddSubscriber("A", "a@x.org", "a@x.org");
    list->RemoveSubscriber("A@X.ORG");
    EXPECT_EQ(list->MemberCount(), 0);
    // RemoveSubscriber silently does nothing on a mailbox, so the forwarding entry stays. There is
    // no result to tell the caller.
    box->RemoveSubscriber("fwd@remote.example.org");
    EXPECT_EQ(box->MemberCount(), 1) << "only lists";
}

TEST_F(MailslotMembers, SenderTestsCountPosts) {
    auto list = Add("list", TConfigMailslot::kMailingList);
    list->AddSubscriber("S", "s@example.org", "s@example.org");
    const auto s = list->FindSubscriber("s@example.org");
    s->m_PostDate = 1000.0;
    // The test has a side effect: a positive answer counts as a post, raising the member's volume
    // and setting its post date. The two calls here bring the volume to 2, so calling IsSender
    // merely to look something up would distort the figures.
    EXPECT_TRUE(list->IsSender(*m_config, "S@Example.org"));
    EXPECT_TRUE(list->IsSender(*m_config, "s@example.org"));
    EXPECT_EQ(s->m_Volume, 2);
    EXPECT_NEAR(s->m_PostDate, Now(), 1.0 / 1440);
    EXPECT_FALSE(list->IsAdministrator(*m_config, "s@example.org"));
    // The mask is satisfied by one matching bit. The member is no administrator, as the line above
    // shows, yet the combined mask succeeds through the recipient bit.
    EXPECT_TRUE(list->HasSubscriberFlag(*m_config, "s@example.org", kSfRecipient | kSfAdmin, 0));
    EXPECT_EQ(s->m_Volume, 2) << "other masks count nothing";
    EXPECT_FALSE(list->IsSender(*m_config, "other@example.org"));
}

// A chain of lists nested through members' local addresses: found up to depth 9, not at 10.
TEST_F(MailslotMembers, NestedListsStopAtDepthTen) {
    std::vector<std::shared_ptr<TConfigMailslot>> chain;
    for (int i = 0; i <= 11; ++i)
        chain.push_back(Add("l" + std::to_string(i), TConfigMailslot::kMailingList, true));
    for (int i = 0; i < 11; ++i) {
        const std::string next = "l" + std::to_string(i + 1) + "@localhost";
        chain[static_cast<std::size_t>(i)]->AddSubscriber("next", next, next);
        // With flags 0 the linking member has no rights of its own, so a positive answer can only
        // come from the nested list behind it. It also shows that a list is followed whatever
        // flags its entry carries.
        chain[static_cast<std::size_t>(i)]->FindSubscriber(next)->m_Flags = 0;
    }
    // "deep" sits in l9, nine steps from l0, and "deeper" in l10, ten steps away. Seen from l1 the
    // second is only nine steps off, so it is found there: the limit counts from the list that was
    // asked.
    chain[9]->AddSubscriber("deep", "deep@example.org", "deep@example.org");
    chain[10]->AddSubscriber("deeper", "deeper@example.org", "deeper@example.org");
    EXPECT_TRUE(chain[0]->IsSender(*m_config, "deep@example.org"));
    EXPECT_FALSE(chain[0]->IsSender(*m_config, "deeper@example.org"));
    EXPECT_TRUE(chain[1]->IsSender(*m_config, "deeper@example.org"));
    // Without ExpandAliases a list is not entered.
    chain[5]->m_ExpandAliases = false;
    // Switching off expansion at l5, in the middle of the chain, cuts off the lists behind it, so
    // l9 can no longer be reached from l0.
    EXPECT_FALSE(chain[0]->IsSender(*m_config, "deep@example.org"));
}

TEST_F(MailslotMembers, RingsEndWithFalse) {
    auto a = Add("ring-a", TConfigMailslot::kMailingList, true);
    auto b = Add("ring-b", TConfigMailslot::kMailingList, true);
    a->AddSubscriber("b", "ring-b@localhost", "ring-b@localhost");
    b->AddSubscriber("a", "ring-a@localhost", "ring-a@localhost");
    platform::TStringList recipients;
    a->FindSubscriber("ring-b@localhost")->m_Flags = kSfRecipient;
    b->FindSubscriber("ring-a@localhost")->m_Flags = kSfRecipient;
    // Each list leads back to the other, yet both addresses appear only once although the budget
    // is 50. The null message means that there is nothing to apply member filters to.
    a->CollectRecipients(*m_config, nullptr, recipients, 50);
    EXPECT_EQ(Lines(recipients),
              (std::vector<std::string>{"ring-b@localhost", "ring-a@localhost"}));

    EXPECT_FALSE(a->IsSender(*m_config, "stranger@example.org"));
    // The administrator lists form a ring of their own, and ring-a even names itself. The search
    // has to end with false instead of recursing without end.
    a->m_Administrators = {"ring-a", "ring-b"};
    b->m_Administrators = {"ring-a"};
    EXPECT_FALSE(a->IsInAdministrators(*m_config, "stranger@example.org", 0));
    // A list that names itself among its members.
    a->AddSubscriber("self", "ring-a@localhost", "self");
    EXPECT_FALSE(a->HasSubscriberFlag(*m_config, "stranger@example.org", kSfAdmin, 0));
}

TEST_F(MailslotMembers, AdministratorsThroughNestedLists) {
    std::vector<std::shared_ptr<TConfigMailslot>> chain;
    for (int i = 0; i <= 13; ++i)
        chain.push_back(Add("a" + std::to_string(i), TConfigMailslot::kMailingList, true));
    // The lists are linked here through their administrator entries and not through members, which
    // is a separate search with its own reach.
    for (int i = 0; i < 13; ++i)
        chain[static_cast<std::size_t>(i)]->m_Administrators = {"a" + std::to_string(i + 1)};
    chain[0]->m_Administrators.push_back("Direct@Example.org");
    EXPECT_FALSE(chain[0]->IsInAdministrators(*m_config, "direct@example.org", 0))
        << "compared as written";
    chain[0]->m_Administrators.push_back("direct@example.org");
    EXPECT_TRUE(chain[0]->IsInAdministrators(*m_config, "DIRECT@example.org", 0));
    chain[11]->AddSubscriber("s", "s11@example.org", "s11@example.org");
    chain[12]->AddSubscriber("s", "s12@example.org", "s12@example.org");
    // Eleven links, a0 to a11, are followed and twelve are not. The subscriber found has only the
    // default member's flags, so belonging to a list that is named as administrator is enough; the
    // admin flag is not needed.
    EXPECT_TRUE(chain[0]->IsInAdministrators(*m_config, "s11@example.org", 0));
    EXPECT_FALSE(chain[0]->IsInAdministrators(*m_config, "s12@example.org", 0));
    // The maintainer of a list further down the chain counts too, here three links away from a0.
    chain[3]->m_Maintainer = "keeper@example.org";
    EXPECT_TRUE(chain[0]->IsInAdministrators(*m_config, "keeper@example.org", 0));
}

TEST_F(MailslotMembers, IsMemberAndAddressLists) {
    auto owner = Add("owner", TConfigMailslot::kMailbox);
    owner->m_Maintainer = "Boss@Example.org";
    auto list = Add("list", TConfigMailslot::kMailingList);
    list->AddSubscriber("A", "a@example.org", "a@example.org");
    list->AddSubscriber("Owner", "owner", "owner");
    // An entry without a record is matched by its key, and the address list below contains it as
    // well.
    list->m_Members.Add("plain@example.org", nullptr);
    EXPECT_TRUE(list->IsMember(*m_config, "Someone <A@Example.org>"));
    EXPECT_TRUE(list->IsMember(*m_config, "boss@example.org"))
        << "the maintainer of a member mailslot";
    EXPECT_TRUE(list->IsMember(*m_config, "plain@example.org"));
    // The question is expanded to the full local address, while the member is stored as the bare
    // "owner", so the two differ. FindSubscriber treats these forms as equal; IsMember does not.
    EXPECT_FALSE(list->IsMember(*m_config, "owner"))
        << "a bare member name is not the normalised address";
    EXPECT_FALSE(list->IsMember(*m_config, "b@example.org"));

    platform::TStringList addresses;
    addresses.Add("A@EXAMPLE.ORG");
    // The addresses are appended to what the caller's list already holds. Duplicates are
    // recognised without regard to case, and the spelling that was there first stays.
    list->GetMemberAddresses(addresses);
    EXPECT_EQ(Lines(addresses),
              (std::vector<std::string>{"A@EXAMPLE.ORG", "owner", "plain@example.org"}));

    list->FindSubscriber("owner")->m_Flags = kSfAdmin | kSfSuspended;
    list->FindSubscriber("a@example.org")->m_Flags = kSfAdmin;
    platform::TStringList admins;
    list->ListSubscribersWithFlag(admins, kSfAdmin);
    EXPECT_EQ(Lines(admins), (std::vector<std::string>{"a@example.org"}));
}

TEST_F(MailslotMembers, CollectRecipientsByBudgetAndFilter) {
    auto inner = Add("inner", TConfigMailslot::kMailingList, true);
    inner->AddSubscriber("Y", "y@example.org", "y@example.org");
    auto list = Add("list", TConfigMailslot::kMailingList);
    list->AddSubscriber("X", "x@example.org", "X-Reply@Example.org");
    list->AddSubscriber("Inner", "inner", "inner");
    list->AddSubscriber("Off", "off@example.org", "off@example.org");
    // This member has the recipient flag but is suspended, and "Quiet" below is active but not a
    // recipient. Both are skipped, for different reasons.
    list->FindSubscriber("off@example.org")->m_Flags = kSfRecipient | kSfSuspended;
    list->AddSubscriber("Quiet", "quiet@example.org", "quiet@example.org");
    list->FindSubscriber("quiet@example.org")->m_Flags = kSfSender;
    list->AddSubscriber("Picky", "picky@example.org", "picky@example.org");
    list->FindSubscriber("picky@example.org")->m_Filter = "(Any) Subject = *wanted*";

    platform::TStringList none;
    // With budget 0 the nested list's address is collected but the list is not opened. Without a
    // message no filter can be judged, so "Picky" is included.
    list->CollectRecipients(*m_config, nullptr, none, 0);
    // The reply address is what gets collected, in lower case, and a bare local name is completed
    // with the local host.
    EXPECT_EQ(Lines(none),
              (std::vector<std::string>{"x-reply@example.org", "inner@vorlix.localdomain",
                                        "picky@example.org"}));
    // Each collected entry carries the member's flags as its object, so the caller need not look
    // the member up again.
    EXPECT_EQ(none.GetObject(0), list->FindSubscriber("x@example.org")->m_Flags);

    platform::TStringList nested;
    TMailMessage message;
    message.AddLine("Subject: nothing of interest");
    // The empty line ends the header, so the subject above is complete for the filter.
    message.AddLine("");
    list->CollectRecipients(*m_config, &message, nested, 1);
    EXPECT_EQ(Lines(nested),
              (std::vector<std::string>{"x-reply@example.org", "inner@vorlix.localdomain",
                                        "y@example.org"}));
}

TEST_F(MailslotMembers, AlternativeNames) {
    auto box = Add("box", TConfigMailslot::kMailbox);
    box->m_AlternativeNames = {"sales@localhost", "*@shop.example.org"};
    // The stored "sales@localhost" and the local host's full name are reduced to the same address
    // before comparing, and case does not matter.
    EXPECT_TRUE(box->MatchesAlias("SALES@vorlix.localdomain")) << "the same address";
    EXPECT_TRUE(box->MatchesAlias("anyone@SHOP.example.org")) << "a wildcard pattern";
    EXPECT_FALSE(box->MatchesAlias("anyone@example.org"));
}

// ---- Copies, names, templates, reports ---------------------------------------------------------

TEST_F(MailslotMembers, CreateCopyCopiesWhatItShould) {
    // The source is built directly and never added to the configuration, so CreateCopy works from
    // the object it is given and not from a lookup by name.
    auto source = std::make_shared<TConfigMailslot>("template");
    ApplyValues(*source, TSlotValues{});
    const auto copy = TConfigMailslot::CreateCopy("copy", source.get(), m_config.get());
    EXPECT_EQ(copy->m_Name, "copy");
    EXPECT_EQ(copy->m_Options, source->m_Options);
    EXPECT_EQ(copy->m_Password, source->m_Password);
    EXPECT_EQ(copy->m_Report.m_Recipient, source->m_Report.m_Recipient);
    EXPECT_EQ(copy->m_ExplodeCycle, source->m_ExplodeCycle);
    EXPECT_EQ(copy->m_GatewayDirectory, source->m_GatewayDirectory);
    ASSERT_EQ(copy->m_Members.Count(), 2);
    EXPECT_TRUE(copy->m_Members.Sorted());
    EXPECT_EQ(copy->m_Members.At(0).m_Key, "amy@reply.example.org");
    // The copy is sorted and the source is not, so "amy" is at index 0 in one and at index 1 in
    // the other. The records must be separate objects, or editing a copied member would change the
    // source.
    EXPECT_NE(copy->m_Members.At(0).m_Subscriber, source->m_Members.At(1).m_Subscriber)
        << "records are copied";
    // From here on come the fields that start afresh: alternative names, moderator, digest state,
    // counters and dates. The password is not among them, so a caller that needs a new one has to
    // set it after copying.
    EXPECT_TRUE(copy->m_AlternativeNames.empty());
    EXPECT_EQ(copy->m_Moderator, "");
    EXPECT_EQ(copy->m_DigestTime, 0);
    EXPECT_EQ(copy->m_DistributionPosition, 0);
    EXPECT_EQ(copy->m_AccountingMessages, 0);
    EXPECT_EQ(copy->m_LastLogin, 0.0);
    EXPECT_EQ(copy->m_LastDigest, 0.0);

    Add("template", TConfigMailslot::kMailbox);
    // An empty name is replaced by the source's name with a counter, made unique in the given
    // configuration.
    const auto unnamed = TConfigMailslot::CreateCopy("", source.get(), m_config.get());
    EXPECT_EQ(unnamed->m_Name, "template01");
    const auto blank = TConfigMailslot::CreateCopy("fresh", nullptr);
    EXPECT_EQ(blank->m_Description, "New Mailslot");
}

TEST_F(MailslotMembers, UniqueMailslotNames) {
    Add("box01", TConfigMailslot::kMailbox);
    Add("list100", TConfigMailslot::kMailbox);
    Add("box08", TConfigMailslot::kMailbox);
    struct Case {
        const char* in;
        const char* out;
    };
    // Without digits at the end, 01 is appended even if the name is free: "ab" gives "ab01".
    // Otherwise the number is raised until it is free: "box07" skips the taken box08 and becomes
    // "box09". The width is kept but may grow, as in "x99" to "x100". The digit inside "box7x" is
    // not at the end and does not count.
    const Case cases[] = {{"ab", "ab01"},        {"box", "box02"},     {"box07", "box09"},
                          {"list99", "list101"}, {"box7x", "box7x01"}, {"x99", "x100"}};
    for (const Case& c : cases) {
        std::string name = c.in;
        m_config->MakeUniqueMailslotName(name);
        EXPECT_EQ(name, c.out) << c.in;
    }
}

TEST_F(MailslotMembers, TemplatesAndFallbacks) {
    auto list = Add("my.list", TConfigMailslot::kMailingList);
    EXPECT_EQ(list->GetAckTemplate(m_db.Path()), "") << "neither file";
    m_db.Write("templates\\list_acknowledgment.tpl", "shared\nack\n");
    // Line ends are normalised to CR LF when the text is read, while the file itself keeps its
    // bare LF.
    EXPECT_EQ(list->GetAckTemplate(m_db.Path()), "shared\r\nack\r\n");
    list->SetAckTemplate(m_db.Path(), "own\r\nack");
    // The dot in "my.list" becomes an underscore in the file name, as does the "@" in the last
    // check. The list's own file takes precedence over the shared one from now on.
    EXPECT_TRUE(m_db.Exists("templates\\list_acknowledgment~my_list.tpl"));
    // The text was set without a final line end, and reading it back adds one.
    EXPECT_EQ(list->GetAckTemplate(m_db.Path()), "own\r\nack\r\n");
    EXPECT_EQ(m_db.Read("templates\\list_acknowledgment.tpl"), "shared\nack\n")
        << "the fallback is never written";
    EXPECT_EQ(list->GetAutoresponderText(m_db.Path()), "") << "no fallback";
    list->SetAutoresponderText(m_db.Path(), "away");
    EXPECT_EQ(list->GetAutoresponderText(m_db.Path()), "away\r\n");
    EXPECT_EQ(TConfigMailslot::TemplateFile(TMailslotTemplate::Welcome, "a@b"),
              "templates\\list_welcome~a_b.tpl");
}

TEST_F(MailslotMembers, ReportsOfListsAndArchives) {
    auto list = Add("list", TConfigMailslot::kMailingList);
    EXPECT_FALSE(m_config->IsReportEnabled(0x10, "list"));
    list->m_Report.m_Enabled = true;
    EXPECT_TRUE(m_config->IsReportEnabled(0x10, "list"));
    // The bits 0x8 | 0x1 do not include the 0x10 used for lists above, yet the answer is true:
    // once a mailslot of that name exists, its own setting is used. The name is found regardless
    // of case.
    EXPECT_TRUE(m_config->IsReportEnabled(0x8 | 0x1, "LIST")) << "the mailslot decides";
    EXPECT_FALSE(m_config->IsReportEnabled(0x20, "list"));
    m_config->WithObjects([](TConfigObjects& o) { o.m_BarringReport->m_Enabled = true; });
    // The tests run one after the other and overwrite a common result. With no such mailslot the
    // 0x10 test has nothing to say, so the true from the 0x1 test remains.
    EXPECT_TRUE(m_config->IsReportEnabled(0x1 | 0x10, "nosuchlist"))
        << "no mailslot: the earlier result";
    // The 0x2 test does run and yields false, which replaces the true of the 0x1 test. The bits
    // are not combined with a logical or.
    EXPECT_FALSE(m_config->IsReportEnabled(0x1 | 0x2, ""))
        << "a later test replaces an earlier one";

    // The sender below is a lambda without captures, so it can reach this vector only because it
    // is static. For the same reason the vector keeps its contents between runs and is cleared
    // first.
    static std::vector<std::string> sent;
    sent.clear();
    SetReportSender([](TEventReport&, std::uint32_t kinds, std::string_view name) {
        sent.push_back(std::to_string(kinds) + " " + std::string(name));
    });
    list->m_Report.m_NextDue = Now() - 1;
    list->RunDueReport();
    auto archive = Add("arch", TConfigMailslot::kArchive);
    archive->m_Report.m_Enabled = true;
    // No due time was set for the archive, and the report goes out at once. Only the due time one
    // day ahead, set further down, holds the second call back.
    archive->RunDueReport();
    auto box = Add("box", TConfigMailslot::kMailbox);
    box->m_Report.m_Enabled = true;
    // An enabled report has no effect on a mailbox, so nothing is sent for it.
    box->RunDueReport();
    archive->m_Report.m_NextDue = Now() + 1;
    archive->RunDueReport();
    // The sender is global state, so it is taken out again before the test ends; later tests would
    // otherwise write into this vector.
    SetReportSender(nullptr);
    // The kinds are printed in decimal: 16 is the 0x10 of a list and 8 the 0x8 of an archive.
    EXPECT_EQ(sent, (std::vector<std::string>{"16 list", "8 arch"}));
}

// ---- Life in the configuration -----------------------------------------------------------------

TEST_F(MailslotMembers, RenameSurvivesARestartWithMembersAndTemplates) {
    auto list = Add("alpha", TConfigMailslot::kMailingList);
    list->AddSubscriber("Joe", "joe@example.org", "joe@example.org");
    list->SetWelcomeTemplate(m_db.Path(), "welcome to alpha");
    // The new subscriber has to reach the disk, since after the restart only the files are left.
    // The list is therefore marked as changed and released before it is renamed.
    list->MarkChanged();
    m_config->ReleaseMailslot(list);
    // The old name is found although its case differs. The rename moves the mailslot's file and
    // its template files as well, so no file is left under the old name.
    ASSERT_TRUE(m_config->RenameMailslot("Alpha", "Beta"));
    EXPECT_TRUE(m_config->Saved()) << "the stream follows the rename";
    EXPECT_FALSE(m_db.Exists("configuration\\mailslots\\alpha"));
    EXPECT_FALSE(m_db.Exists("templates\\list_welcome~alpha.tpl"));

    Open(); // a restart
    EXPECT_FALSE(m_config->FindMailslot("alpha"));
    const auto beta = m_config->FindMailslot("beta");
    ASSERT_TRUE(beta);
    EXPECT_EQ(beta->ObjectType(), TConfigMailslot::kMailingList);
    EXPECT_TRUE(beta->FindSubscriber("joe@example.org"));
    EXPECT_EQ(beta->GetWelcomeTemplate(m_db.Path()), "welcome to alpha\r\n");
}

TEST_F(MailslotMembers, LegacyAccountJoinsThePOP3Accounts) {
    TSlotValues values;
    values.m_ObjectType = TConfigMailslot::kMailbox;
    m_db.Write("configuration\\mailslots\\oldbox", WriteMailslotFile(values, 259));
    // The restart only loads mailslots that the configuration knows, so a file alone would not do.
    // The name has to be registered and saved first.
    m_config->AddMailslot(std::make_shared<TConfigMailslot>("oldbox"));
    ASSERT_TRUE(m_config->Save());
    // AddMailslot wrote the new object's file; put the old one back and restart.
    m_db.Write("configuration\\mailslots\\oldbox", WriteMailslotFile(values, 259));
    Open();
    const auto account = m_config->FindPOP3Account("joe@pop.example.org");
    ASSERT_TRUE(account);
    EXPECT_EQ(account->m_Password, "pop-password");
    // On disk before the mailbox file is rewritten without it.
    const auto stored = ReadConfigStream(m_db.Read("configuration\\system"));
    ASSERT_EQ(stored.m_POP3Accounts.size(), 1u);
    EXPECT_EQ(stored.m_POP3Accounts.front()->m_Account, "joe@pop.example.org");
    EXPECT_EQ(m_config->FindMailslot("oldbox")->Description(), "The list");
}

TEST_F(MailslotMembers, DamagedMailslotFileDoesNotStopTheConfiguration) {
    Add("fragile", TConfigMailslot::kMailingList)->AddSubscriber("A", "a@x.org", "a@x.org");
    ASSERT_TRUE(m_config->Save());
    m_db.Write("configuration\\mailslots\\fragile", "\x33\x01\0\0\x05\0\0");
    Open();
    const auto slot = m_config->FindMailslot("fragile");
    // The mailslot still exists because the configuration knows its name. Only its contents start
    // again from the creation values, so the subscriber is gone, and the unreadable file is kept
    // aside.
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->MemberCount(), 0);
    EXPECT_TRUE(m_db.Exists("configuration\\mailslots.bad\\fragile"));
}

TEST_F(MailslotMembers, UnknownRecipientMailboxGetsAnUnusablePassword) {
    auto tmpl = Add("template", TConfigMailslot::kMailbox);
    // The copy takes over the template's password, as the CreateCopy test shows. It must be
    // replaced for the new mailbox, or whoever knows the template's password could open each
    // mailbox made from it.
    tmpl->m_Password = "known";
    tmpl->m_UserOwner = 77;
    tmpl->m_Description = "From the template";
    ASSERT_TRUE(MessageConfig().CreateMailbox("newbie", "template"));
    const auto made = m_config->FindMailslot("newbie");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->Description(), "From the template");
    EXPECT_NE(made->m_Password, "known");
    // The replacement is a generated text of 32 characters that is not reported back. The owner is
    // reset as well, from the template's 77 to 0.
    EXPECT_EQ(made->m_Password.size(), 32u);
    EXPECT_EQ(made->UserOwner(), 0);
    // An unknown template is no failure: the mailbox is made with the creation values and still
    // gets a password.
    ASSERT_TRUE(MessageConfig().CreateMailbox("other", "no such template"));
    EXPECT_EQ(m_config->FindMailslot("other")->Description(), "New Mailslot");
    EXPECT_FALSE(m_config->FindMailslot("other")->m_Password.empty());
    EXPECT_FALSE(MessageConfig().CreateMailbox("newbie", "template")) << "taken";
}

} // namespace
} // namespace vorlix::storage
