// nntpcli_test.cpp - the news exchange's controller with fake connections: the queue of groups
// by priority, MaxThreads written back, a host without groups, the once-per-exchange token,
// and a controller kept alive while Start still creates connections and freed once by the last;
// then a real connection against a scripted host on loopback whose second article meets a full
// disk: the group's marks stay where they were, and the next exchange fetches the rest.
#include "newsweb/nntpcli.h"

#include "mail/diskspace.h"
#include "runtime/sockthr.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/confignews.h"
#include "storage/msgs.h"
#include "tests/mail/routertestsupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vorlix::newsweb {
namespace {

// Drives TNNTPHostControl, which queues a news host's groups, hands them to connections one by one
// and marks the host as busy while an exchange lasts. Most tests give Start a callback in place of
// real connections, so they decide when a client is counted, released and lets go of its
// reference. The last test calls Start without one and lets a real connection talk to
// TScriptedHost, with the free disk space faked. Throughout, host->m_Collecting has to stay set
// until the controller has gone.
class NNTPHostControlTest : public mail::test::RouterFixture {
protected:
    std::shared_ptr<storage::TConfigNewsHost> AddHost(const std::string& name, int maxThreads) {
        auto host = std::make_shared<storage::TConfigNewsHost>(name);
        host->m_MaxThreads = maxThreads;
        m_config->AddNewsHost(host);
        return host;
    }
    // The group names its host by text only, so the controller has to find its groups by comparing
    // names. A lower priority number is served earlier.
    void AddGroup(const std::string& name, const std::string& host, int priority,
                  bool local = false) {
        auto group = std::make_shared<storage::TConfigNewsgroup>(name);
        group->m_NewsHost = host;
        group->m_Priority = priority;
        // A local group is left out of the exchange's queue even if it names the host, as group
        // "f" shows below.
        group->SetOption(storage::kNGLocalGroup, local);
        m_config->AddNewsgroup(group);
    }
};

TEST_F(NNTPHostControlTest, QueuesTheHostsGroupsByPriorityKeepingListOrder) {
    auto host = AddHost("news.example.org", 2);
    AddGroup("a", "news.example.org", 3);
    AddGroup("b", "news.example.org", 1);
    AddGroup("c", "NEWS.Example.ORG", 2); // the host's name compared without case
    AddGroup("d", "news.example.org", 1);
    AddGroup("e", "other.example.org", 1);
    AddGroup("f", "news.example.org", 1, /*local=*/true);

    auto control = TNNTPHostControl::Create(host);
    // Create alone sets the busy flag, stamps the attempt and fills the queue; Start has not been
    // called here.
    EXPECT_TRUE(host->m_Collecting.Get());
    EXPECT_GT(host->m_LastAttempt, 0.0);
    // The priorities are b=1, d=1, c=2, a=3. b stays ahead of d because it was added first; e
    // belongs to another host and f is local.
    EXPECT_EQ(control->QueuedGroupNames(), (std::vector<std::string>{"b", "d", "c", "a"}));

    // Handed out one at a time, in that order, then none.
    std::vector<std::string> taken;
    while (auto group = control->NextGroup())
        taken.push_back(group->m_Name);
    EXPECT_EQ(taken, (std::vector<std::string>{"b", "d", "c", "a"}));
    EXPECT_FALSE(control->NextGroup());
    EXPECT_TRUE(control->TakeGroupListToken());
    EXPECT_FALSE(control->TakeGroupListToken());
    EXPECT_FALSE(control->TakeGroupListToken());
}

TEST_F(NNTPHostControlTest, MaxThreadsOfZeroOrLessStartsOneConnectionAndIsWrittenBack) {
    for (const int maxThreads : {0, -3}) {
        SCOPED_TRACE(maxThreads);
        // Gives each round its own host in the shared configuration: 0 makes "zero0.example.org"
        // and -3 makes "zero3.example.org".
        auto host = AddHost("zero" + std::to_string(-maxThreads) + ".example.org", maxThreads);
        int started = 0;
        // The callback neither counts a client nor keeps the pointer, so the controller ends with
        // this statement.
        TNNTPHostControl::Create(host)->Start(
            [&](const std::shared_ptr<TNNTPHostControl>&, int attempt) {
                EXPECT_EQ(attempt, 1);
                ++started;
                return true;
            });
        EXPECT_EQ(started, 1);
        EXPECT_EQ(host->m_MaxThreads, 1);
        // Nothing holds the controller any more: it has gone and cleared the busy flag.
        EXPECT_FALSE(host->m_Collecting.Get());
    }
}

TEST_F(NNTPHostControlTest, AHostWithoutGroupsRunsItsJobsAndTheLastConnectionFreesIt) {
    auto host = AddHost("empty.example.org", 3);
    std::vector<std::thread> connections;
    std::atomic<int> tokens{0};
    std::atomic<int> groups{0};
    std::weak_ptr<TNNTPHostControl> watched;
    {
        auto control = TNNTPHostControl::Create(host);
        watched = control;
        control->Start([&](const std::shared_ptr<TNNTPHostControl>& held, int) {
            // Counted before the thread exists, so that a connection which finishes quickly cannot
            // release a client that was never added.
            held->AddClient();
            // The thread owns a copy of the pointer, since the callback's reference need not
            // outlive the call. The lambda is mutable so that it can reset that copy itself.
            connections.emplace_back([&, mine = held]() mutable {
                if (mine->TakeGroupListToken())
                    ++tokens;
                while (mine->NextGroup())
                    ++groups;
                mine->ReleaseClient();
                mine.reset();
            });
            return true;
        });
    }
    // Joined only after the block has dropped the test's own pointer, so the threads' copies are
    // the last ones and the checks below see the final state.
    for (std::thread& connection : connections)
        connection.join();
    EXPECT_EQ(connections.size(), 3u);
    // Three connections ask, but the token goes to just one of them.
    EXPECT_EQ(tokens.load(), 1);
    EXPECT_EQ(groups.load(), 0);
    EXPECT_TRUE(watched.expired());
    EXPECT_FALSE(host->m_Collecting.Get());
}

TEST_F(NNTPHostControlTest, AConnectionEndingWhileStartCreatesOthersFreesNothing) {
    auto host = AddHost("quick.example.org", 3);
    AddGroup("g1", "quick.example.org", 2);
    AddGroup("g2", "quick.example.org", 2);
    // Watches the controller without keeping it alive.
    std::weak_ptr<TNNTPHostControl> watched;
    std::vector<std::shared_ptr<TNNTPHostControl>> kept;
    int started = 0;
    {
        auto control = TNNTPHostControl::Create(host);
        watched = control;
        control->Start([&](const std::shared_ptr<TNNTPHostControl>& held, int) {
            ++started;
            // In the first round the count goes to 1 and straight back to 0 while Start still has
            // two connections to create. A count of zero must therefore not end the exchange by
            // itself.
            held->AddClient();
            if (started == 1) {
                // The caller lets go, and the first connection ends at once: only Start's own
                // reference is left.
                control.reset();
                held->ReleaseClient();
                EXPECT_TRUE(host->m_Collecting.Get());
                return true;
            }
            // Stands for a connection that is still running: it holds a reference and stays
            // counted.
            kept.push_back(held); // these live on
            EXPECT_FALSE(watched.expired());
            return true;
        });
    }
    EXPECT_EQ(started, 3);
    ASSERT_FALSE(watched.expired());
    EXPECT_TRUE(host->m_Collecting.Get());
    // Three clients were added and the first was released, which leaves two.
    EXPECT_EQ(kept.front()->ClientCount(), 2);
    kept.front()->ReleaseClient();
    kept.erase(kept.begin());
    // One client is left, so the host must still be busy; only the release and clear below end the
    // exchange.
    EXPECT_TRUE(host->m_Collecting.Get());
    kept.front()->ReleaseClient();
    kept.clear();
    EXPECT_TRUE(watched.expired());
    EXPECT_FALSE(host->m_Collecting.Get());
}

// A news host on loopback that serves group g.full (articles 1 to 3) to each connection it
// accepts, one after the other.
class TScriptedHost {
public:
    // Port 0 lets the system pick a free port, which getsockname then reads back. The thread
    // starts last, when the socket is listening and m_port is set; a client that connects before
    // accept runs waits in the backlog.
    TScriptedHost() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(m_listener, 4), 0);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    // The shutdown wakes a blocked accept, which then fails and ends Serve. The join also waits
    // for a session still in progress, and that ends only when its client hangs up.
    ~TScriptedHost() {
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
    }
    int Port() const { return m_port; }

private:
    void Serve() {
        for (;;) {
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0)
                return;
            Session(client);
            ::close(client);
        }
    }
    // send may take only part of the text, so the rest is sent in further rounds. MSG_NOSIGNAL
    // turns a closed connection into an error return; otherwise SIGPIPE could kill the test
    // program.
    static void Send(int client, const std::string& text) {
        std::size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t n = ::send(client, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
    }
    static void Session(int client) {
        Send(client, "200 scripted host\r\n");
        std::string input;
        char buffer[4096];
        for (;;) {
            // A read may bring half a line or several. From "SLAVE\r\nGROUP g" the first line is
            // served and "GROUP g" stays in input until its end arrives.
            const std::size_t end = input.find("\r\n");
            if (end == std::string::npos) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return;
                input.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            const std::string line = input.substr(0, end);
            input.erase(0, end + 2);
            if (line == "SLAVE") {
                Send(client, "202 slave\r\n");
            } else if (line == "GROUP g.full") {
                // Three articles, the first numbered 1 and the last 3.
                Send(client, "211 3 1 3 g.full\r\n");
            } else if (line.rfind("XOVER ", 0) == 0) {
                // The requested range is ignored: articles 1 to 3 are listed each time, so
                // skipping what was already collected is left to the client.
                std::string reply = "224 overview\r\n";
                for (int i = 1; i <= 3; ++i)
                    reply += std::to_string(i) + "\ts\tf\td\t<a" + std::to_string(i) +
                             "@example.org>\t\t10\t1\r\n";
                Send(client, reply + ".\r\n");
            } else if (line.rfind("ARTICLE <a", 0) == 0) {
                // "ARTICLE " is 8 characters long, which leaves the identifier with its angle
                // brackets for the reply.
                const std::string id = line.substr(8);
                Send(client, "220 0 " + id +
                                 "\r\nFrom: x@example.org\r\nNewsgroups: g.full\r\n"
                                 "Subject: s\r\nMessage-ID: " +
                                 id + "\r\n\r\n..dotted\r\n.\r\n");
            } else {
                // Any other command gets an error but keeps the connection open, so the session
                // lasts until the client closes it.
                Send(client, "500 what\r\n");
            }
        }
    }

    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
};

