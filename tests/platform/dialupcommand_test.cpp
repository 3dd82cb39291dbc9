// The command dial-up back-end with small scripts as its commands and "lo" as an interface that
// is always up: the phone book it reads and writes, progress in order, connections made here
// and outside, hanging up, and the password kept out of the command's arguments and
// environment.
#include "platform/dialupcommand.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/phonebook.h"
#include "platform/registry.h"
#include "tests/platform/dialcalls.h"
#include "tests/platform/test_support.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vorlix::platform;
using vorlix::platform::test::TDialRecorder;
using vorlix::platform::test::TDialStep;
using vorlix::platform::test::TempDir;

namespace {

// The tests count on no interface of this name existing on the machine, so it can stand for a link
// that stays down.
constexpr const char* kDownInterface = "vx-none0";

// Each test gets its own temporary folder, which also serves as the registry folder. Calls with ""
// as the book therefore work on the test's own phone book and leave no entries for the next test.
class CommandDialupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The back-end was already constructed as a member when this runs, so it has to find the
        // book when it is called, not when it is built.
        SetRegistryFolder(m_dir / "registry");
        MakeFolder(m_dir / "registry");
        m_book = m_dir / "registry/phonebook";
    }
    // The registry folder is set for the whole process. It is taken back here so that later tests
    // do not point into a folder of a finished test.
    void TearDown() override { SetRegistryFolder(""); }

    // A script in the test folder; its path.
    std::string Script(const std::string& name, const std::string& body) {
        const std::string path = m_dir / name;
        // Mode 0755 is needed because the back-end starts the file by its path. Asking for the
        // same name again overwrites the script, which is harmless as long as the body is the
        // same, as with "ok".
        WriteFileAtomic(path, "#!/bin/sh\n" + body, 0755);
        return path;
    }
    // A hang-up script that leaves a mark with the entry it was given.
    std::string HangUpScript() {
        // The path stands in single quotes so that the shell takes it literally, and printf adds
        // no line end, so a test can compare the mark with the bare entry name.
        return Script("hangup",
                      "printf '%s' \"$VORLIX_DIALUP_ENTRY\" > '" + m_dir / "hung-up" + "'\n");
    }
    void AddEntry(const std::string& name, const std::string& connect,
                  const std::string& interfaceName = "", const std::string& hangUp = "") {
        TRasEntryProperties properties;
        properties.connect = connect;
        properties.interfaceName = interfaceName;
        properties.hangUp = hangUp;
        // An ASSERT in a helper leaves the helper alone: the test goes on after a failure here,
        // and its later calls then fail for want of the entry.
        ASSERT_EQ(m_dialup.RasCreatePhonebookEntry("", name, properties), 0);
    }
    std::vector<std::string> ConnectionNames() {
        std::vector<TRasConn> connections;
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns one.
        EXPECT_EQ(m_dialup.RasEnumConnections(connections), 0);
        std::vector<std::string> names;
        for (const TRasConn& connection : connections)
            names.push_back(connection.entryName);
        return names;
    }
    TRasDialParams Params(const std::string& entry) {
        TRasDialParams params;
        params.entryName = entry;
        params.userName = "smith";
        params.password = "secret";
        return params;
    }

    // Members are destroyed in reverse order, so the back-end goes first, while the scripts and
    // the book it works with are still in place.
    TempDir m_dir;
    std::string m_book;
    TCommandDialup m_dialup;
};

// The other tests rest on these facts: "lo" is their link that is up and kDownInterface the one
// that is down. An empty name counts as not up.
TEST_F(CommandDialupTest, LoopbackIsUpAndAMissingInterfaceIsNot) {
    EXPECT_TRUE(IsInterfaceUp("lo"));
    EXPECT_FALSE(IsInterfaceUp(kDownInterface));
    EXPECT_FALSE(IsInterfaceUp(""));
}

