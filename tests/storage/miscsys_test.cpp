// System utilities over the platform layer, in a private temporary and registry folder.
#include "storage/miscsys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tests/support/tempfolder.h"

using namespace vorlix::storage;
namespace platform = vorlix::platform;
namespace fs = std::filesystem;

namespace {

// Runs the system helpers against a throwaway folder, so that temporary files and registry keys do
// not land in the user's own places. The fixture redirects process-wide settings before each test
// and puts them back afterwards. Tests that play the sound also install a manual clock, after
// registering the sound and writing a shell command into its registry key; the command appends to
// a marker file, which is then read to count the runs. The last test needs none of this and stands
// outside the fixture.
class MiscSysTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_folder / "tmp");
        fs::permissions(m_folder / "tmp", fs::perms::owner_all);
        platform::SetTempFolder((m_folder / "tmp").string());
        platform::SetRegistryFolder((m_folder / "registry").string());
    }
    void TearDown() override {
        // The manual clocks are locals of the test bodies, so the platform layer has to let go of
        // its pointer before another test reads the time.
        platform::SetClockForTest(nullptr);
        platform::SetTempFolder("");
        platform::SetRegistryFolder("");
    }
    std::string PathOf(const std::string& name) const { return (m_folder / name).string(); }

    // Must stay ahead of m_folder: members are initialised in the order they are declared, and
    // m_folder takes its value from this one.
    vorlix::testsupport::TTempFolder m_temp{"vorlix-sys"};
    fs::path m_folder = m_temp.Path();
};

} // namespace

TEST_F(MiscSysTest, DiskFreeSpace) {
    const auto free = DiskFreeSpace(m_folder.string());
    EXPECT_GT(free, 0);
    // The answer is capped at 1 GiB (1024 * 1024 * 1024), so this holds on a machine with far more
    // free space.
    EXPECT_LE(free, 1073741824);
    // -1 marks a failed query, which keeps it apart from a full disk with 0 bytes free.
    EXPECT_EQ(DiskFreeSpace(PathOf("no/such/place")), -1);
}

TEST_F(MiscSysTest, RunProgramAndWait) {
    EXPECT_TRUE(RunProgramAndWait("/bin/sh", "-c \"exit 0\""));
    EXPECT_EQ(GetLastErrorValue(), 0);
    EXPECT_FALSE(RunProgramAndWait("/bin/sh", "-c \"exit 3\""));
    // A program that ran but ended with a non-zero code is reported as 8192 plus that code, here
    // 8192 + 3.
    EXPECT_EQ(GetLastErrorValue(), 8195);
    // Blanks inside double quotes stay in one argument; the quotes are dropped; no shell reads
    // the parameter text ($# counts the arguments after $0).
    EXPECT_FALSE(RunProgramAndWait("/bin/sh", "-c \"exit $#\" zero \"one two\" three"));
    // "zero" becomes $0, leaving "one two" and "three" as two arguments. Splitting at the quoted
    // blank would give three, and 8195.
    EXPECT_EQ(GetLastErrorValue(), 8192 + 2);
    EXPECT_FALSE(RunProgramAndWait(PathOf("missing-program"), ""));
    // Without the 8192 this is a system error, file not found. A program that itself exits with 2
    // gives 8194, so the two cases stay distinct.
    EXPECT_EQ(GetLastErrorValue(), 2);
    // "sh" is not a path to an existing file here: nothing is searched or started.
    EXPECT_FALSE(RunProgramAndWait("sh", "-c true"));
}

TEST_F(MiscSysTest, TempFileNames) {
    const std::string a = MakeTempFileName();
    const std::string b = MakeTempFileName();
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    // The file is created along with its name, empty, which keeps the name taken until the caller
    // uses it.
    EXPECT_TRUE(platform::FileExists(a));
    EXPECT_EQ(platform::FileSize(a), 0);
    EXPECT_NE(fs::path(a).filename().string().find("VLX"), std::string::npos);
    EXPECT_EQ(fs::path(a).parent_path(), m_folder / "tmp");
}

TEST_F(MiscSysTest, NewMailSoundIsThrottledAndRunsItsCommand) {
    RegisterNewMailSound();
    platform::TRegistry registry(platform::HKEY_USERS);
    ASSERT_TRUE(registry.OpenKeyReadOnly("\\.Default\\AppEvents\\EventLabels\\Vorlix!NewMail"));
    EXPECT_EQ(registry.ReadString(""), "New Mail (Vorlix!)");
    const std::string scheme = "\\.Default\\AppEvents\\Schemes\\Apps\\.Default\\Vorlix!NewMail";
    EXPECT_TRUE(registry.KeyExists(scheme + "\\.Default"));
    ASSERT_TRUE(registry.OpenKey(scheme + "\\.Current", false));
    const std::string marker = PathOf("played");
    // The unnamed value of ".Current" holds the command to run. Appending with >> leaves one line
    // for each run, so the marker shows how many times it was started.
    registry.WriteString("", "/bin/sh -c \"echo played >> " + marker + "\"");

    platform::ManualClock clock(std::chrono::system_clock::now());
    platform::SetClockForTest(&clock);
    // A call with true plays nothing and does not start the quiet period either, since the next
    // call plays at the same clock time.
    EXPECT_FALSE(PlayNewMailSound(true));
    EXPECT_TRUE(PlayNewMailSound(false));
    clock.Advance(std::chrono::seconds(10));
    EXPECT_FALSE(PlayNewMailSound(false));
    clock.Advance(std::chrono::seconds(21));
    // 31 seconds have passed since the sound that played, but only 21 since the refused attempt. A
    // refusal therefore does not restart the 30 seconds.
    EXPECT_TRUE(PlayNewMailSound(false));

    // The command was started twice, without waiting for it.
    for (int i = 0; i < 100; ++i) {
        std::ifstream in(marker);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The command runs in the background, so the marker is polled for up to 100 * 50 ms = 5
        // seconds. Both lines must be there before the loop stops early.
        if (all == "played\nplayed\n")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream in(marker);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "played\nplayed\n");
}

