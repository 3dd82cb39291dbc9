// pending_test.cpp - the inbound router against a temporary database: what the scan never takes
// (names beginning "index" in any case, marked names, hidden files, files held open, names
// passed over) and what it renames or deletes (unsafe names, temporary files left by a crash);
// a queue file routed into a mailbox and deleted; splitting into partial messages at the
// configured sizes; sorting rules and the copy of all mail; inbound scripts that take a message
// or fail; the address-check step; files that go to lost+found (out of disk space, a failed
// delivery, a name already taken there) and one that can go nowhere without the pass spinning;
// the POP3 collector's queue file; and the router thread woken by the pending-mail event.
#include "mail/pending.h"

#include "mail/diskspace.h"
#include "platform/stream.h"
#include "storage/mailbase.h"
#include "storage/queuefile.h"
#include "tests/mail/routertestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vorlix::mail {
namespace {

using namespace std::chrono_literals;
using storage::TMailMessage;

class PendingTest : public test::RouterFixture {
protected:
    void TearDown() override {
        SetAddressCheck(nullptr);
        SetDiskFreeSpaceReaderForTest({});
        test::RouterFixture::TearDown();
    }
    std::string PendingPath(const std::string& name) {
        return platform::JoinPath(m_db.File("mail\\pending\\"), name);
    }
    // A queue file written directly, as another writer would leave it.
    void Drop(const std::string& name, const std::string& text) {
        platform::MakeFolderTree(m_db.File("mail\\pending\\"));
        platform::WriteFileAtomic(PendingPath(name), text);
    }
    static std::string QueueText(const std::string& to, const std::string& subject,
                                 const std::string& body = "Text\r\n") {
        return "FROM: bob@example.com\r\nRCPT: " + to + "\r\nFrom: bob@example.com\r\nTo: " + to +
               "\r\nSubject: " + subject + "\r\n\r\n" + body;
    }
    std::vector<std::string> LostAndFound() {
        std::vector<std::string> names;
        for (const auto& file : platform::FindFiles(m_db.File(kLostAndFoundFolder), "*", 0))
            names.push_back(file.Name);
        return names;
    }
    int Pass() {
        TMailRouter router;
        return router.RoutePendingFiles();
    }
};

void SetAge(const std::string& path, std::chrono::seconds age) {
    struct timeval times[2];
    const auto when = std::chrono::system_clock::now() - age;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch());
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(secs.count());
    times[0].tv_usec = times[1].tv_usec = 0;
    ::utimes(path.c_str(), times);
}

// A process id that is certainly gone: a child that ended and was reaped.
int DeadProcessId() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<int>(child);
}

TEST_F(PendingTest, TheScanTakesOnlyWhatIsItsOwn) {
    const std::string own = "index~" + std::to_string(::getpid()) + "~7.tmp";
    const std::string dead = "index~" + std::to_string(DeadProcessId()) + "~1.tmp";
    // Our process id, but written before this process started: an earlier run that had the
    // same id (ids come round again after a restart).
    const std::string earlier = "index~" + std::to_string(::getpid()) + "~8.tmp";
    for (const std::string& name :
         std::vector<std::string>{"INDEX-notes", "index", own, dead, earlier, "index~1~2.tmp"})
        Drop(name, "x");
    SetAge(PendingPath("index~1~2.tmp"), std::chrono::hours(2));
    SetAge(PendingPath(earlier), std::chrono::minutes(30));
    Drop(".hidden.tmp", "x");
    Drop("bob@example", "x");
    Drop("plain", "x");

    std::set<std::string> passOver;
    std::vector<std::string> taken;
    std::string name;
    while (FindNextPendingFile(name, passOver) >= 0) {
        taken.push_back(name);
        passOver.insert(name);
    }
    EXPECT_EQ(taken, (std::vector<std::string>{"bob_example", "plain"}));
    EXPECT_TRUE(platform::FileExists(PendingPath("INDEX-notes")));
    EXPECT_TRUE(platform::FileExists(PendingPath(own))) << "a live writer's file stays";
    EXPECT_FALSE(platform::FileExists(PendingPath(dead))) << "left by a process that is gone";
    EXPECT_FALSE(platform::FileExists(PendingPath(earlier))) << "left by an earlier run";
    EXPECT_FALSE(platform::FileExists(PendingPath("index~1~2.tmp"))) << "older than an hour";
    EXPECT_TRUE(platform::FileExists(PendingPath("bob_example")));
}

