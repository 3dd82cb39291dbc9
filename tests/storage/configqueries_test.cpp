// Tests of the configuration's queries: barring with its report lines, unique names across a
// restart and across threads, aliases, rewriting, routing, the news gateways, users and owners,
// access, the next dial-up schedule with a stand-in for the schedules' own timing, dial-up
// accounts, finger clients, and the message helpers answering from the configuration.
#include "storage/config.h"

#include "storage/configqueries.h"
#include "storage/mailbase.h"
#include "storage/msgs.h"
#include "storage/reporthooks.h"

#include "tests/storage/mailslottestsupport.h"
#include "tests/support/lines.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace vorlix::storage {
namespace {

using namespace mailslottest;

using testsupport::Lines;

// Replaces whatever the list held, so a test can use one list for several calls without old
// entries leaking into the next expectation.
void Fill(platform::TStrings& list, const std::vector<std::string>& lines) {
    list.Clear();
    for (const auto& line : lines)
        list.Add(line);
}

// Global because the sink is set as a plain function pointer, which can't carry a capture. It
// keeps its lines until someone clears it, so a test has to empty it before it counts on the
// contents.
std::vector<std::string> g_reportLines;
void CaptureReportLine(std::uint32_t kinds, std::string_view name, std::string_view text) {
    g_reportLines.push_back(std::to_string(kinds) + "|" + std::string(name) + "|" +
                            std::string(text));
}

// Adds a short way to change settings on top of the shared fixture. Going through ChangeSettings
// lets a test alter just the fields it names and leave the rest as they were.
class ConfigQueries : public ConfigFixture {
protected:
    void Set(const std::function<void(TServerSettings&)>& change) {
        m_config->ChangeSettings(change);
    }
};

TEST_F(ConfigQueries, BarringWritesReportLinesOnlyWhenEnabled) {
    // Order matters in these lists. A leading "~" turns a line into an exception, and an exception
    // works only when it stands after the wider pattern it narrows.
    Set([](TServerSettings& s) {
        s.m_Barring = {"*@spam.example.org", "~boss@spam.example.org", "*@%up.example.net"};
        s.m_BarringRcpt = {"secret@*"};
    });
    SetReportLineSink(&CaptureReportLine);
    g_reportLines.clear();
    EXPECT_TRUE(m_config->IsSenderBarred("joe@spam.example.org"));
    EXPECT_TRUE(g_reportLines.empty()) << "the barring report is off";
    m_config->WithObjects([](TConfigObjects& o) { o.m_BarringReport->m_Enabled = true; });
    EXPECT_FALSE(m_config->IsSenderBarred("boss@spam.example.org"))
        << "the last matching line decides";
    EXPECT_TRUE(m_config->IsSenderBarred("x@7up.example.net"));
    EXPECT_TRUE(m_config->IsRecipientBarred("Secret@example.org"));
    EXPECT_FALSE(m_config->IsRecipientBarred("public@example.org"));
    // Taken out before the comparison so that barring checks made later don't write into this
    // test's list.
    SetReportLineSink(nullptr);
    // The fields are the kinds value, an empty name and the text. The rule number counts from 0,
    // so "(2)" is the third sender pattern, and the address keeps the spelling the caller used
    // although matching ignores case.
    EXPECT_EQ(g_reportLines,
              (std::vector<std::string>{
                  "1||Sender Barring (x@7up.example.net) on Rule (2) *@%up.example.net",
                  "1||Recipient Barring (Secret@example.org) on Rule (0) secret@*"}));
    Set([](TServerSettings& s) { s.m_LocalNetwork = {"192.168.*", "~192.168.9.*"}; });
    EXPECT_TRUE(m_config->IsOnLocalNetwork("192.168.1.4"));
    EXPECT_FALSE(m_config->IsOnLocalNetwork("192.168.9.4"));
}

TEST_F(ConfigQueries, UniqueNamesStayUniqueAcrossARestartAndThreads) {
    Set([](TServerSettings& s) {
        s.m_LocalHost = "mail.example.org";
        s.m_SerialCounter = 0x1234;
    });
    // One counter feeds both calls. The name takes 0x1234 and shows it as its last four
    // characters, NextSequenceNumber then takes 0x1235, and SerialCounter reports 0x1236 without
    // using it up.
    const std::string first = m_config->MakeUniqueId();
    EXPECT_EQ(first.substr(0, 2), "ML");
    EXPECT_EQ(first.substr(first.size() - 4), "1234");
    EXPECT_EQ(m_config->NextSequenceNumber(), 0x1235);
    EXPECT_EQ(m_config->SerialCounter(), 0x1236);
    // Names drawn after the last save: a restart starts beyond them.
    ASSERT_TRUE(m_config->Save());
    // These hundred names move the live counter past the saved one, as happens when a process ends
    // without saving. The set keeps them so that names made after reopening can be checked against
    // them.
    std::set<std::string> names;
    for (int i = 0; i < 100; ++i)
        names.insert(m_config->MakeUniqueId());
    Open();
    // Loading adds the margin to the saved 0x1236. Names stay unique only while fewer than
    // kSerialMargin numbers are drawn between two saves, so lowering the margin weakens that
    // guarantee.
    EXPECT_EQ(m_config->SerialCounter(), 0x1236 + TConfig::kSerialMargin);
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(names.insert(m_config->MakeUniqueId()).second);
    // The saved counter is the live one.
    ASSERT_TRUE(m_config->Save());
    // The margin belongs to loading alone. If saving added it too, the counter would jump twice
    // for each restart.
    EXPECT_EQ(ReadConfigStream(m_db.Read("configuration\\system")).m_SerialCounter,
              m_config->SerialCounter());

    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread appends to its own inner vector and the outer
    // one never reallocates. That is why the test needs no lock of its own.
    std::vector<std::vector<std::string>> drawn(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i)
                drawn[static_cast<std::size_t>(t)].push_back(MessageConfig().MakeUniqueId());
        });
    for (auto& thread : threads)
        thread.join();
    // Filled after the joins. Four threads with 500 names each must give 2000 entries, and a
    // single duplicate would make the set smaller.
    std::set<std::string> all;
    for (const auto& list : drawn)
        all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), 2000u);
    // The host name was set before the first save, so this also shows that it came back when the
    // configuration was reopened.
    EXPECT_EQ(m_config->GetPostmasterAddress(), "Vorlix Mail Server <postmaster@mail.example.org>");
}

