// The spool-directory gateway on a temporary database: files written as a KA9Q NOS or Pegasus
// installation writes them (in either letter case) reach a recording router; what cannot be read
// or routed stays; the watch loop picks files up after the settling pause, or by the rescan
// when no change is signalled (a manual clock moves it).
#include "runtime/ka9q.h"

#include "platform/files.h"
#include "platform/process.h"
#include "runtime/consolelink.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configstream.h"
#include "storage/mailenv.h"
#include "storage/msgs.h"
#include "tests/runtime/testsupport.h"
#include "tests/support/tempdatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace vorlix::runtime {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

// Copies the list into a plain vector, so a recorded message can still be compared after the
// message object it came from is gone.
std::vector<std::string> Lines(const platform::TStrings& list) {
    std::vector<std::string> lines;
    for (int i = 0; i < list.Count(); ++i) {
        lines.push_back(list.Get(i));
    }
    return lines;
}

// Records every routed message; fails every recipient while told to.
class TRecordingRouter final : public storage::TMailServices {
public:
    // Filled by position in RouteMailMessage(), so the order of these members must match the
    // braces there.
    struct TRouted {
        std::string sender;
        std::vector<std::string> recipients;
        std::vector<std::string> header;
        std::vector<std::string> body;
        int depth = -1;
    };
    // Records the message before deciding the outcome, so Count() counts attempts, failed ones
    // included. The returned list holds the recipients that failed; an empty one means success.
    std::vector<std::string> RouteMailMessage(storage::TMailMessage& message, int depth) override {
        std::lock_guard guard(lock);
        routed.push_back({message.GetSender(), Lines(message.GetRecipients()),
                          Lines(message.GetHeaderLines()), Lines(message.GetBodyLines()), depth});
        // A failed message without recipients would return an empty list and so look delivered;
        // the "x" keeps the result non-empty.
        if (failing) {
            return Lines(message.GetRecipients()).empty() ? std::vector<std::string>{"x"}
                                                          : Lines(message.GetRecipients());
        }
        return {};
    }
    // Locked because tests poll this while the service thread routes. Tests index routed directly
    // only after a count has shown that the entry exists.
    std::size_t Count() {
        std::lock_guard guard(lock);
        return routed.size();
    }
    std::mutex lock;
    std::vector<TRouted> routed;
    // Read under the lock but set without it, so change it only while no service thread is
    // running, as between two direct Scan() calls.
    bool failing = false;
};

class TShownMessages final : public TConsoleLink {
public:
    // Answers 0 at once instead of waiting for a user. The three texts kept are joined with bars,
    // as in "Invalid gateway for KA9Q to monitor|Gateway Service|&OK"; the timeout and the last
    // two strings are dropped.
    int ShowTimeoutMessage(const std::string& message, const std::string& caption, int,
                           const std::string& okCaption, const std::string&,
                           const std::string&) override {
        std::lock_guard guard(lock);
        shown.push_back(message + "|" + caption + "|" + okCaption);
        return 0;
    }
    std::mutex lock;
    std::vector<std::string> shown;
};

class GatewayTest : public ::testing::Test {
protected:
    // The globals get plain pointers to members of this fixture, which the destructor must take
    // back. The spool folder is made before a test builds its service, because a service ends when
    // its folder cannot be watched. The log position is taken last, so lines logged during setup
    // are not counted.
    GatewayTest() : m_database(m_db.Path()) {
        ResetLogForTest();
        SetConfigurationLoaded(true);
        storage::SetMessageDatabase(&m_database);
        storage::SetMailServices(&m_router);
        SetConsoleLink(&m_console);
        platform::MakeFolderTree(Spool(), platform::kPrivateFolderMode);
        m_config.m_Port = "mail\\ka9q";
        m_logNext = LogRingNextSequence();
    }
    ~GatewayTest() override {
        // Must come first: a failed ASSERT leaves the test body early with its service still
        // running, and that thread uses the router, console and log that are taken away below.
        StopSocketThreads();
        SetGatewayTimingsForTest({});
        SetConsoleLink(nullptr);
        storage::SetMailServices(nullptr);
        storage::SetMessageDatabase(nullptr);
        SetConfigurationLoaded(false);
        ResetLogForTest();
    }

