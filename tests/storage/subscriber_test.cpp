// Tests of list members: creation values and flag letters, the stream record against an
// independent writer on both sides of its version gate, the 11-field text line both ways
// (short lines, bad fields, characters that would shift fields), console columns and the
// sort comparison.
#include "storage/subscriber.h"

#include "platform/clock.h"
#include "storage/dates.h"
#include "storage/misc.h"

#include "tests/storage/mailslottestsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace vorlix::storage {
namespace {

using namespace mailslottest;

// Checks a list member in the forms it takes outside memory: a binary record with a version gate,
// a text line with fields split by bars, and the columns of a console row. Records are compared
// with bytes built by separate test code, so an error shared by the product's reader and writer
// cannot hide. Text lines are split here by Fields, which keeps empty fields, so that positions
// can be checked as well as values. Most tests stand alone, but the sort comparison depends on a
// global order.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        // A bar at the end yields one more, empty field: "a|" gives two, and a line without bars
        // gives one.
        const std::size_t bar = line.find('|', start);
        fields.push_back(
            line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            return fields;
        start = bar + 1;
    }
}

// Date-times cut to the second, as the text line keeps them.
double ToSecond(double value) {
    // The small addition, a tenth of a millisecond, keeps a whole second that is stored slightly
    // too low from being cut to the second before.
    return std::floor(value * 86400.0 + 1e-4) / 86400.0;
}

TEST(Subscriber, CreationValuesAndFlagLetters) {
    const TSubscriber s = TSubscriber::Create();
    // 262 is 2 + 4 + 256, the bits whose letters are R, S and I. The letters stand in bit order,
    // beginning with "-" for bit 0.
    EXPECT_EQ(s.m_Flags, 262);
    EXPECT_EQ(s.FlagLetters(), "RSI");
    // The clock moves on between creation and check, so a minute is allowed.
    EXPECT_NEAR(s.m_JoinDate, Now(), 1.0 / 1440);
    EXPECT_EQ(s.m_JoinDate, s.m_PostDate);
    int code = -1;
    ASSERT_TRUE(TryStrToInt(s.m_Password, code)) << s.m_Password;
    EXPECT_GE(code, 0);
    EXPECT_LE(code, 65534);

    TSubscriber all;
    // 0x1FFF sets the thirteen low bits, one for each letter, so the two conversions are checked
    // against the full set.
    all.m_Flags = 0x1FFF;
    EXPECT_EQ(all.FlagLetters(), "-RSAMBDNIGTPC");
    EXPECT_EQ(TSubscriber::FlagsFromLetters("-RSAMBDNIGTPC"), 0x1FFF);
    EXPECT_EQ(TSubscriber::FlagsFromLetters("rsa"), 0) << "lower case sets nothing";
    EXPECT_EQ(TSubscriber::FlagsFromLetters("SSxR"), kSfSender | kSfRecipient)
        << "any order, repeats";

    TSubscriber f;
    f.SetFlag(kSfAdmin | kSfBarred, true);
    // HasFlag is true when at least one of the asked bits is set; kSfDigest is not set here.
    EXPECT_TRUE(f.HasFlag(kSfBarred | kSfDigest));
    f.SetFlag(kSfBarred, false);
    EXPECT_EQ(f.m_Flags, kSfAdmin);
}

TEST(Subscriber, NewCodesAreSpread) {
    std::set<std::string> codes;
    for (int i = 0; i < 200; ++i)
        codes.insert(NewSubscriberCode());
    // Codes are random among 65,535 values, so a few repeats in 200 draws are allowed; a generator
    // stuck on a few values fails.
    EXPECT_GT(codes.size(), 190u);
}

