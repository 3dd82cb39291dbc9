// String-list streaming: the slot block, and the stream, single-text, INI-list and text-file
// forms against hand-written bytes.
#include "storage/vfs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "storage/afs.h"
#include "storage/extini.h"
#include "tests/support/tempfolder.h"

using namespace vorlix::storage;
using vorlix::platform::EListError;
using vorlix::platform::EStreamError;
using vorlix::platform::TMemoryStream;
using vorlix::testsupport::TTempFolder;
namespace fs = std::filesystem;

namespace {

// Takes ints so that values such as 0xFF can be listed without a narrowing error. Appending one
// character at a time keeps zero bytes, which a plain string literal would lose.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

// Writing leaves the position at the end, so it is set back to 0 for the reader under test.
TMemoryStream StreamOf(const std::string& bytes) {
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    stream.SetPosition(0);
    return stream;
}

// Catches EStreamError alone; an exception of another type passes through and fails the test. "no
// error" differs from the expected message, so a call that wrongly succeeds fails the comparison
// too.
std::string InvalidDataMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const EStreamError& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST(TStreamStringList, SlotsCutLinesAndAreReused) {
    TStreamStringList list;
    EXPECT_EQ(list.Capacity(), 0);
    EXPECT_EQ(list.BlockSize(), 0u);
    // A slot takes 256 bytes and holds at most 255 characters of text, so 45 of these 300 are
    // dropped.
    list.Add(std::string(300, 'x'));
    EXPECT_EQ(list.Get(0), std::string(255, 'x'));
    EXPECT_EQ(list.Capacity(), 1);
    list.Add("b");
    list.Add("c");
    // Three lines occupy a block of four slots, so capacity runs ahead of the count and the fourth
    // Add needs no new block.
    EXPECT_EQ(list.Capacity(), 4);
    EXPECT_EQ(list.BlockSize(), 4u * 256);
    // The length 12 is 6 + 1 + 5 and carries the zero byte into the list, where the stored line
    // ends at it.
    list.Add(std::string("before\0after", 12));
    EXPECT_EQ(list.Get(3), "before");

    // Clear drops the lines but keeps the block, so four new lines fit without a change in size.
    const auto size = list.BlockSize();
    list.Clear();
    for (int i = 0; i < 4; ++i)
        list.Add("again" + std::to_string(i));
    EXPECT_EQ(list.BlockSize(), size);
    EXPECT_EQ(list.Text(), "again0\r\nagain1\r\nagain2\r\nagain3\r\n");

    // One line leaves and one enters, so the count stays at four and the block again has room.
    list.Delete(1);
    list.Insert(0, "first");
    EXPECT_EQ(list.Text(), "first\r\nagain0\r\nagain2\r\nagain3\r\n");
    EXPECT_EQ(list.BlockSize(), size);
}

// Get, Put and Delete treat an index past the end as nothing to do, while a negative one raises
// EListError. Insert and Exchange are stricter and raise past the end as well.
TEST(TStreamStringList, IndexRules) {
    TStreamStringList list;
    list.Add("a");
    EXPECT_EQ(list.Get(5), "");
    list.Put(5, "ignored");
    list.Delete(5);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_THROW(list.Get(-1), EListError);
    EXPECT_THROW(list.Put(-1, "x"), EListError);
    EXPECT_THROW(list.Delete(-1), EListError);
    // With one line in the list, Insert accepts 0 and 1, where 1 appends, as the next call does; 2
    // would leave a gap.
    EXPECT_THROW(list.Insert(2, "x"), EListError);
    list.Insert(1, "B");
    list.Put(0, "A");
    EXPECT_EQ(list.IndexOf("b"), -1); // exact comparison
    EXPECT_EQ(list.IndexOf("B"), 1);
    list.Exchange(0, 1);
    EXPECT_EQ(list.Text(), "B\r\nA\r\n");
    EXPECT_THROW(list.Exchange(0, 2), EListError);

    TStreamStringList words;
    for (const char* w : {"pear", "Apple", "banana", "apple", "Cherry"})
        words.Add(w);
    // The order ignores case: a plain byte order would put "Cherry" ahead of "banana". "Apple" and
    // "apple" compare equal, so the checks accept them in either order.
    words.Sort();
    EXPECT_EQ(vorlix::platform::CompareText(words.Get(0), "apple"), 0);
    EXPECT_EQ(vorlix::platform::CompareText(words.Get(1), "apple"), 0);
    EXPECT_EQ(words.Get(2), "banana");
    EXPECT_EQ(words.Get(3), "Cherry");
    EXPECT_EQ(words.Get(4), "pear");
}

TEST(TStreamStringList, StreamFormBytes) {
    TStreamStringList list;
    list.Add("a");
    list.Add("b");
    TMemoryStream out;
    list.WriteToStream(out);
    // The length comes first as four bytes, lowest first. It counts the line ends but not itself:
    // two lines of 1 + 2 bytes make 6.
    EXPECT_EQ(out.Data(), Bytes({6, 0, 0, 0, 'a', '\r', '\n', 'b', '\r', '\n'}));

    TMemoryStream empty;
    TStreamStringList().WriteToStream(empty);
    // A null list writes the same four zero bytes as an empty one, so a reader sees no difference;
    // the two calls give the eight bytes below.
    TStreamStringList::WriteToStream(nullptr, empty);
    EXPECT_EQ(empty.Data(), Bytes({0, 0, 0, 0, 0, 0, 0, 0}));

    out.SetPosition(0);
    auto back = TStreamStringList::CreateFromStream(out);
    EXPECT_EQ(back->Text(), "a\r\nb\r\n");
    empty.SetPosition(0);
    EXPECT_EQ(TStreamStringList::CreateFromStream(empty)->Count(), 0);
    // The first empty list takes its four length bytes and no more, which leaves the stream at the
    // start of the second.
    EXPECT_EQ(empty.Position(), 4);

    // Line breaks of every kind; the text ends at its first zero byte.
    TMemoryStream mixed =
        StreamOf(Bytes({11, 0, 0, 0, 'x', '\r', 'y', '\n', 'z', '\r', '\n', 0, 'w', '\r', '\n'}));
    // All 11 bytes belong to the stored text, yet "w" is missing from the result because it
    // follows the zero byte.
    EXPECT_EQ(TStreamStringList::CreateFromStream(mixed)->Text(), "x\r\ny\r\nz\r\n");
    // A negative length is an empty list.
    TMemoryStream negative = StreamOf(Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
    // The four bytes are -1 as a signed 32-bit number.
    EXPECT_EQ(TStreamStringList::CreateFromStream(negative)->Count(), 0);
}

TEST(TStreamStringList, DamagedStreamsRaiseInvalidData) {
    // In turn: no length at all, half a length, a length of 6 with two bytes behind it, and
    // 2147483647 with one byte behind it. The last is positive, so the rule for negative lengths
    // does not cover it and it must be refused as too short.
    for (const std::string& bytes : {Bytes({}), Bytes({5, 0}), Bytes({6, 0, 0, 0, 'a', '\r'}),
                                     Bytes({0xFF, 0xFF, 0xFF, 0x7F, 'a'})}) {
        TMemoryStream stream = StreamOf(bytes);
        EXPECT_EQ(InvalidDataMessage([&] { TStreamStringList::CreateFromStream(stream); }),
                  "Stream contains invalid data");
    }
}

TEST(StreamString, Bytes) {
    TMemoryStream out;
    // The result counts the text alone, without the four length bytes. An empty string therefore
    // returns 0 although it still adds four zero bytes to the stream.
    EXPECT_EQ(StreamWriteString("abc", &out), 3);
    EXPECT_EQ(StreamWriteString("", &out), 0);
    EXPECT_EQ(out.Data(), Bytes({3, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0}));
    out.SetPosition(0);
    // The old content shows that a read replaces the string, and the second read shows that an
    // empty text clears it.
    std::string text = "old";
    StreamReadString(text, &out);
    EXPECT_EQ(text, "abc");
    StreamReadString(text, &out);
    EXPECT_EQ(text, "");

    TMemoryStream zero = StreamOf(Bytes({3, 0, 0, 0, 'a', 0, 'c', 'n'}));
    StreamReadString(text, &zero);
    EXPECT_EQ(text, "a");
    // Four length bytes and three text bytes make 7, so "n" is still there for the next read even
    // though the result stopped at the zero byte.
    EXPECT_EQ(zero.Position(), 7); // the whole stored text was consumed
}

TEST(StreamString, LengthLimits) {
    const std::string longest(65535, 'q');
    TMemoryStream out;
    StreamWriteString(longest, &out);
    out.SetPosition(0);
    std::string text;
    StreamReadString(text, &out);
    EXPECT_EQ(text, longest);

    TMemoryStream refused;
    // The length is checked before anything goes out, so a refused string leaves no stray length
    // in the stream.
    EXPECT_THROW(StreamWriteString(std::string(65536, 'q'), &refused), EStreamError);
    EXPECT_EQ(refused.Size(), 0); // nothing was written

    std::string tooLong = Bytes({0, 0, 1, 0}); // 65,536
    // The whole text is supplied, so the limit of 65535 is the one reason left for refusing it; a
    // short stream would raise the same message.
    tooLong += std::string(65536, 'q');
    TMemoryStream stream = StreamOf(tooLong);
    EXPECT_EQ(InvalidDataMessage([&] { StreamReadString(text, &stream); }),
              "Stream contains invalid data");
    // Here a length of -1 is damage, unlike in the string-list form, where it reads as an empty
    // list.
    for (const std::string& bytes :
         {Bytes({}), Bytes({1, 0, 0}), Bytes({0xFF, 0xFF, 0xFF, 0xFF}), Bytes({2, 0, 0, 0, 'a'})}) {
        TMemoryStream damaged = StreamOf(bytes);
        EXPECT_EQ(InvalidDataMessage([&] { StreamReadString(text, &damaged); }),
                  "Stream contains invalid data");
    }

    // A null stream raises an error that names the call. FAIL() is reached when nothing was
    // thrown, and it ends the test there.
    try {
        StreamWriteString("x", nullptr);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "StreamWriteString(S, Stream) where Stream = nil");
    }
    try {
        StreamReadString(text, nullptr);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "StreamReadString(S, Stream) where Stream = nil");
    }
}

