// Tests of the configuration stream's codec and of the records embedded in it: version words,
// the scrambler, the codec's limits, every record's defaults, its round trip through the
// record table, and the edge cases of single records.
#include "storage/configbutton.h"
#include "storage/configmailgroup.h"
#include "storage/confignews.h"
#include "storage/configpop3.h"
#include "storage/configrecord.h"
#include "storage/configreport.h"
#include "storage/configschedule.h"
#include "storage/configuser.h"
#include "storage/services.h"

#include "tests/storage/configfixture.h"

#include <gtest/gtest.h>

namespace vorlix::storage {
namespace {

using fixture::TBytes;

// A reader over bytes of a given stored version.
struct Input {
    // The reader is attached while the stream is still empty, and the bytes follow in the body.
    // The version is not part of the bytes: the test states it, so the same bytes can be read as
    // if an older release had stored them.
    Input(const std::string& bytes, std::uint32_t version) : reader(stream, version) {
        stream.WriteText(bytes);
        // Writing leaves the position behind the last byte. Without this rewind the reader would
        // find nothing left to read.
        stream.SetPosition(0);
    }
    // Must stay above the reader: members are initialized in declaration order, and the reader's
    // initializer uses the stream.
    platform::TMemoryStream stream;
    TConfigReader reader;
};

// Serializes one record alone, with no version word in front. The writer takes no version, so what
// comes out is the current layout, and reading it back needs kConfigVersion.
template <class R> std::string Bytes(const R& record) {
    platform::TMemoryStream stream;
    TConfigWriter w(stream);
    record.SaveToStream(w);
    return stream.Data();
}

// Writes a record, reads it back with the current version and compares item by item.
template <class R, class Read> void ExpectRoundTrip(const R& record, Read read) {
    // The caller supplies the read function because the records differ in how they are created;
    // TSchedule, for one, also needs a name. The comparison goes through the item table, so a
    // field missing from StreamItems() is not compared here.
    const std::string bytes = Bytes(record);
    Input in(bytes, kConfigVersion);
    const R back = read(in.reader);
    // Equal items alone would not show a reader that stops early or runs on. Inside a larger
    // stream such a reader would shift whatever record comes next.
    EXPECT_EQ(in.stream.Position(), static_cast<std::int64_t>(bytes.size())) << "whole record read";
    const auto want = ItemImages(record, R::StreamItems());
    const auto got = ItemImages(back, R::StreamItems());
    // This one is an ASSERT because the loop indexes both lists with the same i; a shorter second
    // list would be read past its end.
    ASSERT_EQ(want.size(), got.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].first);
        EXPECT_EQ(want[i].second, got[i].second);
    }
}

// The supported words form a closed range, 257 to 307, tested on both sides of each end, plus the
// single marker 0x93026643 far above it. A plain "not above 307" test would refuse the marker, and
// a plain "at least 257" test would let 308 and 0xFFFFFFFF in.
TEST(ConfigVersion, SupportedWordsAndGates) {
    struct Case {
        std::uint32_t stored;
        bool supported;
    };
    for (const Case c :
         {Case{256, false}, Case{257, true}, Case{300, true}, Case{307, true}, Case{308, false},
          Case{0x93026643u, true}, Case{0xFFFFFFFFu, false}, Case{0, false}}) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(IsConfigVersionSupported(c.stored), c.supported);
    }
    EXPECT_TRUE(IsConfigVersionAtLeast(291, 291));
    EXPECT_FALSE(IsConfigVersionAtLeast(290, 291));
    EXPECT_FALSE(IsConfigVersionAtLeast(0x93026643u, 259)); // the legacy marker lacks every gate
    EXPECT_TRUE(IsConfigVersionAtLeast(0x80000000u, 259));  // unsigned comparison
}