// The stream record against the independent writer, below and at version 271.
TEST(Subscriber, StreamRecordOnBothSidesOfItsGate) {
    const TMemberValues values = Member("gate", 0x2 | 0x8);
    // 270 and 271 lie directly on either side of the gate; the others make sure that versions
    // further away behave like their neighbours.
    for (const std::uint32_t version : {257u, 270u, 271u, 307u, kLegacy}) {
        SCOPED_TRACE(version);
        TBytes bytes;
        WriteMember(bytes, values, version);
        platform::TMemoryStream stream;
        stream.WriteText(bytes.Bytes());
        stream.SetPosition(0);
        TConfigReader reader(stream, version);
        const TSubscriber s = TSubscriber::CreateFromStream(reader);
        ExpectMember(s, values, version);
        // Records are read one after another, so a byte too many or too few would spoil whatever
        // follows.
        EXPECT_EQ(stream.Position(), stream.Size()) << "the whole record and nothing more";
    }
    // The writer writes all 15 items; with a plain password (no "=") the bytes are the
    // independent writer's, and a scrambled one reads back.
    TSubscriber s;
    TBytes expected;
    TMemberValues plain = values;
    plain.m_Password.clear();
    WriteMember(expected, plain, 307);
    platform::TMemoryStream stream;
    platform::TMemoryStream in;
    in.WriteText(expected.Bytes());
    in.SetPosition(0);
    TConfigReader reader(in, 307);
    s = TSubscriber::CreateFromStream(reader);
    TConfigWriter writer(stream);
    s.WriteToStream(writer);
    EXPECT_EQ(stream.Data(), expected.Bytes());

    s.m_Password = "12345";
    platform::TMemoryStream scrambled;
    TConfigWriter w2(scrambled);
    s.WriteToStream(w2);
    EXPECT_EQ(scrambled.Data().find("12345"), std::string::npos)
        << "the password is stored scrambled";
    // Reading starts at the current position, which writing has left at the end.
    scrambled.SetPosition(0);
    TConfigReader r2(scrambled, 307);
    EXPECT_EQ(TSubscriber::CreateFromStream(r2).m_Password, "12345");
}

TEST(Subscriber, ShortStreamIsInvalidData) {
    TBytes bytes;
    WriteMember(bytes, Member("short", 2), 307);
    // Cuts the record at every third length, starting from nothing, so the end falls inside items
    // as well as between them. Each cut must throw, not return a member that is partly filled.
    for (std::size_t cut = 0; cut < bytes.Bytes().size(); cut += 3) {
        platform::TMemoryStream stream;
        stream.WriteText(bytes.Bytes().substr(0, cut));
        stream.SetPosition(0);
        TConfigReader reader(stream, 307);
        EXPECT_THROW(TSubscriber::CreateFromStream(reader), platform::EStreamError) << cut;
    }
}

TEST(Subscriber, TextLineOfANewMemberReadsBack) {
    TSubscriber s = TSubscriber::Create();
    s.m_Name = "Joe Bloggs";
    s.m_Address = "joe@example.org";
    s.m_ReplyTo = "joe@reply.example.org";
    s.m_Volume = 12;
    s.m_Limit = -3;
    s.m_Filter = "(Any) Subject = *x*";
    s.m_Details = "likes lists";
    // The order of the fields is name, address, reply address, join date, post date, volume,
    // limit, flag letters, filter, details, password. Adding or moving one changes the indexes
    // used in these tests.
    const std::string line = s.AsText();
    const auto fields = Fields(line);
    ASSERT_EQ(fields.size(), 11u) << line;
    EXPECT_EQ(fields[7], "RSI");
    EXPECT_EQ(fields[3], FormatDateTimeDMY(s.m_JoinDate));

    const TSubscriber back = TSubscriber::CreateFromText(line);
    EXPECT_EQ(back.m_Name, s.m_Name);
    EXPECT_EQ(back.m_Address, s.m_Address);
    EXPECT_EQ(back.m_ReplyTo, s.m_ReplyTo);
    EXPECT_EQ(back.m_Flags, s.m_Flags);
    EXPECT_EQ(back.m_Volume, 12);
    EXPECT_EQ(back.m_Limit, -3);
    EXPECT_EQ(back.m_Filter, s.m_Filter);
    EXPECT_EQ(back.m_Details, s.m_Details);
    EXPECT_EQ(back.m_Password, s.m_Password);
    // The text keeps whole seconds, so the original is cut first and little more than half a
    // second is allowed for rounding.
    EXPECT_NEAR(back.m_JoinDate, ToSecond(s.m_JoinDate), 0.6 / 86400.0) << "equal to the second";
    EXPECT_NEAR(back.m_PostDate, ToSecond(s.m_PostDate), 0.6 / 86400.0);
}