TEST_F(PendingTest, AQueueFileIsRoutedIntoTheMailboxAndDeleted) {
    AddMailbox("anna");
    auto message = Make("bob@example.com", {"anna@mail.example.org"}, "Queued");
    const std::string file = storage::QueuePendingMessage(*message);
    test::TLogMark log;
    EXPECT_EQ(Pass(), 1);
    EXPECT_EQ(Inbox("anna"), std::vector<std::string>{file}) << "the entry keeps the queue name";
    EXPECT_TRUE(PendingFiles().empty());
    EXPECT_TRUE(log.Has("Routing (Inbound) " + file));
    EXPECT_EQ(Pass(), 0);
}

TEST_F(PendingTest, LargeMessagesAreSplitIntoPartials) {
    AddMailbox("anna");
    Set([](storage::TServerSettings& s) {
        s.m_MaximumMessageSize = 100;
        s.m_BreakIntoPartials = true;
    });
    // 200,000 bytes: two parts of at most 102,400 bytes each.
    std::string head = QueueText("anna", "Big", "");
    std::string body;
    const std::string line = std::string(98, 'x') + "\r\n";
    while (head.size() + body.size() + line.size() <= 200000)
        body += line;
    body += std::string(200000 - head.size() - body.size() - 2, 'y') + "\r\n";
    Drop("big1", head + body);
    ASSERT_EQ(platform::FileSize(PendingPath("big1")), 200000);
    // 110,000 bytes: 110,000 - 16,384 is not above 102,400, so it goes whole.
    Drop("mid1", head + body.substr(0, 110000 - head.size()));

    Pass();
    EXPECT_TRUE(PendingFiles().empty());
    auto entries = Inbox("anna");
    std::sort(entries.begin(), entries.end());
    ASSERT_EQ(entries, (std::vector<std::string>{"big1_1", "big1_2", "mid1"}));
    std::string joined;
    for (int part = 1; part <= 2; ++part) {
        SCOPED_TRACE(part);
        auto stored = Stored("mail\\inbox\\anna\\", "big1_" + std::to_string(part));
        auto& header = stored->GetHeaderLines();
        EXPECT_EQ(storage::GetHeaderField("Content-Type", &header),
                  "message/partial; number=" + std::to_string(part) + "; total=2; id=big1");
        EXPECT_EQ(storage::GetSubject(&header), "Big [" + std::to_string(part) + "/2]");
        EXPECT_EQ(storage::GetHeaderField("MIME-Version", &header), "1.0");
        EXPECT_EQ(storage::GetHeaderField("Content-Transfer-Encoding", &header), "7bit");
        EXPECT_EQ(stored->GetRecipients().Get(0), "anna");
        const auto& lines = stored->GetBodyLines();
        for (int i = 1; i < lines.GetCount(); ++i)
            joined += lines.Get(i) + "\r\n";
    }
    // Part 1 opens with the enclosed header: the fields a reader joining the parts takes from
    // there (here the Subject), then the empty line that ended the header.
    EXPECT_TRUE(joined == "Subject: Big\r\n\r\n" + body)
        << "the parts hold the enclosed header and the whole body in order";
    auto mid = Stored("mail\\inbox\\anna\\", "mid1");
    EXPECT_EQ(storage::GetSubject(&mid->GetHeaderLines()), "Big");
}

