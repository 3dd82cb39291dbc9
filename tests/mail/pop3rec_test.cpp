// pop3rec_test.cpp - the POP3 collector against a scripted POP3 server in Python on loopback
// (pop3script.py), on a temporary database with the real store, pending queue and mail
// services: dot transparency and long lines, leave-on-server with unique ids, delete mode,
// the three recipient options and the routing options as tables, the trace lines, filtering
// with its notices, a refused TOP, a connection cut in the middle of RETR, records on disk
// while a run is still going, DELE only after the queue file is in place, the log, the busy
// flag and a server that is not there. The helpers (account parts, the "Received" rule,
// auto-deletion marks) are checked on their own.
#include "mail/pop3rec.h"

#include "mail/cyclewake.h"
#include "mail/diskspace.h"
#include "platform/process.h"
#include "runtime/sockthr.h"
#include "storage/afsindex.h"
#include "storage/dates.h"
#include "storage/mailbase.h"
#include "storage/msgclass.h"
#include "storage/queuefile.h"
#include "tests/mail/routertestsupport.h"
#include "tests/support/childprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace vorlix::mail::test {
namespace {

using namespace std::chrono_literals;
using testsupport::TChildProcess;

// The log tests spell this name out as "USER carol", so a change here must be made in their
// expected lines too.
constexpr const char* kUser = "carol";
// Given to the script and to each account. The log test searches every logged line for this exact
// text, so it must be something no log line would contain by chance, and it must differ from the
// password the refused log-on test uses.
constexpr const char* kPassword = "s3cret-Pw";

// ---- the scripted server -----------------------------------------------------------------------

struct TScriptMessage {
    // What the script answers for this message in UIDL, and the key by which the other scenario
    // settings pick a message. Two messages may share one, as the "dup" pair does.
    std::string uid;
    // Header lines, an empty line, then the body, all as they should come out at the far end: dots
    // are not doubled here.
    std::vector<std::string> lines;
    // The lines of the *ENV reply. In the "envelope" case two lines come first that the collector
    // passes over, then the sender, then one recipient per line. It stays empty for the other
    // recipient options.
    std::vector<std::string> env = {};
};

std::string Json(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            // The cast matters where char is signed: a byte of 0x80 or more would be negative,
            // count as below 32 and be escaped as a control character. The escape takes six
            // characters and a terminator, which fits the eight bytes.
            if (static_cast<unsigned char>(c) < 32) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// An empty list gives "[]". The comma goes before each element but the first, since JSON allows
// none at the end.
std::string Json(const std::vector<std::string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i)
        out += (i ? "," : "") + Json(list[i]);
    return out + "]";
}

// What one scripted server serves and how it misbehaves. A test fills in the fields, and the
// script gets them once, as a JSON file, when it starts; changing a scenario after that has no
// effect on a running server.
struct TScenario {
    std::vector<TScriptMessage> messages;
    bool uidl = true;
    bool env = false;
    // Unique id to the number of times TOP is refused for it. With {"u2", 1} the first run is
    // refused and the second gets its answer.
    std::map<std::string, int> refuseTop;
    // The message whose RETR is broken off. Empty means no cut, and then ToJson leaves the whole
    // "cut_retr" part out.
    std::string cutUid;
    int cutAfter = 0;
    // Commands the script stops at. It prints "HOLD <command>" and answers after Go(), which gives
    // a test a fixed moment to look at the queue or the store in the middle of a run.
    std::vector<std::string> hold;

    // The key names are the agreement with the script, so a new field needs its counterpart there.
    // Text goes through Json(), while booleans and numbers are written bare.
    std::string ToJson() const {
        std::string out = "{\"user\":" + Json(kUser) + ",\"password\":" + Json(kPassword);
        out += ",\"uidl\":" + std::string(uidl ? "true" : "false");
        out += ",\"env\":" + std::string(env ? "true" : "false");
        out += ",\"messages\":[";
        for (std::size_t i = 0; i < messages.size(); ++i) {
            const TScriptMessage& m = messages[i];
            // One side has to be a std::string, because two character pointers cannot be added.
            out += (i ? "," : "") + std::string("{\"uid\":") + Json(m.uid) +
                   ",\"lines\":" + Json(m.lines) + ",\"env\":" + Json(m.env) + "}";
        }
        out += "],\"refuse_top\":{";
        bool first = true;
        for (const auto& [uid, times] : refuseTop) {
            out += (first ? "" : ",") + Json(uid) + ":" + std::to_string(times);
            first = false;
        }
        out += "}";
        // "times" is fixed at 1: the cut happens once, so the next run against the same server can
        // fetch the message whole.
        if (!cutUid.empty())
            out += ",\"cut_retr\":{\"uid\":" + Json(cutUid) +
                   ",\"after\":" + std::to_string(cutAfter) + ",\"times\":1}";
        out += ",\"hold\":" + Json(hold) + "}";
        return out;
    }
};

// Runs the script as a child process and keeps what it prints. One server lives through several
// collector runs, so deletions and used-up refusals carry over from one run to the next, and the
// tests with two runs depend on that.
class TScriptServer {
public:
    // The scenario file has to be written before the child starts, since its path is the child's
    // argument. The file name is fixed, so two servers in one folder would share it; the table
    // tests give each case a folder of its own.
    TScriptServer(const testsupport::TTempFolder& folder, const TScenario& scenario) {
        const std::string file = folder / "scenario.json";
        platform::WriteFileAtomic(file, scenario.ToJson());
        m_process = std::make_unique<TChildProcess>(
            VORLIX_POP3_PYTHON, std::vector<std::string>{VORLIX_POP3_SCRIPT, file});
        // The first line has to be "PORT <number>". Waiting for it also makes sure that a
        // collector started after the constructor finds a port to connect to. Silence for 20
        // seconds, or another line, throws and so fails the test.
        const auto line = m_process->ReadLine(20s);
        if (!line || line->rfind("PORT ", 0) != 0)
            throw std::runtime_error("the scripted POP3 server did not start");
        // Skips the five characters of "PORT ", so "PORT 40213" gives 40213.
        m_port = std::stoi(line->substr(5));
    }
    int Port() const { return m_port; }

