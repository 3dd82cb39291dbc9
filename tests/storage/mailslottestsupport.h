// mailslottestsupport.h - what the mailslot tests share: the scratch database directory and
// the quiet configuration environment (tests/support/tempdatabase.h), a configuration fixture,
// and an independent writer of mailslot files and member records of any stored version (257
// to 307 and the legacy marker), written byte by byte from the documented layout, not from the
// item tables of the code under test, with the values a reader must give for each version.
#pragma once

#include "storage/config.h"
#include "storage/configqueries.h"

#include "platform/files.h"
#include "tests/support/tempdatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vorlix::storage::mailslottest {

// Builds mailslot files from plain values and checks what a reader makes of them.
// WriteMailslotFile lays a TSlotValues out as bytes for a chosen version, using TBytes and
// WriteMember; ExpectMailslot compares a loaded mailslot with the same values, or with defaults
// where that version stored nothing. Both choose fields by version through At, so a changed
// threshold in one needs the same change in the other. ApplyValues puts the values straight into a
// live mailslot instead. ConfigFixture stands apart from these and gives tests an installed
// configuration on a scratch directory.
inline constexpr std::uint32_t kLegacy = 0x93026643u;

using TempDatabase = testsupport::TTempDatabase;
using testsupport::QuietEnvironment;

// A configuration on a temporary database that the message helpers answer from.
class ConfigFixture : public ::testing::Test {
protected:
    void SetUp() override { Open(); }
    // The message helpers answer from m_config, so it is uninstalled before it is destroyed.
    void TearDown() override {
        UninstallConfigMessageConfig();
        m_config.reset();
    }
    // A test may call this again to reopen the same directory, for example with another
    // environment; changes that exist only in the old configuration object are not carried over by
    // this function.
    void Open(TConfigEnvironment env = QuietEnvironment()) {
        UninstallConfigMessageConfig();
        // Without this reset the assignment below would build the new configuration while the old
        // one still exists on the same path.
        m_config.reset();
        m_config = std::make_unique<TConfig>(m_db.Path(), std::move(env));
        InstallConfigMessageConfig(*m_config);
    }
    // A new mailslot of the kind added to the configuration.
    std::shared_ptr<TConfigMailslot> Add(const std::string& name, std::int32_t kind,
                                         bool expandAliases = false) {
        // Kind and alias setting are filled in before the mailslot is added, so the configuration
        // receives it complete. A failed addition is reported with EXPECT, since ASSERT cannot be
        // used in a function that returns a value.
        auto slot = std::make_shared<TConfigMailslot>(name);
        slot->m_ObjectType = kind;
        slot->m_ExpandAliases = expandAliases;
        EXPECT_TRUE(m_config->AddMailslot(slot)) << name;
        return slot;
    }

    // Declared before m_config and so destroyed after it: the directory outlives the configuration
    // that uses it.
    TempDatabase m_db;
    std::unique_ptr<TConfig> m_config;
};

// ---- The independent writer -----------------------------------------------------------------

// Little-endian bytes, by hand.
class TBytes {
public:
    // The value is made unsigned before shifting, so negative numbers come out as their two's
    // complement bytes: -102 gives 9A FF FF FF.
    void I32(std::int32_t v) {
        const auto u = static_cast<std::uint32_t>(v);
        for (int k = 0; k < 4; ++k)
            m_b.push_back(static_cast<char>((u >> (8 * k)) & 0xFF));
    }
    void U8(std::uint8_t v) { m_b.push_back(static_cast<char>(v)); }
    void Bool(bool v) { U8(v ? 1 : 0); }
    // Copies the bit pattern into an integer of the same size and writes its low byte first, so
    // the result does not depend on the byte order of the machine. 1.0 gives six zero bytes, then
    // F0 3F.
    void F64(double v) {
        std::uint64_t u;
        std::memcpy(&u, &v, 8);
        for (int k = 0; k < 8; ++k)
            m_b.push_back(static_cast<char>((u >> (8 * k)) & 0xFF));
    }
    // A four-byte length comes first and no terminator follows: "abc" gives 03 00 00 00 61 62 63,
    // and an empty text is four zero bytes.
    void Str(const std::string& s) {
        I32(static_cast<std::int32_t>(s.size()));
        m_b += s;
    }
    // The last line gets its line end too. The two tag lines "-- " and "tag line" become one text
    // of 5 + 10 = 15 bytes; an empty list becomes an empty text.
    void List(const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& l : lines)
            text += l + "\r\n";
        Str(text);
    }
    const std::string& Bytes() const { return m_b; }

