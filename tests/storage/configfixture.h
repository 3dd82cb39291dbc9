// configfixture.h - an independent writer of configuration streams of any stored version
// (257 to 307 and the legacy marker), written from the documented layout of every item and
// record, not from the item tables of the code under test, and the expectations a reader
// must meet for each version: written values where the version has the item, the documented
// values for absent items where it has not.
#pragma once

#include "storage/configstream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vorlix::storage::fixture {

// Numerically above every ordinary version, so a plain comparison would take it for the newest
// format. At excludes it explicitly, and a legacy stream gets the oldest layout.
inline constexpr std::uint32_t kLegacy = 0x93026643u;

// Little-endian bytes, by hand.
class TBytes {
public:
    void I32(std::int32_t v) {
        // The unsigned copy makes the shifts well defined for negative values. 0x12340001 is
        // written as 01 00 34 12, and -1 as four FF bytes.
        const auto u = static_cast<std::uint32_t>(v);
        for (int k = 0; k < 4; ++k)
            m_b.push_back(static_cast<char>((u >> (8 * k)) & 0xFF));
    }
    void U8(std::uint8_t v) { m_b.push_back(static_cast<char>(v)); }
    void Bool(bool v) { U8(v ? 1 : 0); }
    void F64(double v) {
        std::uint64_t u;
        // Copies the bit pattern, not the numeric value. The loop then writes the lowest byte
        // first whatever the byte order of the machine.
        std::memcpy(&u, &v, 8);
        for (int k = 0; k < 8; ++k)
            m_b.push_back(static_cast<char>((u >> (8 * k)) & 0xFF));
    }
    void Str(const std::string& s) {
        // The length counts bytes, and no terminator follows. "ISP" becomes 03 00 00 00 and three
        // characters; an empty text is four zero bytes.
        I32(static_cast<std::int32_t>(s.size()));
        m_b += s;
    }
    void List(const std::vector<std::string>& lines) {
        std::string text;
        // Each line gets its CR LF, the last one too: {"ISP", "Other"} becomes one text of 5 + 7 =
        // 12 bytes. An empty list would be a text of length 0.
        for (const auto& l : lines)
            text += l + "\r\n";
        Str(text);
    }
    // Refers to the internal buffer, so the reference is good as long as the writer lives.
    const std::string& Bytes() const { return m_b; }

private:
    std::string m_b;
};

// The stream of a given version, with distinct values in every item.
class TOldStream {
public:
    // Both members are initialised before the constructor's body runs, so Write can already use
    // the version and the buffer.
    explicit TOldStream(std::uint32_t version) : m_v(version) { Write(); }
    const std::string& Bytes() const { return m_out.Bytes(); }
    // False for the legacy marker whatever the argument. Version 257 also fails every test made
    // here, the lowest being 259, so the two streams differ in their first four bytes alone.
    bool At(std::uint32_t since) const { return m_v != kLegacy && m_v >= since; }

