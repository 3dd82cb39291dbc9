// Users, finger entries, the network-synchronisation grid and crawler jobs: the newsgroup
// masks and preferences of a user and the mailslots it owns, the INI forms of finger entries
// and of the grid, the grid's answer for a time of the week in two time zones, and which
// addresses a crawler job takes.
#include "storage/configuser.h"

#include "storage/config.h"
#include "storage/configini.h"
#include "storage/dates.h"
#include "storage/extini.h"

#include "platform/clock.h"
#include "tests/storage/mailslottestsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace vorlix::storage {
namespace {

using mailslottest::ConfigFixture;
using testsupport::TTempDatabase;

// ---- Users -------------------------------------------------------------------------------------

TEST(ConfigUser, NewsgroupMasks) {
    // The masks are read in list order, and a leading ~ takes groups out again. comp.secret.x
    // matches comp.* first and ~comp.secret.* after it, so the answer is no.
    TConfigUser user;
    user.m_ReadGroups = {"comp.*", "office.*", "~comp.secret.*"};
    user.m_PostGroups = {"office.*"};
    struct Case {
        const char* group;
        bool read;
        bool post;
    };
    // Group names match ignoring case. A group that no mask matches is refused, and so is the
    // empty name. office.chat is the one row that both lists admit.
    const Case cases[] = {
        {"comp.lang.c", true, false}, {"COMP.Lang.C", true, false}, {"comp.secret.x", false, false},
        {"office.chat", true, true},  {"alt.test", false, false},   {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        EXPECT_EQ(user.CanReadNewsgroup(c.group), c.read);
        EXPECT_EQ(user.CanPostNewsgroup(c.group), c.post);
    }
    // A newly created user may read and post in any group, so a refusal has to come from masks set
    // later. The guest differs from a new user in being refused posting.
    const TConfigUser fresh;
    EXPECT_TRUE(fresh.CanReadNewsgroup("any.group"));
    EXPECT_TRUE(fresh.CanPostNewsgroup("any.group"));
    EXPECT_FALSE(TConfigUser::CreateGuest().CanPostNewsgroup("any.group"));
}

TEST(ConfigUser, PreferencesByPath) {
    TConfigUser user;
    // An entry without = reads as an empty value, so GetProperty gives the same answer for "flag"
    // as for a key that is absent.
    user.m_Prefs = {"Theme=dark", "flag"};
    EXPECT_EQ(user.GetProperty("prefs/theme"), "dark") << "stored keys compare ignoring case";
    EXPECT_EQ(user.GetProperty("PREFS/THEME"), "dark");
    EXPECT_EQ(user.GetProperty("prefs/flag"), "");
    EXPECT_EQ(user.GetProperty("prefs/missing"), "");
    EXPECT_EQ(user.GetProperty("other/theme"), "") << "only the prefs root";
    EXPECT_EQ(user.GetProperty("prefs"), "");
    EXPECT_EQ(user.GetProperty("theme"), "");

    user.SetProperty("Prefs/Lang", "en");
    EXPECT_EQ(user.GetProperty("prefs/LANG"), "en");
    // The key is found ignoring case and written back in lower case at its old position, so
    // "Theme=dark" becomes the first entry "theme=light=bright". The second = belongs to the
    // value.
    user.SetProperty("prefs/theme", "light=bright");
    EXPECT_EQ(user.GetProperty("prefs/theme"), "light=bright") << "the value after the first =";
    // The next three calls must leave the list alone: a root other than prefs, a key containing =,
    // which would be split at the wrong place when read back, and a key containing a line break.
    user.SetProperty("other/lang", "de");
    user.SetProperty("prefs/a=b", "x");
    user.SetProperty("prefs/a\r\nb", "x");
    // A line break in a value is accepted, but CR and LF each turn into a space, hence the two
    // spaces in the expected entry. The text after the break therefore stays part of note and
    // cannot act as a theme entry of its own.
    user.SetProperty("prefs/note", "one\r\ntheme=evil");
    EXPECT_EQ(user.m_Prefs,
              (TConfigLines{"theme=light=bright", "flag", "lang=en", "note=one  theme=evil"}))
        << "replaced in place, added at the end, nothing for refused paths";
    // Setting an empty value removes the entry, again ignoring case. Doing so for a key that is
    // not there changes nothing, and an empty value is not stored as "nothing=".
    user.SetProperty("prefs/THEME", "");
    user.SetProperty("prefs/nothing", "");
    EXPECT_EQ(user.m_Prefs, (TConfigLines{"flag", "lang=en", "note=one  theme=evil"}));
}

class ConfigUsers : public ConfigFixture {};

TEST_F(ConfigUsers, CountOwnedMailslotsByKind) {
    auto user = std::make_shared<TConfigUser>();
    m_config->AddUser(user);
    // An id that is certain to differ from the user's own, so box3 has the right kind but the
    // wrong owner.
    const std::int32_t other = user->m_Id + 1;
    struct Slot {
        const char* name;
        std::int32_t kind;
        std::int32_t owner;
    };
    const Slot slots[] = {
        {"box1", TConfigMailslot::kMailbox, user->m_Id},
        {"box2", TConfigMailslot::kMailbox, user->m_Id},
        {"box3", TConfigMailslot::kMailbox, other},
        {"list1", TConfigMailslot::kMailingList, user->m_Id},
        {"arch1", TConfigMailslot::kArchive, 0},
    };
    for (const Slot& s : slots) {
        auto slot = Add(s.name, s.kind);
        // The owner is written under the mailslot's own lock, which is released at the end of each
        // pass, before the counting starts.
        std::lock_guard lock(slot->m_Lock);
        slot->m_UserOwner = s.owner;
    }
    EXPECT_EQ(user->CountOwnedMailslots(*m_config, TConfigMailslot::kMailbox), 2);
    EXPECT_EQ(user->CountOwnedMailslots(*m_config, TConfigMailslot::kMailingList), 1);
    EXPECT_EQ(user->CountOwnedMailslots(*m_config, TConfigMailslot::kArchive), 0);
    // The count follows the mailslots that exist now: with box1 gone, box2 is the one mailbox left
    // to this user.
    m_config->DeleteMailslot("box1");
    EXPECT_EQ(user->CountOwnedMailslots(*m_config, TConfigMailslot::kMailbox), 1);
}

// A session keeps a copy and reads preferences while the console changes the user; both go
// through the configuration lock (run under the sanitizers).
TEST_F(ConfigUsers, PreferencesThroughTheConfigurationFromSeveralThreads) {
    auto user = std::make_shared<TConfigUser>();
    // All privileges are set here so that the zero expected in the copies below shows that
    // CopyUser leaves them out, not that there were none to copy.
    user->m_Privileges = kPrivAll;
    m_config->AddUser(user);
    // Adding the user is a change as well. Without this save, the check after the first
    // SetUserProperty could not tell which of the two left the configuration unsaved.
    ASSERT_TRUE(m_config->Save());
    m_config->SetUserProperty(*user, "prefs/lang", "en");
    EXPECT_FALSE(m_config->Saved()) << "a change marks the configuration changed";
    ASSERT_TRUE(m_config->Save());
    // Neither call alters the list: the first writes the value already there, the second names a
    // refused path. Saved() must therefore stay true.
    m_config->SetUserProperty(*user, "prefs/lang", "en");
    m_config->SetUserProperty(*user, "other/x", "y");
    EXPECT_TRUE(m_config->Saved()) << "no change, nothing to save";

    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    // prefs/lang is already "en" when the readers start, so they may see "en" or "de" but never an
    // empty value, which would mean a read in the middle of a replacement.
    for (int t = 0; t < 2; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                const std::string lang = m_config->GetUserProperty(*user, "prefs/lang");
                EXPECT_TRUE(lang == "en" || lang == "de") << lang;
                const TConfigUser copy = m_config->CopyUser(*user);
                EXPECT_EQ(copy.m_Privileges, 0);
                EXPECT_TRUE(copy.CanReadNewsgroup("comp.lang.c"));
            }
        });
    // Even passes write "de" and odd ones "en", so the last pass, 299, leaves "en" for the check
    // after the join. The keys k0 to k6 are removed when i divides by 3 and set otherwise: k0 is
    // removed at 0, set at 7 and 14, and removed at 21. The list thus grows and shrinks while the
    // readers use it.
    for (int i = 0; i < 300; ++i) {
        m_config->SetUserProperty(*user, "prefs/lang", i % 2 ? "en" : "de");
        m_config->SetUserProperty(*user, "prefs/k" + std::to_string(i % 7), i % 3 ? "v" : "");
    }
    // The flag must be set before joining, because the readers loop until they see it.
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(m_config->GetUserProperty(*user, "prefs/lang"), "en");
}