TEST(TStreamStringList, INIListForm) {
    const TTempFolder temp("vorlix-vfs");
    const fs::path folder = temp.Path();
    const std::string path = (folder / "list.ini").string();
    {
        TExtINIFile ini(path);
        TStreamStringList list;
        list.Add("alpha");
        list.Add("");
        list.Add("gamma=x");
        list.SaveToINI("Host", "Aliases", ini);
        // The empty second item gets no line of its own. The count of 3 still covers it, so
        // reading finds no Aliases1 and puts back an empty line in its place.
        EXPECT_EQ(ini.GetSection("Host").Text(),
                  "Aliases=3\r\nAliases0=alpha\r\nAliases2=gamma=x\r\n");
        // Section and key are asked for in other letter case than they were written, and are still
        // found.
        auto back = TStreamStringList::CreateFromINI("host", ini, "aliases");
        EXPECT_EQ(back->Text(), "alpha\r\n\r\ngamma=x\r\n");
        EXPECT_EQ(TStreamStringList::CreateFromINI("None", ini, "Aliases")->Count(), 0);
        ini.WriteString("Bad", "Aliases", "x");
        // A count that is not a number gives an empty list, just as a missing section does.
        EXPECT_EQ(TStreamStringList::CreateFromINI("Bad", ini, "Aliases")->Count(), 0);
        // A damaged count is held to the section's lines.
        ini.WriteString("Huge", "Aliases", "2000000000");
        ini.WriteString("Huge", "Aliases0", "a");
        // The section has two lines, the count and Aliases0, so 2000000000 is cut to 2. Aliases1
        // does not exist and becomes the empty second line.
        EXPECT_EQ(TStreamStringList::CreateFromINI("Huge", ini, "Aliases")->Text(), "a\r\n\r\n");
    }
}