    // Passwords are written as plain texts (no leading "="), which the reader takes as they
    // stand: the fixture does not depend on the scrambler's choice of key.
    void Schedule() {
        auto& b = m_out;
        b.Bool(false); // Active
        b.I32(2);      // EventDay
        b.I32(0x3E);   // EventDayOfWeek
        b.I32(15);     // EventDayOfMonth
        b.I32(90);     // EventTimeInMinutes
        // Version 279 puts four fields of 4 + 1 + 8 + 8 = 21 bytes where a single byte stood. A
        // reader that takes the wrong branch is out of step for the rest of the stream.
        if (At(279)) {
            b.I32(2);     // Option
            b.Bool(true); // Bounded
            b.F64(0.375); // BoundStart
            b.F64(0.7);   // BoundEnd
        } else {
            b.U8(1); // old option byte: hourly
        }
        b.Str("Entry");
        b.Bool(true); // AutoCorrect
        b.I32(5);     // Retries
        b.Bool(true); // IfMail
        b.Bool(true); // IfHPMail
        // Inserted in the middle of the record, not appended, so the fields after it move by five
        // bytes from version 279 on.
        if (At(279)) {
            b.Bool(true); // IfOfflineMinumum
            b.I32(33);
        }
        b.Bool(false); // EnablePOP3
        b.Bool(false); // EnableNews
        // The same numbers are written for every version, but their unit changes at 275: older
        // streams mean minutes, and 3 must then be read as 180.
        b.I32(3);      // IdleTime
        b.I32(4);      // ForceTime
    }
    // Used for the default group as well as for the listed ones; the default is an ordinary record
    // with the name "default".
    void Newsgroup(const std::string& name) {
        auto& b = m_out;
        b.Str(name);
        b.Str("news.example.org");
        b.Bool(true);   // OverrideDefaults
        b.F64(35000.0); // LastCollection
        b.I32(10);      // CutoffAge
        b.I32(500);     // CutoffSize
        b.I32(14);      // StorageTime
        b.Bool(false);  // SubscriptionActive
        b.I32(42);      // LastNumber
        b.F64(36000.0); // Created
        b.List({"gw@example.org"});
        b.I32(0x5); // Options
        // From here on fields were added at the end of the record, each with its own version.
        // Their order must stay, because a 304 stream contains all four.
        if (At(266))
            b.I32(1); // Priority
        if (At(280))
            b.F64(37000.0); // LastNewsExpiry
        if (At(286))
            b.I32(999); // ServerNumber
        if (At(304))
            b.Str("Subject=x"); // Filter
    }
    void NewsHost(const std::string& name) {
        auto& b = m_out;
        b.Str(name);
        b.Str("newsuser");
        b.Str("newspass");
        b.Bool(false); // Active
        b.I32(4);      // MaxThreads
        b.I32(1);      // AuthType
        b.Bool(false); // GroupList
        // Six fields came together: frequency, LAN flag, attempts, error, last attempt and last
        // collection. The error takes one byte while its neighbours take four or eight.
        if (At(260)) {
            b.I32(60); // Frequency
            b.Bool(true);
            b.I32(3); // Attempts
            b.U8(2);  // Error
            b.F64(39000.0);
            b.F64(39001.0);
        }
        // The collection method, absent before 287 and then read as 0.
        if (At(287))
            b.I32(2);
    }
    // The flag changes nothing but the report text. Different texts show that the reader gives
    // each of the two accounting blocks to the right group.
    void MailGroupAccounting(bool forRoot) {
        auto& b = m_out;
        if (At(262)) {
            b.Bool(false);  // InheritAccounting
            // Written as true for the root too, so that the test can see the reader clear it: with
            // a false here the rule would pass unnoticed.
            b.Bool(true);   // EnableAccounting (cleared again for the root)
            b.U8(2);        // AccountingPeriod
            b.F64(40001.0); // NextPeriod
            b.Bool(true);   // SendReport
            b.Str(forRoot ? "root-report" : "boss");
            b.Bool(true); // EnableSendLimit
            b.I32(10);
            b.I32(1000);
            b.I32(500);
            b.Bool(true); // EnableMailboxLimit
            b.I32(99999);
        }
        // A separate block, since versions 262 to 264 have the accounting fields without these
        // three.
        if (At(265)) {
            b.F64(40002.0); // LastPeriod
            b.Bool(true);   // SendWarning
            b.I32(80);      // Warning
        }
    }
    // Groups are nested: id, name, description, number of children, the complete children, and
    // after them the group's own accounting. That is why the block of Sales comes before the block
    // of the root.
    void MailGroup() {
        auto& b = m_out;
        b.I32(0);
        b.Str(""); // read as "Root"
        b.Str(""); // read as "Root Mail Group"
        b.I32(1);
        b.I32(0x12340001);
        b.Str("Sales");
        b.Str("Sales group");
        // Sales has no children, so its accounting follows directly.
        b.I32(0);
        MailGroupAccounting(false);
        MailGroupAccounting(true);
    }
    void POP3() {
        auto& b = m_out;
        b.Bool(true);
        b.Str("user@pop.example.org");
        b.Str("pop3pass");
        b.Bool(true); // Local
        b.F64(1.5);
        b.F64(2.5);
        b.Bool(true); // LeaveOnServer
        // The option grows from one byte to four at version 307. The values 2 and 1 differ, so the
        // expectation also shows which form was read.
        if (At(307))
            b.I32(2);
        else
            b.U8(1); // RecipientOption
        // In this order: filter enabled, delete unwanted mail, send message. All three are true,
        // so a mix-up among them would not show here.
        b.Bool(true);
        b.Bool(true);
        b.Bool(true);
        b.Str("From=spam");
        b.I32(15);    // Frequency
        b.Bool(true); // Routing
        // Zero in both forms, yet with different meanings: the old byte 0 must be read as option
        // 2, the four-byte 0 stays 0.
        if (At(283))
            b.I32(0);
        else
            b.U8(0); // RouteOption
        b.List({"a@example.org"});
        b.U8(1); // Error
        if (At(273))
            b.I32(4096);
        if (At(274)) {
            b.Bool(true);
            b.Str("summary@example.org");
        }
        // Comes after the fields of 273 and 274 although it shares its version with the wider
        // route option above: one version can change a record in two places.
        if (At(283))
            b.List({"To"});
        if (At(295)) {
            b.Bool(true);
            b.I32(9);
        }
    }
    // Type, caption, hint, image number and script lines. The record has no version tests of its
    // own; the whole bar is absent before 267.
    void Button() {
        auto& b = m_out;
        b.I32(1);
        b.Str("Caption");
        b.Str("Hint|Long hint");
        b.I32(12);
        b.List({"line1", "line2"});
    }
    void AutoScript() {
        auto& b = m_out;
        b.Bool(false);
        b.Str("Fixture script");
        b.Str("script.vlx");
        b.F64(42000.0);
        b.List({"x=1"});
        // Two separate flag bytes became one number at 305. With both old flags set the reader
        // must give kind 1, while the new form carries 3 directly.
        if (At(305)) {
            b.I32(3);
        } else {
            b.U8(1); // on message
            b.U8(1); // on schedule
        }
        b.Bool(true);
        b.Bool(true);
        b.Str("flt");
        b.I32(4);
        b.Bool(true);
        b.Bool(true);
        // The count comes before the events, and a field of the script itself follows them, so a
        // wrong event size would spoil that last flag too.
        b.I32(1); // one schedule event
        b.Bool(true);
        b.I32(4);    // Event: weekly
        b.I32(12);   // Day
        b.I32(0x22); // DaysOfWeek
        b.I32(6);    // Month
        b.I32(8);    // Hour
        b.I32(30);   // Minute
        // Events had no year before 269; the reader must then supply 1997.
        if (At(269))
            b.I32(2001);
        b.Bool(true); // IgnoreMissedSchedules
    }
    // The head shared by all services: enabled, firewall patterns, access mode, port, connection
    // limit and idle timeout. The port is a text here, and the caller passes a different one for
    // each kind.
    void Base(const std::string& port) {
        auto& b = m_out;
        b.Bool(false);
        b.List({"10.*"});
        b.I32(2);
        b.Str(port);
        b.I32(7);
        b.I32(33);
    }
    void Services() {
        auto& b = m_out;
        // Each entry is its kind number, the common head and a tail that depends on the kind.
        // Kinds 1, 4 and 7 have no tail and fall to the default branch.
        b.I32(8);
        for (int kind = 0; kind < 8; ++kind) {
            b.I32(kind);
            Base("p" + std::to_string(kind));
            switch (kind) {
            case 0:
                b.Bool(true);
                b.I32(2048);
                b.List({"big@example.org"});
                break;
            case 2:
                b.Bool(true);
                break;
            // The HTTP tail changed most often, and its fields follow their place in the record,
            // not their age: the pair of version 294 stands before the flag of 293.
            case 3:
                b.Bool(false);
                b.Bool(false);
                if (At(294)) {
                    b.Bool(false);
                    b.I32(5);
                }
                b.Bool(true);
                if (At(293))
                    b.Bool(false);
                // Services are written from version 290 on, so this embedded schedule has the
                // newer layout in every stream that contains it.
                Schedule();
                b.Str("/srv/www");
                b.List({"a=/b"});
                if (At(295)) {
                    b.Bool(true);
                    b.Str("up.example.org");
                    b.Str("3128");
                }
                if (At(296))
                    b.List({"*=*"});
                // Cache in pool, cache size and two further cache numbers, which came together in
                // 297.
                if (At(297)) {
                    b.Bool(true);
                    b.I32(1000);
                    b.I32(1);
                    b.I32(2);
                }
                if (At(303))
                    b.List({"*"});
                break;
            // Remote server and port, fallback mode, a schedule, then the alternate server and
            // port. The two pairs hold different texts so that swapped ones are noticed.
            case 5:
                b.Str("remote.example.org");
                b.Str("23");
                b.I32(1);
                Schedule();
                b.Str("alt.example.org");
                b.Str("24");
                break;
            case 6:
                b.Str("logpw");
                break;
            default:
                break;
            }
        }
    }
    // Writes ordinary users and the guest alike. Most texts are derived from the name: "fred"
    // gives "Desc fred", "pw-fred" and "/home/fred".
    void User(std::int32_t id, const std::string& name) {
        auto& b = m_out;
        b.I32(id);
        b.Str(name);
        b.Str("Desc " + name);
        b.Str("pw-" + name);
        b.List({"comp.*"});
        b.List({"local.*"});
        b.Str("/home/" + name);
        b.I32(0x41);
        if (At(294))
            b.List({"lang=en"});
    }
    void Report(int n) {
        auto& b = m_out;
        b.Bool(true);
        b.F64(n + 0.25);
        b.F64(n + 0.5);
        b.I32(n);
        b.Str("report" + std::to_string(n) + "@example.org");
    }

private:
    // The numbers at the line ends count the items in stream order. An item that a version lacks
    // leaves no gap or mark; it is simply not written, and its number is skipped.
    void Write() {
        auto& b = m_out;
        // The cast keeps the 32 bits, so the legacy marker, which does not fit a positive signed
        // number, is stored unchanged as 43 66 02 93.
        b.I32(static_cast<std::int32_t>(m_v));
        b.Str("fixture.example.org"); // 2
        b.Bool(true);                 // 3
        b.Str("access-pw");           // 4
        // An early position with a late version: in streams before 281 item 6 follows item 4
        // directly.
        if (At(281))
            b.I32(1);                  // 5
        b.Bool(true);                  // 6
        b.List({"alias.example.org"}); // 7
        b.Str("relay.example.org");    // 8
        b.Str("backup.example.org");   // 9
        b.F64(40000.5);                // 10
        b.I32(2);                      // 11
        b.Str("someone");              // 12
        b.Str("site.example.org");     // 13
        b.Bool(true);                  // 14
        b.Str("ISP");                  // 15
        b.Bool(true);                  // 16
        b.I32(2);                      // 17
        b.I32(30);                     // 18
        b.Bool(false);                 // 19
        b.Bool(false);                 // 20
        b.Bool(false);                 // 21
        b.Bool(true);                  // 22
        b.I32(7);                      // 23
        b.Bool(true);                  // 24
        Schedule();                    // 25
        // The number of timed schedules, followed by that many records. The automatic schedule
        // before it is a single record without a count.
        b.I32(1);                      // 26
        Schedule();
        b.I32(0x103);                    // 27
        b.List({"alpha", "postmaster"}); // 28
        Newsgroup("default");            // 29
        b.Str("news.example.org");       // 30
        b.Bool(true);                    // 31
        b.I32(2);                        // 32, stored out of order
        // Written last name first, while ExpectLoaded looks for AA.group at index 0; a reader that
        // kept the stream's order would fail there.
        Newsgroup("zz.group");
        Newsgroup("AA.group");
        // One finger client: account, three flags, time of the last query and last size. The flags
        // alternate, so a shift by one is visible.
        b.I32(1); // 33
        b.Str("user@finger.example.org");
        b.Bool(false);
        b.Bool(true);
        b.Bool(false);
        b.F64(38000.0);
        b.I32(123);
        b.I32(11);                      // 34
        b.I32(61);                      // 35
        b.List({"*@spam.example.org"}); // 36
        if (At(276))
            b.List({"rcpt@example.org"}); // 37
        // One byte, unlike most numbers around it; read as four bytes it would swallow the flag
        // and part of the text that follow.
        b.U8(0x45);                       // 38
        b.Bool(true);                     // 39
        b.Str("copies");                  // 40
        b.Bool(true);                     // 41
        b.Str("/var/log/vorlix.txt");     // 42
        b.Str("template");                // 43
        b.Bool(false);                    // 44
        b.Bool(false);                    // 45
        b.I32(4);                         // 46
        b.Str("ns.example.org");          // 47
        if (At(277))
            b.I32(20);   // 48
        b.Bool(false);   // 49
        b.Bool(true);    // 50
        b.I32(45);       // 51
        b.Bool(true);    // 52
        b.List({"a=b"}); // 53
        b.Bool(true);    // 54
        // The order of the letters is the order of the items: global, SMTP, POP3, NNTP, finger,
        // log. Each list has its own letter, so a swapped pair fails.
        for (const char* fw : {"g", "s", "p", "n", "f", "l"})
            b.List({std::string(fw) + ".*"}); // 55-60
        b.Str("barred");                      // 61
        b.Str("c:\\spool2");                  // 62
        b.Str("log-pw");                      // 63
        b.I32(2525);                          // 64
        b.I32(1110);                          // 65
        b.I32(1119);                          // 66
        b.I32(1079);                          // 67
        b.I32(6001);                          // 68
        // The HTTP port was put beside the other ports, well before the remaining items of version
        // 289, which stand near the end of the stream.
        if (At(289))
            b.I32(3128); // 69
        b.I32(77);       // 70
        b.I32(2);        // 71, stored out of order
        NewsHost("zeta.example.org");
        NewsHost("Alpha.example.org");
        b.List({"*@x=relay"});    // 72
        b.List({"*@y=local"});    // 73
        b.List({"ISP", "Other"}); // 74
        b.List({"u1", "u2"});     // 75
        b.List({"p1", "p2"});     // 76
        b.Bool(true);             // 77
        // Versions up to 258 and the legacy form end with item 77. Most of the later items are
        // appended from here on, though not strictly by version.
        if (At(259))
            MailGroup(); // 78
        if (At(260)) {
            b.Bool(true); // 79
            b.I32(1);     // 80
            POP3();
        }
        if (At(267)) {
            b.I32(1); // 81
            Button();
        }
        if (At(268)) {
            b.I32(1); // 82
            AutoScript();
        }
        // Log style, time synchronisation flag, time host and the flag for a local time host.
        if (At(270)) {
            b.I32(3);                  // 83
            b.Bool(true);              // 84
            b.Str("time.example.org"); // 85
            b.Bool(true);              // 86
        }
        if (At(278))
            b.I32(7); // 87
        if (At(282)) {
            b.I32(2048);   // 88
            b.Bool(false); // 89
        }
        // One number for each hour, 1 to 24. None is 0, the value expected when the grid is
        // absent, so a missed hour cannot pass as a read one.
        if (At(284))
            for (int h = 0; h < 24; ++h)
                b.I32(h + 1); // 90
        if (At(285))
            b.F64(41000.25); // 91
        if (At(288))
            b.I32(4); // 92
        if (At(289)) {
            b.Bool(false);              // 93
            b.Bool(false);              // 94
            b.Str("proxy.example.org"); // 95
        }
        if (At(290))
            Services(); // 96
        if (At(291)) {
            b.I32(1); // 97
            User(17, "fred");
        }
        // The guest is a single user record without a count. It stands between two items of
        // version 291, so streams from 291 to 297 go from the user list straight to the local
        // network.
        if (At(298))
            User(-1, "visitor"); // 98
        if (At(291))
            b.List({"192.168.*"}); // 99
        if (At(292)) {
            b.Bool(true);     // 100
            b.Str("archive"); // 101
            b.List({"rule"}); // 102
        }
        if (At(300)) {
            // The count of crawlers; the thirteen values after it belong to that single record.
            // The three cache numbers at the end of the block are separate items that share its
            // version.
            b.I32(1); // 103
            b.Str("job");
            b.Str("desc");
            b.Str("http://www.example.org/");
            b.I32(0x7F);
            b.I32(5);
            b.I32(50);
            b.List({"*"});
            b.I32(3);
            b.F64(43000.0);
            b.Str("proxy");
            b.Str("3128");
            b.I32(42);
            b.I32(1);
            b.I32(20);  // 104
            b.I32(100); // 105
            b.I32(24);  // 106
        }
        if (At(301))
            b.I32(3); // 107
        if (At(302)) {
            Report(1); // 108
            Report(2); // 109
            Report(3); // 110
        }
        if (At(303))
            b.I32(15); // 111
        if (At(304))
            b.Str("Fixture Server"); // 112
    }