// Each step is a pair of state and error. A dial opens with {0, 0} and ends with {8192, 0} when
// connected or {0, code} when it failed: 651 for a command that exits non-zero or is killed, 668
// for an interface that does not come up, 608 for a command that cannot be started.
TEST_F(CommandDialupTest, ProgressInOrder) {
    struct Case {
        const char* what;
        std::string connect;
        std::string interfaceName;
        std::vector<TDialStep> steps;
    };
    const Case cases[] = {
        {"connects, no interface", Script("ok", "exit 0\n"), "", {{0, 0}, {8192, 0}}},
        {"connects, interface up", Script("ok", "exit 0\n"), "lo", {{0, 0}, {8192, 0}}},
        {"command fails", Script("fail", "exit 3\n"), "", {{0, 0}, {0, 651}}},
        {"command killed", Script("killed", "kill -9 $$\n"), "", {{0, 0}, {0, 651}}},
        {"interface stays down", Script("ok", "exit 0\n"), kDownInterface, {{0, 0}, {0, 668}}},
        {"command missing", m_dir / "no-such-command", "", {{0, 0}, {0, 608}}},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a name of its own, because creating an entry that exists gives 183.
        const std::string entry = "Entry " + std::to_string(++number);
        // The quotes keep the path together as the program, and what follows them is an argument,
        // which the scripts ignore.
        AddEntry(entry, "\"" + c.connect + "\" --quiet", c.interfaceName);
        TDialRecorder recorder;
        HRASCONN handle = 0;
        // A result of 0 means just that the dial has begun. Even the missing command is reported
        // through the recorder, not here.
        ASSERT_EQ(m_dialup.RasDial("", Params(entry), recorder.Func(), handle), 0);
        ASSERT_TRUE(recorder.WaitForEnd());
        EXPECT_EQ(recorder.Steps(), c.steps);
        TRasConnStatus status;
        // A failed dial keeps its handle too: the status repeats the last step, and the handle has
        // to be given back with RasHangUp, which then returns 0.
        ASSERT_EQ(m_dialup.RasGetConnectStatus(handle, status), 0);
        EXPECT_EQ(status.state, c.steps.back().first);
        EXPECT_EQ(status.error, c.steps.back().second);
        EXPECT_EQ(m_dialup.RasHangUp(handle), 0);
    }
}

TEST_F(CommandDialupTest, RefusedAtOnce) {
    AddEntry("No Command", "");
    TDialRecorder recorder;
    // A start value other than 0 shows that a refused dial clears the handle.
    HRASCONN handle = 9;
    EXPECT_EQ(m_dialup.RasDial("", Params("Nowhere"), recorder.Func(), handle), 623);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(m_dialup.RasDial("", Params("No Command"), recorder.Func(), handle), 608);
    // A book that does not exist is treated as one without entries, so the answer is "no such
    // entry" (623), not a failure to open it.
    EXPECT_EQ(m_dialup.RasDial(m_dir / "no-book", Params("No Command"), recorder.Func(), handle),
              623);
    // A refusal comes back as the return value alone, so a caller must not wait for a callback
    // after it.
    EXPECT_TRUE(recorder.Steps().empty());
    EXPECT_EQ(m_dialup.RasHangUp(12345), 6);
}

// Without an interface to look at, a connect command that exited with 0 is enough for the entry to
// count as connected, until RasHangUp ends it.
TEST_F(CommandDialupTest, ConnectedUntilHungUp) {
    AddEntry("Provider", Script("ok", "exit 0\n"), "", HangUpScript());
    TDialRecorder recorder;
    HRASCONN handle = 0;
    ASSERT_EQ(m_dialup.RasDial("", Params("Provider"), recorder.Func(), handle), 0);
    ASSERT_TRUE(recorder.WaitForEnd());
    std::vector<TRasConn> connections;
    ASSERT_EQ(m_dialup.RasEnumConnections(connections), 0);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].handle, handle);
    EXPECT_EQ(connections[0].entryName, "Provider");
    EXPECT_EQ(m_dialup.RasHangUp(handle), 0);
    // The mark can be read at once because RasHangUp returns after its command has finished.
    EXPECT_EQ(ReadWholeFile(m_dir / "hung-up"), "Provider");
    EXPECT_TRUE(ConnectionNames().empty());
}

// The dial succeeds in both cases, so the code comes from the hang-up command alone: exit 1 gives
// 651, a missing program 608.
TEST_F(CommandDialupTest, HangUpFailures) {
    AddEntry("Bad Hang-up", Script("ok", "exit 0\n"), "", Script("no", "exit 1\n"));
    AddEntry("Lost Hang-up", Script("ok", "exit 0\n"), "", m_dir / "no-such-command");
    for (const auto& [entry, code] :
         std::vector<std::pair<std::string, int>>{{"Bad Hang-up", 651}, {"Lost Hang-up", 608}}) {
        SCOPED_TRACE(entry);
        TDialRecorder recorder;
        HRASCONN handle = 0;
        ASSERT_EQ(m_dialup.RasDial("", Params(entry), recorder.Func(), handle), 0);
        ASSERT_TRUE(recorder.WaitForEnd());
        EXPECT_EQ(m_dialup.RasHangUp(handle), code);
    }
}

