// aliases_test.cpp - the alias table: the file format's corner cases as a table (continuations,
// comments, short targets, quotes, includes read once, address files), expansion rules (first
// matching recipient only, no duplicate targets, chains only forward), IsAlias with character
// classes, the reload rules against a replaced clock, and readers that never see a half-loaded
// table while another thread reloads.
#include "mail/aliases.h"

#include "platform/clock.h"
#include "platform/stringlist.h"
#include "tests/mail/routertestsupport.h"
#include "tests/support/lines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vorlix::mail {
namespace {

using test::TTempDatabase;

using testsupport::Lines;

// Runs alias tables written to a temporary database through TAliasManager and checks what becomes
// of recipient lists. SetUp installs that database and the local host as process-wide settings, so
// TearDown has to put both back or later tests would see them. Tests write the file with
// WriteAliases first, then use a manager, which reads the file by itself at its first use. Expand
// hands over the recipients in order and returns the list as the manager left it.
class AliasTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_database = std::make_unique<storage::TAFSDatabase>(m_db.Path());
        storage::SetMessageDatabase(m_database.get());
        storage::DefaultMessageConfig().SetLocalHost(test::kHost);
    }
    void TearDown() override {
        storage::DefaultMessageConfig().SetLocalHost("localhost");
        // The global pointer is cleared here, while m_database still exists; the fixture's members
        // are destroyed only after TearDown.
        storage::SetMessageDatabase(nullptr);
    }
    void WriteAliases(const std::string& text, const std::string& name = "configuration\\aliases") {
        m_db.Write(name, text);
    }
    std::vector<std::string> Expand(TAliasManager& manager, const std::vector<std::string>& in) {
        platform::TStringList list;
        for (const auto& r : in)
            list.Add(r);
        manager.ExpandRecipients(list);
        return Lines(list);
    }

    // Declared before m_database because members are destroyed in reverse order: the database
    // object goes first, then the folder it was opened on.
    TTempDatabase m_db;
    std::unique_ptr<storage::TAFSDatabase> m_database;
};