// A scrambled text is '=' followed by upper-case hex digits, and an empty text stays empty. The
// leading '=' is what tells the two forms apart, so scrambling a text that already starts with it
// changes nothing.
TEST(ConfigScramble, FormAndInverse) {
    EXPECT_EQ(ScrambleText(""), "");
    EXPECT_EQ(ScrambleText("=already"), "=already");
    const std::string s = ScrambleText("abc");
    // One '=' and two hex digits for each of the three bytes: 1 + 2 * 3 = 7. The ASSERT also
    // guards s[0] below.
    ASSERT_EQ(s.size(), 7u);
    EXPECT_EQ(s[0], '=');
    for (std::size_t i = 1; i < s.size(); ++i)
        EXPECT_TRUE(std::isxdigit(s[i]) && !std::islower(s[i])) << s;
    EXPECT_EQ(UnscrambleText("plain"), "plain");
    EXPECT_EQ(UnscrambleText("=ZZ"), "=ZZ"); // not a scrambled text: unchanged
    TStreamStringList list;
    list.Add("one");
    list.Add("");
    // The list is changed in place, line by line. The empty line has to survive as an empty line
    // so that the other lines keep their positions.
    ScrambleAll(list);
    EXPECT_EQ(list.Get(0), ScrambleText("one"));
    EXPECT_EQ(list.Get(1), "");
    UnscrambleAll(list);
    EXPECT_EQ(list.Get(0), "one");
    platform::TMemoryStream stream;
    StreamWriteScrambled("pw", &stream);
    stream.SetPosition(0);
    EXPECT_EQ(StreamReadScrambled(&stream), "pw");
    // The last text holds 0x01, 0xFF and 0x7F: bytes that are not printable, and one that is
    // negative where char is signed. The length is passed explicitly, as for any text treated as
    // raw bytes.
    for (const std::string& text :
         {std::string("a"), std::string("abc"), std::string("secret password"),
          std::string(300, 'x'), std::string("\x01\xff\x7f", 3)})
        EXPECT_EQ(UnscrambleText(ScrambleText(text)), text);
}

TEST(ConfigCodec, StringLimitsAndListForm) {
    { // a string list "a", "b" is the length 6 and a CR LF after each line
        platform::TMemoryStream stream;
        TConfigWriter w(stream);
        w.WriteStrings({"a", "b"});
        w.WriteStrings({});
        // The explicit length is needed because the expected text contains zero bytes. It adds up
        // as 4 bytes of length, 6 bytes for two lines of one character plus CR LF, and 4 bytes for
        // the empty list, which is just a zero length.
        EXPECT_EQ(stream.Data(), std::string("\x06\0\0\0a\r\nb\r\n\0\0\0\0", 14));
    }
    { // texts stay readable: 65,536 bytes or more are cut, list lines to 255 characters
        platform::TMemoryStream stream;
        TConfigWriter w(stream);
        w.WriteString(std::string(70000, 'x'));
        w.WriteStrings({std::string(300, 'y')});
        // Both values are read back in the order they were written. The list can come out right
        // only if the length stored for the cut string matches the 65,535 bytes that really follow
        // it.
        stream.SetPosition(0);
        TConfigReader r(stream, kConfigVersion);
        EXPECT_EQ(r.ReadString().size(), 65535u);
        EXPECT_EQ(r.ReadStrings(), TConfigLines{std::string(255, 'y')});
    }
    struct Case {
        const char* what;
        std::string bytes;
    };
    // 65,536 is one more than the longest text the codec accepts; the matching accepted case,
    // 65,535, follows after the loop.
    TBytes tooLong;
    tooLong.I32(65536);
    TBytes negative;
    negative.I32(-1);
    TBytes beyond;
    // Announces ten bytes and supplies one, so the length itself is plausible and the error has to
    // come from the end of the stream.
    beyond.I32(10);
    beyond.U8('a');
    for (const Case& c :
         {Case{"length 65,536", tooLong.Bytes()}, Case{"negative length", negative.Bytes()},
          Case{"text past the end", beyond.Bytes()},
          Case{"short length", std::string("\x01\x00", 2)}}) {
        SCOPED_TRACE(c.what);
        Input in(c.bytes, kConfigVersion);
        // A try block instead of EXPECT_THROW, because the message is checked as well: the four
        // kinds of damage are reported with the same text.
        try {
            in.reader.ReadString();
            ADD_FAILURE() << "no error";
        } catch (const platform::EStreamError& e) {
            EXPECT_STREQ(e.what(), "Stream contains invalid data");
        }
    }
    TBytes max;
    max.Str(std::string(65535, 'z'));
    Input in(max.Bytes(), kConfigVersion);
    EXPECT_EQ(in.reader.ReadString().size(), 65535u);
    // Three bytes cannot make a four-byte integer. The read must throw and not return a value put
    // together from what is there.
    Input shortInt(std::string("\x01\x02\x03", 3), kConfigVersion);
    EXPECT_THROW(shortInt.reader.ReadInt32(), platform::EStreamError);
}