    // Kept after writing because At is asked again by the expectations.
    std::uint32_t m_v;
    TBytes m_out;
};

// Checks a schedule written by TOldStream::Schedule.
inline void ExpectSchedule(const TSchedule& s, const TOldStream& f, const std::string& name) {
    SCOPED_TRACE("schedule " + name);
    EXPECT_EQ(s.m_Name, name);
    EXPECT_FALSE(s.m_Active);
    EXPECT_EQ(s.m_EventDay, 2);
    EXPECT_EQ(s.m_EventDayOfWeek, 0x3E);
    EXPECT_EQ(s.m_EventDayOfMonth, 15);
    EXPECT_EQ(s.m_EventTimeInMinutes, 90);
    // The old option byte 1 must come out as 1, the newer four-byte value as 2.
    EXPECT_EQ(s.m_Option, f.At(279) ? 2 : 1);
    // The version test itself is the expected value: the item is written as true, and its absence
    // reads as false. Many checks below use the same short form.
    EXPECT_EQ(s.m_Bounded, f.At(279));
    EXPECT_DOUBLE_EQ(s.m_BoundStart, f.At(279) ? 0.375 : 0.0);
    // An absent end means 23:59 as a fraction of a day: (23 * 60 + 59) / 1440 = 1439 / 1440, about
    // 0.9993.
    EXPECT_DOUBLE_EQ(s.m_BoundEnd, f.At(279) ? 0.7 : (23 * 60 + 59) / 1440.0);
    EXPECT_EQ(s.m_RASDialup, "Entry");
    EXPECT_TRUE(s.m_AutoCorrect);
    EXPECT_EQ(s.m_Retries, 5);
    EXPECT_TRUE(s.m_IfMail);
    EXPECT_TRUE(s.m_IfHPMail);
    EXPECT_EQ(s.m_IfOfflineMinumum, f.At(279));
    EXPECT_EQ(s.m_OfflineMinumumMinutes, f.At(279) ? 33 : 0);
    EXPECT_FALSE(s.m_EnablePOP3);
    EXPECT_FALSE(s.m_EnableNews);
    // The stored 3 and 4 are minutes before version 275 and are multiplied by 60. This limit has
    // no counterpart in the writer, which stores the same bytes either way.
    EXPECT_EQ(s.m_IdleTime, f.At(275) ? 3 : 180);
    EXPECT_EQ(s.m_ForceTime, f.At(275) ? 4 : 240);
}

