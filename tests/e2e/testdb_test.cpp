// testdb_test.cpp - vorlix-testdb, the tool every end-to-end test prepares its database with:
// each option, run as the tests run it, reaches the configuration that a server would load
// (read back here with the configuration's own loader), and a bad name or form is refused with
// exit code 2.
#include "platform/files.h"
#include "platform/process.h"
#include "runtime/startup.h"
#include "storage/config.h"
#include "storage/configmailgroup.h"
#include "storage/configmailslot.h"
#include "storage/confignews.h"
#include "storage/configpop3.h"
#include "storage/services.h"
#include "tests/support/tempdatabase.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vorlix {
namespace {

using storage::TConfigLines;

// Each test is a round trip: Run changes the database in a separate process, then Load reads the
// result back, so a value only passes when it survived being written and parsed again.
class TestDatabaseTool : public ::testing::Test {
protected:
    // The folder goes first and the options follow in the caller's order. The registry path lies
    // inside the same temporary folder, so successive runs of one test share it while other tests
    // and the user's own settings stay out of it. The output is captured so that a failed
    // expectation can print it.
    platform::TRunResult Run(const std::vector<std::string>& options) {
        std::vector<std::string> args = {m_dir.Path()};
        args.insert(args.end(), options.begin(), options.end());
        platform::TRunOptions run;
        run.captureOutput = true;
        run.environment = {"VORLIX_REGISTRY=" + (m_dir / "registry")};
        return platform::RunProgramAndWait(VORLIX_TESTDB, args, run);
    }
    // Builds a new configuration on each call. A test has to call it again after a later Run
    // instead of asking an object it loaded before.
    std::unique_ptr<storage::TConfig> Load() {
        return std::make_unique<storage::TConfig>(runtime::DatabaseFolderOf(m_dir.Path()),
                                                  testsupport::QuietEnvironment());
    }