private:
    std::string m_b;
};

// True when a file of this version holds a field that came in with version `since`: 260 passes for
// 260, 259 does not. Read as a number, the legacy marker is far above 307 and would pass every
// threshold, so it is ruled out first and gets the oldest layout.
inline bool At(std::uint32_t version, std::uint32_t since) {
    return version != kLegacy && version >= since;
}

struct TMemberValues {
    // One plain record serves the writer, the checker and ApplyValues, so the three cannot
    // disagree about a value.
    std::string m_Name;
    std::string m_Address;
    std::string m_ReplyTo;
    double m_JoinDate = 0;
    double m_PostDate = 0;
    std::int32_t m_Volume = 0;
    std::int32_t m_Limit = 0;
    std::int32_t m_Flags = 0;
    // An array here but four separate fields in TSubscriber: index 0 belongs to m_Reserved1, index
    // 3 to m_Reserved4.
    std::int32_t m_Reserved[4] = {0, 0, 0, 0};
    std::string m_Filter;
    std::string m_Details;
    std::string m_Password; // written plain: a reader takes a text without "=" as it stands
};

// The tag goes into each text, so a mix-up between two members shows in their names, addresses and
// filters. The numbers other than the flags are the same for all members.
inline TMemberValues Member(const std::string& tag, std::int32_t flags) {
    TMemberValues m;
    m.m_Name = "Name " + tag;
    m.m_Address = tag + "@example.org";
    m.m_ReplyTo = tag + "@reply.example.org";
    // Quarters are exact in binary, so dates can be compared with EXPECT_EQ after the round trip.
    m.m_JoinDate = 40000.25;
    m.m_PostDate = 40100.75;
    m.m_Volume = 11;
    m.m_Limit = 22;
    m.m_Flags = flags;
    m.m_Reserved[0] = 101;
    // A negative value among positive ones checks that the sign survives reading.
    m.m_Reserved[1] = -102;
    m.m_Reserved[2] = 103;
    m.m_Reserved[3] = 104;
    m.m_Filter = "(Any) Subject = *" + tag + "*";
    m.m_Details = "details of " + tag;
    m.m_Password = "pw" + tag;
    return m;
}

// The order of these calls is the file layout. The record carries no field names or total length,
// so one call moved or missing shifts all that is read after it.
inline void WriteMember(TBytes& b, const TMemberValues& m, std::uint32_t version) {
    b.Str(m.m_Name);
    b.Str(m.m_Address);
    b.Str(m.m_ReplyTo);
    b.F64(m.m_JoinDate);
    b.F64(m.m_PostDate);
    b.I32(m.m_Volume);
    b.I32(m.m_Limit);
    b.I32(m.m_Flags);
    for (const std::int32_t r : m.m_Reserved)
        b.I32(r);
    b.Str(m.m_Filter);
    // Below version 271, and for the legacy marker, the record ends with the filter.
    if (At(version, 271)) {
        b.Str(m.m_Details);
        b.Str(m.m_Password);
    }
}