TEST_F(PendingTest, ASplitThatRunsOutOfDiskQueuesNoPartAndIsSplitAgainLater) {
    AddMailbox("anna");
    AddMailbox("carl");
    Set([](storage::TServerSettings& s) {
        s.m_MaximumMessageSize = 100;
        s.m_BreakIntoPartials = true;
    });
    const auto bigText = [this](const std::string& subject) {
        std::string text = "FROM: bob@example.com\r\nRCPT: anna\r\nRCPT: carl\r\n"
                           "From: bob@example.com\r\nSubject: " +
                           subject + "\r\n\r\n";
        while (text.size() < 350000)
            text += std::string(98, 'x') + "\r\n";
        return text;
    };
    // How many queue-file operations a whole split of this size makes.
    int calls = 0;
    storage::SetQueueFileFaultForTest([&] { return ++calls, 0; });
    Drop("probe", bigText("Probe"));
    Pass();
    storage::SetQueueFileFaultForTest({});
    ASSERT_EQ(Inbox("anna").size(), 4u) << "four parts of at most 102,400 bytes";
    const int total = calls;
    ASSERT_GT(total, 8);

    // The disk fills at the first part, in the middle, and at the very last flush.
    for (const int failFrom : {2, total / 2, total}) {
        SCOPED_TRACE("out of space from queue operation " + std::to_string(failFrom));
        const std::string name = "big" + std::to_string(failFrom);
        Drop(name, bigText(name));
        calls = 0;
        storage::SetQueueFileFaultForTest([&] { return ++calls >= failFrom ? ENOSPC : 0; });
        test::TLogMark log;
        Pass();
        storage::SetQueueFileFaultForTest({});
        EXPECT_EQ(PendingFiles(), std::vector<std::string>{name}) << "no part, no temporary file";
        EXPECT_TRUE(log.HasContaining("Out of disk space: holding " + name));
        EXPECT_TRUE(LostAndFound().empty());
        const auto partsIn = [&](const char* box) {
            auto names = Inbox(box);
            std::sort(names.begin(), names.end());
            std::vector<std::string> got;
            std::copy_if(names.begin(), names.end(), std::back_inserter(got),
                         [&](const std::string& n) { return n.rfind(name + "_", 0) == 0; });
            return got;
        };
        for (const char* box : {"anna", "carl"})
            EXPECT_TRUE(partsIn(box).empty()) << box << " got no part";

        // Space is back: the next pass splits it and every part reaches both, once.
        Pass();
        EXPECT_TRUE(PendingFiles().empty());
        std::vector<std::string> want;
        for (int part = 1; part <= 4; ++part)
            want.push_back(name + "_" + std::to_string(part));
        for (const char* box : {"anna", "carl"})
            EXPECT_EQ(partsIn(box), want) << box;
    }
}

TEST_F(PendingTest, SortingRulesAndTheCopyOfAllMail) {
    for (const char* name : {"anna", "carl", "dora", "eve", "zed", "keeper"})
        AddMailbox(name);
    Set([](storage::TServerSettings& s) {
        s.m_MailSortingRules = {"(Any) subject=*report*|carl",
                                "(Any) subject=*monthly*|dora; \"eve\"",
                                "(Any) subject=*nothing*|zed"};
        s.m_ForwardIncoming = true;
        s.m_ForwardIncomingTo = "keeper";
    });
    Drop("sorted1", QueueText("anna", "Monthly report"));
    Drop("plain1", QueueText("anna", "Lunch"));
    Pass();
    EXPECT_EQ(Inbox("anna"), std::vector<std::string>{"plain1"});
    EXPECT_EQ(Inbox("carl"), std::vector<std::string>{"sorted1"});
    EXPECT_EQ(Inbox("dora"), std::vector<std::string>{"sorted1"});
    EXPECT_EQ(Inbox("eve"), std::vector<std::string>{"sorted1"});
    EXPECT_TRUE(Inbox("zed").empty());
    EXPECT_EQ(Inbox("keeper").size(), 2u);
}