inline void ExpectNewsgroup(const TConfigNewsgroup& g, const TOldStream& f,
                            const std::string& name) {
    SCOPED_TRACE("newsgroup " + name);
    EXPECT_EQ(g.m_Name, name);
    EXPECT_EQ(g.m_NewsHost, "news.example.org");
    EXPECT_TRUE(g.m_OverrideDefaults);
    EXPECT_DOUBLE_EQ(g.m_LastCollection, 35000.0);
    EXPECT_EQ(g.m_CutoffAge, 10);
    EXPECT_EQ(g.m_CutoffSize, 500);
    EXPECT_EQ(g.m_StorageTime, 14);
    EXPECT_FALSE(g.m_SubscriptionActive);
    EXPECT_EQ(g.m_LastNumber, 42);
    EXPECT_DOUBLE_EQ(g.m_Created, 36000.0);
    EXPECT_EQ(g.m_NGMailGateways, TConfigLines{"gw@example.org"});
    EXPECT_EQ(g.m_Options, 5);
    // Absent before 266, when the reader gives 2; the written 1 is chosen to differ from that.
    EXPECT_EQ(g.m_Priority, f.At(266) ? 1 : 2);
    EXPECT_DOUBLE_EQ(g.m_LastNewsExpiry, f.At(280) ? 37000.0 : 0.0);
    EXPECT_EQ(g.m_ServerNumber, f.At(286) ? 999 : 0);
    EXPECT_EQ(g.m_Filter, f.At(304) ? "Subject=x" : "");
}

inline void ExpectNewsHost(const TConfigNewsHost& h, const TOldStream& f, const std::string& name) {
    SCOPED_TRACE("news host " + name);
    EXPECT_EQ(h.m_Name, name);
    EXPECT_EQ(h.m_Username, "newsuser");
    EXPECT_EQ(h.m_Password, "newspass");
    EXPECT_FALSE(h.m_Active);
    EXPECT_EQ(h.m_MaxThreads, 4);
    EXPECT_EQ(h.m_AuthType, 1);
    EXPECT_FALSE(h.m_GroupList);
    // All six fields of version 260 are checked against their absent values. Frequency and
    // attempts then read 180 and 10, not zero.
    EXPECT_EQ(h.m_Frequency, f.At(260) ? 60 : 180);
    EXPECT_EQ(h.m_LAN, f.At(260));
    EXPECT_EQ(h.m_Attempts, f.At(260) ? 3 : 10);
    EXPECT_EQ(h.m_Error, f.At(260) ? 2 : 0);
    EXPECT_DOUBLE_EQ(h.m_LastAttempt, f.At(260) ? 39000.0 : 0.0);
    EXPECT_DOUBLE_EQ(h.m_LastCollection, f.At(260) ? 39001.0 : 0.0);
    EXPECT_EQ(h.m_CollectionMethod, f.At(287) ? 2 : 0);
    // Not part of the stream: a host that has just been loaded must not count as being collected.
    EXPECT_FALSE(h.m_Collecting.Get());
}