// The counterpart of WriteMember: it takes the same version, and expects the two texts that an
// older record lacks to be empty.
inline void ExpectMember(const TSubscriber& s, const TMemberValues& m, std::uint32_t version) {
    EXPECT_EQ(s.m_Name, m.m_Name);
    EXPECT_EQ(s.m_Address, m.m_Address);
    EXPECT_EQ(s.m_ReplyTo, m.m_ReplyTo);
    EXPECT_EQ(s.m_JoinDate, m.m_JoinDate);
    EXPECT_EQ(s.m_PostDate, m.m_PostDate);
    EXPECT_EQ(s.m_Volume, m.m_Volume);
    EXPECT_EQ(s.m_Limit, m.m_Limit);
    EXPECT_EQ(s.m_Flags, m.m_Flags);
    EXPECT_EQ(s.m_Reserved1, m.m_Reserved[0]);
    EXPECT_EQ(s.m_Reserved2, m.m_Reserved[1]);
    EXPECT_EQ(s.m_Reserved3, m.m_Reserved[2]);
    EXPECT_EQ(s.m_Reserved4, m.m_Reserved[3]);
    EXPECT_EQ(s.m_Filter, m.m_Filter);
    EXPECT_EQ(s.m_Details, At(version, 271) ? m.m_Details : "");
    EXPECT_EQ(s.m_Password, At(version, 271) ? m.m_Password : "");
}

// Every field of a mailslot file, with distinct values.
struct TSlotValues {
    // Not "postmaster", which ExpectMailslot treats specially when the file holds no visibility.
    // Many values here differ from the defaults expected there, such as 14 against 7 days for the
    // report period and 9 against 20 for the explode cycle, so a field that was not read is
    // noticed.
    std::string m_StoredName = "stored-name";
    std::int32_t m_ObjectType = 6;
    std::int32_t m_Visibility = 1;
    std::int32_t m_MailGroup = 7;
    double m_Created = 36000.5;
    bool m_StoreMail = false;
    std::string m_Password = "slot-password";
    // The POP3 values are written only for versions below 260, and ExpectMailslot does not compare
    // them. They matter for their length: a reader that skips them wrongly gets the following
    // fields wrong.
    bool m_POP3Enabled = true;
    std::string m_POP3Account = "joe@pop.example.org";
    std::string m_POP3Password = "pop-password";
    double m_POP3LastCollection = 35000.25;
    bool m_POP3Routing = true;
    bool m_ExpandAliases = true;
    // In file order: not sorted, so a reader must sort them.
    std::vector<TMemberValues> m_Members{Member("zed", 0x2 | 0x4), Member("amy", 0x8 | 0x1000)};
    std::string m_Description = "The list";
    std::int32_t m_Options = 0x20000 | 0x800 | 0x1;
    std::string m_Moderator = "mod@example.org";
    std::vector<std::string> m_Administrators{"boss@example.org", "otherlist"};
    std::string m_Maintainer = "keeper@example.org";
    std::string m_ReplyTo = "replies@example.org";
    std::int32_t m_DistributionPosition = 5;
    std::vector<std::string> m_AlternativeNames{"alias@example.org", "*@lists.example.org"};
    std::vector<std::string> m_Tag{"-- ", "tag line"};
    std::string m_DefaultMessage = "default message";
    std::string m_Filter = "(All) Subject = *x*";
    std::string m_TagFile = "c:\\tag.txt";
    TMemberValues m_Default = Member("default", 0x2 | 0x40);
    std::int32_t m_DigestTime = 3;
    std::int32_t m_DigestSize = 64;
    double m_LastDigest = 41000.5;
    double m_NextDigest = 41003.5;
    TMemberValues m_Guest = Member("guest", 0x20);
    std::int32_t m_AutoDeleteAfter = 48;
    std::string m_ExpireForward = "expired@example.org";
    std::int32_t m_AccountingMessages = 12;
    std::int32_t m_AccountingVolume = 3456;
    bool m_AccountingWarning = true;
    std::string m_GatewayDirectory = "mail\\pegasus\\";
    std::int32_t m_UserOwner = 4711;
    bool m_ReportEnabled = true;
    double m_ReportLastSent = 42000.5;
    double m_ReportNextDue = 42007.5;
    std::int32_t m_ReportPeriod = 14;
    std::string m_ReportRecipient = "reports@example.org";
    std::int32_t m_ReceivedMessages = 77;
    std::int32_t m_ReceivedVolume = 8899;
    double m_LastSend = 43000.25;
    double m_LastLogin = 43001.25;
    std::int32_t m_VerifyDays = 30;
    double m_NextVerify = 44000.5;
    double m_LastVerify = 43970.5;
    std::int32_t m_ExplodeCounters = 0x00030002;
    std::int32_t m_ExplodeCycle = 9;
};