// Fields are given values unlike those of a new record where that matters: an idle time of -300,
// for instance, cannot be mistaken for the default 120 if the item were dropped, and it shows that
// the sign survives.
TEST(ConfigRecords, RoundTripEveryRecord) {
    TSchedule s("Timed");
    s.m_Option = 2;
    s.m_Bounded = true;
    s.m_BoundStart = 0.25;
    s.m_RASDialup = "ISP";
    s.m_IdleTime = -300;
    ExpectRoundTrip(s, [](TConfigReader& r) { return TSchedule::CreateFromStream(r, "Timed"); });

    TScheduleEvent e;
    e.m_Event = 6;
    e.m_Year = 2031;
    ExpectRoundTrip(e, [](TConfigReader& r) { return TScheduleEvent::CreateFromStream(r); });

    TEventReport report;
    report.m_Enabled = true;
    report.m_Recipient = "boss@example.org";
    ExpectRoundTrip(report, [](TConfigReader& r) { return TEventReport::CreateFromStream(r); });

    TConfigNewsHost host("news.example.org");
    host.m_Password = "secret";
    host.m_CollectionMethod = 3;
    ExpectRoundTrip(host, [](TConfigReader& r) { return TConfigNewsHost::CreateFromStream(r); });
    // The round trip alone would also succeed with a readable password, so the raw bytes are
    // searched for it.
    EXPECT_EQ(Bytes(host).find("secret"), std::string::npos) << "the password is stored scrambled";

    TConfigNewsgroup group("comp.lang.c");
    group.m_NGMailGateways = {"a@example.org", "b@example.org Subject=x"};
    group.m_Filter = "From=*";
    ExpectRoundTrip(group, [](TConfigReader& r) { return TConfigNewsgroup::CreateFromStream(r); });

    TConfigPOP3 pop;
    pop.m_Account = "me@pop.example.org";
    pop.m_RecipientOption = 2;
    pop.m_RouteOption = 1;
    pop.m_AutoDelete = true;
    ExpectRoundTrip(pop, [](TConfigReader& r) { return TConfigPOP3::CreateFromStream(r); });

    TAutoScript script;
    script.m_TriggerKind = TAutoScript::kOnSchedule;
    // Two schedules inside the script, so that records nested in a record pass through the stream
    // too.
    script.m_Schedules.resize(2);
    ExpectRoundTrip(script, [](TConfigReader& r) { return TAutoScript::CreateFromStream(r); });

    // The button bar is a temporary. It lives until the end of this whole expression, so the
    // reference to its first button stays valid for the entire call.
    ExpectRoundTrip(*DefaultButtonBar()[0],
                    [](TConfigReader& r) { return TConfigButton::CreateFromStream(r); });

    TConfigUser user;
    user.m_Prefs = {"lang=en"};
    ExpectRoundTrip(user, [](TConfigReader& r) { return TConfigUser::CreateFromStream(r); });

    TConfigFinger finger("who@example.org");
    ExpectRoundTrip(finger, [](TConfigReader& r) { return TConfigFinger::CreateFromStream(r); });

    TConfigCrawler crawler;
    crawler.m_Name = "site";
    ExpectRoundTrip(crawler, [](TConfigReader& r) { return TConfigCrawler::CreateFromStream(r); });

    // The grid is compared directly and not through the item helper. Its 96 bytes are 24 words of
    // four bytes, and slot (27, 23) is bit 27 of word 23.
    TConfigNetworkSync grid;
    grid.SetSlot(27, 23, true);
    const std::string gridBytes = Bytes(grid);
    ASSERT_EQ(gridBytes.size(), 96u);
    Input in(gridBytes, kConfigVersion);
    EXPECT_EQ(TConfigNetworkSync::CreateFromStream(in.reader).m_Grid, grid.m_Grid);
    // Word 23 starts at byte 23 * 4 = 92. Bit 27 lies in its fourth byte, 92 + 3 = 95, as bit 27 -
    // 24 = 3, which is 0x08.
    EXPECT_EQ(static_cast<unsigned char>(gridBytes[95]), 0x08u) << "word 23, bit 27, little-endian";
}

