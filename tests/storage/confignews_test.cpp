// News hosts and newsgroups in their INI form, written to a real file and read back from it:
// every exported field survives, passwords come back only under the same LocalHost, and the
// values an import must interpret (the error byte, unreadable dates, a local group's
// OverrideDefaults, missing option keys, the defaults record) come out as they should.
#include "storage/confignews.h"

#include "storage/configini.h"
#include "storage/extini.h"

#include "tests/support/tempdatabase.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vorlix::storage {
namespace {

using testsupport::TTempDatabase;

// Each test fills an object, saves it through one TConfigINI and checks what a second one makes of
// the same file, or puts hand-written lines in that file and checks the import. The reading side
// gets kHost as LocalHost as well, since a stored password opens only under the name it was saved
// with; the round trip also imports once under another name. The fixture's temporary folder holds
// the one file that both sides share.
constexpr const char* kHost = "mail.example.org";

// A TDateTime is a day number plus a fraction of a day, so date and time are simply added.
// Milliseconds are zero because the INI text stops at whole seconds, and the tests compare the
// values exactly.
TDateTime At(int y, int mo, int d, int h, int mi, int s) {
    return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, 0);
}

// Writes through one INI object and reads through a fresh one on the same file, so that what
// is compared is what the file holds.
class NewsIni : public ::testing::Test {
protected:
    std::string Path() const { return m_db.File("export.ini"); }
    // The callback only changes the lines in memory; UpdateFile then writes them out, so a reader
    // opened after this call finds them in the file.
    void Write(const std::function<void(TConfigINI&)>& fill) {
        TConfigINI ini(Path());
        fill(ini);
        ini.UpdateFile();
    }
    // Bypasses TConfigINI, so a test can supply text that SaveToINI would not produce, such as an
    // impossible date.
    void WriteText(const std::string& text) { m_db.Write("export.ini", text); }

    TTempDatabase m_db;
};

TEST_F(NewsIni, NewsHostRoundTripKeepsEveryStoredField) {
    // The values differ from the creation values that the import test below expects, for instance
    // 4 threads against 2 and a frequency of 45 against 180. A number lost on the way therefore
    // shows.
    TConfigNewsHost host("news.example.org");
    host.m_Username = "reader";
    host.m_Password = "s3cret!~";
    host.m_Active = false;
    host.m_MaxThreads = 4;
    host.m_AuthType = 1;
    host.m_GroupList = false;
    host.m_Frequency = 45;
    host.m_LAN = true;
    host.m_Attempts = 3;
    host.m_Error = 2;
    host.m_LastCollection = At(2001, 3, 5, 14, 3, 9);
    host.m_LastAttempt = At(2024, 2, 29, 23, 59, 58);
    host.m_CollectionMethod = 2;
    // Set on the source so that the false found after the import proves the state was left behind.
    host.m_Collecting.Set(true);
    Write([&](TConfigINI& ini) { host.SaveToINI("NewsHost0", ini, kHost); });

    TConfigINI ini(Path());
    // Reads the raw value, before any decoding. The leading "~" marks the stored form; an import
    // takes a value without it literally.
    const std::string stored = ini.ReadString("NewsHost0", "Password", "");
    EXPECT_EQ(stored.front(), '~');
    EXPECT_EQ(stored.find("s3cret"), std::string::npos) << "not in the clear";
    const auto back = TConfigNewsHost::CreateFromINI("NewsHost0", ini, kHost);
    // The comparison runs through the StreamItems table, so a field added to that table is covered
    // here without a change to this test.
    EXPECT_EQ(ItemImages(*back, TConfigNewsHost::StreamItems()),
              ItemImages(host, TConfigNewsHost::StreamItems()));
    EXPECT_FALSE(back->m_Collecting.Get()) << "never stored";
    EXPECT_EQ(TConfigNewsHost::CreateFromINI("NewsHost0", ini, "other.example.org")->m_Password, "")
        << "another server does not get the password";
}

