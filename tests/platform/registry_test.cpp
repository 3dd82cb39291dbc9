/*
 * Checks the file-backed registry through TRegistry handles. The fixture gives every test a
 * temporary folder of its own, and handles opened on it reach one store, so what one handle writes
 * is checked through a later handle, after a change by a second process or from several threads. A
 * handle works on a current key: values are read and written there, and a path is taken from there
 * unless it starts with a backslash. Failure is checked in both its forms, a false or empty result
 * and an ERegistryException. The last test needs no store and checks how the registry folder is
 * chosen.
 */
#include "platform/files.h"
#include "platform/registry.h"
#include "tests/platform/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

using namespace vorlix::platform;
using vorlix::platform::test::TempDir;

namespace {

class Registry : public ::testing::Test {
protected:
    // Not created here: the store makes the folder when something is first written, which lets a
    // test check the permissions it gets.
    std::string Folder() const { return m_dir / "registry"; }
    TRegistry Open(TRootKey root = HKEY_LOCAL_MACHINE) const {
        return TRegistry(TRegistryStore::ForFolder(Folder()), root);
    }
    TempDir m_dir;
};

std::vector<std::uint8_t> AllBytes() {
    std::vector<std::uint8_t> bytes;
    // Runs from 255 down to 0, so each possible byte occurs once, the zero byte last.
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<std::uint8_t>(255 - i));
    return bytes;
}

} // namespace

TEST_F(Registry, ValuesSurviveARestart) {
    // The length 22 counts the 21 characters and the literal's closing zero byte, so the value
    // ends in a NUL. With the quotes, percent sign, line break, control byte and non-ASCII byte,
    // it shows that the file format escapes its text without loss.
    const std::string awkward = std::string("C:\\Vorlix \"db\"%20\r\n\x01\xE9", 22);
    {
        TRegistry registry = Open();
        ASSERT_TRUE(registry.OpenKey(kProductKey, true));
        registry.WriteString("DatabasePath", awkward);
        registry.WriteInteger("Status", -2);
        registry.WriteBool("HideTrayIcon", true);
        registry.WriteBinaryData("State", AllBytes());
        // A binary value of no bytes is still a value: its type reads back as Binary, while a
        // missing one would give None.
        registry.WriteBinaryData("Empty", nullptr, 0);
        registry.WriteString("", "default value");
    }
    // Nothing holds the store any more: the next one reads the files afresh.
    TRegistry registry = Open();
    ASSERT_TRUE(registry.OpenKeyReadOnly(kProductKey));
    EXPECT_EQ(registry.ReadString("DatabasePath"), awkward);
    EXPECT_EQ(registry.ReadInteger("Status"), -2);
    // ReadInteger and ReadDWord see the same 32 bits: -2 signed is 0xFFFFFFFE unsigned.
    EXPECT_EQ(registry.ReadDWord("Status"), 0xFFFFFFFEu);
    EXPECT_TRUE(registry.ReadBool("HideTrayIcon"));
    EXPECT_EQ(registry.ReadBinaryData("State"), AllBytes());
    EXPECT_EQ(registry.GetDataType("Empty"), TRegDataType::Binary);
    EXPECT_TRUE(registry.ReadBinaryData("Empty").empty());
    EXPECT_EQ(registry.ReadString(""), "default value");
    EXPECT_EQ(registry.GetDataSize("Status"), 4);
    // Names come back in the order they were first written, also after the reload, and not sorted.
    EXPECT_EQ(
        registry.GetValueNames(),
        (std::vector<std::string>{"DatabasePath", "Status", "HideTrayIcon", "State", "Empty", ""}));
    // The other roots are apart.
    TRegistry user = Open(HKEY_CURRENT_USER);
    EXPECT_FALSE(user.KeyExists(kProductKey));
}

TEST_F(Registry, NamesCompareWithoutCaseAndKeepTheirCase) {
    TRegistry registry = Open();
    ASSERT_TRUE(registry.OpenKey("Software\\Falmere Technologies\\Vorlix!\\PlugIns", true));
    registry.WriteString("MyScript", "a");
    registry.WriteString("MYSCRIPT", "b"); // the same value
    // The second write replaced the data only: the name keeps the spelling of the first write.
    EXPECT_EQ(registry.GetValueNames(), std::vector<std::string>{"MyScript"});
    EXPECT_EQ(registry.ReadString("myscript"), "b");
    // Without this, the next path, which has no leading backslash, would be looked up below
    // PlugIns.
    registry.CloseKey();

    ASSERT_TRUE(registry.OpenKey("SOFTWARE\\falmere technologies\\VORLIX!", false));
    // The path is reported as the key was created, not as this call spelled it.
    EXPECT_EQ(registry.CurrentPath(), "Software\\Falmere Technologies\\Vorlix!");
    EXPECT_EQ(registry.GetKeyNames(), std::vector<std::string>{"PlugIns"});
    ASSERT_TRUE(registry.OpenKey("plugins", false)); // relative to the current key
    EXPECT_EQ(registry.CurrentPath(), "Software\\Falmere Technologies\\Vorlix!\\PlugIns");
    // The leading backslash makes the path start at the root although PlugIns is the open key.
    EXPECT_TRUE(registry.KeyExists("\\software\\FALMERE TECHNOLOGIES"));
    // With false as second argument a missing key is not created, and the call reports failure.
    EXPECT_FALSE(registry.OpenKey("\\Software\\Other", false));
}

