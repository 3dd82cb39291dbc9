// Tests of the configuration's INI export and import: a round trip through the file gives the
// same file again and the same objects; what the import does not read keeps its value; files
// of the old release follow the old rules; a missing file changes nothing and makes nothing;
// the export keeps foreign sections and is readable by the server's user only.
#include "storage/config.h"

#include "platform/files.h"
#include "storage/configini.h"

#include "tests/support/storagelogcapture.h"
#include "tests/support/tempdatabase.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vorlix::storage {
namespace {

// Configurations are locals of the test bodies, so they are destroyed before the database and
// folder held here. Every test gets a fresh fixture, and nothing on disk passes from one test to
// the next.
class ConfigExportTest : public ::testing::Test {
protected:
    // Repeated calls open the same database path. One test uses this to see what a later start
    // makes of a saved configuration, another to get a new configuration for each case of its
    // table.
    std::unique_ptr<TConfig> Open() {
        return std::make_unique<TConfig>(m_db.Path(), testsupport::QuietEnvironment());
    }
    // Builds the path and creates nothing, so a test that exports to it starts without that file.
    std::string File(const std::string& name) const { return m_files / name; }
    // Writes an INI file by hand (CR LF lines).
    std::string WriteFile(const std::string& name, const std::string& text) {
        // The text is written as given: callers put the CR LF in themselves. The path is returned
        // so that the call can stand directly as the argument of an import.
        const std::string path = File(name);
        platform::WriteFileAtomic(path, text);
        return path;
    }
    static mode_t Mode(const std::string& path) {
        // Zeroed first, so a failed stat is recorded as a test failure and the method then returns
        // mode 0 instead of reading an uninitialised structure.
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        // The mask drops the file type bits: a regular private file has st_mode 0100600 and is
        // compared as 0600.
        return st.st_mode & 0777;
    }

    // A configuration with something in every part the file carries.
    static void Fill(TConfig& config) {
        // The host name is set together with the passwords because the file's passwords are tied
        // to it. Spaces and non-ASCII letters in the texts show that neither is lost or cut on the
        // way through the file.
        config.ChangeSettings([](TServerSettings& s) {
            s.m_LocalHost = "office.example.org";
            s.m_AccessPassword = "two words inside";
            s.m_LogServicePassword = "Grüße, naïve café";
            s.m_Aliases = {"office.example.org", "mail.example.org"};
            // Bits 0, 2 and 6 are set and the others clear, so the round trip carries flags in
            // both states.
            s.m_AutoStart = 0x45;
            s.m_SMTPPort = 2525;
            s.m_HTTPPort = 8081;
            // Already in the unit the configuration keeps. If the import applied the old minutes
            // rule to this file, 300 would come back as 18000.
            s.m_RASDisconnectTime = 300;
            s.m_RASForceDisconnectTime = 3600;
            s.m_Barring = {"*@spam.example.org"};
            s.m_FWSMTP = {"10.*", "~10.1.*"};
            s.m_RoutingTable = {"*@x=relay"};
            s.m_LocalRoutingTable = {"*@y=local"};
            s.m_RASEntries = {"ISP", "Other"};
            s.m_RASUserNames = {"u1", "u2"};
            s.m_RASPasswords = {"p 1", "pässword"};
            s.m_RASAutoCorrect = true;
            s.m_NNTPDefaultHost = "news.example.org";
            s.m_BounceSite = "";
            s.m_TimeHost = "time.example.org";
        });
        auto host = std::make_shared<TConfigNewsHost>("news.example.org");
        host->m_Username = "reader";
        host->m_Password = "news secret";
        config.AddNewsHost(host);
        auto group = std::make_shared<TConfigNewsgroup>("comp.lang.c");
        // The group refers to its host by name, the same text under which the host was added
        // above.
        group->m_NewsHost = "news.example.org";
        config.AddNewsgroup(group);
        auto box = std::make_shared<TConfigMailslot>("carol");
        box->m_ObjectType = TConfigMailslot::kMailbox;
        box->m_Description = "Carol's mail";
        box->m_Password = "box secret";
        config.AddMailslot(box);
        config.WithObjects([](TConfigObjects& o) {
            auto finger = std::make_shared<TConfigFinger>("user@finger.example.org");
            o.m_FingerClients.push_back(finger);
            auto pop3 = std::make_shared<TConfigPOP3>();
            pop3->m_Account = "office@pop.example.org";
            pop3->m_Password = "pop secret";
            o.m_POP3Accounts.push_back(pop3);
            auto timed = std::make_shared<TSchedule>("Timed");
            timed->m_EventTimeInMinutes = 9 * 60;
            o.m_RASSchedules.push_back(timed);
            auto script = std::make_shared<TAutoScript>();
            script->m_Description = "Nightly";
            script->m_TriggerKind = TAutoScript::kOnSchedule;
            // One event with default values is made here; the next lines set just the two fields
            // that matter, 0x22 being bits 1 and 5 of the day mask.
            script->m_Schedules.resize(1);
            script->m_Schedules[0].m_Event = TScheduleEvent::kWeekly;
            script->m_Schedules[0].m_DaysOfWeek = 0x22;
            o.m_AutoScripts.push_back(script);
            // CreateChild both attaches the new group to the root and returns it, so naming it
            // here is enough to find it later among the root's children.
            TMailGroup::CreateChild(o.m_MailGroupRoot)->m_Name = "Sales";
        });
    }