TEST_F(AliasTest, FileFormatCases) {
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> recipients;
        // Order counts: a matched recipient is removed and its targets go to the end. With
        // {"team", "BOB"} and targets anna and bob, "team" goes, "BOB" stays in front, bob counts
        // as already listed whatever its case, and anna is appended.
        std::vector<std::string> expanded;
    };
    // Items are applied once each, in file order. "third" yields "first" only when the item for
    // "first" has already had its turn, so it stays; "head" becomes "middle" in time for the next
    // item to make it "tail". Sorting ignores case, which is why "anna" comes before "Smith,
    // John".
    const std::vector<Case> cases = {
        {"a comma before the continuation keeps the targets apart",
         "sales: anna, bob,\r\n\tcarl\r\n",
         {"sales"},
         {"anna", "bob", "carl"}},
        {"without the comma the continuation joins the last target",
         "sales: anna, bob\r\n\tcarl\r\n",
         {"sales"},
         {"anna", "bob \tcarl"}},
        {"a comment line does not end the entry",
         "sales: anna,\r\n# the north office\r\n\r\n carl\r\n",
         {"sales"},
         {"anna", "carl"}},
        {"targets of two characters or fewer are ignored",
         "sales: ab, x, anna\r\n",
         {"sales"},
         {"anna"}},
        {"quotes protect commas and are removed",
         "boss: \"Smith, John\" <js@example.net>, anna\r\n",
         {"boss"},
         {"anna", "Smith, John <js@example.net>"}},
        {"an entry without a colon is ignored",
         "nothing here\r\nsales: anna\r\n",
         {"nothing here", "sales"},
         {"nothing here", "anna"}},
        {"the alias is trimmed and lower-cased; the address may carry the local host",
         "  Sales  : anna\r\n",
         {"SALES@mail.example.org"},
         {"anna"}},
        {"a remote address of the same user part is no alias",
         "sales: anna\r\n",
         {"sales@elsewhere.example.com"},
         {"sales@elsewhere.example.com"}},
        {"targets come sorted and without duplicates",
         "team: zoe, Anna, anna, bob\r\n",
         {"team"},
         {"Anna", "bob", "zoe"}},
        {"a target already listed is not added again",
         "team: anna, bob\r\n",
         {"team", "BOB"},
         {"BOB", "anna"}},
        {"only the first recipient that matches a wildcard alias is replaced",
         "*@lists.example.org: keeper\r\n",
         {"a@lists.example.org", "b@lists.example.org"},
         {"b@lists.example.org", "keeper"}},
        {"a target that is an alias expands only through a later item",
         "first: second\r\nsecond: final\r\nthird: first\r\n",
         {"third"},
         {"first"}},
        {"a chain that runs forward expands",
         "head: middle\r\nmiddle: tail\r\n",
         {"head"},
         {"tail"}},
        {"the same alias twice: each item replaces one recipient",
         "dup: one1\r\ndup: two2\r\n",
         {"dup", "dup"},
         {"one1", "two2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAliases(c.file);
        // A new manager per case, since one that has just loaded would go on using the previous
        // case's table.
        TAliasManager manager;
        EXPECT_EQ(Expand(manager, c.recipients), c.expanded);
    }
}

TEST_F(AliasTest, IncludesAreReadOnceAndAddressFilesGiveTargets) {
    // Both files include themselves and each other, so without the read-once rule loading would
    // not end. The include of "more" stands before the sales line, which puts "support" at index
    // 0.
    WriteAliases("=aliases\r\n=more\r\nsales: :staff.txt, boss\r\n");
    m_db.Write("configuration\\more", "=aliases\r\n=more\r\nsupport: helpdesk\r\n");
    m_db.Write("configuration\\staff.txt", "anna@example.org\r\n  bob@example.org  \r\n\r\nx\r\n");
    TAliasManager manager;
    manager.Load();
    const auto items = manager.Items();
    ASSERT_EQ(items.size(), 2u) << "each file is read once, however often it is included";
    EXPECT_EQ(items[0].m_Alias, "support");
    // From the address file, the blank line and the one-character "x" give no target, and the
    // spaces around bob's address are trimmed.
    EXPECT_EQ(items[1].m_Targets,
              (std::vector<std::string>{"anna@example.org", "bob@example.org", "boss"}));
    EXPECT_TRUE(manager.IsAlias("support@mail.example.org"));
    EXPECT_FALSE(manager.IsAlias("support@example.com"));

    // Missing includes and address files are skipped; a name climbing out of the root too.
    WriteAliases("=absent\r\n=..\\..\\etc\\passwd\r\nx1: :gone.txt, :..\\..\\secret, real\r\n");
    // An explicit Load reads the file at once; a mere use would keep the fresh table.
    manager.Load();
    ASSERT_EQ(manager.Items().size(), 1u);
    EXPECT_EQ(manager.Items()[0].m_Targets, (std::vector<std::string>{"real"}));
}

TEST_F(AliasTest, IsAliasUsesCharacterClasses) {
    WriteAliases("staff$$: x@example.org\r\nroom%%: y@example.org\r\nsales: z@example.org\r\n");
    TAliasManager manager;
    // In an alias "$" stands for one letter and "%" for one digit, so "staff$$" takes "staffab"
    // but not "staff12", and "room%%" the reverse.
    EXPECT_TRUE(manager.IsAlias("staffab"));
    EXPECT_FALSE(manager.IsAlias("staff12"));
    EXPECT_TRUE(manager.IsAlias("room42"));
    EXPECT_FALSE(manager.IsAlias("roomab"));
    EXPECT_TRUE(manager.IsAlias("<Sales@Mail.Example.Org>"));
    EXPECT_FALSE(manager.IsAlias("nobody"));
}

TEST_F(AliasTest, ReloadRules) {
    platform::ManualClock clock(std::chrono::system_clock::now());
    platform::SetClockForTest(&clock);
    // Declared after the clock and so destroyed before it: the global clock pointer is reset
    // before the clock it points to is gone, even if the test leaves early.
    struct TRestore {
        ~TRestore() { platform::SetClockForTest(nullptr); }
    } restore;

    TAliasManager manager;
    // No file: no table, and the next use looks again.
    EXPECT_FALSE(manager.IsAlias("sales"));
    EXPECT_FALSE(manager.HasTable());
    WriteAliases("sales: anna\r\n");
    // The clock has not moved; having no table is reason enough to look for the file.
    EXPECT_TRUE(manager.IsAlias("sales")) << "a file that appears is read at the next use";

    // A fresh table is not read again; an old one is.
    WriteAliases("support: bob\r\n");
    clock.Advance(std::chrono::minutes(9));
    EXPECT_TRUE(manager.IsAlias("sales"));
    EXPECT_FALSE(manager.IsAlias("support"));
    // Now 11 minutes since the load, against 9 at the checks above, so the age limit lies between
    // the two. The new table replaces the old one rather than adding to it, hence "sales" is gone.
    clock.Advance(std::chrono::minutes(2));
    EXPECT_TRUE(manager.IsAlias("support"));
    EXPECT_FALSE(manager.IsAlias("sales"));

    // A file that goes keeps the old table; it is looked for at every use.
    platform::DeleteFile(m_db.File("configuration\\aliases"));
    clock.Advance(std::chrono::minutes(11));
    EXPECT_TRUE(manager.IsAlias("support"));
    WriteAliases("sales: anna\r\n");
    // No time has passed since the last check, yet the file is read: the failed reload left the
    // old table due for another try.
    EXPECT_TRUE(manager.IsAlias("sales"));
}

TEST_F(AliasTest, ReadersNeverSeeAHalfLoadedTable) {
    std::string file;
    // The readers ask for entry 299, the last one, and entry 150, so a table still being filled
    // would show up as a miss.
    for (int i = 0; i < 300; ++i)
        file += "alias" + std::to_string(i) + ": target" + std::to_string(i) + "@example.org\r\n";
    WriteAliases(file);
    TAliasManager manager;
    manager.Load();
    std::atomic<bool> stop{false};
    std::atomic<int> misses{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop.load()) {
                if (!manager.IsAlias("alias299"))
                    ++misses;
                platform::TStringList list;
                list.Add("alias150");
                manager.ExpandRecipients(list);
                // Misses are counted in an atomic and checked once, after the threads have ended.
                if (list.GetCount() != 1 || list.Get(0) != "target150@example.org")
                    ++misses;
            }
        });
    // The file stays the same through these 40 reloads, so each complete table gives the same
    // answers.
    for (int i = 0; i < 40; ++i)
        manager.Load();
    // Must come before the joins, as the readers loop until they see it.
    stop = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(misses.load(), 0);
}

} // namespace
} // namespace vorlix::mail