inline std::string WriteMailslotFile(const TSlotValues& v, std::uint32_t version) {
    TBytes b;
    // The cast keeps all 32 bits, so the legacy marker starts the file as 43 66 02 93.
    b.I32(static_cast<std::int32_t>(version));
    b.Str(v.m_StoredName);
    b.I32(v.m_ObjectType);
    // A field that came in later sits in the middle of the layout, not at its end, so a reader
    // must know the version before it goes past the type.
    if (At(version, 299))
        b.I32(v.m_Visibility);
    if (At(version, 259)) {
        b.I32(v.m_MailGroup);
        b.F64(v.m_Created);
    }
    b.Bool(v.m_StoreMail);
    b.Str(v.m_Password);
    // The condition is reversed here: these fields were dropped with version 260, and legacy files
    // have them too.
    if (!At(version, 260)) {
        b.Bool(v.m_POP3Enabled);
        b.Str(v.m_POP3Account);
        b.Str(v.m_POP3Password);
        b.F64(v.m_POP3LastCollection);
    }
    b.Bool(v.m_ExpandAliases);
    // The count comes before the records, which follow in the order given, zed ahead of amy.
    b.I32(static_cast<std::int32_t>(v.m_Members.size()));
    for (const auto& m : v.m_Members)
        WriteMember(b, m, version);
    b.Str(v.m_Description);
    b.I32(v.m_Options);
    b.Str(v.m_Moderator);
    b.List(v.m_Administrators);
    if (!At(version, 260)) {
        b.Bool(v.m_POP3Routing);
        // This byte and the number 0x12345678 below have no field in TSlotValues. They are not
        // zero, so a reader that fails to step over them does not get a harmless value by chance.
        b.U8(0x5A);
    }
    b.Str(v.m_Maintainer);
    b.Str(v.m_ReplyTo);
    if (!At(version, 260))
        b.I32(0x12345678);
    b.I32(v.m_DistributionPosition);
    b.List(v.m_AlternativeNames);
    b.List(v.m_Tag);
    // Written for all versions, again without a field to compare.
    b.U8(0);
    b.Str(v.m_DefaultMessage);
    b.Str(v.m_Filter);
    b.Str(v.m_TagFile);
    WriteMember(b, v.m_Default, version);
    b.I32(v.m_DigestTime);
    b.I32(v.m_DigestSize);
    b.F64(v.m_LastDigest);
    b.F64(v.m_NextDigest);
    WriteMember(b, v.m_Guest, version);
    // From here on, later versions only add at the end. A version 264 file stops after the
    // forwarding address, and 307 has the same fields as 306.
    if (At(version, 260))
        b.I32(v.m_AutoDeleteAfter);
    if (At(version, 262))
        b.Str(v.m_ExpireForward);
    if (At(version, 265)) {
        b.I32(v.m_AccountingMessages);
        b.I32(v.m_AccountingVolume);
        b.Bool(v.m_AccountingWarning);
    }
    if (At(version, 291)) {
        b.Str(v.m_GatewayDirectory);
        b.I32(v.m_UserOwner);
    }
    if (At(version, 302)) {
        b.Bool(v.m_ReportEnabled);
        b.F64(v.m_ReportLastSent);
        b.F64(v.m_ReportNextDue);
        b.I32(v.m_ReportPeriod);
        b.Str(v.m_ReportRecipient);
    }
    if (At(version, 305)) {
        b.I32(v.m_ReceivedMessages);
        b.I32(v.m_ReceivedVolume);
        b.F64(v.m_LastSend);
        b.F64(v.m_LastLogin);
    }
    if (At(version, 306)) {
        b.I32(v.m_VerifyDays);
        b.F64(v.m_NextVerify);
        b.F64(v.m_LastVerify);
        b.I32(v.m_ExplodeCounters);
        b.I32(v.m_ExplodeCycle);
    }
    // Returned by value, because the buffer is destroyed with b.
    return b.Bytes();
}