    // The trailing separator is needed, since SpoolFile() appends the bare file name to it.
    std::string Spool() const { return m_db.File("mail\\ka9q\\"); }
    std::string SpoolFile(const std::string& name) const { return Spool() + name; }
    void Drop(const std::string& name, const std::string& bytes) const {
        platform::WriteFileAtomic(SpoolFile(name), bytes);
    }
    bool Exists(const std::string& name) const { return platform::FileExists(SpoolFile(name)); }

    // Each call reads on from m_logNext, adds the new entries to m_log and returns everything
    // since the test began. Asking twice for the same line therefore gives a running total, not a
    // fresh count.
    std::vector<std::string> Log() {
        std::vector<TLogRingEntry> entries;
        ReadLogRing(m_logNext, entries);
        for (const TLogRingEntry& entry : entries) {
            // Cuts the 18 characters ahead of the message, so that CountLogged() can match from
            // its first word. An entry shorter than that would make substr throw.
            m_log.push_back(entry.text.substr(18));
        }
        return m_log;
    }
    std::size_t CountLogged(const std::string& prefix) {
        const auto log = Log();
        return static_cast<std::size_t>(std::count_if(
            log.begin(), log.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
    }

    // Declared before m_database, which is built from its path; destruction runs in reverse, so
    // the database object goes before the temporary folder does.
    testsupport::TTempDatabase m_db;
    storage::TAFSDatabase m_database;
    TRecordingRouter m_router;
    TShownMessages m_console;
    storage::TGatewayServiceConfig m_config;
    std::uint64_t m_logNext = 0;
    std::vector<std::string> m_log;
};

TEST_F(GatewayTest, SpoolFilesOfEitherLetterCaseReachTheRouterAndGo) {
    // The To: line names only bob, while the .WRK also lists carol. Both are expected below, which
    // shows that recipients come from the .WRK and not from the header.
    Drop("AB12CD34.TXT", "Subject: upper\r\nTo: bob@office\r\n\r\nHello\r\n");
    Drop("AB12CD34.WRK", "office\r\nalice@remote.example\r\nbob@office\r\ncarol@office\r\n");
    Drop("ef56.txt", "Subject: lower\r\n\r\nbody\r\n");
    Drop("EF56.Wrk", "office\r\ndave@remote.example\r\nbob@office\r\n");
    // A .CNO needs no partner file: the sender, the "T " recipient lines and a blank line come
    // first, then the message with its own header and body.
    Drop("1F.CNO", "erin@remote.example\r\nT bob@office\r\n\r\nSubject: pegasus\r\n\r\nhi\r\n");

    TKA9QService gateway(m_config);
    ASSERT_TRUE(gateway.Watching());
    // Called directly on the test's thread, so no settling pause or polling is involved.
    gateway.Scan();

    ASSERT_EQ(m_router.Count(), 3u);
    // The indexes rely on scan order: both .TXT/.WRK pairs come before the .CNO, although 1F would
    // sort first by name.
    const auto& upper = m_router.routed[0];
    EXPECT_EQ(upper.sender, "alice@remote.example");
    EXPECT_EQ(upper.recipients, (std::vector<std::string>{"bob@office", "carol@office"}));
    EXPECT_EQ(upper.depth, 0);
    const std::string domain = storage::MessageConfig().LocalHost();
    // Two trace lines go ahead of the message's own Subject and To, making 4; the check also
    // guards the indexing below.
    ASSERT_GE(upper.header.size(), 4u);
    EXPECT_EQ(upper.header[0], "Received: from " + domain + " by " + domain + " with KA9Q/" +
                                   platform::VersionText());
    EXPECT_TRUE(upper.header[1].starts_with("          id ")) << upper.header[1];
    EXPECT_NE(upper.header[1].find("; "), std::string::npos);
    EXPECT_EQ(upper.header[2], "Subject: upper");
    // The blank line that ends the header is kept as the first body line.
    EXPECT_EQ(upper.body, (std::vector<std::string>{"", "Hello"}));

    EXPECT_EQ(m_router.routed[1].sender, "dave@remote.example");
    EXPECT_EQ(m_router.routed[1].header[2], "Subject: lower");
    EXPECT_EQ(m_router.routed[2].sender, "erin@remote.example");
    EXPECT_EQ(m_router.routed[2].recipients, std::vector<std::string>{"bob@office"});

    for (const char* name : {"AB12CD34.TXT", "AB12CD34.WRK", "ef56.txt", "EF56.Wrk", "1F.CNO"}) {
        EXPECT_FALSE(Exists(name)) << name;
    }
}

TEST_F(GatewayTest, WhatCannotBeImportedStaysAndIsLoggedOnce) {
    Drop("lonely.txt", "Subject: no envelope\r\n\r\nx\r\n");
    Drop("short.TXT", "Subject: no recipients\r\n\r\nx\r\n");
    Drop("short.WRK", "office\r\nalice@remote.example\r\n");
    TKA9QService gateway(m_config);
    gateway.Scan();
    // The second scan meets lonely.txt again, which is what tests that its log line is not
    // repeated.
    gateway.Scan();

    // The ".txt" without its ".wrk" stays, logged once for both scans.
    EXPECT_TRUE(Exists("lonely.txt"));
    EXPECT_EQ(CountLogged("GATEWAY: lonely.txt in "), 1u);
    // A ".wrk" of two lines: a message without recipients, routed as it is.
    ASSERT_EQ(m_router.Count(), 1u);
    EXPECT_EQ(m_router.routed[0].sender, "alice@remote.example");
    EXPECT_TRUE(m_router.routed[0].recipients.empty());
    EXPECT_FALSE(Exists("short.TXT"));
    EXPECT_FALSE(Exists("short.WRK"));
}

TEST_F(GatewayTest, AFailedRoutingLeavesTheFilesForTheNextScan) {
    Drop("R1.TXT", "Subject: retry\r\n\r\nx\r\n");
    Drop("R1.WRK", "office\r\nalice@remote.example\r\nbob@office\r\n");
    Drop("P1.CNO", "erin@remote.example\r\nT bob@office\r\n\r\nSubject: p\r\n\r\nhi\r\n");
    TKA9QService gateway(m_config);
    m_router.failing = true;
    gateway.Scan();
    gateway.Scan();
    EXPECT_EQ(m_router.Count(), 4u); // tried at every scan
    for (const char* name : {"R1.TXT", "R1.WRK", "P1.CNO"}) {
        EXPECT_TRUE(Exists(name)) << name;
    }
    EXPECT_EQ(CountLogged("GATEWAY: R1.TXT in "), 1u);
    EXPECT_EQ(CountLogged("GATEWAY: P1.CNO in "), 1u);

    m_router.failing = false;
    gateway.Scan();
    // Two messages in two failing scans made 4 attempts; the successful scan adds 2 more, making
    // 6.
    EXPECT_EQ(m_router.Count(), 6u);
    for (const char* name : {"R1.TXT", "R1.WRK", "P1.CNO"}) {
        EXPECT_FALSE(Exists(name)) << name;
    }
}

TEST_F(GatewayTest, AMessageThatCannotBeReadIsNotRouted) {
    // A name whose reading fails part way: /proc/self/mem opens, but reading its first page
    // fails (nothing is mapped at address 0).
    {
        const int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
        char byte = 0;
        // Tries the failing read first, because whether it fails depends on the system and not on
        // the gateway; if it succeeds, the test is skipped.
        const bool fails = fd >= 0 && ::pread(fd, &byte, 1, 0) < 0;
        if (fd >= 0) {
            ::close(fd);
        }
        if (!fails) {
            GTEST_SKIP() << "no file here fails to read";
        }
    }
    ASSERT_EQ(::symlink("/proc/self/mem", SpoolFile("BAD.TXT").c_str()), 0);
    Drop("BAD.WRK", "office\r\nalice@remote.example\r\nbob@office\r\n");
    TKA9QService gateway(m_config);
    gateway.Scan();
    // A message that could be read only in part must not reach anyone, and its envelope stays for
    // a later scan.
    EXPECT_EQ(m_router.Count(), 0u);
    EXPECT_TRUE(Exists("BAD.WRK"));
    EXPECT_EQ(CountLogged("GATEWAY: BAD.TXT in "), 1u);
}

TEST_F(GatewayTest, TheWatchPicksAFileUpAfterTheSettlingPause) {
    // With the rescan 120 s away, the second message can arrive in time only through a change
    // signal.
    SetGatewayTimingsForTest({.changeWait = 100ms, .settle = 400ms, .rescan = 120s});
    // The first pass counts as a change: it imports what lies there already.
    Drop("P0.WRK", "office\r\nalice@remote.example\r\nbob@office\r\n");
    // The .TXT is dropped after its .WRK, so a scan in between never finds a message without its
    // envelope.
    Drop("P0.TXT", "Subject: first pass\r\n\r\nx\r\n");
    ASSERT_NE(StartSocketThread(std::make_unique<TKA9QService>(m_config)), 0u);
    ASSERT_TRUE(Eventually([&] { return m_router.Count() == 1; }));
    EXPECT_EQ(CountLogged("GATEWAY Service Loading on mail\\ka9q"), 1u);

    // Taken before the drops, so the measured time covers the whole 400 ms pause and a slow
    // machine can only lengthen it.
    const auto dropped = std::chrono::steady_clock::now();
    Drop("W1.WRK", "office\r\nalice@remote.example\r\nbob@office\r\n");
    Drop("W1.TXT", "Subject: watched\r\n\r\nx\r\n");
    ASSERT_TRUE(Eventually([&] { return m_router.Count() == 2; }));
    EXPECT_GE(std::chrono::steady_clock::now() - dropped, 400ms);
    // The router records a message before its files are removed, so their removal has to be waited
    // for separately.
    EXPECT_TRUE(Eventually([&] { return !Exists("W1.TXT") && !Exists("W1.WRK"); }));

    StopSocketThreads();
    EXPECT_EQ(CountLogged("GATEWAY Service Closing on mail\\ka9q"), 1u);
}

TEST_F(GatewayTest, WithoutAChangeSignalTheRescanFindsTheFile) {
    // This clock moves only by Advance(), so the real sleep below cannot make the rescan due.
    testing::TClockScope clock(testing::UtcTime(2026, 12, 17, 9, 0, 0));
    SetGatewayTimingsForTest(
        {.changeWait = 50ms, .settle = 50ms, .rescan = 120s, .ignoreChanges = true});
    Drop("P0.WRK", "office\r\nalice@remote.example\r\nbob@office\r\n");
    Drop("P0.TXT", "Subject: first pass\r\n\r\nx\r\n");
    ASSERT_NE(StartSocketThread(std::make_unique<TKA9QService>(m_config)), 0u);
    ASSERT_TRUE(Eventually([&] { return m_router.Count() == 1; })); // the first pass

    Drop("S1.WRK", "office\r\nalice@remote.example\r\nbob@office\r\n");
    Drop("S1.TXT", "Subject: rescanned\r\n\r\nx\r\n");
    // Ten times the 50 ms waits: a pickup driven by changes would have shown by now.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(m_router.Count(), 1u);

    // One second past the 120 s rescan interval.
    clock.Clock().Advance(121s);
    EXPECT_TRUE(Eventually([&] { return m_router.Count() == 2; }));
    StopSocketThreads(); // before the clock goes
    ASSERT_EQ(m_router.Count(), 2u);
    EXPECT_EQ(m_router.routed[1].header[2], "Subject: rescanned");
}

TEST_F(GatewayTest, ANewFolderInTheConfigurationIsWatchedFromTheNextPass) {
    SetGatewayTimingsForTest({.changeWait = 50ms, .settle = 100ms});
    storage::TConfig config(m_db.Path(), testsupport::QuietEnvironment());
    storage::TServiceConfig* entry = nullptr;
    config.WithObjects([&entry](storage::TConfigObjects& objects) {
        objects.m_ServiceList->m_Items.push_back(
            std::make_unique<storage::TGatewayServiceConfig>());
        // The list owns the entry through a unique_ptr, so this pointer stays good while config
        // lives and the entry remains in the list.
        entry = objects.m_ServiceList->m_Items.back().get();
    });
    SetServerConfig(&config);
    ASSERT_NE(StartSocketThread(std::make_unique<TKA9QService>(*entry)), 0u);
    std::this_thread::sleep_for(300ms); // the first pass's scan is over

    // The folder must exist before the entry names it, or the service would end instead of moving.
    platform::MakeFolderTree(m_db.File("mail\\other\\"));
    config.WithObjects([entry](storage::TConfigObjects&) {
        entry->m_Port = "mail\\other";
        // Called after the new port is set and inside the same WithObjects() call, so the new
        // version goes with the complete change.
        entry->NewVersion();
    });
    std::this_thread::sleep_for(300ms);
    // Drop() writes to the fixture's own spool folder, so the path is spelled out here.
    platform::WriteFileAtomic(m_db.File("mail\\other\\") + "N1.WRK",
                              "office\r\nalice@remote.example\r\nbob@office\r\n");
    platform::WriteFileAtomic(m_db.File("mail\\other\\") + "N1.TXT", "Subject: moved\r\n\r\nx\r\n");
    ASSERT_TRUE(Eventually([&] { return m_router.Count() == 1; }));
    EXPECT_EQ(m_router.routed[0].header[2], "Subject: moved");

    // A folder that cannot be watched ends the service.
    config.WithObjects([entry](storage::TConfigObjects&) {
        entry->m_Port = "mail\\missing";
        entry->NewVersion();
    });
    // Nothing stops the thread here, so a count of 0 shows that the service ended by itself. It
    // also means no service is left when config is withdrawn below.
    EXPECT_TRUE(Eventually([] { return LiveSocketThreadCount() == 0; }));
    EXPECT_EQ(CountLogged("Invalid gateway (mail\\missing) for KA9Q to monitor"), 1u);
    SetServerConfig(nullptr);
}

TEST_F(GatewayTest, AFolderThatCannotBeWatchedEndsTheServiceAtOnce) {
    m_config.m_Port = "mail\\nowhere";
    ASSERT_NE(StartSocketThread(std::make_unique<TKA9QService>(m_config)), 0u);
    EXPECT_TRUE(Eventually([] { return LiveSocketThreadCount() == 0; }));
    // Read without the lock, which is fine only because the service thread has already ended.
    EXPECT_EQ(m_console.shown,
              std::vector<std::string>{"Invalid gateway for KA9Q to monitor|Gateway Service|&OK"});
    // The closing line is logged even when the folder could never be watched.
    EXPECT_EQ(CountLogged("GATEWAY Service Closing on mail\\nowhere"), 1u);
}

TEST_F(GatewayTest, AFolderOthersMayWriteToIsWarnedAbout) {
    ::chmod(Spool().c_str(), 0777);
    { TKA9QService gateway(m_config); }
    EXPECT_EQ(CountLogged("GATEWAY: other users may write to the spool folder "), 1u);
    ::chmod(Spool().c_str(), 0700);
    { TKA9QService gateway(m_config); }
    // The count is cumulative, so still 1 means that the second service, on a folder with mode
    // 0700, logged no warning.
    EXPECT_EQ(CountLogged("GATEWAY: other users may write to the spool folder "), 1u);
}

} // namespace
} // namespace vorlix::runtime