inline void ExpectMailGroups(const TMailGroup& root, const TOldStream& f) {
    SCOPED_TRACE("mail groups");
    EXPECT_EQ(root.m_Id, 0);
    EXPECT_EQ(root.m_Name, "Root");
    EXPECT_EQ(root.m_Description, "Root Mail Group");
    EXPECT_FALSE(root.m_EnableAccounting); // never for the root
    // Without the item there is just the root of a new configuration, and nothing below applies to
    // it. Its warning is 0, whereas a group read from a stream without that field gets 90.
    if (!f.At(259)) {
        EXPECT_TRUE(root.Children().empty());
        EXPECT_EQ(root.m_Warning, 0); // the root of a new configuration
        return;
    }
    EXPECT_EQ(root.m_ReportTo, f.At(262) ? "root-report" : "");
    ASSERT_EQ(root.Children().size(), 1u);
    const TMailGroup& g = *root.Children()[0];
    EXPECT_EQ(g.m_Id, 0x12340001);
    EXPECT_EQ(g.m_Name, "Sales");
    EXPECT_EQ(g.m_Description, "Sales group");
    // Parent links are not stored; the reader has to set them while it builds the tree, and the
    // link must lead to this very root object.
    EXPECT_EQ(g.Parent().get(), &root);
    // One flag for the whole accounting block, whose fields came together. The last three checks
    // use 265 instead, so versions 262 to 264 test a block that is present in part.
    const bool acc = f.At(262);
    EXPECT_FALSE(g.m_InheritAccounting);
    EXPECT_EQ(g.m_EnableAccounting, acc);
    EXPECT_EQ(g.m_AccountingPeriod, acc ? 2 : 0);
    EXPECT_DOUBLE_EQ(g.m_NextPeriod, acc ? 40001.0 : 0.0);
    EXPECT_EQ(g.m_SendReport, acc);
    EXPECT_EQ(g.m_ReportTo, acc ? "boss" : "");
    EXPECT_EQ(g.m_EnableSendLimit, acc);
    EXPECT_EQ(g.m_SendLimitMessages, acc ? 10 : 0);
    EXPECT_EQ(g.m_SendLimitVolume, acc ? 1000 : 0);
    EXPECT_EQ(g.m_SendLimitMessageSize, acc ? 500 : 0);
    EXPECT_EQ(g.m_EnableMailboxLimit, acc);
    EXPECT_EQ(g.m_MailboxLimit, acc ? 99999 : 0);
    EXPECT_DOUBLE_EQ(g.m_LastPeriod, f.At(265) ? 40002.0 : 0.0);
    EXPECT_EQ(g.m_SendWarning, f.At(265));
    EXPECT_EQ(g.m_Warning, f.At(265) ? 80 : 90);
}

inline void ExpectPOP3(const std::vector<std::shared_ptr<TConfigPOP3>>& list, const TOldStream& f) {
    SCOPED_TRACE("POP3 accounts");
    if (!f.At(260)) {
        EXPECT_TRUE(list.empty());
        return;
    }
    ASSERT_EQ(list.size(), 1u);
    const TConfigPOP3& p = *list[0];
    EXPECT_TRUE(p.m_Active);
    EXPECT_EQ(p.m_Account, "user@pop.example.org");
    EXPECT_EQ(p.m_Password, "pop3pass");
    EXPECT_TRUE(p.m_Local);
    EXPECT_DOUBLE_EQ(p.m_LastAttempt, 1.5);
    EXPECT_DOUBLE_EQ(p.m_LastCollection, 2.5);
    EXPECT_TRUE(p.m_LeaveOnServer);
    EXPECT_EQ(p.m_RecipientOption, f.At(307) ? 2 : 1);
    EXPECT_TRUE(p.m_EnableFilter);
    EXPECT_TRUE(p.m_DeleteUnwantedMail);
    EXPECT_TRUE(p.m_SendMessage);
    EXPECT_EQ(p.m_Filter, "From=spam");
    EXPECT_EQ(p.m_Frequency, 15);
    EXPECT_TRUE(p.m_Routing);
    // The old byte 0 maps to 2, the newer number 0 stays 0. The difference comes from the reader's
    // conversion, not from the values written.
    EXPECT_EQ(p.m_RouteOption, f.At(283) ? 0 : 2);
    EXPECT_EQ(p.m_Recipients, TConfigLines{"a@example.org"});
    EXPECT_EQ(p.m_Error, 1);
    EXPECT_EQ(p.m_FilterSize, f.At(273) ? 4096 : 2097152);
    EXPECT_EQ(p.m_SendSummary, f.At(274));
    EXPECT_EQ(p.m_SummaryTo, f.At(274) ? "summary@example.org" : "");
    // The whole conditional is in parentheses so that the commas inside the braces do not split
    // the macro's arguments.
    EXPECT_EQ(p.m_RcptFields,
              (f.At(283) ? TConfigLines{"To"} : TConfigLines{"To", "CC", "X-ApparentlyTo"}));
    EXPECT_EQ(p.m_AutoDelete, f.At(295));
    EXPECT_EQ(p.m_AutoDeleteDays, f.At(295) ? 9 : 0);
}

inline void ExpectAutoScripts(const std::vector<std::shared_ptr<TAutoScript>>& list,
                              const TOldStream& f) {
    SCOPED_TRACE("automatic scripts");
    if (!f.At(268)) {
        EXPECT_TRUE(list.empty());
        return;
    }
    ASSERT_EQ(list.size(), 1u);
    const TAutoScript& a = *list[0];
    EXPECT_FALSE(a.m_Active);
    EXPECT_EQ(a.m_Description, "Fixture script");
    EXPECT_EQ(a.m_Script, "script.vlx");
    EXPECT_DOUBLE_EQ(a.m_LastExec, 42000.0);
    EXPECT_EQ(a.m_Property, TConfigLines{"x=1"});
    // The stream before 305 has both the message and the schedule flag set, and this combination
    // is expected as kind 1.
    EXPECT_EQ(a.m_TriggerKind, f.At(305) ? 3 : 1);
    EXPECT_TRUE(a.m_DisableAfterExec);
    EXPECT_TRUE(a.m_EnableFilter);
    EXPECT_EQ(a.m_Filter, "flt");
    EXPECT_EQ(a.m_ExecWhen, 4);
    EXPECT_TRUE(a.m_Asynchronous);
    EXPECT_TRUE(a.m_Handoff);
    ASSERT_EQ(a.m_Schedules.size(), 1u);
    const TScheduleEvent& e = a.m_Schedules[0];
    EXPECT_TRUE(e.m_Active);
    EXPECT_EQ(e.m_Event, 4);
    EXPECT_EQ(e.m_Day, 12);
    EXPECT_EQ(e.m_DaysOfWeek, 0x22);
    EXPECT_EQ(e.m_Month, 6);
    EXPECT_EQ(e.m_Hour, 8);
    EXPECT_EQ(e.m_Minute, 30);
    EXPECT_EQ(e.m_Year, f.At(269) ? 2001 : 1997);
    EXPECT_TRUE(a.m_IgnoreMissedSchedules);
}

