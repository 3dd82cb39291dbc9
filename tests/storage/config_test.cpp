// Tests of the configuration database: defaults on an empty database, save and reload of all
// 112 stream items, stored versions 257 to 307 and the legacy marker (fixtures from an
// independent writer), damaged and refused streams, backups and change tracking, the look-ups
// by name, and use from several threads.
#include "storage/config.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "storage/dates.h"

#include "tests/storage/configfixture.h"
#include "tests/support/storagelogcapture.h"
#include "tests/support/tempdatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace vorlix::storage {
namespace {

namespace fs = std::filesystem;

using TempDatabase = testsupport::TTempDatabase;

// Gives a test its own database folder and a configuration whose calls to the outside end in the
// members below, where the test can count and compare them.
class ConfigTest : public ::testing::Test {
protected:
    // The log capture is made here and dropped in TearDown, so it covers the test body and no
    // more.
    void SetUp() override { m_log.emplace(); }
    void TearDown() override { m_log.reset(); }

    // The callbacks hold this fixture, so a configuration made from the result must be gone before
    // the fixture is. The tests keep theirs in local variables.
    TConfigEnvironment Env() {
        TConfigEnvironment env;
        // The build number becomes the ending of the backup file: a save leaves the stream it
        // replaced as system.995.
        env.m_Build = "995";
        env.m_ProgramFolder = "/opt/vorlix/";
        // Read at the time of the call, so a test can raise the flag on a configuration that is
        // already open.
        env.m_ShuttingDown = [this] { return m_shuttingDown.load(); };
        env.m_AnnouncePassword = [this](const std::string& password, const std::string& file) {
            m_announced.push_back(password);
            m_announcedFile = file;
        };
        env.m_SetStoreCacheBound = [this](std::int32_t bound) { m_cacheBound = bound; };
        env.m_DeleteVolume = [this](const std::string& volume) {
            m_deletedVolumes.push_back(volume);
        };
        env.m_RenameVolume = [this](const std::string& volume, const std::string& to) {
            // The request is noted before the answer is given, so a refused rename is listed as
            // well.
            m_renamedVolumes.push_back(volume + ">" + to);
            return !m_refuseVolumeRename;
        };
        env.m_RebuildMailTree = [this] { ++m_rebuilds; };
        return env;
    }
    // Works on the same folder at each call, so dropping one configuration and calling this again
    // acts as a restart.
    std::unique_ptr<TConfig> Open() { return std::make_unique<TConfig>(m_db.Path(), Env()); }
    static bool Logged(const std::string& part) {
        return testsupport::TStorageLogCapture::Contains(part);
    }

