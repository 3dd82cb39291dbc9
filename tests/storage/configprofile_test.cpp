// Tests of the installation wizard's profile: a profile written into a scratch registry is
// applied to a fresh configuration, deleted, and the result is saved (read back from disk); the
// variants the wizard can leave (no web service, a blank proxy, no dial-up entry, a mailbox that
// exists, missing yes/no values) each change only what they name.
#include "storage/config.h"

#include "platform/registry.h"

#include "tests/support/storagelogcapture.h"
#include "tests/support/tempdatabase.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <variant>

namespace vorlix::storage {
namespace {

using TValue = std::variant<std::string, std::uint32_t>;
using TProfile = std::vector<std::pair<std::string, TValue>>;

// What the wizard writes for a full installation.
TProfile FullProfile() {
    // The u suffix selects the 32-bit alternative of TValue, which WriteProfile stores as a DWord;
    // the rest is stored as text, even the port in WebService. Aliases mixes a comma, a space and
    // a quoted piece, so it must split into three names with "two words" kept together.
    return {
        {"Profile", std::string("Provider")},
        {"HostName", std::string("office.example.org")},
        {"Aliases", std::string("office.example.org, mail.example.org \"two words\"")},
        {"RemoteSMTP", std::string("smtp.provider.example")},
        {"BackupSMTP", std::string("backup.provider.example")},
        {"RASEntry", std::string("Provider")},
        {"RASAccount", std::string("dialuser")},
        {"RASPassword", std::string("dialsecret")},
        {"LocalNetwork", std::string("192.168.1.*,10.*")},
        {"POP3", 1u},
        {"POP3Account", std::string("office@pop.provider.example")},
        {"POP3Password", std::string("popsecret")},
        {"POP3LeaveOnServer", 1u},
        {"Mailbox", 1u},
        {"MailboxName", std::string("Carol")},
        {"MailboxDescription", std::string("Carol's mail")},
        {"MailboxPassword", std::string("boxsecret")},
        {"News", 1u},
        {"NewsHost", std::string("news.provider.example")},
        {"NewsAccount", std::string("newsuser")},
        {"NewsPassword", std::string("newssecret")},
        {"TimeServer", std::string("time.provider.example")},
        {"DNSMachine", std::string("ns.provider.example")},
        {"WebService", std::string("8081")},
        {"WebProxy", std::string("proxy.provider.example")},
    };
}

// The profile with one value replaced (or removed, when value is empty).
TProfile With(TProfile profile, const std::string& name, std::optional<TValue> value) {
    // The old entry is removed first, so a name occurs at most once. An empty optional leaves the
    // value out of the registry altogether, which is a different case from an empty string: the
    // variants below use the first for WebService and the second for RASEntry.
    std::erase_if(profile, [&name](const auto& entry) { return entry.first == name; });
    if (value)
        profile.emplace_back(name, *value);
    return profile;
}

class InstallProfileTest : public ::testing::Test {
protected:
    // The members are built in the order of their declaration, so the scratch folder exists by the
    // time the store is opened on it. The machine's own registry is not touched.
    InstallProfileTest() : m_store(platform::TRegistryStore::ForFolder(m_registry.Path())) {}

    void WriteProfile(const TProfile& profile) {
        platform::TRegistry registry(m_store, platform::HKEY_LOCAL_MACHINE);
        // The true creates the key when it is absent, which is so before the first profile and
        // again after each one applied. A failed ASSERT leaves this helper only, not the test that
        // called it.
        ASSERT_TRUE(registry.OpenKey(TConfig::kInstallWizardKey, true));
        for (const auto& [name, value] : profile) {
            if (const auto* text = std::get_if<std::string>(&value))
                registry.WriteString(name, *text);
            else
                registry.WriteDWord(name, std::get<std::uint32_t>(value));
        }
    }
    // Opens a registry object of its own on the same store, so the answer does not depend on a
    // handle that was in use while the profile was written.
    bool ProfileExists() {
        platform::TRegistry registry(m_store, platform::HKEY_LOCAL_MACHINE);
        return registry.KeyExists(TConfig::kInstallWizardKey);
    }
    // Each call loads the configuration from the same database folder. Once an earlier object is
    // gone, a new one shows what was really saved.
    std::unique_ptr<TConfig> Open() {
        return std::make_unique<TConfig>(m_db.Path(), testsupport::QuietEnvironment());
    }
    // Keeps the order of the service list, which lets the tests tell an earlier web service, index
    // 0, from the one added by the profile, index 1. The shared pointers are copied out, so they
    // remain usable after WithObjects returns.
    static std::vector<std::shared_ptr<TServiceConfig>> Services(const TConfig& config,
                                                                 std::int32_t kind) {
        return config.WithObjects([kind](const TConfigObjects& objects) {
            std::vector<std::shared_ptr<TServiceConfig>> found;
            for (const auto& service : objects.m_ServiceList->m_Items)
                if (service->Kind() == kind)
                    found.push_back(service);
            return found;
        });
    }
    // The cast is unchecked: pass only services found with kServiceHTTP.
    static const THTTPServiceConfig& Http(const std::shared_ptr<TServiceConfig>& service) {
        return static_cast<const THTTPServiceConfig&>(*service);
    }
    static std::vector<std::shared_ptr<TConfigPOP3>> Accounts(const TConfig& config) {
        return config.WithObjects([](const TConfigObjects& o) { return o.m_POP3Accounts; });
    }

