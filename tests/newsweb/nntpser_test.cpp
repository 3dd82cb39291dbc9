// nntpser_test.cpp - the NNTP session on loopback sockets against newsgroups in a temporary
// database with the mail side running: the parsers (dates, times, ranges, command lines) as
// tables; a dialogue through the edge cases that matter, fed whole and in pieces of 1, 2, 3 and
// 7 bytes; stored articles coming back byte for byte by number and identifier; POST (dots,
// long lines, 8-bit text, the added header fields, the gateway mail, a lost connection, an
// article too large, a post without the right); searches across groups; logins, the
// authentication flag and the login guard; what the log shows; the count of active
// newsreaders; sessions reading and posting at once; random command streams.
#include "newsweb/nntpser.h"

#include "mail/localdelivery.h"
#include "platform/net.h"
#include "platform/process.h"
#include "runtime/logging.h"
#include "runtime/loginguard.h"
#include "runtime/serverobjects.h"
#include "runtime/sockthr.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/confignews.h"
#include "storage/dates.h"
#include "storage/datetime.h"
#include "storage/mailbase.h"
#include "storage/misc.h"
#include "storage/msgs.h"
#include "storage/queuefile.h"
#include "storage/services.h"
#include "tests/mail/routertestsupport.h"
#include "tests/support/lineclient.h"
#include "tests/support/lines.h"

#include "nntp_fuzz_input.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vorlix::newsweb {
namespace {

using namespace std::chrono_literals;
using mail::test::kHost;
using mail::test::TLogMark;
using platform::TSocket;
using platform::TSocketAddress;
using storage::TDateTime;

// ---- the parsers ------------------------------------------------------------------------------

TEST(NNTPParsers, DatesAndTimes) {
    // The six numbers are compared only when valid is true. A refused row carries zeros as
    // padding.
    struct Case {
        const char* date;
        const char* time;
        bool valid;
        int year, month, day, hour, minute, second;
    };
    // The two-digit years turn at 50: "49" is read as 2049 and "50" as 1950. Single fields are
    // forced into range before the date is checked as a whole, so day 45 becomes 28 and is
    // accepted, while day 31 passes that step unchanged and is then refused in February. An hour
    // or minute out of range is refused, not moved.
    const Case cases[] = {
        {"000101", "000000", true, 2000, 1, 1, 0, 0, 0},
        {"990101", "235959", true, 1999, 1, 1, 23, 59, 59},
        {"491231", "120000", true, 2049, 12, 31, 12, 0, 0},
        {"500101", "000000", true, 1950, 1, 1, 0, 0, 0},
        {"990145", "000000", true, 1999, 1, 28, 0, 0, 0},  // a day of 32 or more is 28
        {"991332", "000000", true, 1999, 12, 28, 0, 0, 0}, // a month above 12 is 12
        {"990000", "000000", true, 1999, 1, 1, 0, 0, 0},   // below 1 is 1
        {"99xx01", "0a0000", true, 1999, 1, 1, 0, 0, 0},   // no number counts as 0
        {"20240229", "010203", true, 2024, 2, 29, 1, 2, 3},
        {"12345", "12345", true, 1980, 1, 1, 0, 0, 0}, // too short: the defaults
        {"010231", "000000", false, 0, 0, 0, 0, 0, 0}, // 31 February
        {"000101", "250000", false, 0, 0, 0, 0, 0, 0}, // hour 25
        {"000101", "006100", false, 0, 0, 0, 0, 0, 0}, // minute 61
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " " + c.time);
        TDateTime moment = 0;
        // The third argument is the text searched for "GMT". It is empty here, so the moment comes
        // back as written, with no shift between time zones.
        ASSERT_EQ(nntp::ParseNNTPMoment(c.date, c.time, "", moment), c.valid);
        if (!c.valid)
            continue;
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
        storage::DecodeDate(moment, year, month, day);
        storage::DecodeTime(moment, hour, minute, second, msec);
        // Comparing the six fields as one list prints the whole date and time on a mismatch.
        // Milliseconds are left out because the commands have no place for them.
        EXPECT_EQ(std::vector<int>({year, month, day, hour, minute, second}),
                  std::vector<int>({c.year, c.month, c.day, c.hour, c.minute, c.second}));
    }
    // "GMT" anywhere moves a universal time to local time.
    TDateTime local = 0;
    TDateTime universal = 0;
    // Both calls get the same date and time and differ only in the word at the end of the full
    // text, so the difference of the two results is the shift that the word causes. It is written
    // in small letters to show that case does not matter.
    ASSERT_TRUE(nntp::ParseNNTPMoment("200601", "120000", "200601 120000", local));
    ASSERT_TRUE(nntp::ParseNNTPMoment("200601", "120000", "200601 120000 gmt", universal));
    // TDateTime counts in days, so the tolerance of 1.0 / 86400 is one second. It is needed
    // because Now and NowUTC are read one after the other.
    EXPECT_NEAR(universal - local, storage::Now() - storage::NowUTC(), 1.0 / 86400);
}