    // The lines that reach the storage log sink during the test.
    std::optional<testsupport::TStorageLogCapture> m_log;
    TempDatabase m_db;
    std::atomic<bool> m_shuttingDown{false};
    std::vector<std::string> m_announced;
    std::string m_announcedFile;
    // A start value that no configuration in these tests passes on, which tells "the callback was
    // not called" from a bound of 0.
    std::int32_t m_cacheBound = -100;
    std::vector<std::string> m_deletedVolumes;
    std::vector<std::string> m_renamedVolumes;
    bool m_refuseVolumeRename = false;
    int m_rebuilds = 0;
};

mode_t Mode(const std::string& path) {
    // Starts as zeros, so a path that cannot be read gives mode 0 and fails the comparison with
    // 0600 or 0700.
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Keeps the permission bits and drops the file type: a regular file's 0100600 becomes 0600.
    return st.st_mode & 0777;
}

// The stored bytes of every item, the version word first: 112 items.
std::vector<std::pair<std::string, std::string>> AllItems(const TConfigStreamData& data) {
    auto images = ItemImages(data, ConfigStreamItems());
    // The version word is not among the item images, so it is cut from the head of a freshly
    // written stream. It is therefore the version written now, not the one the data was loaded
    // from.
    images.insert(images.begin(), {"Version", WriteConfigStream(data).substr(0, 4)});
    return images;
}

TEST_F(ConfigTest, EmptyDirectoryBuildsAndWritesTheDefaults) {
    auto config = Open();
    EXPECT_TRUE(m_db.Exists("configuration\\system"));
    for (const char* name : {"postmaster", "mailserver", "newsserver"})
        EXPECT_TRUE(m_db.Exists(std::string("configuration\\mailslots\\") + name)) << name;
    // The good copy is made by a successful load, and a new configuration has not been loaded yet.
    // The second start below makes it.
    EXPECT_FALSE(m_db.Exists("configuration\\system.ok"));
    EXPECT_TRUE(config->Saved());
    // The version word is little-endian: 0x33 + 0x01 * 256 = 51 + 256 = 307. The length is given
    // because the zero bytes would otherwise end the text.
    EXPECT_EQ(m_db.Read("configuration\\system").substr(0, 4), std::string("\x33\x01\0\0", 4));
    EXPECT_EQ(Mode(m_db.File("configuration\\system")), 0600u);
    EXPECT_EQ(Mode(m_db.File("configuration")), 0700u);

    const auto s = config->Settings();
    EXPECT_EQ(s->m_LocalHost, kDefaultLocalHost);
    EXPECT_EQ(s->m_ServerName, "Vorlix Mail Server");
    EXPECT_EQ(s->m_LogFilename, "/opt/vorlix/LOG.TXT");
    EXPECT_EQ(s->m_AFSCacheCount, 0);
    EXPECT_EQ(s->m_LogStyle, 0);
    EXPECT_EQ(s->m_TimeHost, "");
    EXPECT_EQ(s->m_Aliases, (TConfigLines{"127.0.0.1", "localhost"}));
    EXPECT_EQ(m_cacheBound, -100) << "a new configuration leaves the store's cache bound alone";

    EXPECT_EQ(config->MailslotNames(),
              (std::vector<std::string>{"mailserver", "newsserver", "postmaster"}));
    // Look-ups by name ignore letter case, so this finds the mailslot stored as "postmaster".
    const auto postmaster = config->FindMailslot("PostMaster");
    ASSERT_TRUE(postmaster);
    EXPECT_EQ(postmaster->m_ObjectType, TConfigMailslot::kPostmaster);
    EXPECT_EQ(postmaster->Description(), "Postmaster");
    EXPECT_EQ(config->FindMailslot("mailserver")->m_ObjectType, TConfigMailslot::kMailServer);
    EXPECT_EQ(config->GetMailslotDescription("newsserver"), "Newsserver");

    config->WithObjects([](const TConfigObjects& o) {
        EXPECT_EQ(o.m_AutoSchedule->m_Name, "Automatic");
        EXPECT_EQ(o.m_ButtonBar.size(), 14u);
        // A failed ASSERT leaves only this function object, not the test; it is here to protect
        // the element access that follows, as is the one on the user list.
        ASSERT_EQ(o.m_ServiceList->m_Items.size(), 3u);
        EXPECT_EQ(o.m_MailGroupRoot->m_Name, "Root");
        ASSERT_EQ(o.m_Users.size(), 1u);
        EXPECT_EQ(o.m_Users[0]->m_Id, 0);
        EXPECT_EQ(o.m_Users[0]->m_Name, "admin");
        EXPECT_EQ(o.m_Users[0]->m_Description, "Administrator");
        EXPECT_EQ(o.m_Users[0]->m_Privileges, kPrivAll);
        EXPECT_EQ(o.m_GuestUser->m_Id, -1);
        EXPECT_EQ(o.m_GuestUser->m_Name, "anonymous");
        EXPECT_EQ(o.m_GuestUser->m_Privileges, 0);
        EXPECT_TRUE(o.m_GuestUser->m_PostGroups.empty());
        // The guest has no password, and an empty one is not accepted in its place.
        EXPECT_FALSE(o.m_GuestUser->CheckPassword(""));
        for (std::uint32_t word : o.m_NetworkSync->m_Grid)
            EXPECT_EQ(word, 0u);
        EXPECT_EQ(o.m_DialupReport->m_Period, 7);
    });

    // The administrator's random password: announced once, kept in a private file, never logged.
    ASSERT_EQ(m_announced.size(), 1u);
    const std::string password = m_announced[0];
    EXPECT_EQ(password.size(), 16u);
    EXPECT_EQ(m_db.Read("configuration\\adminpassword"), password + "\n");
    EXPECT_EQ(Mode(m_db.File("configuration\\adminpassword")), 0600u);
    EXPECT_FALSE(Logged(password));
    EXPECT_EQ(m_db.Read("configuration\\system").find(password), std::string::npos)
        << "stored scrambled, as the setting always was";
    config->WithObjects(
        [&](const TConfigObjects& o) { EXPECT_TRUE(o.m_Users[0]->CheckPassword(password)); });

    // A second start loads what the first wrote, keeps a copy of it, and announces nothing.
    const std::string written = m_db.Read("configuration\\system");
    config.reset();
    config = Open();
    EXPECT_EQ(m_announced.size(), 1u);
    EXPECT_EQ(m_db.Read("configuration\\system.ok"), written);
    // A load does pass the bound on: the stored default of 0 replaces the -100 that the first
    // start left in place.
    EXPECT_EQ(m_cacheBound, 0);
    config->WithObjects(
        [&](const TConfigObjects& o) { EXPECT_TRUE(o.m_Users[0]->CheckPassword(password)); });
}

// Gives every plain setting a value other than its default, walking the stream's items.
void ChangeEveryItem(TConfigStreamData& d) {
    int n = 0;
    for (const auto& it : ConfigStreamItems()) {
        // Counted for items without a plain member too, so the number matches the item's place in
        // the stream and differs from that of its neighbours.
        ++n;
        std::visit(
            [&](auto member) {
                using M = decltype(member);
                // An item with no plain member holds std::monostate and is skipped; the test
                // changes such objects by hand.
                if constexpr (!std::is_same_v<M, std::monostate>) {
                    auto& field = d.*member;
                    using T = std::remove_reference_t<decltype(field)>;
                    // The field's type picks the branch at compile time. Values carry the item's
                    // number or name, so two swapped items are noticed: item 12 becomes 1012 as an
                    // integer and 40000.12 as a double. A bool can only be flipped.
                    if constexpr (std::is_same_v<T, std::int32_t>)
                        field = 1000 + n;
                    else if constexpr (std::is_same_v<T, std::uint8_t>)
                        field = static_cast<std::uint8_t>(n);
                    else if constexpr (std::is_same_v<T, bool>)
                        field = !field;
                    else if constexpr (std::is_same_v<T, double>)
                        field = 40000.0 + n / 100.0;
                    else if constexpr (std::is_same_v<T, std::string>)
                        field = std::string("v-") + it.m_Name;
                    else
                        field = TConfigLines{std::string(it.m_Name) + "1",
                                             std::string(it.m_Name) + "2"};
                }
            },
            it.m_Member);
    }
}

TEST_F(ConfigTest, SaveAndReloadKeepEveryItem) {
    auto config = Open();
    TConfigStreamData changed = config->Snapshot();
    ChangeEveryItem(changed);
    // Only the settings part of the changed stream data is copied in; the object lists are changed
    // separately through WithObjects.
    config->ChangeSettings(
        [&](TServerSettings& s) { s = static_cast<const TServerSettings&>(changed); });
    config->WithObjects([](TConfigObjects& o) {
        o.m_AutoSchedule->m_Option = 2;
        o.m_AutoSchedule->m_BoundEnd = 0.5;
        auto timed = std::make_shared<TSchedule>("Timed");
        timed->m_EventDay = 3;
        o.m_RASSchedules.push_back(timed);
        o.m_NewsgroupDefault->m_CutoffAge = 3;
        o.m_FingerClients.push_back(std::make_shared<TConfigFinger>("who@example.org"));
        auto child = TMailGroup::CreateChild(o.m_MailGroupRoot);
        child->m_Name = "Sales";
        child->m_Warning = 75;
        // A group within a group, so the tree has to be stored and rebuilt over more than one
        // level.
        TMailGroup::CreateChild(child)->m_Name = "East";
        auto pop = std::make_shared<TConfigPOP3>();
        pop->m_Account = "me@pop.example.org";
        pop->m_Password = "pop-secret";
        o.m_POP3Accounts.push_back(pop);
        // Leaves 13 of the 14 default buttons, which shows that a load does not fill a shortened
        // list up again.
        o.m_ButtonBar.pop_back();
        auto script = std::make_shared<TAutoScript>();
        script->m_Schedules.emplace_back();
        o.m_AutoScripts.push_back(script);
        o.m_NetworkSync->SetSlot(5, 7, true);
        // The three default services make way for one of each kind from 0 to 7, with ports "90" to
        // "97", so the fields of every kind used here go through the stream.
        o.m_ServiceList->m_Items.clear();
        for (std::int32_t kind = 0; kind < 8; ++kind) {
            auto service = CreateServiceConfig(kind);
            service->m_Port = "9" + std::to_string(kind);
            service->m_Firewall.m_Patterns = {"192.168.*", "~192.168.1.5"};
            o.m_ServiceList->m_Items.push_back(std::move(service));
        }
        auto user = std::make_shared<TConfigUser>();
        user->m_Name = "fred";
        user->m_Prefs = {"lang=en"};
        o.m_Users.push_back(user);
        o.m_GuestUser->m_ReadGroups = {"local.*"};
        auto crawler = std::make_shared<TConfigCrawler>();
        crawler->m_Name = "site";
        o.m_Crawlers.push_back(crawler);
        o.m_BarringReport->m_Enabled = true;
        o.m_DeliveryReport->m_Recipient = "postmaster";
    });
    auto host = std::make_shared<TConfigNewsHost>("news.example.org");
    host->m_Password = "news-secret";
    config->AddNewsHost(host);
    config->AddNewsgroup(std::make_shared<TConfigNewsgroup>("comp.lang.c"));
    config->AddNewsgroup(std::make_shared<TConfigNewsgroup>("alt.test"));
    // A mailslot is stored in a file of its own, so its return is checked through MailslotNames
    // and not through the item images.
    config->AddMailslot(std::make_shared<TConfigMailslot>("Smith"));

    ASSERT_TRUE(config->Save());
    // Taken as bytes per item before the configuration is dropped, so a difference after the
    // reload can be named by its item.
    const auto before = AllItems(config->Snapshot());
    ASSERT_EQ(before.size(), 112u);
    config.reset();

    const auto reloaded = Open();
    const auto after = AllItems(reloaded->Snapshot());
    ASSERT_EQ(after.size(), 112u);
    for (std::size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE("item " + std::to_string(i + 1) + " " + before[i].first);
        EXPECT_EQ(before[i].first, after[i].first);
        if (before[i].first == "SerialCounter")
            continue; // a load starts kSerialMargin higher, so names stay unique across a crash
        EXPECT_EQ(before[i].second, after[i].second);
    }
    // The counter is read directly from the file and the margin added, since the reloaded object
    // only knows the raised value.
    EXPECT_EQ(reloaded->SerialCounter(),
              ReadConfigStream(m_db.Read("configuration\\system")).m_SerialCounter +
                  TConfig::kSerialMargin);
    EXPECT_EQ(reloaded->Settings()->m_RASPasswords,
              (TConfigLines{"RASPasswords1", "RASPasswords2"}));
    EXPECT_EQ(reloaded->MailslotNames(),
              (std::vector<std::string>{"mailserver", "newsserver", "postmaster", "smith"}));
    // The passwords went in as plain text and came back equal, yet none of them may be readable in
    // the stored bytes.
    for (const char* secret : {"pop-secret", "news-secret", "v-AccessPassword", "RASPasswords1"})
        EXPECT_EQ(m_db.Read("configuration\\system").find(secret), std::string::npos) << secret;
}

// Every stored version from 257 to 307 (so one just below each version gate) and the legacy
// marker, written by the independent fixture writer.
TEST(ConfigOlderVersions, LoadWithTheValuesOfAbsentItems) {
    std::vector<std::uint32_t> versions;
    // 257 to 307 makes 51 versions, and the legacy marker brings the rounds to 52.
    for (std::uint32_t v = 257; v <= 307; ++v)
        versions.push_back(v);
    versions.push_back(fixture::kLegacy);
    for (const std::uint32_t version : versions) {
        SCOPED_TRACE(version == fixture::kLegacy ? std::string("legacy marker")
                                                 : "version " + std::to_string(version));
        const fixture::TOldStream f(version);
        const TConfigStreamData data = ReadConfigStream(f.Bytes());
        fixture::ExpectLoaded(data, f);
        // Written back, it is a version-307 stream that reads back to the same items.
        const std::string again = WriteConfigStream(data);
        EXPECT_EQ(again.substr(0, 4), std::string("\x33\x01\0\0", 4));
        // The comparison works on each item's stored bytes, so it needs no equality operator for
        // the objects behind the items.
        const auto first = AllItems(data);
        const auto second = AllItems(ReadConfigStream(again));
        // Stops here on a mismatch, because the loop below uses one index for both lists.
        ASSERT_EQ(first.size(), second.size());
        for (std::size_t i = 0; i < first.size(); ++i)
            EXPECT_EQ(first[i].second, second[i].second) << first[i].first;
    }
}

// Names drawn between two saves are never drawn again after a crash, however often the server
// starts and dies without saving (each start used to begin at the same stored value + margin).
TEST_F(ConfigTest, UniqueNamesStayUniqueAcrossCrashesWithoutASave) {
    // Stores one common starting value for the four starts below; the temporary configuration is
    // gone at the end of this statement.
    Open()->Save();
    // Lives across the starts: four times 5000 names go in, and a counter part that comes up twice
    // fails at once.
    std::set<std::string> drawn;
    for (int start = 0; start < 4; ++start) {
        auto config = Open();
        for (int i = 0; i < 5000; ++i) {
            const std::string name = config->MakeUniqueId();
            // The hours part changes with the clock; the counter part must never repeat.
            ASSERT_TRUE(drawn.insert(name.substr(name.size() - 5)).second)
                << "start " << start << " drew " << name << " again";
        }
        // Dropping the object does not write the stream, so the next start finds the same stored
        // counter. Only the separate reservation file keeps it from drawing the same names again.
        config.reset(); // a crash: nothing saved
    }
    // The reservation costs one write per block, not one per name.
    EXPECT_TRUE(m_db.Exists("configuration\\serial"));
}

TEST_F(ConfigTest, OldStreamOnDiskIsRepaired) {
    // Written before the configuration opens, so the start takes the way of loading an old stream
    // and not that of building defaults.
    m_db.Write("configuration\\system", fixture::TOldStream(270).Bytes());
    // "alpha" names a mail group that does not exist; "postmaster" has no file.
    auto alpha = std::make_shared<TConfigMailslot>("alpha");
    alpha->m_MailGroup = 4711;
    alpha->m_Description = "Alpha box";
    // The mailslot's file must exist before the load, which finds mailslots by their files.
    ASSERT_TRUE(alpha->SaveToStore(m_db.Path()));

    auto config = Open();
    EXPECT_EQ(m_cacheBound, 5) << "no AFSCacheCount before 278";
    EXPECT_TRUE(config->Saved());
    EXPECT_EQ(m_db.Read("configuration\\system.ok"), m_db.Read("configuration\\system"));
    EXPECT_EQ(config->MailslotNames(),
              (std::vector<std::string>{"alpha", "mailserver", "newsserver", "postmaster"}));
    const auto mailserver = config->FindMailslot("mailserver");
    EXPECT_EQ(mailserver->m_ObjectType, TConfigMailslot::kMailServer);
    // The mailslot had no file, so the load made it, with the general description. In a new
    // database the built-in ones get their own, such as "Newsserver".
    EXPECT_EQ(mailserver->Description(), "New Mailslot");
    EXPECT_EQ(config->FindMailslot("newsserver")->m_ObjectType, TConfigMailslot::kNewsServer);
    EXPECT_EQ(config->FindMailslot("postmaster")->m_ObjectType, TConfigMailslot::kPostmaster);

    const auto loaded = config->FindMailslot("ALPHA");
    EXPECT_EQ(loaded->Description(), "Alpha box");
    // The load makes this group under the root and moves the mailslot into it, so the group number
    // changes from the unknown 4711 to the new group's id and the mailslot stays reachable.
    const auto lostFound = config->MailGroupRoot()->FindByName("lost+found");
    ASSERT_TRUE(lostFound);
    EXPECT_EQ(lostFound->Parent(), config->MailGroupRoot());
    EXPECT_EQ(loaded->MailGroup(), lostFound->m_Id);
    EXPECT_EQ(config->FindMailGroup(lostFound->m_Id), lostFound);
    // A loaded stream is not a new configuration, so no administrator password is drawn.
    EXPECT_TRUE(m_announced.empty());
}

TEST_F(ConfigTest, LegacyMarkerLoadsWithoutGatedItems) {
    m_db.Write("configuration\\system", fixture::TOldStream(fixture::kLegacy).Bytes());
    auto config = Open();
    const auto s = config->Settings();
    EXPECT_EQ(s->m_NetworkOption, 0);
    EXPECT_TRUE(s->m_BarringRcpt.empty());
    EXPECT_EQ(s->m_MXTTL, 10);
    EXPECT_EQ(s->m_HTTPPort, 8080);
    EXPECT_EQ(s->m_RASDisconnectTime, 120) << "minutes before 275";
    EXPECT_EQ(s->m_ServerName, "Fixture Mail Server");
}

TEST_F(ConfigTest, RefusedVersionIsMovedAsideAndTheLastGoodCopyUsed) {
    // The two values lie just outside the accepted range of 257 to 307, one on each side.
    for (const std::int32_t word : {256, 308}) {
        SCOPED_TRACE(word);
        // A refusal leaves system.bad behind, so each round needs a folder of its own.
        TempDatabase db;
        fixture::TBytes bad;
        bad.I32(word);
        bad.Str("whatever follows");
        db.Write("configuration\\system", bad.Bytes());
        // No good copy: start-up fails with the reason, nothing is replaced.
        try {
            // The constructor throws, so the next line is reached only if the load was wrongly
            // accepted.
            TConfig config(db.Path(), Env());
            ADD_FAILURE() << "loaded";
        } catch (const EConfigInvalid& e) {
            EXPECT_NE(std::string(e.what()).find("not supported"), std::string::npos) << e.what();
        }
        // The stream was moved, not copied: its bytes are now under system.bad and the old name is
        // free.
        EXPECT_FALSE(db.Exists("configuration\\system"));
        EXPECT_EQ(db.Read("configuration\\system.bad"), bad.Bytes());
        // Nor does the next start quietly build a new configuration over it.
        EXPECT_THROW(TConfig(db.Path(), Env()), EConfigInvalid);
        EXPECT_FALSE(db.Exists("configuration\\system"));
        EXPECT_TRUE(m_announced.empty());
    }

    // With the copy of the last good load, that copy is loaded and becomes the stream again.
    {
        auto config = Open();
        config->ChangeSettings([](TServerSettings& s) { s.m_LocalHost = "good.example.org"; });
        ASSERT_TRUE(config->Save());
    }
    // The earlier start built the configuration and so made no good copy. This one loads the saved
    // stream, and the temporary object is gone before the file is replaced.
    Open(); // a load makes system.ok
    const std::string good = m_db.Read("configuration\\system.ok");
    // 0x34 + 0x01 * 256 = 308, one above the newest version. Four bytes are enough, since the
    // version word decides on its own.
    m_db.Write("configuration\\system", std::string("\x34\x01\0\0", 4)); // 308
    auto config = Open();
    EXPECT_EQ(config->Settings()->m_LocalHost, "good.example.org");
    // The good copy has been put back under the stream's name, so the following start loads
    // normally.
    EXPECT_EQ(m_db.Read("configuration\\system"), good);
    EXPECT_EQ(m_db.Read("configuration\\system.bad"), std::string("\x34\x01\0\0", 4));
    EXPECT_TRUE(Logged("system.bad"));
}

TEST_F(ConfigTest, RefusedVersionWithAQuestion) {
    fixture::TBytes bad;
    bad.I32(308);
    m_db.Write("configuration\\system", bad.Bytes());
    TConfigEnvironment no = Env();
    std::string asked;
    // With this callback set the choice is the operator's: "No" fails the start and leaves the
    // stream where it is, while a start without the callback moves it aside.
    no.m_ConfirmClear = [&](const std::string& q) {
        asked = q;
        return false;
    };
    try {
        TConfig config(m_db.Path(), no);
        ADD_FAILURE() << "loaded";
    } catch (const EConfigInvalid& e) {
        EXPECT_STREQ(e.what(), "Failed to load configuration");
    }
    EXPECT_EQ(
        asked,
        "The configuration structure in this database is not supported, do you wish to clear it?");
    EXPECT_EQ(m_db.Read("configuration\\system"), bad.Bytes()) << "No leaves the file as it is";

    TConfigEnvironment yes = Env();
    yes.m_ConfirmClear = [](const std::string&) { return true; };
    // "Yes" moves the refused stream to system.bad and builds a new configuration, which draws an
    // administrator password. The refused attempt above drew none, so the count is one.
    TConfig config(m_db.Path(), yes);
    EXPECT_EQ(config.Settings()->m_LocalHost, kDefaultLocalHost);
    EXPECT_EQ(m_db.Read("configuration\\system.bad"), bad.Bytes()) << "kept for the administrator";
    EXPECT_EQ(m_announced.size(), 1u);
}

TEST_F(ConfigTest, DamagedStreamIsMovedAside) {
    const std::string full = fixture::TOldStream(307).Bytes();
    // A fixed seed gives the same cuts at each run, so a failure can be repeated.
    std::mt19937 random(20240607);
    for (int round = 0; round < 6; ++round) {
        TempDatabase db;
        // The cut lies between 4 and size - 2: for 100 bytes, 4 + (0 to 94) gives 4 to 98. The
        // version word stays whole, so the stream is refused for its contents and not for its
        // version.
        const std::size_t cut = 4 + random() % (full.size() - 5);
        SCOPED_TRACE("cut at " + std::to_string(cut));
        db.Write("configuration\\system", full.substr(0, cut));
        try {
            TConfig config(db.Path(), Env());
            ADD_FAILURE() << "a truncated stream loaded";
        } catch (const EConfigInvalid& e) {
            EXPECT_NE(std::string(e.what()).find("Stream contains invalid data"), std::string::npos)
                << e.what();
        }
        // What is moved aside is exactly the damaged file, with nothing repaired or added.
        EXPECT_EQ(db.Read("configuration\\system.bad"), full.substr(0, cut));
        EXPECT_FALSE(db.Exists("configuration\\system"));
    }
}

// Random damage to a stream either loads or raises the stream error; it never crashes. A
// longer run: VORLIX_LONG_TESTS=1.
TEST(ConfigCorruption, RandomDamageNeverCrashes) {
    // Only the presence of the variable counts; its value is not looked at.
    const int rounds = std::getenv("VORLIX_LONG_TESTS") ? 200000 : 600;
    const std::string good = fixture::TOldStream(307).Bytes();
    std::mt19937 random(12345);
    int refused = 0;
    for (int round = 0; round < rounds; ++round) {
        std::string bytes = good;
        switch (round % 3) {
        case 0:
            // The new size is at most one less than the old and may be 0, so an empty stream is
            // covered too.
            bytes.resize(random() % bytes.size());
            break;
        case 1:
            // The bound is drawn anew at each pass. The first pass is certain and the fifth
            // impossible, so one to four bytes are hit, the version word among the possible
            // places.
            for (int k = 0; k < 1 + static_cast<int>(random() % 4); ++k)
                bytes[random() % bytes.size()] = static_cast<char>(random());
            break;
        default: {
            // Leaves the version word alone and keeps four bytes inside the stream: for 100 bytes
            // the place is at most 4 + 91 = 95, and the write ends at 98.
            const std::size_t at = 4 + random() % (bytes.size() - 8);
            // Half of the values are the largest positive 32-bit integer, a hard case wherever the
            // reader takes the word as a length or a count.
            const std::uint32_t value = (random() % 2) ? 0x7FFFFFFFu : random();
            // Copied as bytes because the place need not be aligned for a 32-bit value.
            std::memcpy(&bytes[at], &value, 4);
        }
        }
        try {
            // Returning without an exception is a valid outcome, since a changed byte may simply
            // give another valid value. Any exception type not caught below fails the test.
            ReadConfigStream(bytes);
        } catch (const platform::EStreamError& e) {
            ASSERT_STREQ(e.what(), "Stream contains invalid data");
            ++refused;
        } catch (const EConfigUnsupported&) {
            ++refused;
        }
    }
    // Makes sure that the damage reaches the checks at all; a reader that accepted everything
    // would pass the loop above.
    EXPECT_GT(refused, 0);
}

TEST_F(ConfigTest, SavesKeepTheBackupAndObeyTheShutDownFlag) {
    auto config = Open();
    const std::string first = m_db.Read("configuration\\system");
    config->ChangeSettings([](TServerSettings& s) { s.m_RemoteSMTP = "one.example.org"; });
    ASSERT_TRUE(config->Save());
    const std::string second = m_db.Read("configuration\\system");
    // The backup is the stream as it was before the latest save: the first bytes now, and the
    // second ones after the next save.
    EXPECT_EQ(m_db.Read("configuration\\system.995"), first);
    config->ChangeSettings([](TServerSettings& s) { s.m_RemoteSMTP = "two.example.org"; });
    ASSERT_TRUE(config->Save());
    EXPECT_EQ(m_db.Read("configuration\\system.995"), second);
    // The new stream is written under this work name, which must not remain after a successful
    // save.
    EXPECT_FALSE(m_db.Exists("configuration\\system_work"));

    const std::string third = m_db.Read("configuration\\system");
    config->ChangeSettings([](TServerSettings& s) { s.m_RemoteSMTP = "three.example.org"; });
    // With the flag up Save writes nothing and returns false, and the change stays pending, so
    // Saved() is false as well.
    m_shuttingDown = true;
    EXPECT_FALSE(config->Save());
    EXPECT_FALSE(config->Saved());
    EXPECT_EQ(m_db.Read("configuration\\system"), third);
    // Lowered again so that the next failure can come only from the blocked work file.
    m_shuttingDown = false;

    // A save that cannot write its work file is reported and changes nothing.
    fs::create_directory(m_db.File("configuration\\system_work"));
    EXPECT_FALSE(config->Save());
    EXPECT_FALSE(config->Saved());
    EXPECT_EQ(m_db.Read("configuration\\system"), third);
    EXPECT_TRUE(Logged("EXCEPTION ("));
    EXPECT_TRUE(Logged("@ Saving Configuration"));
    fs::remove(m_db.File("configuration\\system_work"));
    // The change to "three.example.org" was still pending through both failures, and this save
    // writes it.
    EXPECT_TRUE(config->Save());
    EXPECT_TRUE(config->Saved());
}

TEST_F(ConfigTest, SaveIfDueAfterChangesAndEveryTenMinutes) {
    platform::ManualClock clock(std::chrono::system_clock::now());
    platform::SetClockForTest(&clock);
    // Puts the real clock back even when the test leaves early. Declared after the clock, it is
    // destroyed before it, so the global pointer does not outlive its target.
    struct Restore {
        ~Restore() { platform::SetClockForTest(nullptr); }
    } restore;

    auto config = Open();
    config->SaveIfDue(); // the first pass: LastSaveTime was never set
    EXPECT_TRUE(config->Saved());

    // A change that nobody marked reaches the disk within ten minutes.
    config->WithObjects([](TConfigObjects& o) { o.m_AutoSchedule->m_Retries = 9; });
    // WithObjects does not mark the configuration as changed, so five minutes after the last save
    // nothing is due and the file still holds 3 retries.
    clock.Advance(std::chrono::minutes(5));
    config->SaveIfDue();
    EXPECT_EQ(ReadConfigStream(m_db.Read("configuration\\system")).m_AutoSchedule->m_Retries, 3);
    // Five and six minutes make eleven since the last save, past the limit of ten, so the whole
    // configuration is written, unmarked changes included.
    clock.Advance(std::chrono::minutes(6));
    config->SaveIfDue();
    EXPECT_EQ(ReadConfigStream(m_db.Read("configuration\\system")).m_AutoSchedule->m_Retries, 9);

    // A marked change is written at the next pass.
    config->ChangeSettings([](TServerSettings& s) { s.m_MaxHops = 4; });
    EXPECT_FALSE(config->Saved());
    // Ten seconds are far below the limit, so this save can come only from the mark that
    // ChangeSettings set.
    clock.Advance(std::chrono::seconds(10));
    config->SaveIfDue();
    EXPECT_TRUE(config->Saved());
    EXPECT_EQ(ReadConfigStream(m_db.Read("configuration\\system")).m_MaxHops, 4);
}

TEST_F(ConfigTest, MailslotsByName) {
    auto config = Open();
    EXPECT_FALSE(config->AddMailslot(std::make_shared<TConfigMailslot>("POSTMASTER"))) << "taken";
    // The name becomes a file name in the mailslot folder, so one with path parts is refused.
    EXPECT_FALSE(config->AddMailslot(std::make_shared<TConfigMailslot>("../evil")));
    EXPECT_FALSE(config->AddMailslot(nullptr));
    // Sets the counter to zero, so the single successful add below must bring it to exactly 1.
    config->SetListChanged(0);
    auto smith = std::make_shared<TConfigMailslot>("Smith");
    ASSERT_TRUE(config->AddMailslot(smith));
    EXPECT_EQ(smith->Name(), "smith") << "names are kept in lower case";
    EXPECT_TRUE(m_db.Exists("configuration\\mailslots\\smith"));
    EXPECT_EQ(config->ListChanged(), 1);
    // The first call rebuilds the tree and takes note of it; the second finds no newer change, so
    // the count stays at one.
    config->RefreshConsoleIfListChanged();
    config->RefreshConsoleIfListChanged();
    EXPECT_EQ(m_rebuilds, 1);
    EXPECT_EQ(config->FindMailslot("SMITH"), smith);

    EXPECT_TRUE(config->RenameMailslot("smith", "SMITH")) << "letter case only";
    EXPECT_FALSE(config->RenameMailslot("smith", "postmaster")) << "another mailslot's name";
    EXPECT_FALSE(config->RenameMailslot("nobody", "someone"));
    EXPECT_EQ(config->FindMailslot("smith"), smith);
    ASSERT_TRUE(config->RenameMailslot("Smith", "Jones"));
    EXPECT_EQ(config->FindMailslot("jones"), smith);
    EXPECT_EQ(config->FindMailslot("smith"), nullptr);
    // The store is asked with the old volume's path, closing backslash included, and the bare new
    // name in lower case.
    EXPECT_EQ(m_renamedVolumes, std::vector<std::string>{"mail\\inbox\\smith\\>jones"});
    EXPECT_TRUE(m_db.Exists("configuration\\mailslots\\jones"));
    EXPECT_FALSE(m_db.Exists("configuration\\mailslots\\smith"));
    EXPECT_TRUE(config->Saved()) << "a rename saves the configuration";

    // A store that cannot take the new name (its files exist) refuses the whole rename.
    m_refuseVolumeRename = true;
    // The store's refusal stops the rename before anything else changes: the mailslot keeps its
    // name, its file and its place in the look-up.
    EXPECT_FALSE(config->RenameMailslot("jones", "brown"));
    EXPECT_EQ(config->FindMailslot("jones"), smith);
    EXPECT_EQ(config->FindMailslot("brown"), nullptr);
    EXPECT_TRUE(m_db.Exists("configuration\\mailslots\\jones"));
    m_refuseVolumeRename = false;

    // A mailslot deleted while a thread still holds it stays valid for that thread, and
    // handing it back does not write its file again.
    const auto held = config->FindMailslot("jones");
    config->DeleteMailslot("Jones");
    EXPECT_EQ(config->FindMailslot("jones"), nullptr);
    EXPECT_EQ(m_deletedVolumes, std::vector<std::string>{"mail\\inbox\\jones\\"});
    EXPECT_FALSE(m_db.Exists("configuration\\mailslots\\jones"));
    // Gives the release below a reason to write the file; only the deletion keeps it from doing
    // so.
    held->MarkChanged();
    config->ReleaseMailslot(held);
    EXPECT_FALSE(m_db.Exists("configuration\\mailslots\\jones"));
    EXPECT_EQ(held->Name(), "jones");

    // Release writes a changed mailslot's file.
    const auto pm = config->FindMailslot("postmaster");
    pm->m_Description = "The boss";
    // Assigning the description directly does not set the mark, and without it the release would
    // not write the file.
    pm->MarkChanged();
    config->ReleaseMailslot(pm);
    EXPECT_TRUE(pm->StoreSaved());
    // Dropped without a call to Save: the new description survives because the release wrote the
    // mailslot's own file.
    config.reset();
    EXPECT_EQ(Open()->GetMailslotDescription("postmaster"), "The boss");
}

TEST_F(ConfigTest, NewsHostsAndGroups) {
    auto config = Open();
    // The host is made the default first, so its deletion below has to find another one for this
    // setting.
    config->ChangeSettings([](TServerSettings& s) { s.m_NNTPDefaultHost = "b.example.org"; });
    config->AddNewsHost(std::make_shared<TConfigNewsHost>("b.example.org"));
    config->AddNewsHost(std::make_shared<TConfigNewsHost>("A.example.org"));
    auto local = std::make_shared<TConfigNewsgroup>("local.chat");
    local->SetOption(kNGLocalGroup, true);
    config->AddNewsgroup(local);
    auto plain = std::make_shared<TConfigNewsgroup>("comp.misc");
    // Spelled in another letter case than the host, to show that deleting the host still finds the
    // groups that use it.
    plain->m_NewsHost = "B.example.org";
    config->AddNewsgroup(plain);
    config->AddNewsgroup(std::make_shared<TConfigNewsgroup>("alt.test"));

    EXPECT_EQ(config->FindNewsHost("a.EXAMPLE.org")->m_Name, "A.example.org");
    // A group with the local option answers with its own settings, while an ordinary one gets the
    // shared default object and an unknown name gets null.
    EXPECT_EQ(config->GetNewsgroupSettings("LOCAL.chat"), local);
    EXPECT_EQ(config->GetNewsgroupSettings("comp.misc"),
              config->WithObjects([](const TConfigObjects& o) { return o.m_NewsgroupDefault; }));
    EXPECT_EQ(config->GetNewsgroupSettings("none"), nullptr);

    // The groups are walked by name: alt.test, comp.misc, local.chat. The second argument is the
    // present group and the first is where the round began; reaching that one again gives an empty
    // name.
    EXPECT_EQ(config->NextNewsgroupName("x", "alt.test"), "comp.misc");
    EXPECT_EQ(config->NextNewsgroupName("x", "local.chat"), "alt.test") << "wraps";
    EXPECT_EQ(config->NextNewsgroupName("alt.test", "local.chat"), "") << "back at the start";
    EXPECT_EQ(config->NextNewsgroupName("x", "unknown"), "alt.test");

    // The default host and the group's host both move to the remaining host, so neither names one
    // that is gone.
    config->DeleteNewsHost("B.EXAMPLE.ORG");
    EXPECT_EQ(config->Settings()->m_NNTPDefaultHost, "A.example.org");
    EXPECT_EQ(plain->m_NewsHost, "A.example.org");
    config->DeleteNewsHost("a.example.org");
    EXPECT_EQ(config->Settings()->m_NNTPDefaultHost, "A.example.org") << "the only host: kept";

    config->DeleteNewsgroup("COMP.MISC");
    EXPECT_EQ(config->FindNewsgroup("comp.misc"), nullptr);
    EXPECT_EQ(m_deletedVolumes, std::vector<std::string>{"news\\groups\\comp.misc\\"});
    EXPECT_EQ(plain->m_Name, "comp.misc") << "a holder keeps a valid object";
}

TEST_F(ConfigTest, UsersAndMailGroups) {
    auto config = Open();
    std::set<std::int32_t> ids;
    for (int i = 0; i < 50; ++i) {
        auto user = std::make_shared<TConfigUser>();
        // The ids come in the order 0, -1, 77, 0 and so on. The first two are reserved and 77 is
        // asked for 16 times, so AddUser has to replace nearly all of them.
        user->m_Id = i % 3 == 0 ? 0 : (i % 3 == 1 ? -1 : 77); // the admin's, the guest's, repeated
        config->AddUser(user);
        EXPECT_NE(user->m_Id, 0);
        EXPECT_NE(user->m_Id, -1);
        EXPECT_TRUE(ids.insert(user->m_Id).second) << "duplicate id " << user->m_Id;
    }

    const auto root = config->MailGroupRoot();
    const auto a = config->CreateMailGroup(root);
    const auto b = config->CreateMailGroup(a);
    // The second group lies below the first, so this move would make a ring cut off from the root.
    // The root itself cannot be moved either.
    EXPECT_FALSE(config->MoveMailGroup(a, b));
    EXPECT_FALSE(config->MoveMailGroup(root, a));
    EXPECT_TRUE(config->MoveMailGroup(b, root));
    EXPECT_EQ(b->Parent(), root);
    EXPECT_EQ(config->FindMailGroup(b->m_Id), b);
}

TEST_F(ConfigTest, RegistryValuesAfterALoad) {
    const TempDatabase registryFolder;
    const auto store = platform::TRegistryStore::ForFolder(registryFolder.Path());
    // Writes the configuration first, so that the starts below are loads, after which the registry
    // values are read.
    Open();
    TConfigEnvironment env = Env();
    env.m_ReadRegistryValues = [&](TConfig& c) { ReadConfigRegistryValues(c, store); };
    { // no product key: nothing is made, the formats are the short ones
        TConfig config(m_db.Path(), env);
        EXPECT_EQ(LocalDateFormat(), "dd/mm/yyyy");
        EXPECT_EQ(LocalTimeFormat(), "hh:nn");
        platform::TRegistry registry(store, platform::HKEY_LOCAL_MACHINE);
        EXPECT_FALSE(registry.KeyExists(platform::kProductKey));
    }
    platform::TRegistry registry(store, platform::HKEY_LOCAL_MACHINE);
    // The second argument creates the key, which the start before it had left absent.
    ASSERT_TRUE(registry.OpenKey(platform::kProductKey, true));
    registry.WriteString("LocalDateFormat", "yyyy-mm-dd");
    { // the key without MinimumDiskspace: the current value is written there
        TConfig config(m_db.Path(), env);
        EXPECT_EQ(LocalDateFormat(), "yyyy-mm-dd");
        // The default is 5 * 1024 * 1024 bytes. It is written only because the key exists and the
        // value does not.
        EXPECT_EQ(registry.ReadInteger("MinimumDiskspace"), 5242880);
    }
    registry.WriteInteger("MinimumDiskspace", 1000);
    TConfig config(m_db.Path(), env);
    // Once the value is present the direction turns round: the registry's 1000 replaces the
    // configuration's own figure.
    EXPECT_EQ(config.MinimumDiskspace(), 1000);
    // The formats hold for the whole process and were changed by the starts above, so they are set
    // to fixed values for the tests that follow.
    SetLocalFormats("dd/mm/yyyy", "hh:nn:ss");
}

// Readers and writers on several threads at once (run under the sanitizers).
TEST_F(ConfigTest, UseFromSeveralThreads) {
    auto config = Open();
    std::atomic<bool> stop{false};
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            while (!stop) {
                // The slot may be deleted by the main thread at any moment after this; the shared
                // pointer keeps it valid until the loop lets it go.
                if (auto slot = config->FindMailslot("box7")) {
                    ++found;
                    (void)slot->Description();
                    config->ReleaseMailslot(slot);
                }
                const auto settings = config->Settings();
                // The settings are held as one object while the writer changes them, so a reader
                // must see a complete host name, old or new.
                EXPECT_FALSE(settings->m_LocalHost.empty());
                (void)config->FindNewsgroup("g3");
            }
        });
    }
    // Added last, so that threads.back() below is this writer and not one of the three readers.
    threads.emplace_back([&] {
        for (int i = 0; i < 60; ++i) {
            config->ChangeSettings(
                [i](TServerSettings& s) { s.m_LocalHost = "h" + std::to_string(i) + ".org"; });
            // Only the names g0 to g4 occur, so most of these calls add a name that is already
            // there. Saves fall on rounds 0, 20 and 40, in the middle of the other changes.
            config->AddNewsgroup(std::make_shared<TConfigNewsgroup>("g" + std::to_string(i % 5)));
            if (i % 20 == 0)
                config->Save();
        }
    });
    for (int i = 0; i < 60; ++i) {
        // Adding and deleting run five rounds apart: box7 is added at round 7 and deleted at round
        // 12, then again at 17 and 22, so the readers find it at some times and not at others.
        config->AddMailslot(std::make_shared<TConfigMailslot>("box" + std::to_string(i % 10)));
        config->DeleteMailslot("box" + std::to_string((i + 5) % 10));
    }
    // The writer is joined before the stop flag is raised, so the readers stay busy for as long as
    // anything changes.
    threads.back().join();
    // A thread can be joined only once, so the writer leaves the list before the loop joins the
    // rest.
    threads.pop_back();
    stop = true;
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(config->Save());
    // After all the interleaved changes the saved stream must still load.
    EXPECT_NO_THROW(Open());
}

} // namespace
} // namespace vorlix::storage