TEST(ConfigRecords, Defaults) {
    const TConfigNewsHost host("h");
    EXPECT_TRUE(host.m_Active);
    EXPECT_EQ(host.m_MaxThreads, 2);
    EXPECT_EQ(host.m_Frequency, 180);
    EXPECT_EQ(host.m_Attempts, 10);

    TConfigNewsgroup defaults;
    defaults.m_CutoffAge = 5;
    defaults.m_Priority = 3;
    defaults.m_Options = kNGEnablePosting;
    defaults.m_Filter = "x";
    defaults.m_LastNumber = 99;
    // A new group takes its settings from the defaults record but not its progress: the 99 set
    // above must not reach it, or collection would not start from the group's own beginning.
    const TConfigNewsgroup group("g", &defaults);
    EXPECT_EQ(group.m_CutoffAge, 5);
    EXPECT_EQ(group.m_Priority, 3);
    EXPECT_EQ(group.m_Options, kNGEnablePosting);
    EXPECT_EQ(group.m_Filter, "x");
    EXPECT_EQ(group.m_LastNumber, 1);                  // its own creation value
    EXPECT_DOUBLE_EQ(group.m_LastCollection, 29221.0); // 1 January 1980

    EXPECT_EQ(TConfigButton(TConfigButton::kMenuSeparator).m_Caption, "-");
    const auto bar = DefaultButtonBar();
    // Indexes 5 and 13 are used below, so the test has to stop here if the bar is shorter.
    ASSERT_EQ(bar.size(), 14u);
    EXPECT_EQ(bar[5]->m_ButtonType, TConfigButton::kToolbarSeparator);
    EXPECT_TRUE(bar[5]->m_Script.empty());
    EXPECT_EQ(bar[13]->m_Caption, "Search");
    EXPECT_EQ(bar[13]->m_Image, 36);
    EXPECT_EQ(bar[13]->m_Script, TConfigLines{"ConsoleMenuCommand(\"Search for object...\")"});

    const TConfigUser user;
    // Id 0 belongs to the administrator, as checked below, so an ordinary new user must not be
    // given it.
    EXPECT_NE(user.m_Id, 0);
    EXPECT_NE(user.m_Id, -1);
    EXPECT_EQ(user.m_ReadGroups, TConfigLines{"*"});
    EXPECT_EQ(user.m_Privileges, kPrivUseWebProxy);
    EXPECT_FALSE(user.CheckPassword("")); // an empty password never logs in
    TConfigUser admin = TConfigUser::CreateAdministrator();
    EXPECT_EQ(admin.m_Id, 0);
    EXPECT_TRUE(admin.HasPrivilege(kPrivSystemAdministration));
    EXPECT_FALSE(admin.CheckPassword(""));
    admin.m_Password = "pw";
    EXPECT_TRUE(admin.CheckPassword("pw"));
    EXPECT_FALSE(admin.CheckPassword("pW"));
    const TConfigUser guest = TConfigUser::CreateGuest();
    EXPECT_EQ(guest.m_Privileges, 0);
    EXPECT_TRUE(guest.m_PostGroups.empty());
    const TConfigUser copy = TConfigUser::CreateCopy(admin);
    EXPECT_EQ(copy.m_Password, "pw");
    // The copied user had administrator rights. The password is taken over, the privileges are
    // not, so copying an account does not hand them on.
    EXPECT_EQ(copy.m_Privileges, 0);

    TConfigCrawler crawler;
    crawler.m_RunningCount.Set(3);
    EXPECT_EQ(TConfigCrawler(crawler).m_RunningCount.Get(), 3); // copied
    TConfigNewsHost busy("b");
    busy.m_Collecting.Set(true);
    EXPECT_FALSE(TConfigNewsHost(busy).m_Collecting.Get()); // a copy starts clear

    const THTTPServiceConfig http;
    EXPECT_EQ(http.m_Port, "80");
    EXPECT_EQ(http.m_Schedule.m_Name, "HTTP Proxy");
    EXPECT_EQ(TNNTPServiceConfig().m_IdleTimeout, 3600);
    EXPECT_EQ(TGatewayServiceConfig().m_Port, "mail\\ka9q");
    const TServiceList list;
    ASSERT_EQ(list.m_Items.size(), 3u);
    const TServiceList listCopy(list);
    // A deep copy: the services keep their identity ids but are separate objects, so changing one
    // list's service leaves the other's alone.
    EXPECT_EQ(listCopy.m_Items[1]->m_IdentityId, list.m_Items[1]->m_IdentityId);
    EXPECT_NE(listCopy.m_Items[1].get(), list.m_Items[1].get());

    const TSchedule schedule("Automatic");
    EXPECT_EQ(schedule.m_IdleTime, 120);
    EXPECT_EQ(schedule.m_ForceTime, 900);
    EXPECT_EQ(schedule.m_Retries, 3);
}