    // The test framework makes a new fixture for each test, so runs within one test build on each
    // other but never on another test's database.
    testsupport::TTempFolder m_dir{"vorlix-testdb"};
};

TEST_F(TestDatabaseTool, EveryOptionReachesTheConfiguration) {
    // The file must exist before Run, which gets its path through --mailslot-ini. Aliases=1 is the
    // number of entries and Aliases0 is the first of them, which is why one member is expected
    // below.
    platform::WriteFileAtomic(m_dir / "slots.ini",
                              "[listx]\r\nName=listx\r\nObjectType=6\r\nOptionWord=1A\r\n"
                              "ExplodeCycle=7\r\nVerifyDays=3\r\nAliases=1\r\n"
                              "Aliases0=carol@example.org\r\n");
    const platform::TRunResult result = Run({
        "--host",
        "news.example.org",
        "--service",
        "nntp=1119",
        "--service",
        "gateway=spool\\in",
        "--set",
        "RemoteSMTP=127.0.0.1:2526",
        "--set",
        "NetworkOption=1",
        "--set",
        "Aliases=a;b",
        "--user",
        "bob=pw:0x801,ReadGroups=comp.*;~comp.x,PostGroups=local.*,Homepages=bobpages",
        "--user",
        "anonymous=,PostGroups=local.*",
        "--mailbox",
        "box1=secret",
        "--owner",
        "box1=bob",
        "--mailslot-ini",
        m_dir / "slots.ini",
        "--mailgroup",
        "sales,EnableAccounting=1,SendLimitMessages=2,Id=77",
        "--newsgroup",
        "local.gw,NGEnableNewsToMailGW=1,NGMailGateways=a@x;b@y",
        "--newsgroup",
        "remote.g,NewsHost=news.up,NGLocalGroup=0",
        "--newshost",
        "news.up,Username=u,Password=p,Frequency=30",
        "--pop3-account",
        "user@pop.example,Password=pp,LeaveOnServer=1",
        "--http",
        "ServerRoot=/srv/www",
        "--http",
        "WWWServer=1",
        "--tunnel",
        "RemoteServer=127.0.0.1",
        "--tunnel",
        "ConnectionLimit=64",
        "--dialup-entry",
        "isp=acct:pw",
        "--dialup-entry",
        "other",
    });
    // Everything after this reads what the run wrote, so a failed run ends the test here and shows
    // the tool's own message.
    ASSERT_TRUE(result.Succeeded()) << result.output;

    auto config = Load();
    const auto settings = config->Settings();
    EXPECT_EQ(settings->m_LocalHost, "news.example.org");
    EXPECT_EQ(settings->m_RemoteSMTP, "127.0.0.1:2526");
    EXPECT_EQ(settings->m_NetworkOption, 1);
    // A semicolon separates the entries of a list value: "a;b" becomes two lines.
    EXPECT_EQ(settings->m_Aliases, TConfigLines({"a", "b"}));
    // The three dial-up lists are parallel, one index per entry. "isp=acct:pw" fills index 0 of
    // each; "other" has no account, so index 1 holds empty texts that keep the lists aligned.
    EXPECT_EQ(settings->m_RASEntries, TConfigLines({"isp", "other"}));
    EXPECT_EQ(settings->m_RASUserNames, TConfigLines({"acct", ""}));
    EXPECT_EQ(settings->m_RASPasswords, TConfigLines({"pw", ""}));

    const auto bob = config->FindUser("bob");
    ASSERT_EQ(bob->m_Name, "bob");
    EXPECT_TRUE(bob->CheckPassword("pw"));
    // In "pw:0x801" the colon ends the password and the number after it is the privileges, here
    // accepted in hex.
    EXPECT_EQ(bob->m_Privileges, 0x801);
    // Commas separate the fields of a user, so the groups inside one field are separated by
    // semicolons. The leading "~" stays part of the entry.
    EXPECT_EQ(bob->m_ReadGroups, TConfigLines({"comp.*", "~comp.x"}));
    EXPECT_EQ(bob->m_PostGroups, TConfigLines({"local.*"}));
    EXPECT_EQ(bob->m_Homepages, "bobpages");
    // The name "anonymous" with an empty password changes the guest user.
    EXPECT_EQ(config->GuestUser()->m_PostGroups, TConfigLines({"local.*"}));

    const auto box = config->FindMailslot("box1");
    ASSERT_TRUE(box);
    // The option names the owner, but the mailbox stores that user's id.
    EXPECT_EQ(box->m_UserOwner, bob->m_Id);
    // Each mailslot found is handed back with ReleaseMailslot once its checks are done; the other
    // finds in this test have no such step.
    config->ReleaseMailslot(box);
    const auto list = config->FindMailslot("listx");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->m_ObjectType, 6);
    // OptionWord is read as hex without a prefix: "1A" is 26, not a bad decimal number.
    EXPECT_EQ(list->m_Options, 0x1A);
    EXPECT_EQ(list->m_ExplodeCycle, 7);
    EXPECT_EQ(list->m_VerifyDays, 3);
    EXPECT_EQ(list->MemberCount(), 1);
    config->ReleaseMailslot(list);

    // The lookup goes by the number given as Id=77, so finding the group already proves that the
    // field was applied.
    const auto sales = config->FindMailGroup(77);
    ASSERT_TRUE(sales);
    EXPECT_EQ(sales->m_Name, "sales");
    EXPECT_TRUE(sales->m_EnableAccounting);
    EXPECT_EQ(sales->m_SendLimitMessages, 2);

