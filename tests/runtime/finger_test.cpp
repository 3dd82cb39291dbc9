// finger_test.cpp - finger on real loopback sockets. The service: the finger listener with its
// real session answers queries from template files (the long switch, the owner's template, the
// default one for queries that are no plain name, nothing without a template, a failing
// template logged), and the connection limit counts finger sessions. The client: fingering a
// small Python finger server reached through the "finger" service's port override (what is
// sent, the 1,025-line cut, answers without a line end, hosts that cannot be reached). The
// record of the automatic finger: history, separators, recorded changes, untouched records,
// unsafe addresses, the entry's fields and display, a writer killed mid-rewrite, and the
// server's automatic entries fingered and recorded.
#include "tests/runtime/listenertestsupport.h"

#include "platform/files.h"
#include "platform/stream.h"
#include "runtime/consolelink.h"
#include "runtime/finger.h"
#include "script/templts.h"
#include "storage/afs.h"
#include "storage/dates.h"
#include "storage/datetime.h"
#include "storage/mailenv.h"
#include "storage/vfs.h"
#include "tests/support/childprocess.h"
#include "tests/support/killloop.h"
#include "tests/support/mainthreadqueue.h"
#include "tests/support/serviceports.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <unistd.h>

namespace vorlix::runtime::listenertest {
namespace {

// Everything the client sent until the server closed, split into lines at CR LF.
std::vector<std::string> ReadAll(TSocket& socket) {
    // Reads until the peer closes, an error occurs or 10 seconds pass in silence, so a server that
    // never closes delays the test but cannot hang it.
    std::string data;
    char buffer[4096];
    while (socket.WaitReadable(10s)) {
        const std::int64_t got = socket.Recv(buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        data.append(buffer, static_cast<std::size_t>(got));
    }
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < data.size();) {
        const std::size_t end = data.find("\r\n", start);
        // A last piece without CR LF is kept as a line: "a\r\nb" gives "a" and "b". Data that ends
        // in CR LF gives no extra empty line, and no data gives no lines, which the tests use to
        // recognise a missing answer.
        if (end == std::string::npos) {
            lines.push_back(data.substr(start));
            break;
        }
        lines.push_back(data.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

void SendLine(TSocket& socket, const std::string& line) {
    const std::string data = line + "\r\n";
    // A partial send is a failure as well, since the server would wait for the rest of the line.
    ASSERT_EQ(socket.Send(data.data(), data.size()), static_cast<std::int64_t>(data.size()));
}

// ---- the service ------------------------------------------------------------------------------

class FingerServerTest : public ListenerTest {
protected:
    // Sessions find their templates through the default script host, which reads below the same
    // database root that WriteFile writes to. The host and the session type must be in place
    // before a test starts the listener.
    FingerServerTest() : m_host(m_config->DatabaseRoot()) {
        script::SetDefaultScriptHost(&m_host);
        RegisterFingerSession();
        WriteFile("templates\\finger.tpl", "slot=[{SLOT}] long=[{LONG}]\r\n");
        WriteFile("templates\\finger~alice.tpl", "alice's own, long=[{LONG}]\r\n");
        // What an owner's template would be named for the hostile queries below.
        WriteFile("templates\\finger~___x.tpl", "escaped\r\n");
        // These names are what "../x" and "a/b" would become if unsuitable characters were
        // replaced by underscores. An answer of "escaped" would therefore show that such a query
        // had selected a file of its own.
        WriteFile("templates\\finger~a_b.tpl", "escaped\r\n");
    }
    ~FingerServerTest() override {
        // The threads are stopped first because a running session may still use the script host,
        // which is cleared next and destroyed with the fixture.
        StopSocketThreads();
        script::SetDefaultScriptHost(nullptr);
    }

    void WriteFile(const std::string& name, const std::string& text) {
        // Names are given with backslashes, as the program writes them, and turned into a path of
        // the host system. The folder is created on demand because a new database may not have it
        // yet.
        const std::string path = platform::ToHostPath(m_config->DatabaseRoot(), name);
        platform::MakeFolderTree(platform::ParentFolder(path));
        platform::WriteFileAtomic(path, text);
    }

    // One connection carries one query; the server closes after its answer, which is what ends
    // ReadAll.
    std::vector<std::string> Ask(std::uint16_t port, const std::string& line) {
        TSocket client = Connect(port);
        SendLine(client, line);
        return ReadAll(client);
    }

    script::TFolderScriptHost m_host;
};

TEST_F(FingerServerTest, QueriesAreAnsweredFromTheFingerTemplate) {
    const std::uint16_t port = StartOnFreePort(storage::kServiceFinger);
    struct Case {
        const char* query;
        const char* answer;
    };
    // The query is lower-cased, and a leading /W in either case is taken off along with any spaces
    // after it, so "/Wbob" and "/w   Bob" both ask for bob with the long form. In the rows with
    // backslashes the C++ literals are doubled: the client sends a backslash and an n, not a line
    // break, and receives the same two characters back in one line.
    const Case cases[] = {
        {"bob", "slot=[bob] long=[FALSE]"},
        {"/W BOB", "slot=[bob] long=[TRUE]"},
        {"/w   Bob", "slot=[bob] long=[TRUE]"},
        {"/Wbob", "slot=[bob] long=[TRUE]"},
        {"/W", "slot=[] long=[TRUE]"},
        {"", "slot=[] long=[FALSE]"},
        {"Bob@Example.org", "slot=[bob@example.org] long=[FALSE]"},
        // A mailbox with a template of its own.
        {"ALICE", "alice's own, long=[FALSE]"},
        {"/W alice", "alice's own, long=[TRUE]"},
        // No query that is not a plain name picks a template file.
        {"../x", "slot=[../x] long=[FALSE]"},
        {"a/b", "slot=[a/b] long=[FALSE]"},
        // The query is data: the template's output escapes never apply to it.
        {"a\\b", "slot=[a\\b] long=[FALSE]"},
        {"bob\\nInjected\\q", "slot=[bob\\ninjected\\q] long=[FALSE]"},
        {"..", "slot=[..] long=[FALSE]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(Ask(port, c.query), std::vector<std::string>{c.answer});
    }
    // The one thread left is the listener. Sessions finish shortly after the client has seen the
    // close, so the count is waited for.
    EXPECT_TRUE(Eventually([] { return LiveSocketThreadCount() == 1; }));
}

TEST_F(FingerServerTest, WithoutATemplateTheClientGetsNothing) {
    // Removes the default template alone. The check on alice shows that a mailbox's own template
    // does not depend on it.
    platform::DeleteFile(platform::ToHostPath(m_config->DatabaseRoot(), "templates\\finger.tpl"));
    const std::uint16_t port = StartOnFreePort(storage::kServiceFinger);
    EXPECT_TRUE(Ask(port, "bob").empty());
    // The mailbox's own template still answers for it.
    EXPECT_EQ(Ask(port, "alice"), std::vector<std::string>{"alice's own, long=[FALSE]"});
}

TEST_F(FingerServerTest, AFailingTemplateIsLoggedAndTheConnectionClosed) {
    // The second line divides by zero after "before" has been produced. The client receives
    // nothing at all, so output made ahead of a failure is held back and not sent in part.
    WriteFile("templates\\finger.tpl", "before\r\n{1 \\ 0}\r\nnever\r\n");
    const std::uint16_t port = StartOnFreePort(storage::kServiceFinger);
    EXPECT_TRUE(Ask(port, "/W Carol").empty());
    // The log names the query after it was processed: lower-cased and without the /W.
    EXPECT_TRUE(Eventually([this] { return LogHas("@ Answering finger query for carol"); }))
        << Log();
}

TEST_F(FingerServerTest, SessionsBeyondTheConnectionLimitAreRefused) {
    const std::uint16_t port = StartOnFreePort(
        storage::kServiceFinger, [](auto& service) { service.m_ConnectionLimit = 2; });
    // Two clients hold their sessions by sending nothing yet.
    TSocket first = Connect(port);
    TSocket second = Connect(port);
    // Three threads are the listener and two sessions. A connect can succeed before the server has
    // accepted the connection, so the test waits until both sessions exist; otherwise the third
    // client might still find room.
    ASSERT_TRUE(Eventually([] { return LiveSocketThreadCount() == 3; }));
    EXPECT_EQ(ActiveSessionCount(), 2);
    TSocket third = Connect(port);
    EXPECT_TRUE(ClosedWithoutGreeting(third));
    // The two are served in turn, and then there is room again.
    SendLine(first, "one");
    EXPECT_EQ(ReadAll(first), std::vector<std::string>{"slot=[one] long=[FALSE]"});
    SendLine(second, "two");
    EXPECT_EQ(ReadAll(second), std::vector<std::string>{"slot=[two] long=[FALSE]"});
    // A client sees the close before its session has left the count. Without this wait "four"
    // might still be refused.
    ASSERT_TRUE(Eventually([] { return ActiveSessionCount() == 0; }));
    EXPECT_EQ(Ask(port, "four"), std::vector<std::string>{"slot=[four] long=[FALSE]"});
}

// ---- the client -------------------------------------------------------------------------------

TEST(FingerAddressTest, TheAddressIsSplitAtItsFirstAt) {
    struct Case {
        const char* address;
        const char* user;
        const char* host;
    };
    const Case cases[] = {
        {"bob@host.example", "bob", "host.example"},
        {"@host.example", "", "host.example"},
        {"host.example", "", "host.example"},
        {"a@b@host.example", "a", "b@host.example"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const TFingerTarget target = SplitFingerAddress(c.address);
        EXPECT_EQ(target.user, c.user);
        EXPECT_EQ(target.host, c.host);
    }
}

// What a finger client thread handed to Process.
struct TFingerResult {
    // Set last in Process, so once it reads true the other fields are filled in.
    std::atomic<bool> processed{false};
    bool answered = false;
    std::vector<std::string> lines;
    std::string status;
    int state = 0;
    std::string sessionName;
};

// Replaces the handling of the answer with a copy into a shared result. The thread object is
// handed over when it is started, so the result is held through a shared pointer that outlives it,
// and the status values are copied while the thread still exists.
class TCapturingFinger final : public TFingerThread {
public:
    TCapturingFinger(std::string address, std::shared_ptr<TFingerResult> result)
        : TFingerThread(std::move(address)), m_result(std::move(result)) {}

protected:
    void Process(const platform::TStrings* answer) override {
        EXPECT_TRUE(platform::IsMainThread());
        // A null answer means that the host could not be asked, while an empty list means that it
        // replied with nothing. The tests keep the two apart.
        m_result->answered = answer != nullptr;
        if (answer != nullptr) {
            for (int i = 0; i < answer->Count(); ++i) {
                m_result->lines.push_back(answer->Get(i));
            }
        }
        m_result->status = StatusText();
        m_result->state = StateNumber();
        m_result->sessionName = SessionName();
        m_result->processed = true;
    }

private:
    std::shared_ptr<TFingerResult> m_result;
};

using testsupport::TServicePorts;

class FingerClientTest : public ::testing::Test {
protected:
    FingerClientTest() : m_peer(VORLIX_PYTHON, {VORLIX_FINGER_PEER}) {
        // A short wait slice lets the socket threads notice a stop quickly; zero in the destructor
        // puts the setting back.
        SetSocketWaitSliceForTest(10ms);
        // The peer picks its own port and announces it as its first line, "PORT " and the number,
        // so the port is read from position 5. The override then sends finger connections to it. A
        // constructor cannot use the fatal assertions, hence the exception.
        const auto line = m_peer.ReadLine(30s);
        if (!line || !line->starts_with("PORT ")) {
            throw std::runtime_error("the finger test server did not start");
        }
        m_ports = std::make_unique<TServicePorts>("finger=" + line->substr(5));
    }
    ~FingerClientTest() override {
        StopSocketThreads();
        SetSocketWaitSliceForTest(0ms);
    }

    std::shared_ptr<TFingerResult> Finger(const std::string& address) {
        auto result = std::make_shared<TFingerResult>();
        EXPECT_NE(StartSocketThread(std::make_unique<TCapturingFinger>(address, result)), 0u);
        // Process is called on the main thread, which is this one. The test must keep running the
        // queue while it waits; simply blocking on the flag would never let the answer be
        // delivered.
        EXPECT_TRUE(m_queue.RunUntil([&] { return result->processed.load(); }));
        return result;
    }
    // The query line the peer received next.
    std::string Query() {
        const auto line = m_peer.ReadLine(10s);
        // The fallback text differs from an empty string, because an empty query is a valid one
        // that the tests expect.
        return line && line->starts_with("QUERY ") ? line->substr(6) : "<none>";
    }

    testsupport::TMainThreadQueue m_queue;
    testsupport::TChildProcess m_peer;
    std::unique_ptr<TServicePorts> m_ports;
};

TEST_F(FingerClientTest, TheUserIsSentAndTheAnswerKept) {
    struct Case {
        const char* address;
        const char* query;
        std::vector<std::string> answer;
    };
    // "blank" answers one empty line and "silent" none, and both count as answered. "partial" ends
    // without a line end, yet its last piece is kept.
    const Case cases[] = {
        {"bob@127.0.0.1", "bob", {"Login: bob", "Plan: none"}},
        {"@127.0.0.1", "", {"Login: ", "Plan: none"}},
        {"127.0.0.1", "", {"Login: ", "Plan: none"}},
        {"blank@127.0.0.1", "blank", {""}},
        {"silent@127.0.0.1", "silent", {}},
        {"partial@127.0.0.1", "partial", {"first", "last"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const auto result = Finger(c.address);
        // Reading the peer's line in each round also uses it up, so the next case does not see an
        // old query.
        EXPECT_EQ(Query(), c.query);
        EXPECT_TRUE(result->answered);
        EXPECT_EQ(result->lines, c.answer);
        EXPECT_EQ(result->status, "Finger|" + std::string(c.address));
        EXPECT_EQ(result->state, 39);
        EXPECT_TRUE(result->sessionName.starts_with("[Finger] (")) << result->sessionName;
    }
}

TEST_F(FingerClientTest, ALongAnswerIsCutAfter1025Lines) {
    const auto result = Finger("many@127.0.0.1");
    // The exact size is checked first, because front() and back() need a line to look at.
    ASSERT_EQ(result->lines.size(), 1025u);
    EXPECT_EQ(result->lines.front(), "line 1");
    EXPECT_EQ(result->lines.back(), "line 1025");
}

TEST_F(FingerClientTest, AHostThatCannotBeReachedGivesNoAnswer) {
    // The domain "invalid" is reserved and does not resolve, so this fails at the name lookup. The
    // second attempt below fails at the connection instead.
    EXPECT_FALSE(Finger("bob@host.invalid")->answered);
    // Nobody listens on the port any more.
    const std::uint16_t closed = FreePort();
    // This override takes the place of the fixture's and points finger at a port without a
    // listener.
    const TServicePorts ports("finger=" + std::to_string(closed));
    EXPECT_FALSE(Finger("bob@127.0.0.1")->answered);
    // The ended threads leave the list through the main thread.
    EXPECT_TRUE(m_queue.RunUntil([] { return LiveSocketThreadCount() == 0; }));
}

// ---- the record of the automatic finger --------------------------------------------------------

struct TRecord {
    // The newest answer in full, followed by the history of changes and separators. The two lists
    // are stored in this order.
    std::vector<std::string> latest;
    std::vector<std::string> history;
};

std::vector<std::string> Lines(const platform::TStrings& list) {
    std::vector<std::string> lines;
    for (int i = 0; i < list.Count(); ++i) {
        lines.push_back(list.Get(i));
    }
    return lines;
}

// Throws when the record is not two whole lists.
TRecord ParseRecord(const std::string& bytes) {
    platform::TMemoryStream stream;
    stream.WriteText(bytes);
    // Writing leaves the position at the end, so it has to go back before the lists are read.
    stream.SetPosition(0);
    TRecord record;
    record.latest = Lines(*storage::TStreamStringList::CreateFromStream(stream));
    record.history = Lines(*storage::TStreamStringList::CreateFromStream(stream));
    // Anything left after the second list means that the file is not one whole record. The check
    // also catches a shorter record written over a longer one.
    if (stream.Position() != stream.Size()) {
        throw std::runtime_error("bytes after the history");
    }
    return record;
}

// The counterpart of ParseRecord: it must write the lists in the same order, latest first.
std::string RecordBytes(const std::vector<std::string>& latest,
                        const std::vector<std::string>& history) {
    platform::TMemoryStream stream;
    storage::TStreamStringList a;
    for (const std::string& line : latest) {
        a.Add(line);
    }
    storage::TStreamStringList b;
    for (const std::string& line : history) {
        b.Add(line);
    }
    a.WriteToStream(stream);
    b.WriteToStream(stream);
    return stream.Data();
}

class TShownRecords final : public TConsoleLink {
public:
    void ShowAutoFingerResult(const std::string& address) override { shown.push_back(address); }
    std::vector<std::string> shown;
};

class FingerRecordTest : public ListenerTest {
protected:
    FingerRecordTest()
        : m_clock(testing::UtcTime(2024, 3, 5, 10, 30)), m_database(m_config->DatabaseRoot()) {
        SetConsoleLink(&m_console);
    }
    // The link points to a member of this fixture, so it is cleared before that member is
    // destroyed.
    ~FingerRecordTest() override { SetConsoleLink(nullptr); }

    std::shared_ptr<storage::TConfigFinger> AddEntry(const std::string& account, bool recordChanges,
                                                     bool autoDisplay) {
        // The configuration and the test share this entry, so the test sees the fields that
        // recording updates without looking the entry up again.
        auto entry = std::make_shared<storage::TConfigFinger>(account);
        entry->m_RecordChanges = recordChanges;
        entry->m_AutoDisplay = autoDisplay;
        m_config->WithObjects(
            [&](storage::TConfigObjects& objects) { objects.m_FingerClients.push_back(entry); });
        return entry;
    }
    std::string Path(const std::string& address) const {
        // The file name comes from the program's own function, so the tests check the contents of
        // records and not how they are named.
        return m_database.HostPath(FingerRecordName(address));
    }
    bool Record(const std::string& address, const std::vector<std::string>& answer) {
        platform::TStringList list;
        for (const std::string& line : answer) {
            list.Add(line);
        }
        // The result tells whether a record was written, which lets the tests tell a refusal from
        // a recording that changed little.
        return RecordFingerAnswer(m_config.get(), m_database, address, list);
    }
    TRecord Read(const std::string& address) const {
        return ParseRecord(platform::ReadWholeFile(Path(address)));
    }
    void Write(const std::string& address, const std::vector<std::string>& latest,
               const std::vector<std::string>& history) {
        // The folder may not exist before the first record, and here the file is written without
        // the program's help.
        platform::MakeFolderTree(platform::ParentFolder(Path(address)));
        platform::WriteFileAtomic(Path(address), RecordBytes(latest, history));
    }

    testing::TClockScope m_clock;
    storage::TAFSDatabase m_database;
    TShownRecords m_console;
};

TEST_F(FingerRecordTest, TheFirstAnswerIsRecordedAndTheEntryUpdated) {
    const auto entry = AddEntry("joe@example.org", false, false);
    ASSERT_TRUE(Record("joe@example.org", {"Login: joe", "Plan: none"}));
    const TRecord record = Read("joe@example.org");
    EXPECT_EQ(record.latest, (std::vector<std::string>{"Login: joe", "Plan: none"}));
    EXPECT_TRUE(record.history.empty());
    EXPECT_DOUBLE_EQ(entry->m_LastFinger, storage::Now());
    // The size is that of the whole record file, history included, not the length of the answer.
    EXPECT_EQ(entry->m_LastSize,
              static_cast<std::int32_t>(platform::ReadWholeFile(Path("joe@example.org")).size()));
    EXPECT_TRUE(m_console.shown.empty());
    // An address without an entry is recorded all the same.
    ASSERT_TRUE(Record("@other.example.org", {"Nobody here"}));
    EXPECT_EQ(Read("@other.example.org").latest, std::vector<std::string>{"Nobody here"});
}

TEST_F(FingerRecordTest, RecordedChangesFollowSeparatorsInTheHistory) {
    // Both switches are on: changed lines go into the history, and each recorded answer is shown
    // on the console.
    AddEntry("joe@example.org", true, true);
    const std::string separator = "-- " + storage::InternetDateNow();
    struct Step {
        std::vector<std::string> answer;
        std::vector<std::string> history;
    };
    // A separator is added when the history is not empty and does not already end in one; the new
    // lines follow it. Step 3 adds "d" after a separator because the history was {"c"}. Step 4
    // brings nothing new and leaves just the separator, step 5 therefore adds nothing, and step 6
    // puts "e" directly behind the separator already there.
    const Step steps[] = {
        {{"a", "b"}, {}},
        // The first changes start the history without a separator.
        {{"a", "c"}, {"c"}},
        {{"a", "c", "d"}, {"c", separator, "d"}},
        {{"a", "c", "d"}, {"c", separator, "d", separator}},
        // A history ending with a separator gets no second one.
        {{"a", "c", "d"}, {"c", separator, "d", separator}},
        {{"e"}, {"c", separator, "d", separator, "e"}},
    };
    int number = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(++number);
        ASSERT_TRUE(Record("joe@example.org", step.answer));
        const TRecord record = Read("joe@example.org");
        EXPECT_EQ(record.latest, step.answer);
        EXPECT_EQ(record.history, step.history);
    }
    // Steps 4 and 5 repeat the same answer and are shown too, so display depends on recording an
    // answer and not on a change in it.
    EXPECT_EQ(m_console.shown.size(), 6u);
    EXPECT_EQ(m_console.shown.front(), "joe@example.org");
}

TEST_F(FingerRecordTest, WithoutRecordingChangesTheHistoryGainsOnlySeparators) {
    AddEntry("joe@example.org", false, false);
    const std::string separator = "-- " + storage::InternetDateNow();
    // The record starts with a history line, so the first recording has something to separate. The
    // second finds the separator at the end and leaves the history as it is, while the latest
    // answer is replaced both times.
    Write("joe@example.org", {"old"}, {"kept"});
    ASSERT_TRUE(Record("joe@example.org", {"new", "lines"}));
    EXPECT_EQ(Read("joe@example.org").history, (std::vector<std::string>{"kept", separator}));
    ASSERT_TRUE(Record("joe@example.org", {"newer"}));
    const TRecord record = Read("joe@example.org");
    EXPECT_EQ(record.latest, std::vector<std::string>{"newer"});
    EXPECT_EQ(record.history, (std::vector<std::string>{"kept", separator}));
}

TEST_F(FingerRecordTest, AHistoryOverAThousandLinesLosesItsFirst21) {
    const std::string separator = "-- " + storage::InternetDateNow();
    // The two sizes lie on either side of the limit, which is measured before the separator is
    // added: 1000 lines grow to 1001 untouched. With 1001 lines, 21 are dropped from the front,
    // leaving 980 and the separator, 981 in all, starting at "h22".
    for (const int size : {1000, 1001}) {
        SCOPED_TRACE(size);
        std::vector<std::string> history;
        for (int i = 1; i <= size; ++i) {
            history.push_back("h" + std::to_string(i));
        }
        Write("joe@example.org", {"old"}, history);
        ASSERT_TRUE(Record("joe@example.org", {"new"}));
        const TRecord record = Read("joe@example.org");
        const int dropped = size > 1000 ? 21 : 0;
        ASSERT_EQ(record.history.size(), static_cast<std::size_t>(size - dropped + 1));
        EXPECT_EQ(record.history.front(), "h" + std::to_string(dropped + 1));
        // The last old line stands just before the separator, which shows that lines were lost at
        // the front alone.
        EXPECT_EQ(record.history[record.history.size() - 2], "h" + std::to_string(size));
        EXPECT_EQ(record.history.back(), separator);
    }
}

TEST_F(FingerRecordTest, NoAnswerABlankOneOrAnUnsafeAddressLeaveNothingChanged) {
    const auto entry = AddEntry("joe@example.org", true, true);
    Write("joe@example.org", {"old"}, {"kept"});
    const std::string before = platform::ReadWholeFile(Path("joe@example.org"));
    // No lines, one empty line and one line of blanks all count as no answer. A host that says
    // nothing must not wipe out the last useful answer.
    for (const std::vector<std::string>& answer :
         {std::vector<std::string>{}, std::vector<std::string>{""},
          std::vector<std::string>{"  \t"}}) {
        EXPECT_FALSE(Record("joe@example.org", answer));
    }
    EXPECT_EQ(platform::ReadWholeFile(Path("joe@example.org")), before);
    // The entry is left alone too, so its last finger time still reads as never.
    EXPECT_DOUBLE_EQ(entry->m_LastFinger, 0.0);
    // Shutting down: nothing is recorded.
    SetShuttingDown(true);
    EXPECT_FALSE(Record("joe@example.org", {"new"}));
    // The flag is global and must be lowered here. Otherwise the addresses below would be refused
    // because of the shutdown and not because of their names.
    SetShuttingDown(false);
    EXPECT_EQ(platform::ReadWholeFile(Path("joe@example.org")), before);
    // An address that is no file name is fingered but not recorded, and that is logged.
    for (const char* address : {"../evil@example.org", "a/b@example.org", "..", "x\\y"}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(Record(address, {"answer"}));
    }
    EXPECT_TRUE(LogHas("the answer of \"../evil@example.org\" is not recorded"));
    // The entry has its display switched on, so an empty list shows that refused answers do not
    // reach the console.
    EXPECT_TRUE(m_console.shown.empty());
}

TEST_F(FingerRecordTest, ADamagedRecordIsLeftAsItIs) {
    Write("joe@example.org", {"old"}, {"kept"});
    std::string damaged = platform::ReadWholeFile(Path("joe@example.org"));
    // Cuts into the end of the history, so the first list can still be read and the second cannot.
    damaged.resize(damaged.size() - 3);
    platform::WriteFileAtomic(Path("joe@example.org"), damaged);
    // Recording needs the old history before it can write. When that cannot be read it throws and
    // leaves the bytes in place, so whatever can still be recovered is not overwritten.
    EXPECT_THROW(Record("joe@example.org", {"new"}), std::exception);
    EXPECT_EQ(platform::ReadWholeFile(Path("joe@example.org")), damaged);
}

// Records two answers in turn without end; a byte to progress after each record.
[[noreturn]] void RecordForever(const std::string& root, int progress) {
    try {
        storage::TAFSDatabase database(root);
        platform::TStringList answers[2];
        // Long answers make each rewrite take longer, which gives a kill a better chance of
        // landing in the middle of one. The first word tells later which answer a line came from.
        for (int i = 0; i < 3000; ++i) {
            answers[0].Add("first answer, line " + std::to_string(i));
            answers[1].Add("second answer, line " + std::to_string(i));
        }
        for (int round = 0;; ++round) {
            // Without a configuration there is no entry to update, so the loop does nothing but
            // rewrite the record.
            RecordFingerAnswer(nullptr, database, "joe@example.org", answers[round % 2]);
            const char done = 1;
            if (::write(progress, &done, 1) < 0) {
                std::_Exit(4);
            }
        }
    } catch (...) {
    }
    // The loop has no normal end, so this is reached after an exception. std::_Exit leaves at
    // once, without running destructors or exit handlers.
    std::_Exit(3);
}

TEST_F(FingerRecordTest, AWriterKilledDuringTheRewriteLeavesAWholeRecord) {
    const std::string root = m_config->DatabaseRoot();
    // The fixed seed repeats the same series of delays in each run. They range from 0 to 19,999
    // microseconds, so the kills fall at different points of the rewrite.
    std::mt19937 random(1288);
    int kills = 0;
    const testsupport::TKillLoopBudget budget;
    while (budget.More(kills)) {
        ASSERT_NO_FATAL_FAILURE(
            testsupport::KillWriterAfter([&root](int progress) { RecordForever(root, progress); },
                                         std::chrono::microseconds(random() % 20000)));
        ++kills;
        TRecord record;
        // A read that succeeds means both lists are complete and nothing follows them.
        ASSERT_NO_THROW(record = Read("joe@example.org")) << "after kill " << kills;
        ASSERT_EQ(record.latest.size(), 3000u);
        EXPECT_TRUE(record.latest.front().starts_with("first") ||
                    record.latest.front().starts_with("second"));
        // The first and the last line must come from the same answer: "first" with "first" or
        // "secon" with "secon". A mixture would mean that two rewrites had been joined in one
        // file.
        EXPECT_EQ(record.latest.front().substr(0, 5), record.latest.back().substr(0, 5));
    }
    // Guards against a time budget so short that the loop proves nothing.
    EXPECT_GE(kills, 5);
}

// The automatic finger of the server's entries, against the Python finger server.
class AutoFingerTest : public FingerRecordTest {
protected:
    AutoFingerTest() : m_peer(VORLIX_PYTHON, {VORLIX_FINGER_PEER}) {
        const auto line = m_peer.ReadLine(30s);
        if (!line || !line->starts_with("PORT ")) {
            throw std::runtime_error("the finger test server did not start");
        }
        m_ports = std::make_unique<TServicePorts>("finger=" + line->substr(5));
        // The finger threads record into the message database, so it is set to the one whose files
        // Path() looks for. The destructor stops the threads before clearing it.
        storage::SetMessageDatabase(&m_database);
    }
    ~AutoFingerTest() override {
        StopSocketThreads();
        storage::SetMessageDatabase(nullptr);
    }

    testsupport::TMainThreadQueue m_queue;
    testsupport::TChildProcess m_peer;
    std::unique_ptr<TServicePorts> m_ports;
};

TEST_F(AutoFingerTest, TheAutomaticEntriesAreFingeredAndRecorded) {
    const auto bob = AddEntry("bob@127.0.0.1", false, true);
    AddEntry("blank@127.0.0.1", false, true);
    AddEntry("silent@127.0.0.1", false, true);
    // The other three entries leave m_Automatic at its default, which is on, so carol is the one
    // that is passed over.
    AddEntry("carol@127.0.0.1", false, true)->m_Automatic = false;
    // The result counts the accounts that were started, before any answer has come in.
    EXPECT_EQ(FingerAutomaticAccounts(), 3);
    // The threads reach the main thread for their rows and their answers.
    EXPECT_TRUE(m_queue.RunUntil([] { return LiveSocketThreadCount() == 0; }));
    std::vector<std::string> queries;
    for (int i = 0; i < 3; ++i) {
        queries.push_back(m_peer.ReadLine(10s).value_or("<none>"));
    }
    // The fingers run in threads of their own and may reach the peer in any order, so the queries
    // are sorted before they are compared.
    std::sort(queries.begin(), queries.end());
    EXPECT_EQ(queries, (std::vector<std::string>{"QUERY blank", "QUERY bob", "QUERY silent"}));

    const TRecord record = Read("bob@127.0.0.1");
    EXPECT_EQ(record.latest, (std::vector<std::string>{"Login: bob", "Plan: none"}));
    EXPECT_TRUE(record.history.empty());
    EXPECT_DOUBLE_EQ(bob->m_LastFinger, storage::Now());
    // The display is on for blank and silent as well, but they gave nothing to record and so
    // nothing to show.
    EXPECT_EQ(m_console.shown, std::vector<std::string>{"bob@127.0.0.1"});
    // One blank line and no answer at all leave no record.
    EXPECT_FALSE(platform::FileExists(Path("blank@127.0.0.1")));
    EXPECT_FALSE(platform::FileExists(Path("silent@127.0.0.1")));
    // There is no file for carol because she was never asked, which the three queries above
    // confirm.
    EXPECT_FALSE(platform::FileExists(Path("carol@127.0.0.1")));
}

} // namespace
} // namespace vorlix::runtime::listenertest