inline void ExpectServices(const TServiceList& list, const TOldStream& f) {
    SCOPED_TRACE("services");
    // Without a stored list the reader supplies three services: SMTP, POP3 and NNTP. The expected
    // port is the standard "25", not the 2525 written as item 64.
    if (!f.At(290)) {
        ASSERT_EQ(list.m_Items.size(), 3u);
        EXPECT_EQ(list.m_Items[0]->Kind(), kServiceSMTP);
        EXPECT_EQ(list.m_Items[1]->Kind(), kServicePOP3);
        EXPECT_EQ(list.m_Items[2]->Kind(), kServiceNNTP);
        EXPECT_EQ(list.m_Items[0]->m_Port, "25");
        return;
    }
    ASSERT_EQ(list.m_Items.size(), 8u);
    for (int kind = 0; kind < 8; ++kind) {
        // The position equals the kind because the writer stores the kinds 0 to 7 in order and the
        // reader is expected to keep that order.
        const TServiceConfig& c = *list.m_Items[static_cast<std::size_t>(kind)];
        SCOPED_TRACE("kind " + std::to_string(kind));
        EXPECT_EQ(c.Kind(), kind);
        EXPECT_FALSE(c.m_Enabled);
        EXPECT_EQ(c.m_Firewall.m_Patterns, TConfigLines{"10.*"});
        EXPECT_EQ(c.m_AccessMode, 2);
        EXPECT_EQ(c.m_Port, "p" + std::to_string(kind));
        EXPECT_EQ(c.m_ConnectionLimit, 7);
        EXPECT_EQ(c.m_IdleTimeout, 33);
        // Both ids are set by the reader, as the stream holds neither; after loading they have to
        // be equal.
        EXPECT_EQ(c.m_IdentityId, c.m_VersionId);
    }
    // A cast to a reference throws std::bad_cast when the object has another type, so a service
    // created with the wrong class ends the test instead of being misread.
    const auto& smtp = dynamic_cast<const TSMTPServiceConfig&>(*list.m_Items[0]);
    EXPECT_TRUE(smtp.m_LargeMessageSafety);
    EXPECT_EQ(smtp.m_SizeLimitKB, 2048);
    EXPECT_EQ(smtp.m_WhiteList, TConfigLines{"big@example.org"});
    EXPECT_TRUE(dynamic_cast<const TNNTPServiceConfig&>(*list.m_Items[2]).m_UserAuthentication);
    const auto& http = dynamic_cast<const THTTPServiceConfig&>(*list.m_Items[3]);
    EXPECT_FALSE(http.m_ProxyService);
    EXPECT_FALSE(http.m_ProxyMayDial);
    // Written as false and absent as true, so the expected value is the negated version test. The
    // web administration flag below follows the same pattern with its own version.
    EXPECT_EQ(http.m_ConditionalDialup, !f.At(294));
    EXPECT_EQ(http.m_SecurityTimeout, f.At(294) ? 5 : 20);
    EXPECT_TRUE(http.m_WWWServer);
    EXPECT_EQ(http.m_WebAdministration, !f.At(293));
    ExpectSchedule(http.m_Schedule, f, "HTTP Proxy");
    EXPECT_EQ(http.m_ServerRoot, "/srv/www");
    EXPECT_EQ(http.m_Aliases, TConfigLines{"a=/b"});
    EXPECT_EQ(http.m_UpstreamLink, f.At(295));
    EXPECT_EQ(http.m_UpstreamHost, f.At(295) ? "up.example.org" : "");
    EXPECT_EQ(http.m_UpstreamPort, f.At(295) ? "3128" : "8080");
    EXPECT_EQ(http.m_OutgoingFirewall, f.At(296) ? TConfigLines{"*=*"} : TConfigLines{});
    EXPECT_EQ(http.m_CacheInPool, f.At(297));
    EXPECT_EQ(http.m_CacheSize, f.At(297) ? 1000 : 5242880);
    EXPECT_EQ(http.m_CacheNumber1, f.At(297) ? 1 : 24);
    EXPECT_EQ(http.m_CacheNumber2, f.At(297) ? 2 : 48);
    // A stored list replaces the default completely: from 303 on just "*" remains, without the
    // exclusions.
    EXPECT_EQ(http.m_CacheFileTypes,
              (f.At(303) ? TConfigLines{"*"}
                         : TConfigLines{"*", "~*.exe", "~*.zip", "~*.arj", "~*.tgz", "~*.gzip"}));
    const auto& tunnel = dynamic_cast<const TProxyServiceConfig&>(*list.m_Items[5]);
    EXPECT_EQ(tunnel.m_RemoteServer, "remote.example.org");
    EXPECT_EQ(tunnel.m_RemotePort, "23");
    EXPECT_EQ(tunnel.m_FallbackMode, 1);
    ExpectSchedule(tunnel.m_Schedule, f, "TCP/IP Proxy");
    EXPECT_EQ(tunnel.m_AlternateServer, "alt.example.org");
    EXPECT_EQ(tunnel.m_AlternatePort, "24");
    EXPECT_EQ(dynamic_cast<const TLogServiceConfig&>(*list.m_Items[6]).m_Password, "logpw");
}

inline void ExpectUser(const TConfigUser& u, const TOldStream& f, std::int32_t id,
                       const std::string& name) {
    SCOPED_TRACE("user " + name);
    EXPECT_EQ(u.m_Id, id);
    EXPECT_EQ(u.m_Name, name);
    EXPECT_EQ(u.m_Description, "Desc " + name);
    EXPECT_EQ(u.m_Password, "pw-" + name);
    EXPECT_EQ(u.m_ReadGroups, TConfigLines{"comp.*"});
    EXPECT_EQ(u.m_PostGroups, TConfigLines{"local.*"});
    EXPECT_EQ(u.m_Homepages, "/home/" + name);
    EXPECT_EQ(u.m_Privileges, 0x41);
    // The two versions give different lists, so a loss of the preferences cannot pass for a
    // correct empty list.
    EXPECT_EQ(u.m_Prefs, f.At(294) ? TConfigLines{"lang=en"} : TConfigLines{});
}

inline void ExpectReport(const TEventReport& r, const TOldStream& f, int n) {
    SCOPED_TRACE("report " + std::to_string(n));
    if (!f.At(302)) {
        EXPECT_FALSE(r.m_Enabled);
        // The absent period is 7, which none of the reports 1 to 3 has as its written value.
        EXPECT_EQ(r.m_Period, 7);
        EXPECT_EQ(r.m_Recipient, "");
        return;
    }
    EXPECT_TRUE(r.m_Enabled);
    EXPECT_DOUBLE_EQ(r.m_LastSent, n + 0.25);
    EXPECT_DOUBLE_EQ(r.m_NextDue, n + 0.5);
    EXPECT_EQ(r.m_Period, n);
    EXPECT_EQ(r.m_Recipient, "report" + std::to_string(n) + "@example.org");
}