    const auto gw = config->FindNewsgroup("local.gw");
    ASSERT_TRUE(gw);
    // The option for local.gw never mentions NGLocalGroup, so this checks the default; remote.g
    // below has to switch it off with =0.
    EXPECT_TRUE(gw->HasOption(storage::kNGLocalGroup));
    EXPECT_TRUE(gw->HasOption(storage::kNGEnableNewsToMailGW));
    EXPECT_EQ(gw->m_NGMailGateways, TConfigLines({"a@x", "b@y"}));
    const auto remote = config->FindNewsgroup("remote.g");
    ASSERT_TRUE(remote);
    EXPECT_FALSE(remote->HasOption(storage::kNGLocalGroup));
    EXPECT_EQ(remote->m_NewsHost, "news.up");
    const auto host = config->FindNewsHost("news.up");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->m_Username, "u");
    EXPECT_EQ(host->m_Password, "p");
    EXPECT_EQ(host->m_Frequency, 30);
    const auto account = config->FindPOP3Account("user@pop.example");
    ASSERT_TRUE(account);
    EXPECT_EQ(account->m_Password, "pp");
    EXPECT_TRUE(account->m_LeaveOnServer);

    // Expectations inside the loop run only for services that are met. The two flags turn a
    // missing NNTP or gateway service into a failure after the loop.
    config->WithObjects([](const storage::TConfigObjects& objects) {
        bool nntp = false;
        bool gateway = false;
        for (const auto& service : objects.m_ServiceList->m_Items) {
            // The server root and the WWW switch belong to the derived type, so the cast comes
            // before the checks by kind, which need only the common members.
            if (const auto* http =
                    dynamic_cast<const storage::THTTPServiceConfig*>(service.get())) {
                EXPECT_EQ(http->m_ServerRoot, "/srv/www");
                EXPECT_TRUE(http->m_WWWServer);
                // Setting members with --http does not enable the service.
                EXPECT_FALSE(http->m_Enabled);
            } else if (const auto* tunnel =
                           dynamic_cast<const storage::TProxyServiceConfig*>(service.get())) {
                EXPECT_EQ(tunnel->m_RemoteServer, "127.0.0.1");
                EXPECT_EQ(tunnel->m_ConnectionLimit, 64);
            } else if (service->Kind() == storage::kServiceNNTP && service->m_Enabled) {
                // This assigns rather than accumulates, so with several enabled NNTP services the
                // last one in the list decides.
                nntp = service->m_Port == "1119";
            } else if (service->Kind() == storage::kServiceGateway && service->m_Enabled) {
                // For the gateway the port text holds a path with one backslash, not a number.
                gateway = service->m_Port == "spool\\in";
            }
        }
        EXPECT_TRUE(nntp);
        EXPECT_TRUE(gateway);
    });
}

// The enabled services as "kind=port" texts, in list order.
std::vector<std::string> EnabledServices(storage::TConfig& config) {
    // The texts are copies, so the result stays usable after the temporary configuration of a call
    // such as EnabledServices(*Load()) is gone. Without a service list the result is empty.
    return config.WithObjects([](const storage::TConfigObjects& objects) {
        std::vector<std::string> enabled;
        if (objects.m_ServiceList)
            for (const auto& service : objects.m_ServiceList->m_Items)
                if (service && service->m_Enabled)
                    enabled.push_back(std::to_string(service->Kind()) + "=" + service->m_Port);
        return enabled;
    });
}

