// The archive store under load: readers and a writer on one volume, and a writer process
// killed at random moments (index saves, appends, compactions) whose closed entries must all
// be found whole afterwards. Bounded to a few seconds; VORLIX_LONG_TESTS=1 runs longer.
#include "tests/storage/afstestsupport.h"
#include "tests/support/killloop.h"

#include "platform/files.h"
#include "platform/stringlist.h"
#include "storage/afs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <poll.h>
#include <random>
#include <set>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vorlix::storage {
namespace {

using afstest::TTempFolder;

bool LongTests() {
    // getenv gives null for an unset variable, which must not reach the std::string constructor.
    // Values other than exactly "1" leave the short run in place.
    const char* value = std::getenv("VORLIX_LONG_TESTS");
    return value && std::string(value) == "1";
}

// Entry content that names itself: "name|version|length\n" and bytes drawn from both.
std::string MakeContent(const std::string& name, int version, size_t length) {
    // The length counts the body only, not this header: name e5, version 0 and length 3 give
    // "e5|0|3", a line feed and three letters, ten bytes in all.
    std::string data = name + "|" + std::to_string(version) + "|" + std::to_string(length) + "\n";
    // Seeding from name and version lets a checker rebuild the same bytes without keeping a copy.
    // std::hash need only agree within one run of the program, which is enough here: the writer is
    // a thread or a forked child of the process that checks.
    std::mt19937 bytes(static_cast<unsigned>(std::hash<std::string>()(name) * 31 + version));
    for (size_t i = 0; i < length; ++i)
        data += static_cast<char>('a' + bytes() % 26);
    return data;
}

// True when the data is exactly what MakeContent wrote; its name and version come out.
bool CheckContent(const std::string& data, std::string& name, int& version) {
    // The body holds letters only, so the first line feed ends the header. Data cut off inside the
    // header has none and fails here.
    size_t end = data.find('\n');
    if (end == std::string::npos)
        return false;
    std::istringstream header(data.substr(0, end));
    std::string length;
    if (!std::getline(header, name, '|') || !(header >> version) || header.get() != '|' ||
        !(header >> length))
        return false;
    // Rebuilding the whole text and comparing it catches missing bytes, extra bytes and bytes from
    // another entry or version alike. The name and version may already have been set when this
    // returns false, so callers use them only after a true result.
    return data == MakeContent(name, version, std::stoul(length));
}

// The opened flag tells a missing entry from one that yields no data, as both return an empty
// string.
std::string ReadAll(TAFSDirectory* store, const std::string& name, bool& opened) {
    TAFSFile* file = store->OpenFile(name);
    opened = file != nullptr;
    if (!file)
        return {};
    std::string data(static_cast<size_t>(file->Size()), '\0');
    // Read in pieces of odd sizes, as message readers do.
    size_t done = 0;
    while (done < data.size()) {
        // An entry of 2000 bytes is read as 777, 777 and 446, which gives other threads room to
        // change the store between the pieces.
        auto got = file->Read(data.data() + done, std::min<int64_t>(777, data.size() - done));
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    // Drops the zero bytes that were never filled after a short read, so the data fails
    // CheckContent by its length.
    data.resize(done);
    store->CloseFile(file);
    return data;
}

bool WriteContent(TAFSDirectory* store, const std::string& name, int version, size_t length) {
    // Serves for new entries and for rewrites of an existing name alike; the callers differ only
    // in the version they pass.
    TAFSFile* file = store->CreateFile(name, "d|" + name, 0);
    if (!file)
        return false;
    std::string data = MakeContent(name, version, length);
    // Writing in pieces of 1000 bytes leaves an entry half written for a while, so readers and
    // kills can fall in between. The last piece may be shorter, as substr stops at the end.
    for (size_t at = 0; at < data.size(); at += 1000)
        file->WriteText(std::string_view(data).substr(at, 1000));
    // An entry counts as written only once its close succeeds; the writer's map and the journal
    // both go by this result.
    return store->CloseFile(file);
}

TEST(AfsThreads, EightReadersAndOneWriterSeeWholeEntries) {
    TTempFolder temp;
    TAFSDatabase db(temp / "db");
    TAFSDirectory* store = db.OpenVolumeDirectory("mail\\inbox\\stress\\");
    std::atomic<bool> done{false};
    std::atomic<int> goodReads{0};
    std::atomic<int> badReads{0};
    std::map<std::string, int> latest; // the writer's own view

    std::thread writer([&] {
        std::mt19937 rng(7);
        auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(LongTests() ? 20000 : 1500);
        int next = 0;
        // Out of 100 steps about 70 create, 15 rewrite, 12 delete and 3 compact. An empty map
        // forces a creation, which also keeps the modulo by latest.size() from dividing by zero.
        // The map needs no lock: only this thread touches it until it has been joined.
        while (std::chrono::steady_clock::now() < until) {
            int op = static_cast<int>(rng() % 100);
            if (op < 70 || latest.empty()) {
                std::string name = "e" + std::to_string(next++);
                if (WriteContent(store, name, 0, rng() % 12000))
                    latest[name] = 0;
            } else {
                auto it = latest.begin();
                std::advance(it, static_cast<long>(rng() % latest.size()));
                if (op < 85) {
                    if (WriteContent(store, it->first, it->second + 1, rng() % 12000))
                        ++it->second;
                } else if (op < 97) {
                    // The map entry goes after the deletion has succeeded; the iterator also
                    // supplies the name for the call, so it must not be erased earlier.
                    if (store->DeleteFile(it->first))
                        latest.erase(it);
                } else {
                    store->CompactVolume();
                }
            }
        }
        done = true;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 8; ++r) {
        // The reader number is captured by value, because r changes while the threads start.
        readers.emplace_back([&, r] {
            std::mt19937 rng(100 + r);
            while (!done) {
                int count = store->GetEntryCount();
                if (count == 0)
                    continue;
                TAFSEntryInfo info;
                // Count and lookup are separate calls, so the writer may have removed the entry in
                // between; a failed lookup is therefore not an error.
                if (!store->GetEntryInfo(static_cast<int>(rng() % count), info))
                    continue;
                bool opened = false;
                std::string data = ReadAll(store, info.Name, opened);
                if (!opened)
                    continue; // deleted meanwhile
                std::string name;
                int version = 0;
                // The name check catches whole content that belongs to another entry. The version
                // is not judged, since a rewrite may have closed at any time before the open.
                if (CheckContent(data, name, version) && name == info.Name)
                    ++goodReads;
                else
                    ++badReads;
            }
        });
    }
    // The writer sets done as its last act, so it is joined first; the readers leave their loops
    // after that.
    writer.join();
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(badReads.load(), 0);
    // Guards against a run that passes only because hardly anything was read.
    EXPECT_GT(goodReads.load(), 100);

    // Afterwards, and after a compaction, every entry holds its last version.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        // An equal count together with finding each expected name below rules out leftover entries
        // as well as lost ones.
        EXPECT_EQ(store->GetEntryCount(), static_cast<int>(latest.size()));
        for (const auto& [name, version] : latest) {
            bool opened = false;
            std::string data = ReadAll(store, name, opened);
            std::string gotName;
            int gotVersion = -1;
            ASSERT_TRUE(opened) << name;
            ASSERT_TRUE(CheckContent(data, gotName, gotVersion)) << name;
            EXPECT_EQ(gotName, name);
            EXPECT_EQ(gotVersion, version);
        }
        // The compaction at the end of the first pass rewrites what the second pass then reads.
        EXPECT_TRUE(store->CompactVolume());
    }
    db.CloseDirectory(store);
}

// ---- crash safety -------------------------------------------------------------------------

const char* const kVolumeStore = "mail\\inbox\\crash\\";
// Index 0 with tag V stands for the volume store, index 1 with tag F for this one. CrashChild,
// ApplyJournal and VerifyAfterKill must agree on that.
const char* const kFolderStore = "mail\\outbox\\";

// Each line goes straight to the pipe with write, so nothing waits in a buffer of the process that
// a kill would take along. What has reached the pipe can still be read after the writer is dead.
void Journal(int fd, const std::string& line) {
    std::string text = line + "\n";
    ssize_t put = ::write(fd, text.data(), text.size());
    (void)put;
}

// The writer process: works on both stores until it is killed. Each line of the journal is
// written only after the step it reports has returned.
[[noreturn]] void CrashChild(const std::string& root, int firstName, unsigned seed, int fd) {
    // An exception ends in _exit(3), not in a signal, which the parent reports as a writer that
    // stopped by itself. _exit also keeps the forked child from running the exit handlers it
    // inherited from the test program.
    try {
        TAFSDatabase db(root);
        TAFSDirectory* stores[2] = {db.OpenVolumeDirectory(kVolumeStore),
                                    db.OpenFolderDirectory(kFolderStore)};
        std::mt19937 rng(seed);
        int next = firstName;
        // Tells the parent that both stores are open; its kill timer normally starts from here.
        Journal(fd, "R");
        for (;;) {
            int which = rng() % 4 == 0 ? 1 : 0;
            TAFSDirectory* store = stores[which];
            std::string tag = which ? "F" : "V";
            int op = static_cast<int>(rng() % 100);
            platform::TStringList names;
            if (op >= 35)
                store->ListFiles(names, "n*");
            if (op < 35 || names.Count() == 0) {
                std::string name = "n" + std::to_string(next++);
                // Announced before the creation, so the next round does not reuse the name even if
                // the kill comes before the close is reported.
                Journal(fd, "S " + name);
                if (WriteContent(store, name, 0, rng() % 6000))
                    Journal(fd, "C" + tag + " " + name + " 0");
            } else {
                std::string name = names.Get(static_cast<int>(rng() % names.Count()));
                if (op < 55) {
                    bool opened = false;
                    // The current version comes from the store itself, as a freshly started child
                    // has no memory of earlier rounds.
                    std::string current = ReadAll(store, name, opened);
                    std::string gotName;
                    int version = 0;
                    if (opened && CheckContent(current, gotName, version) &&
                        WriteContent(store, name, version + 1, rng() % 6000))
                        Journal(fd, "C" + tag + " " + name + " " + std::to_string(version + 1));
                } else if (op < 70) {
                    // Reported before the deletion, unlike a close: a kill in between could
                    // otherwise leave an entry missing that the journal still calls closed.
                    Journal(fd, "D" + tag + " " + name);
                    store->DeleteFile(name);
                } else if (op < 80) {
                    // Not journalled, because the content and version that are checked later must
                    // stay the same.
                    store->SetFileAttribute(name, static_cast<int32_t>(rng()));
                } else if (op < 92) {
                    db.Tick();
                } else {
                    stores[0]->CompactVolume();
                }
            }
        }
    } catch (...) {
    }
    ::_exit(3);
}

// What one store must hold after a kill, carried over from round to round. A name whose deletion
// has begun stays in both members until VerifyAfterKill sees which way it went.
struct TExpected {
    std::map<std::string, int> m_closed; // name -> last version whose close returned
    std::set<std::string> m_deleting;    // deletion begun: may be gone or still whole
};

void ApplyJournal(const std::string& text, TExpected expected[2], int& nextName) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string kind, name;
        int version = 0;
        fields >> kind >> name;
        if (kind == "S") {
            // One past the highest name announced so far: "S n12" makes it at least 13.
            nextName = std::max(nextName, std::stoi(name.substr(1)) + 1);
            continue;
        }
        // The ready line "R" has a kind of one letter and is skipped here too.
        if (kind.size() != 2)
            continue; // a line cut by the kill
        TExpected& e = expected[kind[1] == 'F' ? 1 : 0];
        // A close counts only with a version that can be read: "CV n12 3" sets n12 to 3 in
        // expected[0]. It also cancels an earlier deletion mark, so the entry is required again.
        if (kind[0] == 'C' && (fields >> version)) {
            e.m_closed[name] = version;
            e.m_deleting.erase(name);
        } else if (kind[0] == 'D') {
            e.m_deleting.insert(name);
        }
    }
}