// What a reader of that version must give, field by field (the name is the one loaded under).
inline void ExpectMailslot(const TConfigMailslot& s, const TSlotValues& v, std::uint32_t version) {
    // The fields are read directly, so the lock is held for the whole comparison; it is released
    // as well when an ASSERT below returns early.
    std::lock_guard lock(s.m_Lock);
    EXPECT_EQ(s.m_ObjectType, v.m_ObjectType);
    EXPECT_EQ(s.m_Visibility,
              At(version, 299) ? v.m_Visibility : (v.m_StoredName == "postmaster" ? 2 : 0));
    EXPECT_EQ(s.m_MailGroup, At(version, 259) ? v.m_MailGroup : 0);
    EXPECT_EQ(s.m_Created, At(version, 259) ? v.m_Created : 0.0);
    EXPECT_EQ(s.m_StoreMail, v.m_StoreMail);
    EXPECT_EQ(s.m_Password, v.m_Password);
    EXPECT_EQ(s.m_ExpandAliases, v.m_ExpandAliases);
    // Sorted by key (the reply-to address) ignoring case.
    std::vector<TMemberValues> members = v.m_Members;
    // Sorts a copy, since the values stay in file order; amy then comes ahead of zed. Two reply-to
    // addresses that differ only in case would have no fixed order here, so test values must avoid
    // them.
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
        return platform::CompareText(a.m_ReplyTo, b.m_ReplyTo) < 0;
    });
    EXPECT_TRUE(s.m_Members.Sorted());
    // ASSERT and not EXPECT: with fewer expected members than loaded ones, the loop below would
    // index past the end of the vector.
    ASSERT_EQ(s.m_Members.Count(), static_cast<int>(members.size()));
    for (int i = 0; i < s.m_Members.Count(); ++i) {
        SCOPED_TRACE("member " + std::to_string(i));
        const TMemberEntry& e = s.m_Members.At(i);
        // The order ignores case, but the key itself must match exactly.
        EXPECT_EQ(e.m_Key, members[static_cast<std::size_t>(i)].m_ReplyTo);
        // Stops before an empty pointer is dereferenced on the next line.
        ASSERT_TRUE(e.m_Subscriber);
        ExpectMember(*e.m_Subscriber, members[static_cast<std::size_t>(i)], version);
    }
    EXPECT_EQ(s.m_Description, v.m_Description);
    EXPECT_EQ(s.m_Options, v.m_Options);
    EXPECT_EQ(s.m_Moderator, v.m_Moderator);
    EXPECT_EQ(s.m_Administrators, v.m_Administrators);
    EXPECT_EQ(s.m_Maintainer, v.m_Maintainer);
    EXPECT_EQ(s.m_ReplyTo, v.m_ReplyTo);
    EXPECT_EQ(s.m_DistributionPosition, v.m_DistributionPosition);
    EXPECT_EQ(s.m_AlternativeNames, v.m_AlternativeNames);
    EXPECT_EQ(s.m_Tag, v.m_Tag);
    // The text is written for all versions, yet below 272 a reader must pass over it and leave the
    // field empty.
    EXPECT_EQ(s.m_DefaultMessage, At(version, 272) ? v.m_DefaultMessage : "");
    EXPECT_EQ(s.m_Filter, v.m_Filter);
    EXPECT_EQ(s.m_TagFile, v.m_TagFile);
    {
        TMemberValues expected = v.m_Default;
        // The file holds "Name default", but the loaded entry must be called "*" whatever was
        // stored. The guest entry below gets "?" in the same way; their other fields come from the
        // file.
        expected.m_Name = "*";
        SCOPED_TRACE("default member");
        ExpectMember(s.m_DefaultSubscriber, expected, version);
    }
    EXPECT_EQ(s.m_DigestTime, v.m_DigestTime);
    EXPECT_EQ(s.m_DigestSize, v.m_DigestSize);
    EXPECT_EQ(s.m_LastDigest, v.m_LastDigest);
    EXPECT_EQ(s.m_NextDigest, v.m_NextDigest);
    {
        TMemberValues expected = v.m_Guest;
        expected.m_Name = "?";
        SCOPED_TRACE("guest member");
        ExpectMember(s.m_GuestSubscriber, expected, version);
    }
    EXPECT_EQ(s.m_AutoDeleteAfter, At(version, 260) ? v.m_AutoDeleteAfter : 0);
    EXPECT_EQ(s.m_ExpireForward, At(version, 262) ? v.m_ExpireForward : "");
    EXPECT_EQ(s.m_AccountingMessages, At(version, 265) ? v.m_AccountingMessages : 0);
    EXPECT_EQ(s.m_AccountingVolume, At(version, 265) ? v.m_AccountingVolume : 0);
    EXPECT_EQ(s.m_AccountingWarning, At(version, 265) ? v.m_AccountingWarning : false);
    // A field missing from the file does not always mean zero or empty: this directory, the report
    // period of 7, the 15 days to verify and the cycle of 20 are defaults the reader must supply.
    EXPECT_EQ(s.m_GatewayDirectory, At(version, 291) ? v.m_GatewayDirectory : "mail\\ka9q\\");
    EXPECT_EQ(s.m_UserOwner, At(version, 291) ? v.m_UserOwner : 0);
    EXPECT_EQ(s.m_Report.m_Enabled, At(version, 302) ? v.m_ReportEnabled : false);
    EXPECT_EQ(s.m_Report.m_LastSent, At(version, 302) ? v.m_ReportLastSent : 0.0);
    EXPECT_EQ(s.m_Report.m_NextDue, At(version, 302) ? v.m_ReportNextDue : 0.0);
    EXPECT_EQ(s.m_Report.m_Period, At(version, 302) ? v.m_ReportPeriod : 7);
    EXPECT_EQ(s.m_Report.m_Recipient, At(version, 302) ? v.m_ReportRecipient : "");
    EXPECT_EQ(s.m_ReceivedMessages, At(version, 305) ? v.m_ReceivedMessages : 0);
    EXPECT_EQ(s.m_ReceivedVolume, At(version, 305) ? v.m_ReceivedVolume : 0);
    EXPECT_EQ(s.m_LastSend, At(version, 305) ? v.m_LastSend : 0.0);
    EXPECT_EQ(s.m_LastLogin, At(version, 305) ? v.m_LastLogin : 0.0);
    EXPECT_EQ(s.m_VerifyDays, At(version, 306) ? v.m_VerifyDays : 15);
    EXPECT_EQ(s.m_NextVerify, At(version, 306) ? v.m_NextVerify : 0.0);
    EXPECT_EQ(s.m_LastVerify, At(version, 306) ? v.m_LastVerify : 0.0);
    EXPECT_EQ(s.m_ExplodeCounters, At(version, 306) ? v.m_ExplodeCounters : 0);
    EXPECT_EQ(s.m_ExplodeCycle, At(version, 306) ? v.m_ExplodeCycle : 20);
    // Loading alone must leave this flag unset.
    EXPECT_FALSE(s.m_StoreSaved);
}