TEST_F(MiscSysTest, OnlyANewMessageInAMailboxPlaysTheNewMailSound) {
    RegisterNewMailSound();
    platform::TRegistry registry(platform::HKEY_USERS);
    ASSERT_TRUE(registry.OpenKey(
        "\\.Default\\AppEvents\\Schemes\\Apps\\.Default\\Vorlix!NewMail\\.Current", false));
    const std::string marker = PathOf("played");
    registry.WriteString("", "/bin/sh -c \"echo played >> " + marker + "\"");
    // A day ahead of any sound an earlier test played.
    platform::ManualClock clock(std::chrono::system_clock::now() + std::chrono::hours(24));
    platform::SetClockForTest(&clock);

    // The first argument tells whether the folder is the outbox and the second is the change in
    // the message count; a sound needs false and a positive change.
    EXPECT_FALSE(MailCountChanged(true, 1));   // the outbox
    EXPECT_FALSE(MailCountChanged(false, -1)); // a message went
    EXPECT_FALSE(MailCountChanged(false, 0));
    // Had any of those played, this one would fall within the 30 quiet seconds.
    EXPECT_TRUE(MailCountChanged(false, 1));
    std::string all;
    for (int i = 0; i < 100 && all.empty(); ++i) {
        std::ifstream in(marker);
        all.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (all.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(all, "played\n");
}

TEST_F(MiscSysTest, VersionFoldersAndPaths) {
    EXPECT_EQ(GetVersionInfoValue(platform::ProgramPath(), "FileVersion"), platform::VersionText());
    EXPECT_EQ(GetVersionInfoValue(platform::ProgramPath(), "Comments"), "");
    EXPECT_EQ(GetVersionInfoValue("/bin/sh", "FileVersion"), "");

    EXPECT_FALSE(FolderExists(""));
    EXPECT_TRUE(FolderExists(m_folder.string()));
    const std::string file = PathOf("page.html");
    std::ofstream(file) << "x";
    EXPECT_FALSE(FolderExists(file));

    TPathParts parts;
    // The result tells whether the path exists, while the parts are filled in either way. An
    // existing folder given without its final slash goes wholly into directory; it is not split so
    // that its last part becomes the name.
    EXPECT_TRUE(ParsePath(m_folder.string(), parts));
    EXPECT_EQ(parts.directory, m_folder.string() + "/");
    EXPECT_EQ(parts.name, "");
    EXPECT_EQ(parts.extension, "");
    EXPECT_TRUE(ParsePath(m_folder.string() + "//", parts));
    EXPECT_EQ(parts.directory, m_folder.string() + "/");

    EXPECT_TRUE(ParsePath(file, parts));
    EXPECT_EQ(parts.path, file);
    EXPECT_EQ(parts.directory, m_folder.string() + "/");
    EXPECT_EQ(parts.name, "page");
    EXPECT_EQ(parts.extension, ".html");

    EXPECT_FALSE(ParsePath("docs/archive.tar.gz", parts));
    EXPECT_EQ(parts.directory, "docs/");
    // Only the last dot starts the extension, so "archive.tar.gz" splits into "archive.tar" and
    // ".gz".
    EXPECT_EQ(parts.name, "archive.tar");
    EXPECT_EQ(parts.extension, ".gz");
    EXPECT_FALSE(ParsePath("docs/new/", parts));
    EXPECT_EQ(parts.directory, "docs/new/");
    EXPECT_EQ(parts.name, "");
}

TEST_F(MiscSysTest, CopyFileContents) {
    const std::string source = PathOf("source.txt");
    std::ofstream(source, std::ios::binary) << "content\r\n";
    const std::string target = PathOf("target.txt");
    // Longer than the source, 24 bytes against 9, so leftover bytes would show if the copy did not
    // cut the old file.
    std::ofstream(target, std::ios::binary) << "older and longer content";
    EXPECT_TRUE(CopyFileContents(source, target));
    std::ifstream in(target, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "content\r\n");
    EXPECT_FALSE(CopyFileContents(PathOf("missing"), PathOf("other")));
    // A missing source must not leave an empty target behind.
    EXPECT_FALSE(platform::FileExists(PathOf("other")));
}

TEST(NewUniqueId, NeverRepeatsAcrossThreads) {
    std::mutex lock;
    std::set<int> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Each thread collects its numbers privately and takes the lock once at the end, so
            // the lock does not put the NewUniqueId calls in sequence.
            std::vector<int> mine;
            for (int i = 0; i < 1000; ++i)
                mine.push_back(NewUniqueId());
            std::lock_guard guard(lock);
            seen.insert(mine.begin(), mine.end());
        });
    for (auto& t : threads)
        t.join();
    // The set swallows duplicates, so 4 * 1000 entries remain only if no number came twice.
    EXPECT_EQ(seen.size(), 4000u);
    EXPECT_GE(*seen.begin(), 1);
}