TEST_F(Registry, EnumeratesAndDeletesKeysWithTheirSubkeys) {
    TRegistry registry = Open(HKEY_USERS);
    // None of the parent keys exist yet: one call makes the whole chain.
    ASSERT_TRUE(registry.CreateKey(
        "\\.Default\\AppEvents\\Schemes\\Apps\\.Default\\Vorlix!NewMail\\.Current"));
    ASSERT_TRUE(registry.CreateKey(
        "\\.Default\\AppEvents\\Schemes\\Apps\\.Default\\Vorlix!NewMail\\.Default"));
    ASSERT_TRUE(registry.CreateKey("\\.Default\\AppEvents\\EventLabels\\b"));
    ASSERT_TRUE(registry.CreateKey("\\.Default\\AppEvents\\EventLabels\\A"));
    ASSERT_TRUE(registry.OpenKey("\\.Default\\AppEvents\\EventLabels", false));
    // Subkeys come back sorted, unlike value names: "b" was created before "A".
    EXPECT_EQ(registry.GetKeyNames(), (std::vector<std::string>{"A", "b"}));
    EXPECT_TRUE(registry.HasSubKeys());
    registry.WriteString("x", "1");
    EXPECT_TRUE(registry.DeleteValue("X"));
    EXPECT_FALSE(registry.DeleteValue("X"));
    EXPECT_FALSE(registry.ValueExists("x"));

    // Opens a key three levels below Schemes, so that deleting Schemes removes the current key of
    // this very handle.
    ASSERT_TRUE(
        registry.OpenKey("\\.Default\\AppEvents\\Schemes\\Apps\\.Default\\Vorlix!NewMail", false));
    EXPECT_TRUE(registry.DeleteKey("\\.default\\appevents\\schemes"));
    EXPECT_FALSE(registry.HasCurrentKey()); // the open key went with it
    EXPECT_FALSE(registry.KeyExists("\\.Default\\AppEvents\\Schemes\\Apps"));
    EXPECT_TRUE(registry.KeyExists("\\.Default\\AppEvents\\EventLabels\\A"));
    EXPECT_FALSE(registry.DeleteKey("\\.Default\\AppEvents\\Schemes"));
    // With no current key there is nowhere to write, and the write throws instead of picking
    // another key.
    EXPECT_THROW(registry.WriteString("x", "y"), ERegistryException);
}

TEST_F(Registry, ReadsOfMissingOrMistypedValues) {
    TRegistry registry = Open();
    ASSERT_TRUE(registry.OpenKey("\\Software\\Falmere Technologies\\Vorlix!\\InstallWizard", true));
    registry.WriteString("HostName", "mail");
    registry.WriteInteger("POP3", 1);
    // Only a string has a natural default. A missing integer throws, as does a value of the other
    // type, while QueryDWord turns a wrong type into nullopt for callers that do not want
    // exceptions.
    EXPECT_EQ(registry.ReadString("Missing"), "");
    EXPECT_THROW(registry.ReadInteger("Mailbox"), ERegistryException);
    EXPECT_THROW(registry.ReadInteger("HostName"), ERegistryException);
    EXPECT_THROW(registry.ReadString("POP3"), ERegistryException);
    EXPECT_EQ(registry.QueryDWord("HostName"), std::nullopt);
    EXPECT_EQ(registry.QueryDWord("POP3"), 1u);
    EXPECT_EQ(registry.GetDataType("Missing"), TRegDataType::None);
    // A size of -1 means no such value, which keeps it apart from an empty value of size 0.
    EXPECT_EQ(registry.GetDataSize("Missing"), -1);

    TRegistry reader = Open();
    ASSERT_TRUE(reader.OpenKeyReadOnly("\\Software\\Falmere Technologies\\Vorlix!\\InstallWizard"));
    // The key exists and the folder is writable; the write is refused only because of how the
    // handle was opened.
    EXPECT_THROW(reader.WriteString("HostName", "x"), ERegistryException);
    TRegistry closed = Open();
    EXPECT_THROW(closed.WriteString("a", "b"), ERegistryException);
}