// Sets a mailslot's fields to the values (members in the values' order, keyed by reply-to).
inline void ApplyValues(TConfigMailslot& s, const TSlotValues& v) {
    // Builds a fresh TSubscriber for each call, so the list members, the default entry and the
    // guest entry share no object.
    const auto member = [](const TMemberValues& m) {
        TSubscriber r;
        r.m_Name = m.m_Name;
        r.m_Address = m.m_Address;
        r.m_ReplyTo = m.m_ReplyTo;
        r.m_JoinDate = m.m_JoinDate;
        r.m_PostDate = m.m_PostDate;
        r.m_Volume = m.m_Volume;
        r.m_Limit = m.m_Limit;
        r.m_Flags = m.m_Flags;
        r.m_Reserved1 = m.m_Reserved[0];
        r.m_Reserved2 = m.m_Reserved[1];
        r.m_Reserved3 = m.m_Reserved[2];
        r.m_Reserved4 = m.m_Reserved[3];
        r.m_Filter = m.m_Filter;
        r.m_Details = m.m_Details;
        r.m_Password = m.m_Password;
        return r;
    };
    // Held until the function returns, so other threads that take the lock never see a half-filled
    // mailslot.
    std::lock_guard lock(s.m_Lock);
    // The stored name and the POP3 values are not applied; the mailslot keeps the name it was
    // created with.
    s.m_ObjectType = v.m_ObjectType;
    s.m_Visibility = v.m_Visibility;
    s.m_MailGroup = v.m_MailGroup;
    s.m_Created = v.m_Created;
    s.m_StoreMail = v.m_StoreMail;
    s.m_Password = v.m_Password;
    s.m_ExpandAliases = v.m_ExpandAliases;
    // Members from before would otherwise stay beside the new ones and break the count in
    // ExpectMailslot.
    s.m_Members.Clear();
    // The key is the reply-to address, the same one ExpectMailslot looks for in m_Key.
    for (const auto& m : v.m_Members)
        s.m_Members.Add(m.m_ReplyTo, std::make_shared<TSubscriber>(member(m)));
    s.m_Description = v.m_Description;
    s.m_Options = v.m_Options;
    s.m_Moderator = v.m_Moderator;
    s.m_Administrators = v.m_Administrators;
    s.m_Maintainer = v.m_Maintainer;
    s.m_ReplyTo = v.m_ReplyTo;
    s.m_DistributionPosition = v.m_DistributionPosition;
    s.m_AlternativeNames = v.m_AlternativeNames;
    s.m_Tag = v.m_Tag;
    s.m_DefaultMessage = v.m_DefaultMessage;
    s.m_Filter = v.m_Filter;
    s.m_TagFile = v.m_TagFile;
    s.m_DefaultSubscriber = member(v.m_Default);
    // Must follow the copy, which brings in "Name default"; the guest name below is set after its
    // copy for the same reason.
    s.m_DefaultSubscriber.m_Name = "*";
    s.m_DigestTime = v.m_DigestTime;
    s.m_DigestSize = v.m_DigestSize;
    s.m_LastDigest = v.m_LastDigest;
    s.m_NextDigest = v.m_NextDigest;
    s.m_GuestSubscriber = member(v.m_Guest);
    s.m_GuestSubscriber.m_Name = "?";
    s.m_AutoDeleteAfter = v.m_AutoDeleteAfter;
    s.m_ExpireForward = v.m_ExpireForward;
    s.m_AccountingMessages = v.m_AccountingMessages;
    s.m_AccountingVolume = v.m_AccountingVolume;
    s.m_AccountingWarning = v.m_AccountingWarning;
    s.m_GatewayDirectory = v.m_GatewayDirectory;
    s.m_UserOwner = v.m_UserOwner;
    s.m_Report.m_Enabled = v.m_ReportEnabled;
    s.m_Report.m_LastSent = v.m_ReportLastSent;
    s.m_Report.m_NextDue = v.m_ReportNextDue;
    s.m_Report.m_Period = v.m_ReportPeriod;
    s.m_Report.m_Recipient = v.m_ReportRecipient;
    s.m_ReceivedMessages = v.m_ReceivedMessages;
    s.m_ReceivedVolume = v.m_ReceivedVolume;
    s.m_LastSend = v.m_LastSend;
    s.m_LastLogin = v.m_LastLogin;
    s.m_VerifyDays = v.m_VerifyDays;
    s.m_NextVerify = v.m_NextVerify;
    s.m_LastVerify = v.m_LastVerify;
    s.m_ExplodeCounters = v.m_ExplodeCounters;
    s.m_ExplodeCycle = v.m_ExplodeCycle;
}

} // namespace vorlix::storage::mailslottest