// Opens the database as the next start of the server would and checks both stores.
void VerifyAfterKill(const std::string& root, TExpected expected[2]) {
    TAFSDatabase db(root);
    TAFSDirectory* stores[2] = {db.OpenVolumeDirectory(kVolumeStore),
                                db.OpenFolderDirectory(kFolderStore)};
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(s == 0 ? "volume store" : "folder store");
        TAFSDirectory* store = stores[s];
        std::map<std::string, int> present;
        int32_t lastNumber = 0;
        for (int i = 0; i < store->GetEntryCount(); ++i) {
            TAFSEntryInfo info;
            ASSERT_TRUE(store->GetEntryInfo(i, info));
            // Starting from 0, the numbers must be positive and strictly rising, so a duplicate
            // fails as well.
            EXPECT_GT(info.Number, lastNumber) << "numbers out of order at " << info.Name;
            lastNumber = info.Number;
            bool opened = false;
            std::string data = ReadAll(store, info.Name, opened);
            std::string name;
            int version = -1;
            // A fatal assertion leaves only this function; the calling test has to look for it
            // with HasFatalFailure.
            ASSERT_TRUE(opened) << info.Name;
            ASSERT_TRUE(CheckContent(data, name, version)) << "entry not whole: " << info.Name;
            ASSERT_EQ(name, info.Name) << "entries mixed up";
            present[name] = version;
        }
        for (const auto& [name, version] : expected[s].m_closed) {
            // Either outcome is fine for such an entry. If it is still there, the loop above has
            // already shown it to be whole.
            if (expected[s].m_deleting.count(name))
                continue;
            auto it = present.find(name);
            ASSERT_NE(it, present.end()) << "closed entry lost: " << name;
            // A rewrite that closed before the kill may not have reached the journal.
            EXPECT_GE(it->second, version) << name;
            // One version more is the limit, because the writer reports each close before it
            // starts the next step: with 3 in the journal, the store may hold 3 or 4.
            EXPECT_LE(it->second, version + 1) << name;
        }
        // What the store holds is what the next start builds on, a rewrite that closed
        // unjournalled included: the next round may rewrite it again before its kill.
        for (const auto& [name, version] : present) {
            expected[s].m_closed[name] = version;
            expected[s].m_deleting.erase(name);
        }
        // Names that are absent by now can only be those whose deletion had begun, as others would
        // have failed above. They must go, or the next round would look for them again.
        for (auto it = expected[s].m_closed.begin(); it != expected[s].m_closed.end();) {
            if (!present.count(it->first))
                it = expected[s].m_closed.erase(it);
            else
                ++it;
        }
        expected[s].m_deleting.clear();
    }
    db.CloseDirectory(stores[0]);
    db.CloseDirectory(stores[1]);
}

