// outbox_crash_test.cpp - outbox passes killed with SIGKILL at random moments: each round puts
// new messages into the outbox and starts a child process that runs pass after pass over them,
// splitting by route and by mail exchanger and failing every delivery so that each pass renames
// and splits again, and kills it. Afterwards every recipient of every message is still in an
// entry (once or more), every file of the outbox is in its index and every message is whole.
// A few seconds by default; VORLIX_LONG_TESTS=1 runs longer.
#include "mail/outbox.h"

#include "storage/config.h"
#include "storage/configqueries.h"
#include "storage/mailbase.h"
#include "storage/mailenv.h"
#include "tests/mail/outboxtestsupport.h"
#include "tests/support/killloop.h"
#include "tests/support/tempdatabase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace vorlix::mail {
namespace {

using testsupport::QuietEnvironment;

constexpr int kMessagesPerRound = 2;
constexpr int kBodyLines = 30;

// The routes: two by mail exchanger, one over two fixed hosts. No delay outlasts a pass, and
// nothing is given up or reported.
std::vector<TMailRoutingEntry> Routes() {
    std::vector<TMailRoutingEntry> routes = {
        test::MxRoute(100, "*.a.test"), test::MxRoute(200, "*.b.test"),
        test::StaticRoute(300, "c.test", {"h1.c.test", "h2.c.test"})};
    for (TMailRoutingEntry& route : routes) {
        route.m_RetryMinutes = 0;
        route.m_NotifyHours = 0;
        route.m_GiveUpHours = 100000;
    }
    return routes;
}

// x and y share their first exchanger and part at the second; z and w part at once.
std::unique_ptr<test::TFakeMXLookup> Exchangers() {
    auto lookup = std::make_unique<test::TFakeMXLookup>();
    lookup->Set("x.a.test", {{"common.a.test", 10}, {"x.a.test", 20}});
    lookup->Set("y.a.test", {{"common.a.test", 10}, {"y.a.test", 20}});
    lookup->Set("z.b.test", {{"z1.b.test", 10}, {"z2.b.test", 20}});
    lookup->Set("w.b.test", {{"w1.b.test", 10}});
    return lookup;
}

std::vector<std::string> Recipients(const std::string& id) {
    return {"u" + id + "@x.a.test", "v" + id + "@y.a.test", "p" + id + "@z.b.test",
            "q" + id + "@w.b.test", "r" + id + "@c.test"};
}

// The server's objects on the database for the life of the object.
struct TServer {
    explicit TServer(const std::string& root) : database(root), config(root, QuietEnvironment()) {
        storage::SetMessageDatabase(&database);
        storage::InstallConfigMessageConfig(config);
        runtime::SetServerConfig(&config);
    }
    ~TServer() {
        runtime::SetServerConfig(nullptr);
        storage::UninstallConfigMessageConfig();
        storage::SetMessageDatabase(nullptr);
    }
    storage::TAFSDatabase database;
    storage::TConfig config;
};

// Passes without end, each followed by a failed attempt of every ready entry; a byte to
// `progress` once the outbox is open and after each pass.
[[noreturn]] void PassForever(const std::string& root, int progress) {
    try {
        TServer server(root);
        TMailRoutingTable table(server.database, Exchangers());
        auto store = server.database.HoldFolderDirectory("mail\\outbox\\");
        TOutboxFolder outbox(*store);
        test::TRecordingBroker broker;
        for (;;) {
            const char done = 1;
            if (::write(progress, &done, 1) < 0)
                std::_Exit(4);
            TOutboxPass(table, outbox, broker).ProcessOutbox();
            broker.Clear();
            for (const std::string& name : outbox.List()) {
                storage::TDateTime date = 0;
                std::int32_t attribute = 0;
                if (outbox.GetEntry(name, date, attribute) && TestFlags(attribute, kOutboxReady))
                    outbox.SetAttribute(name, attribute | kOutboxRetry);
            }
            outbox.Flush();
        }
    } catch (...) {
    }
    std::_Exit(3);
}

// The recipients of each message (by subject) in the outbox's entries; every file of the
// outbox in its index and every message whole.
std::map<std::string, std::multiset<std::string>> ReadRecipients(TOutboxFolder& outbox) {
    for (const std::string& name : outbox.List()) {
        storage::TDateTime date = 0;
        std::int32_t attribute = 0;
        EXPECT_TRUE(outbox.GetEntry(name, date, attribute)) << name << " is not in the index";
    }
    std::map<std::string, std::multiset<std::string>> found;
    storage::TAFSDirectory& store = outbox.Store();
    for (int i = 0; i < store.GetEntryCount(); ++i) {
        storage::TAFSEntryInfo info;
        if (!store.GetEntryInfo(i, info))
            continue;
        auto message = outbox.Load(info.Name);
        if (!message) {
            ADD_FAILURE() << info.Name << " cannot be read";
            continue;
        }
        EXPECT_EQ(message->GetBodyLines().GetCount(), kBodyLines + 1) << info.Name;
        EXPECT_GT(message->GetRecipients().GetCount(), 0) << info.Name;
        auto& recipients = found[storage::GetHeaderField("Subject", &message->GetHeaderLines())];
        for (int r = 0; r < message->GetRecipients().GetCount(); ++r)
            recipients.insert(message->GetRecipients().Get(r));
    }
    return found;
}

TEST(OutboxCrash, KilledDuringPassesLosesNoRecipient) {
    const testsupport::TTempDatabase db("vorlix-outbox-crash");
    {
        TServer server(db.Path());
        server.config.ChangeSettings([](storage::TServerSettings& s) {
            s.m_LocalHost = test::kHost;
            s.m_NetworkOption = runtime::kNetworkDirect;
        });
        ASSERT_TRUE(server.config.Save());
        TMailRoutingTable table(server.database, Exchangers());
        table.SetPendingEdits(Routes(), {});
        table.ApplyPendingEdits();
    }

    std::mt19937 random(2026);
    int kills = 0;
    int duplicates = 0;
    const testsupport::TKillLoopBudget budget;
    while (budget.More(kills)) {
        SCOPED_TRACE("round " + std::to_string(kills));
        // message subject -> its recipients
        std::map<std::string, std::vector<std::string>> expected;
        {
            TServer server(db.Path());
            auto store = server.database.HoldFolderDirectory("mail\\outbox\\");
            ASSERT_TRUE(store);
            TOutboxFolder outbox(*store);
            for (int k = 0; k < kMessagesPerRound; ++k) {
                const std::string id = std::to_string(kills) + "n" + std::to_string(k);
                storage::TMailMessage message;
                message.SetSender("sender@example.com");
                for (const std::string& recipient : Recipients(id))
                    message.AddRecipient(recipient);
                message.AddLine("Subject: crash " + id);
                message.AddLine("");
                for (int line = 0; line < kBodyLines; ++line)
                    message.AddLine("Line " + std::to_string(line) + " of " + id);
                std::string name = "m" + id;
                ASSERT_TRUE(outbox.Create(message, name, 0, {}));
                expected["crash " + id] = Recipients(id);
            }
        }

        // Killed within its first passes: grouping, exchangers, retries.
        ASSERT_NO_FATAL_FAILURE(
            testsupport::KillWriterAfter([&db](int progress) { PassForever(db.Path(), progress); },
                                         std::chrono::microseconds(random() % 600000)));
        ++kills;

        // Passes without failures put every file back into the index and finish the splits;
        // then every recipient is found, and the outbox is emptied for the next round.
        TServer server(db.Path());
        TMailRoutingTable table(server.database, Exchangers());
        auto store = server.database.HoldFolderDirectory("mail\\outbox\\");
        ASSERT_TRUE(store);
        TOutboxFolder outbox(*store);
        test::TRecordingBroker broker;
        for (int pass = 0; pass < 2; ++pass)
            TOutboxPass(table, outbox, broker).ProcessOutbox();
        auto found = ReadRecipients(outbox);
        for (const auto& [subject, recipients] : expected) {
            for (const std::string& recipient : recipients) {
                const auto copies = found[subject].count(recipient);
                EXPECT_GE(copies, 1u) << recipient << " of " << subject << " is lost";
                if (copies > 1)
                    ++duplicates;
            }
        }
        EXPECT_EQ(found.size(), expected.size());
        for (const std::string& name : outbox.List())
            store->DeleteFile(name);
    }
    EXPECT_GE(kills, 5);
    std::printf("kills: %d, recipients kept twice: %d\n", kills, duplicates);
}

} // namespace
} // namespace vorlix::mail