// An older version may hold a one-byte flag at the place where the current layout has a wider
// option. The flag is put in the middle of a hand-built record, so reading it with the wrong width
// would move every later field.
TEST(ConfigRecords, OldFormsStandingInPlace) {
    struct Case {
        const char* what;
        std::uint32_t version;
        std::uint8_t oldByte;
        std::int32_t want;
    };
    // POP3: before 307 "envelope recipients" is one byte; before 283 "keep local" is one byte.
    for (const Case c :
         {Case{"recipient byte 1", 306, 1, 1}, Case{"recipient byte 0", 306, 0, 0}}) {
        SCOPED_TRACE(c.what);
        TBytes b;
        // The comma operator evaluates from left to right, so the fields are appended in the order
        // written. Moving one changes the layout under test.
        b.Bool(true), b.Str("a@b"), b.Str(""), b.Bool(false), b.F64(0), b.F64(0), b.Bool(false);
        b.U8(c.oldByte);
        b.Bool(false), b.Bool(false), b.Bool(false), b.Str(""), b.I32(60), b.Bool(false);
        b.I32(0); // route option (version 306 has the int)
        b.List({}), b.U8(0), b.I32(1), b.Bool(false), b.Str(""), b.List({"To"}), b.Bool(false),
            b.I32(0);
        Input in(b.Bytes(), c.version);
        EXPECT_EQ(TConfigPOP3::CreateFromStream(in.reader).m_RecipientOption, c.want);
        // Reaching the exact end proves that the old flag was read as one byte; a four-byte read
        // would have swallowed three bytes of the fields after it.
        EXPECT_EQ(in.stream.Position(), in.stream.Size());
    }
    for (const Case c : {Case{"keep local true", 282, 1, 1}, Case{"keep local false", 282, 0, 2}}) {
        SCOPED_TRACE(c.what);
        TBytes b;
        b.Bool(true), b.Str("a@b"), b.Str(""), b.Bool(false), b.F64(0), b.F64(0), b.Bool(false);
        b.U8(0);
        b.Bool(false), b.Bool(false), b.Bool(false), b.Str(""), b.I32(60), b.Bool(true);
        // The flag does not map onto its own number: 1 becomes route option 1, but 0 becomes 2.
        b.U8(c.oldByte);
        b.List({}), b.U8(0), b.I32(1), b.Bool(false), b.Str("");
        Input in(b.Bytes(), c.version);
        const TConfigPOP3 p = TConfigPOP3::CreateFromStream(in.reader);
        EXPECT_EQ(p.m_RouteOption, c.want);
        // This version's record ends before the list of recipient fields, so the reader must fill
        // in the standard three. The extra parentheses keep the macro from splitting the braces at
        // their commas.
        EXPECT_EQ(p.m_RcptFields, (TConfigLines{"To", "CC", "X-ApparentlyTo"}));
        EXPECT_EQ(in.stream.Position(), in.stream.Size());
    }
    // Automatic script before 305: two bytes "on message", "on schedule".
    for (const Case c : {Case{"on schedule", 304, 1, 1}, Case{"both clear", 304, 0, 0}}) {
        SCOPED_TRACE(c.what);
        TBytes b;
        b.Bool(true), b.Str("d"), b.Str("s"), b.F64(1), b.List({});
        // The first byte, "on message", stays 0 in both cases; the second alone decides between
        // trigger kind 1 and 0.
        b.U8(0), b.U8(c.oldByte);
        b.Bool(false), b.Bool(false), b.Str(""), b.I32(0), b.Bool(false), b.Bool(false), b.I32(0),
            b.Bool(false);
        Input in(b.Bytes(), c.version);
        EXPECT_EQ(TAutoScript::CreateFromStream(in.reader).m_TriggerKind, c.want);
        EXPECT_EQ(in.stream.Position(), in.stream.Size());
    }
}

