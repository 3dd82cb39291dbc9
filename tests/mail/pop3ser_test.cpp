// pop3ser_test.cpp - the POP3 session on real loopback sockets against a mailbox store in a
// temporary database: the helpers (command words, arguments, numbers, UIDL values, message
// extents), the authorisation loop and the transaction dialogue as tables, retrieval of stored
// lines byte for byte (dots, 8-bit text, long lines, lone LF, an unended last line), TOP,
// deletion only after QUIT, the error limit, two sessions on one mailbox, what the log shows,
// UIDL values across a restart, commands fed in pieces, and misbehaving clients.
#include "mail/pop3ser.h"

#include "platform/net.h"
#include "platform/process.h"
#include "runtime/logging.h"
#include "runtime/loginguard.h"
#include "runtime/serverobjects.h"
#include "runtime/services.h"
#include "runtime/sockthr.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/mailenv.h"
#include "storage/msgs.h"
#include "tests/support/lineclient.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vorlix::mail {
namespace {

using namespace std::chrono_literals;
using platform::TSocket;
using platform::TSocketAddress;

// SetUp installs this name as the server's own host name, so it comes back in the greeting that
// Connect checks, and AddMessage uses it as the domain of each recipient.
constexpr const char* kLocalHost = "pop.example.net";
// Volume path, not a host path. The helpers append the mailbox name and one more backslash, so
// "smith" is opened as mail\inbox\smith\.
constexpr const char* kInbox = "mail\\inbox\\";

std::string OK(const std::string& text) {
    return "+OK " + text;
}
std::string ERR(const std::string& text) {
    return "-ERR " + text;
}
// Expected replies are built from the server's own format constants, so a change of wording in
// pop3ser.h needs no change here, while a wrong count still fails the comparison.
std::string Verified(int count) {
    char text[80];
    std::snprintf(text, sizeof text, pop3::kVerified, count);
    return OK(text);
}
// The first line of a LIST or UIDL reply without an argument. The count and the octets are
// separate because they part company after DELE: the dialogue test expects 2 messages with the
// octets of all 3.
std::string Listing(int count, long long octets) {
    char text[80];
    std::snprintf(text, sizeof text, pop3::kListing, count, octets);
    return OK(text);
}

using TClient = testsupport::TLineClient;
using testsupport::Unstuff;

// Cuts at CRLF only, so a lone LF or CR stays inside its line. Each line, the last included, must
// end in CRLF, as the result of TClient::Block does; an empty block gives no lines, and an empty
// line gives an empty string.
std::vector<std::string> SplitLines(const std::string& block) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < block.size()) {
        const std::size_t end = block.find("\r\n", start);
        lines.push_back(block.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The stored form without its envelope: what RETR shows.
std::string TextOf(const std::string& stored) {
    // Skips one FROM: line and then any run of RCPT: lines. For "FROM: a", "RCPT: b", "Subject: x"
    // the position goes 0, 9, 18 and the text starts at "Subject: x". The words must be in
    // capitals here and each envelope line must end in CRLF, so the raw stored forms with other
    // shapes carry their expected text in the test's table.
    std::size_t position = 0;
    bool first = true;
    for (;;) {
        const std::string word = first ? "FROM:" : "RCPT:";
        if (stored.compare(position, word.size(), word) != 0) {
            return stored.substr(position);
        }
        position = stored.find("\r\n", position) + 2;
        first = false;
    }
}

std::vector<std::string> LogTexts(std::uint64_t& next) {
    std::vector<runtime::TLogRingEntry> entries;
    runtime::ReadLogRing(next, entries);
    std::vector<std::string> texts;
    for (const auto& entry : entries) {
        texts.push_back(entry.text);
    }
    return texts;
}

// Plain substring search over separate entries: a part is never found across two of them. The
// tests also use it negated, to show that a password turns up in no entry.
bool AnyContains(const std::vector<std::string>& texts, const std::string& part) {
    for (const auto& text : texts) {
        if (text.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Runs real sessions in the test process: the test thread is the client, and each TPOP3Server has
// its own socket thread. Both sides reach the configuration and the message database through
// process-wide pointers, so the fixture has to install these before the first session and may
// withdraw them only when the last one has ended.
class POP3Test : public ::testing::Test {
protected:
    // Log, login guard, temporary authentications, timing overrides and host name belong to the
    // process, not to the fixture, so they are reset here or a test would see what an earlier one
    // left. The login delay is cut to 1 ms because many cases send wrong passwords on purpose.
    void SetUp() override {
        runtime::ResetLogForTest();
        runtime::ClearTemporaryAuthenticationsForTest();
        runtime::LoginGuard().Clear();
        runtime::SetSocketWaitSliceForTest(50ms);
        SetPOP3LoginDelayForTest(1ms);
        storage::DefaultMessageConfig().SetLocalHost(kLocalHost);
        storage::TConfigEnvironment env;
        env.m_AnnouncePassword = [](const std::string&, const std::string&) {};
        m_config = std::make_unique<storage::TConfig>(m_root.Path(), env);
        runtime::SetServerConfig(m_config.get());
        OpenDatabase();
        AddMailbox("smith", "secret");
        // Port 0 lets the system pick a free port, which is then read back for Connect. Test
        // processes running side by side therefore don't collide.
        m_listener = TSocket::ListenTcp("127.0.0.1", 0, 16);
        m_port = m_listener.LocalAddress()->Port();
        // Taken last, so that Log starts behind whatever the set-up itself has logged.
        m_logNext = runtime::LogRingNextSequence();
    }

    // The order matters. Session threads must be gone before the database and the configuration
    // are taken away, and each global pointer is cleared before the object behind it is destroyed,
    // so nothing can follow a dangling pointer in between.
    void TearDown() override {
        EXPECT_TRUE(runtime::WaitForSocketThreads(30s));
        storage::SetMessageDatabase(nullptr);
        runtime::SetServerConfig(nullptr);
        m_database.reset();
        m_config.reset();
        SetPOP3LoginDelayForTest(0ms);
        runtime::LoginGuard().Clear();
        runtime::SetSocketWaitSliceForTest(0ms);
        storage::DefaultMessageConfig().SetLocalHost("localhost");
    }

    // Also stands in for a server restart in the middle of a test: the old object is destroyed and
    // a new one reads the same folder, so only what reached the disk survives. The global pointer
    // is cleared first because the reset would leave it dangling. No session may be running at
    // that time.
    void OpenDatabase() {
        storage::SetMessageDatabase(nullptr);
        m_database.reset();
        m_database = std::make_unique<storage::TAFSDatabase>(m_root.Path());
        storage::SetMessageDatabase(m_database.get());
    }

    std::shared_ptr<storage::TConfigMailslot> AddMailbox(const std::string& name,
                                                         const std::string& password) {
        auto mailbox = std::make_shared<storage::TConfigMailslot>(name);
        mailbox->m_Password = password;
        EXPECT_TRUE(m_config->AddMailslot(mailbox));
        return mailbox;
    }

    // Stores a message the way local delivery does (Return-Path first); its name.
    std::string AddMessage(const std::vector<std::string>& lines,
                           const std::string& mailbox = "smith") {
        storage::TMailMessage message;
        message.SetSender("alice@example.org");
        message.AddRecipient(mailbox + "@" + kLocalHost);
        message.AddLine("Return-Path: <alice@example.org>");
        for (const auto& line : lines) {
            message.AddLine(line);
        }
        EXPECT_TRUE(message.SaveToStore(kInbox + mailbox + "\\", true));
        // The expected text is taken from the stored form, not from the lines passed in, so the
        // added Return-Path line and all line ends are part of it. Its size is the one STAT, LIST
        // and RETR must report.
        m_texts[message.GetName()] = TextOf(message.StoredText());
        return message.GetName();
    }

    // Stores the bytes as they stand.
    void StoreRaw(const std::string& name, const std::string& bytes,
                  const std::string& mailbox = "smith") {
        storage::TAFSDirectory* store = m_database->OpenVolumeDirectory(kInbox + mailbox + "\\");
        // A failed ASSERT leaves only this helper, not the calling test, and it compiles only
        // because the function returns void. The test then goes on and fails at its own checks.
        ASSERT_NE(store, nullptr);
        storage::TAFSFile* file = store->CreateNewFile(name, "raw", 0);
        ASSERT_NE(file, nullptr) << name;
        file->Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        EXPECT_TRUE(store->CloseFile(file));
        m_database->CloseDirectory(store);
    }

    // Looks into the store directly, past any session, so it shows what is really there and not
    // what a session has listed or marked. Each opened directory is closed again before the helper
    // returns.
    int EntryCount(const std::string& mailbox = "smith") {
        storage::TAFSDirectory* store = m_database->OpenVolumeDirectory(kInbox + mailbox + "\\");
        const int count = store->GetEntryCount();
        m_database->CloseDirectory(store);
        return count;
    }

    bool EntryExists(const std::string& name, const std::string& mailbox = "smith") {
        storage::TAFSDirectory* store = m_database->OpenVolumeDirectory(kInbox + mailbox + "\\");
        const bool exists = store->FileExists(name);
        m_database->CloseDirectory(store);
        return exists;
    }

    // A new session (from another loopback address when source is given); the greeting is
    // read and checked.
    TClient Connect(const char* source = nullptr) {
        // Works on a single thread because the kernel completes the connection into the listener's
        // backlog, so connect returns before Accept is called. One client is connected and
        // accepted at a time, which keeps each accepted socket paired with its own client.
        TSocket client =
            source ? ConnectFrom(source)
                   : TSocket::ConnectTo(*TSocketAddress::FromText("127.0.0.1", m_port), 5s);
        EXPECT_TRUE(client.IsValid());
        // Without this, small writes could be held back and joined, and the tests that send a
        // command in pieces would no longer deliver it in pieces.
        client.SetNoDelay(true);
        TSocket server = m_listener.Accept();
        EXPECT_TRUE(server.IsValid());
        storage::TPOP3ServiceConfig service;
        // The socket is moved into the server object and the object into its thread, so the
        // fixture keeps no handle on a session. The end of a session is seen only through the
        // closed connection or WaitForSocketThreads.
        EXPECT_NE(
            runtime::StartSocketThread(std::make_unique<TPOP3Server>(std::move(server), service)),
            0u);
        TClient session(std::move(client));
        // Reading the greeting here keeps the replies in step: otherwise the first Command of a
        // test would get the greeting as its answer.
        EXPECT_EQ(session.Line(),
                  OK(std::string(kLocalHost) + pop3::kGreetingReady + platform::kProductName + " " +
                     platform::VersionText() + pop3::kGreetingTail));
        return session;
    }

    // Binding to the source address before connecting makes the server see that address as its
    // peer, which is what the login guard counts by. The port stays 0 from the zeroed structure,
    // so the system picks one. Linux accepts any 127.x.x.x address here with no set-up.
    TSocket ConnectFrom(const char* source) {
        TSocket client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &local.sin_addr);
        EXPECT_EQ(::bind(client.Handle(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        const TSocketAddress server = *TSocketAddress::FromText("127.0.0.1", m_port);
        EXPECT_EQ(::connect(client.Handle(), server.Raw(), server.Length()), 0);
        return client;
    }

    TClient Login(const std::string& user = "smith", const std::string& password = "secret") {
        TClient session = Connect();
        EXPECT_EQ(session.Command("USER " + user), OK(pop3::kUserDeferred));
        const std::string reply = session.Command("PASS " + password);
        // rfind with position 0 can match only at the start, so this is a "starts with" test. The
        // message count behind it differs from test to test and is left to the caller.
        EXPECT_EQ(reply.rfind("+OK verified", 0), 0u) << reply;
        return session;
    }

    // With waitForAll, waits until every session has ended too.
    void Quit(TClient& session, bool waitForAll = true) {
        // WaitForSocketThreads waits for all sessions in the process, not just this one. A test
        // that still has another client connected must pass false, or the wait runs its 30 seconds
        // and the expectation fails.
        EXPECT_EQ(session.Command("QUIT"), OK(pop3::kClosing));
        EXPECT_TRUE(session.Closed());
        if (waitForAll) {
            EXPECT_TRUE(runtime::WaitForSocketThreads(30s));
        }
    }

    // Gathers entries in m_log and returns everything gathered so far, so a later call still
    // includes what an earlier one has read.
    std::vector<std::string> Log() {
        auto texts = LogTexts(m_logNext);
        m_log.insert(m_log.end(), texts.begin(), texts.end());
        return m_log;
    }

    // Declared first and so destroyed last: the folder outlives the configuration and the database
    // that work in it.
    testsupport::TTempFolder m_root{"vorlix-pop3"};
    std::unique_ptr<storage::TConfig> m_config;
    std::unique_ptr<storage::TAFSDatabase> m_database;
    TSocket m_listener;
    std::uint16_t m_port = 0;
    std::map<std::string, std::string> m_texts; // message name -> text RETR must show
    std::uint64_t m_logNext = 0;
    std::vector<std::string> m_log;
};

// ---- helpers ---------------------------------------------------------------------------------

TEST(POP3Helpers, CommandWordsArgumentsAndNumbers) {
    struct Case {
        const char* line;
        int command;
        const char* argument;
    };
    // The word is matched whole and in any case, and it ends at a blank. A tab is no separator, so
    // "USER\tsmith" is one unknown word with no argument, and a leading blank makes the word empty
    // and the rest the argument. Blanks around an argument are dropped but kept inside it, which a
    // password such as "a b" needs. The argument is found even when the word is unknown.
    const Case cases[] = {
        {"USER smith", pop3::cmdUSER, "smith"},
        {"user smith", pop3::cmdUSER, "smith"},
        {"PASS a b  ", pop3::cmdPASS, "a b"},
        {"Stat", pop3::cmdSTAT, ""},
        {"LIST 2", pop3::cmdLIST, "2"},
        {"RETR    7  ", pop3::cmdRETR, "7"},
        {"DELE 1", pop3::cmdDELE, "1"},
        {"RSET", pop3::cmdRSET, ""},
        {"QUIT", pop3::cmdQUIT, ""},
        {"NOOP", pop3::cmdNOOP, ""},
        {"UIDL", pop3::cmdUIDL, ""},
        {"TOP 1 5", pop3::cmdTOP, "1 5"},
        {"LAST", pop3::cmdLAST, ""},
        {"APOP smith 0123", pop3::cmdNone, "smith 0123"},
        {"LISTX", pop3::cmdNone, ""},
        {" USER smith", pop3::cmdNone, "USER smith"},
        {"", pop3::cmdNone, ""},
        {"USER\tsmith", pop3::cmdNone, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(TPOP3Server::ClassifyCommand(c.line), c.command);
        EXPECT_EQ(TPOP3Server::GetArgument(c.line), c.argument);
    }

    // Messages are numbered from 1, so 0 can stand for "not a number" and leads to the ordinary
    // "no such message" reply. The text must be digits throughout, apart from blanks around them.
    // A number too large for int becomes INT_MAX instead of wrapping round to a small number that
    // might name a real message.
    const std::pair<const char*, int> numbers[] = {
        {"1", 1},
        {" 12 ", 12},
        {"007", 7},
        {"", 0},
        {"x", 0},
        {"3a", 0},
        {"-1", 0},
        {"+1", 0},
        {"$10", 0},
        {"1 2", 0},
        {"99999999999999", INT_MAX},
    };
    for (const auto& [text, value] : numbers) {
        SCOPED_TRACE(text);
        EXPECT_EQ(pop3::ParseMessageNumber(text), value);
    }
}

TEST(POP3Helpers, UniqueIdsArePrintableShortAndFixed) {
    const std::string plain = "VLX7C3A0001";
    EXPECT_EQ(pop3::UniqueIdOf(plain), plain);
    // The upper limit: 70 characters still pass unchanged, while the 71 in the list below are
    // replaced.
    const std::string seventy(70, 'a');
    EXPECT_EQ(pop3::UniqueIdOf(seventy), seventy);
    // Each of these is unfit as a value for one reason: too long, a blank, a tab, a byte above
    // 127, or empty. All get a replacement of 17 characters, a "~" and sixteen more, which has to
    // be printable itself.
    const std::vector<std::string> odd = {std::string(71, 'a'), "with blank",          "tab\tname",
                                          "8-bit \xe4",         std::string(300, 'z'), ""};
    std::vector<std::string> ids;
    for (const auto& name : odd) {
        SCOPED_TRACE(name);
        const std::string id = pop3::UniqueIdOf(name);
        EXPECT_EQ(id.size(), 17u);
        EXPECT_EQ(id[0], '~');
        EXPECT_EQ(id, pop3::UniqueIdOf(name)) << "the same name gives the same value";
        for (char c : id) {
            EXPECT_TRUE(c >= '!' && c <= '~');
        }
        ids.push_back(id);
    }
    // std::unique finds only neighbours that are equal, hence the sort. Getting the end back means
    // that no two odd names share a value.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
    // Fixed across runs: the value of a known name.
    EXPECT_EQ(pop3::UniqueIdOf("with blank"), "~b52bd95755764e77");
}

// ---- sizes and retrieval ---------------------------------------------------------------------

// Each stored form is listed with the size of what RETR sends, and RETR sends its text back.
TEST_F(POP3Test, SizesAndTextsOfStoredForms) {
    const std::string manyRecipients = [] {
        // Some 21,500 bytes of envelope, at 34 to 36 bytes for each of the 600 recipient lines, so
        // the start of the text lies far behind the beginning of the stored file.
        std::string envelope = "FROM: a@example.org\r\n";
        for (int i = 0; i < 600; ++i) {
            envelope += "RCPT: recipient" + std::to_string(i) + "@pop.example.net\r\n";
        }
        return envelope;
    }();
    struct Case {
        const char* name;
        std::string stored;
        std::string text; // what the client must get back, line ends included
    };
    // A text that doesn't end in CRLF gets one added, and the reported size must include it: "X:
    // 1", an empty line and "end" are 11 stored bytes but count as 13. A lone LF or CR at the end
    // is no line end and gets the full CRLF as well. The envelope words match in any case but need
    // their colon, so "RCPTX:" already belongs to the text.
    const std::vector<Case> cases = {
        {"plain", "FROM: a@b\r\nRCPT: c@d\r\nSubject: x\r\n\r\nbody\r\n",
         "Subject: x\r\n\r\nbody\r\n"},
        {"lower-case envelope", "from: a@b\r\nrcpt: c@d\r\nSubject: y\r\n\r\n.dot\r\n",
         "Subject: y\r\n\r\n.dot\r\n"},
        {"no envelope", "Subject: z\r\n\r\nbody\r\n", "Subject: z\r\n\r\nbody\r\n"},
        {"unended last line", "FROM: a@b\r\nRCPT: c@d\r\nX: 1\r\n\r\nend", "X: 1\r\n\r\nend\r\n"},
        {"envelope only", "FROM: a@b\r\nRCPT: c@d\r\n", ""},
        {"unended recipient", "FROM: a@b\r\nRCPT: c@d", ""},
        {"not a recipient line", "FROM: a@b\r\nRCPTX: c\r\n\r\nb\r\n", "RCPTX: c\r\n\r\nb\r\n"},
        {"long envelope", manyRecipients + "Subject: w\r\n\r\nb\r\n", "Subject: w\r\n\r\nb\r\n"},
        {"lone LF at the end", "FROM: a@b\r\nS: 1\r\n\r\nx\n", "S: 1\r\n\r\nx\n\r\n"},
        {"lone CR at the end", "FROM: a@b\r\nS: 1\r\n\r\nx\r", "S: 1\r\n\r\nx\r\r\n"},
    };
    for (const Case& c : cases) {
        // The order of storing fixes the message numbers: case i must come up as message i + 1,
        // although the names are not in alphabetical order.
        StoreRaw(c.name, c.stored);
    }
    TClient session = Login();
    long long total = 0;
    for (const Case& c : cases) {
        total += static_cast<long long>(c.text.size());
    }
    EXPECT_EQ(session.Command("STAT"),
              OK(std::to_string(cases.size()) + " " + std::to_string(total)));
    EXPECT_EQ(session.Command("LIST"), Listing(static_cast<int>(cases.size()), total));
    const std::vector<std::string> listing = SplitLines(session.Block());
    ASSERT_EQ(listing.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string number = std::to_string(i + 1);
        const std::string size = std::to_string(c.text.size());
        // Sizes leave out the doubled dots. The ".dot" case is listed with 20 octets although 21
        // go over the wire, and this is why the block is unstuffed before it is compared with the
        // text.
        EXPECT_EQ(listing[i], number + " " + size + " " + pop3::UniqueIdOf(c.name));
        EXPECT_EQ(session.Command("RETR " + number), OK(size));
        const std::string block = session.Block();
        EXPECT_EQ(Unstuff(block), c.text);
    }
    Quit(session);
}

TEST_F(POP3Test, RetrSendsEveryStoredLineWholeWithDotsDoubled) {
    const std::string longDotted = "." + std::string(1499, 'l');
    const std::string veryLong(6000, 'v');
    // The "." on its own is the hard one: sent as it stands it would end the reply early. " . "
    // begins with a blank and must not be doubled, and the 8-bit bytes must pass unchanged. The
    // 1,500 and 6,000 character lines show that length neither splits a line nor loses its doubled
    // dot.
    const std::vector<std::string> body = {
        ".hidden",  "..two dots", ".",       "8-bit: \xe4\xf6\xfc \xff\x80 text",
        longDotted, veryLong,     "inside.", " . ",
        "",         "last",
    };
    std::string stored = "FROM: alice@example.org\r\nRCPT: smith@pop.example.net\r\n"
                         "Return-Path: <alice@example.org>\r\nSubject: dots\r\n\r\n";
    std::string wire = "Return-Path: <alice@example.org>\r\nSubject: dots\r\n\r\n";
    for (const auto& line : body) {
        stored += line + "\r\n";
        wire += (line.empty() || line[0] != '.' ? "" : ".") + line + "\r\n";
    }
    // A lone LF inside a stored line: the "." after it is doubled too, so that a client that
    // ends lines at LF never sees the terminator.
    stored += "before\n.\r\n";
    wire += "before\n..\r\n";
    StoreRaw("dots", stored);

    TClient session = Login();
    const std::string text = TextOf(stored);
    // The size is that of the stored text, while the block below is compared in its wire form.
    // Unstuffing it here would hide a dot that was doubled wrongly.
    EXPECT_EQ(session.Command("RETR 1"), OK(std::to_string(text.size())));
    EXPECT_EQ(session.Block(), wire);
    Quit(session);
}

TEST_F(POP3Test, LargeMessageStreamsWhole) {
    std::vector<std::string> lines = {"Subject: large", "Content-Type: text/plain", ""};
    std::string expectedBody;
    for (int i = 0; i < 40000; ++i) {
        // Line lengths run from 40 to 129 and the letters change from line to line, so a lost,
        // repeated or swapped chunk shows up in the comparison. Every seventh line starts with a
        // dot, which makes the doubling fall at many different places in the stream.
        lines.push_back((i % 7 == 0 ? "." : "") +
                        std::string(40 + i % 90, static_cast<char>('a' + i % 26)));
    }
    const std::string name = AddMessage(lines);
    const std::string& text = m_texts[name];
    ASSERT_GT(text.size(), 2000000u);

    TClient session = Login();
    EXPECT_EQ(session.Command("LIST 1"),
              OK("1 " + std::to_string(text.size()) + " " + pop3::UniqueIdOf(name)));
    EXPECT_EQ(session.Command("RETR 1"), OK(std::to_string(text.size())));
    EXPECT_EQ(Unstuff(session.Block()), text);
    // TOP reports the size of the whole message, not of the part it sends.
    EXPECT_EQ(session.Command("TOP 1 2"), OK(std::to_string(text.size())));
    const std::vector<std::string> top = SplitLines(session.Block());
    ASSERT_EQ(top.size(), 6u);
    EXPECT_EQ(top[3], "");
    EXPECT_EQ(top[4], ".." + std::string(40, 'a'));
    Quit(session);
}

TEST_F(POP3Test, TopSendsHeaderEmptyLineAndBodyLines) {
    AddMessage({"Subject: top", "X-Other: 1", "", "one", ".two", "three"});
    const std::vector<std::string> header = {"Return-Path: <alice@example.org>", "Subject: top",
                                             "X-Other: 1", ""};
    struct Case {
        const char* command;
        std::vector<std::string> body;
    };
    // A missing count means 0, so only the header and its empty line come. A count beyond the end
    // of the body is no error, and one too large for int still means the whole body.
    const Case cases[] = {
        {"TOP 1 0", {}},
        {"TOP 1", {}},
        {"TOP 1 2", {"one", "..two"}},
        {"TOP 1 3", {"one", "..two", "three"}},
        {"TOP 1 5", {"one", "..two", "three"}},
        {"TOP 1 99999999999", {"one", "..two", "three"}},
    };
    TClient session = Login();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(session.Command(c.command).rfind("+OK ", 0), 0u);
        std::vector<std::string> expected = header;
        expected.insert(expected.end(), c.body.begin(), c.body.end());
        EXPECT_EQ(SplitLines(session.Block()), expected);
    }
    EXPECT_EQ(session.Command("TOP 2 1"), ERR(pop3::kNoSuchMessage));
    // No argument means no message number, so this fails on the message and not on the line count.
    EXPECT_EQ(session.Command("TOP"), ERR(pop3::kNoSuchMessage));
    // A line count that is not a number of 0 or more is no count of 0.
    for (const char* command : {"TOP 1 -1", "TOP 1 1x", "TOP 1 +1", "TOP 1 0x10", "TOP 1 1 2"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(session.Command(command), ERR(pop3::kBadLineCount));
    }
    // Both arguments are bad here: the message number is checked first and decides the reply.
    EXPECT_EQ(session.Command("TOP 2 -1"), ERR(pop3::kNoSuchMessage));
    EXPECT_EQ(session.Command("NOOP"), OK(pop3::kNoop)) << "nothing was sent after the refusals";
    Quit(session);
}

// ---- the dialogue ------------------------------------------------------------------------------

TEST_F(POP3Test, TransactionDialogue) {
    const std::string m1 = AddMessage({"Subject: first", "", "one"});
    const std::string m2 = AddMessage({"Subject: second", "", "two", "lines"});
    const std::string m3 = AddMessage({"Subject: third", "", ".three"});
    const auto size = [&](const std::string& name) { return std::to_string(m_texts[name].size()); };
    // Sum over all three messages as they stand at login; the steps below keep comparing with it
    // after a message has been marked.
    const long long total =
        static_cast<long long>(m_texts[m1].size() + m_texts[m2].size() + m_texts[m3].size());
    struct Step {
        std::string command;
        std::string reply;
        std::optional<std::vector<std::string>> lines; // the rest of a multi-line reply
    };
    const std::string stat = OK("3 " + std::to_string(total));
    std::string wire3 = m_texts[m3];
    // The 8 characters replaced are CRLF and ".three". Only the wire form gets the extra dot; the
    // size expected for RETR 3 stays that of the stored text.
    wire3.replace(wire3.find("\r\n.three"), 8, "\r\n..three");
    // One session runs through all steps, so their order counts. Marking message 2 doesn't
    // renumber message 3, and it takes message 2 out of the listings and their count, while STAT
    // and the octets keep the figures from login. RSET lifts the mark, so the DELE 1 at the end
    // leaves message 1 as the only one for QUIT to remove.
    const std::vector<Step> steps = {
        {"STAT", stat, {}},
        {"LIST", Listing(3, total),
         std::vector<std::string>{"1 " + size(m1) + " " + m1, "2 " + size(m2) + " " + m2,
                                  "3 " + size(m3) + " " + m3}},
        {"UIDL", Listing(3, total), std::vector<std::string>{"1 " + m1, "2 " + m2, "3 " + m3}},
        {"LIST 2", OK("2 " + size(m2) + " " + m2), {}},
        {"list 3", OK("3 " + size(m3) + " " + m3), {}},
        {"UIDL 1", OK("1 " + m1), {}},
        {"LIST 4", ERR(pop3::kNoSuchMessage), {}},
        {"RETR x", ERR(pop3::kNoSuchMessage), {}},
        {"DELE 2", OK(pop3::kMarked), {}},
        {"DELE 2", OK(pop3::kAlreadyMarked), {}},
        {"RETR 2", ERR(pop3::kMessageDeleted), {}},
        {"TOP 2 1", ERR(pop3::kMessageDeleted), {}},
        {"LIST 2", ERR(pop3::kMessageDeleted), {}},
        {"UIDL 2", ERR(pop3::kMessageDeleted), {}},
        {"STAT", stat, {}},
        {"LIST", Listing(2, total),
         std::vector<std::string>{"1 " + size(m1) + " " + m1, "3 " + size(m3) + " " + m3}},
        {"UIDL", Listing(2, total), std::vector<std::string>{"1 " + m1, "3 " + m3}},
        {"RETR 3", OK(size(m3)), SplitLines(wire3)},
        {"NOOP", OK(pop3::kNoop), {}},
        {"LAST", OK(pop3::kLast), {}},
        {"XYZZY", ERR(pop3::kUnrecognised), {}},
        {"USER smith", ERR(pop3::kUnrecognised), {}},
        {"APOP smith 1234", ERR(pop3::kUnrecognised), {}},
        {"RSET", OK(pop3::kReset), {}},
        {"LIST 2", OK("2 " + size(m2) + " " + m2), {}},
        {"DELE 1", OK(pop3::kMarked), {}},
    };
    TClient session = Login();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        EXPECT_EQ(session.Command(step.command), step.reply);
        // A multi-line reply must be read to its end before the next command, or the next
        // comparison would get one of its lines.
        if (step.lines) {
            EXPECT_EQ(SplitLines(session.Block()), *step.lines);
        }
    }
    Quit(session);
    EXPECT_FALSE(EntryExists(m1));
    EXPECT_TRUE(EntryExists(m2));
    EXPECT_TRUE(EntryExists(m3));
    const auto log = Log();
    EXPECT_TRUE(AnyContains(log, "Deleted " + m1 + " via POP3"));
    EXPECT_TRUE(AnyContains(log, "Retrieved " + m3 + " via POP3"));
}

TEST_F(POP3Test, AuthorisationLoop) {
    // Mailboxes without a usable password: the cases below check that neither the same blanks nor
    // an empty PASS opens them.
    AddMailbox("blank", "   ");
    AddMailbox("empty", "");
    AddMessage({"Subject: one", "", "x"});
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> steps;
        bool closedAtEnd; // else the session is then logged in
    };
    const std::string deferred = OK(pop3::kUserDeferred);
    const std::string again = ERR(pop3::kTryAgain);
    const std::string needUser = ERR(pop3::kNeedUser);
    const std::vector<Case> cases = {
        {"right password", {{"USER smith", deferred}, {"PASS secret", Verified(1)}}, false},
        {"name in capitals", {{"USER SMITH", deferred}, {"PASS secret", Verified(1)}}, false},
        {"QUIT first", {{"QUIT", OK(pop3::kClosing)}}, true},
        {"QUIT after USER", {{"USER smith", deferred}, {"QUIT", OK(pop3::kClosing)}}, true},
        {"PASS without USER",
         {{"PASS secret", needUser}, {"USER smith", deferred}, {"PASS secret", Verified(1)}},
         false},
        {"commands before login",
         {{"STAT", needUser},
          {"", needUser},
          {"RETR 1", needUser},
          {"USER smith", deferred},
          {"PASS secret", Verified(1)}},
         false},
        {"a line after USER is served as the next line",
         {{"USER smith", deferred},
          {"NOOP", needUser},
          {"PASS secret", needUser},
          {"USER smith", deferred},
          {"PASS secret", Verified(1)}},
         false},
        {"USER starts over",
         {{"USER nobody", deferred}, {"USER smith", deferred}, {"PASS secret", Verified(1)}},
         false},
        {"password case counts",
         {{"USER smith", deferred},
          {"PASS SECRET", again},
          {"USER smith", deferred},
          {"PASS secret", Verified(1)}},
         false},
        {"three wrong passwords",
         {{"USER smith", deferred},
          {"PASS one", again},
          {"USER smith", deferred},
          {"PASS", again},
          {"USER nobody", deferred},
          {"PASS secret", ERR(pop3::kTerminating)}},
         true},
        {"blank password never logs in",
         {{"USER blank", deferred},
          {"PASS", again},
          {"USER blank", deferred},
          {"PASS    ", again},
          {"USER blank", deferred},
          {"PASS anything", ERR(pop3::kTerminating)}},
         true},
        {"empty password never logs in",
         {{"USER empty", deferred},
          {"PASS", again},
          {"USER", deferred},
          {"PASS", again},
          {"USER empty", deferred},
          {"PASS x", ERR(pop3::kTerminating)}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TClient session = Connect();
        for (const auto& [command, reply] : c.steps) {
            SCOPED_TRACE(command);
            EXPECT_EQ(session.Command(command), reply);
        }
        if (c.closedAtEnd) {
            EXPECT_TRUE(session.Closed());
            EXPECT_TRUE(runtime::WaitForSocketThreads(30s));
        } else {
            // A reply to STAT proves that the session is in the transaction state and sees the one
            // stored message.
            EXPECT_EQ(session.Command("STAT").rfind("+OK 1 ", 0), 0u);
            Quit(session);
        }
    }
    EXPECT_EQ(EntryCount(), 1);
}

TEST_F(POP3Test, FailedLoginIsAnsweredAfterAPause) {
    // Far above the 1 ms from SetUp, so the pause can be told from ordinary delays. The second
    // measurement shows that it applies to refused logins only: a right password must be answered
    // in less than the pause.
    SetPOP3LoginDelayForTest(300ms);
    TClient session = Connect();
    session.Command("USER smith");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(session.Command("PASS wrong"), ERR(pop3::kTryAgain));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    session.Command("USER smith");
    const auto right = std::chrono::steady_clock::now();
    EXPECT_EQ(session.Command("PASS secret"), Verified(0));
    EXPECT_LT(std::chrono::steady_clock::now() - right, 300ms);
    Quit(session);
}

TEST_F(POP3Test, LogShowsNoPassword) {
    {
        TClient session = Connect();
        session.Command("USER smith");
        session.Command("PASS wrongpw");
        session.Command("USER smith");
        session.Command("PASS secret");
        Quit(session);
    }
    const auto log = Log();
    // The log pairs each command with its reply, and the PASS line is replaced by a fixed text
    // whether the login succeeds or fails.
    EXPECT_TRUE(AnyContains(log, std::string(pop3::kMaskedPass) + "  --->  " + Verified(0)));
    EXPECT_TRUE(
        AnyContains(log, std::string(pop3::kMaskedPass) + "  --->  " + ERR(pop3::kTryAgain)));
    EXPECT_TRUE(AnyContains(log, "USER smith  --->  " + OK(pop3::kUserDeferred)));
    EXPECT_TRUE(AnyContains(log, "Failed login as \"smith\" from 127.0.0.1"));
    EXPECT_TRUE(AnyContains(log, "Logged In via POP3"));
    EXPECT_TRUE(AnyContains(log, "QUIT  --->  " + OK(pop3::kClosing)));
    // Checked over all entries and not just the PASS lines, so a password copied into a login
    // message would be caught too. This relies on "secret" and "wrongpw" being words that nothing
    // else logs.
    EXPECT_FALSE(AnyContains(log, "secret"));
    EXPECT_FALSE(AnyContains(log, "wrongpw"));
}

TEST_F(POP3Test, LoginRecordsTheClientAndTheTime) {
    EXPECT_FALSE(runtime::IsTemporarilyAuthenticated("127.0.0.1"));
    {
        TClient session = Connect();
        session.Command("USER smith");
        session.Command("PASS nope");
        EXPECT_FALSE(runtime::IsTemporarilyAuthenticated("127.0.0.1")) << "a failed login";
        session.Command("USER smith");
        session.Command("PASS secret");
        EXPECT_TRUE(runtime::IsTemporarilyAuthenticated("127.0.0.1"));
        Quit(session);
    }
    auto mailbox = m_config->FindMailslot("smith");
    // The mailbox object is shared with the server, so its fields are read under its lock.
    std::lock_guard guard(mailbox->m_Lock);
    EXPECT_GT(mailbox->m_LastLogin, 0.0);
}

// Ten wrong passwords from one address within ten minutes: logins from it are refused without a
// look at the password, in the words of a wrong one; other addresses log in meanwhile.
TEST_F(POP3Test, AnAddressThatGuessedTenTimesIsRefusedUncheckedWhileOthersLogIn) {
    AddMessage({"Subject: one", "", "x"});
    const std::string again = ERR(pop3::kTryAgain);
    int failures = 0;
    // A session ends after three refusals, so ten failures take four connections with 3, 3, 3 and
    // 1 tries. The count carries over from one connection to the next because it belongs to the
    // address.
    while (failures < runtime::kLoginFailureLimit) {
        TClient guesser = Connect("127.0.0.2");
        for (int tries = 0; tries < pop3::kLoginTries && failures < runtime::kLoginFailureLimit;
             ++tries, ++failures) {
            EXPECT_EQ(guesser.Command("USER smith"), OK(pop3::kUserDeferred));
            const std::string reply = guesser.Command("PASS guess" + std::to_string(failures));
            // The third try of a session gets the closing words. The tenth failure is the first
            // try of the fourth session and still gets the ordinary refusal.
            EXPECT_EQ(reply, tries + 1 < pop3::kLoginTries ? again : ERR(pop3::kTerminating));
        }
        guesser.Close();
    }
    EXPECT_TRUE(runtime::WaitForSocketThreads(30s));

    TClient guesser = Connect("127.0.0.2");
    EXPECT_EQ(guesser.Command("USER smith"), OK(pop3::kUserDeferred));
    EXPECT_EQ(guesser.Command("PASS guess10"), again) << "the eleventh";
    EXPECT_EQ(guesser.Command("USER smith"), OK(pop3::kUserDeferred));
    // The reply doesn't differ from the one to a wrong password, so the client can't learn that it
    // has hit on the right one.
    EXPECT_EQ(guesser.Command("PASS secret"), again) << "the right one, unchecked";
    // Someone else logs in meanwhile, and the mailbox was never held by the guesser.
    TClient owner = Login();
    EXPECT_EQ(owner.Command("STAT").rfind("+OK 1 ", 0), 0u);
    // The guesser is still connected, so waiting for all sessions here would time out.
    Quit(owner, false);
    guesser.Close();
    EXPECT_TRUE(runtime::WaitForSocketThreads(30s));
    EXPECT_FALSE(runtime::IsTemporarilyAuthenticated("127.0.0.2"));
    const auto log = Log();
    EXPECT_TRUE(AnyContains(log, "Too many failed logins from 127.0.0.2"));
    EXPECT_TRUE(AnyContains(log, "Login as \"smith\" from 127.0.0.2 refused unchecked"));
    EXPECT_FALSE(AnyContains(log, "Failed login as \"smith\" from 127.0.0.1"));
}

// ---- update and failures ----------------------------------------------------------------------

// The store cannot record the removals (a full or read-only disk): QUIT says so, and the client
// is never told its messages went.
TEST_F(POP3Test, QuitAnswersWhenTheRemovalsCannotBeSaved) {
    // The store writes its index under this name first: a folder there makes every save fail.
    const std::string blocker = m_database->HostPath("mail\\inbox\\smith") + ".new";
    struct Case {
        const char* name;
        bool all; // else the first message only
    };
    const Case cases[] = {{"one of two marked", false}, {"every message marked", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddMessage({"Subject: 1", "", "a"});
        AddMessage({"Subject: 2", "", "b"});
        TClient session = Login();
        // Skips "+OK " and reads the number up to the blank. The count isn't taken to be 2,
        // because at least the message that the first case left unmarked is still in the mailbox
        // when the second case runs.
        const int count = std::atoi(session.Command("STAT").substr(4).c_str());
        for (int number = 1; number <= (c.all ? count : 1); ++number) {
            EXPECT_EQ(session.Command("DELE " + std::to_string(number)), OK(pop3::kMarked));
        }
        // Made only now, because storing the messages above must still succeed. The inner folder
        // keeps the blocker from being empty, so a plain remove or rename doesn't clear it out of
        // the way.
        std::filesystem::create_directories(blocker + "/held");
        EXPECT_EQ(session.Command("QUIT"), ERR(pop3::kNotRemoved));
        EXPECT_TRUE(session.Closed());
        // The session must be over before the blocker goes, or a late save could still succeed.
        EXPECT_TRUE(runtime::WaitForSocketThreads(30s));
        std::filesystem::remove_all(blocker);
        // The mailbox is free and its store usable again.
        TClient next = Login();
        EXPECT_EQ(next.Command("NOOP"), OK(pop3::kNoop));
        next.Close();
        EXPECT_TRUE(runtime::WaitForSocketThreads(30s));
    }
    EXPECT_TRUE(AnyContains(Log(), "Failed to save the deletions via POP3"));
}

TEST_F(POP3Test, MarksGoOnlyWithQuit) {
    const std::string m1 = AddMessage({"Subject: 1", "", "a"});
    const std::string m2 = AddMessage({"Subject: 2", "", "b"});
    {
        // Marked, then the connection drops: everything stays.
        TClient session = Login();
        EXPECT_EQ(session.Command("DELE 1"), OK(pop3::kMarked));
        EXPECT_EQ(session.Command("DELE 2"), OK(pop3::kMarked));
        // Closes the socket without QUIT, as a lost connection would. The wait makes sure that the
        // server has noticed and finished before the store is counted.
        session.Close();
        EXPECT_TRUE(runtime::WaitForSocketThreads(30s));
    }
    EXPECT_EQ(EntryCount(), 2);
    {
        TClient session = Login();
        EXPECT_EQ(session.Command("DELE 1"), OK(pop3::kMarked));
        Quit(session);
    }
    EXPECT_FALSE(EntryExists(m1));
    {
        TClient session = Login();
        // Numbers are given afresh at each login: the message that was 2 is now 1, and only its
        // UIDL value still identifies it.
        EXPECT_EQ(session.Command("STAT"), OK("1 " + std::to_string(m_texts[m2].size())));
        EXPECT_EQ(session.Command("UIDL 1"), OK("1 " + m2));
        Quit(session);
    }
    // The volume was compacted: a fresh root reads the store with only the one entry.
    OpenDatabase();
    EXPECT_EQ(EntryCount(), 1);
    EXPECT_TRUE(EntryExists(m2));
}

TEST_F(POP3Test, ErrorLimitEndsTheSessionWithoutDeleting) {
    const std::string m1 = AddMessage({"Subject: 1", "", "a"});
    {
        // Eleven errors before the login: one command is served after it.
        TClient session = Connect();
        // One more than the ten errors allowed. Errors before the login count too, but the limit
        // takes effect only after a command has been served in the transaction state, so DELE
        // still gets its answer before the server closes.
        for (int i = 0; i < 11; ++i) {
            EXPECT_EQ(session.Command("NOOP"), ERR(pop3::kNeedUser));
        }
        EXPECT_EQ(session.Command("USER smith"), OK(pop3::kUserDeferred));
        EXPECT_EQ(session.Command("PASS secret"), Verified(1));
        EXPECT_EQ(session.Command("DELE 1"), OK(pop3::kMarked));
        // No command was sent for this line: the server says goodbye by itself. The words are
        // those of QUIT, but the mark on message 1 is dropped, as the check at the end of the test
        // shows.
        EXPECT_EQ(session.Line(), OK(pop3::kClosing));
        EXPECT_TRUE(session.Closed());
        EXPECT_TRUE(runtime::WaitForSocketThreads(30s));
    }
    {
        TClient session = Login();
        EXPECT_EQ(session.Command("DELE 1"), OK(pop3::kMarked));
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(session.Command("RETR 9"), ERR(pop3::kNoSuchMessage));
        }
        EXPECT_EQ(session.Command("NOOP"), OK(pop3::kNoop)) << "ten errors are allowed";
        // The eleventh error. It is answered first, and the closing line follows.
        EXPECT_EQ(session.Command("BOGUS"), ERR(pop3::kUnrecognised));
        EXPECT_EQ(session.Line(), OK(pop3::kClosing));
        EXPECT_TRUE(session.Closed());
        EXPECT_TRUE(runtime::WaitForSocketThreads(30s));
    }
    EXPECT_TRUE(EntryExists(m1));
}

TEST_F(POP3Test, SecondSessionIsRefusedWhileTheFirstHoldsTheMailbox) {
    const std::string m1 = AddMessage({"Subject: 1", "", "a"});
    TClient first = Login();
    TClient second = Connect();
    EXPECT_EQ(second.Command("USER smith"), OK(pop3::kUserDeferred));
    // The password is right, so this refusal is not a failed try and the session stays open for
    // another USER.
    EXPECT_EQ(second.Command("PASS secret"), ERR(pop3::kMailboxInUse));
    EXPECT_EQ(second.Command("USER smith"), OK(pop3::kUserDeferred));
    EXPECT_EQ(second.Command("PASS wrong"), ERR(pop3::kTryAgain)) << "no try used up before";
    // Another mailbox is not held.
    AddMailbox("jones", "other");
    TClient third = Login("jones", "other");
    // The first two sessions are still open, so only the end of this one can be awaited.
    Quit(third, false);

    EXPECT_EQ(first.Command("DELE 1"), OK(pop3::kMarked));
    // A message delivered during the session is not listed and not deleted.
    const std::string late = AddMessage({"Subject: late", "", "b"});
    EXPECT_EQ(first.Command("STAT"), OK("1 " + std::to_string(m_texts[m1].size())));
    EXPECT_EQ(first.Command("LIST 2"), ERR(pop3::kNoSuchMessage));
    Quit(first, false);

    // Nothing waits between the close seen by the first client and this login, so the mailbox has
    // to be free by the time the connection closes.
    EXPECT_EQ(second.Command("USER smith"), OK(pop3::kUserDeferred));
    EXPECT_EQ(second.Command("PASS secret"), Verified(1));
    EXPECT_EQ(second.Command("UIDL 1"), OK("1 " + late));
    Quit(second);
    EXPECT_FALSE(EntryExists(m1));
    EXPECT_TRUE(EntryExists(late));
}

TEST_F(POP3Test, VanishedMessageIsNoLongerAvailable) {
    const std::string m1 = AddMessage({"Subject: 1", "", "a"});
    const std::string m2 = AddMessage({"Subject: 2", "", "b"});
    TClient session = Login();
    // Removes the message behind the session's back. The list made at login still holds it, so
    // message 2 keeps its number and only reading message 1 fails.
    storage::TAFSDirectory* store = m_database->OpenVolumeDirectory("mail\\inbox\\smith\\");
    ASSERT_TRUE(store->DeleteFile(m1));
    m_database->CloseDirectory(store);
    EXPECT_EQ(session.Command("RETR 1"), ERR(pop3::kNoLongerAvailable));
    EXPECT_EQ(session.Command("TOP 1 1"), ERR(pop3::kNoLongerAvailable));
    EXPECT_EQ(session.Command("RETR 2"), OK(std::to_string(m_texts[m2].size())));
    // The text must be read off, or the reply to DELE would be taken from it.
    session.Block();
    // A message that is already gone can still be marked, and the QUIT after it must succeed:
    // having nothing left to remove is no failure to save.
    EXPECT_EQ(session.Command("DELE 1"), OK(pop3::kMarked));
    Quit(session);
    const auto log = Log();
    EXPECT_TRUE(AnyContains(log, "Failed to retrieve " + m1 + " via POP3"));
    EXPECT_TRUE(AnyContains(log, "Failed to retrieve TOP " + m1 + " via POP3"));
    EXPECT_EQ(EntryCount(), 1);
}

TEST_F(POP3Test, UniqueIdsSurviveARestart) {
    AddMessage({"Subject: 1", "", "a"});
    // 60 letters and the 12 characters of " with blanks" make 72, so this name is too long as well
    // as not printable without blanks, and the session has to show a computed value instead.
    StoreRaw(std::string(60, 'n') + " with blanks", "FROM: a@b\r\nSubject: odd\r\n\r\nx\r\n");
    AddMessage({"Subject: 3", "", "c"});
    std::string before;
    {
        TClient session = Login();
        EXPECT_EQ(session.Command("UIDL").rfind("+OK 3 messages", 0), 0u);
        before = session.Block();
        Quit(session);
    }
    const auto lines = SplitLines(before);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "2 " + pop3::UniqueIdOf(std::string(60, 'n') + " with blanks"));
    OpenDatabase();
    TClient session = Login();
    session.Command("UIDL");
    // Compares the whole block, so the numbers and the order must survive the restart along with
    // the values.
    EXPECT_EQ(session.Block(), before);
    Quit(session);
}

// ---- the line reader and bad clients ---------------------------------------------------------

TEST_F(POP3Test, CommandsFedInPieces) {
    const std::string name = AddMessage({"Subject: pieces", "", ".body"});
    // The whole dialogue is sent without waiting for replies, so the server has to keep what it
    // has read beyond the current line. This holds across the login too, where the next commands
    // may already have arrived with PASS.
    const std::string script = "USER smith\r\nPASS secret\r\nSTAT\r\nRETR 1\r\nNOOP\r\nQUIT\r\n";
    std::string expected;
    // Different sizes cut at different places. Size 1 parts each CR from its LF; size 9 sends
    // "USER smit" and then "h", CRLF and "PASS s", so a piece holds the end of one command and the
    // start of the next.
    for (std::size_t piece = 1; piece <= 9; ++piece) {
        SCOPED_TRACE(piece);
        TClient session = Connect();
        for (std::size_t at = 0; at < script.size(); at += piece) {
            session.SendRaw(script.substr(at, piece));
            std::this_thread::sleep_for(1ms);
        }
        std::string replies;
        for (std::string line = session.Line(); line != "<closed>"; line = session.Line()) {
            replies += line + "\n";
        }
        // The first run sets the measure, and the other eight must match it exactly. Its own
        // content is checked once: the doubled dot, the terminator and then straight away the
        // reply to NOOP.
        if (expected.empty()) {
            expected = replies;
            EXPECT_NE(expected.find("\n..body\n.\n+OK twiddling"), std::string::npos) << expected;
        }
        EXPECT_EQ(replies, expected);
        EXPECT_TRUE(runtime::WaitForSocketThreads(30s));
    }
}

TEST_F(POP3Test, BadClients) {
    const std::string m1 = AddMessage({"Subject: 1", "", "a"});
    {
        // A command line far longer than a line may be: refused whole, once.
        TClient session = Login();
        // The rest of the long line has to be thrown away up to its end. Otherwise it would be
        // served as further commands, and NOOP would get an error in reply.
        session.Send(std::string(6000, 'X'));
        EXPECT_EQ(session.Line(), ERR(pop3::kLineTooLong));
        EXPECT_EQ(session.Command("NOOP"), OK(pop3::kNoop));
        Quit(session);
    }
    {
        // A slow client.
        TClient session = Login();
        session.SendRaw("ST");
        // Longer than the 50 ms wait slice set in SetUp, so the server's wait runs out several
        // times with half a command in hand and must not lose it. The next piece parts CR from LF
        // in the same way.
        std::this_thread::sleep_for(200ms);
        session.SendRaw("AT\r");
        std::this_thread::sleep_for(100ms);
        session.SendRaw("\n");
        EXPECT_EQ(session.Line().rfind("+OK 1 ", 0), 0u);
        Quit(session);
    }
    {
        // A drop in the middle of a command after marking: nothing is deleted.
        TClient session = Login();
        EXPECT_EQ(session.Command("DELE 1"), OK(pop3::kMarked));
        // Without a line end this is no command, so closing here must count as a drop and not as
        // QUIT.
        session.SendRaw("QU");
        session.Close();
        EXPECT_TRUE(runtime::WaitForSocketThreads(30s));
    }
    {
        // A drop while a large reply is still being sent.
        std::vector<std::string> lines = {"Subject: big", ""};
        for (int i = 0; i < 20000; ++i) {
            lines.push_back(std::string(100, 'b'));
        }
        AddMessage(lines);
        TClient session = Login();
        // About 2 MB are due and the client goes away without reading them. The thread must end
        // once it can't send any more, and the wait below would time out if it hung.
        session.Send("RETR 2");
        session.Close();
        EXPECT_TRUE(runtime::WaitForSocketThreads(30s));
    }
    {
        // A drop during the login.
        TClient session = Connect();
        session.SendRaw("USER smith\r\nPA");
        session.Close();
        EXPECT_TRUE(runtime::WaitForSocketThreads(30s));
    }
    EXPECT_TRUE(EntryExists(m1));
    // The mailbox was let go every time.
    TClient session = Login();
    Quit(session);
}

} // namespace
} // namespace vorlix::mail