TEST_F(CommandDialupTest, InterfacesUpOutsideTheServerAreConnections) {
    AddEntry("Office", Script("ok", "exit 0\n"), "lo", HangUpScript());
    AddEntry("Provider", Script("ok", "exit 0\n"), kDownInterface);
    AddEntry("Plain", Script("ok", "exit 0\n"));
    std::vector<TRasConn> connections;
    ASSERT_EQ(m_dialup.RasEnumConnections(connections), 0);
    // "Office" is listed because its interface is up. "Provider" names one that is down, and
    // "Plain" names none and was not dialled here.
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].entryName, "Office");
    EXPECT_EQ(connections[0].deviceName, "lo");
    TRasConnStatus status;
    // The handle from the list is as usable as one from RasDial, although no dial has taken place.
    ASSERT_EQ(m_dialup.RasGetConnectStatus(connections[0].handle, status), 0);
    EXPECT_EQ(status.state, RASCS_Connected);

    // Dialled here, it keeps the dial's handle and is listed once.
    TDialRecorder recorder;
    HRASCONN handle = 0;
    ASSERT_EQ(m_dialup.RasDial("", Params("Office"), recorder.Func(), handle), 0);
    ASSERT_TRUE(recorder.WaitForEnd());
    ASSERT_EQ(m_dialup.RasEnumConnections(connections), 0);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].handle, handle);

    // Hanging up a connection made outside runs its hang-up command too.
    ASSERT_EQ(m_dialup.RasHangUp(handle), 0);
    // The dial's connection has ended, but the entry's interface is still up, so the entry is
    // listed again as a connection made outside.
    ASSERT_EQ(m_dialup.RasEnumConnections(connections), 0);
    ASSERT_EQ(connections.size(), 1u) << "lo is still up";
    // The first hang-up left the same mark. Without removing it, the check below would pass even
    // if the second hang-up ran nothing.
    DeleteFile(m_dir / "hung-up");
    EXPECT_EQ(m_dialup.RasHangUp(connections[0].handle), 0);
    EXPECT_EQ(ReadWholeFile(m_dir / "hung-up"), "Office");
}

TEST_F(CommandDialupTest, HangingUpADialInProgressStopsItsCommand) {
    // With exec the sleep takes over the shell's process, so the number written to the file is
    // that of the process to be stopped. It sleeps for ten minutes, so a quick end comes from the
    // hang-up and not from the command.
    AddEntry("Slow", Script("slow", "echo $$ > '" + m_dir / "slow.pid" + "'\nexec sleep 600\n"), "",
             HangUpScript());
    TDialRecorder recorder;
    HRASCONN handle = 0;
    ASSERT_EQ(m_dialup.RasDial("", Params("Slow"), recorder.Func(), handle), 0);
    // Waiting for the first step makes sure the hang-up meets a dial that has been reported as
    // started.
    ASSERT_TRUE(recorder.WaitForState(RASCS_OpenPort));
    EXPECT_EQ(m_dialup.RasHangUp(handle), 0);
    // Hanging up adds no final step: the caller learns the end from RasHangUp's result.
    EXPECT_EQ(recorder.Steps(), (std::vector<TDialStep>{{0, 0}}));
    // The hang-up command runs even though the connection was never completed.
    EXPECT_EQ(ReadWholeFile(m_dir / "hung-up"), "Slow");
    // The shell makes the file before it writes its number: stopped in between, it leaves the
    // file empty and there is no number to check.
    const std::string pidText =
        FileExists(m_dir / "slow.pid") ? ReadWholeFile(m_dir / "slow.pid") : std::string();
    if (!pidText.empty()) {
        const int pid = std::stoi(pidText);
        // Signal 0 sends nothing and just asks whether the process exists. A stopped process that
        // nobody has waited for would still exist, so this checks the reaping as well.
        EXPECT_NE(::kill(pid, 0), 0) << "the connect command was stopped and reaped";
    }
}