TEST(ConfigRecords, ServiceListRefusesUnknownKinds) {
    TBytes b;
    // A count of one service, followed by kind 9. Nothing follows the kind, and an unknown one has
    // no known length to skip, so the whole list is refused.
    b.I32(1);
    b.I32(9);
    Input in(b.Bytes(), kConfigVersion);
    EXPECT_THROW(TServiceList::CreateFromStream(in.reader), platform::EStreamError);
}

TEST(ConfigMailGroups, TreeRules) {
    const auto root = TMailGroup::CreateRoot();
    EXPECT_EQ(root->m_Name, "Root");
    EXPECT_FALSE(root->m_EnableAccounting);
    const auto a = TMailGroup::CreateChild(root);
    // Accounting is inherited from a group but not from the root, which has it switched off. So b,
    // two levels down, resolves to a as its accounting group.
    const auto b = TMailGroup::CreateChild(a);
    const auto c = TMailGroup::CreateChild(root);
    EXPECT_FALSE(a->m_InheritAccounting) << "below the root";
    EXPECT_TRUE(b->m_InheritAccounting) << "below another group";
    EXPECT_EQ(b->GetAccountingGroup(), a);
    EXPECT_TRUE(b->IsWithinGroup(a->m_Id));

    EXPECT_FALSE(a->MoveTo(b)) << "below its own descendant";
    EXPECT_FALSE(a->MoveTo(a)) << "below itself";
    EXPECT_FALSE(root->MoveTo(c)) << "the root";
    EXPECT_FALSE(a->MoveTo(nullptr));
    // The accepted move comes after the refused ones. It has to show on three sides: b's parent,
    // the old parent's empty child list, and a search from the root.
    ASSERT_TRUE(b->MoveTo(c));
    EXPECT_EQ(b->Parent(), c);
    EXPECT_TRUE(a->Children().empty());
    EXPECT_EQ(root->FindById(b->m_Id), b);

    // A stored tree is read as it stands, repeated ids included, but not nested without end.
    TBytes deep;
    // Each level announces one child, which makes a chain 100,000 groups deep. Reading has to end
    // in a stream error and not by exhausting the call stack.
    const int depth = 100000;
    for (int i = 0; i < depth; ++i) {
        deep.I32(7);
        deep.Str("g");
        deep.Str("");
        deep.I32(1);
    }
    Input in(deep.Bytes(), kConfigVersion);
    EXPECT_THROW(TMailGroup::CreateFromStream(in.reader, nullptr), platform::EStreamError);
}

TEST(ConfigRecords, ScheduleMinutesBecomeSeconds) {
    // A version-274 schedule holds its idle and forced times in minutes; 278 has the old byte.
    TBytes b;
    // The fields follow the order of version 274, which has no window in it: there is no
    // floating-point value among these bytes. That is why m_Bounded must come out false.
    b.Bool(true), b.I32(1), b.I32(0), b.I32(1), b.I32(0);
    b.U8(1); // old option byte: hourly
    b.Str(""), b.Bool(false), b.I32(3), b.Bool(false), b.Bool(false);
    b.Bool(true), b.Bool(true);  // EnablePOP3, EnableNews
    b.I32(2), b.I32(0x7FFFFFFF); // minutes; the second overflows without harm
    Input in(b.Bytes(), 274);
    const TSchedule s = TSchedule::CreateFromStream(in.reader, "Timed");
    EXPECT_EQ(s.m_Option, 1);
    EXPECT_FALSE(s.m_Bounded);
    // Two minutes times 60. The forced time is not compared, since the point of its huge value is
    // that the reader gets past it and stops at the exact end.
    EXPECT_EQ(s.m_IdleTime, 120);
    EXPECT_EQ(in.stream.Position(), in.stream.Size());
}

// Services that relay or show the log start closed to the outside; mail and news start open
// (relaying is checked by the SMTP session itself).
TEST(ServiceRecords, NewServicesDefaultAccessModes) {
    // Mode 0 is the open start and mode 1 the closed one. Finger counts among the open services
    // here.
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        {kServiceSMTP, 0},  {kServicePOP3, 0}, {kServiceNNTP, 0},  {kServiceHTTP, 1},
        {kServiceProxy, 1}, {kServiceLog, 1},  {kServiceFinger, 0}};
    for (const auto& [kind, mode] : cases) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        EXPECT_EQ(CreateServiceConfig(kind)->m_AccessMode, mode);
    }
}

} // namespace
} // namespace vorlix::storage