TEST(AfsCrash, KilledWriterLosesNoClosedEntry) {
    TTempFolder temp("vorlix-afs", testsupport::TTempPlace::Memory);
    const std::string root = temp / "db";
    // These expectations, the name counter and the database folder outlive each kill, so a round
    // starts from whatever the last one left behind.
    TExpected expected[2];
    int nextName = 0;
    std::mt19937 rng(2024);
    const testsupport::TKillLoopBudget budget;
    int kills = 0;
    while (budget.More(kills)) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            // Drawing here advances only the child's copy of rng. The parent makes its own draws
            // below, which gives the next child a different seed.
            CrashChild(root, nextName, rng(), pipeFds[1]);
        }
        ::close(pipeFds[1]);
        // Read the journal while the child works, then kill it at a random moment: mostly
        // while it works on the stores, sometimes while it opens them.
        std::string journal;
        const bool duringStart = rng() % 10 == 0;
        // About one round in ten kills 0 to 29 ms after this point, ready or not. The others wait
        // for the ready line and then a further 0 to 119 ms.
        auto delay = std::chrono::milliseconds(duringStart ? rng() % 30 : rng() % 120);
        auto killAt = std::chrono::steady_clock::now() + delay;
        bool ready = duringStart;
        char buffer[65536];
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                killAt - std::chrono::steady_clock::now());
            if (ready && left.count() <= 0)
                break;
            pollfd p{pipeFds[0], POLLIN, 0};
            // Before the ready line there is no deadline, so the wait of 1000 ms merely comes
            // round again. Reading all along also keeps the pipe from filling up and blocking the
            // writer.
            if (::poll(&p, 1, ready ? static_cast<int>(left.count()) : 1000) > 0) {
                ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
                // End of file means that the child has ended on its own; the status check below
                // then fails the test.
                if (got <= 0)
                    break;
                journal.append(buffer, static_cast<size_t>(got));
                // The whole journal is searched, as the two bytes could arrive in separate reads.
                if (!ready && journal.find("R\n") != std::string::npos) {
                    ready = true;
                    killAt = std::chrono::steady_clock::now() + delay;
                }
            }
        }
        const int status = testsupport::KillAndReap(child);
        // Fetches the lines that were still in the pipe at the kill. The loop ends because the
        // parent has closed its own write end and the child is gone; an open write end would leave
        // the read waiting.
        for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            journal.append(buffer, static_cast<size_t>(got));
        ::close(pipeFds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
        ++kills;
        // The journal must be applied before the check, which measures the store against it and
        // then takes the store's state as the new starting point.
        ApplyJournal(journal, expected, nextName);
        VerifyAfterKill(root, expected);
        // Stops after the first broken state, since later rounds would build on it.
        if (HasFatalFailure())
            return;
    }
    // Too few kills would prove little, so a run that manages fewer than five does not pass.
    EXPECT_GE(kills, 5);
    RecordProperty("kills", kills);
}

} // namespace
} // namespace vorlix::storage
