/*
 * Exercises the file layer on real files, mostly in a fresh temporary folder per test: mapping and
 * checking paths, opening under sharing modes, replacing files atomically, reading text lines,
 * searching and watching folders. Many failures arrive as exceptions and are compared as Windows
 * error numbers through WinErrorOfCall. The calls share a table of the files open in this process,
 * so a handle that is still held can make a later open, delete or rename of its file fail with 32.
 * That is why the scopes and Close calls between the steps matter. Several tests add threads or a
 * killed helper process to show that the rules hold under races.
 */
#include "platform/errors.h"
#include "platform/files.h"
#include "tests/platform/test_support.h"
#include "tests/support/killloop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace vorlix::platform;
using vorlix::platform::test::TempDir;

namespace {

// Returns 0 when the call throws nothing. Exceptions other than std::system_error pass through and
// fail the test, so argument errors are checked with EXPECT_THROW instead.
int WinErrorOfCall(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::system_error& e) {
        return WindowsErrorOf(e.code());
    }
    return 0;
}

} // namespace

// The part below the root is lower-cased and its backslashes become slashes, while the root keeps
// its case: "mail\Inbox\Smith\" under "/srv/DB" gives "/srv/DB/mail/inbox/smith/", with the
// closing separator kept.
TEST(Files, ToHostPathMapsSystemPathsBelowTheRoot) {
    struct Case {
        const char* root;
        const char* path;
        const char* want;
    };
    // A path that already begins with the root is not put below it a second time, and doubled
    // separators and "." parts drop out.
    const Case cases[] = {
        {"/srv/DB", "mail\\Inbox\\Smith\\", "/srv/DB/mail/inbox/smith/"},
        {"/srv/DB/", "Configuration\\System", "/srv/DB/configuration/system"},
        {"/srv/DB", "/srv/DB\\Mail\\Pending\\X.TMP", "/srv/DB/mail/pending/x.tmp"},
        {"/srv/DB", "/srv/DB/News//Groups\\", "/srv/DB/news/groups/"},
        {"/srv/DB", ".\\Templates\\.\\A.tpl", "/srv/DB/templates/a.tpl"},
        {"/srv/DB", "", "/srv/DB/"},
        {"/srv/DB", "/etc/Vorlix\\X", "/etc/Vorlix/X"}, // outside the root: case kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " + " + c.path);
        EXPECT_EQ(ToHostPath(c.root, c.path), c.want);
    }
    // A ".." part is refused, not resolved, whether the path is relative or already starts with
    // the root.
    EXPECT_THROW(ToHostPath("/srv/DB", "mail\\..\\..\\etc\\passwd"), std::invalid_argument);
    EXPECT_THROW(ToHostPath("/srv/DB", "/srv/DB/../x"), std::invalid_argument);
}

