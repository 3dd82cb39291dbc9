// The dial-up calls over the "none" back-end and the simulated line: progress in order, the
// connection list with outside connections and drops, the steering file, the error texts and
// the choice of the back-end.
#include "platform/dialup.h"
#include "platform/dialupsim.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "tests/platform/dialcalls.h"
#include "tests/platform/test_support.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>

using namespace vorlix::platform;
using vorlix::platform::test::TDialRecorder;
using vorlix::platform::test::TDialStep;
using vorlix::platform::test::TempDir;

namespace {

// Only the entry name differs between dials; the user name and password are fixed fillers.
TRasDialParams Params(const std::string& entry) {
    TRasDialParams params;
    params.entryName = entry;
    params.userName = "smith";
    params.password = "secret";
    return params;
}

// Gives the names in the order the back-end lists them, which the tests compare as well. A failed
// call is recorded with EXPECT because ASSERT returns without a value and cannot be used in a
// function that returns one.
std::vector<std::string> ConnectionNames(TDialupBackend& backend) {
    std::vector<TRasConn> connections;
    EXPECT_EQ(backend.RasEnumConnections(connections), 0);
    std::vector<std::string> names;
    for (const TRasConn& connection : connections)
        names.push_back(connection.entryName);
    return names;
}

TEST(DialupNone, EveryCallAnswersMinusOneAndListsStayEmpty) {
    auto none = CreateDialupBackend("none");
    EXPECT_EQ(none->Name(), "none");
    TDialRecorder recorder;
    // The outputs start with leftovers (77 here, three connections and "old" below), so the checks
    // show that a failing call clears them and does not just leave them alone.
    HRASCONN handle = 77;
    EXPECT_EQ(none->RasDial("", Params("Provider"), recorder.Func(), handle), -1);
    EXPECT_EQ(handle, 0u);
    std::vector<TRasConn> connections(3);
    EXPECT_EQ(none->RasEnumConnections(connections), -1);
    EXPECT_TRUE(connections.empty());
    std::vector<std::string> entries{"old"};
    EXPECT_EQ(none->RasEnumEntries("", entries), -1);
    EXPECT_TRUE(entries.empty());
    TRasConnStatus status;
    EXPECT_EQ(none->RasGetConnectStatus(1, status), -1);
    std::string text = "old";
    EXPECT_EQ(none->RasGetErrorString(678, text), -1);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(none->RasHangUp(1), -1);
    TRasEntryProperties properties;
    EXPECT_EQ(none->RasCreatePhonebookEntry("", "Provider", properties), -1);
    EXPECT_EQ(none->RasEditPhonebookEntry("", "Provider", properties), -1);
    EXPECT_EQ(none->RasGetEntryProperties("", "Provider", properties), -1);
    EXPECT_TRUE(recorder.Steps().empty()) << "a dial that never started reports nothing";
}

TEST(DialupErrors, OurTableGivesEveryCodeATextOfItsOwn) {
    std::set<std::string> texts;
    for (const int code :
         {600, 603, 608, 619, 621, 623, 624, 628, 629, 631, 651, 668, 676, 678, 680, 691, 718}) {
        SCOPED_TRACE(code);
        const std::string text = RasErrorText(code);
        EXPECT_FALSE(text.empty());
        // insert reports false in second when the text is already in the set, which is how two
        // codes sharing one text are caught.
        EXPECT_TRUE(texts.insert(text).second) << "shared text: " << text;
    }
    TSimulatedDialup line;
    std::string text;
    EXPECT_EQ(line.RasGetErrorString(691, text), 0);
    EXPECT_EQ(text, RasErrorText(691));
    // On the first pass text still holds the message for 691, so finding it empty shows that an
    // unknown code clears it. Code 6, which the line returns for a handle it does not know, has no
    // text in this table either.
    for (const int unknown : {0, 6, 599, 1234, -1}) {
        EXPECT_EQ(line.RasGetErrorString(unknown, text), 87) << unknown;
        EXPECT_TRUE(text.empty());
    }
}

TEST(DialupChoice, RegistryValueEnvironmentAndDefault) {
    TempDir dir;
    SetRegistryFolder(dir / "registry");
    ::unsetenv("VORLIX_DIALUP");
    // The choice is built up step by step: nothing set gives "none", then the registry value is
    // used, then the environment variable wins over the registry value that is still there.
    EXPECT_EQ(ConfiguredDialupBackend(), "none");
    {
        // The block ends the registry object before the value is looked up. It is written as
        // "Command" and comes back as "command", so case does not matter in the registry.
        TRegistry registry(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(registry.OpenKey(std::string(kProductKey) + "\\Dialup", true));
        registry.WriteString("Backend", "Command");
    }
    EXPECT_EQ(ConfiguredDialupBackend(), "command");
    ::setenv("VORLIX_DIALUP", "simulated", 1);
    EXPECT_EQ(ConfiguredDialupBackend(), "simulated");
    ::unsetenv("VORLIX_DIALUP");
    SetRegistryFolder("");

    // A name that is not known, or an empty one, still gives a working object, the "none"
    // back-end, so the result can be used without a null check.
    for (const auto& [name, made] :
         std::vector<std::pair<std::string, std::string>>{{"none", "none"},
                                                          {"command", "command"},
                                                          {"simulated", "simulated"},
                                                          {"modem", "none"},
                                                          {"", "none"}}) {
        EXPECT_EQ(CreateDialupBackend(name)->Name(), made) << name;
    }

    auto line = std::make_shared<TSimulatedDialup>();
    SetDialup(line);
    EXPECT_EQ(Dialup(), line);
    // The chosen back-end is shared by the whole process, so the line is taken out again before
    // the next test.
    SetDialup(nullptr);
}

// ---- The simulated line ------------------------------------------------------------------

TEST(DialupSimulated, ProgressInOrder) {
    struct Case {
        const char* what;
        int failure;
        std::vector<TDialStep> steps;
    };
    // The steps are pairs of state and error. A failure does not move on to a new state: it
    // repeats the device state 2 with its code, as in {2, 0} and then {2, 678}. Success ends in
    // 8192, which is RASCS_Connected.
    const Case cases[] = {
        {"connects", 0, {{0, 0}, {2, 0}, {5, 0}, {14, 0}, {8192, 0}}},
        {"no answer", 678, {{0, 0}, {2, 0}, {2, 678}}},
        {"busy", 676, {{0, 0}, {2, 0}, {2, 676}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSimulatedDialup line;
        line.AddEntry("Provider");
        line.SetConnectDelay(std::chrono::milliseconds(20));
        // A failure code of 0 means the dial goes through, so the connecting case can use the same
        // call.
        line.SetFailure("Provider", c.failure);
        TDialRecorder recorder;
        HRASCONN handle = 0;
        ASSERT_EQ(line.RasDial("", Params("Provider"), recorder.Func(), handle), 0);
        EXPECT_NE(handle, 0u);
        // The callbacks come from the dial's own thread, so the steps are complete only once the
        // end has been reported; comparing them earlier would depend on timing.
        ASSERT_TRUE(recorder.WaitForEnd());
        EXPECT_EQ(recorder.Steps(), c.steps);
        for (const HRASCONN reported : recorder.Handles())
            EXPECT_EQ(reported, handle) << "the handle was known before the first callback";
        TRasConnStatus status;
        ASSERT_EQ(line.RasGetConnectStatus(handle, status), 0);
        // Asking for the status gives the same state and error as the last callback.
        EXPECT_EQ(status.state, c.steps.back().first);
        EXPECT_EQ(status.error, c.steps.back().second);
        EXPECT_EQ(status.deviceName, "Simulated line");
        // A failed dial keeps its handle until it is hung up.
        EXPECT_EQ(line.RasHangUp(handle), 0);
        // Hanging up ends the handle, so both a status query and a second hang-up answer 6.
        EXPECT_EQ(line.RasGetConnectStatus(handle, status), 6);
        EXPECT_EQ(line.RasHangUp(handle), 6);
    }
}

TEST(DialupSimulated, UnknownEntryIsRefusedAtOnce) {
    TSimulatedDialup line;
    line.AddEntry("Provider");
    TDialRecorder recorder;
    HRASCONN handle = 5;
    // The refusal is the return value of the call itself: the handle goes from 5 to 0 and no
    // callback is made, so a caller must not wait for one.
    EXPECT_EQ(line.RasDial("", Params("Nowhere"), recorder.Func(), handle), 623);
    EXPECT_EQ(handle, 0u);
    EXPECT_TRUE(recorder.Steps().empty());
}

TEST(DialupSimulated, HangingUpADialInProgressCancelsIt) {
    TSimulatedDialup line;
    line.AddEntry("Provider");
    // With an hour's delay the dial cannot move on by itself, so the hang-up has to break into the
    // wait. Waiting for the device state first makes sure that the dial is really under way.
    line.SetConnectDelay(std::chrono::hours(1));
    TDialRecorder recorder;
    HRASCONN handle = 0;
    ASSERT_EQ(line.RasDial("", Params("Provider"), recorder.Func(), handle), 0);
    ASSERT_TRUE(recorder.WaitForState(RASCS_ConnectDevice));
    TRasConnStatus status;
    ASSERT_EQ(line.RasGetConnectStatus(handle, status), 0);
    EXPECT_EQ(status.state, RASCS_ConnectDevice);
    EXPECT_EQ(status.error, 0);
    // The hang-up waits for the dial's thread, so nothing can be reported after it.
    EXPECT_EQ(line.RasHangUp(handle), 0);
    // A cancelled dial reports no error step; its callbacks simply stop after the two already
    // made.
    EXPECT_EQ(recorder.Steps(), (std::vector<TDialStep>{{0, 0}, {2, 0}}));
    EXPECT_TRUE(ConnectionNames(line).empty());
}

TEST(DialupSimulated, DestroyingTheLineEndsDialsInProgress) {
    // The callback holds a pointer to the recorder, so the recorder is declared outside the block
    // and outlives the line and its dial thread. The line's destructor has to end the hour-long
    // wait, or the block would not be left.
    TDialRecorder recorder;
    {
        TSimulatedDialup line;
        line.AddEntry("Provider");
        line.SetConnectDelay(std::chrono::hours(1));
        HRASCONN handle = 0;
        ASSERT_EQ(line.RasDial("", Params("Provider"), recorder.Func(), handle), 0);
        ASSERT_TRUE(recorder.WaitForState(RASCS_ConnectDevice));
    }
    EXPECT_EQ(recorder.Steps().size(), 2u);
}

TEST(DialupSimulated, ACallbackMayHangUpItsOwnLine) {
    TSimulatedDialup line;
    // The entry is not added separately: setting a failure for it is enough for the dial to find
    // it.
    line.SetFailure("Provider", 691);
    std::mutex mutex;
    std::condition_variable done;
    std::optional<int> result;
    HRASCONN handle = 0;
    ASSERT_EQ(line.RasDial(
                  "", Params("Provider"),
                  [&](HRASCONN h, std::uint32_t, int error) {
                      // The progress steps before the failure carry error 0 and are passed over;
                      // only the step with 691 hangs up.
                      if (error == 0)
                          return;
                      // This runs on the dial's own thread, the one a hang-up otherwise waits for.
                      // Waiting here would be a thread waiting for itself, so the hang-up must
                      // return without doing so.
                      const int code = line.RasHangUp(h);
                      // The lock is held during the notify, so the test cannot wake, return and
                      // destroy the condition variable while it is still being used.
                      std::lock_guard<std::mutex> lock(mutex);
                      result = code;
                      done.notify_all();
                  },
                  handle),
              0);
    std::unique_lock<std::mutex> lock(mutex);
    // The optional tells "not called yet" from a hang-up that returned 0, which a plain int
    // starting at 0 could not.
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(10), [&] { return result.has_value(); }));
    EXPECT_EQ(*result, 0);
}

TEST(DialupSimulated, EveryEntryAndConnectionIsListed) {
    TSimulatedDialup line;
    std::vector<std::string> names;
    for (int i = 1; i <= 25; ++i) {
        names.push_back("Entry " + std::to_string(i));
        line.AddEntry(names.back());
    }
    std::vector<std::string> entries;
    EXPECT_EQ(line.RasEnumEntries("", entries), 0);
    // Comparing whole vectors checks the order too: entries are listed as they were added.
    EXPECT_EQ(entries, names);
    for (int i = 0; i < 6; ++i)
        line.BringUp(names[static_cast<std::size_t>(i)]);
    std::vector<TRasConn> connections;
    EXPECT_EQ(line.RasEnumConnections(connections), 0);
    ASSERT_EQ(connections.size(), 6u);
    std::set<HRASCONN> handles;
    for (const TRasConn& connection : connections) {
        handles.insert(connection.handle);
        TRasConnStatus status;
        ASSERT_EQ(line.RasGetConnectStatus(connection.handle, status), 0);
        EXPECT_EQ(status.state, RASCS_Connected);
    }
    // A set drops duplicates, so six left means that no two connections share a handle.
    EXPECT_EQ(handles.size(), 6u);
    // The same connections keep their handles.
    std::vector<TRasConn> again;
    line.RasEnumConnections(again);
    for (std::size_t i = 0; i < again.size(); ++i)
        EXPECT_EQ(again[i].handle, connections[i].handle);
}

TEST(DialupSimulated, ConnectionsComeAndGoOutsideTheServer) {
    TSimulatedDialup line;
    line.AddEntry("Provider");
    line.BringUp("Office");
    EXPECT_EQ(ConnectionNames(line), std::vector<std::string>{"Office"});

    TDialRecorder recorder;
    HRASCONN handle = 0;
    ASSERT_EQ(line.RasDial("", Params("Provider"), recorder.Func(), handle), 0);
    ASSERT_TRUE(recorder.WaitForEnd());
    // Provider is listed first although Office came up earlier, so the list does not follow the
    // order of connecting. The index 1 used for Office below rests on this.
    EXPECT_EQ(ConnectionNames(line), (std::vector<std::string>{"Provider", "Office"}));

    std::vector<TRasConn> connections;
    line.RasEnumConnections(connections);
    const HRASCONN office = connections[1].handle;
    line.TakeDown("Office");
    EXPECT_EQ(ConnectionNames(line), std::vector<std::string>{"Provider"});
    TRasConnStatus status;
    // Taking down an outside connection ends its handle at once, unlike a drop of a dialled line,
    // whose handle stays valid until it is hung up.
    EXPECT_EQ(line.RasGetConnectStatus(office, status), 6);

    // The line to the provider is cut: the handle says disconnected until it is hung up.
    line.Drop("Provider");
    EXPECT_TRUE(ConnectionNames(line).empty());
    ASSERT_EQ(line.RasGetConnectStatus(handle, status), 0);
    EXPECT_EQ(status.state, RASCS_Disconnected);
    EXPECT_EQ(line.RasHangUp(handle), 0);

    // Hanging up a connection made outside takes it down.
    line.BringUp("Office");
    line.RasEnumConnections(connections);
    // The vector still held two connections from the earlier call, so a size of one also shows
    // that the list is replaced and not added to.
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(line.RasHangUp(connections[0].handle), 0);
    EXPECT_TRUE(ConnectionNames(line).empty());
}

TEST(DialupSimulated, EntriesCreatedReadAndEdited) {
    TSimulatedDialup line;
    TRasEntryProperties properties;
    properties.phoneNumber = "0800 123";
    EXPECT_EQ(line.RasCreatePhonebookEntry("", "Provider", properties), 0);
    // Names are compared without regard to case: "PROVIDER" clashes with "Provider" here, and
    // "provider" edits that same entry below.
    EXPECT_EQ(line.RasCreatePhonebookEntry("", "PROVIDER", properties), 183);
    EXPECT_EQ(line.RasCreatePhonebookEntry("", "[bad]", properties), 123);
    // Editing does not create: an entry that is not there gives 623, and reading it at the end
    // still does.
    EXPECT_EQ(line.RasEditPhonebookEntry("", "Other", properties), 623);
    properties.phoneNumber = "0800 456";
    EXPECT_EQ(line.RasEditPhonebookEntry("", "provider", properties), 0);
    TRasEntryProperties read;
    EXPECT_EQ(line.RasGetEntryProperties("", "Provider", read), 0);
    EXPECT_EQ(read, properties);
    EXPECT_EQ(line.RasGetEntryProperties("", "Other", read), 623);
}

TEST(DialupSimulated, SteeredByItsFile) {
    TempDir dir;
    const std::string file = dir / "simulated-line";
    TSimulatedDialup line(file);
    // Once the file exists it replaces what was set up by calls, so this entry is missing from the
    // list below.
    line.AddEntry("Before the file");
    WriteFileAtomic(file, "# the line\n"
                          "entry Provider\n"
                          "entry Backup Line\n"
                          "delay 10\n"
                          "fail 680 Backup Line\n"
                          "up Office\n"
                          "nonsense here\n");
    std::vector<std::string> entries;
    EXPECT_EQ(line.RasEnumEntries("", entries), 0);
    // The file is picked up by the next call, with no reload step. Office becomes an entry just by
    // being up, and the comment line and the line that makes no sense add nothing.
    EXPECT_EQ(entries, (std::vector<std::string>{"Provider", "Backup Line", "Office"}));
    EXPECT_EQ(ConnectionNames(line), std::vector<std::string>{"Office"});

    TDialRecorder failed;
    HRASCONN handle = 0;
    ASSERT_EQ(line.RasDial("", Params("Backup Line"), failed.Func(), handle), 0);
    ASSERT_TRUE(failed.WaitForEnd());
    // The code stands before the name in a fail line, so the name can hold a blank: 680 applies to
    // "Backup Line".
    EXPECT_EQ(failed.Steps().back(), (TDialStep{2, 680}));
    // A failed dial still owns its handle, so it is released before the variable is used for the
    // next dial.
    line.RasHangUp(handle);

    TDialRecorder connected;
    ASSERT_EQ(line.RasDial("", Params("Provider"), connected.Func(), handle), 0);
    ASSERT_TRUE(connected.WaitForEnd());
    EXPECT_EQ(connected.Steps().back(), (TDialStep{RASCS_Connected, 0}));

    // The file changes: the outside connection goes, the provider's line drops once.
    WriteFileAtomic(file, "entry Provider\ndrop Provider\n");
    // Office is gone because the new text has no up line for it, and Provider because of the drop,
    // so the list is empty.
    EXPECT_TRUE(ConnectionNames(line).empty());
    line.RasHangUp(handle);
    // A recorder keeps the steps of earlier dials, and WaitForEnd looks at the last one, so
    // reusing the old recorder would end the wait at once.
    TDialRecorder redial;
    ASSERT_EQ(line.RasDial("", Params("Provider"), redial.Func(), handle), 0);
    ASSERT_TRUE(redial.WaitForEnd());
    EXPECT_EQ(ConnectionNames(line), std::vector<std::string>{"Provider"})
        << "a drop takes effect once, when the file changes";
}

} // namespace