TEST(TStreamStringList, TextFileFormAndCopies) {
    const TTempFolder temp("vorlix-vfs");
    const fs::path folder = temp.Path();
    const std::string path = (folder / "lines.txt").string();
    TStreamStringList list;
    list.Add("one");
    list.Add("two");
    list.SaveToTextFile(path);
    // Opened as binary so that the platform does not translate the CR LF pairs before they are
    // compared.
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), "one\r\ntwo\r\n");

    TStreamStringList loaded;
    loaded.Add("kept");
    // Loading adds to the lines already present, so "kept" stays in front.
    loaded.LoadFromTextFile(path);
    loaded.LoadFromTextFile((folder / "missing.txt").string()); // silently nothing
    EXPECT_EQ(loaded.Text(), "kept\r\none\r\ntwo\r\n");
    list.SaveToTextFile((folder / "no" / "such" / "folder.txt").string()); // never raises

    vorlix::platform::TStringList other;
    other.Add("x");
    // Assign replaces the "x" and leaves two lines; the Add after it appends two more, which gives
    // 4. The loaded list then grows from 3 to 7.
    list.AssignToStrings(&other);
    EXPECT_EQ(other.Text(), "one\r\ntwo\r\n");
    list.AddToStrings(&other);
    EXPECT_EQ(other.Count(), 4);
    loaded.AddFromStrings(&other);
    EXPECT_EQ(loaded.Count(), 7);
    // A null list is accepted by all three calls and nothing is raised.
    list.AssignToStrings(nullptr);
    list.AddToStrings(nullptr);
    loaded.AddFromStrings(nullptr);
}