// ---- Finger entries ----------------------------------------------------------------------------

TEST(ConfigFingerIni, RoundTripOfTheFourKeys) {
    TTempDatabase db;
    TConfigFinger finger("who@example.org");
    // Automatic and RecordChanges get the opposite of their creation values, so reading them back
    // correctly proves that the keys were used. The last finger time and size are filled in to
    // show that they are not exported.
    finger.m_Automatic = false;
    finger.m_RecordChanges = true;
    finger.m_AutoDisplay = false;
    finger.m_LastFinger = EncodeDate(2022, 6, 1);
    finger.m_LastSize = 512;
    {
        TConfigINI ini(db.File("export.ini"));
        finger.SaveToINI("Finger0", ini);
        ini.UpdateFile();
    }
    EXPECT_EQ(db.Read("export.ini"),
              "[Finger0]\r\nAccount=who@example.org\r\nAutomatic=0\r\nRecordChanges=1\r\n"
              "AutoDisplay=0\r\n\r\n");
    // A second object reads the file from disk, so the values cannot come from the memory of the
    // one that wrote it.
    TConfigINI ini(db.File("export.ini"));
    const auto back = TConfigFinger::CreateFromINI("Finger0", ini);
    EXPECT_EQ(back->m_Account, "who@example.org");
    EXPECT_FALSE(back->m_Automatic);
    EXPECT_TRUE(back->m_RecordChanges);
    EXPECT_FALSE(back->m_AutoDisplay);
    EXPECT_EQ(back->m_LastFinger, 0.0);
    EXPECT_EQ(back->m_LastSize, 0);

    const auto missing = TConfigFinger::CreateFromINI("Finger9", ini);
    EXPECT_EQ(missing->m_Account, "");
    EXPECT_TRUE(missing->m_Automatic) << "a missing section keeps the creation values";
    EXPECT_FALSE(missing->m_RecordChanges);
}