TEST_F(PendingTest, InboundScripts) {
    AddMailbox("anna");
    struct TScripts : TMailScripting {
        bool take = true;
        bool RunAutoScripts(int event, TMailMessage&) override {
            if (event != kScriptInboundDelivery)
                return false;
            if (!take)
                throw std::runtime_error("script failed");
            return true;
        }
    } scripts;
    SetMailScripting(&scripts);
    Drop("taken1", QueueText("anna", "Taken"));
    Pass();
    EXPECT_TRUE(Inbox("anna").empty()) << "a message a script takes is not delivered";
    EXPECT_TRUE(PendingFiles().empty()) << "and its queue file is deleted";

    // A failing script: the file goes to lost+found and the message is still delivered.
    scripts.take = false;
    Drop("failed1", QueueText("anna", "Script fails"));
    Pass();
    EXPECT_EQ(Inbox("anna"), std::vector<std::string>{"failed1"});
    EXPECT_EQ(LostAndFound(), std::vector<std::string>{"failed1"});
    SetMailScripting(nullptr);
}

TEST_F(PendingTest, TheAddressCheckStep) {
    AddMailbox("anna");
    struct TCheck : TAddressCheck {
        bool CheckReturnAddress(storage::TMailMessage&, const std::string& recipient,
                                std::string& newRecipient, std::string& note) override {
            if (recipient == "check-1@mail.example.org") {
                newRecipient = "anna";
                note = "returned check of list one";
                return true;
            }
            if (recipient == "check-2@mail.example.org") {
                newRecipient.clear();
                return true;
            }
            return false;
        }
    } check;
    SetAddressCheck(&check);
    Drop("acm1", QueueText("check-1@mail.example.org", "Undeliverable"));
    Drop("acm2", QueueText("check-2@mail.example.org", "Undeliverable"));
    Pass();
    EXPECT_EQ(Inbox("anna"), std::vector<std::string>{"acm1"});
    auto stored = Stored("mail\\inbox\\anna\\", "acm1");
    EXPECT_EQ(storage::GetSubject(&stored->GetHeaderLines()), "Undeliverable (ACM)");
    EXPECT_EQ(storage::GetHeaderField("X-VLX-ACM", &stored->GetHeaderLines()),
              "returned check of list one");
    EXPECT_TRUE(Inbox("postmaster").empty()) << "an empty new recipient takes the message";
    EXPECT_TRUE(PendingFiles().empty());
}

TEST_F(PendingTest, FilesWaitForDiskSpaceOrGoToLostAndFoundForTheirFailedRecipients) {
    AddMailbox("anna");
    // No disk space: accepted mail waits in the queue, and is delivered once there is room.
    SetDiskFreeSpaceReaderForTest([] { return std::int64_t{1000}; });
    test::TLogMark log;
    Drop("nospace", QueueText("anna", "No room"));
    Pass();
    EXPECT_EQ(PendingFiles(), std::vector<std::string>{"nospace"});
    EXPECT_TRUE(LostAndFound().empty());
    EXPECT_TRUE(log.Has("Out of disk space: holding nospace"));
    EXPECT_TRUE(Inbox("anna").empty());
    SetDiskFreeSpaceReaderForTest({});
    Pass();
    EXPECT_EQ(Inbox("anna"), std::vector<std::string>{"nospace"});
    EXPECT_TRUE(PendingFiles().empty());

    // A recipient whose store fails: the others get it, and the file is kept for that
    // recipient only, so that putting it back delivers to nobody twice.
    AddMailbox("carl");
    platform::MakeFolderTree(m_db.File("mail\\inbox\\carl.afv"));
    Drop("partly",
         "FROM: bob@example.com\r\nRCPT: anna\r\nRCPT: carl\r\nSubject: Partly\r\n\r\nx\r\n");
    Pass();
    EXPECT_EQ(Inbox("anna"), (std::vector<std::string>{"nospace", "partly"}));
    const auto lost = LostAndFound();
    ASSERT_NE(std::find(lost.begin(), lost.end(), "partly"), lost.end());
    const std::string kept =
        platform::ReadWholeFile(platform::JoinPath(m_db.File(kLostAndFoundFolder), "partly"));
    EXPECT_EQ(kept, "FROM: bob@example.com\r\nRCPT: carl\r\n"
                    "Subject: Partly\r\n\r\nx\r\n");
    EXPECT_TRUE(PendingFiles().empty());

    platform::RemoveFolderTree(m_db.File("mail\\inbox\\carl.afv"));
    Drop("partly", kept);
    Pass();
    EXPECT_EQ(Inbox("carl"), std::vector<std::string>{"partly"});
    EXPECT_EQ(Inbox("anna"), (std::vector<std::string>{"nospace", "partly"})) << "anna got it once";
}

