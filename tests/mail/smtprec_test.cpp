// Tests of SMTP reception: the input reader fed in pieces, the dialogue as a table of bad
// sequences and unknown commands, the queue file in its stored form (Received header, dot
// transparency, long lines, bare line feeds), the unknown-recipient policy, barring and the
// relay refusal from a client outside the local network, the size limits and the large-message
// safety, the disk-space check and failed writes, send limits and accounting, and bad clients
// (a line in pieces, a long command, a drop in the middle of the data). Sessions run on real
// loopback sockets with a configuration and a database in a temporary folder.
#include "mail/diskspace.h"
#include "mail/sendlimits.h"
#include "mail/smtpinput.h"
#include "mail/smtprec.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/process.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "runtime/services.h"
#include "runtime/sockthr.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configmailgroup.h"
#include "storage/configmailslot.h"
#include "storage/configqueries.h"
#include "storage/datetime.h"
#include "storage/mailenv.h"
#include "storage/msgs.h"
#include "storage/pendingqueue.h"
#include "storage/services.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace vorlix::mail {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// ---- the input reader --------------------------------------------------------------------------

struct TPieceRecord {
    // The text is a copy of the piece, because ReadAll reuses one TSMTPPiece for the whole input.
    // The line end is not part of it, so an empty line is recorded as an empty text.
    std::string text;
    bool startsLine;
    // False in two cases: the piece was cut for its length and the line goes on, or the input
    // ended before the line did. "QUI" without a line end gives true for startsLine and false
    // here.
    bool endsLine;
    // The defaulted comparison lets EXPECT_EQ compare whole vectors of pieces, flags included, so
    // a piece with the right text but a wrong cut also fails.
    bool operator==(const TPieceRecord&) const = default;
};

// Every piece the reader gives for the input fed in chunks of the given size, then the rest.
std::vector<TPieceRecord> ReadAll(std::string_view input, std::size_t chunk, TSMTPReadMode mode,
                                  std::size_t* consumed = nullptr) {
    // One reader lives through all the chunks, since what it remembers between two Feed calls is
    // the thing under test. The chunk must be larger than zero, or the loop below would never move
    // on; the callers keep to this because no input in their tables is empty.
    TSMTPLineReader reader;
    std::vector<TPieceRecord> pieces;
    std::size_t total = 0;
    TSMTPPiece piece;
    for (std::size_t at = 0; at < input.size(); at += chunk) {
        reader.Feed(input.substr(at, chunk));
        // The reader is drained before the next chunk is fed, as a session does with what it has
        // received. One chunk can hold several lines, and with small chunks many rounds give no
        // piece at all.
        while (reader.Next(mode, piece)) {
            pieces.push_back({piece.text, piece.startsLine, piece.endsLine});
            total += piece.consumed;
        }
    }
    // Next holds back a line whose end has not come. TakeRest hands it over once no more input
    // will follow, so it must come after the last Feed.
    if (reader.TakeRest(mode, piece)) {
        pieces.push_back({piece.text, piece.startsLine, piece.endsLine});
        total += piece.consumed;
    }
    if (consumed)
        *consumed = total;
    return pieces;
}