TEST_F(ConfigQueries, AliasResolution) {
    // The first alternative name is also the name of a mailslot added below, and the second is a
    // wildcard on a domain that is not local here. Together they cover the two cases in which an
    // address that matches an alias still stays in the list.
    auto sales = Add("sales", TConfigMailslot::kMailbox);
    sales->m_AlternativeNames = {"orders@localhost", "*@shop.example.org"};
    auto team = Add("team", TConfigMailslot::kMailingList);
    team->m_AlternativeNames = {"orders@vorlix.localdomain"};
    Add("orders", TConfigMailslot::kMailbox);
    platform::TStringList recipients;
    // The first two addresses both lead to "sales", which is already listed and so isn't added
    // again. "orders@localhost" also fits team's name at vorlix.localdomain, since both domains
    // count as local, so "team" is appended at the end.
    Fill(recipients, {"joe@shop.example.org", "orders@localhost", "sales", "nobody@example.org"});
    m_config->ResolveAliasRecipients(recipients);
    // "orders" names a mailslot itself: it stays. "joe@shop" is not local: it stays.
    EXPECT_EQ(Lines(recipients),
              (std::vector<std::string>{"joe@shop.example.org", "orders@localhost", "sales",
                                        "nobody@example.org", "team"}));
    Fill(recipients, {"info@localhost"});
    // Changes the mailslot the configuration holds, through the shared pointer, so the next call
    // sees it at once. No mailslot is called "info", which is why the address is replaced and not
    // kept.
    sales->m_AlternativeNames = {"info@*"};
    m_config->ResolveAliasRecipients(recipients);
    EXPECT_EQ(Lines(recipients), (std::vector<std::string>{"sales"}))
        << "a local alias-only address goes";
}