TEST(Files, UnsafeNameComponentsAreRefused) {
    // A component is one name inside a folder, so either kind of separator makes it unusable, as
    // do control characters, DEL and the two dot names. A colon counts as a drive prefix after a
    // single letter, which is why "c:" fails and "12:30" below passes.
    for (const char* bad :
         {"", ".", "..", "a/b", "\\x", "a\\b", "C:x", "c:", "a\r\nb", "a\tb", "x\x7f"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(IsSafeNameComponent(bad));
    }
    // One more than the 255 bytes that common Linux file systems allow for a name.
    EXPECT_FALSE(IsSafeNameComponent(std::string(256, 'a')));
    for (const char* good : {"smith", "john.doe@example.com", "<1234.5678@host>", "comp.lang.c",
                             "...", "a b", "12:30", "Mailbox~List.tpl"}) {
        SCOPED_TRACE(good);
        EXPECT_TRUE(IsSafeNameComponent(good));
    }
    // A relative path may end in a separator, but an empty part in the middle, as in "a//b", is
    // refused.
    EXPECT_TRUE(IsSafeRelativePath("mail\\inbox\\smith\\"));
    EXPECT_TRUE(IsSafeRelativePath("docs/index.html"));
    for (const char* bad : {"/etc/passwd", "\\x", "a//b", "a/../b", "C:\\x", "", "a/\n/b"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(IsSafeRelativePath(bad));
    }
}

// The check works both ways: the second open's access must be permitted by the first one's share
// mode, and the access already held must be permitted by the second one's.
TEST(Files, SharingTableRefusesConflictsAndAllowsCompatibleOpens) {
    TempDir dir;
    const std::string path = dir / "shared.dat";
    WriteFileAtomic(path, "data");
    struct Case {
        unsigned first;
        unsigned second;
        bool allowed;
    };
    // In the fourth row the second open just reads, which the first permits, yet it is refused: it
    // denies writing and the first is a writer. fmShareCompat, and fmCreate with no share mode,
    // shut out the later reader as fmShareExclusive does.
    const Case cases[] = {
        {fmOpenRead | fmShareDenyNone, fmOpenReadWrite | fmShareDenyNone, true},
        {fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, true},
        {fmOpenRead | fmShareDenyWrite, fmOpenWrite | fmShareDenyNone, false},
        {fmOpenWrite | fmShareDenyNone, fmOpenRead | fmShareDenyWrite, false},
        {fmOpenRead | fmShareExclusive, fmOpenRead | fmShareDenyNone, false},
        {fmOpenRead | fmShareDenyRead, fmOpenWrite | fmShareDenyNone, true},
        {fmOpenRead | fmShareDenyRead, fmOpenRead | fmShareDenyNone, false},
        {fmOpenRead | fmShareCompat, fmOpenRead | fmShareDenyNone, false},
        {fmCreate | fmShareDenyWrite, fmOpenRead | fmShareDenyNone, true},
        {fmCreate, fmOpenRead | fmShareDenyNone, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        // Lives until the end of the round, so the second open meets it, and is closed before the
        // next row starts.
        TFileHandle first = OpenFile(path, c.first);
        const int err = WinErrorOfCall([&] { TFileHandle second = OpenFile(path, c.second); });
        EXPECT_EQ(err, c.allowed ? 0 : 32);
    }
    // A refused fmCreate leaves the content alone.
    WriteFileAtomic(path, "data");
    TFileHandle holder = OpenFile(path, fmOpenRead | fmShareDenyWrite);
    // fmCreate empties the file it opens, so the sharing check has to come before the truncation.
    EXPECT_EQ(WinErrorOfCall([&] { OpenFile(path, fmCreate | fmShareDenyNone); }), 32);
    EXPECT_EQ(ReadWholeFile(path), "data");
    holder.Close();
    TFileHandle exclusive = OpenFile(path, fmOpenReadWrite | fmShareExclusive);
    EXPECT_TRUE(IsFileOpenInProcess(path));
    // Deleting follows the same table: a file open in this process is reported as in use.
    EXPECT_EQ(WinErrorOfCall([&] { DeleteFile(path); }), 32);
    exclusive.Close();
    EXPECT_FALSE(IsFileOpenInProcess(path));
    EXPECT_TRUE(DeleteFile(path));
    // Nothing left to delete is an ordinary answer, false, and not an exception.
    EXPECT_FALSE(DeleteFile(path));
}

TEST(Files, OpenRetryingWaitsForTheOtherThread) {
    TempDir dir;
    const std::string path = dir / "busy.txt";
    WriteFileAtomic(path, "x");
    // Held through a pointer so that the other thread can close the handle by resetting it.
    auto holder = std::make_unique<TFileHandle>(OpenFile(path, fmOpenReadWrite | fmShareExclusive));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        holder.reset();
    });
    const auto start = std::chrono::steady_clock::now();
    // Fifty tries 20 ms apart last about a second, well beyond the 150 ms for which the file is
    // held.
    TFileHandle handle =
        OpenFileRetrying(path, fmOpenRead | fmShareDenyWrite, 50, std::chrono::milliseconds(20));
    EXPECT_TRUE(handle.IsOpen());
    // The limit is below 150 ms because the clock starts after the thread, which may already have
    // slept for a while.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    releaser.join();
    // With too few attempts the sharing violation comes through.
    handle.Close();
    // The reader was closed just before, since an exclusive open would otherwise be refused
    // itself.
    TFileHandle blocker = OpenFile(path, fmOpenReadWrite | fmShareExclusive);
    EXPECT_EQ(WinErrorOfCall(
                  [&] { OpenFileRetrying(path, fmOpenRead, 2, std::chrono::milliseconds(1)); }),
              32);
}

// Opens racing deletes and renames of the same files from other threads: a handle, once
// OpenFile returns it, names a file that no other thread's DeleteFile or rename took from under
// it (it stays linked while open), and what is refused is refused as in use.
TEST(Files, OpensRacingDeletesAndRenamesNeverLoseAnOpenFile) {
    TempDir dir;
    constexpr int kFiles = 4;
    const auto name = [&](int i) { return dir / ("race" + std::to_string(i) + ".dat"); };
    std::atomic<bool> stop{false};
    std::atomic<int> unlinkedWhileOpen{0};
    std::atomic<int> opened{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        // The loop variable is captured by value, as it changes while the threads run. It also
        // shifts each thread's starting file, so they do not move in step.
        threads.emplace_back([&, t] {
            for (int n = 0; !stop; ++n) {
                const std::string path = name((n + t) % kFiles);
                try {
                    TFileHandle handle = OpenFile(path, fmOpenRead | fmShareDenyWrite);
                    ++opened;
                    struct stat st {};
                    // Several looks with a yield between them give the other thread room to act
                    // while the handle is open. A link count of 0 means that the file's last name
                    // is gone.
                    for (int look = 0; look < 3; ++look) {
                        if (::fstat(handle.Fd(), &st) == 0 && st.st_nlink == 0)
                            ++unlinkedWhileOpen;
                        std::this_thread::yield();
                    }
                } catch (const std::system_error&) {
                    // Gone or in use: both are fine.
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (int n = 0; !stop; ++n) {
            const std::string path = name(n % kFiles);
            try {
                // Delete, replace by a temporary file and move away take turns. The action repeats
                // after 3 rounds and the file after 4, so within 12 rounds each action is tried on
                // each file.
                if (n % 3 == 0) {
                    DeleteFile(path);
                } else if (n % 3 == 1) {
                    WriteFileAtomic(dir / "next.tmp", "x");
                    RenameFile(dir / "next.tmp", path);
                } else {
                    RenameNoReplace(path, dir / "aside.dat", false);
                    RenameFile(dir / "aside.dat", name((n + 1) % kFiles));
                }
            } catch (const std::system_error&) {
            }
            // Puts a removed file back, so that the readers keep finding something to open.
            if (!FileExists(path))
                WriteFileAtomic(path, "x");
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    // Without a single successful open the zero below would prove nothing.
    EXPECT_GT(opened.load(), 0);
    EXPECT_EQ(unlinkedWhileOpen.load(), 0);
}

// Folder flushes of many threads at once are shared; each caller still returns only after a
// flush and hears of its own failure.
TEST(Files, FolderFlushesOfManyThreadsAllReturnAndFailuresReachEachCaller) {
    TempDir dir;
    std::atomic<int> flushed{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < 20; ++n) {
                WriteFileAtomic(dir / ("f" + std::to_string(t) + "-" + std::to_string(n)), "x");
                // Outside the try block on purpose: an exception here would leave the thread and
                // end the test program.
                SyncFolder(dir.Path());
                ++flushed;
                try {
                    SyncFolder(dir / "missing");
                } catch (const std::system_error&) {
                    ++failed;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // 8 threads with 20 rounds each make 160, so no call got lost and no failure was given to one
    // caller in place of another.
    EXPECT_EQ(flushed.load(), 160);
    EXPECT_EQ(failed.load(), 160);
}

TEST(Files, CreateExclusiveAndRenameNoReplaceNeverOverwrite) {
    TempDir dir;
    const std::string a = dir / "a.msg";
    const std::string b = dir / "b.msg";
    {
        // The block closes the handle before the file is created a second time, so the refusal
        // below is about the existing name, not about sharing.
        TFileHandle created = CreateFileExclusive(a);
        ASSERT_EQ(::write(created.Fd(), "first", 5), 5);
    }
    EXPECT_EQ(WinErrorOfCall([&] { CreateFileExclusive(a); }), 80);
    EXPECT_EQ(ReadWholeFile(a), "first");
    struct stat st {};
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    // A file created this way is for its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    WriteFileAtomic(b, "second");
    // A taken target gives 80, and both files keep their content.
    EXPECT_EQ(WinErrorOfCall([&] { RenameNoReplace(a, b); }), 80);
    EXPECT_EQ(ReadWholeFile(a), "first");
    EXPECT_EQ(ReadWholeFile(b), "second");

    const std::string c = dir / "c.msg";
    RenameNoReplace(a, c);
    EXPECT_FALSE(FileExists(a));
    EXPECT_EQ(ReadWholeFile(c), "first");

    // A source that is open in this process is in use.
    TFileHandle open = OpenFile(c, fmOpenRead | fmShareDenyNone);
    // The target is free here, so the 32 is due to the open source.
    EXPECT_EQ(WinErrorOfCall([&] { RenameNoReplace(c, dir / "d.msg"); }), 32);
}

// Moving aside the files of something deleted while in use: an open file moves, its handle
// still reads it; an existing target is never replaced.
TEST(Files, RenameAsideMovesOpenFilesButNeverOverwrites) {
    TempDir dir;
    const std::string from = dir / "store.afv";
    const std::string aside = dir / "store.deleted-1.afv";
    WriteFileAtomic(from, "mail being read");
    TFileHandle reader = OpenFile(from, fmOpenRead | fmShareDenyWrite);
    // The plain rename refuses an open source. This is the difference from RenameAsideNoReplace,
    // which moves it.
    EXPECT_EQ(WinErrorOfCall([&] { RenameNoReplace(from, aside); }), 32);

    WriteFileAtomic(aside, "older");
    // Being allowed to move an open file does not extend to replacing: a taken target still gives
    // 80.
    EXPECT_EQ(WinErrorOfCall([&] { RenameAsideNoReplace(from, aside); }), 80);
    EXPECT_EQ(ReadWholeFile(aside), "older");
    ASSERT_TRUE(DeleteFile(aside));

    RenameAsideNoReplace(from, aside);
    EXPECT_FALSE(FileExists(from));
    char buffer[15] = {};
    // The 15 bytes are the whole text, read through the handle opened under the old name.
    ASSERT_EQ(::pread(reader.Fd(), buffer, sizeof buffer, 0), 15);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "mail being read");
    // The sharing table still knows the file under its new name.
    EXPECT_TRUE(IsFileOpenInProcess(aside));
    // The reader denied writing when it opened the old name, and that still holds under the new
    // one.
    EXPECT_EQ(WinErrorOfCall([&] { OpenFile(aside, fmOpenWrite | fmShareDenyNone); }), 32);
    // The delete needs this, as the file counts as in use until its reader is closed.
    reader.Close();
    EXPECT_TRUE(DeleteFile(aside));
}

// A new file written under a temporary name is put in place only while its name is free.
TEST(Files, AtomicCommitNoReplaceKeepsAFileThatAppeared) {
    TempDir dir;
    const std::string path = dir / "new.msg";
    {
        // CommitNoReplace puts the text in place while the name is free. The block then ends the
        // object before the file is read.
        TAtomicFile fresh(path);
        fresh.Write("first");
        fresh.CommitNoReplace();
    }
    EXPECT_EQ(ReadWholeFile(path), "first");
    {
        TAtomicFile late(path);
        late.Write("second");
        EXPECT_EQ(WinErrorOfCall([&] { late.CommitNoReplace(); }), 80);
    }
    EXPECT_EQ(ReadWholeFile(path), "first");
    // The refused commit left its temporary file to the object, which removed it at the end of the
    // block. Otherwise two files would be found.
    EXPECT_EQ(FindFiles(dir.Path(), "*", faAnyFile).size(), 1u);
}

// A line longer than the reader's bound is refused before it is read whole, even when no line
// end ever comes; the lines before it and a line of exactly the bound are read.
TEST(Files, TextFilesRefuseALineBeyondTheBound) {
    TempDir dir;
    const std::string path = dir / "long.txt";
    const std::string exact(40000, 'x');
    // Three lines: a short one, one of exactly 40000 characters and 200000 characters with no line
    // end. The bound counts the text without its line end, so the second still fits.
    WriteFileAtomic(path, "short\r\n" + exact + "\n" + std::string(200000, 'y'));
    TTextFile text;
    text.OpenRead(OpenFile(path, fmOpenRead | fmShareDenyWrite));
    std::string line;
    ASSERT_TRUE(text.ReadLine(line, 40000));
    EXPECT_EQ(line, "short");
    ASSERT_TRUE(text.ReadLine(line, 40000));
    EXPECT_EQ(line, exact);
    EXPECT_THROW(text.ReadLine(line, 40000), std::length_error);
    // The refusal loses nothing: the characters read before the exception are still part of the
    // line, so the size is the full 200000.
    EXPECT_TRUE(text.ReadLine(line)); // without a bound the rest is one line
    EXPECT_EQ(line.size(), 200000u);
    text.Close();
}

// Text files: CR LF written, any line end read (also across the read buffer's edge), a last
// line without an end; writing anew shows the old file until the close; appending in place.
TEST(Files, TextFilesReadAnyLineEndAndWriteCRLF) {
    TempDir dir;
    const std::string path = dir / "lines.txt";
    auto readAll = [&] {
        TTextFile text;
        text.OpenRead(OpenFile(path, fmOpenRead | fmShareDenyWrite));
        std::vector<std::string> lines;
        std::string line;
        while (text.ReadLine(line))
            lines.push_back(line);
        // ReadLine returning false has to go together with Eof.
        EXPECT_TRUE(text.Eof());
        text.Close();
        return lines;
    };
    using Lines = std::vector<std::string>;
    // 16383 characters fill positions 0 to 16382, so the CR takes the last place of a 16384-byte
    // buffer and what follows it comes with the next fill.
    const std::string edge(16 * 1024 - 1, 'e'); // its CR is the buffer's last byte
    // When the CR ends one fill and the LF begins the next, they must count as one line end, or an
    // empty line would appear between them. A line end at the very end of the file starts no
    // further line, whereas two in a row give an empty one.
    const struct {
        const char* what;
        std::string bytes;
        Lines lines;
    } cases[] = {
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"LF and lone CR", "a\nb\rc\r\n\r\nd", {"a", "b", "c", "", "d"}},
        {"last line without an end", "one\r\ntwo", {"one", "two"}},
        {"a lone CR ends the file", "abc\r\nxy\r", {"abc", "xy"}},
        {"CR LF across the buffer's edge", edge + "\r\nnext\r\n", {edge, "next"}},
        {"CR across the buffer's edge", edge + "\rnext", {edge, "next"}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileAtomic(path, c.bytes);
        EXPECT_EQ(readAll(), c.lines);
    }

    TTextFile text;
    text.OpenWrite(path);
    EXPECT_EQ(text.Mode(), TTextFile::TMode::Write);
    text.WriteLine("[vars]");
    // Write adds no line end. The WriteLine("") that follows completes the line, so the file gets
    // "a=1" and CR LF.
    text.Write("a=1");
    text.WriteLine("");
    // The last row of the table left the file empty, so nothing of the new text has reached it
    // yet.
    EXPECT_EQ(ReadWholeFile(path), ""); // the previous content until the close
    text.Close();
    EXPECT_FALSE(text.IsOpen());
    EXPECT_EQ(ReadWholeFile(path), "[vars]\r\na=1\r\n");
    // Appending takes an open handle, writes to the file in place and starts after the existing
    // text.
    text.OpenAppend(OpenFile(path, fmOpenWrite | fmShareDenyWrite));
    text.WriteLine("b=2");
    text.Close();
    EXPECT_EQ(ReadWholeFile(path), "[vars]\r\na=1\r\nb=2\r\n");
    // On a closed file writing throws, but reading merely returns false, as at the end.
    EXPECT_EQ(WinErrorOfCall([&] { text.WriteLine("closed"); }), 6); // ERROR_INVALID_HANDLE
    std::string line;
    EXPECT_FALSE(text.ReadLine(line));
}

TEST(Files, AtomicReplaceKeepsModeAndLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir / "config.ini";
    WriteFileAtomic(path, "one", 0640);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // No mode is given here, so the new file takes over the mode of the one it replaces.
    WriteFileAtomic(path, "two");
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(ReadWholeFile(path), "two");
    {
        // Destroyed without a commit, so its text is dropped along with its temporary file.
        TAtomicFile abandoned(path);
        abandoned.Write("three");
    }
    EXPECT_EQ(ReadWholeFile(path), "two");
    // faAnyFile includes hidden files, so a leftover would show even under a name that starts with
    // a dot.
    const auto all = FindFiles(dir.Path(), "*", faAnyFile);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].Name, "config.ini");
}

TEST(Files, AtomicReplaceSurvivesAWriterKilledMidway) {
    TempDir dir;
    const std::string path = dir / "target.dat";
    // Different letters and different lengths, so a cut or mixed file equals neither text.
    const std::string a(300000, 'A');
    const std::string b(200000, 'B');
    WriteFileAtomic(path, a);
    const vorlix::testsupport::TKillLoopBudget budget;
    // The seed is fixed, so each run uses the same row of waiting times.
    std::mt19937 random(12345);
    int rounds = 0;
    while (budget.More(rounds)) {
        // The helper replaces the same file again and again in a process of its own, since killing
        // a thread would end the test as well.
        const pid_t writer = test::SpawnHelper({"replace-loop", path});
        ASSERT_GT(writer, 0);
        // Waits of 5 to 64 ms make the kill fall at different points of a replacement.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 60));
        // The writer is gone for certain before the file is read, so nothing changes it during the
        // check.
        test::KillAndReap(writer);
        const std::string content = ReadWholeFile(path);
        ASSERT_TRUE(content == a || content == b) << "torn file of " << content.size() << " bytes";
        ++rounds;
    }
    // A budget that allowed hardly any rounds would otherwise let the test pass without having
    // tried much.
    EXPECT_GE(rounds, 5);
}

TEST(Files, CopyFileWritesWholeFilesAndCanRefuseToReplace) {
    TempDir dir;
    const std::string from = dir / "from.txt";
    const std::string to = dir / "to.txt";
    std::string data;
    // Stepping by 7 goes through all 256 byte values, as 7 and 256 share no factor, so zero bytes
    // and line ends are copied as well.
    for (int i = 0; i < 100000; ++i)
        data += static_cast<char>(i * 7);
    WriteFileAtomic(from, data);
    CopyFile(from, to);
    EXPECT_EQ(ReadWholeFile(to), data);
    WriteFileAtomic(to, "keep");
    // With true as the third argument an existing target is kept and reported as 80.
    EXPECT_EQ(WinErrorOfCall([&] { CopyFile(from, to, true); }), 80);
    EXPECT_EQ(ReadWholeFile(to), "keep");
    // A missing source gives 2.
    EXPECT_EQ(WinErrorOfCall([&] { CopyFile(dir / "missing", to); }), 2);
}

// Masks ignore case and results come in name order. The attributes widen the search: folders and
// dot files are left out unless asked for, while plain files are found either way.
TEST(Files, FindFilesFiltersByMaskAndAttributes) {
    TempDir dir;
    WriteFileAtomic(dir / "welcome.tpl", "x");
    WriteFileAtomic(dir / "Digest.TPL", "xy");
    WriteFileAtomic(dir / "readme", "");
    WriteFileAtomic(dir / ".hidden.tpl", "");
    MakeFolder(dir / "sub.tpl");

    auto names = [](const std::vector<TSearchRec>& found) {
        std::vector<std::string> out;
        for (const auto& f : found)
            out.push_back(f.Name);
        return out;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(names(FindFiles(dir.Path(), "*.tpl", 0)), (Names{"Digest.TPL", "welcome.tpl"}));
    // The mask may also be the last part of the path.
    EXPECT_EQ(names(FindFiles(dir.Path() + "/*.TPL", faDirectory)),
              (Names{"Digest.TPL", "sub.tpl", "welcome.tpl"}));
    EXPECT_EQ(names(FindFiles(dir.Path(), "*.tpl", faHidden)),
              (Names{".hidden.tpl", "Digest.TPL", "welcome.tpl"}));
    // As on Windows, "*.*" also finds a name without a dot, while "*." finds just such names.
    EXPECT_EQ(names(FindFiles(dir.Path(), "*.*", 0)),
              (Names{"Digest.TPL", "readme", "welcome.tpl"}));
    EXPECT_EQ(names(FindFiles(dir.Path(), "*.", 0)), (Names{"readme"}));
    EXPECT_EQ(names(FindFiles(dir.Path(), "?elcome.*", 0)), (Names{"welcome.tpl"}));
    const auto digest = FindFiles(dir.Path(), "digest.tpl", faAnyFile);
    ASSERT_EQ(digest.size(), 1u);
    EXPECT_EQ(digest[0].Size, 2);
    EXPECT_EQ(digest[0].Attr & faArchive, faArchive);
    // A missing folder gives an empty list, not an exception.
    EXPECT_TRUE(FindFiles(dir / "missing", "*", faAnyFile).empty());
}

TEST(Files, MatchFileMaskTable) {
    struct Case {
        const char* mask;
        const char* name;
        bool match;
    };
    // A star may have to give characters back: in "*x" against "xxxx" it must take three, as
    // stopping at the first x leaves a rest. The mask has to cover the whole name, so "abc" does
    // not match "abcd".
    const Case cases[] = {
        {"*", "", true},          {"*.tpl", "a.tpl", true}, {"*.tpl", "a.tpl.bak", false},
        {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false}, {"???", "abc", true},
        {"???", "ab", false},     {"*.*", "noext", true},   {"A?C", "abc", true},
        {"*x", "xxxx", true},     {"*.", "a.b", false},     {"abc", "abcd", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mask) + " ~ " + c.name);
        EXPECT_EQ(MatchFileMask(c.mask, c.name), c.match);
    }
}

TEST(Files, TemporaryFilesLieInAPrivateFolder) {
    TempDir dir;
    SetTempFolder("");
    const std::string folder = TempFolder();
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a folder would fail the check below.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    SetTempFolder(dir / "tmp");
    // This folder has not been created by the test, so it is made on demand.
    const std::string one = MakeTempFile("VLX");
    const std::string two = MakeTempFile("VLX");
    EXPECT_NE(one, two);
    EXPECT_EQ(BaseName(one).substr(0, 3), "VLX");
    // The file exists already, empty, which reserves its name. A missing one would give -1.
    EXPECT_EQ(FileSize(one), 0);
    EXPECT_EQ(ParentFolder(one), dir / "tmp");
    // The prefix becomes part of the file name, so one that leads out of the folder is refused.
    EXPECT_THROW(MakeTempFile("../x"), std::invalid_argument);
    // The setting holds for the whole process and must not go on pointing into this test's folder.
    SetTempFolder("");
}

TEST(Files, FolderTreesSizesAndFreeSpace) {
    TempDir dir;
    // The closing slash is allowed and adds no further level.
    const std::string deep = dir / "a/b/c/";
    MakeFolderTree(deep);
    EXPECT_TRUE(FolderExists(dir / "a/b/c"));
    // False means that the folder was not created, here because it exists.
    EXPECT_FALSE(MakeFolder(dir / "a"));
    WriteFileAtomic(dir / "a/b/c/f", "12345");
    EXPECT_EQ(FileSize(dir / "a/b/c/f"), 5);
    // -1 keeps a missing file apart from an empty one.
    EXPECT_EQ(FileSize(dir / "nothing"), -1);
    EXPECT_TRUE(FileExists(dir / "a/b/c/f"));
    // A folder does not count as a file.
    EXPECT_FALSE(FileExists(dir / "a/b"));
    EXPECT_GT(DiskFreeBytes(dir.Path()), 0);
    EXPECT_EQ(WinErrorOfCall([&] { DiskFreeBytes(dir / "nothing"); }), 2);
    EXPECT_TRUE(RemoveFolderTree(dir / "a"));
    EXPECT_FALSE(FolderExists(dir / "a"));
}

TEST(Files, ErrorsNameTheCallAndTheFile) {
    TempDir dir;
    try {
        OpenFile(dir / "missing.txt", fmOpenRead);
        FAIL() << "no exception";
    } catch (const std::system_error& e) {
        // A search from position 0 backwards can match just at the start, so this tests the
        // beginning of the message. The system's own wording after it is left open.
        EXPECT_EQ(std::string(e.what()).rfind("open(" + (dir / "missing.txt") + "): ", 0), 0u)
            << e.what();
        EXPECT_EQ(WindowsErrorOf(e.code()), 2);
    }
    // An errno value is translated the same way under the system and the generic category: a full
    // disk gives 112, a path part that is no folder 3, and a denied access 5.
    EXPECT_EQ(WindowsErrorOf(std::error_code(ENOSPC, std::system_category())), 112);
    EXPECT_EQ(WindowsErrorOf(std::error_code(ENOTDIR, std::generic_category())), 3);
    EXPECT_EQ(WindowsErrorOf(std::error_code(EACCES, std::system_category())), 5);
    // The Windows codes also compare equal to portable conditions, so callers can test for a file
    // in use without knowing the number.
    EXPECT_TRUE(std::error_code(WinError::SharingViolation) == std::errc::device_or_resource_busy);
}

TEST(Files, WriteAllDeliversEveryByteThroughPartialWritesAndReportsFailures) {
    // A pipe takes at most its buffer per write while the reader drains it slowly, so the
    // writer sees partial writes.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // One mebibyte is far more than a pipe usually holds, so the writer has to wait for the reader
    // many times.
    std::string data(1 << 20, '\0');
    // i * 7 alone repeats every 256 bytes. The slowly growing second term changes the pattern, so
    // a lost or doubled block is noticed.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 251);
    std::string received;
    std::thread reader([&] {
        char chunk[777];
        ssize_t n;
        while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0)
            received.append(chunk, static_cast<std::size_t>(n));
    });
    WriteAll(fds[1], data, "pipe");
    ::close(fds[1]);
    // The write end was closed first: the reader's loop ends when no writer is left, and the join
    // would otherwise wait for ever.
    reader.join();
    ::close(fds[0]);
    EXPECT_TRUE(received == data);

    // A full device: the error names the call and the file.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    // Skipped on a system without this device.
    if (full >= 0) {
        try {
            WriteAll(full, "x", "/dev/full");
            // ADD_FAILURE carries on, so the descriptor is still closed. FAIL would leave the test
            // here.
            ADD_FAILURE() << "a write to a full device succeeded";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), ENOSPC);
            EXPECT_NE(std::string(e.what()).find("/dev/full"), std::string::npos) << e.what();
        }
        ::close(full);
    }

    // WriteAllAt writes at the offset without moving the file's position.
    TempDir dir;
    const std::string path = dir / "at.bin";
    TFileHandle handle = CreateFileExclusive(path);
    // The later part is written first and leaves a gap of 6 bytes, which "hello " then fills
    // exactly.
    WriteAllAt(handle.Fd(), "world", 6);
    WriteAllAt(handle.Fd(), "hello ", 0);
    handle.Close();
    EXPECT_EQ(ReadWholeFile(path), "hello world");

    // ReadAllAt reads at the offset, short only at the end; a failed read names the file.
    TFileHandle input = OpenFile(path, fmOpenRead | fmShareDenyNone);
    char buffer[16] = {};
    EXPECT_EQ(ReadAllAt(input.Fd(), buffer, 5, 6, path), 5u);
    EXPECT_EQ(std::string(buffer, 5), "world");
    // The file has 11 bytes, so 3 are left from offset 8, and offset 20 lies beyond the end and
    // gives 0 without an error.
    EXPECT_EQ(ReadAllAt(input.Fd(), buffer, sizeof buffer, 8, path), 3u);
    EXPECT_EQ(ReadAllAt(input.Fd(), buffer, sizeof buffer, 20, path), 0u);
    try {
        // The path is passed for the message alone: the read fails on the descriptor, and the
        // error still names the file.
        ReadAllAt(-1, buffer, 1, 0, path);
        FAIL();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EBADF);
        EXPECT_NE(std::string(e.what()).find("at.bin"), std::string::npos) << e.what();
    }
}

TEST(Files, TryMakeFolderTreeReportsInsteadOfThrowing) {
    TempDir dir;
    EXPECT_EQ(TryMakeFolderTree(dir / "a/b/c"), 0);
    EXPECT_TRUE(FolderExists(dir / "a/b/c"));
    WriteFileAtomic(dir / "file", "x");
    // A regular file stands where a folder is needed, and the failure comes back as a number other
    // than 0.
    EXPECT_NE(TryMakeFolderTree(dir / "file/below"), 0);
}

TEST(Files, AFolderWatchStaysSignalledUntilRearmed) {
    TempDir dir;
    // The watch needs an existing folder from the start.
    EXPECT_THROW({ TFolderWatch missing(dir / "missing"); }, std::system_error);
    TFolderWatch watch(dir.Path());
    // A wait of 0 ms just asks for the present state, so nothing is signalled before the first
    // change.
    EXPECT_FALSE(watch.Wait(std::chrono::milliseconds(0)));
    WriteFileAtomic(dir / "A.TXT", "x"); // made under a temporary name, moved in
    EXPECT_TRUE(watch.Wait(std::chrono::seconds(5)));
    EXPECT_TRUE(watch.Wait(std::chrono::milliseconds(0))) << "signalled until re-armed";
    watch.Rearm();
    // Rearming takes back the signal for changes already seen and waits for new ones.
    EXPECT_FALSE(watch.Wait(std::chrono::milliseconds(0)));
    // Deleting signals nothing; writing into a sub-folder neither.
    DeleteFile(dir / "A.TXT");
    MakeFolder(dir / "sub");
    watch.Rearm(); // the sub-folder's creation
    WriteFileAtomic(dir / "sub/B.TXT", "y");
    // The negative check waits a little, so that a late signal would still be noticed.
    EXPECT_FALSE(watch.Wait(std::chrono::milliseconds(100)));
    // Appending to a file in place signals.
    WriteFileAtomic(dir / "C.TXT", "z");
    // Clears the signal of the file's creation, so the one below can come just from the appended
    // bytes.
    watch.Rearm();
    {
        // The block closes the handle before the wait, so the write and the close are both over by
        // then.
        TFileHandle handle = OpenFile(dir / "C.TXT", fmOpenWrite | fmShareExclusive);
        WriteAll(handle.Fd(), "more");
    }
    EXPECT_TRUE(watch.Wait(std::chrono::seconds(5)));
    EXPECT_TRUE(watch.Valid());
}