TEST(NNTPParsers, RangesAndCommandLines) {
    // A first above last stands for an empty range, which is a valid result and not an error. With
    // low 3 and high 40, "50-60" gives 50 to 40: the end is cut to the high number but the start
    // is left alone. "x-y" gives 3 to 0: both sides count as 0, and only the start is raised to
    // the low number.
    struct Case {
        const char* text;
        std::int32_t first, last;
    };
    // Low 3, high 40, current 7.
    const Case cases[] = {
        {"", 7, 7},    {"5", 5, 5},   {"5-9", 5, 9},      {"5-", 5, 40},
        {"-9", 3, 9},  {"-", 3, 40},  {"1-100", 3, 40},   {"50-60", 50, 40},
        {"x-y", 3, 0}, {"9-5", 9, 5}, {"5-9 junk", 5, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::int32_t first = 0;
        std::int32_t last = 0;
        // The arguments after the text are low, high and current. The current number is used only
        // for the empty text; an open side, as in "5-" or "-9", takes the high or the low number.
        nntp::ParseArticleRange(c.text, 3, 40, 7, first, last);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }

    std::string verb;
    std::string argument;
    // Blanks in front, between and behind are dropped. The verb is turned into capitals, but the
    // argument keeps its case, which matters for identifiers.
    nntp::SplitCommandLine("  article   <a@b>  ", verb, argument);
    EXPECT_EQ(verb, "ARTICLE");
    EXPECT_EQ(argument, "<a@b>");
    // The same two strings are used again, so argument still holds "<a@b>" before the call. The
    // empty result shows that a line without an argument clears it.
    nntp::SplitCommandLine("QUIT", verb, argument);
    EXPECT_EQ(verb, "QUIT");
    EXPECT_EQ(argument, "");

    platform::TStringList groups;
    // Comma, semicolon and blank all part the names, and a run of them counts as one. The two
    // spaces and the closing ",," therefore add no empty names to the list.
    nntp::SplitNewsgroups(" a.b, c.d;e.f  g.h,,", groups);
    EXPECT_EQ(testsupport::Lines(groups), std::vector<std::string>({"a.b", "c.d", "e.f", "g.h"}));
}

// ---- a newsreader on a raw socket -------------------------------------------------------------

using TClient = testsupport::TLineClient;
using testsupport::Unstuff;

// Turns a multi-line reply into its lines, with the doubled dots undone first. Every line has to
// end in CRLF, the last one too; an empty block gives an empty list.
std::vector<std::string> BlockLines(const std::string& block) {
    std::vector<std::string> lines;
    const std::string text = Unstuff(block);
    std::size_t start = 0;
    while (start < text.size()) {
        // Only CRLF ends a line, so a bare LF stays inside its line. Two CRLFs in a row give an
        // empty line, which is how the line between header and body shows up.
        const std::size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The stored form without its envelope.
std::string TextOf(const std::string& stored) {
    platform::TMemoryStream stream;
    stream.Write(stored.data(), static_cast<std::int64_t>(stored.size()));
    // Writing leaves the position at the end, so it goes back to 0 before the envelope is read.
    // The envelope itself tells where the message starts, and what lies before that is cut off.
    stream.SetPosition(0);
    return stored.substr(
        static_cast<std::size_t>(storage::ReadStoredEnvelope(stream).messageStart));
}

class NNTPTest : public mail::test::RouterFixture {
protected:
    // The base fixture comes first because SetGuest needs its m_config. The test timings are set
    // before a session thread can start, and TearDown puts them back to 0ms after the last one has
    // gone.
    void SetUp() override {
        RouterFixture::SetUp();
        runtime::SetSocketWaitSliceForTest(50ms);
        SetNNTPLoginDelayForTest(1ms);
        // The guard outlives a single test and counts by address, and the clients here all come
        // from 127.0.0.1. Without clearing it, failed logins of one test could lock out the next.
        runtime::LoginGuard().Clear();
        // The guest may read everything but masked.* and post only to local.*. Tests tell a guest
        // from a logged-in user by whether GROUP masked.group is accepted.
        SetGuest({"*", "~masked.*"}, {"local.*"});
        // Port 0 lets the system choose a free port, so test runs side by side do not collide. The
        // number chosen is read back in the next line for Connect.
        m_listener = TSocket::ListenTcp("127.0.0.1", 0, 16);
        m_port = m_listener.LocalAddress()->Port();
    }
    void TearDown() override {
        // The session threads must be gone before the count is compared with 0 and before the base
        // fixture takes down what they work on. A test that leaves a client open fails here after
        // 30 seconds.
        EXPECT_TRUE(runtime::WaitForSocketThreads(30s));
        EXPECT_EQ(ActiveNewsreaderCount(), 0);
        runtime::LoginGuard().Clear();
        SetNNTPLoginDelayForTest(0ms);
        runtime::SetSocketWaitSliceForTest(0ms);
        RouterFixture::TearDown();
    }

    // Returns the group so that a test can set more of its fields after it was added, as the
    // gateway test does with m_NGMailGateways.
    std::shared_ptr<storage::TConfigNewsgroup>
    AddGroup(const std::string& name, std::int32_t options = storage::kNGLocalGroup) {
        auto group = std::make_shared<storage::TConfigNewsgroup>(name);
        group->m_Options = options;
        m_config->AddNewsgroup(group);
        return group;
    }
    // Replaces both lists as a whole. A test that narrows the rights for one part has to set them
    // again for the next.
    void SetGuest(const storage::TConfigLines& read, const storage::TConfigLines& post) {
        m_config->WithObjects([&](storage::TConfigObjects& objects) {
            objects.m_GuestUser->m_ReadGroups = read;
            objects.m_GuestUser->m_PostGroups = post;
        });
    }
    // By default the user may read and post everywhere, masked.group included, which is what makes
    // a successful login visible.
    void AddUser(const std::string& name, const std::string& password,
                 const storage::TConfigLines& read = {"*"},
                 const storage::TConfigLines& post = {"*"}) {
        auto user = std::make_shared<storage::TConfigUser>();
        user->m_Name = name;
        user->m_Password = password;
        user->m_ReadGroups = read;
        user->m_PostGroups = post;
        m_config->AddUser(user);
    }

    // Stores an article the way the news road does; header lines as given (a Message-ID among
    // them names it), then the body lines.
    void Store(const std::vector<std::string>& groups, const std::vector<std::string>& header,
               const std::vector<std::string>& body = {"Body."}) {
        // The groups go to the router as a separate list, so they need not agree with a Newsgroups
        // field in the header, and the field may be missing.
        storage::TMailMessage message;
        for (const std::string& line : header)
            message.AddLine(line);
        // The empty line parts header from body. Without it the body lines would be taken as
        // further header lines.
        message.AddLine("");
        for (const std::string& line : body)
            message.AddLine(line);
        platform::TStringList list;
        for (const std::string& group : groups)
            list.Add(group);
        // A failed ASSERT in a helper leaves only the helper. The test goes on and will then fail
        // at what it expects to find in the group.
        ASSERT_TRUE(mail::RouteNewsArticle(message, list));
    }
    std::string GroupStore(const std::string& group) { return "news\\groups\\" + group + "\\"; }
    // The stored text (without envelope) of an entry of a group; empty when absent.
    std::string StoredText(const std::string& group, const std::string& name) {
        // The store guard is declared before the file guard, so the file is given back first when
        // both go out of scope. The file came from this store and must not outlast it.
        storage::TAFSStoreGuard store = m_database->HoldVolumeDirectory(GroupStore(group));
        storage::TAFSFileGuard file(store.get(), store->OpenFile(name));
        if (!file)
            return {};
        std::string bytes(static_cast<std::size_t>(file->Size()), '\0');
        file->ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        return TextOf(bytes);
    }
    int Count(const std::string& group) {
        storage::TAFSStoreGuard store = m_database->HoldVolumeDirectory(GroupStore(group));
        return store->GetEntryCount();
    }
    void Delete(const std::string& group, const std::string& name) {
        storage::TAFSStoreGuard store = m_database->HoldVolumeDirectory(GroupStore(group));
        ASSERT_TRUE(store->DeleteFile(name));
    }

    // A new session; the greeting is read and checked.
    TClient Connect(const storage::TNNTPServiceConfig& service = {}) {
        // One thread can do both ends: the listener already has a queue, so connecting succeeds
        // before Accept is called. Accept then takes the connection just made, provided that no
        // other thread is connecting at the same time.
        TSocket client = TSocket::ConnectTo(*TSocketAddress::FromText("127.0.0.1", m_port), 5s);
        EXPECT_TRUE(client.IsValid());
        // Without this the system could gather small writes into one packet, and the tests that
        // send pieces of 1 or 2 bytes would not deliver them as pieces.
        client.SetNoDelay(true);
        TSocket server = m_listener.Accept();
        EXPECT_TRUE(server.IsValid());
        EXPECT_NE(
            runtime::StartSocketThread(std::make_unique<TNNTPServer>(std::move(server), service)),
            0u);
        TClient session(std::move(client));
        // Reading the greeting here leaves the stream at the start, so the next line a test reads
        // is the reply to its own first command.
        EXPECT_EQ(session.Line(), std::string("200 ") + kHost + nntp::kGreetingReady +
                                      platform::kProductName + " " + platform::VersionText() +
                                      nntp::kGreetingTail);
        return session;
    }
    // Checks both halves of a proper end: the 205 reply, and then that the server closes the
    // connection by itself.
    void Quit(TClient& session) {
        EXPECT_EQ(session.Command("QUIT"), std::string("205 ") + kHost + nntp::kQuitTail);
        EXPECT_TRUE(session.Closed());
    }

    // Local groups: an empty one, one of six articles a1..a6 of which a5 is gone, one in the
    // comp hierarchy, one the guest may not read.
    void AddReadingGroups() {
        AddGroup("empty.group");
        AddGroup("local.a");
        AddGroup("comp.lang");
        AddGroup("masked.group");
        // Numbers are given in the order of storing, so article aN gets number N. The dialogue
        // relies on this when it asks for 4 and expects <a4@test>.
        for (int i = 1; i <= 6; ++i) {
            const std::string n = std::to_string(i);
            Store({"local.a"}, {"From: poster@example.org", "Subject: s" + n,
                                "Message-ID: <a" + n + "@test>", "Newsgroups: local.a"});
        }
        // The entry name is the identifier without its angle brackets. Deleting leaves a gap and
        // moves no number, hence "211 5 1 6" for this group: five articles, numbered from 1 to 6.
        Delete("local.a", "a5@test");
        Store({"comp.lang"}, {"From: c@example.org", "Subject: compiled", "Message-ID: <c1@test>"});
        Store({"masked.group"},
              {"From: m@example.org", "Subject: hidden", "Message-ID: <m1@test>"});
    }

    TSocket m_listener;
    std::uint16_t m_port = 0;
};

// ---- the dialogue -----------------------------------------------------------------------------

struct TStep {
    // Sent as one command line. An empty string is allowed and stands for an empty line, which the
    // server must answer too.
    std::string command;
    // Compared as a whole, not just by its three-digit code, so a change of wording shows up as
    // well.
    std::string status;
    // With a multi-line reply: its lines (unstuffed), or the prefixes of its lines.
    std::vector<std::string> lines = {};
    // Has to be true exactly where the server sends a block. If it were false there, the block
    // would stay unread and its first line would be taken for the next status.
    bool multiLine = false;
    // Used for XOVER, whose lines go on with fields such as the date and the size, which the table
    // does not fix.
    bool prefixes = false;
};

// Builds a step with multiLine already set, so that even an empty list of lines means an empty
// block is read, and not that no block follows.
TStep Multi(std::string command, std::string status, std::vector<std::string> lines,
            bool prefixes = false) {
    return {std::move(command), std::move(status), std::move(lines), true, prefixes};
}

// Runs the steps in order on one session, so the selected group and the current article carry over
// from step to step. A piece of 0 sends each command whole; other values are the number of bytes
// sent at a time.
void RunSteps(TClient& session, const std::vector<TStep>& steps, std::size_t piece) {
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.command);
        EXPECT_EQ(session.Command(step.command, piece), step.status);
        if (!step.multiLine)
            continue;
        const std::vector<std::string> lines = BlockLines(session.Block());
        if (!step.prefixes) {
            EXPECT_EQ(lines, step.lines);
            continue;
        }
        // Both lists are walked with one index below, so their lengths must agree first. On a
        // mismatch this leaves RunSteps, and the remaining steps are not run.
        ASSERT_EQ(lines.size(), step.lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].rfind(step.lines[i], 0), 0u) << lines[i];
    }
}