TEST(Subscriber, TextLineEdgeCases) {
    struct Case {
        const char* line;
        const char* name;
        const char* address;
        const char* replyTo;
        std::int32_t flags;
        const char* filter;
        const char* details;
        const char* password; // nullptr: a new random code
    };
    // The number of fields decides about the password. From two to ten fields a new code is drawn;
    // from eleven on the written one counts, and further fields are ignored. A line with a single
    // field is different: the password stays empty, and the address is also taken as the reply
    // address, which a line of two fields leaves empty.
    const Case cases[] = {
        // One field: a display name and an address in angle brackets.
        {"Joe Bloggs <Joe@Example.org>", "Joe Bloggs", "Joe@Example.org", "Joe@Example.org", 0, "",
         "", ""},
        {"plain@example.org", "plain@example.org", "plain@example.org", "plain@example.org", 0, "",
         "", ""},
        // Eight fields: no filter or details, a new code.
        {"n|a@x|r@x|||1|2|RS", "n", "a@x", "r@x", kSfRecipient | kSfSender, "", "", nullptr},
        // Ten fields: a new code.
        {"n|a@x|r@x|||1|2|A|f|d", "n", "a@x", "r@x", kSfAdmin, "f", "d", nullptr},
        // Eleven: the code as written, even empty.
        {"n|a@x|r@x|||1|2|A|f|d|", "n", "a@x", "r@x", kSfAdmin, "f", "d", ""},
        {"n|a@x|r@x|||1|2|A|f|d|777|extra|more", "n", "a@x", "r@x", kSfAdmin, "f", "d", "777"},
        // Two fields: flags 0.
        {"n|a@x", "n", "a@x", "", 0, "", "", nullptr},
        // Letters in lower case set nothing.
        {"n|a@x|r@x|||0|0|rsa|||9", "n", "a@x", "r@x", 0, "", "", "9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const TSubscriber s = TSubscriber::CreateFromText(c.line);
        EXPECT_EQ(s.m_Name, c.name);
        EXPECT_EQ(s.m_Address, c.address);
        EXPECT_EQ(s.m_ReplyTo, c.replyTo);
        EXPECT_EQ(s.m_Flags, c.flags);
        EXPECT_EQ(s.m_Filter, c.filter);
        EXPECT_EQ(s.m_Details, c.details);
        if (c.password) {
            EXPECT_EQ(s.m_Password, c.password);
        } else {
            // A random code cannot be compared with a fixed text, so its form and range are
            // checked instead.
            int code = -1;
            EXPECT_TRUE(TryStrToInt(s.m_Password, code) && code >= 0 && code <= 65534)
                << s.m_Password;
        }
        EXPECT_NEAR(s.m_JoinDate, Now(), 1.0 / 1440) << "empty dates read as now";
    }
    // Numbers that are not numbers give 0; dates that do not exist give now.
    const TSubscriber bad =
        TSubscriber::CreateFromText("n|a|r|31/02/2020 10:00:00|xx|12abc|zz|R|||1");
    // Digits at the start are used and the rest is ignored, so "12abc" gives 12, while "zz" has
    // none and gives 0.
    EXPECT_EQ(bad.m_Volume, 12);
    EXPECT_EQ(bad.m_Limit, 0);
    EXPECT_NEAR(bad.m_JoinDate, Now(), 1.0 / 1440);
    EXPECT_NEAR(bad.m_PostDate, Now(), 1.0 / 1440);
    // A date inside the range reads as written.
    const TSubscriber dated =
        TSubscriber::CreateFromText("n|a|r|05/03/2001 14:03:09|06/03/2001 00:00:00");
    EXPECT_EQ(FormatDateTimeDMY(dated.m_JoinDate), "05/03/2001 14:03:09");
    EXPECT_EQ(FormatDateTimeDMY(dated.m_PostDate), "06/03/2001 00:00:00");
    // Only the first 1,024 characters count.
    const std::string longLine = "n|a|r|||0|0|R|" + std::string(1100, 'f') + "|details|7";
    const TSubscriber cut = TSubscriber::CreateFromText(longLine);
    EXPECT_EQ(cut.m_Filter.size(), 1024u - 14u);
    EXPECT_EQ(cut.m_Details, "");
}

TEST(Subscriber, DatesOutsideTheRangeAreWrittenEmpty) {
    TSubscriber s = TSubscriber::Create();
    // One date lies before the accepted range and the other, 6000 days ahead, after it. The fields
    // are left empty but keep their bars, so the later ones stay in place.
    s.m_JoinDate = EncodeDate(1985, 1, 1);
    s.m_PostDate = Now() + 6000;
    const auto fields = Fields(s.AsText());
    EXPECT_EQ(fields[3], "");
    EXPECT_EQ(fields[4], "");
    const TSubscriber back = TSubscriber::CreateFromText(s.AsText());
    EXPECT_NEAR(back.m_JoinDate, Now(), 1.0 / 1440) << "read back as the time of reading";
}

// A field from outside that holds "|", CR or LF cannot move the fields after it.
TEST(Subscriber, FieldSeparatorsInsideFieldsAreReplaced) {
    TSubscriber s = TSubscriber::Create();
    // Seven bars would push the "A" into the eighth field, where the flag letters stand, and make
    // the member an administrator. Each separator becomes one "!", so the length stays the same
    // and CR LF turns into two.
    s.m_Name = "Evil|||||||A";
    s.m_Address = "x@y\r\nz";
    s.m_Details = "a|b";
    const std::string line = s.AsText();
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    const auto fields = Fields(line);
    ASSERT_EQ(fields.size(), 11u) << line;
    const TSubscriber back = TSubscriber::CreateFromText(line);
    EXPECT_EQ(back.m_Name, "Evil!!!!!!!A");
    EXPECT_EQ(back.m_Address, "x@y!!z");
    EXPECT_EQ(back.m_Flags, s.m_Flags) << "no admin flag smuggled in";
    EXPECT_EQ(back.m_Details, "a!b");
    EXPECT_EQ(back.m_Password, s.m_Password);
}

TEST(Subscriber, ColumnTextsAndRowImage) {
    TSubscriber s;
    s.m_Name = "N";
    s.m_Address = "A";
    s.m_ReplyTo = "R";
    s.m_Flags = kSfRecipient | kSfAdmin;
    s.m_Filter = "F";
    s.m_Details = "D";
    s.m_Password = "P";
    s.m_JoinDate = Now();
    // The null entries are the two date columns, whose text depends on the clock; column 4 is
    // checked separately below.
    const char* expected[] = {"N", "A", "R", "RA", nullptr, nullptr, "F", "D", "P"};
    for (int column = 0; column <= 8; ++column) {
        std::string text = "unchanged";
        s.ColumnText(column, text);
        if (expected[column]) {
            EXPECT_EQ(text, expected[column]) << column;
        }
    }
    std::string text;
    s.ColumnText(4, text);
    EXPECT_EQ(text, ShortDateRelative(s.m_JoinDate));
    text = "unchanged";
    // A column number past the last leaves the caller's text alone.
    s.ColumnText(9, text);
    EXPECT_EQ(text, "unchanged");

    std::vector<int> widths(9, 10);
    // A character counts as 10 wide here. Column 0 gets 10 for its text, 20 for the icon and 5 as
    // a margin; column 3 holds "RA" and gets 25. Column 7 would need 15 but keeps its 10, as
    // columns 0 to 6 are the ones fitted.
    s.FitColumns([](const std::string& t) { return static_cast<int>(t.size()) * 10; }, widths);
    EXPECT_EQ(widths[0], 10 + 20 + 5) << "the icon's room";
    EXPECT_EQ(widths[3], 20 + 5);
    EXPECT_EQ(widths[7], 10) << "at most 7 columns are handled";
    EXPECT_EQ(TSubscriber::HandledColumns(3), 3);
    EXPECT_EQ(TSubscriber::HandledColumns(12), 7);

    // The administrator flag replaces the image passed in. Without it the passed image comes back,
    // apart from -1, which gives 42.
    EXPECT_EQ(s.RowImage(4), 5) << "an administrator";
    s.m_Flags = 0;
    EXPECT_EQ(s.RowImage(6), 6);
    EXPECT_EQ(s.RowImage(-1), 42);
}

TEST(Subscriber, SortComparison) {
    TSubscriber a;
    TSubscriber b;
    a.m_Name = "alpha";
    b.m_Name = "BETA";
    a.m_JoinDate = 40000.0;
    // Dates are compared by the difference in whole days, with the fraction dropped: 23 hours
    // count as 0, and the 10.5 days between the post dates as 10.
    b.m_JoinDate = 40000.0 + 23.0 / 24.0;
    a.m_PostDate = 40010.5;
    b.m_PostDate = 40000.0;
    // Sets the column and the direction for the whole process, not for one list, so it must be
    // called before each comparison that needs another order.
    SetSubscriberSortOrder(0, 1);
    EXPECT_LT(CompareSubscribers(a, b), 0) << "ignoring case";
    SetSubscriberSortOrder(0, -1);
    EXPECT_GT(CompareSubscribers(a, b), 0) << "reversed";
    SetSubscriberSortOrder(4, 1);
    EXPECT_EQ(CompareSubscribers(a, b), 0) << "23 hours apart";
    SetSubscriberSortOrder(5, 1);
    EXPECT_EQ(CompareSubscribers(a, b), 10);
    SetSubscriberSortOrder(8, 1);
    EXPECT_EQ(CompareSubscribers(a, b), 0);
    // Puts the global order back to column 0 ascending, so that later tests do not inherit column
    // 8.
    SetSubscriberSortOrder(0, 1);
}

} // namespace
} // namespace vorlix::storage