TEST_F(ConfigQueries, RewritingRules) {
    Set([](TServerSettings& s) {
        s.m_Rewriting = {"*@old.example.org=$1@new.example.org",
                         "webmaster@vorlix.localdomain=Admin <Root@Example.org>", "no rule here",
                         "a@b=c=d@e"};
    });
    platform::TStringList recipients;
    Fill(recipients,
         {"joe@old.example.org", "webmaster", "WebMaster@localhost", "a@b", "other@example.org"});
    m_config->RewriteRecipients(recipients);
    // Each recipient keeps its position. "webmaster" without a domain and "WebMaster@localhost"
    // both match the local-domain rule, and the two equal results are not merged. An address
    // without a matching rule passes unchanged.
    EXPECT_EQ(Lines(recipients),
              (std::vector<std::string>{"joe@new.example.org", "root@example.org",
                                        "root@example.org", "d@e", "other@example.org"}));
}

TEST_F(ConfigQueries, RoutingTables) {
    Set([](TServerSettings& s) {
        s.m_LocalRoutingTable = {"*@intra.example.org=hub.intra", "*@*.lan=$2.gateway"};
        s.m_RoutingTable = {"*@intra.example.org=never", "*=relay.example.org"};
    });
    // Both tables have a line for this domain. The local table is asked first, so the "never"
    // target must not come back.
    EXPECT_EQ(m_config->LookupRoute("Joe@Intra.Example.org"), "hub.intra");
    EXPECT_EQ(m_config->LookupRoute("x@office.lan"), "office.gateway");
    EXPECT_EQ(m_config->LookupRoute("x@elsewhere.org"), "relay.example.org");
    Set([](TServerSettings& s) { s.m_RoutingTable.clear(); });
    // An empty result means that no table has a route for the address.
    EXPECT_EQ(m_config->LookupRoute("x@elsewhere.org"), "");
    // Host names are compared in the form where "_" replaces ".", ignoring case and a trailing
    // "_". Both spellings therefore stand for hub.intra, the target of a local rule.
    EXPECT_TRUE(m_config->IsLocalRouteHost("HUB_INTRA_"));
    EXPECT_TRUE(m_config->IsLocalRouteHost("hub_intra"));
    EXPECT_FALSE(m_config->IsLocalRouteHost("relay_example_org"));
    EXPECT_FALSE(m_config->IsLocalRouteHost(""));
}

