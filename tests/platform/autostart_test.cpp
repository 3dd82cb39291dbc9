// The desktop's autostart entries that stand for Run values: where they go, nothing without a
// configured folder, and an Exec line that a desktop session reads back as the same program
// and environment, whatever characters the paths hold.
#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "tests/platform/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

using namespace vorlix::platform;
using vorlix::platform::test::TempDir;

namespace {

// The Exec key's value as a desktop session reads it: the string escapes of the value
// ("\\" "\s" ...), then "%%", then arguments split at blanks with double-quoted ones taking
// the character after each backslash as it is.
std::vector<std::string> ReadExec(const std::string& text) {
    // The leading newline ties the match to the start of a line, so a key such as TryExec cannot
    // be taken for Exec.
    const std::string key = "\nExec=";
    const std::size_t start = text.find(key);
    EXPECT_NE(start, std::string::npos);
    // If no newline follows, find gives npos and the length stays far beyond the end; substr then
    // cuts it to what is left of the text.
    const std::string raw =
        text.substr(start + key.size(), text.find('\n', start + key.size()) - start - key.size());
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Both characters of an escape are used up here, so the second backslash of a pair cannot
        // begin another escape. Four backslashes in the file become two in value, and the quoted
        // branch below turns those into one. A single backslash at the very end is kept.
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            const char next = raw[++i];
            value += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else if (raw[i] == '%' && i + 1 < raw.size() && raw[i + 1] == '%') {
            value += '%';
            ++i;
        } else {
            value += raw[i];
        }
    }
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted) {
            if (c == '\\' && i + 1 < value.size())
                word += value[++i];
            else if (c == '"')
                quoted = false;
            else
                word += c;
        } else if (c == '"') {
            // Setting inWord at the opening quote lets "" count as an empty argument. A closing
            // quote does not end the word: "a b"c reads as the one word a bc.
            quoted = inWord = true;
        } else if (c == ' ') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

// Gives each test its own registry, run and autostart folders under one temporary directory, with
// a different autostart folder per root so that an entry written to the wrong one shows.
class AutostartTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetRegistryFolder(m_dir / "registry");
        SetRunFolder(m_dir / "run");
        SetAutostartFolder(HKEY_CURRENT_USER, m_dir / "user/autostart");
        SetAutostartFolder(HKEY_LOCAL_MACHINE, m_dir / "machine");
    }
    void TearDown() override {
        // The folders are set through free functions and outlive the fixture, so they are cleared
        // before m_dir goes; otherwise a later test would still point at this one's directory.
        SetAutostartFolder(HKEY_CURRENT_USER, "");
        SetAutostartFolder(HKEY_LOCAL_MACHINE, "");
        SetRunFolder("");
        SetRegistryFolder("");
    }

    TempDir m_dir;
};

TEST_F(AutostartTest, EntriesGoToTheirRootsFolderAndAway) {
    EXPECT_EQ(AutostartEntryName("Vorlix!"), "vorlix.desktop");
    EXPECT_EQ(WriteAutostartEntry(HKEY_CURRENT_USER, "Vorlix!", "/opt/vorlix/vorlix"), 0);
    const std::string user = m_dir / "user/autostart/vorlix.desktop";
    ASSERT_TRUE(FileExists(user));
    EXPECT_FALSE(FileExists(m_dir / "machine/vorlix.desktop"));
    struct stat info {};
    ASSERT_EQ(::stat(user.c_str(), &info), 0);
    // st_mode also holds the file type, so the mask keeps just the permission bits: 0100644 & 0777
    // is 0644.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    const std::string text = ReadWholeFile(user);
    // The Name key keeps the Run value's name as given, though the file name is lower-cased and
    // loses the exclamation mark.
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\nName=Vorlix!\n")) << text;

    EXPECT_EQ(WriteAutostartEntry(HKEY_LOCAL_MACHINE, "Vorlix!", "/opt/vorlix/vorlix"), 0);
    EXPECT_TRUE(FileExists(m_dir / "machine/vorlix.desktop"));
    RemoveAutostartEntry(HKEY_CURRENT_USER, "Vorlix!");
    EXPECT_FALSE(FileExists(user));
    EXPECT_TRUE(FileExists(m_dir / "machine/vorlix.desktop"));
    RemoveAutostartEntry(HKEY_CURRENT_USER, "Vorlix!"); // gone already: no failure
}

TEST_F(AutostartTest, NothingWithoutAConfiguredFolder) {
    // The setting and the environment variable are both cleared, as either could supply a folder.
    SetAutostartFolder(HKEY_CURRENT_USER, "");
    ::unsetenv("VORLIX_USER_AUTOSTART_DIR");
    EXPECT_EQ(AutostartFolder(HKEY_CURRENT_USER), "");
    // Having nowhere to write counts as success, so a caller sees 0 and not an error.
    EXPECT_EQ(WriteAutostartEntry(HKEY_CURRENT_USER, "Vorlix!", "/opt/vorlix/vorlix"), 0);
    EXPECT_EQ(AutostartFolder(HKEY_USERS), "");
}

TEST_F(AutostartTest, ExecLineReadsBackAsTheProgramAndItsFolders) {
    struct Case {
        const char* program;
    };
    const Case cases[] = {
        {"/opt/vorlix/vorlix"},
        {"/home/office admin/Vorlix Server/vorlix"},
        {"/srv/it's \"here\"/$HOME/`x`/vorlix"},
        {"/srv/100%/back\\slash/vorlix"},
        {"/srv/a;b|c&d<e>f~g*h?i#j(k)/vorlix"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const auto text = AutostartEntryText("Vorlix!", c.program);
        ASSERT_TRUE(text.has_value());
        // The division binds tighter than the plus, so each path is built first and then joined to
        // its variable name. The env command sets both variables before it starts the program.
        const std::vector<std::string> expected = {"env", "VORLIX_REGISTRY=" + m_dir / "registry",
                                                   "VORLIX_RUN=" + m_dir / "run", c.program};
        EXPECT_EQ(ReadExec(*text), expected) << *text;
    }
}

TEST_F(AutostartTest, AControlCharacterIsRefused) {
    EXPECT_FALSE(AutostartEntryText("Vorlix!", "/opt/vor\nlix").has_value());
    // A raw newline would end the Exec line early, so the write fails and leaves no file behind.
    EXPECT_EQ(WriteAutostartEntry(HKEY_CURRENT_USER, "Vorlix!", "/opt/vor\nlix"), 87);
    EXPECT_FALSE(FileExists(m_dir / "user/autostart/vorlix.desktop"));
}

} // namespace