// The store-file form: the text with CR LF after every line as an entry's whole content, in
// both kinds of store; read back split as the stream form is.
TEST(TStreamStringList, StoreFileForm) {
    // Declared ahead of the database, whose block ends first, so the store is gone before the
    // folder is removed.
    const TTempFolder temp("vorlix-vfs");
    const fs::path folder = temp.Path();
    {
        TAFSDatabase db((folder / "db").string());
        TAFSDirectory* stores[] = {db.OpenFolderDirectory("configuration\\lists\\"),
                                   db.OpenVolumeDirectory("mail\\inbox\\lists\\")};
        for (TAFSDirectory* store : stores) {
            SCOPED_TRACE(store->IsVolume() ? "volume store" : "folder store");
            TStreamStringList list;
            list.Add("alpha");
            list.Add("");
            list.Add(std::string(300, 'x')); // kept as its first 255 characters
            TAFSFile* file = store->CreateFile("aliases", "", 0);
            ASSERT_NE(file, nullptr);
            list.SaveToAFSFile(*file);
            ASSERT_TRUE(store->CloseFile(file));
            TAFSFile* empty = store->CreateFile("empty", "", 0);
            ASSERT_NE(empty, nullptr);
            TStreamStringList().SaveToAFSFile(*empty);
            ASSERT_TRUE(store->CloseFile(empty));

            // Raw bytes as they are stored, then each read back.
            auto entryBytes = [&](const std::string& name) {
                TAFSFile* in = store->OpenFile(name);
                if (in == nullptr)
                    return std::string("<none>");
                std::string bytes(static_cast<std::size_t>(in->Size()), '\0');
                in->ReadBuffer(bytes.data(), in->Size());
                store->CloseFile(in);
                return bytes;
            };
            EXPECT_EQ(entryBytes("aliases"), "alpha\r\n\r\n" + std::string(255, 'x') + "\r\n");
            EXPECT_EQ(entryBytes("empty"), "");
            auto read = [&](const std::string& name) {
                TAFSFile* in = store->OpenFile(name);
                if (in == nullptr)
                    return std::string("<none>");
                // Moving off the start shows that the reader does not depend on the position it is
                // given. In the empty entry, 3 already lies beyond the end.
                in->Seek(3, vorlix::platform::soBeginning); // the whole entry all the same
                const std::string text = TStreamStringList::CreateFromAFSFile(*in)->Text();
                store->CloseFile(in);
                return text;
            };
            EXPECT_EQ(read("aliases"), "alpha\r\n\r\n" + std::string(255, 'x') + "\r\n");
            EXPECT_EQ(read("empty"), "");

            // Entries written by others: any line end, a last line without one, a zero byte.
            const struct {
                const char* name;
                std::string bytes;
                std::string text;
            } cases[] = {
                {"no-final-end", "one\r\ntwo", "one\r\ntwo\r\n"},
                {"line-ends", "a\nb\rc\r\n\r\nd", "a\r\nb\r\nc\r\n\r\nd\r\n"},
                {"zero-byte", Bytes({'k', 13, 10, 'l', 0, 'm', 13, 10}), "k\r\nl\r\n"},
            };
            for (const auto& c : cases) {
                SCOPED_TRACE(c.name);
                TAFSFile* raw = store->CreateFile(c.name, "", 0);
                ASSERT_NE(raw, nullptr);
                // Written as plain text and not through SaveToAFSFile, which would end each line
                // with CR LF and hide the differences being tested.
                raw->WriteText(c.bytes);
                ASSERT_TRUE(store->CloseFile(raw));
                EXPECT_EQ(read(c.name), c.text);
            }

            // A file opened for reading cannot take the list.
            TAFSFile* readOnly = store->OpenFile("aliases");
            ASSERT_NE(readOnly, nullptr);
            EXPECT_THROW(list.SaveToAFSFile(*readOnly), vorlix::platform::EWriteError);
            // The failed save leaves the file open, so it is closed here, before its directory is.
            store->CloseFile(readOnly);
            db.CloseDirectory(store);
        }
    }
}