TEST_F(ConfigQueries, NewsGateways) {
    auto group = std::make_shared<TConfigNewsgroup>("local.talk");
    group->SetOption(kNGEnableMailToNewsGW | kNGEnableNewsToMailGW, true);
    // A gateway line holds an address, optionally a display name after "=", and optionally a
    // header filter, with or without "|" before it. The three lines cover a filter that matches
    // the article below, no filter, and a filter that doesn't match.
    group->m_NGMailGateways = {"reader@example.org=Readers|(Any) Subject = *news*",
                               "all@example.org", "quiet@example.org (Any) Subject = *never*"};
    m_config->AddNewsgroup(group);
    m_config->AddNewsgroup(std::make_shared<TConfigNewsgroup>("closed.group"));
    // The group is reachable at a local domain or by its bare name. The same name at example.org
    // is refused, as is a group that lacks the mail-to-news option.
    EXPECT_TRUE(m_config->IsMailToNewsAddress("local.talk@localhost"));
    EXPECT_FALSE(m_config->IsMailToNewsAddress("local.talk@example.org"));
    EXPECT_FALSE(m_config->IsMailToNewsAddress("closed.group"));
    EXPECT_TRUE(MessageConfig().IsMailToNewsAddress("local.talk"));

    TMailMessage article;
    article.AddLine("From: Poster <poster@example.org>");
    article.AddLine("Subject: some news");
    article.AddLine("");
    platform::TStringList groups;
    Fill(groups, {"local.talk", "closed.group", "local.talk@elsewhere.org"});
    platform::TStringList recipients;
    recipients.Add("all@example.org");
    m_config->GatewayNewsToMail(article, groups, recipients);
    EXPECT_EQ(Lines(recipients),
              (std::vector<std::string>{"all@example.org", "reader@example.org"}));
    EXPECT_EQ(article.GetSender(), "poster@example.org");
    // The To field names the gateways added by this call. The display name is used where there is
    // one, and the recipient listed beforehand doesn't appear.
    EXPECT_EQ(GetHeaderField("To", &article.GetHeaderLines()), "Readers");

    platform::TStringList fresh;
    TMailMessage second;
    // A sender that is already set wins over the From line, whereas the first article had none and
    // took it from there. Without a Subject both filtered gateways drop out, so one recipient
    // remains.
    second.SetSender("kept@example.org");
    second.AddLine("From: x@example.org");
    second.AddLine("");
    m_config->GatewayNewsToMail(second, groups, fresh);
    EXPECT_EQ(Lines(fresh), (std::vector<std::string>{"all@example.org"}));
    EXPECT_EQ(second.GetSender(), "kept@example.org");
    EXPECT_EQ(GetHeaderField("To", &second.GetHeaderLines()), "all@example.org");

    m_config->AddNewsHost(std::make_shared<TConfigNewsHost>("news.example.org"));
    Set([](TServerSettings& s) { s.m_NNTPDefaultHost = "default.example.org"; });
    // The part after "~" is matched against the known news hosts with "_" for ".", ignoring case.
    // An unknown host falls back to the default, and a file name without "~" is compared whole.
    EXPECT_EQ(m_config->NewsHostForOutboxFile("A1B2~NEWS_EXAMPLE_ORG"), "news.example.org");
    EXPECT_EQ(m_config->NewsHostForOutboxFile("A1B2~other"), "default.example.org");
    EXPECT_EQ(m_config->NewsHostForOutboxFile("news_example_org"), "news.example.org");
}

TEST_F(ConfigQueries, MailslotNamesAreListedUpToTheirLimit) {
    platform::TStringList names;
    m_config->GetMailslotNames(names, "POSTMASTER");
    EXPECT_TRUE(names.GetCount() == 0) << "only the built-in ones, all left out";
    // The zeros keep name order and number order the same, so the expected positions can be worked
    // out directly.
    for (int i = 0; i < 300; ++i)
        Add("box" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i), 4);
    auto group = std::make_shared<TConfigNewsgroup>("gated");
    group->SetOption(kNGEnableMailToNewsGW, true);
    m_config->AddNewsgroup(group);
    m_config->AddNewsgroup(std::make_shared<TConfigNewsgroup>("plain"));
    m_config->GetMailslotNames(names, "box001");
    // The limit of 256 applies to mailslots, and gated newsgroups come on top. With box001 left
    // out, the 256 are box000 and box002 to box256, which puts box256 at index 255 and "gated" at
    // 256.
    ASSERT_EQ(names.GetCount(), 256 + 1);
    EXPECT_EQ(names.Get(0), "box000");
    EXPECT_EQ(names.Get(1), "box002");
    EXPECT_EQ(names.Get(255), "box256");
    EXPECT_EQ(names.Get(256), "gated");
}