    testsupport::TStorageLogCapture m_log;
    testsupport::TTempFolder m_registry{"vorlix-registry"};
    testsupport::TTempDatabase m_db;
    std::shared_ptr<platform::TRegistryStore> m_store;
};

TEST_F(InstallProfileTest, AFullProfileBecomesTheSavedConfigurationAndGoes) {
    {
        // The block ends the life of this configuration before the next one opens the folder, so
        // nothing in the checks below can come from memory.
        auto config = Open();
        // A web service of an earlier installation takes the upstream proxy too.
        config->WithObjects([](TConfigObjects& o) {
            // Put in before the profile is applied, so it comes first among the web services when
            // they are read back.
            o.m_ServiceList->m_Items.push_back(CreateServiceConfig(kServiceHTTP));
        });
        WriteProfile(FullProfile());
        config->ApplyInstallWizardProfile(m_store);
        EXPECT_FALSE(ProfileExists());
        EXPECT_TRUE(config->Saved());
    }
    // Everything below is read back from disk.
    auto config = Open();
    const auto settings = config->Settings();
    EXPECT_EQ(settings->m_LocalHost, "office.example.org");
    // The import splits at commas and spaces, and the quotes go while the space between them
    // stays.
    EXPECT_EQ(settings->m_Aliases,
              (TConfigLines{"office.example.org", "mail.example.org", "two words"}));
    EXPECT_EQ(settings->m_RemoteSMTP, "smtp.provider.example");
    EXPECT_EQ(settings->m_BackupSMTP, "backup.provider.example");
    EXPECT_EQ(settings->m_RASEntry, "Provider");
    // Entry, user name and password are kept in three parallel lists and belong together by index,
    // so all three must grow by the same one item.
    EXPECT_EQ(settings->m_RASEntries, TConfigLines{"Provider"});
    EXPECT_EQ(settings->m_RASUserNames, TConfigLines{"dialuser"});
    EXPECT_EQ(settings->m_RASPasswords, TConfigLines{"dialsecret"});
    EXPECT_EQ(settings->m_LocalNetwork, (TConfigLines{"192.168.1.*", "10.*"}));
    EXPECT_EQ(settings->m_TimeHost, "time.provider.example");
    EXPECT_EQ(settings->m_MXHost, "ns.provider.example");

    // One account, delivering into the new mailbox instead of routing.
    const auto accounts = Accounts(*config);
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_TRUE(accounts[0]->m_Active);
    EXPECT_EQ(accounts[0]->m_Account, "office@pop.provider.example");
    EXPECT_EQ(accounts[0]->m_Password, "popsecret");
    EXPECT_TRUE(accounts[0]->m_LeaveOnServer);
    EXPECT_FALSE(accounts[0]->m_Routing);
    // The mailbox is named "Carol" in the profile, but mailslot names are held in lower case, and
    // the account must use that form to deliver into it.
    EXPECT_EQ(accounts[0]->m_Recipients, TConfigLines{"carol"});
    EXPECT_EQ(accounts[0]->m_Frequency, 60) << "the other fields keep their creation values";

    // ReleaseMailslot comes after the last read of the mailbox, as the counterpart of this call.
    const auto mailbox = config->FindMailslot("carol");
    ASSERT_TRUE(mailbox);
    EXPECT_EQ(mailbox->ObjectType(), TConfigMailslot::kMailbox);
    EXPECT_EQ(mailbox->Description(), "Carol's mail");
    EXPECT_EQ(mailbox->m_Password, "boxsecret");
    config->ReleaseMailslot(mailbox);
    EXPECT_TRUE(m_db.Exists(TConfigMailslot::StoreName("carol")));

    const auto host = config->FindNewsHost("news.provider.example");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->m_Username, "newsuser");
    EXPECT_EQ(host->m_Password, "newssecret");