// ---- The network-synchronisation grid ----------------------------------------------------------

TEST(ConfigNetworkSyncIni, HexFormAndItsLength) {
    TTempDatabase db;
    TConfigNetworkSync grid;
    // SetSlot takes the bit first and the hour second. There is one 32-bit word for each hour, and
    // bits 0 to 27 hold the weekday times 4 plus the quarter. These calls cover both ends of the
    // grid and, with bit 9 of hour 7, Tuesday 07:15 to 07:29.
    grid.SetSlot(0, 0, true);
    grid.SetSlot(27, 23, true);
    grid.SetSlot(9, 7, true);
    {
        TConfigINI ini(db.File("export.ini"));
        grid.SaveToINI("Network", ini);
        ini.UpdateFile();
    }
    TConfigINI ini(db.File("export.ini"));
    const std::string hex = ini.ReadString("Network", "NetworkSync", "");
    // 24 words of 4 bytes at two hex digits a byte make 192 characters, so word n starts at
    // character 8 * n. Bit 9 is 0x00000200, which is written low byte first as 00020000.
    ASSERT_EQ(hex.size(), 192u);
    EXPECT_EQ(hex.substr(0, 8), "01000000") << "word 0 first, little-endian";
    EXPECT_EQ(hex.substr(7 * 8, 8), "00020000") << "bit 9 of word 7";
    EXPECT_EQ(hex.substr(184), "00000008") << "bit 27 of word 23";
    EXPECT_EQ(TConfigNetworkSync::CreateFromINI("Network", ini)->m_Grid, grid.m_Grid);

    struct Case {
        std::string value;
        bool read;
    };
    // Spaces around the value are tolerated, but the digits must number exactly 192. One byte
    // fewer or more, or an empty value, leaves the grid as created instead of filling part of it.
    const Case cases[] = {
        {hex, true}, {"  " + hex + " ", true}, {hex.substr(2), false}, {hex + "00", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.size());
        ini.WriteString("Other", "NetworkSync", c.value);
        const auto back = TConfigNetworkSync::CreateFromINI("Other", ini);
        EXPECT_EQ(back->m_Grid, c.read ? grid.m_Grid : TConfigNetworkSync().m_Grid);
    }
}