TEST_F(ConfigQueries, UsersOwnersAndAccess) {
    // A lookup by name falls back to the anonymous user when nothing matches, while a lookup by id
    // gives null. Callers have to check only the second kind.
    EXPECT_EQ(m_config->FindUser("nobody")->m_Name, "anonymous");
    EXPECT_EQ(m_config->FindUser("ADMIN")->m_Id, kAdministratorId);
    auto ann = std::make_shared<TConfigUser>();
    ann->m_Id = 20;
    ann->m_Name = "ann";
    ann->m_Description = "Ann";
    auto bob = std::make_shared<TConfigUser>();
    bob->m_Id = 100;
    bob->m_Name = "bob";
    bob->m_Description = "Bob";
    m_config->AddUser(ann);
    m_config->AddUser(bob);
    EXPECT_EQ(m_config->FindUserById(20), ann);
    EXPECT_EQ(m_config->FindUserById(5), nullptr);

    auto annBox = Add("annbox", TConfigMailslot::kMailbox);
    annBox->m_UserOwner = 20;
    auto orphan = Add("orphan", TConfigMailslot::kMailbox);
    orphan->m_UserOwner = 999;
    Add("adminbox", TConfigMailslot::kMailbox); // owner 0
    platform::TStringList owners;
    m_config->CountMailslotsPerOwner(owners, TConfigMailslot::kMailbox);
    // Ids are listed as text, so "100" sorts before "20". Each entry's object holds its count: bob
    // appears with 0 although he owns nothing, and 999 appears although no such user exists.
    EXPECT_EQ(Lines(owners), (std::vector<std::string>{"0", "100", "20", "999"}));
    EXPECT_EQ(owners.GetObject(0), 1);
    EXPECT_EQ(owners.GetObject(1), 0);
    EXPECT_EQ(owners.GetObject(2), 1);
    EXPECT_EQ(owners.GetObject(3), 1);
    EXPECT_EQ(m_config->FindUserWithoutMailbox(), 100);

    int selected = -1;
    // Offers the users without a mailbox plus the current owner, who would otherwise vanish from
    // the choice because he already has one. Hence bob and ann, with ann's index as the selection.
    auto choices = m_config->ListOwnerChoices(20, TConfigMailslot::kMailbox, selected);
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[0].m_Description, "Bob");
    EXPECT_EQ(choices[1].m_Id, 20);
    EXPECT_EQ(selected, 1);
    // Nobody owns a mailing list, so three users are offered. Owner 555 is not among them, and the
    // selection falls back to index 0.
    choices = m_config->ListOwnerChoices(555, TConfigMailslot::kMailingList, selected);
    EXPECT_EQ(choices.size(), 3u);
    EXPECT_EQ(selected, 0);

    struct Case {
        std::int32_t owner, visibility, user;
        bool allowed;
    };
    // Visibility 0 admits the owner and user 0, 1 also admits another known user but not -1, and 2
    // admits even -1. An unknown value such as 7 refuses a user who is not the owner.
    const Case cases[] = {{20, 0, 20, true},   {20, 0, 100, false},  {20, 0, 0, true},
                          {20, 1, 100, true},  {20, 1, -1, false},   {20, 2, -1, true},
                          {20, 7, 100, false}, {20, 0, 12345, false}};
    for (const Case& c : cases)
        EXPECT_EQ(m_config->CanUserAccess(c.owner, c.visibility, c.user), c.allowed)
            << c.owner << " " << c.visibility << " " << c.user;
    EXPECT_TRUE(m_config->CanUserAccess(*annBox, 20));
    TConfigCrawler crawler;
    crawler.m_UserOwner = 100;
    crawler.m_Visibility = 0;
    EXPECT_FALSE(m_config->CanUserAccess(crawler, 20));

    // Comes last because the checks above need ann. Her mailbox passes to owner 0 and is marked as
    // not yet stored, so the change reaches the database with a later save.
    m_config->RemoveUser(ann);
    EXPECT_EQ(annBox->UserOwner(), 0);
    EXPECT_FALSE(annBox->StoreSaved());
    EXPECT_EQ(m_config->FindUser("ann")->m_Name, "anonymous");
}