TEST_F(NNTPHostControlTest, AFullDiskEndsTheGroupWithItsMarksInPlace) {
    TScriptedHost scripted;
    ::setenv("VORLIX_SERVICE_PORTS", ("nntp=" + std::to_string(scripted.Port())).c_str(), 1);
    auto host = AddHost("127.0.0.1", 1);
    host->m_CollectionMethod = 2;
    host->m_GroupList = false;
    AddGroup("g.full", "127.0.0.1", 2);
    const auto group = m_config->FindNewsgroup("g.full");
    // Copied before the first exchange, to show afterwards whether the mark has moved.
    const storage::TDateTime collected = group->m_LastCollection;

    // Atomic because the reader may be called from the connection's thread. full needs no such
    // care: it changes only between exchanges, once the socket threads have been waited for.
    std::atomic<int> checks{0};
    bool full = true;
    // While full is set, the first query reports 1 GiB and each later one 0, so article 1 fits and
    // article 2 does not. With full cleared it is 1 GiB every time.
    mail::SetDiskFreeSpaceReaderForTest(
        [&]() -> std::int64_t { return full && checks++ >= 1 ? 0 : std::int64_t{1} << 30; });
    const auto exchange = [&] {
        TNNTPHostControl::Create(host)->Start();
        // The marks and the busy flag are settled only once the connection's thread has ended. A
        // timeout leaves this lambda, not the whole test.
        ASSERT_TRUE(runtime::WaitForSocketThreads(std::chrono::seconds(60)));
        EXPECT_FALSE(host->m_Collecting.Get());
    };
    // The guard ends with the lambda, so the group's directory is not held while an exchange runs.
    const auto stored = [&] {
        storage::TAFSStoreGuard store =
            storage::MessageDatabase()->HoldVolumeDirectory("news\\groups\\g.full\\");
        return store->GetEntryCount();
    };
    exchange();
    // Article 1 was stored and counted; article 2 was not, so the number stays at 1 and the
    // collection time does not move.
    EXPECT_EQ(group->m_ServerNumber, 1);
    EXPECT_EQ(group->m_LastCollection, collected);
    EXPECT_EQ(stored(), 1);

    full = false;
    exchange();
    // The reader refers to this test's local variables, so it has to be removed before they go out
    // of scope.
    mail::SetDiskFreeSpaceReaderForTest({});
    ::unsetenv("VORLIX_SERVICE_PORTS");
    EXPECT_EQ(group->m_ServerNumber, 3);
    EXPECT_GT(group->m_LastCollection, collected);
    // Three entries, not four: article 1 was listed again but not stored a second time.
    EXPECT_EQ(stored(), 3);
    // The article's "." line came through unstuffed.
    storage::TAFSStoreGuard store =
        storage::MessageDatabase()->HoldVolumeDirectory("news\\groups\\g.full\\");
    auto article = storage::LoadMessageFromDirectory(*store, "a2@example.org", true);
    ASSERT_TRUE(article);
    EXPECT_EQ(article->GetBodyLines().Get(1), ".dotted");
}

} // namespace
} // namespace vorlix::newsweb