TEST_F(PendingTest, AFileThatCanGoNowhereIsPassedOver) {
    AddMailbox("anna");
    // Every store fails, no queue file can be written, and lost+found cannot be made (a plain
    // file has its name, and it cannot be delivered either).
    platform::MakeFolderTree(m_db.File("mail\\inbox\\anna.afv"));
    platform::MakeFolderTree(m_db.File("mail\\inbox\\postmaster.afv"));
    platform::MakeFolderTree(m_db.File("mail\\pending\\"));
    platform::WriteFileAtomic(platform::JoinPath(m_db.File("mail\\pending\\"), "lost+found"), "");
    storage::SetQueueFileFaultForTest([] { return EIO; });
    Drop("stuck", QueueText("anna", "Stuck"));
    test::TLogMark log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Pass(), 2) << "the file once, and the plain file named lost+found once";
    storage::SetQueueFileFaultForTest({});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(platform::FileExists(PendingPath("stuck")));
    EXPECT_TRUE(log.HasContaining("Could not move stuck to lost+found"));
}

TEST_F(PendingTest, AStreamedQueueFileAppearsOnlyWhenCommitted) {
    AddMailbox("anna");
    storage::TQueueFileWriter file;
    file.Create("Collected1");
    file.AppendSender("bob@example.com");
    file.AppendRecipient("anna");
    for (const char* line : {"Subject: Collected", "", "Text"})
        file.AppendLine(line);
    EXPECT_EQ(Pass(), 0) << "not there until it is committed";
    storage::PendingMailEvent().Reset();
    EXPECT_EQ(file.Commit(), "collected1");
    EXPECT_TRUE(storage::PendingMailEvent().IsSet());
    EXPECT_EQ(Pass(), 1);
    EXPECT_EQ(Inbox("anna"), std::vector<std::string>{"collected1"});

    storage::TQueueFileWriter dropped;
    dropped.Create("Collected2");
    dropped.AppendSender("bob@example.com");
    dropped.Discard();
    EXPECT_TRUE(PendingFiles().empty()) << "a discarded file leaves nothing";
}

TEST_F(PendingTest, TheRouterThreadWakesOnTheEvent) {
    AddMailbox("anna");
    runtime::SetSocketWaitSliceForTest(50ms);
    const std::uint64_t id = runtime::StartSocketThread<TMailRouter>();
    ASSERT_NE(id, 0u);
    std::this_thread::sleep_for(100ms);
    const auto start = std::chrono::steady_clock::now();
    storage::QueuePendingMessage(*Make("bob@example.com", {"anna"}, "Wake up"));
    while (Inbox("anna").empty() && std::chrono::steady_clock::now() - start < 5s)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(Inbox("anna").size(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "well before the 15-second wait";
    runtime::AbortSocketThread(id);
    EXPECT_TRUE(runtime::WaitForSocketThreads(10s));
    runtime::SetSocketWaitSliceForTest(0ms);
}

} // namespace
} // namespace vorlix::mail