// A script for the groups made by AddReadingGroups. The order of the steps is part of the test:
// many expected replies depend on the group and the article that earlier steps left behind, so a
// step put in or moved can change the replies after it.
std::vector<TStep> ReadingDialogue() {
    const std::string quit = std::string("205 ") + kHost + nntp::kQuitTail;
    // NEXT and LAST move by one number even onto a gap: from 6, LAST meets the missing 5, and the
    // next LAST reaches 4. "XHDR Subject" without a range gives "1 s1" because STAT 1 made 1
    // current and reading by identifier did not change that. "XOVER 9-12" is an empty block, not
    // an error. NEWNEWS passes over unknown groups while one is known. A date of 491231 means
    // 2049, so nothing is new since then. Group lines read name, high, low.
    return {
        {"ARTICLE", nntp::kNoGroupHasBeenSelected},
        {"NEXT", nntp::kNoGroupSelected},
        {"XOVER", nntp::kNoGroupSelected},
        {"GROUP empty.group", "211 0 1 0 empty.group group selected"},
        {"ARTICLE", nntp::kNoCurrentArticleSelected},
        {"ARTICLE 7", nntp::kNoSuchNumber}, // and 7 is current now
        {"NEXT", nntp::kNoNextArticle},
        {"LAST", nntp::kNoSuchNumber}, // 6 is current
        {"GROUP local.a", "211 5 1 6 local.a group selected"},
        {"STAT", "223 6 <a6@test> retrieved"},
        {"LAST", nntp::kNoSuchNumber}, // 5 is gone
        {"LAST", "223 4 <a4@test> retrieved"},
        {"NEXT", nntp::kNoSuchNumber},
        {"NEXT", "223 6 <a6@test> retrieved"},
        {"NEXT", nntp::kNoNextArticle},
        {"STAT 1", "223 1 <a1@test> retrieved"},
        {"LAST", nntp::kNoPreviousArticle},
        {"STAT <a3@test>", "223 0 <a3@test> article retrieved"},
        // A Message-ID names its article in any group the user may read.
        {"STAT <c1@test>", "223 0 <c1@test> article retrieved"},
        Multi("XHDR Subject 5-", nntp::kHeaderSummary, {"6 s6"}),
        Multi("XHDR subject 3-4", nntp::kHeaderSummary, {"3 s3", "4 s4"}),
        Multi("XHDR Subject", nntp::kHeaderSummary, {"1 s1"}),
        Multi("XHDR Subject <a2@test>", nntp::kHeaderSummary, {"<a2@test> s2"}),
        {"XHDR Subject <none@test>", nntp::kNoSuchArticleHeader},
        Multi("XPAT Subject 2- *[24]", nntp::kHeaderSummary, {"2 s2", "4 s4"}),
        Multi("PAT Subject -3 s?", nntp::kHeaderSummary, {"1 s1", "2 s2", "3 s3"}),
        Multi("XOVER 2-3", nntp::kOverviewFollows, {"2\ts2\tposter@example.org\t", "3\ts3\t"},
              true),
        Multi("XOVER 4-", nntp::kOverviewFollows, {"4\ts4\t", "6\ts6\t"}, true),
        Multi("XOVER 9-12", nntp::kOverviewFollows, {}),
        Multi("LISTGROUP", nntp::kArticleList, {"1", "2", "3", "4", "6"}),
        Multi("NEWNEWS nowhere,local.a 000101 000000", nntp::kNewArticles,
              {"<a1@test>", "<a2@test>", "<a3@test>", "<a4@test>", "<a6@test>"}),
        Multi("NEWNEWS local.a,comp.lang 991231 235959 GMT", nntp::kNewArticles,
              {"<a1@test>", "<a2@test>", "<a3@test>", "<a4@test>", "<a6@test>", "<c1@test>"}),
        Multi("NEWNEWS local.a 491231 000000", nntp::kNewArticles, {}),
        {"NEWNEWS nowhere,gone 000101 000000", nntp::kNoSuchNewsgroup},
        {"NEWNEWS masked.group 000101 000000", nntp::kNeedAuthorisation},
        {"NEWNEWS", nntp::kSyntaxError},
        {"NEWNEWS local.a 000231 000000", nntp::kSyntaxError},
        Multi("NEWGROUPS 000101 000000", nntp::kNewGroups,
              {"comp.lang 1 1 y", "empty.group 0 1 y", "local.a 6 1 y"}),
        Multi("NEWGROUPS 491231 000000 GMT", nntp::kNewGroups, {}),
        {"NEWGROUPS 010231 000000", nntp::kSyntaxError},
        {"NEWGROUPS 000101 250000", nntp::kSyntaxError},
        Multi("LIST ACTIVE comp.*", nntp::kGroupList, {"comp.lang 1 1 y"}),
        Multi("LIST", nntp::kGroupList, {"comp.lang 1 1 y", "empty.group 0 1 y", "local.a 6 1 y"}),
        Multi("LIST NEWSGROUPS", nntp::kGroupList,
              {"comp.lang 1 1 y", "empty.group 0 1 y", "local.a 6 1 y"}),
        Multi("list overview.fmt", nntp::kOverviewFormat,
              {"SUBJECT:", "FROM:", "DATE:", "MESSAGE-ID:", "REFERENCES:", "BYTES:", "LINES:",
               "Xref:full"}),
        {"GROUP masked.group", nntp::kNeedAuthentication},
        {"STAT 4", nntp::kNoGroupHasBeenSelected}, // a refused GROUP leaves none selected
        {"LISTGROUP masked.group", nntp::kNeedAuthentication},
        {"GROUP nowhere", nntp::kNoSuchGroup},
        {"STAT", nntp::kNoGroupHasBeenSelected},
        {"IHAVE <x@y>", nntp::kNotWanted},
        {"SLAVE", nntp::kSlave},
        {"MODE READER", nntp::kModeOkay},
        {"FOO bar", nntp::kUnrecognised},
        {"", nntp::kUnrecognised},
        {"AUTHINFO SIMPLE", nntp::kSyntaxError},
        {"QUIT", quit},
    };
}