TEST_F(NewsIni, NewsHostImportReadsEachKeyOverTheCreationValues) {
    struct Case {
        const char* lines;
        std::function<void(const TConfigNewsHost&)> check;
    };
    // Error is cut to its low byte: 258 is 0x102 and gives 2, and -1 gives 0xFF, which is 255.
    // Text that is no number gives 0 here, whereas MaxThreads and Frequency keep their creation
    // values in that case.
    const Case cases[] = {
        {"Error=258\r\n", [](const auto& h) { EXPECT_EQ(h.m_Error, 2); }},
        {"Error=-1\r\n", [](const auto& h) { EXPECT_EQ(h.m_Error, 255); }},
        {"Error=x\r\n", [](const auto& h) { EXPECT_EQ(h.m_Error, 0); }},
        {"LastAttempt=31/02/2024 10:00:00\r\nLastCollection=yesterday\r\n",
         [](const auto& h) {
             EXPECT_EQ(h.m_LastAttempt, 0.0) << "an impossible date keeps the value";
             EXPECT_EQ(h.m_LastCollection, 0.0);
         }},
        {"LastCollection=05/03/2001 14:03:09\r\n",
         [](const auto& h) { EXPECT_EQ(h.m_LastCollection, At(2001, 3, 5, 14, 3, 9)); }},
        {"MaxThreads=many\r\nFrequency=\r\n",
         [](const auto& h) {
             EXPECT_EQ(h.m_MaxThreads, 2) << "not a number: the creation value stays";
             EXPECT_EQ(h.m_Frequency, 180);
         }},
        {"Password=plain\r\nActive=0\r\n",
         [](const auto& h) {
             EXPECT_EQ(h.m_Password, "plain") << "a password without the form is taken as it is";
             EXPECT_FALSE(h.m_Active);
         }},
        {"",
         [](const auto& h) {
             EXPECT_EQ(h.m_Name, "");
             // Booleans do not fall back to a creation value: without its key a flag comes out
             // true, so a hand-written section has to say 0 to turn one off.
             EXPECT_TRUE(h.m_Active) << "a missing boolean reads true";
             EXPECT_TRUE(h.m_LAN);
             EXPECT_EQ(h.m_Attempts, 10);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        // The Username line is in each case, so the section exists and has content even when the
        // case adds no lines.
        WriteText(std::string("[NewsHost0]\r\nUsername=u\r\n") + c.lines);
        TConfigINI ini(Path());
        // The imported object is a temporary that lives until the whole statement ends, so the
        // reference passed to check stays valid during the call.
        c.check(*TConfigNewsHost::CreateFromINI("NewsHost0", ini, kHost));
    }
}

TEST_F(NewsIni, NewsgroupRoundTripAndWhatIsNotExported) {
    TConfigNewsgroup group("comp.lang.c");
    group.m_NewsHost = "news.example.org";
    group.m_OverrideDefaults = true;
    group.m_SubscriptionActive = false;
    group.m_CutoffAge = 7;
    group.m_CutoffSize = 500;
    group.m_StorageTime = 90;
    group.m_LastNumber = 1234;
    // The second gateway contains a space and a "=", the character that also parts key from value
    // in an INI line, so the value must survive being split at the first one.
    group.m_NGMailGateways = {"a@example.org", "b@example.org Subject=x"};
    group.m_Filter = "(Any) From = *spam*";
    // The options leave as one NG key for each bit and not as a number: a set bit is written as 1
    // and, as NGLocalGroup shows below, a clear one as 0.
    group.m_Options = kNGEnablePosting | kNGEnableNewsToMailGW | kNGLocalPostingOnly;
    group.m_Priority = 5;
    group.m_ServerNumber = 998877;
    group.m_LastCollection = At(2020, 1, 2, 3, 4, 5);
    group.m_LastNewsExpiry = At(2020, 1, 3, 3, 4, 5);
    group.m_Created = At(1999, 9, 9, 9, 9, 9);
    Write([&](TConfigINI& ini) { group.SaveToINI("Newsgroup0", ini); });

    TConfigINI ini(Path());
    const platform::TStringList* lines = ini.FindSection("Newsgroup0");
    ASSERT_TRUE(lines);
    for (const char* key : {"LastCollection", "LastNewsExpiry", "Created", "Options"})
        EXPECT_LT(lines->IndexOfName(key), 0) << key << " is not exported";
    EXPECT_EQ(ini.ReadString("Newsgroup0", "NGEnableNewsToMailGW", ""), "1");
    EXPECT_EQ(ini.ReadString("Newsgroup0", "NGLocalGroup", ""), "0");

    const auto back = TConfigNewsgroup::CreateFromINI("Newsgroup0", ini, nullptr);
    for (const auto& item : TConfigNewsgroup::StreamItems()) {
        // Items without an INI key belong to the stream form alone and cannot come back from this
        // file.
        if (item.IniKey() == nullptr)
            continue;
        SCOPED_TRACE(item.m_Name);
        // A table of one item compares a single field, so a failure names it through the trace.
        EXPECT_EQ(ItemImages(*back, TItemTable<TConfigNewsgroup>{item}),
                  ItemImages(group, TItemTable<TConfigNewsgroup>{item}));
    }
    // The number has no key of its own; the import puts it together again from the separate NG
    // keys.
    EXPECT_EQ(back->m_Options, group.m_Options);
    EXPECT_EQ(back->m_LastCollection, EncodeDate(1980, 1, 1)) << "a new group's own value";
    EXPECT_EQ(back->m_LastNewsExpiry, 0.0);
    EXPECT_NE(back->m_Created, group.m_Created);
}

TEST_F(NewsIni, LocalGroupComesBackWithItsOwnSettings) {
    TConfigNewsgroup local("office.chat");
    // m_OverrideDefaults is never set here. The 1 found in the file, and the true after the
    // import, follow from the local-group option alone.
    local.SetOption(kNGLocalGroup, true);
    TConfigNewsgroup plain("comp.misc");
    Write([&](TConfigINI& ini) {
        local.SaveToINI("Newsgroup0", ini);
        plain.SaveToINI("Newsgroup1", ini);
    });
    TConfigINI ini(Path());
    EXPECT_EQ(ini.ReadString("Newsgroup0", "OverrideDefaults", ""), "1");
    EXPECT_EQ(ini.ReadString("Newsgroup1", "OverrideDefaults", ""), "0");
    const auto back = TConfigNewsgroup::CreateFromINI("Newsgroup0", ini, nullptr);
    EXPECT_TRUE(back->m_OverrideDefaults);
    EXPECT_TRUE(back->HasOption(kNGLocalGroup));
    EXPECT_FALSE(TConfigNewsgroup::CreateFromINI("Newsgroup1", ini, nullptr)->m_OverrideDefaults);
}

TEST_F(NewsIni, NewsgroupImportStartsFromTheDefaultsRecord) {
    TConfigNewsgroup defaults;
    defaults.m_CutoffAge = 9;
    defaults.m_StorageTime = 60;
    defaults.m_Priority = 4;
    // Posting is on in the defaults record but has no key in the file, while mail-to-news has one
    // with 1. The result must hold mail-to-news alone, so options start from nothing, not from the
    // defaults.
    defaults.m_Options = kNGEnablePosting | kNGEnableMailToNewsGW;
    defaults.m_Filter = "(All) Subject = *";
    WriteText("[Newsgroup0]\r\nName=alt.test\r\nStorageTime=14\r\nNGEnableMailToNewsGW=1\r\n"
              "NGLocalPostingOnly=0\r\n");
    TConfigINI ini(Path());
    const auto group = TConfigNewsgroup::CreateFromINI("Newsgroup0", ini, &defaults);
    EXPECT_EQ(group->m_Name, "alt.test");
    EXPECT_EQ(group->m_CutoffAge, 9) << "a missing number keeps the defaults record's";
    EXPECT_EQ(group->m_Priority, 4);
    EXPECT_EQ(group->m_StorageTime, 14);
    EXPECT_EQ(group->m_Options, kNGEnableMailToNewsGW) << "missing option keys are off";
    EXPECT_EQ(group->m_Filter, "") << "a missing text reads empty";
    EXPECT_EQ(group->m_LastNumber, 1);

    // The same section without a defaults record: the missing numbers now fall back to a new
    // group's own values, 30 and 2 instead of 9 and 4.
    const auto plain = TConfigNewsgroup::CreateFromINI("Newsgroup0", ini, nullptr);
    EXPECT_EQ(plain->m_CutoffAge, 30);
    EXPECT_EQ(plain->m_Priority, 2);
}

} // namespace
} // namespace vorlix::storage