TEST_F(Registry, FilesArePrivateAndADamagedFileIsRefused) {
    {
        TRegistry registry = Open();
        ASSERT_TRUE(registry.OpenKey("\\Software\\A", true));
        registry.WriteString("v", "1");
    }
    struct stat st {};
    ASSERT_EQ(::stat(Folder().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string file = Folder() + "/hkey_local_machine.reg";
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string text = ReadWholeFile(file);
    // Cuts the file just before its first "end" line, so everything up to there is still well
    // formed and only the missing end gives the damage away.
    text.resize(text.find("end\n")); // as if cut short
    WriteFileAtomic(file, text);
    TRegistry registry = Open();
    // Opening the key reports the damage; constructing the handle in the line above does not
    // throw.
    EXPECT_THROW(registry.OpenKeyReadOnly("\\Software\\A"), ERegistryException);
}

TEST_F(Registry, AChangeByAnotherProcessIsSeen) {
    TRegistry registry = Open();
    ASSERT_TRUE(registry.OpenKey("\\Software\\Test", true));
    registry.WriteString("Mine", "1");
    // Reading first makes this process load the store, so the later read must notice that the file
    // has changed since.
    EXPECT_EQ(registry.ReadString("Theirs"), "");
    const pid_t child = test::SpawnHelper({"reg-write", Folder(), "Theirs", "2"});
    ASSERT_EQ(test::Reap(child), 0);
    EXPECT_EQ(registry.ReadString("Theirs"), "2");
    // A write based on the contents loaded earlier would drop "Theirs", so the store has to take
    // in the other process's change before it saves.
    registry.WriteString("Mine", "3"); // does not lose their value
    TRegistry fresh = Open();
    ASSERT_TRUE(fresh.OpenKeyReadOnly("\\Software\\Test"));
    EXPECT_EQ(fresh.ReadString("Theirs"), "2");
    EXPECT_EQ(fresh.ReadString("Mine"), "3");
}

TEST_F(Registry, ThreadsWriteConcurrently) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            TRegistry registry = Open();
            ASSERT_TRUE(registry.OpenKey("\\Software\\Threads", true));
            // Each thread writes 25 names of its own, T0-0 to T3-24 overall. A lost update between
            // the four handles would leave fewer than 100 values.
            for (int i = 0; i < 25; ++i)
                registry.WriteInteger("T" + std::to_string(t) + "-" + std::to_string(i), i);
        });
    }
    for (auto& thread : threads)
        thread.join();
    TRegistry registry = Open();
    ASSERT_TRUE(registry.OpenKeyReadOnly("\\Software\\Threads"));
    EXPECT_EQ(registry.GetValueNames().size(), 100u);
}

TEST_F(Registry, OpenForWritingFailsWhenTheFolderIsNotWritable) {
    {
        TRegistry registry = Open();
        ASSERT_TRUE(registry.CreateKey(kProductKey));
    }
    // Both folders are opened to other users for reading and searching, so the child can find the
    // registry and fails only on writing.
    ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(Folder().c_str(), 0755), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // As another user (root drops to nobody; others just lose write permission).
        if (::geteuid() == 0) {
            // The group goes first: once the user is no longer root, setgid would be refused.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(10);
        } else if (::chmod(Folder().c_str(), 0555) != 0) {
            ::_exit(11);
        }
        // Opened only after the rights were dropped. The child leaves through _exit in every
        // branch, so it runs neither the rest of the test program nor the destructor that cleans
        // up the shared temporary folder. Codes 1 and 2 mean that a write was wrongly accepted, 10
        // and 11 that the setup failed.
        TRegistry registry(TRegistryStore::ForFolder(Folder()), HKEY_LOCAL_MACHINE);
        if (registry.OpenKey(kProductKey, true))
            ::_exit(1);
        if (registry.CreateKey("\\Software\\New"))
            ::_exit(2);
        ::_exit(0);
    }
    EXPECT_EQ(test::Reap(child), 0);
    ::chmod(Folder().c_str(), 0700);
}

// A folder set by the program wins over VORLIX_REGISTRY, which wins over the default. Both
// settings belong to the whole process, so the test clears them before it starts and again at the
// end.
TEST(RegistryFolder, FollowsTheEnvironmentAndDefaultsBesideTheProgram) {
    SetRegistryFolder("");
    unsetenv("VORLIX_REGISTRY");
    EXPECT_EQ(BaseName(RegistryFolder()), "registry");
    setenv("VORLIX_REGISTRY", "/somewhere/reg", 1);
    EXPECT_EQ(RegistryFolder(), "/somewhere/reg");
    SetRegistryFolder("/tests/reg");
    EXPECT_EQ(RegistryFolder(), "/tests/reg");
    SetRegistryFolder("");
    unsetenv("VORLIX_REGISTRY");
}