// The dialogue only reads, so one set of groups serves the five sessions and each must give the
// same replies. Small pieces cut through verbs, arguments and line ends, so the server has to put
// its lines together from several reads.
TEST_F(NNTPTest, DialogueThroughTheEdgeCasesInPieces) {
    AddReadingGroups();
    for (const std::size_t piece :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        TClient session = Connect();
        RunSteps(session, ReadingDialogue(), piece);
        // The script ends with its own QUIT, so only the closing is checked here. Calling Quit
        // would send a second one.
        EXPECT_TRUE(session.Closed());
    }
}

TEST_F(NNTPTest, RefusedGroupLeavesNoGroupSelected) {
    AddReadingGroups();
    TClient session = Connect();
    // No group was selected before on this session, unlike in the dialogue, where the refusal
    // follows an open group. The commands use two different texts for the same state: ARTICLE and
    // LISTGROUP answer with one, NEXT, XOVER and XHDR with the other.
    RunSteps(session,
             {
                 {"GROUP masked.group", nntp::kNeedAuthentication},
                 {"NEXT", nntp::kNoGroupSelected},
                 {"ARTICLE 1", nntp::kNoGroupHasBeenSelected},
                 {"XOVER 1-9", nntp::kNoGroupSelected},
                 {"XHDR Subject 1-", nntp::kNoGroupSelected},
                 {"LISTGROUP", nntp::kNoGroupHasBeenSelected},
             },
             0);
    Quit(session);
}

TEST_F(NNTPTest, HelpIsTheFixedText) {
    TClient session = Connect();
    EXPECT_EQ(session.Command("HELP"), nntp::kHelpFollows);
    // The reply frames the lines of kHelpLines with an empty line, a heading and another empty
    // line, and ends with one more empty line. These are not in the array and are therefore
    // written out here.
    std::vector<std::string> expected = {"", "The following commands are supported :-", ""};
    expected.insert(expected.end(), std::begin(nntp::kHelpLines), std::end(nntp::kHelpLines));
    expected.push_back("");
    EXPECT_EQ(BlockLines(session.Block()), expected);
    Quit(session);
}