// Runs each test under one time zone.
class NetworkSyncTime : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // The old value is copied into a string because setenv may invalidate the pointer from
        // getenv. m_hadTz keeps an unset TZ apart from an empty one, so that TearDown can restore
        // either.
        const char* old = std::getenv("TZ");
        m_hadTz = old != nullptr;
        m_oldTz = old ? old : "";
        setenv("TZ", GetParam(), 1);
        tzset();
    }
    void TearDown() override {
        platform::SetClockForTest(nullptr);
        if (m_hadTz)
            setenv("TZ", m_oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    bool m_hadTz = false;
    std::string m_oldTz;
};

TEST_P(NetworkSyncTime, QuarterHourOfTheWeek) {
    struct Case {
        TDateTime when;
        int bit;
        int hour;
    };
    // 7 January 2024 is a Sunday.
    const Case cases[] = {
        {EncodeDate(2024, 1, 7), 0, 0},
        {EncodeDate(2024, 1, 13) + EncodeTime(23, 59, 59, 999), 27, 23},
        {EncodeDate(2024, 1, 10) + EncodeTime(10, 44, 0, 0), 14, 10},
        {EncodeDate(2024, 1, 10) + EncodeTime(10, 45, 0, 0), 15, 10},
        {EncodeDate(2024, 3, 31) + EncodeTime(1, 30, 0, 0), 2, 1},
    };
    // The bit is weekday * 4 + minute / 15, with Sunday as 0: Wednesday 10:44 gives 3 * 4 + 2 =
    // 14, and 10:45 gives 15. On 31 March 2024 London clocks skip 01:30, yet the expected slot is
    // still bit 2 of hour 1, so the time must be used as given, without a zone conversion.
    for (const Case& c : cases) {
        SCOPED_TRACE(FormatDateTimeDMY(c.when));
        TConfigNetworkSync only;
        only.SetSlot(c.bit, c.hour, true);
        EXPECT_TRUE(only.IsSyncTime(c.when));
        // The inverse grid catches an answer taken from any other slot: with everything else set,
        // the one cleared bit must still decide.
        TConfigNetworkSync allBut;
        allBut.m_Grid.fill(0xFFFFFFFFu);
        allBut.SetSlot(c.bit, c.hour, false);
        EXPECT_FALSE(allBut.IsSyncTime(c.when));
    }
}

// The cycle asks with the local time: 23:50 UTC on a Sunday in July is 00:50 on Monday in
// London.
TEST_P(NetworkSyncTime, TheConfigurationAsksWithLocalTime) {
    // The clock is declared before the configuration, so it outlives it while the configuration
    // may still ask for the time.
    platform::ManualClock clock(
        DateTimeToTimePoint(EncodeDate(2024, 7, 7) + EncodeTime(23, 50, 0, 0)));
    platform::SetClockForTest(&clock);
    TTempDatabase db;
    TConfig config(db.Path(), testsupport::QuietEnvironment());
    const bool london = std::string(GetParam()) == "Europe/London";
    config.WithObjects([](TConfigObjects& o) {
        o.m_NetworkSync->SetSlot(3, 23, true); // Sunday 23:45 - 23:59
    });
    // Under UTC it is still Sunday 23:50, bit 3 of hour 23. In London it is Monday 00:50, 1 * 4 +
    // 3 = bit 7 of hour 0, so both the day and the hour move and the two zones give opposite
    // answers for each slot.
    EXPECT_EQ(config.IsSyncTime(Now()), !london);
    config.WithObjects([](TConfigObjects& o) {
        o.m_NetworkSync->SetSlot(3, 23, false);
        o.m_NetworkSync->SetSlot(7, 0, true); // Monday 00:45 - 00:59
    });
    EXPECT_EQ(config.IsSyncTime(Now()), london);
}

INSTANTIATE_TEST_SUITE_P(Zones, NetworkSyncTime, ::testing::Values("UTC", "Europe/London"),
                         [](const auto& info) {
                             // Test names may not contain a slash, so "Europe/London" cannot be
                             // used as it stands.
                             return std::string(info.param) == "UTC" ? "UTC" : "London";
                         });

// ---- Crawler jobs ------------------------------------------------------------------------------

TEST(ConfigCrawler, AcceptsURL) {
    TConfigCrawler job;
    job.m_RootURL = "http://www.example.org/index.html";
    // The copy differs from the job in one option, so any row where the two answers differ is
    // decided by the host alone.
    TConfigCrawler wide = job;
    wide.m_CrawlOptions |= kCrawlOtherSites;
    struct Case {
        const char* url;
        bool own;
        bool wide;
    };
    // The host is compared whole and ignoring case, while scheme and port do not count. A longer
    // host that merely begins with the root's is another site. The .ZIP and .mov addresses are
    // refused even with other sites allowed, whereas a.zip?download=1 passes because the address
    // does not end in .zip.
    const Case cases[] = {
        {"http://www.example.org/docs/a.html", true, true},
        {"http://WWW.Example.ORG:8080/x", true, true},
        {"https://www.example.org", true, true},
        {"http://other.example.org/a.html", false, true},
        {"http://www.example.org.evil.test/", false, true},
        {"http://www.example.org/files/setup.ZIP", false, false},
        {"http://other.example.org/movie.mov", false, false},
        {"http://www.example.org/a.zip?download=1", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(job.AcceptsURL(c.url), c.own);
        EXPECT_EQ(wide.AcceptsURL(c.url), c.wide);
    }
    // Assigning the list replaces the masks a new job starts with. /private/a.html matches both
    // masks and the second decides; a.txt matches neither and is refused.
    job.m_URLMasks = {"*.html", "~*/private/*"};
    EXPECT_TRUE(job.AcceptsURL("http://www.example.org/a.HTML"));
    EXPECT_FALSE(job.AcceptsURL("http://www.example.org/private/a.html")) << "later masks win";
    EXPECT_FALSE(job.AcceptsURL("http://www.example.org/a.txt"));
}

TEST_F(ConfigUsers, CrawlerJobsByExactName) {
    m_config->WithObjects([](TConfigObjects& o) {
        auto job = std::make_shared<TConfigCrawler>();
        job->m_Name = "Web Crawler";
        job->m_RunningCount.Set(2);
        o.m_Crawlers.push_back(job);
    });
    // Unlike preference keys and newsgroup names, job names are compared with case.
    EXPECT_EQ(m_config->FindCrawler("web crawler"), nullptr);
    const auto job = m_config->FindCrawler("Web Crawler");
    ASSERT_TRUE(job);
    // The copy is made inside WithObjects and returned by value, so the checks afterwards work on
    // an object of their own.
    const TConfigCrawler copy = m_config->WithObjects(
        [&](const TConfigObjects&) { return TConfigCrawler::CreateCopy(*job); });
    EXPECT_EQ(copy.m_Name, "Web Crawler");
    EXPECT_EQ(copy.m_RunningCount.Get(), 2) << "the running count is copied";
    EXPECT_EQ(copy.m_URLMasks, job->m_URLMasks);
}

} // namespace
} // namespace vorlix::storage