// Each input is cut at many different places and must give the same pieces every time. The reader
// therefore has to remember a CR, a length count or a just-made cut from one chunk to the next.
TEST(SMTPInput, PiecesDoNotDependOnHowTheBytesCame) {
    const std::string longLine(3000, 'x');
    // The blank is the 1,267th character of a line of 1,287. The first piece ends just after it
    // and the 20 letters behind it form the second; without a blank the cut would come at 1,279
    // characters.
    const std::string blanks = std::string(1266, 'a') + " " + std::string(20, 'b');
    struct Case {
        const char* name;
        TSMTPReadMode mode;
        std::string input;
        std::vector<TPieceRecord> want;
    };
    // The command limit works out as 5 characters of "NOOP " plus 2,536 of the long line, 2,541 in
    // all, which leaves 464 for the second piece. In data mode 3,000 characters become 1,279,
    // 1,279 and 442. Inputs with a NUL need the s suffix, because a plain literal would end at the
    // NUL when it is turned into a string.
    const std::vector<Case> cases = {
        {"CR LF and a bare LF end a command line; lone CR and NUL are dropped",
         TSMTPReadMode::Command,
         "HELO a\nb\r\nNOOP\rx\0y\r\n\n"s,
         {{"HELO a", true, true}, {"b", true, true}, {"NOOPxy", true, true}, {"", true, true}}},
        {"a data line keeps bare LF and lone CR; LF . LF ends nothing",
         TSMTPReadMode::Data,
         "one\n.\ntwo\rthree\r\n.\r\n"s,
         {{"one\n.\ntwo\rthree", true, true}, {".", true, true}}},
        {"a data line keeps its NUL bytes, so NUL . and . NUL are no end of data",
         TSMTPReadMode::Data,
         "x\r\n\0.\r\n.\0\r\n.\r\n"s,
         {{"x", true, true}, {"\0."s, true, true}, {".\0"s, true, true}, {".", true, true}}},
        {"a bare LF right after a cut command piece ends that line",
         TSMTPReadMode::Command,
         std::string(2541, 'c') + "\nQUIT\n",
         {{std::string(2541, 'c'), true, false}, {"QUIT", true, true}}},
        {"CR CR LF is a lone CR and a line end",
         TSMTPReadMode::Data,
         "a\r\r\n",
         {{"a\r", true, true}}},
        {"a long command line comes in pieces of 2,541",
         TSMTPReadMode::Command,
         "NOOP " + longLine + "\r\nQUIT\r\n",
         {{"NOOP " + longLine.substr(0, 2536), true, false},
          {longLine.substr(2536), false, true},
          {"QUIT", true, true}}},
        {"a data line of 3,000 comes as three pieces",
         TSMTPReadMode::Data,
         longLine + "\r\n",
         {{longLine.substr(0, 1279), true, false},
          {longLine.substr(1279, 1279), false, false},
          {longLine.substr(2558), false, true}}},
        {"a data piece ends after a blank from its 1,267th character",
         TSMTPReadMode::Data,
         blanks + "\r\n",
         {{blanks.substr(0, 1267), true, false}, {std::string(20, 'b'), false, true}}},
        {"a line end right after a cut makes no empty piece",
         TSMTPReadMode::Data,
         std::string(1279, 'y') + "\r\n.\r\n",
         {{std::string(1279, 'y'), true, false}, {".", true, true}}},
        {"an empty line is a piece of its own",
         TSMTPReadMode::Data,
         "\r\n\r\n",
         {{"", true, true}, {"", true, true}}},
        {"what the closing cut off comes as it is",
         TSMTPReadMode::Command,
         "QUI",
         {{"QUI", true, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Chunks of 1, 2, 3 and 7 bytes separate CR from LF and a dot from its line end at
        // changing places. The last size feeds the whole input at once.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                  std::size_t{1000}, c.input.size()}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk));
            std::size_t consumed = 0;
            EXPECT_EQ(ReadAll(c.input, chunk, c.mode, &consumed), c.want);
            // The total also covers bytes that appear in no piece: line ends and the CR and NUL
            // dropped from commands. For 1,279 letters, CR LF, a dot and CR LF it is 1,284,
            // although the two pieces hold 1,280 characters. Message sizes could not be trusted if
            // a line end right after a cut were left out.
            EXPECT_EQ(consumed, c.input.size()) << "every byte is counted once";
        }
    }
}

// NextCommand gives whole lines, unlike Next, which gives pieces. A line over the limit comes out
// once, with an empty text and the flag set, and reading resumes after its line end, so its tail
// is never taken for a command.
TEST(SMTPInput, AnOverlongCommandLineIsRefusedWholeAndNothingOfItRuns) {
    using Lines = std::vector<std::pair<std::string, bool>>; // text, too long
    const std::string atLimit(kSMTPCommandPiece, 'c');
    // "NOOP " and 2,536 letters fill exactly one piece of 2,541, so the MAIL text would stand at
    // the very start of the next piece. Had the reader cut here as Next does, that piece would
    // look like a command of its own.
    const std::string hidden =
        "NOOP " + std::string(2536, 'x') + "MAIL FROM:<injected@example.org>";
    struct Case {
        const char* name;
        std::string input;
        Lines want;
    };
    const std::vector<Case> cases = {
        {"a line at the limit is one line",
         atLimit + "\r\nQUIT\r\n",
         {{atLimit, false}, {"QUIT", false}}},
        {"one over the limit is refused to its line end",
         atLimit + "x\r\nQUIT\r\n",
         {{"", true}, {"QUIT", false}}},
        {"a command behind the cut never comes on its own",
         hidden + "\r\nRSET\n",
         {{"", true}, {"RSET", false}}},
        {"a line of 100,000 ended by a bare LF",
         std::string(100000, 'y') + "\nNOOP\r\n",
         {{"", true}, {"NOOP", false}}},
        {"lone CR and NUL are dropped, an empty line is a line",
         "NO\rOP\0\r\n\r\n"s,
         {{"NOOP", false}, {"", false}}},
        {"what the closing cut off comes as it is", "QUI", {{"QUI", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t chunk :
             {std::size_t{1}, std::size_t{7}, std::size_t{1000}, c.input.size()}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk));
            TSMTPLineReader reader;
            TSMTPCommandLine line;
            Lines got;
            for (std::size_t at = 0; at < c.input.size(); at += chunk) {
                reader.Feed(std::string_view(c.input).substr(at, chunk));
                while (reader.NextCommand(line))
                    got.emplace_back(line.text, line.tooLong);
                // With chunks of one byte this allows a single pending byte after each feed, even
                // in the middle of the line of 100,000. A client that never ends its line
                // therefore cannot make the pending input grow.
                EXPECT_LE(reader.Pending(), chunk) << "an overlong line is not kept";
            }
            // A last line without a line end is handed over here, as "QUI" shows; it is not marked
            // as too long.
            if (reader.TakeRestCommand(line))
                got.emplace_back(line.text, line.tooLong);
            EXPECT_EQ(got, c.want);
        }
    }
}

// ---- commands, recipients and the oversize list
// --------------------------------------------------

TEST(SMTPCommands, ClassesArgumentsAndAddresses) {
    // The class comes from the first four characters in any letter case, so "MAILX" counts as
    // MAIL. A leading blank shifts these characters and three letters are too few, so both give
    // the unknown class.
    EXPECT_EQ(ClassifyCommand("helo x", false), scHelo);
    EXPECT_EQ(ClassifyCommand("EHLO x", false), scHelo);
    EXPECT_EQ(ClassifyCommand("MAILX FROM:<a@b>", false), scMail);
    EXPECT_EQ(ClassifyCommand(" HELO x", false), scUnknown);
    EXPECT_EQ(ClassifyCommand("QUI", false), scUnknown);
    // The flag for a closed connection wins over the text, so a complete NOOP still becomes QUIT
    // and the dialogue has one way to end.
    EXPECT_EQ(ClassifyCommand("NOOP", true), scQuit) << "a closed connection counts as QUIT";
    // The argument is all that follows the four command letters, blanks included; nothing is
    // trimmed.
    EXPECT_EQ(GetArgument("HELO  x y"), " x y");
    EXPECT_EQ(GetArgument("DATA"), "");
    // With angle brackets the address is what stands between them, so parameters behind it, such
    // as SIZE=10, fall away. Without brackets it is the rest after the colon, including a leading
    // blank.
    EXPECT_EQ(CommandAddress("MAIL FROM:<a@b> SIZE=10"), "a@b");
    EXPECT_EQ(CommandAddress("RCPT TO:<@relay1,@relay2:u@h>"), "u@h") << "a source route";
    EXPECT_EQ(CommandAddress("RCPT TO: u@h"), " u@h");
    EXPECT_EQ(CommandAddress("RCPT TO:<alice@[IPv6:::1]>"), "alice@[IPv6:::1]")
        << "a domain literal's colons are no route";
    // Here the route and the address both hold a bracketed domain. The colon after the first
    // bracket ends the route, while those inside "[IPv6:::1]" belong to the address and must not
    // be taken for another route.
    EXPECT_EQ(CommandAddress("RCPT TO:<@[10.0.0.1]:u@[IPv6:::1]>"), "u@[IPv6:::1]");
}

// The list is shared by the whole process, so the keys here use a HELO name of their own. A key
// joins the HELO line, the sender and the recipients, which is how a repeated attempt is
// recognised on a later connection.
TEST(SMTPCommands, TheOversizeListForgetsATakenKeyAndKeepsAboutAThousand) {
    const std::string key = "<H:HELO oversize.test><F:a@b><R:c@d>";
    EXPECT_FALSE(TakeOversizeKey(key));
    AddOversizeKey(key);
    EXPECT_TRUE(TakeOversizeKey("<h:helo OVERSIZE.test><f:A@B><r:c@d>")) << "case is ignored";
    EXPECT_FALSE(TakeOversizeKey(key)) << "a refusal takes the key out";

    AddOversizeKey("first-of-many");
    // With the first key these are 1,002 entries, filler0 to filler1000 being the later 1,001.
    // That is enough to push out the oldest one while the newest stays.
    for (int i = 0; i < 1001; ++i)
        AddOversizeKey("filler" + std::to_string(i));
    EXPECT_FALSE(TakeOversizeKey("first-of-many")) << "the oldest key is dropped first";
    EXPECT_TRUE(TakeOversizeKey("filler1000"));
}

// ---- the session fixture ---------------------------------------------------------------------

// A client socket on loopback, optionally from another loopback address.
class TClient {
public:
    // Opens a blocking connection to the listener. Failures are reported with EXPECT, because the
    // ASSERT macros use a return statement that a constructor does not allow.
    TClient(std::uint16_t port, const char* source = nullptr) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (source) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &local.sin_addr);
            // The bind comes before the connect, because that is what sets the address the server
            // sees. The port is left at zero, so the system picks a free one.
            EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        }
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        EXPECT_EQ(::connect(m_fd, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
        // Without this option the system may hold back small writes and join them, and the tests
        // that send a few bytes at a time would test less than they seem to.
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A reply that never comes ends the wait after 20 seconds, so a failing test goes on with
        // "<closed>" instead of hanging.
        timeval wait{20, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~TClient() { Close(); }
    // A copy would hold the same descriptor, and both destructors would close it, the second
    // perhaps after the number had been given to another socket.
    TClient(const TClient&) = delete;
    TClient& operator=(const TClient&) = delete;

    void Close() {
        if (m_fd >= 0)
            ::close(m_fd);
        // Resetting the descriptor makes a second Close harmless. Tests call Close themselves to
        // drop the connection, and the destructor calls it again.
        m_fd = -1;
    }
    void Send(std::string_view data) {
        while (!data.empty()) {
            // A send may take just part of the data, so the loop goes on with the rest.
            // MSG_NOSIGNAL turns writing to a closed connection into an error return; otherwise
            // SIGPIPE would end the whole test program.
            const ssize_t n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return; // the server went away; the reply test says so
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void SendInPieces(std::string_view data, std::size_t piece) {
        for (std::size_t at = 0; at < data.size(); at += piece) {
            Send(data.substr(at, piece));
            // The short pause gives the server a chance to read each piece by itself. TCP keeps no
            // message borders, so pieces may still arrive together, and the tests must not depend
            // on an exact split.
            std::this_thread::sleep_for(50us);
        }
    }
    // One reply line without its CR LF; "<closed>" when the server closed first.
    std::string Reply() {
        for (;;) {
            // Bytes behind the first line stay in m_input for the next call. This lets a test send
            // several commands at once and then take their replies one by one, in order.
            const std::size_t end = m_input.find("\r\n");
            if (end != std::string::npos) {
                std::string line = m_input.substr(0, end);
                m_input.erase(0, end + 2);
                return line;
            }
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            // An error or the receive time-out also ends up here, not just an orderly close, so
            // "<closed>" means that no complete reply line could be read.
            if (n <= 0)
                return "<closed>";
            m_input.append(buffer, static_cast<std::size_t>(n));
        }
    }
    std::string Ask(std::string_view line) {
        // Sends one command and reads one reply. All earlier replies must have been read before,
        // or the caller gets an old one and each later comparison is off by one.
        Send(std::string(line) + "\r\n");
        return Reply();
    }

private:
    int m_fd = -1;
    std::string m_input;
};

// Records the messages routed through the mail-services seam (the disk-space warning).
class TRecordingServices : public storage::TMailServices {
public:
    // The lock is needed because a session thread can route a message while the test thread reads
    // the list. The text is stored instead of a reference, since the message belongs to the
    // caller. The empty result tells the caller of no errors.
    std::vector<std::string> RouteMailMessage(storage::TMailMessage& message, int depth) override {
        std::lock_guard guard(m_lock);
        m_routed.push_back(message.StoredText());
        EXPECT_EQ(depth, 0);
        return {};
    }
    std::vector<std::string> Routed() {
        std::lock_guard guard(m_lock);
        return m_routed;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_routed;
};

// Each test runs on its own thread as the client, while each session runs on a socket thread of
// the server. Both sides use the same configuration, database and services, which are installed as
// process-wide pointers; that is why all sessions must have ended before TearDown takes these
// away.
class SMTPSession : public ::testing::Test {
protected:
    void SetUp() override {
        runtime::SetSocketWaitSliceForTest(50ms);
        storage::TConfigEnvironment env;
        env.m_Build = "1";
        env.m_AnnouncePassword = [](const std::string&, const std::string&) {};
        m_config = std::make_unique<storage::TConfig>(m_root.Path(), env);
        m_config->ChangeSettings([](storage::TServerSettings& s) {
            s.m_LocalHost = "example.org";
            s.m_Aliases = {"127.0.0.1", "localhost", "*.example.org"};
        });
        storage::InstallConfigMessageConfig(*m_config);
        runtime::SetServerConfig(m_config.get());
        m_database = std::make_unique<storage::TAFSDatabase>(m_root.Path());
        storage::SetMessageDatabase(m_database.get());
        storage::SetMailServices(&m_services);
        // A fixed gigabyte of free space keeps the results independent of the machine's real disk.
        // Tests of the disk-space check put their own reader in its place.
        SetDiskFreeSpaceReaderForTest([] { return std::int64_t{1} << 30; });
        SetCycleWakeUp([this] { ++m_wakes; });
        // These entries are shared by the process, and the relay test adds one for 127.0.0.2. If
        // it survived into another run, that address could relay from the start and the refusals
        // would not come.
        runtime::ClearTemporaryAuthenticationsForTest();
        // The event is also shared by the process. Left set by an earlier test, it would make a
        // check for "nothing was queued" fail and a check for "the router was woken" pass for the
        // wrong reason.
        storage::PendingMailEvent().Reset();

        auto alice = std::make_shared<storage::TConfigMailslot>("alice");
        alice->m_ObjectType = storage::TConfigMailslot::kMailbox;
        ASSERT_TRUE(m_config->AddMailslot(alice));

        // Port 0 lets the system choose a free port, so test programs running side by side do not
        // collide. The real number is read back below for the clients.
        m_listener = platform::TSocket::ListenTcp("127.0.0.1", 0, 16);
        ASSERT_TRUE(m_listener.IsValid());
        m_port = m_listener.LocalAddress()->Port();
        m_pending = m_database->HostPath(storage::kPendingFolder);
    }

    void TearDown() override {
        // This has to come first: a running session still uses the configuration, the database and
        // the installed callbacks, which are taken away in the lines below.
        EXPECT_TRUE(runtime::WaitForSocketThreads(20s));
        storage::SetQueueFileFaultForTest({});
        SetCycleWakeUp({});
        SetDiskFreeSpaceReaderForTest({});
        // The notifiers set by the tests refer to local variables of the test body, which are gone
        // by now, so none may stay installed.
        SetAccountingNotifier({});
        storage::SetMailServices(nullptr);
        // Each shared pointer is cleared before its object is destroyed, so nothing is left
        // pointing at freed memory. The configuration goes last, in the reverse order of SetUp.
        storage::SetMessageDatabase(nullptr);
        m_database.reset();
        runtime::SetServerConfig(nullptr);
        storage::UninstallConfigMessageConfig();
        m_config.reset();
        runtime::SetSocketWaitSliceForTest(0ms);
    }

    // A client connected to a new session; the greeting is read and checked.
    std::unique_ptr<TClient> Connect(const char* source = nullptr) {
        // The client connects before Accept is called, although both happen on this one thread.
        // The system completes the connection through the listener's queue, and Accept then finds
        // it waiting.
        auto client = std::make_unique<TClient>(m_port, source);
        platform::TSocket accepted = m_listener.Accept();
        EXPECT_TRUE(accepted.IsValid());
        // The session takes over the socket and gets m_service as it stands now, so tests that
        // need other service settings change them before they connect.
        runtime::StartSocketThread(std::make_unique<TSMTPReceiver>(std::move(accepted), m_service));
        const std::string greeting = client->Reply();
        EXPECT_EQ(greeting, SMTPGreeting("example.org", platform::VersionText()));
        return client;
    }

    // Until every session has ended.
    void WaitForSessions() { ASSERT_TRUE(runtime::WaitForSocketThreads(20s)); }

    std::vector<std::string> QueueFiles() const {
        std::vector<std::string> names;
        // The folder may not exist before the first message, which counts as no files. The names
        // are sorted because a directory gives its entries in no fixed order.
        if (std::filesystem::exists(m_pending))
            for (const auto& entry : std::filesystem::directory_iterator(m_pending))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string QueueFile(const std::string& name) const {
        return platform::ReadWholeFile(platform::JoinPath(m_pending, name));
    }
    // The one queue file's content.
    std::string OnlyQueueFile() const {
        const auto names = QueueFiles();
        // EXPECT is used because a function that returns a value cannot use ASSERT. With no file
        // the result is an empty string, so the caller's comparison fails instead of an index
        // going out of range.
        EXPECT_EQ(names.size(), 1u);
        return names.empty() ? std::string() : QueueFile(names[0]);
    }

    // Sends one message; returns the reply to its data.
    std::string SendMessage(TClient& client, const std::string& from, const std::string& to,
                            const std::string& data) {
        EXPECT_EQ(client.Ask("MAIL FROM:<" + from + ">").substr(0, 3), "250");
        EXPECT_EQ(client.Ask("RCPT TO:<" + to + ">").substr(0, 3), "250");
        EXPECT_EQ(client.Ask("DATA"), kSMTPSendMessage);
        // The data must be empty or end in CR LF, since the final dot ends the message just when
        // it stands at the start of a line. Dots that start lines in the data are not doubled
        // here; the caller has to do that.
        client.Send(data + ".\r\n");
        return client.Reply();
    }

    void Settings(const std::function<void(storage::TServerSettings&)>& change) {
        // The change reaches sessions that are already running, which several tests use to switch
        // a policy between two commands of the same client.
        m_config->ChangeSettings(change);
    }

    // Members are destroyed in reverse order, so the folder, declared first, outlives the
    // configuration and the database that keep their files in it.
    testsupport::TTempFolder m_root{"vorlix-smtp"};
    std::unique_ptr<storage::TConfig> m_config;
    std::unique_ptr<storage::TAFSDatabase> m_database;
    TRecordingServices m_services;
    storage::TSMTPServiceConfig m_service;
    platform::TSocket m_listener;
    std::uint16_t m_port = 0;
    std::string m_pending;
    // Atomic because the counting callback is set on the test thread but called when a session
    // ends on its own thread.
    std::atomic<int> m_wakes{0};
};

// The texts logged since a sequence number of the log ring.
std::vector<std::string> LogTextsSince(std::uint64_t next) {
    std::vector<runtime::TLogRingEntry> entries;
    runtime::ReadLogRing(next, entries);
    std::vector<std::string> texts;
    // The first 18 characters of an entry are cut off, so that tests can compare the bare message
    // text. Entries that are not longer than this are left out, which also keeps substr within its
    // range.
    for (const auto& entry : entries)
        if (entry.text.size() > 18)
            texts.push_back(entry.text.substr(18));
    return texts;
}

// Compares whole texts, not parts of them. A test that knows just the beginning of a log line has
// to search the list itself, as the disk-space test does.
bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// ---- the dialogue ----------------------------------------------------------------------------

TEST_F(SMTPSession, EveryCommandInEveryStateGetsItsReply) {
    struct Step {
        std::string send;
        std::string want;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::string hello = "250 example.org";
    // The steps of one case share a session, so each reply depends on the commands before it. Note
    // the letter case: the reply to MAIL shows the address in small letters, while the reply to
    // RCPT repeats it as sent. EHLO gets the same single line as HELO, so no extensions are
    // offered.
    const std::vector<Case> cases = {
        {"QUIT before HELO", {{"QUIT", std::string(kSMTPClosing)}}},
        {"before HELO",
         {{"RSET", std::string(kSMTPRsetBeforeHelo)},
          {"MAIL FROM:<a@b.example>", std::string(kSMTPSayHelloFirst)},
          {"NOOP", std::string(kSMTPSayHelloFirst)},
          {"VRFY alice", std::string(kSMTPSayHelloFirst)},
          {" HELO x", std::string(kSMTPSayHelloFirst)},
          {"HELO", std::string(kSMTPWhoAreYou)},
          {"EHLO client.example", hello},
          {"QUIT", std::string(kSMTPClosing)}}},
        {"waiting for MAIL",
         {{"HELO client.example", hello},
          {"HELO again", std::string(kSMTPExpectedMail)},
          {"EHLO again", std::string(kSMTPExpectedMail)},
          {"VRFY alice", std::string(kSMTPExpectedMail)},
          {"RCPT TO:<alice>", std::string(kSMTPExpectedMail)},
          {"DATA", std::string(kSMTPExpectedMail)},
          {"XYZZY", std::string(kSMTPUnknownExpectedMail)},
          {"NOOP", std::string(kSMTPDoingNothing)},
          {"MAIL", std::string(kSMTPNeedSender)},
          {"MAIL x", std::string(kSMTPInvalidMailSyntax)},
          {"MAIL FROM <a@b.example>", std::string(kSMTPInvalidMailSyntax)},
          {"RSET", std::string(kSMTPClearing)},
          {"MAILX FROM:<Bob@Remote.Example>", "250 receiving from bob@remote.example"},
          {"QUIT", std::string(kSMTPClosing)}}},
        {"during the recipients",
         {{"HELO client.example", hello},
          {"MAIL FROM:<>", std::string(kSMTPNoReturnAddress)},
          {"DATA", std::string(kSMTPListRecipient)},
          {"MAIL FROM:<a@b.example>", std::string(kSMTPExpectedRcptOrData)},
          {"HELO x", std::string(kSMTPExpectedRcptOrData)},
          {"VRFY alice", std::string(kSMTPExpectedRcptOrData)},
          {"XYZZY", std::string(kSMTPUnknownExpectedRcpt)},
          {"NOOP", std::string(kSMTPDoingNothing)},
          {"RCPT", std::string(kSMTPNeedRecipient)},
          {"RCPT TO:<>", std::string(kSMTPInvalidRcptSyntax)},
          {"RCPT alice", std::string(kSMTPInvalidRcptSyntax)},
          {"RCPT TO <alice>", std::string(kSMTPInvalidRcptSyntax)},
          {"RCPT TO:<alice>", "250 will send to alice@example.org"},
          {"RCPT TO:<Bob@Elsewhere.example>", "250 will send to Bob@Elsewhere.example"},
          {"RSET", std::string(kSMTPClearing)},
          {"DATA", std::string(kSMTPExpectedMail)},
          {"QUIT", std::string(kSMTPClosing)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection for each case brings the dialogue back to the state before HELO.
        auto client = Connect();
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.send);
            EXPECT_EQ(client->Ask(step.send), step.want);
        }
        EXPECT_EQ(client->Reply(), "<closed>") << "QUIT ends the session";
        // The wait makes sure that a session has finished its clean-up and its wake-up call before
        // the files and the counter are checked after the loop.
        WaitForSessions();
    }
    // The case that waits for MAIL quits right after an accepted MAIL, when a temporary file
    // already exists. An empty folder therefore shows that QUIT removes it.
    EXPECT_TRUE(QueueFiles().empty()) << "no transaction ended with data";
    EXPECT_EQ(m_wakes.load(), static_cast<int>(cases.size())) << "each end wakes the cycle";
}

TEST_F(SMTPSession, AnAcceptedMessageIsOneQueueFileInTheStoredForm) {
    // The log ring is shared by the process, so its position is noted first and lines logged by
    // earlier tests cannot satisfy the checks below.
    const std::uint64_t logStart = runtime::LogRingNextSequence();
    auto client = Connect();
    ASSERT_EQ(client->Ask("EHLO client.example"), "250 example.org");
    EXPECT_EQ(client->Ask("MAIL FROM:<Sender@Remote.example>"),
              "250 receiving from sender@remote.example");
    EXPECT_EQ(client->Ask("RCPT TO:<alice>"), "250 will send to alice@example.org");
    // The file is looked at in the middle of the transaction, with its sender and recipient known
    // but no data yet. The last check on the folder must then find another name, without the
    // "index" prefix.
    const auto during = QueueFiles();
    ASSERT_EQ(during.size(), 1u) << "the file exists from MAIL on";
    EXPECT_EQ(during[0].rfind("index~", 0), 0u) << "under a name the router never takes";
    EXPECT_EQ(client->Ask("DATA"), kSMTPSendMessage);
    const std::string longLine(3000, 'z');
    // The last long line is built to put a dot at the start of its second piece: a dot and 1,278
    // letters fill the first 1,279 characters, and ".x" follows. The first dot is taken away as
    // stuffing, but ".x" stands in the middle of the line and must be stored whole.
    client->Send("Subject: test\r\n"
                 "\r\n"
                 "..leading dot\r\n"
                 "...two\r\n"
                 "bare\nline feed\n.\nstays\r\n" +
                 longLine + "\r\n" + "." + std::string(1278, 'q') + ".x\r\n" + ".\r\n");
    EXPECT_EQ(client->Reply(), kSMTPReceived);
    EXPECT_EQ(client->Ask("QUIT"), kSMTPClosing);
    WaitForSessions();

    const auto names = QueueFiles();
    ASSERT_EQ(names.size(), 1u) << "the temporary file became the queue file";
    EXPECT_NE(names[0].rfind("index", 0), 0u);
    EXPECT_TRUE(storage::PendingMailEvent().IsSet()) << "the router was woken";
    const std::string file = QueueFile(names[0]);
    // The stored FROM line keeps the letter case of the sender's address, although the reply to
    // MAIL showed it in small letters. With one recipient the Received header names it after "for"
    // and puts the date on the same line.
    const std::regex form(
        "FROM: Sender@Remote\\.example\r\n"
        "RCPT: alice@example\\.org\r\n"
        "Received: from client\\.example \\(\\[127\\.0\\.0\\.1\\]\\) by example\\.org\r\n"
        "          with SMTP \\(Vorlix!/[^)]+\\) id ([A-Za-z0-9]+)\r\n"
        "          for alice@example\\.org; [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} "
        "\\d{2}:\\d{2}:\\d{2} [+-]\\d{4}\r\n"
        "Subject: test\r\n\r\n");
    // The match holds positions inside the string it searched, so that string must be a named
    // variable that lives as long as the match.
    std::smatch match;
    ASSERT_TRUE(std::regex_search(file, match, form, std::regex_constants::match_continuous))
        << file.substr(0, 400);
    EXPECT_EQ(storage::PendingFileName(match[1].str()), names[0]) << "the id is the file's name";
    // The match starts at the first byte of the file, so its length is also the position where the
    // body begins.
    const std::string body = file.substr(static_cast<std::size_t>(match.length(0)));
    EXPECT_EQ(body, ".leading dot\r\n"
                    "..two\r\n"
                    "bare\nline feed\n.\nstays\r\n" +
                        longLine.substr(0, 1279) + "\r\n" + longLine.substr(1279, 1279) + "\r\n" +
                        longLine.substr(2558) + "\r\n" + std::string(1278, 'q') + "\r\n.x\r\n")
        << "one dot is taken from the first piece of a line only";

    const auto logged = LogTextsSince(logStart);
    EXPECT_TRUE(Contains(logged, "DATA  --->  " + std::string(kSMTPSendMessage)));
    EXPECT_TRUE(Contains(logged, "DATA  --->  " + std::string(kSMTPReceived)))
        << "the data lines are not commands: the answer goes with DATA";
}

// With two recipients the header has no "for" part, so no recipient learns of the others from it.
// The empty sender is stored as "FROM: " with nothing behind it.
TEST_F(SMTPSession, SeveralRecipientsPutTheDateOnALineOfItsOwn) {
    auto client = Connect();
    ASSERT_EQ(client->Ask("HELO client.example"), "250 example.org");
    ASSERT_EQ(client->Ask("MAIL FROM:<>"), kSMTPNoReturnAddress);
    ASSERT_EQ(client->Ask("RCPT TO:<alice@example.org>"), "250 will send to alice@example.org");
    ASSERT_EQ(client->Ask("RCPT TO:<x@far.example>"), "250 will send to x@far.example");
    ASSERT_EQ(client->Ask("DATA"), kSMTPSendMessage);
    client->Send("\r\n.\r\n");
    EXPECT_EQ(client->Reply(), kSMTPReceived);
    // The client leaves without QUIT, yet the message has to stay, since its acceptance was
    // already confirmed.
    client->Close();
    WaitForSessions();
    const std::regex form("FROM: \r\nRCPT: alice@example\\.org\r\nRCPT: x@far\\.example\r\n"
                          "Received: from client\\.example \\(\\[127\\.0\\.0\\.1\\]\\) by "
                          "example\\.org\r\n          with SMTP \\(Vorlix!/[^)]+\\) id "
                          "[A-Za-z0-9]+;\r\n          [A-Z][a-z]{2}, [^\r\n]+\r\n\r\n");
    const std::string file = OnlyQueueFile();
    // regex_match has to cover the whole file, so nothing may follow the one empty line that was
    // sent as data.
    EXPECT_TRUE(std::regex_match(file, form)) << file;
}

// A recipient named again (in any letter case) is accepted but recorded once; a transaction takes
// at most kSMTPMaxRecipients and goes on with those after refusing the next.
TEST_F(SMTPSession, RecipientsAreRecordedOnceAndAtMostAThousand) {
    auto client = Connect();
    ASSERT_EQ(client->Ask("HELO client.example"), "250 example.org");
    ASSERT_EQ(client->Ask("MAIL FROM:<a@b.example>"), "250 receiving from a@b.example");
    for (int i = 0; i < 200; ++i) {
        const std::string address = i % 2 ? "Alice@Example.org" : "alice@example.org";
        ASSERT_EQ(client->Ask("RCPT TO:<" + address + ">"), "250 will send to " + address);
    }
    ASSERT_EQ(client->Ask("DATA"), kSMTPSendMessage);
    client->Send("Subject: once\r\n\r\n.\r\n");
    ASSERT_EQ(client->Reply(), kSMTPReceived);
    std::string file = OnlyQueueFile();
    // The first and the last place of the text being the same means that there is no second
    // recipient line, although the address was accepted 200 times in two spellings.
    EXPECT_EQ(file.find("RCPT: "), file.rfind("RCPT: ")) << "one recipient line";

    // The first message is removed so that OnlyQueueFile finds just the second one later.
    std::filesystem::remove(platform::JoinPath(m_pending, QueueFiles()[0]));
    ASSERT_EQ(client->Ask("MAIL FROM:<a@b.example>"), "250 receiving from a@b.example");
    std::string batch;
    for (int i = 0; i < kSMTPMaxRecipients; ++i)
        batch += "RCPT TO:<user" + std::to_string(i) + "@example.org>\r\n";
    client->Send(batch); // pipelined, as a client with many recipients sends them
    for (int i = 0; i < kSMTPMaxRecipients; ++i)
        ASSERT_EQ(client->Reply().substr(0, 3), "250") << i;
    EXPECT_EQ(client->Ask("RCPT TO:<one.more@example.org>"), kSMTPTooManyRecipients);
    // A name that is already recorded adds nothing to the list, so it is still accepted when the
    // list is full. The check for duplicates must come before the check of the count.
    EXPECT_EQ(client->Ask("RCPT TO:<user7@example.org>"), "250 will send to user7@example.org");
    ASSERT_EQ(client->Ask("DATA"), kSMTPSendMessage);
    client->Send("Subject: many\r\n\r\n.\r\n");
    ASSERT_EQ(client->Reply(), kSMTPReceived);
    file = OnlyQueueFile();
    std::size_t lines = 0;
    // The search text starts with a line end, so it counts whole envelope lines. The first
    // recipient is included because the FROM line stands before it.
    for (std::size_t at = file.find("\r\nRCPT: "); at != std::string::npos;
         at = file.find("\r\nRCPT: ", at + 1))
        ++lines;
    EXPECT_EQ(lines, static_cast<std::size_t>(kSMTPMaxRecipients));
    EXPECT_EQ(file.find("one.more"), std::string::npos);
    EXPECT_EQ(client->Ask("QUIT"), kSMTPClosing);
    WaitForSessions();
}

TEST_F(SMTPSession, AWholeSessionInPiecesStoresTheSameMessage) {
    // The 1,400 letters go over the length of one data piece, so a cut after 1,279 with 121 left
    // over must come out the same however the bytes arrive. The dotted line tests the removal of a
    // dot in the same way.
    const std::string data = "Subject: pieces\r\n\r\nline one\r\n..dotted\r\n" +
                             std::string(1400, 'p') + "\r\nlast\r\n.\r\n";
    const std::string session = "HELO pieces.example\r\nMAIL FROM:<p@q.example>\r\n"
                                "RCPT TO:<alice>\r\nDATA\r\n" +
                                data + "QUIT\r\n";
    std::string first;
    for (std::size_t piece : {1, 2, 3, 7, 64}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        auto client = Connect();
        // The whole session, QUIT included, is sent before a single reply is read. The replies
        // wait in the socket meanwhile and are then taken in order.
        client->SendInPieces(session, piece);
        EXPECT_EQ(client->Reply(), "250 example.org");
        EXPECT_EQ(client->Reply(), "250 receiving from p@q.example");
        EXPECT_EQ(client->Reply(), "250 will send to alice@example.org");
        EXPECT_EQ(client->Reply(), kSMTPSendMessage);
        EXPECT_EQ(client->Reply(), kSMTPReceived);
        EXPECT_EQ(client->Reply(), kSMTPClosing);
        WaitForSessions();
        const auto names = QueueFiles();
        ASSERT_EQ(names.size(), 1u);
        std::string file = QueueFile(names[0]);
        std::filesystem::remove(platform::JoinPath(m_pending, names[0]));
        // The part after the Received header: the same every time.
        file = file.substr(file.find("Subject: pieces"));
        if (first.empty())
            first = file;
        EXPECT_EQ(file, first);
    }
    // The loop proves just that all rounds agree with the first. This comparison checks that the
    // first one was right.
    EXPECT_EQ(first, "Subject: pieces\r\n\r\nline one\r\n.dotted\r\n" + std::string(1279, 'p') +
                         "\r\n" + std::string(121, 'p') + "\r\nlast\r\n");
}

TEST_F(SMTPSession, ALongCommandComesInPiecesAndTheSessionGoesOn) {
    auto client = Connect();
    ASSERT_EQ(client->Ask("HELO client.example"), "250 example.org");
    // The line has 6,005 characters, more than two command pieces of 2,541. A reply to each piece
    // would leave extra lines in the socket, and the following MAIL would then read one of those
    // instead of its own answer.
    client->Send("NOOP " + std::string(6000, 'n') + "\r\n");
    EXPECT_EQ(client->Reply(), kSMTPLineTooLong) << "refused whole, once";
    EXPECT_EQ(client->Ask("MAIL FROM:<a@b.example>"), "250 receiving from a@b.example");
    EXPECT_EQ(client->Ask("QUIT"), kSMTPClosing);
}

TEST_F(SMTPSession, AClientThatDropsLeavesNoFileAndNoMark) {
    struct Case {
        const char* name;
        std::string lastWords; // sent after the recipient, before the drop
    };
    // The last two cases come close to the end of data without reaching it: LF . LF is ordinary
    // content, and a lone dot needs its CR LF. If either counted as the end, the message would be
    // queued.
    const std::vector<Case> cases = {
        {"after RCPT", ""},
        {"in the middle of the data", "DATA\r\nSubject: cut\r\n\r\nhalf a mess"},
        {"after a line that ends in LF . LF", "DATA\r\nSubject: cut\r\n\r\nx\n.\n"},
        {"after a lone dot without its line end", "DATA\r\n\r\nbody\r\n."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = Connect();
        ASSERT_EQ(client->Ask("HELO drop.example"), "250 example.org");
        ASSERT_EQ(client->Ask("MAIL FROM:<a@b.example>"), "250 receiving from a@b.example");
        ASSERT_EQ(client->Ask("RCPT TO:<alice>"), "250 will send to alice@example.org");
        const auto names = QueueFiles();
        ASSERT_EQ(names.size(), 1u);
        client->Send(c.lastWords);
        // Reading the answer to DATA makes sure that the session has reached the data before the
        // client goes away.
        if (!c.lastWords.empty()) {
            EXPECT_EQ(client->Reply(), kSMTPSendMessage);
        }
        // The pause gives the session time to read the last bytes, so the drop meets it while it
        // waits for more.
        std::this_thread::sleep_for(20ms);
        client->Close();
        WaitForSessions();
        EXPECT_TRUE(QueueFiles().empty()) << "the temporary file is gone too";
    }
    EXPECT_FALSE(storage::PendingMailEvent().IsSet()) << "nothing was queued";
}

TEST_F(SMTPSession, ALineWithNulBytesNeverEndsTheDataSoNoSecondEnvelopeIsSmuggledIn) {
    struct Case {
        const char* name;
        std::string line; // between "before" and the would-be commands
        std::string stored;
    };
    // A stuffed dot is removed while the NUL bytes are still in the line, and the NULs go
    // afterwards. So ".\0" loses its dot and is stored empty, while "\0..\0" starts with a NUL,
    // loses no dot and is stored as "..". Dropping the NULs first would turn the first two lines
    // into a lone dot and end the data there.
    const std::vector<Case> cases = {
        {"NUL before the dot", "\0."s, "."},
        {"NUL after a dot that the sender's stuffing put there", ".\0"s, ""},
        {"NULs around a dot-stuffed dot", "\0..\0"s, ".."},
        {"a bare LF and a dot", "\n."s, "\n."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = Connect();
        ASSERT_EQ(client->Ask("HELO smuggler.example"), "250 example.org");
        ASSERT_EQ(client->Ask("MAIL FROM:<a@b.example>"), "250 receiving from a@b.example");
        ASSERT_EQ(client->Ask("RCPT TO:<alice>"), "250 will send to alice@example.org");
        ASSERT_EQ(client->Ask("DATA"), kSMTPSendMessage);
        // The text after the tested line looks like a second transaction. It must be stored as
        // part of the body, with the dot at the very end as the one that ends the message.
        client->Send("before\r\n" + c.line +
                     "\r\nMAIL FROM:<x@far.example>\r\nRCPT TO:<bob@example.org>\r\n"
                     "DATA\r\nforged\r\n.\r\n");
        EXPECT_EQ(client->Reply(), kSMTPReceived) << "one message, one reply";
        // Had the data ended early, MAIL, RCPT and DATA would have been answered too, and QUIT
        // would read one of those replies.
        EXPECT_EQ(client->Ask("QUIT"), kSMTPClosing) << "nothing else was answered";
        WaitForSessions();
        const std::string stored = OnlyQueueFile();
        EXPECT_EQ(stored.rfind("FROM: a@b.example\r\nRCPT: alice@example.org\r\nReceived: ", 0), 0u)
            << stored;
        const std::string body = "\r\nbefore\r\n" + c.stored +
                                 "\r\nMAIL FROM:<x@far.example>\r\nRCPT TO:<bob@example.org>"
                                 "\r\nDATA\r\nforged\r\n";
        // Compares the end of the file, since the Received header before it holds an id and a date
        // that change. The min keeps the start position from going below zero when the file is
        // shorter than the expected text.
        EXPECT_EQ(stored.substr(stored.size() - std::min(stored.size(), body.size())), body);
        for (const std::string& name : QueueFiles())
            std::filesystem::remove(platform::JoinPath(m_pending, name));
    }
}

TEST_F(SMTPSession, ABareLineFeedEndsACommandLineButNeverADataLine) {
    auto client = Connect();
    client->Send("HELO lf.example\n");
    EXPECT_EQ(client->Reply(), "250 example.org");
    client->Send("MAIL FROM:<a@b.example>\nRCPT TO:<alice>\nDATA\n");
    EXPECT_EQ(client->Reply(), "250 receiving from a@b.example");
    EXPECT_EQ(client->Reply(), "250 will send to alice@example.org");
    EXPECT_EQ(client->Reply(), kSMTPSendMessage);
    // The bare line feeds around the first dot are content, and the dot between two CR LF ends the
    // message. The QUIT behind it ends in a bare line feed again, so the reader must be back in
    // command mode by then.
    client->Send("one\n.\ntwo\r\n.\r\nQUIT\n");
    EXPECT_EQ(client->Reply(), kSMTPReceived);
    EXPECT_EQ(client->Reply(), kSMTPClosing);
    WaitForSessions();
    const std::string stored = OnlyQueueFile();
    EXPECT_TRUE(stored.ends_with("\r\none\n.\ntwo\r\n")) << stored;
}

// The client sends a command line a byte at a time while the replaced clock runs: the
// service's idle time-out (60 s) counts from the line's start, not from its last byte.
TEST_F(SMTPSession, AClientThatDribblesALineIsDroppedAfterTheIdleTimeOut) {
    platform::ManualClock clock(std::chrono::system_clock::now());
    // The destructor puts the real clock back on every way out, including a failed ASSERT. The
    // object is declared after the clock, so it is destroyed first and no pointer to a dead clock
    // stays installed.
    struct TClockInstalled {
        explicit TClockInstalled(const platform::Clock& c) { platform::SetClockForTest(&c); }
        ~TClockInstalled() { platform::SetClockForTest(nullptr); }
    } installed(clock);
    auto client = std::make_unique<TClient>(m_port);
    platform::TSocket accepted = m_listener.Accept();
    ASSERT_TRUE(accepted.IsValid());
    // The handle is read before the socket is moved into the session, as it is needed for the
    // check below. This is why the test does not use Connect, which keeps the accepted socket to
    // itself.
    const int serverFd = accepted.Handle();
    runtime::StartSocketThread(std::make_unique<TSMTPReceiver>(std::move(accepted), m_service));
    EXPECT_EQ(client->Reply(), SMTPGreeting("example.org", platform::VersionText()));
    // Once the first byte is taken from the socket the session reads its first line.
    client->Send("H");
    // The deadline uses the steady clock, which the replaced clock does not touch, so the loop
    // ends after ten real seconds at the latest.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int waiting = 1;
    while (::ioctl(serverFd, FIONREAD, &waiting) == 0 && waiting > 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(waiting, 0);
    // The text has 21 characters, so the clock moves 210 seconds in all while two bytes are never
    // more than 10 seconds apart. A time-out counted from the last byte would never be reached;
    // one counted from the start of the line is.
    for (const char c : std::string("ELO dribble.example\r\n")) {
        clock.Advance(10s); // 190 s in all: three idle time-outs
        client->Send(std::string(1, c));
    }
    EXPECT_EQ(client->Reply(), "<closed>") << "the line never got its answer";
    WaitForSessions();
}

// ---- recipients: the unknown-recipient policy, barring and relaying ---------------------------

TEST_F(SMTPSession, UnknownLocalRecipientsAreRefusedOnlyUnderPolicy0) {
    const std::uint64_t logStart = runtime::LogRingNextSequence();
    auto client = Connect();
    ASSERT_EQ(client->Ask("HELO client.example"), "250 example.org");
    ASSERT_EQ(client->Ask("MAIL FROM:<s@remote.example>"), "250 receiving from s@remote.example");
    EXPECT_EQ(client->Ask("RCPT TO:<nobody@example.org>"), "250 will send to nobody@example.org")
        << "policy 1 forwards unknown users: accepted";
    // The policy changes while the client is connected and holds for its next recipients. Under it
    // an unknown user is refused in the dialogue itself, whether the address has the main domain,
    // an alias domain or none.
    Settings([](storage::TServerSettings& s) { s.m_BounceOption = 0; });
    ASSERT_EQ(client->Ask("RSET"), kSMTPClearing);
    ASSERT_EQ(client->Ask("MAIL FROM:<s@remote.example>"), "250 receiving from s@remote.example");
    EXPECT_EQ(client->Ask("RCPT TO:<nobody@example.org>"), kSMTPMailboxNotFound);
    EXPECT_EQ(client->Ask("RCPT TO:<nobody@sub.example.org>"), kSMTPMailboxNotFound)
        << "an alias domain is local too";
    EXPECT_EQ(client->Ask("RCPT TO:<nobody>"), kSMTPMailboxNotFound);
    EXPECT_EQ(client->Ask("RCPT TO:<alice@example.org.123456789>"),
              "250 will send to alice@example.org.123456789")
        << "a served address with a dotted suffix of nine";
    EXPECT_EQ(client->Ask("RCPT TO:<ALICE@Example.org>"), "250 will send to ALICE@Example.org");
    EXPECT_EQ(client->Ask("RCPT TO:<someone@far.example>"), "250 will send to someone@far.example")
        << "loopback may relay";
    EXPECT_EQ(client->Ask("QUIT"), kSMTPClosing);
    WaitForSessions();
    EXPECT_TRUE(Contains(LogTextsSince(logStart), "Bouncing mail from s@remote.example to nobody"));
}

TEST_F(SMTPSession, BarredSendersAndRecipientsGetTheBarringMessage) {
    Settings([](storage::TServerSettings& s) {
        s.m_Barring = {"*@spam.example"};
        s.m_BarringRcpt = {"secret@*"};
        s.m_SenderBarringMessage = "go away";
    });
    auto client = Connect();
    ASSERT_EQ(client->Ask("HELO client.example"), "250 example.org");
    // A barred sender still gets a normal reply to MAIL, so a transaction is open and needs the
    // RSET below before the next sender can be named.
    EXPECT_EQ(client->Ask("MAIL FROM:<joe@spam.example>"), "250 receiving from joe@spam.example")
        << "the refusal comes with each recipient";
    EXPECT_EQ(client->Ask("RCPT TO:<alice>"), "550 go away");
    EXPECT_EQ(client->Ask("RSET"), kSMTPClearing);
    EXPECT_EQ(client->Ask("MAIL FROM:<joe@fine.example>"), "250 receiving from joe@fine.example");
    EXPECT_EQ(client->Ask("RCPT TO:<secret@example.org>"), "550 go away");
    EXPECT_EQ(client->Ask("RCPT TO:<alice>"), "250 will send to alice@example.org")
        << "the transaction goes on";
    EXPECT_EQ(client->Ask("QUIT"), kSMTPClosing);
}

TEST_F(SMTPSession, NoRelayForAClientOutsideTheLocalNetwork) {
    const std::uint64_t logStart = runtime::LogRingNextSequence();
    auto client = Connect("127.0.0.2");
    ASSERT_EQ(client->Ask("HELO outsider.example"), "250 example.org");
    ASSERT_EQ(client->Ask("MAIL FROM:<spammer@outside.example>"),
              "250 receiving from spammer@outside.example");
    const std::string refused = "550 unable to deliver this message";
    struct Case {
        const char* recipient;
        bool accepted;
    };
    const Case cases[] = {
        {"victim@far.example", false},
        {"victim%far.example@example.org", false},
        {"victim%far.example", false},
        {"a%b%far.example@example.org", false},
        {"victim@far.example@example.org", false},
        {"\"victim@far.example\"@example.org", false},
        // A quoted user part reaches the router with its "%" whole.
        {"\"victim%far.example\"@example.org", false},
        {"\"victim%far.example\"@EXAMPLE.ORG", false},
        {"\"a b\"%far.example@example.org", false},
        {"victim%far.example.@example.org", false},
        {"victim%[192.0.2.1]@example.org", false},
        {"alice%example.org%far.example@example.org", false},
        {" victim%far.example@example.org", false},
        {"victim%far.example@example.org ", false},
        {"alice@example.org", true},
        {"alice%example.org@example.org", true},
        {"alice", true},
        {"nobody@mail.example.org", true},
        {"\"alice\"@example.org", true},
        {"\"alice\"%example.org@example.org", true},
    };
    // A refused recipient does not end the transaction, so one MAIL serves the whole table. In the
    // expected text an accepted name without "@" has the local domain added, as for "alice".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recipient);
        EXPECT_EQ(client->Ask(std::string("RCPT TO:<") + c.recipient + ">"),
                  c.accepted ? "250 will send to " + std::string(c.recipient) +
                                   (std::string(c.recipient).find('@') == std::string::npos
                                        ? "@example.org"
                                        : "")
                             : refused);
    }
    // Source routes: only the address after the route counts.
    EXPECT_EQ(client->Ask("RCPT TO:<@example.org:victim@far.example>"), refused);
    EXPECT_EQ(client->Ask("RCPT TO:<@far.example:alice@example.org>"),
              "250 will send to alice@example.org");
    EXPECT_TRUE(Contains(LogTextsSince(logStart),
                         "Mail Barring: Refusing mail from spammer@outside.example to "
                         "victim@far.example"));

    // The local network list, or a recent POP3 collection, lets it relay.
    Settings([](storage::TServerSettings& s) { s.m_LocalNetwork = {"127.0.0.*"}; });
    EXPECT_EQ(client->Ask("RCPT TO:<victim@far.example>"), "250 will send to victim@far.example");
    Settings([](storage::TServerSettings& s) { s.m_LocalNetwork = {"10.*"}; });
    EXPECT_EQ(client->Ask("RCPT TO:<victim@far.example>"), refused);
    // The network list still does not cover the client here, so it is this entry alone that lets
    // the same recipient through.
    runtime::AddTemporaryAuthentication("127.0.0.2");
    EXPECT_EQ(client->Ask("RCPT TO:<victim@far.example>"), "250 will send to victim@far.example");
    EXPECT_EQ(client->Ask("QUIT"), kSMTPClosing);
}

// ---- sizes, large-message safety, disk space and failed writes -----------------------------

TEST_F(SMTPSession, AMessageOverTheMaximumSizeIsReadToItsEndAndRefused) {
    Settings([](storage::TServerSettings& s) {
        s.m_BreakIntoPartials = false;
        s.m_MaximumMessageSize = 1; // kilobyte
    });
    auto client = Connect();
    ASSERT_EQ(client->Ask("HELO client.example"), "250 example.org");
    // A line has 98 letters and CR LF, 100 bytes. Twenty of them make 2,000 bytes and go over the
    // limit of one kilobyte, while a single line stays well under it.
    const std::string line(98, 'b');
    std::string big;
    for (int i = 0; i < 20; ++i)
        big += line + "\r\n";
    // The refusal has to wait for the final dot. If it came earlier, the remaining data lines
    // would be read as commands.
    EXPECT_EQ(SendMessage(*client, "a@b.example", "alice", big), kSMTPTooLarge);
    EXPECT_TRUE(QueueFiles().empty());
    EXPECT_EQ(SendMessage(*client, "a@b.example", "alice", line + "\r\n"), kSMTPReceived)
        << "the session goes on";
    EXPECT_EQ(client->Ask("QUIT"), kSMTPClosing);
    WaitForSessions();
    EXPECT_EQ(QueueFiles().size(), 1u);
}

TEST_F(SMTPSession, LargeMessageSafetyCutsOffThenRefusesTheSameAttemptOnce) {
    m_service.m_LargeMessageSafety = true;
    m_service.m_SizeLimitKB = 1;
    m_service.m_WhiteList = {"*@trusted.example"};
    const std::string big = std::string(3000, 'L') + "\r\n";
    const auto attempt = [&](const std::string& from) {
        auto client = Connect();
        EXPECT_EQ(client->Ask("HELO safety.example"), "250 example.org");
        const std::string reply = SendMessage(*client, from, "alice", big);
        // When the session was cut off there is nobody left to answer QUIT, so it is sent just
        // after a real reply.
        if (reply != "<closed>")
            client->Ask("QUIT");
        client->Close();
        WaitForSessions();
        return reply;
    };
    EXPECT_EQ(attempt("big@sender.example"), "<closed>") << "cut off without a reply";
    EXPECT_TRUE(QueueFiles().empty());

    auto client = Connect();
    ASSERT_EQ(client->Ask("HELO safety.example"), "250 example.org");
    ASSERT_EQ(client->Ask("MAIL FROM:<big@sender.example>"),
              "250 receiving from big@sender.example");
    ASSERT_EQ(client->Ask("RCPT TO:<alice>"), "250 will send to alice@example.org");
    // The cut-off before this left a key made of the HELO, the sender and the recipients. DATA
    // finds that key and refuses at once, without reading the message again, and takes the key
    // out, so the attempt after this one is read once more.
    EXPECT_EQ(client->Ask("DATA"), kSMTPAppearsTooLarge) << "the same attempt again";
    // No RSET is needed: the refused DATA has already ended the transaction, so a new MAIL is in
    // order.
    EXPECT_EQ(client->Ask("MAIL FROM:<other@sender.example>"),
              "250 receiving from other@sender.example")
        << "the session goes on";
    EXPECT_EQ(client->Ask("QUIT"), kSMTPClosing);
    client->Close();
    WaitForSessions();

    EXPECT_EQ(attempt("big@sender.example"), "<closed>") << "the key was taken: read and cut again";
    EXPECT_EQ(attempt("big@trusted.example"), kSMTPReceived) << "the white list is never cut off";
    EXPECT_EQ(QueueFiles().size(), 1u);
}

TEST_F(SMTPSession, TooLittleDiskSpaceRefusesTheDataAndWarnsThePostmasterHourly) {
    // The value is changed by the test thread and read by the session thread, so it is atomic.
    std::atomic<std::int64_t> freeBytes{0};
    SetDiskFreeSpaceReaderForTest([&] { return freeBytes.load(); });
    const std::uint64_t logStart = runtime::LogRingNextSequence();
    auto client = Connect();
    ASSERT_EQ(client->Ask("HELO client.example"), "250 example.org");
    // SendMessage expects the normal go-ahead for DATA, so the refusal for lack of space comes
    // after the data has been read.
    EXPECT_EQ(SendMessage(*client, "a@b.example", "alice", "x\r\n"), kSMTPNoDiskSpace)
        << "0 bytes free refuses";
    EXPECT_TRUE(QueueFiles().empty());
    freeBytes = 6 * 1024 * 1024; // over the 5 MB minimum
    EXPECT_EQ(SendMessage(*client, "a@b.example", "alice", "x\r\n"), kSMTPReceived);
    freeBytes = -1; // a failed reading is unknown: accept
    EXPECT_EQ(SendMessage(*client, "a@b.example", "alice", "y\r\n"), kSMTPReceived);
    EXPECT_EQ(client->Ask("QUIT"), kSMTPClosing);
    WaitForSessions();
    EXPECT_EQ(QueueFiles().size(), 2u);
    const auto logged = LogTextsSince(logStart);
    // The log line goes on after this beginning, so the test looks for the prefix and not for the
    // whole text.
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& text) {
        return text.rfind("Out of disk space: Unable to store message ", 0) == 0;
    }));

    const auto routed = m_services.Routed();
    ASSERT_EQ(routed.size(), 1u) << "one warning";
    EXPECT_NE(routed[0].find("FROM: postmaster@example.org\r\nRCPT: postmaster@example.org\r\n"),
              std::string::npos);
    EXPECT_NE(routed[0].find("Subject: Disk Space Warning\r\nPriority: High\r\n"),
              std::string::npos);
    EXPECT_NE(routed[0].find("\r\n\r\nVorlix has measured the disk space available to the "
                             "Database to be\r\n0 bytes.  Vorlix requires at least 5242880 "
                             "bytes, and at least\r\n"),
              std::string::npos);
    EXPECT_NE(routed[0].find("X-Ostrel-MessageClass: 13"), std::string::npos);

    // Within the hour no second warning; an hour later the next one.
    freeBytes = 100;
    EXPECT_FALSE(CheckDiskSpace(10));
    EXPECT_EQ(m_services.Routed().size(), 1u);
    // Dates are counted in days, so 2.0 / 24.0 moves the last warning back by two hours. That is
    // past the one-hour pause, and the next failed check may warn again.
    m_config->SetLastDiskSpaceWarning(storage::Now() - 2.0 / 24.0);
    EXPECT_FALSE(CheckDiskSpace(10));
    EXPECT_EQ(m_services.Routed().size(), 2u);
}

TEST(DiskSpace, RoomMeansMoreThanTheMinimumAndFourTimesTheSize) {
    struct Case {
        std::int64_t freeBytes;
        std::int64_t size;
        bool room;
    };
    // Both limits are tested at the exact value and one byte above it. For a message of 2 MB, four
    // times the size is 8 MB: exactly 8 MB free is refused, one byte more is accepted. A negative
    // reading means unknown and passes at any size.
    const Case cases[] = {
        {-1, 1 << 30, true}, // not known
        {0, 0, false},       // a full drive
        {kDefaultMinimumDiskspace, 0, false},
        {kDefaultMinimumDiskspace + 1, 0, true},
        {8 * 1024 * 1024, 2 * 1024 * 1024, false},
        {8 * 1024 * 1024 + 1, 2 * 1024 * 1024, true},
    };
    // A refused check tries to send a warning, so a plain services object is installed to receive
    // it. No fixture cleans up after this test, so it must reset the reader and the services
    // itself.
    storage::TMailServices quiet;
    storage::SetMailServices(&quiet);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.freeBytes) + " free, size " + std::to_string(c.size));
        SetDiskFreeSpaceReaderForTest([&] { return c.freeBytes; });
        EXPECT_EQ(CheckDiskSpace(c.size), c.room);
    }
    SetDiskFreeSpaceReaderForTest({});
    storage::SetMailServices(nullptr);
}

TEST_F(SMTPSession, AFailedWriteOrFlushAnswers451Or452AndKeepsTheSession) {
    struct Case {
        const char* name;
        int error;
        // With the short body used here the calls are the open, one write and the flush, so 1, 2
        // and 3 each choose one of these stages.
        int failFromCall; // the open asks first, then each write and the flush
        const char* mailReply;
        std::string_view dataReply;
    };
    const Case cases[] = {
        {"the queue file cannot be made", EACCES, 1, "451 message not stored, try again later", {}},
        {"the disk is full at the write", ENOSPC, 2, "250 receiving from a@b.example",
         kSMTPNoDiskSpace},
        {"an input/output error at the flush", EIO, 3, "250 receiving from a@b.example",
         kSMTPNotStored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> calls{0};
        // From the chosen call on, every call fails until the fault is cleared, so a second try
        // inside the session cannot hide the error. The function refers to the local counter,
        // which is why it is removed again before the round ends.
        storage::SetQueueFileFaultForTest([&] { return ++calls >= c.failFromCall ? c.error : 0; });
        auto client = Connect();
        ASSERT_EQ(client->Ask("HELO client.example"), "250 example.org");
        ASSERT_EQ(client->Ask("MAIL FROM:<a@b.example>"), c.mailReply);
        if (!c.dataReply.empty()) {
            ASSERT_EQ(client->Ask("RCPT TO:<alice>"), "250 will send to alice@example.org");
            ASSERT_EQ(client->Ask("DATA"), kSMTPSendMessage);
            client->Send("Subject: lost\r\n\r\nbody\r\n.\r\n");
            EXPECT_EQ(client->Reply(), c.dataReply);
        }
        EXPECT_TRUE(QueueFiles().empty()) << "the partial file is gone";
        storage::SetQueueFileFaultForTest({});
        // After a failed MAIL the test sends RSET before it starts anew. After failed data the
        // transaction is already over, and the next MAIL follows directly.
        if (c.dataReply.empty()) {
            ASSERT_EQ(client->Ask("RSET"), kSMTPClearing);
        }
        // The same connection must be able to store a message once the fault is gone, which shows
        // that the failure left no half-open state in the session.
        EXPECT_EQ(SendMessage(*client, "a@b.example", "alice", "Subject: again\r\n\r\n"),
                  kSMTPReceived)
            << "the session goes on";
        EXPECT_EQ(client->Ask("QUIT"), kSMTPClosing);
        WaitForSessions();
        const auto names = QueueFiles();
        ASSERT_EQ(names.size(), 1u);
        std::filesystem::remove(platform::JoinPath(m_pending, names[0]));
    }
}

// ---- send limits and accounting --------------------------------------------------------------

TEST_F(SMTPSession, AccountingWarnsAtItsLevelAndThenOnEveryMessageOverTheLimit) {
    // The limits of the accounting group: a child that inherits them uses its parent's.
    auto group = m_config->CreateMailGroup(nullptr);
    group->m_Name = "Sales";
    group->m_EnableAccounting = true;
    group->m_EnableSendLimit = true;
    group->m_SendLimitMessages = 10;
    group->m_SendLimitVolume = 1000000;
    group->m_SendLimitMessageSize = 5000;
    group->m_SendWarning = true;
    group->m_Warning = 90;
    auto east = m_config->CreateMailGroup(group);
    ASSERT_TRUE(east->m_InheritAccounting);
    m_config->FindMailslot("alice")->SetMailGroup(east->m_Id);
    std::vector<std::pair<int, std::string>> notices;
    // The variable is both the loop counter and what the notifier records, so each notice carries
    // the number of the message that caused it. It must therefore be declared before the notifier
    // and outside the loop.
    int sent = 0;
    SetAccountingNotifier(
        [&](const std::string& name, const std::string& owner, const std::string&,
            const std::string&) { notices.emplace_back(sent, name + "|" + owner); });
    std::vector<int> refusedBefore;
    for (sent = 1; sent <= 12; ++sent) {
        std::int64_t maximum = 0;
        if (!CheckSendLimits(m_config.get(), "alice@example.org", maximum))
            refusedBefore.push_back(sent);
        // The largest allowed message size is filled in even when the check refuses, as in round
        // 12. The value is the parent's, reached through the child group.
        EXPECT_EQ(maximum, 5000);
        AccountSentMessage(m_config.get(), "alice@example.org", 10);
    }
    // 90 percent of 10 messages is 9. After the ninth message 9 is not over 9, so the warning
    // comes with the tenth; from the eleventh on the limit itself is passed and that notice takes
    // its place.
    EXPECT_EQ(notices, (std::vector<std::pair<int, std::string>>{{10, "account_warning|Sales"},
                                                                 {11, "account_exceeded|Sales"},
                                                                 {12, "account_exceeded|Sales"}}))
        << "10 > 9 warns, 11 > 10 is over, and every message after says so again";
    // The check runs before the message is counted. In round 11 the count is still 10, which is
    // not over the limit; in round 12 it is 11 and the check refuses.
    EXPECT_EQ(refusedBefore, std::vector<int>{12}) << "the count before the new message is tested";
}

TEST_F(SMTPSession, SendLimitsRefuseAMailboxOverItsAllowanceAndAccountingCounts) {
    auto group = m_config->CreateMailGroup(nullptr);
    group->m_Name = "Sales";
    group->m_EnableAccounting = true;
    group->m_EnableSendLimit = true;
    group->m_SendLimitMessages = 1;
    group->m_SendLimitVolume = 1000000;
    group->m_SendLimitMessageSize = 200;
    group->m_SendWarning = true;
    group->m_Warning = 50;
    auto alice = m_config->FindMailslot("alice");
    alice->SetMailGroup(group->m_Id);
    std::vector<std::string> notices;
    SetAccountingNotifier([&](const std::string& name, const std::string& owner,
                              const std::string& to, const std::string& subject) {
        notices.push_back(name + "|" + owner + "|" + to + "|" + subject);
    });

    auto client = Connect();
    ASSERT_EQ(client->Ask("HELO client.example"), "250 example.org");
    // 302 bytes go over the group's 200 although the server itself would take them. The refused
    // message is not counted, as the count of 1 after the next message shows.
    EXPECT_EQ(SendMessage(*client, "alice@example.org", "bob@far.example",
                          std::string(300, 'm') + "\r\n"),
              kSMTPTooLarge)
        << "the group's message size";
    EXPECT_EQ(SendMessage(*client, "alice@example.org", "bob@far.example", "short\r\n"),
              kSMTPReceived);
    EXPECT_EQ(alice->m_AccountingMessages, 1);
    // "short" and CR LF are 7 bytes, and the final dot with its CR LF adds 3.
    EXPECT_EQ(alice->m_AccountingVolume, 10) << "the bytes read, the final dot included";
    EXPECT_EQ(SendMessage(*client, "alice@example.org", "bob@far.example", "again\r\n"),
              kSMTPReceived)
        << "at the limit, not over it";
    // Two messages have been accepted by now, and 2 is over the limit of 1, so the sender is
    // refused at MAIL, before any recipient or data.
    EXPECT_EQ(client->Ask("MAIL FROM:<alice@example.org>"),
              "554 mail refused from alice@example.org");
    EXPECT_EQ(client->Ask("MAIL FROM:<other@far.example>"), "250 receiving from other@far.example")
        << "other senders have no limits";
    EXPECT_EQ(client->Ask("QUIT"), kSMTPClosing);
    WaitForSessions();
    // The notices were written on the session thread without a lock, so they may be read just
    // after the wait above. Half of a limit of 1 is 0.5, so the first message already warns, and
    // the second goes over the limit.
    EXPECT_EQ(notices, (std::vector<std::string>{
                           "account_warning|Sales|alice@example.org|Mailbox Limit Warning",
                           "account_exceeded|Sales|alice@example.org|Mailbox Limit Exceeded!"}));
}

} // namespace
} // namespace vorlix::mail