// The Xref field goes out under its name, as "Xref:full" announces it; an empty one stays empty,
// and the overview file keeps the value alone.
TEST_F(NNTPTest, OverviewLinesNameTheirXrefField) {
    // The guest has no right to post to this group, but Store goes straight to the router and
    // needs none. Reading is allowed by "*".
    AddGroup("x.one");
    Store({"x.one"}, {"From: p@example.org", "Subject: crossed", "Message-ID: <x1@test>",
                      "Xref: here x.one:1 x.two:1"});
    Store({"x.one"}, {"From: p@example.org", "Subject: plain", "Message-ID: <x2@test>"});
    TClient session = Connect();
    EXPECT_EQ(session.Command("GROUP x.one"), "211 2 1 2 x.one group selected");
    EXPECT_EQ(session.Command("XOVER 1-2"), nntp::kOverviewFollows);
    const std::vector<std::string> lines = BlockLines(session.Block());
    ASSERT_EQ(lines.size(), 2u);
    // Splits at tabs and keeps empty fields, since the place of a field is its meaning. A line
    // with nine tabs gives ten fields, the last being what follows the last tab.
    const auto fields = [](const std::string& line) {
        std::vector<std::string> out;
        std::size_t from = 0;
        for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
            out.push_back(line.substr(from, tab - from));
        out.push_back(line.substr(from));
        return out;
    };
    const std::vector<std::string> crossed = fields(lines[0]);
    // Ten is the article number at 0, the eight fields of the overview format at 1 to 8, and an
    // empty rest after the closing tab. Xref is the last of the eight and so stands at 8.
    ASSERT_EQ(crossed.size(), 10u) << lines[0];
    EXPECT_EQ(crossed[1], "crossed");
    EXPECT_EQ(crossed[8], "Xref: here x.one:1 x.two:1");
    EXPECT_EQ(crossed[9], "");
    const std::vector<std::string> plain = fields(lines[1]);
    ASSERT_EQ(plain.size(), 10u) << lines[1];
    EXPECT_EQ(plain[8], "");
    Quit(session);

    // The same line is now read from the store for article 1. The value stands between two tabs
    // without its name, so the "Xref: " seen by the client was put in front while sending.
    storage::TAFSStoreGuard store = m_database->HoldVolumeDirectory(GroupStore("x.one"));
    const std::string stored = store->ReadOverviewCopyRange(1, 1);
    EXPECT_NE(stored.find("\there x.one:1 x.two:1\t"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("Xref:"), std::string::npos) << stored;
}

// ---- articles out -----------------------------------------------------------------------------

TEST_F(NNTPTest, ArticlesComeBackByteForByte) {
    AddGroup("local.text");
    // 3000 characters that also begin with a dot, so length and dot doubling are tested on the
    // same line. On the wire it is one character longer.
    const std::string longLine = "." + std::string(2999, 'x');
    const std::string bigField = "X-Big: " + std::string(6000, 'h');
    struct Article {
        std::string id;
        std::vector<std::string> header;
        std::vector<std::string> body;
    };
    // The bodies hold what a line-based transfer could damage: dots alone and in front, bytes that
    // are not valid UTF-8, a long line and a bare LF inside a line. The word with \x9f is split
    // into two literals because a hex escape takes in every hex digit that follows, and the "e"
    // after it would be read as part of the number.
    const std::vector<Article> articles = {
        {"<dots@test>",
         {"From: d@example.org", "Subject: dots"},
         {".", ".hidden", "..two", ". blank", "end."}},
        {"<8bit@test>",
         {"From: e@example.org", "Subject: =?utf-8?q?x?="},
         {"Gr\xc3\xbc\xc3\x9f"
          "e \xe4\xf6\xfc\xff",
          ".\xe4 dot"}},
        {"<long@test>", {"From: l@example.org", "Subject: long"}, {longLine, "lone\nLF", "y"}},
        {"<bighead@test>", {"From: h@example.org", "Subject: big header", bigField}, {"b"}},
    };
    for (const Article& article : articles) {
        std::vector<std::string> header = article.header;
        header.push_back("Message-ID: " + article.id);
        Store({"local.text"}, header, article.body);
    }
    TClient session = Connect();
    ASSERT_EQ(session.Command("GROUP local.text"), "211 4 1 4 local.text group selected");
    for (std::size_t i = 0; i < articles.size(); ++i) {
        const Article& article = articles[i];
        SCOPED_TRACE(article.id);
        // The replies are compared with the bytes in the store and not with the table, so header
        // fields added on the way in do not disturb the test.
        const std::string stored =
            StoredText("local.text", storage::MessageIdEntryName(article.id));
        ASSERT_FALSE(stored.empty());
        // The cut lies after the CRLF of the last header line, so the empty line belongs to the
        // body. For "A: b", CRLF, CRLF, "x" the search finds 4 and the cut is 6: HEAD gives the
        // first 6 bytes and BODY starts with the second CRLF.
        const std::size_t headerEnd = stored.find("\r\n\r\n") + 2;
        // Articles were stored in table order into an empty group, so the first has number 1.
        const std::string number = std::to_string(i + 1);

        EXPECT_EQ(session.Command("ARTICLE " + number),
                  "220 " + number + " " + article.id + " retrieved");
        EXPECT_EQ(Unstuff(session.Block()), stored);
        // Asked for by identifier, an article is reported with number 0 and the words "article
        // retrieved", even though its number in the selected group is known.
        EXPECT_EQ(session.Command("ARTICLE " + article.id),
                  "220 0 " + article.id + " article retrieved");
        EXPECT_EQ(Unstuff(session.Block()), stored);
        EXPECT_EQ(session.Command("HEAD " + number),
                  "221 " + number + " " + article.id + " retrieved");
        EXPECT_EQ(Unstuff(session.Block()), stored.substr(0, headerEnd));
        EXPECT_EQ(session.Command("BODY " + article.id),
                  "222 0 " + article.id + " article retrieved");
        const std::string body = Unstuff(session.Block());
        EXPECT_EQ(body, stored.substr(headerEnd));
        EXPECT_EQ(body.rfind("\r\n", 0), 0u); // BODY begins with the empty line
    }
    // The stored lines themselves: no line was cut, a dot line goes out doubled.
    EXPECT_NE(StoredText("local.text", "long@test").find("\r\n" + longLine + "\r\n"),
              std::string::npos);
    EXPECT_EQ(session.Command("BODY 1"), "222 1 <dots@test> retrieved");
    // Compared without Unstuff, because undoing the dots would hide whether they were doubled.
    // Each line that starts with a dot has one more than was stored; "end." has its dot at the end
    // and stays as it is.
    EXPECT_EQ(session.Block(), "\r\n..\r\n..hidden\r\n...two\r\n.. blank\r\nend.\r\n");
    Quit(session);
}

// ---- POST ---------------------------------------------------------------------------------------

TEST_F(NNTPTest, PostStoresTheArticleTheClientMeant) {
    AddGroup("local.post");
    const std::string longLine = std::string(3000, 'p');
    // The server takes one dot off each line that starts with one, whatever follows. "..leading
    // dot" is stored with one dot, "...two dots" with two, and the long line, sent with a single
    // dot in front, with none. Only a dot alone on its line ends the article.
    const std::string wire = "From: Poster <poster@example.org>\r\n"
                             "Newsgroups: local.post\r\n"
                             "Subject: posted\r\n"
                             "Path: upstream!far\r\n"
                             "\r\n"
                             "..leading dot\r\n"
                             "...two dots\r\n"
                             "." +
                             longLine +
                             "\r\n"
                             "8-bit \xe4\xf6\xfc\r\n"
                             "last\r\n"
                             ".\r\n";
    // The article has no Message-ID, so each of the three posts is given its own and is stored as
    // a new article. With a fixed identifier the three could not be told apart.
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
        SCOPED_TRACE(piece);
        const int before = Count("local.post");
        TClient session = Connect();
        EXPECT_EQ(session.Command("POST", piece), nntp::kSendArticle);
        session.SendRaw(wire, piece);
        EXPECT_EQ(session.Line(), nntp::kPosted);
        // A reply to an ordinary command shows that the session is back to reading commands and
        // that nothing of the article was left over to be taken as one.
        EXPECT_EQ(session.Command("MODE READER"), nntp::kModeOkay); // the session goes on
        Quit(session);
        ASSERT_EQ(Count("local.post"), before + 1);
    }
    // The article as stored: the lines as meant, the fields the server adds.
    storage::TAFSStoreGuard store = m_database->HoldVolumeDirectory(GroupStore("local.post"));
    storage::TAFSEntryInfo info;
    // Which of the three entries comes first does not matter, since they were made from the same
    // text and the checks below hold for each.
    ASSERT_TRUE(store->GetEntryInfo(0, info));
    // Only the name is needed from here on, so the directory is released before Stored goes to the
    // same group.
    store.Reset();
    auto message = Stored(GroupStore("local.post"), info.Name);
    ASSERT_TRUE(message);
    const auto& header = message->GetHeaderLines();
    // The server puts its own host and the name of the poster in front of the path it was given. A
    // guest appears as "anonymous", and "upstream!far" from the client is kept at the end.
    EXPECT_EQ(storage::GetHeaderField("Path", &header),
              std::string(kHost) + "!anonymous!upstream!far");
    EXPECT_EQ(storage::GetHeaderField("To", &header), "local.post");
    const std::string id = storage::GetHeaderField("Message-ID", &header);
    // The identifier is made by the server and cannot be known beforehand, so its form is checked:
    // angle brackets with something between them, and the host name behind the "@".
    EXPECT_EQ(id.size() > 2 && id.front() == '<' && id.back() == '>', true) << id;
    EXPECT_NE(id.find(std::string("@") + kHost + ">"), std::string::npos) << id;
    EXPECT_EQ(storage::MessageIdEntryName(id), info.Name);
    EXPECT_FALSE(storage::GetHeaderField("Date", &header).empty());
    // The body lines begin with the empty line that parts them from the header, hence the "" in
    // front.
    EXPECT_EQ(testsupport::Lines(message->GetBodyLines()),
              std::vector<std::string>(
                  {"", ".leading dot", "..two dots", longLine, "8-bit \xe4\xf6\xfc", "last"}));
}