TEST_F(CommandDialupTest, PasswordOnlyOnStandardInput) {
    const std::string out = m_dir / "seen";
    // The script records what it was started with: cmdline holds its arguments and environ the
    // environment it began with. It then takes one line from standard input, where IFS= and -r
    // keep blanks and backslashes as they are.
    AddEntry(
        "Provider",
        Script("connect", "cat /proc/$$/cmdline > '" + out +
                              ".cmdline'\n"
                              "cat /proc/$$/environ > '" +
                              out +
                              ".environ'\n"
                              "IFS= read -r password\n"
                              "printf '%s' \"$password\" > '" +
                              out +
                              ".password'\n"
                              "printf '%s|%s|%s' \"$VORLIX_DIALUP_ENTRY\" \"$VORLIX_DIALUP_USER\" "
                              "\"$VORLIX_DIALUP_PHONE\" > '" +
                              out + ".variables'\n"));
    // Blanks, a semicolon, command substitutions and both kinds of quote: a shell that parsed this
    // text would change it or run parts of it. It has no line end, since the script reads a single
    // line.
    const std::string password = "pa ss;$(id)`id`'\"";
    TRasDialParams params = Params("Provider");
    params.password = password;
    params.phoneNumber = "0800 555 0100";
    TDialRecorder recorder;
    HRASCONN handle = 0;
    ASSERT_EQ(m_dialup.RasDial("", params, recorder.Func(), handle), 0);
    ASSERT_TRUE(recorder.WaitForEnd());
    EXPECT_EQ(recorder.Steps().back(), (TDialStep{RASCS_Connected, 0}));
    EXPECT_EQ(ReadWholeFile(out + ".password"), password);
    EXPECT_EQ(ReadWholeFile(out + ".variables"), "Provider|smith|0800 555 0100");
    for (const char* file : {".cmdline", ".environ"}) {
        const std::string text = ReadWholeFile(out + file);
        // An empty copy would make the search below pass without proving anything.
        EXPECT_FALSE(text.empty()) << file;
        // Searching for the beginning alone also finds a copy whose later characters were escaped.
        EXPECT_EQ(text.find("pa ss"), std::string::npos) << file;
    }
    m_dialup.RasHangUp(handle);
}

// Editing keeps what it does not own: the comment line, the unknown key and the untouched section
// come back as they were.
TEST_F(CommandDialupTest, PhoneBookWrittenAndReadBack) {
    WriteFileAtomic(m_book, "; dial-up entries\n"
                            "[Provider]\n"
                            "connect = /usr/bin/pon provider\n"
                            "Comment=kept\n"
                            "\n"
                            "[Office]\n"
                            "Interface=ppp1\n");
    std::vector<std::string> entries;
    ASSERT_EQ(m_dialup.RasEnumEntries("", entries), 0);
    // Entries come in the order of the file, not sorted.
    EXPECT_EQ(entries, (std::vector<std::string>{"Provider", "Office"}));

    TRasEntryProperties properties;
    // Entry names are matched without regard to case, and the key "connect" with blanks around its
    // equals sign is read as Connect.
    ASSERT_EQ(m_dialup.RasGetEntryProperties("", "PROVIDER", properties), 0);
    EXPECT_EQ(properties.connect, "/usr/bin/pon provider");
    properties.hangUp = "/usr/bin/poff provider";
    properties.interfaceName = "ppp0";
    ASSERT_EQ(m_dialup.RasEditPhonebookEntry("", "provider", properties), 0);
    TRasEntryProperties created;
    created.connect = "/usr/local/bin/dial backup";
    ASSERT_EQ(m_dialup.RasCreatePhonebookEntry("", "Backup", created), 0);

    // The changed key is rewritten in its own place in the standard spelling. New keys follow the
    // section's last filled line, ahead of the blank line, and a new entry goes to the end after a
    // blank line.
    EXPECT_EQ(ReadWholeFile(m_book), "; dial-up entries\n"
                                     "[Provider]\n"
                                     "Connect=/usr/bin/pon provider\n"
                                     "Comment=kept\n"
                                     "HangUp=/usr/bin/poff provider\n"
                                     "Interface=ppp0\n"
                                     "\n"
                                     "[Office]\n"
                                     "Interface=ppp1\n"
                                     "\n"
                                     "[Backup]\n"
                                     "Connect=/usr/local/bin/dial backup\n");
    TRasEntryProperties read;
    ASSERT_EQ(m_dialup.RasGetEntryProperties("", "Provider", read), 0);
    EXPECT_EQ(read, properties);
    EXPECT_EQ(m_dialup.RasGetEntryProperties("", "Nowhere", read), 623);
}