    // Declared first, so it is constructed before the database and the folder and destroyed after
    // them.
    testsupport::TStorageLogCapture m_log;
    testsupport::TTempDatabase m_db;
    testsupport::TTempFolder m_files{"vorlix-ini"};
};

// Works in three steps: export, change the live settings and import, then restore the settings
// that the import leaves alone and export again. Equal files at the end cover also the fields that
// have no expectation of their own.
TEST_F(ConfigExportTest, ExportImportExportGivesTheSameFileAndTheSameObjects) {
    auto config = Open();
    Fill(*config);
    const std::string first = File("first.ini");
    config->ExportToINIFile(first);
    EXPECT_EQ(Mode(first), 0600u);

    // What the import does not read keeps its in-memory value, and passwords are checked
    // against the file's host name, not the live one.
    config->ChangeSettings([](TServerSettings& s) {
        // Differs from the host in the file on purpose. A password checked against this name would
        // come back empty, as the last test of the file shows for a foreign host.
        s.m_LocalHost = "elsewhere.example.org";
        s.m_RoutingTable = {"*@z=kept"};
        s.m_LocalRoutingTable = {};
        s.m_RASEntries = {"Kept"};
        s.m_RASUserNames = {"k"};
        s.m_RASPasswords = {"kept"};
        s.m_RASAutoCorrect = false;
        s.m_NNTPDefaultHost = "kept.example.org";
        s.m_AccessPassword = "changed";
    });
    config->ImportFromINIFile(first);
    const auto s = config->Settings();
    EXPECT_EQ(s->m_LocalHost, "office.example.org");
    EXPECT_EQ(s->m_AccessPassword, "two words inside");
    EXPECT_EQ(s->m_LogServicePassword, "Grüße, naïve café");
    EXPECT_EQ(s->m_AutoStart, 0x45);
    EXPECT_EQ(s->m_SMTPPort, 2525);
    EXPECT_EQ(s->m_HTTPPort, 8081);
    EXPECT_EQ(s->m_RASDisconnectTime, 300);
    EXPECT_EQ(s->m_RASForceDisconnectTime, 3600);
    // The outer parentheses are needed because the preprocessor would otherwise split the macro
    // argument at the comma between the braces. Lists of one line do without them.
    EXPECT_EQ(s->m_FWSMTP, (TConfigLines{"10.*", "~10.1.*"}));
    EXPECT_EQ(s->m_RoutingTable, TConfigLines{"*@z=kept"});
    EXPECT_TRUE(s->m_LocalRoutingTable.empty());
    EXPECT_EQ(s->m_RASEntries, TConfigLines{"Kept"});
    EXPECT_EQ(s->m_RASUserNames, TConfigLines{"k"});
    EXPECT_EQ(s->m_RASPasswords, TConfigLines{"kept"});
    EXPECT_FALSE(s->m_RASAutoCorrect);
    EXPECT_EQ(s->m_NNTPDefaultHost, "kept.example.org");

    const auto box = config->FindMailslot("carol");
    // A fatal check, since the lines below dereference the pointer.
    ASSERT_TRUE(box);
    EXPECT_EQ(box->m_Password, "box secret");
    EXPECT_EQ(box->Description(), "Carol's mail");
    ASSERT_TRUE(config->FindNewsHost("news.example.org"));
    EXPECT_EQ(config->FindNewsHost("news.example.org")->m_Password, "news secret");
    EXPECT_TRUE(config->FindNewsgroup("comp.lang.c"));
    ASSERT_TRUE(config->FindPOP3Account("office@pop.example.org"));
    EXPECT_EQ(config->FindPOP3Account("office@pop.example.org")->m_Password, "pop secret");
    // A failing ASSERT in this lambda leaves the lambda and not the test, so the checks after the
    // call still run.
    config->WithObjects([](const TConfigObjects& o) {
        ASSERT_EQ(o.m_AutoScripts.size(), 1u);
        EXPECT_EQ(o.m_AutoScripts[0]->m_TriggerKind, TAutoScript::kOnSchedule);
        ASSERT_EQ(o.m_AutoScripts[0]->m_Schedules.size(), 1u);
        EXPECT_EQ(o.m_AutoScripts[0]->m_Schedules[0].m_DaysOfWeek, 0x22);
        ASSERT_EQ(o.m_RASSchedules.size(), 1u);
        EXPECT_EQ(o.m_RASSchedules[0]->m_EventTimeInMinutes, 9 * 60);
        EXPECT_EQ(o.m_RASSchedules[0]->m_Name, "Timed");
        EXPECT_EQ(o.m_AutoSchedule->m_Name, "Automatic");
        EXPECT_EQ(o.m_FingerClients.size(), 1u);
        EXPECT_EQ(o.m_MailGroupRoot->m_Name, "Root");
        // One child, not two: the import replaces the groups that Fill made instead of adding the
        // file's groups to them. The sizes of the other lists above show the same for their
        // objects.
        ASSERT_EQ(o.m_MailGroupRoot->Children().size(), 1u);
        EXPECT_EQ(o.m_MailGroupRoot->Children()[0]->m_Name, "Sales");
    });
    EXPECT_FALSE(config->Saved()) << "the import marks the configuration changed";

    // Put back what the file does not carry, and the second export is the first file.
    config->ChangeSettings([](TServerSettings& s) {
        s.m_RoutingTable = {"*@x=relay"};
        s.m_LocalRoutingTable = {"*@y=local"};
        s.m_RASEntries = {"ISP", "Other"};
        s.m_RASUserNames = {"u1", "u2"};
        s.m_RASPasswords = {"p 1", "pässword"};
        s.m_RASAutoCorrect = true;
        s.m_NNTPDefaultHost = "news.example.org";
    });
    const std::string second = File("second.ini");
    config->ExportToINIFile(second);
    // Compares the whole contents, so a changed order of keys or sections fails as well as a
    // changed value.
    EXPECT_EQ(platform::ReadWholeFile(second), platform::ReadWholeFile(first));
}

TEST_F(ConfigExportTest, TheExportKeepsForeignSectionsAndMakesAnExistingFilePrivate) {
    // Section number 7 lies beyond the mailslot sections that a new configuration writes, so the
    // export has no reason to replace it.
    const std::string path = WriteFile("old.ini", "[Mailslot7]\r\nName=ghost\r\n\r\n"
                                                  "[Server Properties]\r\nCustom=kept\r\n");
    // Sets the wide mode explicitly, so the starting point does not depend on the mode with which
    // WriteFile creates the file.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    auto config = Open();
    config->ExportToINIFile(path);
    EXPECT_EQ(Mode(path), 0600u);
    TConfigINI ini(path);
    EXPECT_EQ(ini.ReadString("Mailslot7", "Name", ""), "ghost");
    EXPECT_EQ(ini.ReadString("Server Properties", "Custom", ""), "kept");
    EXPECT_EQ(ini.ReadString("Version", "Name", ""), "Vorlix!");
    EXPECT_EQ(ini.ReadString("Version", "Version", ""), "3.0");

    // "Users" holds the real count: the import does not take the ghost.
    config->ImportFromINIFile(path);
    EXPECT_FALSE(config->FindMailslot("ghost"));
    EXPECT_TRUE(config->FindMailslot("postmaster"));
}

TEST_F(ConfigExportTest, AMissingFileFailsAndChangesAndMakesNothing) {
    auto config = Open();
    Fill(*config);
    const auto before = config->Settings();
    const auto names = config->MailslotNames();
    // The parent folders are missing too. Checking the outermost one, "no", at the end catches an
    // import that creates a path on its way to the file.
    const std::string path = m_files / "no/such/folder/config.ini";
    try {
        config->ImportFromINIFile(path);
        // Reached when the import returns normally. FAIL records the failure and returns from the
        // test; an exception of another type is not caught below and fails the test too.
        FAIL() << "no exception";
    } catch (const EConfigInvalid& e) {
        EXPECT_NE(std::string(e.what()).find("does not exist"), std::string::npos) << e.what();
    }
    EXPECT_EQ(config->Settings(), before);
    EXPECT_EQ(config->MailslotNames(), names);
    EXPECT_FALSE(platform::FileExists(m_files / "no"));
}

TEST_F(ConfigExportTest, TheOldReleaseDecidesOnPortsAndMinutes) {
    // Holds the two rules separately because they change at different releases: ports are read
    // from e9 on, while times are still minutes at e9 and no longer at f4.9.
    struct Case {
        const char* version;
        const char* release; // null: no key
        bool portsRead;
        bool minutes;
    };
    // The last case shows that the version is decisive: "a1" sorts before "e8", yet with version
    // 3.0 the ports are read and the times are taken unchanged.
    const Case cases[] = {
        {"0.93", "e8", false, true}, {"0.93", nullptr, false, true},
        {"0.93", "e9", true, true},  {"0.93", "f4.9", true, false},
        {"0.93", "f5", true, false}, {"3.0", nullptr, true, false},
        {"3.0", "a1", true, false},
    };
    for (const Case& c : cases) {
        // A null release must be replaced here, as adding a null character pointer to a
        // std::string is undefined.
        SCOPED_TRACE(std::string(c.version) + " " + (c.release ? c.release : "(none)"));
        auto config = Open();
        std::string text = std::string("[Version]\r\nVersion=") + c.version + "\r\n";
        if (c.release)
            text += std::string("Release=") + c.release + "\r\n";
        // The schedule carries both idle keys with different values to show which one is used:
        // IdleMinutes=3 gives 180 under the minutes rule, otherwise IdleTime=7 is taken as it
        // stands.
        text += "[Server Properties]\r\nSMTPPort=1025\r\nHTTPPort=1080\r\n"
                "[RAS Properties]\r\nRASDisconnectTime=2\r\nRASForceDisconnectTime=30\r\n"
                "RASSchedules=1\r\n[Schedule0]\r\nIdleTime=7\r\nIdleMinutes=3\r\n";
        // Read before the import, to give the expected ports for the releases whose port keys are
        // ignored.
        const auto before = config->Settings();
        config->ImportFromINIFile(WriteFile("old.ini", text));
        const auto s = config->Settings();
        EXPECT_EQ(s->m_SMTPPort, c.portsRead ? 1025 : before->m_SMTPPort);
        EXPECT_EQ(s->m_HTTPPort, c.portsRead ? 1080 : before->m_HTTPPort);
        EXPECT_EQ(s->m_RASDisconnectTime, c.minutes ? 120 : 2);
        EXPECT_EQ(s->m_RASForceDisconnectTime, c.minutes ? 1800 : 30);
        config->WithObjects([&c](const TConfigObjects& o) {
            ASSERT_EQ(o.m_RASSchedules.size(), 1u);
            EXPECT_EQ(o.m_RASSchedules[0]->m_IdleTime, c.minutes ? 180 : 7);
        });
    }
}

TEST_F(ConfigExportTest, ReadingRulesOfTheServerSection) {
    auto config = Open();
    // None of these values occurs in the file, so a kept value can be told from one that was read
    // or emptied.
    config->ChangeSettings([](TServerSettings& s) {
        s.m_LoggingLevel = 5;
        s.m_TimeHost = "before";
        s.m_RemoteSMTP = "relay.before";
    });
    // A missing AutoHTTP reads true; a bad integer keeps its value; a missing text reads
    // empty; a missing section changes nothing.
    config->ImportFromINIFile(
        WriteFile("rules.ini", "[Server Properties]\r\nAutoSMTP=1\r\nAutoNNTP=0\r\nAutoPOP3=0\r\n"
                               "AutoFinger=0\r\nAutoLog=0\r\nAutoKA9Q=0\r\nLoggingLevel=x7\r\n"));
    const auto s = config->Settings();
    // 0x41 is 0x01 + 0x40: one bit from AutoSMTP=1 and one from the absent AutoHTTP. The other
    // five flags are in the file as 0.
    EXPECT_EQ(s->m_AutoStart, 0x41);
    EXPECT_EQ(s->m_LoggingLevel, 5);
    EXPECT_EQ(s->m_TimeHost, "");
    // Kept although TimeHost was emptied, because the section that holds this key is absent as a
    // whole.
    EXPECT_EQ(s->m_RemoteSMTP, "relay.before");
}

TEST_F(ConfigExportTest, NoMailslotsUntilTheNextStartMakesTheServersAgain) {
    {
        auto config = Open();
        Fill(*config);
        config->ImportFromINIFile(WriteFile("empty.ini", "[Inbox Properties]\r\nUsers=0\r\n"));
        EXPECT_TRUE(config->MailslotNames().empty());
        // Has to happen before the scope ends: the second configuration sees what was stored, and
        // the scope makes sure that the first one is gone by then.
        ASSERT_TRUE(config->Save());
    }
    EXPECT_TRUE(m_db.Exists(TConfigMailslot::StoreName("carol"))) << "its file stays on disk";
    auto config = Open();
    EXPECT_EQ(config->MailslotNames(), (std::vector<std::string>{"mailserver", "newsserver"}));
}

TEST_F(ConfigExportTest, AMailGroupNamingAnAncestorAsAChildImportsWithoutLooping) {
    auto config = Open();
    // Group 0 names 5, and 5 names both its parent 0 and itself. Following either reference would
    // recurse without end; the import drops both and keeps Sales as a group without children.
    config->ImportFromINIFile(WriteFile(
        "loop.ini", "[MailGroup0]\r\nName=Root\r\nChildren=1\r\nChildren0=5\r\n"
                    "[MailGroup5]\r\nName=Sales\r\nChildren=2\r\nChildren0=0\r\nChildren1=5\r\n"));
    const auto root = config->MailGroupRoot();
    ASSERT_EQ(root->Children().size(), 1u);
    EXPECT_EQ(root->Children()[0]->m_Name, "Sales");
    EXPECT_TRUE(root->Children()[0]->Children().empty());
}

TEST_F(ConfigExportTest, APasswordOfAnotherHostIsEmptyAndAPlainOneIsTaken) {
    auto config = Open();
    // Scrambled for a host other than the file's LocalHost, so it cannot be resolved and reads as
    // empty. The second password has no scrambled form and is taken literally.
    const std::string other = ScrambleINIPassword("secret", "other.example.org");
    config->ImportFromINIFile(WriteFile(
        "pw.ini", "[Server Properties]\r\nLocalHost=office.example.org\r\nAccessPassword=" + other +
                      "\r\nLogServicePassword=plain text\r\n"));
    EXPECT_EQ(config->Settings()->m_AccessPassword, "");
    EXPECT_EQ(config->Settings()->m_LogServicePassword, "plain text");
}

} // namespace
} // namespace vorlix::storage