TEST_F(NNTPTest, PostRefusals) {
    AddGroup("local.post");
    AddGroup("other.group");
    // The limit is set low so that 3000 letters go beyond it, while the other articles in the
    // table stay below and are refused for their own reasons.
    Set([](storage::TServerSettings& s) {
        s.m_BreakIntoPartials = false;
        s.m_MaximumMessageSize = 1; // kilobytes
    });
    // Adds the final dot itself but does not double dots, so a body passed in must have no line
    // that starts with one.
    const auto post = [](const std::string& groups, const std::string& body = "text") {
        return "From: p@example.org\r\nNewsgroups: " + groups + "\r\nSubject: s\r\n\r\n" + body +
               "\r\n.\r\n";
    };
    struct Case {
        const char* what;
        std::string article;
        const char* reply;
    };
    // The first case names one group that is allowed and one that is not. The article is refused
    // as a whole, which is why local.post must be empty at the end as well.
    const Case cases[] = {
        {"a group the guest may not post to", post("local.post, other.group"),
         nntp::kNeedAuthorisation},
        {"no group", post(""), nntp::kPostingFailed},
        {"too large", post("local.post", std::string(3000, 'z')), nntp::kPostingFailed},
    };
    TClient session = Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The guest may post to some group, so POST is accepted here and the refusal comes after
        // the article. The cases share one session: a refused article must be read to its end, or
        // its remaining lines would be answered as commands.
        EXPECT_EQ(session.Command("POST"), nntp::kSendArticle);
        session.SendRaw(c.article);
        EXPECT_EQ(session.Line(), c.reply);
    }
    EXPECT_EQ(Count("local.post"), 0);
    EXPECT_EQ(Count("other.group"), 0);
    Quit(session);

    // A user who may post to no group at all is told before sending the article.
    SetGuest({"*"}, {});
    TClient nowhere = Connect();
    EXPECT_EQ(nowhere.Command("POST"), nntp::kNeedAuthorisation);
    // Had the server been waiting for an article, this line would have been taken as part of it
    // and not answered.
    EXPECT_EQ(nowhere.Command("MODE READER"), nntp::kModeOkay);
    Quit(nowhere);
    // The right to post is given back because the next part needs POST to be accepted before it
    // can break off.
    SetGuest({"*"}, {"local.*"});

    // A connection lost before the final "." stores nothing, not even what came complete.
    TClient lost = Connect();
    EXPECT_EQ(lost.Command("POST"), nntp::kSendArticle);
    // The text stops after the dot, without the CRLF that would complete the closing line. This is
    // the last point at which the article is still unfinished.
    lost.SendRaw("From: p@example.org\r\nNewsgroups: local.post\r\n\r\nalmost\r\n.");
    lost.Close();
    // The server notices the lost connection in its own thread. Counting before that thread has
    // ended could miss an article stored late.
    EXPECT_TRUE(runtime::WaitForSocketThreads(30s));
    EXPECT_EQ(Count("local.post"), 0);
}

TEST_F(NNTPTest, PostToAGatewayedGroupSendsTheMail) {
    AddMailbox("alice");
    auto group = AddGroup("local.gw", storage::kNGLocalGroup | storage::kNGEnableNewsToMailGW);
    // The group is already part of the configuration, so its gateway list is changed inside
    // WithObjects. The lambda keeps a reference to the pointer held by the test.
    m_config->WithObjects([&group](storage::TConfigObjects&) {
        group->m_NGMailGateways = {std::string("alice@") + kHost};
    });
    TClient session = Connect();
    EXPECT_EQ(session.Command("POST"), nntp::kSendArticle);
    session.SendRaw("From: p@example.org\r\nNewsgroups: local.gw\r\nSubject: to the list\r\n"
                    "Message-ID: <gw@test>\r\n\r\nhello\r\n.\r\n");
    EXPECT_EQ(session.Line(), nntp::kPosted);
    Quit(session);
    EXPECT_EQ(Count("local.gw"), 1);
    // The gateway adds to the posting and does not replace it: the article is in the group, and
    // the mailbox has a mail with the same subject and identifier.
    const std::string mail = FirstStoredText("alice");
    EXPECT_NE(mail.find("Subject: to the list"), std::string::npos) << mail;
    EXPECT_NE(mail.find("Message-ID: <gw@test>"), std::string::npos) << mail;
}

// ---- searches by identifier -------------------------------------------------------------------

TEST_F(NNTPTest, IdentifiersAreFoundAcrossTheReadableGroups) {
    AddReadingGroups();
    AddGroup("z.last");
    // Characters with a meaning of their own in paths, and below an identifier of 127 characters.
    // Entry names are derived from identifiers, so both must lead to the same entry when storing
    // and when looking up.
    const std::string slashed = "<a/b%c@test>";
    const std::string longId = "<" + std::string(120, 'q') + "@test>";
    Store({"z.last"}, {"From: z@example.org", "Subject: slashed", "Message-ID: " + slashed});
    Store({"z.last"}, {"From: z@example.org", "Subject: long", "Message-ID: " + longId});
    TClient session = Connect();
    // No group is selected, so each identifier has to be looked for across the groups. The hits
    // move from group to group, and the last step repeats the first to show that two misses do not
    // spoil a later search. An article in masked.group gets the same reply as one that does not
    // exist, so the guest does not learn that it is there.
    RunSteps(session,
             {
                 {"STAT <c1@test>", "223 0 <c1@test> article retrieved"},
                 {"STAT <a2@test>", "223 0 <a2@test> article retrieved"}, // wraps round
                 {"STAT " + slashed, "223 0 " + slashed + " article retrieved"},
                 {"STAT " + longId, "223 0 " + longId + " article retrieved"},
                 {"STAT <m1@test>", nntp::kNoSuchArticle}, // in a group the guest may not read
                 {"STAT <none@test>", nntp::kNoSuchArticle},
                 {"STAT <c1@test>", "223 0 <c1@test> article retrieved"},
             },
             0);
    Quit(session);
}

// ---- logins
// ---------------------------------------------------------------------------------------