TEST(ConfigSchedules, NextScheduleByTheStandIn) {
    TempDatabase db;
    std::vector<std::string> asked;
    bool highPriority = false;
    // The timing function goes into the environment before the configuration is built from it. It
    // captures the locals above by reference, so they must be declared before the configuration
    // and outlive it.
    auto env = QuietEnvironment();
    env.m_NextEventTime = [&](const TSchedule& s, bool mail, bool hp, TDateTime lastOnline,
                              TDateTime after) {
        asked.push_back(s.m_Name);
        highPriority = hp;
        EXPECT_EQ(lastOnline, 100.0);
        EXPECT_EQ(after, 200.0);
        if (s.m_Name == "late")
            return 500.0;
        if (s.m_Name == "mail-only")
            return mail ? 250.0 : 999999.0;
        if (s.m_Name == "never")
            return 999999.999999;
        return 300.0; // "first" and "second" are due together
    };
    TConfig config(db.Path(), env);
    std::vector<std::shared_ptr<TSchedule>> schedules;
    for (const char* name : {"late", "first", "inactive", "mail-only", "second", "never"}) {
        auto s = std::make_shared<TSchedule>(name);
        s->m_Active = std::string(name) != "inactive";
        s->m_IfMail = std::string(name) == "mail-only";
        schedules.push_back(s);
    }
    config.WithObjects([&](TConfigObjects& o) { o.m_RASSchedules = schedules; });
    // "asked" is not cleared after this call, so the exact list checked below also proves that no
    // schedule was asked while the switch was off.
    EXPECT_EQ(config.GetNextSchedule(false, 100.0, 200.0), nullptr) << "schedules are off";
    config.ChangeSettings([](TServerSettings& s) { s.m_RASScheduleEnable = true; });
    auto next = config.GetNextSchedule(false, 100.0, 200.0);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->m_Name, "first") << "the first of equal times";
    // The inactive schedule is skipped without being asked, and so is the mail-only one while no
    // mail waits. "first" and "second" both answer 300, and a later equal time doesn't replace the
    // earlier entry.
    EXPECT_EQ(asked, (std::vector<std::string>{"late", "first", "second", "never"}));
    EXPECT_FALSE(highPriority);
    asked.clear();
    next = config.GetNextSchedule(true, 100.0, 200.0);
    // With mail waiting, this schedule answers 250 and beats the 300 of the two others.
    EXPECT_EQ(next->m_Name, "mail-only");
    config.WithObjects([&](TConfigObjects& o) { o.m_RASSchedules = {schedules.back()}; });
    EXPECT_EQ(config.GetNextSchedule(true, 100.0, 200.0), nullptr) << "not earlier than the bound";
}

TEST_F(ConfigQueries, DialupAccounts) {
    EXPECT_EQ(m_config->GetRASAccount("any"), "");
    // Without configured entries there is nothing to step through, so the name comes back as
    // given.
    EXPECT_EQ(m_config->GetNextRASEntry("any"), "any");
    Set([](TServerSettings& s) {
        // The three lists belong together by index. The user names are one short on purpose, to
        // cover an entry whose line is missing.
        s.m_RASEntries = {"isp1", "isp2", "isp3"};
        s.m_RASUserNames = {"user1", "user2"};
        s.m_RASPasswords = {"pass1", "pass2", "pass3"};
        s.m_RASEntry = "isp3";
    });
    EXPECT_EQ(m_config->GetRASAccount("isp2"), "user2");
    // An unknown entry uses the first line, but a known entry without a line gives an empty string
    // and doesn't borrow another account's name.
    EXPECT_EQ(m_config->GetRASAccount("unknown"), "user1");
    EXPECT_EQ(m_config->GetRASAccount("isp3"), "") << "no such line";
    EXPECT_EQ(m_config->GetRASPassword("isp3"), "pass3");
    EXPECT_EQ(m_config->GetNextRASEntry("isp1"), "isp2");
    // Stepping past the last entry wraps to the first, and an unknown entry also leads to the
    // first.
    EXPECT_EQ(m_config->GetNextRASEntry("isp3"), "isp1");
    EXPECT_EQ(m_config->GetNextRASEntry("unknown"), "isp1");
    m_config->AdvanceRASEntry();
    EXPECT_EQ(m_config->Settings()->m_RASEntry, "isp3") << "auto-correct is off";
    Set([](TServerSettings& s) { s.m_RASAutoCorrect = true; });
    m_config->AdvanceRASEntry();
    EXPECT_EQ(m_config->Settings()->m_RASEntry, "isp1");
}