    // What the server has printed since the last call ("SESSION", "C <command>", ...).
    std::vector<std::string> Output() {
        // Lines that WaitFor has already read come first, so the order stays that of the printing.
        // A moved-from vector has no promised contents, hence the clear.
        std::vector<std::string> lines = std::move(m_unread);
        m_unread.clear();
        for (std::string& line : m_process->ReadAvailableLines())
            lines.push_back(std::move(line));
        return lines;
    }
    // The command lines it got since the last call.
    std::vector<std::string> Commands() {
        // This uses up all the output, and lines other than commands are lost. A test that also
        // needs lines such as "DELETED u1" must call Output() once and pick out the commands
        // itself.
        std::vector<std::string> commands;
        for (const std::string& line : Output())
            if (line.rfind("C ", 0) == 0)
                commands.push_back(line.substr(2));
        return commands;
    }
    // Waits for a printed line that begins with the text (Output still gives every line).
    bool WaitFor(const std::string& prefix) {
        // The 30 seconds apply to each line, not to the whole wait. Lines kept from an earlier
        // call are not searched again, so waiting twice for one printed line fails the second
        // time.
        for (;;) {
            const auto line = m_process->ReadLine(30s);
            if (!line)
                return false;
            // The matching line is kept as well, so a later Commands() call misses nothing that
            // went by during the wait.
            m_unread.push_back(*line);
            if (line->rfind(prefix, 0) == 0)
                return true;
        }
    }
    // Lets a held server carry on. The collector waits for its reply until then, so a test that
    // holds must call this before it waits for the threads to end.
    void Go() { m_process->Write("go\n"); }

private:
    std::unique_ptr<TChildProcess> m_process;
    std::vector<std::string> m_unread;
    int m_port = 0;
};

// A prefix match, so "TOP" finds "TOP 1 0" whatever the numbers are. It also means that "DELE 1"
// would match "DELE 10": scenarios checked this way need fewer than ten messages.
bool HasCommand(const std::vector<std::string>& commands, const std::string& prefix) {
    return std::any_of(commands.begin(), commands.end(),
                       [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}
// The number of commands that begin with the text.
long CountCommands(const std::vector<std::string>& commands, const std::string& prefix) {
    return std::count_if(commands.begin(), commands.end(),
                         [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

// The subject also goes into the Message-ID and is what the tests look a queued message up by, so
// it should be unique within a scenario. The recipient is a mailbox of this host, which lets the
// message through the default routing of Account().
std::vector<std::string> Message(const std::string& subject, const std::vector<std::string>& body,
                                 const std::vector<std::string>& extraHeader = {}) {
    std::vector<std::string> lines = {"From: Dan <dan@sender.example>",
                                      "To: alice@" + std::string(kHost), "Subject: " + subject,
                                      "Message-ID: <" + subject + "@sender.example>"};
    lines.insert(lines.end(), extraHeader.begin(), extraHeader.end());
    // The empty line that ends the header. It stays even with an empty body.
    lines.push_back("");
    lines.insert(lines.end(), body.begin(), body.end());
    return lines;
}

// The form the lines have in a queue file: CR LF after each one, the last included.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// ---- the fixture ---------------------------------------------------------------------------

class POP3CollectorTest : public RouterFixture {
protected:
    // The base fixture comes first because AddMailbox needs its database. The short wait slice
    // keeps the socket threads quick to notice a change, so a run ends without long pauses.
    void SetUp() override {
        RouterFixture::SetUp();
        runtime::SetSocketWaitSliceForTest(100ms);
        AddMailbox("alice");
        AddMailbox("bob");
    }
    // These hooks outlive a test unless they are put back. The wake-up hook may hold a reference
    // to a local variable of the test body, which is gone by now, so no collector may still be
    // running here; Run() sees to that by waiting.
    void TearDown() override {
        SetDiskFreeSpaceReaderForTest({});
        SetCycleWakeUp({});
        runtime::SetSocketWaitSliceForTest(0ms);
        RouterFixture::TearDown();
    }

    // Shared, because the collector works on the same object on its own thread and writes times,
    // error and busy flag back into it. With leave set the run goes by unique ids, without it by
    // message numbers and with deletion.
    std::shared_ptr<storage::TConfigPOP3> Account(int port, bool leave = true) {
        auto account = std::make_shared<storage::TConfigPOP3>();
        account->m_Active = true;
        account->m_Account = std::string(kUser) + "@127.0.0.1:" + std::to_string(port);
        account->m_Password = kPassword;
        account->m_LeaveOnServer = leave;
        account->m_Routing = true;
        // Option 0 keeps just the recipients of this host, as the "ignore" row of the routing
        // table shows. Tests about foreign recipients must set another value.
        account->m_RouteOption = 0;
        return account;
    }

    // Starts one run and waits for its end, so the account, the queue and the store can be read
    // without a race afterwards. A failed ASSERT leaves this helper but not the test that called
    // it. The busy-account test uses it too, so even a run that collects nothing must get a thread
    // id.
    void Run(const std::shared_ptr<storage::TConfigPOP3>& account) {
        ASSERT_NE(StartPOP3Receiver(account), 0u);
        ASSERT_TRUE(runtime::WaitForSocketThreads(60s));
    }

    std::string Store(const storage::TConfigPOP3& account) {
        return POP3AccountStore(account.m_Account);
    }
    // Entry name to attribute.
    std::map<std::string, std::int32_t> Bits(const storage::TConfigPOP3& account) {
        // The values are bit sets: 1 is retrieved, 2 is deleted, and so 3 is both. A store that
        // cannot be opened also gives an empty map, so emptiness alone does not show that the
        // store exists.
        std::map<std::string, std::int32_t> bits;
        // The guard holds the directory for the length of the loop, so the count and the entries
        // belong together.
        storage::TAFSStoreGuard store = m_database->HoldVolumeDirectory(Store(account));
        for (int i = 0; store && i < store->GetEntryCount(); ++i) {
            storage::TAFSEntryInfo info;
            if (store->GetEntryInfo(i, info))
                bits[info.Name] = info.Attribute;
        }
        return bits;
    }
    // The queue files' texts, by the Subject of their message.
    std::map<std::string, std::string> Queued() {
        // Two messages with one subject would fall together here, so the size counts subjects.
        // Tests that care about stray files look at PendingFiles() instead. The text is read raw
        // from disk so that the envelope lines can be compared as well.
        std::map<std::string, std::string> queued;
        for (const std::string& name : PendingFiles()) {
            auto message = PendingMessage(name);
            queued[storage::GetSubject(&message->GetHeaderLines())] =
                m_db.Read(std::string(storage::kPendingFolder) + name);
        }
        return queued;
    }
    // Gives the first match in the order of PendingFiles(), or null when there is none; callers
    // assert on that before they use it.
    std::unique_ptr<storage::TMailMessage> QueuedMessage(const std::string& subject) {
        for (const std::string& name : PendingFiles()) {
            auto message = PendingMessage(name);
            if (storage::GetSubject(&message->GetHeaderLines()) == subject)
                return message;
        }
        return nullptr;
    }
    static std::vector<std::string> Recipients(const storage::TMailMessage& message) {
        std::vector<std::string> list;
        for (int i = 0; i < message.GetRecipients().GetCount(); ++i)
            list.push_back(message.GetRecipients().Get(i));
        return list;
    }

    // Holds the scenario file of tests with a single server.
    testsupport::TTempFolder m_folder{"vorlix-pop3rec"};
};

// ---- what comes over the wire ----------------------------------------------------------------

TEST_F(POP3CollectorTest, MessagesArriveWithTheirTrueLinesWhateverTheirDotsAndLength) {
    // Pieces of a long line: the reader cuts after 1,279 characters, so the second piece of
    // this line begins with "." and a line ending in "." has a last piece "." of its own.
    // A line of exactly one piece (or two) ends unseen at the cut: the next line tells.
    const std::string longDotted = "." + std::string(1277, 'x') + "." + std::string(30, 'y');
    // 1,280 characters, one more than a piece. The second piece is a lone ".", which must not be
    // taken for the end of the message.
    const std::string endsInDot = std::string(1279, 'z') + ".";
    // 1,278 + 1 = 1,279 characters, exactly one piece, with a dot as its last character.
    const std::string onePiece = std::string(1278, 'p') + ".";
    // 2,558 = 2 x 1,279, so this line too ends just at a cut.
    const std::string twoPieces = std::string(2558, 'q');
    // The order counts. Lines that end at a cut are followed by an empty line, by ".", by another
    // such line and by the end of the message, since what comes next decides how the line is
    // closed. On the wire the first dot of longDotted is doubled: two dots and 1,277 x fill the
    // first piece, and the second begins with a dot that belongs to the text and must stay.
    const std::vector<std::string> body = {
        "First line.", ".hidden", "..", ".",         "...",   "a line with a . inside",
        longDotted,    endsInDot, "",   onePiece,    "",      ".",
        twoPieces,     onePiece,  ".",  "last line", onePiece};
    // A header line of exactly one piece ends just before the header's end.
    const std::vector<std::string> longField = {"X-Long: " + std::string(1271, 'h')};
    TScenario scenario;
    scenario.messages = {{"u1", Message("dots", body, longField)}};
    TScriptServer server(m_folder, scenario);
    auto account = Account(server.Port());
    Run(account);

    const auto text = Queued()["dots"];
    const std::string expectedTail = Joined(Message("dots", body, longField));
    // Guards the subtraction below. The sizes are unsigned, so a shorter text would wrap round and
    // make substr throw.
    ASSERT_GE(text.size(), expectedTail.size());
    EXPECT_EQ(text.substr(text.size() - expectedTail.size()), expectedTail);
    // The envelope and the trace lines come first, nothing else.
    auto message = QueuedMessage("dots");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->GetSender(), "dan@sender.example");
    EXPECT_EQ(Recipients(*message), std::vector<std::string>{"alice@" + std::string(kHost)});
    // The two trace lines hold an id and a time, so they are taken from the message itself. With
    // those filled in the whole file must match, which shows that no extra line slipped in between
    // envelope, trace and message.
    EXPECT_EQ(text, "FROM: dan@sender.example\r\nRCPT: alice@" + std::string(kHost) + "\r\n" +
                        message->GetHeaderLines().Get(0) + "\r\n" +
                        message->GetHeaderLines().Get(1) + "\r\n" + expectedTail);
    // The stored head (TOP) holds true lines too.
    auto head = Stored(Store(*account), "u1");
    ASSERT_TRUE(head);
    // (The body's first line is the one that ends the header.)
    EXPECT_EQ(head->GetBodyLines().Get(2), ".hidden");
    // Counting from the header's end, index 0 is the empty line and 1 is "First line.", so 3 and 4
    // are the body lines of two dots and one dot, each with the doubling removed.
    EXPECT_EQ(head->GetBodyLines().Get(3), "..");
    EXPECT_EQ(head->GetBodyLines().Get(4), ".");
}

TEST_F(POP3CollectorTest, TraceLinesGoFirstOrAfterAFirstReturnPath) {
    struct Case {
        const char* name;
        std::vector<std::string> header;
        int at; // the index of the first trace line
    };
    // The name serves as unique id, as subject and as lookup key. Only a Return-Path in the very
    // first place moves the trace lines down, in either letter case. In "later" it comes second,
    // so the trace lines still go to index 0.
    const std::vector<Case> cases = {
        {"plain", {"From: dan@sender.example", "Subject: plain"}, 0},
        {"returnpath", {"Return-Path: <dan@sender.example>", "Subject: returnpath"}, 1},
        {"lowercase", {"return-path: <dan@sender.example>", "Subject: lowercase"}, 1},
        {"later", {"Subject: later", "Return-Path: <dan@sender.example>"}, 0},
    };
    TScenario scenario;
    for (const Case& c : cases) {
        std::vector<std::string> lines = c.header;
        lines.push_back("To: bob@" + std::string(kHost));
        lines.push_back("");
        lines.push_back("body");
        scenario.messages.push_back({c.name, lines});
    }
    TScriptServer server(m_folder, scenario);
    Run(Account(server.Port()));

    // The version text is escaped before it goes into the pattern, because a dot in it would
    // otherwise match any character.
    const std::regex received("Received: from 127\\.0\\.0\\.1 by " + std::string(kHost) +
                              " with POP3 \\(Vorlix!/" +
                              std::regex_replace(std::string(platform::VersionText()),
                                                 std::regex(R"([.^$|()\[\]{}*+?\\])"), "\\$&") +
                              "\\)");
    // The second trace line is a continuation line: ten spaces, the id, then a date with a numeric
    // zone. The group catches the id up to the semicolon.
    const std::regex id("          id ([^;]+); \\w{3}, \\d{2} \\w{3} \\d{4} "
                        "\\d{2}:\\d{2}:\\d{2} [+-]\\d{4}");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = QueuedMessage(c.name);
        ASSERT_TRUE(message);
        const auto& header = message->GetHeaderLines();
        // The 3 stands for the To line added above and the two trace lines. For "plain" that is 2
        // + 3 = 5.
        ASSERT_EQ(header.GetCount(), static_cast<int>(c.header.size()) + 3);
        EXPECT_TRUE(std::regex_match(header.Get(c.at), received)) << header.Get(c.at);
        std::smatch match;
        // A named copy is needed, because the match refers into this string and is read further
        // down.
        const std::string idLine = header.Get(c.at + 1);
        ASSERT_TRUE(std::regex_match(idLine, match, id)) << idLine;
        if (c.at == 1) {
            EXPECT_EQ(header.Get(0), c.header[0]);
        }
        // The id names the queued message.
        EXPECT_FALSE(match[1].str().empty());
    }
}

// ---- leave on server, delete mode --------------------------------------------------------------

TEST_F(POP3CollectorTest, LeaveOnServerFetchesEachMessageOnceAndForgetsWhatLeftTheServer) {
    TScenario scenario;
    scenario.messages = {{"u1", Message("one", {"1"})}, {"u2", Message("two", {"2"})}};
    TScriptServer server(m_folder, scenario);
    auto account = Account(server.Port());
    // Marking is done by MarkPOP3AutoDeletions, which this test calls itself; the ordinary runs
    // before it send no DELE in spite of this setting.
    account->m_AutoDelete = true;
    account->m_AutoDeleteDays = 3;

    Run(account);
    EXPECT_EQ(Queued().size(), 2u);
    EXPECT_EQ(Bits(*account), (std::map<std::string, std::int32_t>{{"u1", 1}, {"u2", 1}}));
    auto commands = server.Commands();
    EXPECT_TRUE(HasCommand(commands, "UIDL"));
    EXPECT_FALSE(HasCommand(commands, "DELE"));
    // Compares whole commands, unlike HasCommand. With unique ids the collector has no need of a
    // plain LIST.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "LIST"), 0);

    // Nothing is looked at or fetched twice.
    Run(account);
    EXPECT_EQ(Queued().size(), 2u);
    commands = server.Commands();
    EXPECT_FALSE(HasCommand(commands, "TOP"));
    EXPECT_FALSE(HasCommand(commands, "RETR"));
    EXPECT_TRUE(HasCommand(commands, "QUIT"));

    // Entries older than the age limit are marked; the next run deletes their messages...
    EXPECT_EQ(MarkPOP3AutoDeletions(*account, storage::Now() + 2), 0);
    // The time is passed in, in days, so no waiting is needed. With a limit of 3, an age of 2
    // marks nothing and an age of 4 marks both entries. The repeated call returns 0 because they
    // are marked already.
    EXPECT_EQ(MarkPOP3AutoDeletions(*account, storage::Now() + 4), 2);
    EXPECT_EQ(MarkPOP3AutoDeletions(*account, storage::Now() + 4), 0);
    Run(account);
    commands = server.Commands();
    EXPECT_TRUE(HasCommand(commands, "DELE 1"));
    EXPECT_TRUE(HasCommand(commands, "DELE 2"));
    // Retrieved and deleted, 1 + 2 = 3. The entries outlast the deletion and go when a later UIDL
    // no longer lists their ids.
    EXPECT_EQ(Bits(*account), (std::map<std::string, std::int32_t>{{"u1", 3}, {"u2", 3}}));
    EXPECT_EQ(Queued().size(), 2u);

    // ...and once they are gone from the server, their entries go too.
    Run(account);
    EXPECT_TRUE(Bits(*account).empty());
}

TEST_F(POP3CollectorTest, UniqueIdsKeepTheirLetterCaseAndARepeatedOneGoesByNumber) {
    TScenario scenario;
    // Two ids that differ in letter case alone, and two messages with the same id: four messages
    // that must end up under four entry names.
    scenario.messages = {{"abc", Message("lower", {"1"})},
                         {"ABC", Message("upper", {"2"})},
                         {"dup", Message("first", {"3"})},
                         {"dup", Message("second", {"4"})}};
    TScriptServer server(m_folder, scenario);
    auto account = Account(server.Port());
    test::TLogMark log;
    Run(account);
    const auto queued = Queued();
    EXPECT_EQ(queued.size(), 4u);
    for (const char* subject : {"lower", "upper", "first", "second"})
        EXPECT_TRUE(queued.count(subject)) << subject;
    EXPECT_TRUE(
        log.HasContaining("Message 4 repeats the unique id dup: it is collected as dup #2"));
    // "abc" is stored under its own name, while "ABC" gets an alias: the id, a space, a tilde and
    // eight more characters, 3 + 2 + 8 = 13. That keeps the two entries apart.
    const auto alias = POP3AliasName("ABC");
    EXPECT_EQ(alias.substr(0, 5), "ABC ~");
    EXPECT_EQ(alias.size(), 13u);
    EXPECT_NE(alias, POP3AliasName("abc"));
    EXPECT_EQ(Bits(*account), (std::map<std::string, std::int32_t>{
                                  {"abc", 1}, {alias, 1}, {"dup", 1}, {"dup #2", 1}}));

    // Each is known by its exact id: nothing is looked at or fetched again, nothing forgotten.
    server.Commands();
    // The first run's commands were thrown away on the line before, so what is checked below comes
    // from this run alone.
    Run(account);
    const auto commands = server.Commands();
    EXPECT_FALSE(HasCommand(commands, "TOP"));
    EXPECT_FALSE(HasCommand(commands, "RETR"));
    EXPECT_EQ(Queued().size(), 4u);
    EXPECT_EQ(Bits(*account).size(), 4u);
}

TEST_F(POP3CollectorTest, DeleteModeListsDeletesAfterStoringAndStartsEmptyEachRun) {
    TScenario scenario;
    scenario.messages = {{"u1", Message("one", {"1"})}, {"u2", Message("two", {"2"})}};
    // Stops the session between storing the first message and deleting it, the moment at which a
    // lost message would show.
    scenario.hold = {"DELE 1"};
    TScriptServer server(m_folder, scenario);
    auto account = Account(server.Port(), false);
    // Not Run(), which would wait for the end: the server holds the session until Go() is called
    // below.
    ASSERT_NE(StartPOP3Receiver(account), 0u);

    // When DELE arrives, the message is whole in the queue, under its queue name.
    ASSERT_TRUE(server.WaitFor("HOLD DELE 1"));
    const auto queued = Queued();
    // Just one file: the second message is not fetched until the first has been stored and its
    // DELE answered.
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_NE(queued.at("one").find("\r\n\r\n1\r\n"), std::string::npos);
    server.Go();
    ASSERT_TRUE(runtime::WaitForSocketThreads(60s));

    auto commands = server.Commands();
    EXPECT_FALSE(HasCommand(commands, "UIDL"));
    EXPECT_TRUE(HasCommand(commands, "LIST"));
    EXPECT_TRUE(HasCommand(commands, "DELE 2"));
    EXPECT_EQ(Queued().size(), 2u);
    // Named by number, retrieved and deleted.
    EXPECT_EQ(Bits(*account), (std::map<std::string, std::int32_t>{{"1", 3}, {"2", 3}}));

    // The server is empty now; so is the store after the next run.
    Run(account);
    // Entries named by number cannot be carried over, because the numbers are given out anew in
    // each session.
    EXPECT_TRUE(Bits(*account).empty());
    EXPECT_EQ(Queued().size(), 2u);
}

// ---- broken peers ----------------------------------------------------------------------------

TEST_F(POP3CollectorTest, PastItsDeadlineARunEndsWithQuitWhenNoReplyIsCutOff) {
    // A deadline of one second, and two for each message examined.
    SetPOP3SessionBaseForTest(1s);
    // A destructor puts the default back even when an ASSERT leaves the test early; otherwise
    // later tests would run with the short deadline.
    struct TRestore {
        ~TRestore() { SetPOP3SessionBaseForTest(0s); }
    } restore;
    TScenario scenario;
    scenario.messages = {{"u1", Message("one", {"1"})}, {"u2", Message("two", {"2"})}};
    scenario.hold = {"DELE 1"};
    TScriptServer server(m_folder, scenario);
    auto account = Account(server.Port(), false);
    test::TLogMark log;
    // Taken before the run starts. Two messages are examined, so the deadline is 1 + 2 x 2 = 5
    // seconds into the run, and holding the server until 6 seconds have gone by is past it.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NE(StartPOP3Receiver(account), 0u);
    ASSERT_TRUE(server.WaitFor("HOLD DELE 1"));
    // The deadline passes while the server thinks about DELE; its answer still comes whole.
    std::this_thread::sleep_until(start + 6s);
    server.Go();
    ASSERT_TRUE(runtime::WaitForSocketThreads(60s));
    EXPECT_TRUE(log.HasContaining("The run passed its deadline"));
    // Output() and not Commands(), because the "DELETED" lines are needed too and either call uses
    // up everything printed.
    const auto output = server.Output();
    std::vector<std::string> commands;
    for (const std::string& line : output)
        if (line.rfind("C ", 0) == 0)
            commands.push_back(line.substr(2));
    EXPECT_FALSE(HasCommand(commands, "RETR 2"));
    EXPECT_FALSE(HasCommand(commands, "DELE 2"));
    EXPECT_TRUE(HasCommand(commands, "QUIT")) << "the deletion of what was stored is committed";
    // A POP3 server carries deletions out at QUIT, so this line shows that the late run still
    // ended the session properly. Without the QUIT the stored message would be offered again and
    // arrive twice.
    EXPECT_EQ(std::count(output.begin(), output.end(), "DELETED u1"), 1);
    EXPECT_EQ(std::count(output.begin(), output.end(), "DELETED u2"), 0);
    EXPECT_EQ(Queued().size(), 1u);
}

TEST_F(POP3CollectorTest, ACutRetrievalLeavesNoQueueFileAndIsFetchedNextRun) {
    // About 9,000 bytes in 200 lines, so that the cut at 3,000 falls well inside the body.
    std::vector<std::string> body;
    for (int i = 0; i < 200; ++i)
        body.push_back("body line " + std::to_string(i) + " of the message that will be cut");
    TScenario scenario;
    scenario.messages = {{"u1", Message("one", {"1"})},
                         {"u2", Message("two", body)},
                         {"u3", Message("three", {"3"})}};
    scenario.cutUid = "u2";
    scenario.cutAfter = 3000;
    TScriptServer server(m_folder, scenario);
    auto account = Account(server.Port());

    Run(account);
    // Only the first message; no partial file of the second (not even a temporary one).
    EXPECT_EQ(PendingFiles().size(), 1u);
    EXPECT_EQ(Queued().count("one"), 1u);
    // The third message is already marked for retrieval although the connection broke at the
    // second: the heads of all messages are examined before the first RETR, and those marks are
    // what the next run works from.
    const auto bits = Bits(*account);
    EXPECT_EQ(bits.at("u1"), kPOP3Retrieved);
    EXPECT_EQ(bits.at("u2"), kPOP3ToRetrieve);
    EXPECT_EQ(bits.at("u3"), kPOP3ToRetrieve);

    Run(account);
    const auto queued = Queued();
    EXPECT_EQ(queued.size(), 3u);
    // The whole body in one piece, so nothing of the broken first attempt was kept or joined on.
    EXPECT_NE(queued.at("two").find(Joined(body)), std::string::npos);
    EXPECT_EQ(Bits(*account),
              (std::map<std::string, std::int32_t>{{"u1", 1}, {"u2", 1}, {"u3", 1}}));
}

TEST_F(POP3CollectorTest, ARefusedTopLeavesNoEntryAndIsLookedAtAgain) {
    TScenario scenario;
    scenario.messages = {{"u1", Message("one", {"1"})}, {"u2", Message("two", {"2"})}};
    scenario.refuseTop = {{"u2", 1}};
    TScriptServer server(m_folder, scenario);
    auto account = Account(server.Port());

    Run(account);
    // No entry at all for the refused message. An entry would make it count as known, and the next
    // run would pass it over.
    EXPECT_EQ(Bits(*account), (std::map<std::string, std::int32_t>{{"u1", 1}}));
    EXPECT_EQ(Queued().size(), 1u);

    Run(account);
    EXPECT_EQ(Bits(*account), (std::map<std::string, std::int32_t>{{"u1", 1}, {"u2", 1}}));
    EXPECT_EQ(Queued().count("two"), 1u);
}

TEST_F(POP3CollectorTest, WithMailLeftOnTheServerEachRecordReachesTheDiskAtOnce) {
    TScenario scenario;
    scenario.messages = {{"u1", Message("one", {"1"})}, {"u2", Message("two", {"2"})}};
    // At this point the first message is stored and the second is still due, so the two records
    // must differ.
    scenario.hold = {"RETR 2"};
    TScriptServer server(m_folder, scenario);
    auto account = Account(server.Port());
    ASSERT_NE(StartPOP3Receiver(account), 0u);
    ASSERT_TRUE(server.WaitFor("HOLD RETR 2"));

    // The index file on disk, as a server started now would read it.
    std::string indexPath;
    {
        // The block lets go of the store before the file is read and the collector goes on, which
        // needs the store itself.
        storage::TAFSStoreGuard store = m_database->HoldVolumeDirectory(Store(*account));
        ASSERT_TRUE(store);
        indexPath = store->IndexPath();
    }
    // Read from the file and not through the open store, which could show changes that are still
    // in memory only. After a crash here, the first message must not be fetched again.
    const auto contents = storage::ParseIndexText(platform::ReadWholeFile(indexPath));
    std::map<std::string, std::int32_t> onDisk;
    for (const auto& entry : contents.m_entries)
        onDisk[entry->m_name] = entry->m_attribute;
    EXPECT_EQ(onDisk, (std::map<std::string, std::int32_t>{{"u1", kPOP3Retrieved},
                                                           {"u2", kPOP3ToRetrieve}}));
    server.Go();
    ASSERT_TRUE(runtime::WaitForSocketThreads(60s));
}

// ---- recipients and routing -------------------------------------------------------------------

TEST_F(POP3CollectorTest, RecipientOptionsFindTheEnvelope) {
    const std::string local = "@" + std::string(kHost);
    struct Case {
        const char* name;
        int option;
        std::vector<std::string> rcptFields;
        std::vector<std::string> header;
        std::vector<std::string> env;
        std::string sender;
        std::vector<std::string> recipients;
    };
    // Option 0 takes the addresses of the listed fields, option 1 asks the server with *ENV,
    // option 2 reads the Received lines. In "fields" the Bcc address is left out because the
    // default list does not name that field. In "receivedfirstfor" the first "FOR" has no address
    // and is passed over, carol is taken, and the later bob is not looked at.
    const std::vector<Case> cases = {
        {"fields",
         0,
         storage::TConfigPOP3::DefaultRcptFields(),
         {"To: Alice <alice" + local + ">, bob" + local, "CC: carol" + local,
          "X-ApparentlyTo: dave" + local, "Bcc: eve" + local},
         {},
         "dan@sender.example",
         {"alice" + local, "bob" + local, "carol" + local, "dave" + local}},
        {"ownfields",
         0,
         {"Delivered-To"},
         {"To: alice" + local, "Delivered-To: bob" + local},
         {},
         "dan@sender.example",
         {"bob" + local}},
        {"envelope",
         1,
         storage::TConfigPOP3::DefaultRcptFields(),
         {"To: alice" + local},
         {"x", "y", "env-sender@origin.example", "bob" + local, "carol" + local},
         "env-sender@origin.example",
         {"bob" + local, "carol" + local}},
        {"received",
         2,
         storage::TConfigPOP3::DefaultRcptFields(),
         {"Received: from relay.example by mx.provider.example",
          "  for <bob" + local + ">; Mon, 1 Jan 2024 10:00:00 +0000", "To: alice" + local},
         {},
         "dan@sender.example",
         {"bob" + local}},
        {"receivedfirstfor",
         2,
         storage::TConfigPOP3::DefaultRcptFields(),
         {"Received: from a by b with SMTP FOR nobody; Mon, 1 Jan 2024 10:00:00 +0000",
          "Received: from c by d for carol" + local + " id 7; Mon, 1 Jan 2024 09:00:00 +0000",
          "Received: from e by f for <bob" + local + ">"},
         {},
         "dan@sender.example",
         {"carol" + local}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TTempFolder folder("vorlix-pop3rec-case");
        TScenario scenario;
        // Set for every row, so whether *ENV is sent depends on the account's option and not on
        // the server.
        scenario.env = true;
        std::vector<std::string> lines = {"From: Dan <dan@sender.example>",
                                          "Subject: " + std::string(c.name)};
        lines.insert(lines.end(), c.header.begin(), c.header.end());
        lines.push_back("");
        lines.push_back("body");
        scenario.messages = {{"u1", lines, c.env}};
        TScriptServer server(folder, scenario);
        auto account = Account(server.Port());
        account->m_RecipientOption = c.option;
        account->m_RcptFields = c.rcptFields;
        // Option 2 keeps recipients as they are, so routing cannot hide what the envelope search
        // found.
        account->m_RouteOption = 2;
        Run(account);
        auto message = QueuedMessage(c.name);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->GetSender(), c.sender);
        EXPECT_EQ(Recipients(*message), c.recipients);
        // The stored head carries the same envelope.
        auto head = Stored(Store(*account), "u1");
        ASSERT_TRUE(head);
        // The order counts as well, here and in the queued message.
        EXPECT_EQ(Recipients(*head), c.recipients);
        EXPECT_EQ(HasCommand(server.Commands(), "*ENV 1"), c.option == 1);
    }
}

TEST_F(POP3CollectorTest, RoutingOptionsDecideWhereCollectedMailGoes) {
    const std::string alice = "alice@" + std::string(kHost);
    struct Case {
        const char* name;
        bool routing;
        int option;
        std::vector<std::string> recipients;
    };
    // One message to alice here and bob at a foreign host. Option 0 drops bob, option 1 turns him
    // into the local name "bob", and option 2 keeps his full address. With routing off the header
    // is not used, and the account's own list takes its place.
    const std::vector<Case> cases = {
        {"ignore", true, 0, {alice}},
        {"local", true, 1, {alice, "bob"}},
        {"offsite", true, 2, {alice, "bob@foreign.example"}},
        {"fixed", false, 0, {"postmaster", "dave@elsewhere.example"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TTempFolder folder("vorlix-pop3rec-case");
        TScenario scenario;
        scenario.messages = {{"u1",
                              {"From: dan@sender.example", "To: " + alice + ", bob@foreign.example",
                               "Subject: " + std::string(c.name), "", "body"}}};
        TScriptServer server(folder, scenario);
        auto account = Account(server.Port());
        account->m_Routing = c.routing;
        account->m_RouteOption = c.option;
        // Set for every row, but it shows in "fixed" alone. The spaces round the second address
        // check that entries are trimmed.
        account->m_Recipients = {"postmaster", " dave@elsewhere.example "};
        Run(account);
        auto message = QueuedMessage(c.name);
        ASSERT_TRUE(message);
        EXPECT_EQ(Recipients(*message), c.recipients);
    }
}

// ---- filtering and its notices ------------------------------------------------------------------

TEST_F(POP3CollectorTest, FilteredMailIsLeftAloneOrDeletedAndReported) {
    // Short texts that name their template, so the body of a notice shows which one it was made
    // from.
    m_db.Write("templates\\pop3_deleted.tpl", "the pop3_deleted template\r\n");
    m_db.Write("templates\\pop3_summary.tpl", "the pop3_summary template\r\n");
    m_config->ChangeSettings(
        [](storage::TServerSettings& s) { s.m_Barring = {"*@barred.example"}; });
    struct Case {
        const char* name;
        bool leave;
        bool deleteUnwanted;
        std::int32_t filteredBits;
        bool notices;
    };
    // Filtered mail left on the server keeps an entry with no bits, which is enough to make it
    // known. The two deleting rows differ in the notices: senders are told in delete mode, but not
    // when unwanted mail is removed from a server that otherwise keeps its mail.
    const std::vector<Case> cases = {
        {"leave-keep", true, false, 0, false},
        {"leave-delete", true, true, kPOP3Deleted, false},
        {"delete-mode", false, false, kPOP3Deleted, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one database, so the queue is emptied first; files of the case before
        // would be counted as notices.
        for (const std::string& name : PendingFiles())
            platform::DeleteFile(m_db.File(storage::kPendingFolder + name));
        testsupport::TTempFolder folder("vorlix-pop3rec-case");
        TScenario scenario;
        // One message to keep and four to filter: by size (300 lines of 72 bytes with their line
        // ends, 21,600 against a limit of 10,000), by the filter rule, by the barred sender, and
        // by the rule again but with an empty return path.
        scenario.messages = {
            {"ok", Message("wanted", {"fine"})},
            {"big", Message("too big", std::vector<std::string>(300, std::string(70, 'b')))},
            {"spam", Message("cheap pills", {"buy"})},
            {"barred",
             {"From: bad@barred.example", "To: alice@" + std::string(kHost), "Subject: barred", "",
              "x"}},
            {"bounce",
             {"Return-Path: <>", "To: alice@" + std::string(kHost), "Subject: cheap bounce", "",
              "x"}},
        };
        TScriptServer server(folder, scenario);
        auto account = Account(server.Port(), c.leave);
        account->m_EnableFilter = true;
        account->m_FilterSize = 10000;
        account->m_Filter = "(~Any) subject = *cheap*";
        account->m_DeleteUnwantedMail = c.deleteUnwanted;
        account->m_SendMessage = true;
        account->m_SendSummary = true;
        account->m_SummaryTo = "alice";
        Run(account);

        const auto bits = Bits(*account);
        // Entries are named by unique id when mail stays on the server, by message number when it
        // does not.
        const std::string wanted = c.leave ? "ok" : "1";
        ASSERT_EQ(bits.size(), 5u);
        EXPECT_EQ(bits.at(wanted), kPOP3Retrieved | (c.leave ? 0 : kPOP3Deleted));
        for (const auto& [name, attribute] : bits) {
            if (name != wanted) {
                EXPECT_EQ(attribute, c.filteredBits) << name;
            }
        }
        const auto commands = server.Commands();
        EXPECT_EQ(CountCommands(commands, "RETR"), 1);
        // No DELE when nothing is deleted, 4 for the filtered messages alone, and 5 in delete
        // mode, where the wanted one is deleted too once it is stored.
        EXPECT_EQ(CountCommands(commands, "DELE"), c.filteredBits ? (c.leave ? 4 : 5) : 0);

        // The summary to SummaryTo; a notice to each sender of a deleted message, the bounce's
        // to the postmaster.
        std::vector<std::string> notices;
        for (const std::string& name : PendingFiles()) {
            auto message = PendingMessage(name);
            const std::string subject = storage::GetSubject(&message->GetHeaderLines());
            if (subject == "wanted")
                continue;
            EXPECT_EQ(message->GetMessageClass(), storage::mcPOP3Summary) << subject;
            // Subject and first recipient in one string, so that the notices can be sorted and
            // compared as a list whatever order they were queued in.
            notices.push_back(subject + " -> " + Recipients(*message).front());
            // (The body's first line is the one that ends the header.)
            const std::string body = message->GetBodyLines().Get(1);
            if (subject == pop3c::kSummarySubject) {
                EXPECT_EQ(body, "the pop3_summary template");
                EXPECT_EQ(storage::GetHeaderField("From", &message->GetHeaderLines()),
                          "\"Mail Server\" <mailserver@" + std::string(kHost) + ">");
            } else {
                EXPECT_EQ(body, "the pop3_deleted template");
            }
        }
        std::sort(notices.begin(), notices.end());
        std::vector<std::string> expected = {std::string(pop3c::kSummarySubject) + " -> alice@" +
                                             kHost};
        if (c.notices) {
            // The summary and four notices. The sender of the wanted message appears twice because
            // the large message and the one caught by the rule both came from there. The bounce
            // has no sender to write to, so its notice goes to the postmaster.
            expected = {std::string(pop3c::kSummarySubject) + " -> alice@" + kHost,
                        std::string(pop3c::kDeletedSubject) + " -> bad@barred.example",
                        std::string(pop3c::kDeletedSubject) + " -> dan@sender.example",
                        std::string(pop3c::kDeletedSubject) + " -> dan@sender.example",
                        std::string(pop3c::kDeletedSubject) + " -> postmaster@" + kHost};
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(notices, expected);

        // Filtered mail left on the server is remembered: never looked at again.
        if (c.leave) {
            // The commands of the first run were used up above, so a TOP found here could only
            // come from this one.
            Run(account);
            EXPECT_FALSE(HasCommand(server.Commands(), "TOP"));
        }
    }
}

TEST_F(POP3CollectorTest, NoRetrievalWithoutDiskSpace) {
    SetDiskFreeSpaceReaderForTest([] { return std::int64_t{0}; });
    TScenario scenario;
    scenario.messages = {{"u1", Message("one", {"1"})}};
    TScriptServer server(m_folder, scenario);
    auto account = Account(server.Port(), false);
    Run(account);
    const auto commands = server.Commands();
    EXPECT_FALSE(HasCommand(commands, "RETR"));
    EXPECT_FALSE(HasCommand(commands, "DELE"));
    // Both marks stay: the message is still to be fetched and then deleted, so a run with more
    // room can do it. Deleting it now would lose the mail.
    EXPECT_EQ(Bits(*account).at("1"), kPOP3ToDelete | kPOP3ToRetrieve);
    EXPECT_EQ(Queued().count("one"), 0u);
}

// ---- the run around it ----------------------------------------------------------------------

TEST_F(POP3CollectorTest, TheLogNeverShowsThePassword) {
    TScenario scenario;
    scenario.messages = {{"u1", Message("one", {"1"})}};
    TScriptServer server(m_folder, scenario);
    auto account = Account(server.Port());
    // Zero is replaced by the default during a run. The error is set beforehand to show that a
    // good log-on clears it.
    account->m_Frequency = 0;
    account->m_Error = 1;
    // Atomic, because the hook may be called on the collector's thread while the test runs on
    // another.
    std::atomic<int> wakes{0};
    SetCycleWakeUp([&wakes] { ++wakes; });
    TLogMark log;
    const storage::TDateTime before = storage::Now();
    Run(account);

    EXPECT_TRUE(log.Has("Connecting to " + account->m_Account + " via POP3"));
    EXPECT_TRUE(log.Has("USER carol  --->  +OK"));
    EXPECT_TRUE(log.Has("PASS *****  --->  +OK logged in"));
    // Each line is searched, not just the PASS line, so the password cannot slip out by way of an
    // error or a connection message either.
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    EXPECT_EQ(account->m_Error, 0);
    EXPECT_EQ(account->m_Frequency, pop3c::kDefaultFrequency);
    EXPECT_GE(account->m_LastAttempt, before);
    // The attempt is stamped at the start and the collection later, so the two times can be equal
    // but not the other way round.
    EXPECT_GE(account->m_LastCollection, account->m_LastAttempt);
    EXPECT_FALSE(account->m_Busy.Get());
    EXPECT_EQ(wakes.load(), 1);
}

TEST_F(POP3CollectorTest, ARefusedLogOnSetsTheErrorAndStillSaysQuit) {
    TScenario scenario;
    scenario.messages = {{"u1", Message("one", {"1"})}};
    TScriptServer server(m_folder, scenario);
    auto account = Account(server.Port());
    account->m_Password = "wrong";
    Run(account);
    EXPECT_EQ(account->m_Error, 1);
    // The exact list: after the refusal no mailbox command follows, and QUIT still closes the
    // session.
    EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER carol", "PASS wrong", "QUIT"}));
    // Zero means that nothing has been collected yet. The failed log-on must not count as a
    // collection.
    EXPECT_EQ(account->m_LastCollection, 0.0);
    EXPECT_TRUE(PendingFiles().empty());
}

TEST_F(POP3CollectorTest, ABusyAccountOrAnAbsentServerCollectsNothing) {
    TScenario scenario;
    scenario.messages = {{"u1", Message("one", {"1"})}};
    TScriptServer server(m_folder, scenario);
    auto account = Account(server.Port());
    // Stands for a run already under way. The new run must leave at once and leave the flag set,
    // since clearing it would let a third run in beside the first.
    account->m_Busy.Set(true);
    Run(account);
    EXPECT_TRUE(account->m_Busy.Get());
    EXPECT_EQ(account->m_LastAttempt, 0.0);
    // Not even a session line was printed, so no connection was made.
    EXPECT_TRUE(server.Output().empty());

    // A port nobody listens on: the failure line, the attempt time, nothing else.
    platform::TSocket holder = platform::TSocket::CreateTcp();
    const platform::TSocketAddress loopback = platform::TSocketAddress::Loopback(0);
    // Bound but never put to listening: the system refuses connections to the port, and as long as
    // the socket lives no other program can be given it.
    ASSERT_EQ(::bind(holder.Handle(), loopback.Raw(), loopback.Length()), 0);
    auto absent = Account(holder.LocalAddress()->Port());
    TLogMark log;
    Run(absent);
    EXPECT_TRUE(log.Has("Failed to connecting to " + absent->m_Account + " via POP3"));
    EXPECT_GT(absent->m_LastAttempt, 0.0);
    EXPECT_EQ(absent->m_LastCollection, 0.0);
    // The error flag is for a refused log-on; a server that cannot be reached leaves it alone.
    EXPECT_EQ(absent->m_Error, 0);
    EXPECT_FALSE(absent->m_Busy.Get());
}

// ---- the helpers ----------------------------------------------------------------------------

TEST(POP3CollectorParts, AccountsSplitAtTheLastAt) {
    struct Case {
        const char* account;
        const char* user;
        const char* host;
        const char* port;
    };
    // The last "@" divides user and host, so a user name may hold one itself. Letter case is kept,
    // outer spaces go, and a port after a colon replaces the service name "pop3". Without an "@"
    // the whole text is the user and the host stays empty.
    const Case cases[] = {
        {"smith@pop.provider.example", "smith", "pop.provider.example", "pop3"},
        {"Smith.J@Pop.Provider.example", "Smith.J", "Pop.Provider.example", "pop3"},
        {"smith@office.example@pop.provider.example", "smith@office.example",
         "pop.provider.example", "pop3"},
        {"smith@127.0.0.1:1110", "smith", "127.0.0.1", "1110"},
        {" smith@host ", "smith", "host", "pop3"},
        {"nohost", "nohost", "", "pop3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        const TPOP3AccountParts parts = SplitPOP3Account(c.account);
        EXPECT_EQ(parts.user, c.user);
        EXPECT_EQ(parts.host, c.host);
        EXPECT_EQ(parts.port, c.port);
    }
}

TEST(POP3CollectorParts, TheReceivedRuleTakesTheFirstForWithAnAddress) {
    struct Case {
        std::vector<std::string> header;
        const char* recipient;
    };
    // "for" counts in any letter case, after a space or a tab and on a folded line, but it must be
    // a word of its own: the one in "forest" does not match. One without an address is passed over
    // in favour of a later one. Other fields are not read, and no match gives an empty string.
    const Case cases[] = {
        {{"Received: from a by b for <x@y.example>; date"}, "x@y.example"},
        {{"Received: from a by b FOR x@y.example;"}, "x@y.example"},
        {{"Received: from a by b for nobody", "Received: from c for\t<z@w.example>"},
         "z@w.example"},
        {{"Received: from a by b", "\tfor <folded@y.example>"}, "folded@y.example"},
        {{"Received: from forest.example by b with SMTP id for"}, ""},
        {{"Subject: for <x@y.example>"}, ""},
    };
    for (const Case& c : cases) {
        platform::TStringList header;
        for (const std::string& line : c.header)
            header.Add(line);
        SCOPED_TRACE(header.Text());
        EXPECT_EQ(ReceivedRecipient(header), c.recipient);
    }
}

} // namespace
} // namespace vorlix::mail::test