TEST_F(NNTPTest, LoginsAndWhatTheLogShows) {
    AddReadingGroups();
    AddUser("bob", "pw");
    // An account without a password must not be open to an empty one. The step "AUTHINFO PASS "
    // with nothing behind it checks this.
    AddUser("nopass", "");
    SetGuest({"*", "~masked.*"}, {"local.*"});
    // The guest gets a password so that an unknown name can be tried with it. That attempt has to
    // fail and must not fall back to the guest account.
    m_config->WithObjects(
        [](storage::TConfigObjects& objects) { objects.m_GuestUser->m_Password = "guestpw"; });
    TLogMark log;
    TClient session = Connect();
    // After each failure the session keeps the rights of the guest. The failed attempts before the
    // good login have to stay below the limit of the login guard, or the right password would be
    // refused too.
    RunSteps(session,
             {
                 {"AUTHINFO USER bob", nntp::kPasswordPlease},
                 {"AUTHINFO PASS wrong", nntp::kAuthenticationRejected},
                 {"GROUP masked.group", nntp::kNeedAuthentication}, // the guest still
                 {"AUTHINFO USER nobody", nntp::kPasswordPlease},
                 {"AUTHINFO PASS guestpw", nntp::kAuthenticationRejected},
                 {"AUTHINFO USER nopass", nntp::kPasswordPlease},
                 {"AUTHINFO PASS ", nntp::kAuthenticationRejected},
                 {"authinfo user bob", nntp::kPasswordPlease},
                 {"authinfo pass pw", nntp::kAuthenticated},
                 {"GROUP masked.group", "211 1 1 1 masked.group group selected"},
             },
             0);
    Quit(session);
    const std::vector<std::string> lines = log.Lines();
    // Looks for the text anywhere in a line, because a log line may hold more than the command and
    // its reply.
    const auto has = [&lines](const std::string& text) {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    };
    // The password is replaced by stars whether it was right or wrong, and the reply next to it
    // still tells which. The successful login was typed in small letters but is logged with the
    // verb in capitals.
    EXPECT_TRUE(has("AUTHINFO PASS *****  -->  482 authentication rejected"));
    EXPECT_TRUE(has("AUTHINFO PASS *****  -->  281 authenticated"));
    EXPECT_TRUE(has("GROUP masked.group  -->  211 1 1 1 masked.group group selected"));
    EXPECT_TRUE(has("Failed login as \"bob\" from 127.0.0.1"));
    // The real password "pw" is too short to search for alone, as it could turn up in other text.
    // It is looked for together with its command, in the small letters in which it was sent.
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("wrong"), std::string::npos) << line;
        EXPECT_EQ(line.find("guestpw"), std::string::npos) << line;
        EXPECT_EQ(line.find("pass pw"), std::string::npos) << line;
    }
}

TEST_F(NNTPTest, AnAddressThatGuessesTooOftenIsRefusedUnchecked) {
    AddReadingGroups();
    AddUser("bob", "pw");
    TClient session = Connect();
    EXPECT_EQ(session.Command("AUTHINFO USER bob"), nntp::kPasswordPlease);
    // Exactly as many failures as the limit allows. One USER serves for all of them, since a
    // rejected password does not clear the name.
    for (int i = 0; i < runtime::kLoginFailureLimit; ++i)
        ASSERT_EQ(session.Command("AUTHINFO PASS guess" + std::to_string(i)),
                  nntp::kAuthenticationRejected);
    // Set after the guesses, so that the entry found at the end comes from the attempts with the
    // right password.
    TLogMark log;
    // The right password now gets the answer of a wrong one, also on a new connection.
    EXPECT_EQ(session.Command("AUTHINFO PASS pw"), nntp::kAuthenticationRejected);
    // Shows that the rejection was real: the session still has only the rights of the guest.
    EXPECT_EQ(session.Command("GROUP masked.group"), nntp::kNeedAuthentication);
    Quit(session);
    // A new session from the same address is refused as well, so the count is tied to the address
    // and not to the connection.
    TClient again = Connect();
    EXPECT_EQ(again.Command("AUTHINFO USER bob"), nntp::kPasswordPlease);
    EXPECT_EQ(again.Command("AUTHINFO PASS pw"), nntp::kAuthenticationRejected);
    Quit(again);
    // The client gets the same reply as for a wrong password. Only the log tells that the password
    // was not looked at.
    EXPECT_TRUE(log.HasContaining("Login as \"bob\" from 127.0.0.1 refused unchecked"));
}

TEST_F(NNTPTest, TheAuthenticationFlagHoldsEverythingButTheLoginBack) {
    AddReadingGroups();
    AddUser("bob", "pw");
    storage::TNNTPServiceConfig service;
    service.m_UserAuthentication = true;
    TClient session = Connect(service);
    // Each refused command would be allowed to the guest without the flag, so the refusals come
    // from the flag alone. The second PASS follows without a new USER and is accepted, so the name
    // is kept after a failure.
    RunSteps(session,
             {
                 {"GROUP local.a", nntp::kNeedAuthentication},
                 {"LIST", nntp::kNeedAuthentication},
                 {"POST", nntp::kNeedAuthentication},
                 {"ARTICLE <a1@test>", nntp::kNeedAuthentication},
                 {"MODE READER", nntp::kModeOkay},
                 {"AUTHINFO USER bob", nntp::kPasswordPlease},
                 {"AUTHINFO PASS nope", nntp::kAuthenticationRejected},
                 {"GROUP local.a", nntp::kNeedAuthentication},
                 {"AUTHINFO PASS pw", nntp::kAuthenticated},
                 {"GROUP local.a", "211 5 1 6 local.a group selected"},
             },
             0);
    EXPECT_EQ(session.Command("HELP"), nntp::kHelpFollows);
    // The help text has to be read away, or Quit would take its first line for the reply to QUIT.
    session.Block();
    Quit(session);
}

// ---- the count of active newsreaders ----------------------------------------------------------

TEST_F(NNTPTest, ActiveNewsreadersAreCountedUntilTheyGo) {
    EXPECT_EQ(ActiveNewsreaderCount(), 0);
    TClient first = Connect();
    TClient second = Connect();
    // Connect returns after the greeting, and by then a session is counted, so no wait is needed
    // here.
    EXPECT_EQ(ActiveNewsreaderCount(), 2);
    Quit(first);
    second.Close(); // vanishes without QUIT
    // The closed socket is noticed by the session thread in its own time, so the count is read
    // only after the threads have ended.
    EXPECT_TRUE(runtime::WaitForSocketThreads(30s));
    EXPECT_EQ(ActiveNewsreaderCount(), 0);
}

// ---- sessions at once ---------------------------------------------------------------------------