TEST_F(CommandDialupTest, NewPhoneBookIsPrivate) {
    TRasEntryProperties properties;
    properties.connect = "/usr/bin/pon provider";
    ASSERT_EQ(m_dialup.RasCreatePhonebookEntry("", "Provider", properties), 0);
    struct stat st {};
    ASSERT_EQ(::stat(m_book.c_str(), &st), 0);
    // The mask drops the file type bits. The book holds commands that the back-end runs, so a new
    // one is for its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Another book, named by the caller.
    const std::string other = m_dir / "other.book";
    ASSERT_EQ(m_dialup.RasCreatePhonebookEntry(other, "Elsewhere", properties), 0);
    std::vector<std::string> entries;
    ASSERT_EQ(m_dialup.RasEnumEntries(other, entries), 0);
    EXPECT_EQ(entries, std::vector<std::string>{"Elsewhere"});
}

// The codes tell the reasons apart: 183 for an entry that exists, 623 for one that does not, 123
// for an unusable name, 87 for an unusable value, 624 for a book that cannot be written.
TEST_F(CommandDialupTest, EntriesThatCannotBeWritten) {
    TRasEntryProperties properties;
    properties.connect = "/usr/bin/pon provider";
    ASSERT_EQ(m_dialup.RasCreatePhonebookEntry("", "Provider", properties), 0);
    // "provider" clashes with "Provider", since names differing just in case are one entry.
    EXPECT_EQ(m_dialup.RasCreatePhonebookEntry("", "provider", properties), 183);
    EXPECT_EQ(m_dialup.RasEditPhonebookEntry("", "Nowhere", properties), 623);
    // A name becomes a section line in brackets, so brackets, line ends and outer blanks could not
    // be read back as the same name.
    for (const char* name : {"", " Padded", "[Section]", "Two\nLines", "Closing]"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(m_dialup.RasCreatePhonebookEntry("", name, properties), 123);
    }
    // A value that would become a second line (and a second command).
    properties.connect = "/usr/bin/pon provider\nConnect=/bin/sh";
    EXPECT_EQ(m_dialup.RasEditPhonebookEntry("", "Provider", properties), 87);
    // Cleared first, so that the value checked below comes from the book: the refused edit changed
    // nothing there.
    properties = {};
    ASSERT_EQ(m_dialup.RasGetEntryProperties("", "Provider", properties), 0);
    EXPECT_EQ(properties.connect, "/usr/bin/pon provider");
    // The folder of a book is not created on the way.
    EXPECT_EQ(m_dialup.RasCreatePhonebookEntry(m_dir / "no-folder/book", "Provider", properties),
              624);
}

TEST_F(CommandDialupTest, PhoneBookOthersMayChangeIsRefused) {
    AddEntry("Provider", Script("ok", "exit 0\n"));
    std::vector<std::string> entries;
    // Mode 0620 lets the group write, which is enough to refuse the book, for listing and dialling
    // alike.
    ASSERT_EQ(::chmod(m_book.c_str(), 0620), 0);
    EXPECT_EQ(m_dialup.RasEnumEntries("", entries), 621);
    TDialRecorder recorder;
    HRASCONN handle = 0;
    EXPECT_EQ(m_dialup.RasDial("", Params("Provider"), recorder.Func(), handle), 621);
    ASSERT_EQ(::chmod(m_book.c_str(), 0600), 0);
    EXPECT_EQ(m_dialup.RasEnumEntries("", entries), 0);
    // Giving a file to another user takes root's rights, so this part is skipped otherwise. The
    // mode is 0600 again by now, so the refusal is due to the owner.
    if (::geteuid() == 0) {
        const passwd* daemon = ::getpwnam("daemon");
        ASSERT_NE(daemon, nullptr);
        ASSERT_EQ(::chown(m_book.c_str(), daemon->pw_uid, daemon->pw_gid), 0);
        EXPECT_EQ(m_dialup.RasEnumEntries("", entries), 621) << "another user's book";
    }
    // A missing book is an empty one.
    EXPECT_EQ(m_dialup.RasEnumEntries(m_dir / "none", entries), 0);
    // The list held an entry from the earlier read, so this also shows that the call empties it.
    EXPECT_TRUE(entries.empty());
}

} // namespace