TEST_F(TestDatabaseTool, EachRunChangesOnlyWhatItsOptionsAskFor) {
    ASSERT_TRUE(Run({"--service", "smtp=2525", "--service", "pop3=1110", "--service", "nntp=1119",
                     "--mailbox", "amy=pw"})
                    .Succeeded());
    std::vector<std::string> listeners = EnabledServices(*Load());
    // Exactly the three requested services are enabled, so no other one is on by default and the
    // list is a sound baseline for the comparisons below.
    ASSERT_EQ(listeners.size(), 3u);
    // None of these runs names a listener to enable. The second use of "amy" covers a mailbox that
    // already exists, and --http touches a service without turning it on.
    const std::vector<std::vector<std::string>> runs = {
        {"--property", "sys/addmailbox=ivy"},
        {"--set", "NetworkOption=1"},
        {"--user", "bob=pw"},
        {"--newsgroup", "local.kept"},
        {"--mailbox", "amy=other"},
        {"--http", "WWWServer=1"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.front() + " " + run.back());
        ASSERT_TRUE(Run(run).Succeeded());
        // Compared after each run, so the trace names the option that disturbed the kinds, ports
        // or order.
        EXPECT_EQ(EnabledServices(*Load()), listeners);
    }
    // Loaded after the last run, so these checks also show that later runs kept what earlier ones
    // had added.
    auto config = Load();
    const auto ivy = config->FindMailslot("ivy");
    EXPECT_TRUE(ivy);
    config->ReleaseMailslot(ivy);
    EXPECT_TRUE(config->FindNewsgroup("local.kept"));
    EXPECT_EQ(config->Settings()->m_NetworkOption, 1);
    // Lets go of this configuration before the tool changes the same database again.
    config.reset();

    // A connection limit alone reaches the enabled services; --no-services turns them all off.
    ASSERT_TRUE(Run({"--connection-limit", "7"}).Succeeded());
    Load()->WithObjects([](const storage::TConfigObjects& objects) {
        for (const auto& service : objects.m_ServiceList->m_Items) {
            if (service->m_Enabled) {
                EXPECT_EQ(service->m_ConnectionLimit, 7);
            }
        }
    });
    // The limit changed neither the ports nor which services are enabled.
    EXPECT_EQ(EnabledServices(*Load()), listeners);
    ASSERT_TRUE(Run({"--no-services"}).Succeeded());
    EXPECT_TRUE(EnabledServices(*Load()).empty());
}

TEST_F(TestDatabaseTool, ANewsHostOfAKnownNameIsReplacedWhole) {
    ASSERT_TRUE(Run({"--newsgroup", "remote.g,NewsHost=news.up,NGLocalGroup=0", "--newshost",
                     "news.up,Username=u,Frequency=30"})
                    .Succeeded());
    // The name differs from the first only in case and still counts as the same host, so the list
    // must keep one entry.
    ASSERT_TRUE(Run({"--newshost", "NEWS.up,MaxThreads=4"}).Succeeded());
    auto config = Load();
    config->WithObjects([](const storage::TConfigObjects& objects) {
        // Stops before front() is called on an empty list. A fatal assertion leaves only this
        // lambda, so the check after it still runs.
        ASSERT_EQ(objects.m_NewsHosts.size(), 1u);
        EXPECT_EQ(objects.m_NewsHosts.front()->m_MaxThreads, 4);
        EXPECT_EQ(objects.m_NewsHosts.front()->m_Username, ""); // not kept from the first
    });
    // The group refers to its host by name, and that text keeps its first spelling when the host
    // is replaced.
    EXPECT_EQ(config->FindNewsgroup("remote.g")->m_NewsHost, "news.up");
}

TEST_F(TestDatabaseTool, BadNamesAndFormsAreRefused) {
    // The cases cover unknown property, setting and field names, a setting that --set does not
    // accept, text where a number belongs, and a field without "=".
    const std::vector<std::vector<std::string>> cases = {
        {"--property", "dialup/entry=x"}, {"--set", "NoSuchSetting=1"},
        {"--set", "MailslotNames=x"},     {"--newsgroup", "g,Bogus=1"},
        {"--user", "bob=pw:notanumber"},  {"--user", "bob=pw,Nonsense=1"},
        {"--http", "NoMember=1"},         {"--service", "nntp=port"},
        {"--mailgroup", "g,Field"},
    };
    for (const auto& options : cases) {
        SCOPED_TRACE(options[0] + " " + options[1]);
        const platform::TRunResult result = Run(options);
        // The code must be exactly 2, so a run that breaks for some other reason with another code
        // does not pass as a refusal.
        EXPECT_EQ(result.exitCode, 2) << result.output;
    }
}

} // namespace
} // namespace vorlix