TEST_F(NNTPTest, SessionsReadAndPostAtOnce) {
    AddGroup("local.busy");
    constexpr int kSessions = 4;
    constexpr int kRounds = 8;
    std::vector<TClient> clients;
    // The sessions are opened one after another on this thread, because Connect takes whatever
    // connection the listener hands out next. From several threads a client could be paired with
    // the wrong session.
    for (int s = 0; s < kSessions; ++s)
        clients.push_back(Connect());
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int s = 0; s < kSessions; ++s) {
        // The session number is copied because the loop changes it while the threads run. The
        // vector is taken by reference and does not grow any more, and each thread uses only its
        // own client.
        threads.emplace_back([&clients, &failures, s] {
            TClient& client = clients[static_cast<std::size_t>(s)];
            // The default argument is evaluated where fail is called, so the failure names the
            // line of the check that went wrong and not the line inside this lambda.
            const auto fail = [&failures](bool bad, int line = __builtin_LINE()) {
                if (bad)
                    ADD_FAILURE() << line;
                failures += bad ? 1 : 0;
            };
            for (int r = 0; r < kRounds; ++r) {
                // Session and round together make each identifier unique, for example
                // "<s2r5@busy>". The final count depends on this.
                const std::string id =
                    "<s" + std::to_string(s) + "r" + std::to_string(r) + "@busy>";
                fail(client.Command("POST") != nntp::kSendArticle);
                client.SendRaw("From: b@example.org\r\nNewsgroups: local.busy\r\nSubject: " + id +
                               "\r\nMessage-ID: " + id + "\r\n\r\n..line\r\n" +
                               std::string(5000, 'b') + "\r\n.\r\n");
                fail(client.Line() != nntp::kPosted);
                // The article is asked for right after the post was confirmed, so the confirmation
                // must not come before the article can be found.
                fail(client.Command("ARTICLE " + id) != "220 0 " + id + " article retrieved");
                const std::string text = Unstuff(client.Block());
                fail(text.find("\r\n\r\n.line\r\n" + std::string(5000, 'b') + "\r\n") ==
                     std::string::npos);
                // The other sessions are posting meanwhile, so the numbers in the reply cannot be
                // foretold and only its code is checked.
                fail(client.Command("GROUP local.busy").rfind("211 ", 0) != 0);
                fail(client.Command("XOVER 1-") != nntp::kOverviewFollows);
                // The overview grows with the posts of the other sessions, so its content is not
                // compared. It must still be read, or it would be taken for the reply to the next
                // POST.
                client.Block();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    for (TClient& client : clients)
        Quit(client);
    // Each of the 4 sessions posts 8 articles, so 32 must be there, with none lost and none stored
    // twice.
    EXPECT_EQ(Count("local.busy"), kSessions * kRounds);
}

// ---- random input -------------------------------------------------------------------------------

const std::vector<std::string>& Pieces() {
    // Built once and then shared. Besides verbs it has values at the edges: the largest signed
    // 32-bit number, a negative one, a set without its closing bracket. The zero byte is built
    // with a length because the literal "\0" would turn into an empty string. QUIT is left out,
    // since it would end a stream early.
    static const std::vector<std::string> pieces = {
        "ARTICLE",
        "HEAD",
        "BODY",
        "STAT",
        "GROUP",
        "LAST",
        "NEXT",
        "LIST",
        "XOVER",
        "XHDR",
        "XPAT",
        "NEWNEWS",
        "MODE",
        "LISTGROUP",
        "NEWGROUPS",
        "AUTHINFO",
        "USER",
        "PASS",
        "IHAVE",
        " ",
        "  ",
        "-",
        "<",
        ">",
        "@",
        "local.a",
        "*",
        "active",
        "1",
        "7",
        "2147483647",
        "-1",
        "000101",
        "235959",
        "GMT",
        ",",
        "\t",
        "\r",
        "\n",
        ".",
        "overview.fmt",
        "Subject",
        "\xff",
        std::string(1, '\0'),
        "[a-",
        "\\",
    };
    return pieces;
}

std::string RandomLine(std::mt19937& random) {
    std::string line;
    // About one line in ten is 0 to 39 bytes of any value, which may include CR and LF, so one
    // call can yield more than one line on the wire.
    if (random() % 10 == 0) {
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i)
            line += static_cast<char>(random() & 0xFF);
        return line;
    }
    // Both limits of this distribution are included, hence the size minus 1.
    std::uniform_int_distribution<std::size_t> piece(0, Pieces().size() - 1);
    // One to six pieces are joined with nothing between them. Words are parted only where a blank
    // or tab happens to be drawn, so run-together verbs turn up as well as commands with
    // arguments.
    const int count = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < count; ++i)
        line += Pieces()[piece(random)];
    return line;
}

int Inputs() {
    // Only whether the variable is set counts, so even an empty value turns on the long run.
    return std::getenv("VORLIX_LONG_TESTS") != nullptr ? 100'000 : 3'000;
}

TEST(NNTPFuzz, RandomInputsParseWithoutFault) {
    // The seed is fixed, so a failing input comes up again at the same place in the next run.
    std::mt19937 random(119);
    for (int i = 0; i < Inputs(); ++i) {
        std::string input;
        const int lines = 1 + static_cast<int>(random() % 4);
        // One to four lines make an input, and about one in five of them ends in a bare LF in
        // place of CRLF.
        for (int l = 0; l < lines; ++l)
            input += RandomLine(random) + (random() % 5 == 0 ? "\n" : "\r\n");
        SCOPED_TRACE(input);
        testing::RunNNTPFuzzInput(input);
    }
    // Three inputs that the random lines do not reach: a very long line without a line end, a
    // range made of nothing but dashes, and a date and time with far too many digits.
    testing::RunNNTPFuzzInput(std::string(100000, 'x'));
    testing::RunNNTPFuzzInput("XOVER " + std::string(50000, '-'));
    testing::RunNNTPFuzzInput("NEWGROUPS 99999999999999 99999999999");
}

TEST_F(NNTPTest, RandomCommandStreamsKeepTheSessionServing) {
    AddReadingGroups();
    std::mt19937 random(977);
    // Each round opens a session and sends 150 lines, so the normal run stays short with 2 rounds
    // and the long run has 20.
    const int rounds = std::getenv("VORLIX_LONG_TESTS") != nullptr ? 20 : 2;
    for (int round = 0; round < rounds; ++round) {
        TClient session = Connect();
        std::string stream;
        for (int i = 0; i < 150; ++i) {
            // (POST is not among the pieces: a random article would swallow the rest.)
            stream += RandomLine(random) + "\r\n";
        }
        // The stream goes out in pieces of 1 to 64 bytes, without waiting for replies in between.
        // A new size is drawn for each round.
        session.SendRaw(stream, 1 + random() % 64);
        session.Send("QUIT");
        // It is not known how many replies a random stream gets, so they are not read one by one.
        // The rest is read until the server closes the connection.
        const std::string rest = session.Rest();
        const std::string quit = std::string("205 ") + kHost + nntp::kQuitTail + "\r\n";
        // The subtraction in the next check is unsigned, so a shorter answer has to stop the test
        // before it.
        ASSERT_GE(rest.size(), quit.size());
        // Only the end of the output is known: after all the random lines the session must still
        // answer QUIT properly and have nothing more to say.
        EXPECT_EQ(rest.substr(rest.size() - quit.size()), quit);
    }
}

} // namespace
} // namespace vorlix::newsweb