// Every item of a stream written by TOldStream, as the reader must give it back.
inline void ExpectLoaded(const TConfigStreamData& d, const TOldStream& f) {
    EXPECT_EQ(d.m_LocalHost, "fixture.example.org");
    EXPECT_TRUE(d.m_RestrictAccess);
    EXPECT_EQ(d.m_AccessPassword, "access-pw");
    EXPECT_EQ(d.m_NetworkOption, f.At(281) ? 1 : 0);
    EXPECT_TRUE(d.m_DescriptiveNames);
    EXPECT_EQ(d.m_Aliases, TConfigLines{"alias.example.org"});
    EXPECT_EQ(d.m_RemoteSMTP, "relay.example.org");
    EXPECT_EQ(d.m_BackupSMTP, "backup.example.org");
    EXPECT_DOUBLE_EQ(d.m_LastDispatch, 40000.5);
    EXPECT_EQ(d.m_BounceOption, 2);
    EXPECT_EQ(d.m_BounceUser, "someone");
    EXPECT_EQ(d.m_BounceSite, "site.example.org");
    EXPECT_TRUE(d.m_EnableRemoteAccess);
    EXPECT_EQ(d.m_RASEntry, "ISP");
    EXPECT_TRUE(d.m_RASAutoDisconnect);
    // The conversion of the schedules holds for the server's own times too: before 275 the stored
    // 2 and 30 minutes become 120 and 1800.
    EXPECT_EQ(d.m_RASDisconnectTime, f.At(275) ? 2 : 120);
    EXPECT_EQ(d.m_RASForceDisconnectTime, f.At(275) ? 30 : 1800);
    EXPECT_FALSE(d.m_RASAutoMail);
    EXPECT_FALSE(d.m_RASAutoFinger);
    EXPECT_FALSE(d.m_RASAutoPOP3);
    EXPECT_TRUE(d.m_RASAutoNews);
    EXPECT_EQ(d.m_RASRedialCount, 7);
    EXPECT_TRUE(d.m_RASScheduleEnable);
    ASSERT_TRUE(d.m_AutoSchedule);
    ExpectSchedule(*d.m_AutoSchedule, f, "Automatic");
    ASSERT_EQ(d.m_RASSchedules.size(), 1u);
    ExpectSchedule(*d.m_RASSchedules[0], f, "Timed");
    EXPECT_EQ(d.m_LoggingLevel, 0x103);
    EXPECT_EQ(d.m_MailslotNames, (TConfigLines{"alpha", "postmaster"}));
    ASSERT_TRUE(d.m_NewsgroupDefault);
    ExpectNewsgroup(*d.m_NewsgroupDefault, f, "default");
    EXPECT_EQ(d.m_NNTPDefaultHost, "news.example.org");
    EXPECT_TRUE(d.m_NNTPActive);
    ASSERT_EQ(d.m_Newsgroups.size(), 2u); // sorted by name after reading
    ExpectNewsgroup(*d.m_Newsgroups[0], f, "AA.group");
    ExpectNewsgroup(*d.m_Newsgroups[1], f, "zz.group");
    ASSERT_EQ(d.m_FingerClients.size(), 1u);
    EXPECT_EQ(d.m_FingerClients[0]->m_Account, "user@finger.example.org");
    EXPECT_FALSE(d.m_FingerClients[0]->m_Automatic);
    EXPECT_TRUE(d.m_FingerClients[0]->m_RecordChanges);
    EXPECT_FALSE(d.m_FingerClients[0]->m_AutoDisplay);
    EXPECT_DOUBLE_EQ(d.m_FingerClients[0]->m_LastFinger, 38000.0);
    EXPECT_EQ(d.m_FingerClients[0]->m_LastSize, 123);
    EXPECT_EQ(d.m_RASPOP3Granularity, 11);
    EXPECT_EQ(d.m_RASNewsGranularity, 61);
    EXPECT_EQ(d.m_Barring, TConfigLines{"*@spam.example.org"});
    EXPECT_EQ(d.m_BarringRcpt, f.At(276) ? TConfigLines{"rcpt@example.org"} : TConfigLines{});
    EXPECT_EQ(d.m_AutoStart, 0x45);
    EXPECT_TRUE(d.m_OutgoingForward);
    EXPECT_EQ(d.m_OutgoingForwardUser, "copies");
    EXPECT_TRUE(d.m_LogToFile);
    EXPECT_EQ(d.m_LogFilename, "/var/log/vorlix.txt");
    EXPECT_EQ(d.m_NewMailboxTemplate, "template");
    EXPECT_FALSE(d.m_RASShowStatus);
    EXPECT_FALSE(d.m_RASQueryConnection);
    EXPECT_EQ(d.m_MXOption, 4);
    EXPECT_EQ(d.m_MXHost, "ns.example.org");
    EXPECT_EQ(d.m_MXTTL, f.At(277) ? 20 : 10);
    EXPECT_FALSE(d.m_RASWarnMissedSchedules);
    EXPECT_TRUE(d.m_RASAutoConnectToDeliver);
    EXPECT_EQ(d.m_RASAutoDeliverMinutes, 45);
    EXPECT_TRUE(d.m_RASAutoDeliverHP);
    EXPECT_EQ(d.m_Rewriting, TConfigLines{"a=b"});
    EXPECT_TRUE(d.m_FWEnable);
    EXPECT_EQ(d.m_FWGlobal, TConfigLines{"g.*"});
    EXPECT_EQ(d.m_FWSMTP, TConfigLines{"s.*"});
    EXPECT_EQ(d.m_FWPOP3, TConfigLines{"p.*"});
    EXPECT_EQ(d.m_FWNNTP, TConfigLines{"n.*"});
    EXPECT_EQ(d.m_FWFinger, TConfigLines{"f.*"});
    EXPECT_EQ(d.m_FWLog, TConfigLines{"l.*"});
    EXPECT_EQ(d.m_SenderBarringMessage, "barred");
    EXPECT_EQ(d.m_KA9QGatewayDirectory, "c:\\spool2");
    EXPECT_EQ(d.m_LogServicePassword, "log-pw");
    EXPECT_EQ(d.m_SMTPPort, 2525);
    EXPECT_EQ(d.m_POP3Port, 1110);
    EXPECT_EQ(d.m_NNTPPort, 1119);
    EXPECT_EQ(d.m_FingerPort, 1079);
    EXPECT_EQ(d.m_LogPort, 6001);
    // The single port that can be absent; 8080 is expected before 289, while the other ports are
    // in every version.
    EXPECT_EQ(d.m_HTTPPort, f.At(289) ? 3128 : 8080);
    EXPECT_EQ(d.m_SerialCounter, 77);
    ASSERT_EQ(d.m_NewsHosts.size(), 2u); // sorted by name, ignoring case
    ExpectNewsHost(*d.m_NewsHosts[0], f, "Alpha.example.org");
    ExpectNewsHost(*d.m_NewsHosts[1], f, "zeta.example.org");
    EXPECT_EQ(d.m_RoutingTable, TConfigLines{"*@x=relay"});
    EXPECT_EQ(d.m_LocalRoutingTable, TConfigLines{"*@y=local"});
    EXPECT_EQ(d.m_RASEntries, (TConfigLines{"ISP", "Other"}));
    EXPECT_EQ(d.m_RASUserNames, (TConfigLines{"u1", "u2"}));
    EXPECT_EQ(d.m_RASPasswords, (TConfigLines{"p1", "p2"}));
    EXPECT_TRUE(d.m_RASAutoCorrect);
    ASSERT_TRUE(d.m_MailGroupRoot);
    ExpectMailGroups(*d.m_MailGroupRoot, f);
    EXPECT_EQ(d.m_POP3Enable, f.At(260)); // absent from old streams: false
    ExpectPOP3(d.m_POP3Accounts, f);
    if (f.At(267)) {
        ASSERT_EQ(d.m_ButtonBar.size(), 1u);
        EXPECT_EQ(d.m_ButtonBar[0]->m_ButtonType, 1);
        EXPECT_EQ(d.m_ButtonBar[0]->m_Caption, "Caption");
        EXPECT_EQ(d.m_ButtonBar[0]->m_Hint, "Hint|Long hint");
        EXPECT_EQ(d.m_ButtonBar[0]->m_Image, 12);
        EXPECT_EQ(d.m_ButtonBar[0]->m_Script, (TConfigLines{"line1", "line2"}));
    } else {
        // A reader must fill in the default bar when the item is absent. The count and the first
        // caption are enough to tell it from the single button of the fixture.
        ASSERT_EQ(d.m_ButtonBar.size(), 14u); // the default bar
        EXPECT_EQ(d.m_ButtonBar[0]->m_Caption, "Server");
    }
    ExpectAutoScripts(d.m_AutoScripts, f);
    EXPECT_EQ(d.m_LogStyle, f.At(270) ? 3 : 0);
    EXPECT_EQ(d.m_SyncTime, f.At(270));
    EXPECT_EQ(d.m_TimeHost, f.At(270) ? "time.example.org" : kDefaultTimeHost);
    EXPECT_EQ(d.m_TimeHostLocal, f.At(270));
    EXPECT_EQ(d.m_AFSCacheCount, f.At(278) ? 7 : 5);
    EXPECT_EQ(d.m_MaximumMessageSize, f.At(282) ? 2048 : 1024);
    // Another item written as false whose absence reads as true; the two HTTP flags below are
    // expected in the same way.
    EXPECT_EQ(d.m_BreakIntoPartials, !f.At(282));
    ASSERT_TRUE(d.m_NetworkSync);
    for (int h = 0; h < 24; ++h)
        EXPECT_EQ(d.m_NetworkSync->m_Grid[static_cast<std::size_t>(h)],
                  f.At(284) ? static_cast<std::uint32_t>(h + 1) : 0u);
    if (f.At(285)) {
        EXPECT_DOUBLE_EQ(d.m_ReservedDate, 41000.25);
    } else {
        // Only a lower bound can be tested, because the value depends on when the test runs.
        EXPECT_GT(d.m_ReservedDate, 40000.0); // the time of loading
    }
    EXPECT_EQ(d.m_MaxDeliveryThreads, f.At(288) ? 4 : 10);
    EXPECT_EQ(d.m_HTTPCauseDialup, !f.At(289));
    EXPECT_EQ(d.m_HTTPUseProxy, !f.At(289));
    EXPECT_EQ(d.m_HTTPProxyHost, f.At(289) ? "proxy.example.org" : "");
    ASSERT_TRUE(d.m_ServiceList);
    ExpectServices(*d.m_ServiceList, f);
    if (f.At(291)) {
        ASSERT_EQ(d.m_Users.size(), 1u);
        ExpectUser(*d.m_Users[0], f, 17, "fred");
    } else {
        // Without a user list the reader creates one administrator with id 0, an empty password
        // and privileges -1, that is all bits set.
        ASSERT_EQ(d.m_Users.size(), 1u);
        EXPECT_EQ(d.m_Users[0]->m_Id, 0);
        EXPECT_EQ(d.m_Users[0]->m_Name, "admin");
        EXPECT_EQ(d.m_Users[0]->m_Privileges, -1);
        EXPECT_EQ(d.m_Users[0]->m_Password, "");
    }
    ASSERT_TRUE(d.m_GuestUser);
    if (f.At(298)) {
        ExpectUser(*d.m_GuestUser, f, -1, "visitor");
    } else {
        // The guest keeps the id -1 in both cases; name and privileges show whether the record was
        // read or made by default.
        EXPECT_EQ(d.m_GuestUser->m_Id, -1);
        EXPECT_EQ(d.m_GuestUser->m_Name, "anonymous");
        EXPECT_EQ(d.m_GuestUser->m_Privileges, 0);
        EXPECT_TRUE(d.m_GuestUser->m_PostGroups.empty());
    }
    EXPECT_EQ(d.m_LocalNetwork, f.At(291) ? TConfigLines{"192.168.*"} : TConfigLines{});
    EXPECT_EQ(d.m_ForwardIncoming, f.At(292));
    EXPECT_EQ(d.m_ForwardIncomingTo, f.At(292) ? "archive" : "");
    EXPECT_EQ(d.m_MailSortingRules, f.At(292) ? TConfigLines{"rule"} : TConfigLines{});
    if (f.At(300)) {
        ASSERT_EQ(d.m_Crawlers.size(), 1u);
        const TConfigCrawler& c = *d.m_Crawlers[0];
        EXPECT_EQ(c.m_Name, "job");
        EXPECT_EQ(c.m_Description, "desc");
        EXPECT_EQ(c.m_RootURL, "http://www.example.org/");
        EXPECT_EQ(c.m_CrawlOptions, 0x7F);
        EXPECT_EQ(c.m_Depth, 5);
        EXPECT_EQ(c.m_FileCount, 50);
        EXPECT_EQ(c.m_URLMasks, TConfigLines{"*"});
        EXPECT_EQ(c.m_Frequency, 3);
        EXPECT_DOUBLE_EQ(c.m_LastUpdate, 43000.0);
        EXPECT_EQ(c.m_ProxyHost, "proxy");
        EXPECT_EQ(c.m_ProxyPort, "3128");
        EXPECT_EQ(c.m_UserOwner, 42);
        EXPECT_EQ(c.m_Visibility, 1);
        // A running state that is not in the stream, so it must start from zero after loading.
        EXPECT_EQ(c.m_RunningCount.Get(), 0);
    } else {
        EXPECT_TRUE(d.m_Crawlers.empty());
    }
    // These three come with the crawlers but are plain items, so they have values of their own
    // when absent and are checked outside the branch above.
    EXPECT_EQ(d.m_WebCacheSize, f.At(300) ? 20 : 10);
    EXPECT_EQ(d.m_WebCacheOfflineHours, f.At(300) ? 100 : 99999);
    EXPECT_EQ(d.m_WebCacheOnlineHours, f.At(300) ? 24 : 48);
    EXPECT_EQ(d.m_MaxCrawlers, f.At(301) ? 3 : 5);
    ExpectReport(*d.m_BarringReport, f, 1);
    ExpectReport(*d.m_DialupReport, f, 2);
    ExpectReport(*d.m_DeliveryReport, f, 3);
    EXPECT_EQ(d.m_MaxHops, f.At(303) ? 15 : 10);
    // The last item of the stream. Any wrong width before it would shift this text, so a correct
    // name also confirms that the reader stayed in step to the end. The absent name is built from
    // the first label of the host, fixture.example.org.
    EXPECT_EQ(d.m_ServerName, f.At(304) ? "Fixture Server" : "Fixture Mail Server");
}

} // namespace vorlix::storage::fixture