    // The profile that sets up a POP3 account also moves the SMTP services to access mode 1. The
    // variant below without an account finds them still at 0.
    for (const auto& smtp : Services(*config, kServiceSMTP))
        EXPECT_EQ(smtp->m_AccessMode, 1);
    const auto web = Services(*config, kServiceHTTP);
    ASSERT_EQ(web.size(), 2u);
    EXPECT_EQ(web[1]->m_Port, "8081");
    EXPECT_TRUE(web[1]->m_Enabled);
    EXPECT_EQ(web[1]->m_AccessMode, kLocalServiceAccessMode) << "no open proxy";
    for (const auto& service : web) {
        // The proxy reaches both services, the one that was there and the one just made, and turns
        // their link on as well as setting the host.
        EXPECT_EQ(Http(service).m_UpstreamHost, "proxy.provider.example");
        EXPECT_TRUE(Http(service).m_UpstreamLink);
    }
}

// Each variant against a configuration that already has a dial-up entry and a web service that
// links through an upstream proxy.
TEST_F(InstallProfileTest, EachVariantChangesOnlyWhatItNames) {
    // The mailslots every new configuration has.
    TConfigLines defaults;
    {
        // A separate database that no profile has touched supplies the list of names; the block
        // removes it again before the cases run.
        testsupport::TTempDatabase db;
        defaults = TConfig(db.Path(), testsupport::QuietEnvironment()).MailslotNames();
    }
    struct Case {
        const char* name;
        TProfile profile;
        std::function<void(TConfig&)> check;
    };
    // Each case alters the full profile in one respect and leaves the rest to be applied as usual.
    // The checks run on a configuration that was closed and loaded again, so they also cover the
    // saving.
    const Case cases[] = {
        {"no web service: a new one, not started", With(FullProfile(), "WebService", {}),
         [](TConfig& config) {
             const auto web = Services(config, kServiceHTTP);
             ASSERT_EQ(web.size(), 2u);
             // Without a port in the profile the service is still created, but stays disabled on
             // port 80.
             EXPECT_FALSE(web[1]->m_Enabled);
             EXPECT_EQ(web[1]->m_Port, "80");
         }},
        {"a blank proxy: the host set, every link as it was",
         With(FullProfile(), "WebProxy", std::string("   ")),
         [](TConfig& config) {
             const auto web = Services(config, kServiceHTTP);
             ASSERT_EQ(web.size(), 2u);
             // The host is stored as given, with its three spaces, yet a blank one does not count
             // as a proxy. The earlier service keeps the link set up below, and the new one keeps
             // it off.
             EXPECT_EQ(Http(web[0]).m_UpstreamHost, "   ");
             EXPECT_TRUE(Http(web[0]).m_UpstreamLink);
             EXPECT_FALSE(Http(web[1]).m_UpstreamLink);
         }},
        {"no dial-up entry: the three lists unchanged",
         With(FullProfile(), "RASEntry", std::string()),
         [](TConfig& config) {
             const auto settings = config.Settings();
             // The current entry is emptied by the profile, but no nameless item is added to the
             // lists.
             EXPECT_EQ(settings->m_RASEntry, "");
             EXPECT_EQ(settings->m_RASEntries, TConfigLines{"Old"});
             EXPECT_EQ(settings->m_RASUserNames, TConfigLines{"olduser"});
             EXPECT_EQ(settings->m_RASPasswords, TConfigLines{"oldsecret"});
         }},
        {"a mailbox that exists: none made, the account routes",
         With(FullProfile(), "MailboxName", std::string("Postmaster")),
         [](TConfig& config) {
             const auto accounts = Accounts(config);
             ASSERT_EQ(accounts.size(), 1u);
             // "Postmaster" matches an existing mailslot regardless of case. Since no mailbox is
             // made, the account has nothing to deliver into and falls back to routing with no
             // recipients.
             EXPECT_TRUE(accounts[0]->m_Routing);
             EXPECT_TRUE(accounts[0]->m_Recipients.empty());
             const auto postmaster = config.FindMailslot("postmaster");
             ASSERT_TRUE(postmaster);
             EXPECT_EQ(postmaster->ObjectType(), TConfigMailslot::kPostmaster);
             // The password of the profile must not replace that of a mailslot which was there
             // before.
             EXPECT_NE(postmaster->m_Password, "boxsecret");
             config.ReleaseMailslot(postmaster);
         }},
        {"a mailbox without a name: none made", With(FullProfile(), "MailboxName", std::string()),
         [&defaults](TConfig& config) {
             EXPECT_EQ(config.MailslotNames(), defaults);
             EXPECT_TRUE(Accounts(config)[0]->m_Routing);
         }},
        {"a mailbox name the store cannot take: none made, the account routes",
         With(FullProfile(), "MailboxName", std::string("../outside")),
         [&defaults](TConfig& config) {
             // The name would lead out of the database folder as a path. Refusing it must not stop
             // the rest of the profile, so the account still appears.
             EXPECT_EQ(config.MailslotNames(), defaults);
             EXPECT_TRUE(Accounts(config)[0]->m_Routing);
             EXPECT_TRUE(Accounts(config)[0]->m_Recipients.empty());
         }},
        {"a mailbox alone: no account, SMTP as it was", With(FullProfile(), "POP3", 0u),
         [](TConfig& config) {
             EXPECT_TRUE(Accounts(config).empty());
             EXPECT_TRUE(config.FindMailslot("carol"));
             for (const auto& smtp : Services(config, kServiceSMTP))
                 EXPECT_EQ(smtp->m_AccessMode, 0);
         }},
        {"missing yes/no values read as no",
         With(With(With(With(FullProfile(), "POP3", {}), "Mailbox", {}), "News", {}),
              "POP3LeaveOnServer", {}),
         [&defaults](TConfig& config) {
             EXPECT_TRUE(Accounts(config).empty());
             EXPECT_EQ(config.MailslotNames(), defaults);
             EXPECT_FALSE(config.FindNewsHost("news.provider.example"));
             // Shows that the profile was read and applied, so the absent objects above are due to
             // the missing values and not to a profile that was skipped.
             EXPECT_EQ(config.Settings()->m_LocalHost, "office.example.org");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a database of its own, while the registry is shared by all of them.
        testsupport::TTempDatabase db;
        auto config = std::make_unique<TConfig>(db.Path(), testsupport::QuietEnvironment());
        // Gives the lists content that a profile could overwrite; with empty lists the dial-up
        // case could not tell "unchanged" from "cleared".
        config->ChangeSettings([](TServerSettings& s) {
            s.m_RASEntries = {"Old"};
            s.m_RASUserNames = {"olduser"};
            s.m_RASPasswords = {"oldsecret"};
        });
        config->WithObjects([](TConfigObjects& o) {
            auto web = CreateServiceConfig(kServiceHTTP);
            static_cast<THTTPServiceConfig&>(*web).m_UpstreamLink = true;
            o.m_ServiceList->m_Items.push_back(std::move(web));
        });
        WriteProfile(c.profile);
        config->ApplyInstallWizardProfile(m_store);
        // The loop depends on this too: a key left behind would keep its old values, and a name
        // removed by With would still be found in the next case.
        EXPECT_FALSE(ProfileExists());
        // Closes the configuration before its folder is opened again, so only one object at a time
        // works on the files.
        config.reset();
        config = std::make_unique<TConfig>(db.Path(), testsupport::QuietEnvironment());
        c.check(*config);
    }
}

TEST_F(InstallProfileTest, TheProfileTakesEffectOnceAndASaveFollowsEvenWithoutOne) {
    auto config = Open();
    WriteProfile(FullProfile());
    config->ApplyInstallWizardProfile(m_store);
    // The first call has deleted the key, so this one finds no profile. The counts of one below
    // would be two if the account or the web service were added again.
    config->ApplyInstallWizardProfile(m_store);
    EXPECT_EQ(config->Settings()->m_RASEntries, TConfigLines{"Provider"});
    EXPECT_EQ(Accounts(*config).size(), 1u);
    EXPECT_EQ(Services(*config, kServiceHTTP).size(), 1u);

    // Without a profile nothing changes, but what was changed is saved.
    config->ChangeSettings([](TServerSettings& s) { s.m_ServerName = "Unsaved"; });
    // Checks the starting point: if the change had not left the configuration unsaved, the result
    // after the next call would prove nothing.
    ASSERT_FALSE(config->Saved());
    config->ApplyInstallWizardProfile(m_store);
    EXPECT_TRUE(config->Saved());
    config.reset();
    EXPECT_EQ(Open()->Settings()->m_ServerName, "Unsaved");
}

} // namespace
} // namespace vorlix::storage