TEST_F(ConfigQueries, FingerClients) {
    m_config->WithObjects([](TConfigObjects& o) {
        o.m_FingerClients = {std::make_shared<TConfigFinger>("joe@example.org"),
                             std::make_shared<TConfigFinger>("../evil")};
    });
    // Puts a stored record beside the object in memory, so the test can see that deleting removes
    // both, even when the name is given in another case.
    m_db.Write("finger\\client\\joe@example.org", "record");
    EXPECT_TRUE(m_config->FindFingerClient("JOE@example.org"));
    EXPECT_FALSE(m_config->FindFingerClient("ann@example.org"));
    m_config->DeleteFingerClient("joe@EXAMPLE.org");
    EXPECT_FALSE(m_config->FindFingerClient("joe@example.org"));
    EXPECT_FALSE(m_db.Exists("finger\\client\\joe@example.org"));
    // This client has no record in the database. It must still leave the list.
    m_config->DeleteFingerClient("../evil");
    EXPECT_FALSE(m_config->FindFingerClient("../evil"));
    EXPECT_FALSE(m_config->Saved());
}

// The address helpers of the message units answer from the configuration.
TEST_F(ConfigQueries, MessageHelpersAnswerFromTheConfiguration) {
    Set([](TServerSettings& s) {
        s.m_LocalHost = "mail.example.org";
        // These aliases make example.org and the hosts below example.net local, which the address
        // checks below depend on.
        s.m_Aliases = {"example.org", "*.example.net"};
        s.m_BounceOption = 4;
        s.m_NewMailboxTemplate = "tmpl";
        s.m_DescriptiveNames = true;
    });
    auto box = Add("box", TConfigMailslot::kMailbox);
    box->m_AlternativeNames = {"other@example.org"};
    EXPECT_EQ(MessageConfig().LocalHost(), "mail.example.org");
    EXPECT_EQ(MessageConfig().BounceOption(), 4);
    EXPECT_EQ(MessageConfig().NewMailboxTemplate(), "tmpl");
    EXPECT_TRUE(MessageConfig().DescriptiveNames());
    EXPECT_TRUE(IsLocalDomain("x.example.net"));
    EXPECT_TRUE(IsLocalMailbox("Box@Example.org"));
    EXPECT_FALSE(IsLocalMailbox("box@elsewhere.org"));
    EXPECT_TRUE(IsLocalRecipient("other@example.org")) << "an alternative name";
    // The alternative name is given at example.org but asked for at mail.example.org. It still
    // matches because both domains are local.
    EXPECT_TRUE(MessageConfig().MailboxHasExtraAddress("box", "other@mail.example.org"));
    std::vector<std::string> names;
    MessageConfig().GetMailslotNames(names);
    // This list includes the built-in mailslots, unlike the configuration's own GetMailslotNames,
    // which leaves them out.
    EXPECT_EQ(names, (std::vector<std::string>{"box", "mailserver", "newsserver", "postmaster"}));
    TMailMessage message;
    message.AddLine("To: Other <other@example.org>");
    message.AddLine("");
    EXPECT_TRUE(message.IsAddressedTo("box"));
    // The helpers reach the configuration through a global hook. Once it is removed, example.org
    // is no longer local to them, although m_config itself still exists.
    UninstallConfigMessageConfig();
    EXPECT_FALSE(IsLocalMailbox("box@example.org")) << "the defaults again";
}

} // namespace
} // namespace vorlix::storage
