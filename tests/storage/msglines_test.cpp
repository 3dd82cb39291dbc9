// The message line lists: arenas, the in-memory list, the file-kept list and the
// dot-transparency helpers.
#include "storage/dotstuff.h"
#include "storage/msglines.h"

#include "tests/storage/msgtestsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlix::storage {
namespace {

using msgtest::Lines;
using msgtest::TPieceStream;

// Covers how message lines are stored and how they travel over the wire. The in-memory list packs
// texts into arenas, and the file-kept list writes them to a file of its own and reads them back
// from a moving position, so index order and changes affect its work. The dot helpers double a
// leading dot on the way out and remove it on the way in. The streaming tests cut the same text at
// many places, because the stuffer and the reader carry state from one piece to the next.
TEST(MessageStringList, ArenasFillAndOverflowAsSized) {
    TMessageStringList list;
    for (int i = 0; i < 3000; ++i)
        list.Add("0123456789");
    // 1,818 texts of 10 characters and their zero bytes fill 19,998 bytes; the next needs a
    // second arena.
    EXPECT_EQ(list.ArenaCount(), 2);
    EXPECT_EQ(list.ArenaSize(0), 20000u);
    EXPECT_EQ(list.GetCount(), 3000);
    // Index 1817 is the last text in the first arena and 2999 the last in the second.
    EXPECT_EQ(list.Get(1817), "0123456789");
    EXPECT_EQ(list.Get(2999), "0123456789");

    TMessageStringList big;
    big.Add(std::string(30000, 'x'));
    ASSERT_EQ(big.ArenaCount(), 1);
    // A text too big for a normal arena gets one made to measure: 30000 characters and the zero
    // byte.
    EXPECT_EQ(big.ArenaSize(0), 30001u);
    EXPECT_EQ(big.Get(0), std::string(30000, 'x'));
}

TEST(MessageStringList, PutOverwritesInPlaceOnlyWhenTheTextFits) {
    TMessageStringList list;
    list.Add("hello world");
    const char* old = list.GetView(0).data();
    // Two characters fit in the space of the old eleven, so the bytes are replaced where they lie;
    // the 30 characters put next do not fit and move the line.
    list.Put(0, "hi");
    EXPECT_EQ(list.GetView(0).data(), old);
    EXPECT_EQ(list.Get(0), "hi");
    list.Put(0, "a much longer line than before");
    EXPECT_NE(list.GetView(0).data(), old);
    EXPECT_EQ(list.Get(0), "a much longer line than before");

    // A line that refers to someone else's bytes is never written over.
    const std::string foreign = "foreign text";
    // AddPointer keeps the caller's address and copies nothing, so those bytes have to live as
    // long as the line refers to them.
    list.AddPointer(foreign);
    EXPECT_EQ(list.GetView(1).data(), foreign.data());
    list.Put(1, "x");
    EXPECT_EQ(foreign, "foreign text");
    EXPECT_EQ(list.Get(1), "x");
}

TEST(MessageStringList, IndexesPastTheEndAreQuietExceptForExchange) {
    TMessageStringList list;
    list.Add("a");
    EXPECT_EQ(list.Get(5), "");
    list.Put(5, "x");
    list.Delete(5);
    EXPECT_EQ(Lines(list), std::vector<std::string>{"a"});
    list.Insert(7, "b"); // appends
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"a", "b"}));
    // Index 2 equals the count and is already out of range.
    EXPECT_THROW(list.Exchange(0, 2), platform::EListError);
    list.Exchange(0, 1);
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"b", "a"}));
}

TEST(MessageStringList, SortedModeKeepsOrderIgnoringCaseButIndexOfCountsCase) {
    TMessageStringList list;
    // Sorting the empty list switches sorted mode on, and each later Add then places its text in
    // order.
    list.Sort();
    EXPECT_TRUE(list.Sorted());
    for (const char* s : {"b", "d", "c", "a"})
        list.Add(s);
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"a", "b", "c", "d"}));
    int index = -1;
    EXPECT_TRUE(list.FindPosition("C", index));
    EXPECT_EQ(index, 2);
    // When nothing matches, index receives the place where the text would go: "bb" belongs between
    // "b" at 1 and "c" at 2.
    EXPECT_FALSE(list.FindPosition("bb", index));
    EXPECT_EQ(index, 2);

    TMessageStringList plain;
    plain.Add("ABC");
    EXPECT_EQ(plain.IndexOf("abc"), -1);
    EXPECT_EQ(plain.IndexOf("ABC"), 0);
}

TEST(MessageStringList, CopyCutsOnlyAtCrLfIntoOneBlock) {
    platform::TStringList source;
    source.Add("one");
    source.Add("lone\rcr and lone\nlf");
    source.Add("");
    // The length is given because a plain literal would end at the zero byte: 3 + 1 + 6 = 10.
    source.Add(std::string("nul\0inside", 10));
    auto copy = TMessageStringList::CreateFromStrings(&source);
    EXPECT_EQ(copy->ArenaCount(), 1);
    EXPECT_EQ(Lines(*copy), Lines(source));
    // A null source gives an empty list, not a null pointer.
    EXPECT_EQ(TMessageStringList::CreateFromStrings(nullptr)->GetCount(), 0);
}

TEST(MessageStringList, AppendsListsAndWritesTextFiles) {
    platform::TStringList source;
    source.Add("b");
    source.Add("a");
    TMessageStringList list;
    list.Sort();
    list.AppendLines(source);
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"a", "b"}));
    // AppendLines has to close every update it opens, or the list would remain in update state.
    EXPECT_EQ(list.UpdateCount(), 0);

    msgtest::TTempFolder folder;
    list.WriteToTextFile(folder / "lines.txt");
    EXPECT_EQ(platform::ReadWholeFile(folder / "lines.txt"), "a\r\nb\r\n");
    list.WriteToTextFile(folder / "missing/folder/lines.txt"); // errors are ignored
}

TEST(MessageStringList, ClearDropsArenasAndKeepsSortedMode) {
    TMessageStringList list;
    list.Sort();
    list.Add("x");
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.ArenaCount(), 0);
    EXPECT_TRUE(list.Sorted());
}

std::unique_ptr<TMessageStringListFile> FileList(const std::vector<std::string>& lines) {
    auto list = std::make_unique<TMessageStringListFile>();
    for (const std::string& line : lines)
        list->Add(line);
    return list;
}

TEST(MessageStringListFile, ReadsForwardAndRestartsForABackwardRead) {
    auto list = FileList({"l0", "l1", "l2", "l3", "l4"});
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(list->Get(i), "l" + std::to_string(i));
    // Taken after the forward pass, so that the checks below measure only what the backward read
    // adds.
    const auto skipped = list->LinesSkipped();
    EXPECT_EQ(list->Get(2), "l2");
    EXPECT_EQ(list->LinesSkipped(), skipped + 2);
    EXPECT_EQ(list->Get(3), "l3"); // forward again: nothing skipped
    EXPECT_EQ(list->LinesSkipped(), skipped + 2);
    EXPECT_EQ(list->Get(9), "");
    EXPECT_EQ(list->GetCount(), 5);
}

TEST(MessageStringListFile, KeepsAnyByteButCrLfInsideLines) {
    // "x\r" is the delicate one: stored with its line end it reads x, CR, CR, LF, and only the
    // second CR belongs to the line end.
    const std::vector<std::string> lines = {
        "a\rb", "c\nd", "", "x\r", "\ny", std::string("n\0l", 3), "."};
    auto list = FileList(lines);
    EXPECT_EQ(Lines(*list), lines);
    // TextBytes counts the characters of the lines without their line ends, 14 here.
    EXPECT_EQ(list->TextBytes(), 3 + 3 + 0 + 2 + 2 + 3 + 1);
}

TEST(MessageStringListFile, ChangesInsideTheFileRewriteIt) {
    struct Case {
        const char* what;
        std::function<void(platform::TStrings&)> change;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"delete", [](platform::TStrings& l) { l.Delete(1); }, {"a", "c", "d"}},
        {"delete past end", [](platform::TStrings& l) { l.Delete(4); }, {"a", "b", "c", "d"}},
        {"exchange", [](platform::TStrings& l) { l.Exchange(0, 3); }, {"d", "b", "c", "a"}},
        {"put inside", [](platform::TStrings& l) { l.Put(2, "C"); }, {"a", "b", "C", "d"}},
        {"put at end", [](platform::TStrings& l) { l.Put(4, "e"); }, {"a", "b", "c", "d", "e"}},
        {"insert", [](platform::TStrings& l) { l.Insert(0, "z"); }, {"z", "a", "b", "c", "d"}},
        {"clear then add",
         [](platform::TStrings& l) {
             l.Clear();
             l.Add("n");
         },
         {"n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto list = FileList({"a", "b", "c", "d"});
        // Each change rewrites the file, so a position kept from before it would read wrong lines
        // afterwards.
        list->Get(2); // a read position inside the file
        c.change(*list);
        // Index 4 equals the count of four: Put appends there, while Delete does nothing.
        EXPECT_EQ(Lines(*list), c.want);
        EXPECT_EQ(list->GetCount(), static_cast<int>(c.want.size()));
    }
    auto list = FileList({"a", "b", "c"});
    EXPECT_EQ(list->IndexOf("c"), 2);
    EXPECT_EQ(list->IndexOf("C"), -1);
    EXPECT_THROW(list->Exchange(0, 3), platform::EListError);
    EXPECT_EQ(list->Add("d"), 3);
}

TEST(MessageStringListFile, CopyIsAFileOfItsOwn) {
    auto list = FileList({"a", "b"});
    // The copy gets its own file, so additions on either side stay invisible to the other. The
    // source may be any string list, as the in-memory one below shows.
    auto copy = TMessageStringListFile::CreateCopy(*list);
    EXPECT_NE(copy->FileName(), list->FileName());
    copy->Add("c");
    EXPECT_EQ(Lines(*list), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Lines(*copy), (std::vector<std::string>{"a", "b", "c"}));
    list->Add("after copy");
    EXPECT_EQ(list->GetCount(), 3);

    TMessageStringList memory;
    memory.Add("m");
    EXPECT_EQ(Lines(*TMessageStringListFile::CreateCopy(memory)), std::vector<std::string>{"m"});

    // Saved first, since the list is gone after the reset; its file goes with it.
    const std::string name = copy->FileName();
    copy.reset();
    EXPECT_FALSE(platform::FileExists(name));
}

TEST(MessageStringListFile, TakesTheBodyOfAStoredMessageInAnyPieces) {
    const std::string stored = "FROM: s\r\nRCPT: r\r\nSubject: x\r\n\r\nx\r\ny\r\n";
    // The stored text is 38 bytes long, so the sizes run from single bytes to everything in one
    // read, and the blank line that starts the body is cut at every possible place.
    for (std::int64_t piece = 1; piece <= 40; ++piece) {
        SCOPED_TRACE(piece);
        TPieceStream stream(stored, piece);
        auto list = TMessageStringListFile::CreateFromStream(stream);
        EXPECT_EQ(list->GetCount(), 3);
        // The blank line after the header belongs to the body and comes first.
        EXPECT_EQ(Lines(*list), (std::vector<std::string>{"", "x", "y"}));
    }
    TPieceStream noBody("FROM: s\r\nSubject: x\r\n", 3);
    // Without a blank line there is no body, so the header lines are not taken for one.
    EXPECT_EQ(TMessageStringListFile::CreateFromStream(noBody)->GetCount(), 0);

    // A last line without its line end is kept and ended, so later lines do not join it.
    TPieceStream open("FROM: s\r\n\r\nx\r\ntail", 5);
    auto list = TMessageStringListFile::CreateFromStream(open);
    list->Add("more");
    EXPECT_EQ(Lines(*list), (std::vector<std::string>{"", "x", "tail", "more"}));
}

TEST(DotStuffing, SendersAddOneDotAndReceiversTakeItAway) {
    struct Case {
        const char* line;
        const char* wire;
    };
    // A dot is doubled at the start of the text and after any LF, even a lone one, but not after a
    // lone CR: "a\n.b" gains a dot and "a\r.b" does not.
    const Case cases[] = {{"", ""},           {".", ".."},          {"..x", "...x"},
                          {"a.", "a."},       {" .", " ."},         {"a\n.b", "a\n..b"},
                          {"a\r.b", "a\r.b"}, {"a\n\n.", "a\n\n.."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(DotStuffLine(c.line), c.wire);
        // No stuffed line can be mistaken for the end mark, because a line of one dot goes out as
        // two.
        EXPECT_FALSE(IsDotTerminator(c.wire));
        std::string out;
        AppendDotStuffedLine(out, c.line);
        EXPECT_EQ(out, std::string(c.wire) + "\r\n");
    }
    EXPECT_EQ(DotUnstuffLine("..x"), ".x");
    EXPECT_EQ(DotUnstuffLine("x."), "x.");
    EXPECT_TRUE(IsDotTerminator("."));
}

// The streaming stuffer gives the same wire text however the stored text is cut, and ends an
// unended last line before the terminator; the reader gives back the true lines from wire
// bytes in any pieces.
TEST(DotStuffing, StreamsRoundTripInPiecesOfAnySize) {
    struct Case {
        std::string stored;
        std::string wire;
    };
    // A final CR alone does not end a line, so "tail\r" gets a full CR LF before the terminator.
    // Empty text sends just the terminator.
    const Case cases[] = {
        {"", ".\r\n"},
        {"a\r\n", "a\r\n.\r\n"},
        {".\r\n..x\r\n", "..\r\n...x\r\n.\r\n"},
        {"x\r\n.", "x\r\n..\r\n.\r\n"},
        {"a\n.b\r\n", "a\n..b\r\n.\r\n"},
        {"tail\r", "tail\r\r\n.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The largest size is one more than the text, so a single oversized piece is tried too,
        // and the empty text still gets one round in which only Finish runs.
        for (std::size_t piece = 1; piece <= c.stored.size() + 1; ++piece) {
            // A new stuffer for each size, since it remembers whether the next byte starts a line.
            TDotStuffer stuffer;
            std::string out;
            for (std::size_t at = 0; at < c.stored.size(); at += piece)
                stuffer.Append(std::string_view(c.stored).substr(at, piece), out);
            stuffer.Finish(out);
            ASSERT_EQ(out, c.wire) << "pieces of " << piece;
        }
    }

    const std::string stored = "From: a\r\n\r\n.\r\n..\r\nx.\r\n.x\r\nlone\nlf\r\nend";
    std::string wire;
    TDotStuffer stuffer;
    stuffer.Append(stored, wire);
    stuffer.Finish(wire);
    // Bytes behind the terminator belong to whatever follows the message. The reader must neither
    // lose them nor return them as lines.
    wire += "NEXT COMMAND\r\n";
    for (std::size_t piece = 1; piece <= 7; ++piece) {
        TDotReader reader;
        std::string back;
        std::string line;
        for (std::size_t at = 0; at < wire.size(); at += piece) {
            reader.Feed(std::string_view(wire).substr(at, piece));
            // Each piece may complete several lines or none, so the reader is drained before it
            // gets more.
            while (reader.NextLine(line))
                back += line + "\r\n";
        }
        ASSERT_TRUE(reader.Ended());
        // The stored text ends in "end" without a line end and Finish supplied one, hence the
        // extra CR LF.
        EXPECT_EQ(back, stored + "\r\n") << "pieces of " << piece;
        EXPECT_EQ(reader.Rest(), "NEXT COMMAND\r\n");
    }
}

// A reader with a line limit keeps the limit's characters of a longer line and says it was cut;
// a line of exactly the limit is whole, also when its CR is the byte past the limit; the line
// after a cut one, and the bytes after the terminator, come as they would without the limit.
TEST(DotStuffing, ALineLimitCutsLongLinesAndKeepsTheRest) {
    struct Case {
        std::string wire;
        std::vector<std::string> lines; // "!" in front: given cut
    };
    // The limit of 4 applies after the extra dot is removed: "..abc" becomes ".abc" and is whole,
    // while "..abcd" becomes ".abcd" and loses its last character.
    const Case cases[] = {
        {"abcd\r\n.\r\n", {"abcd"}},
        {"abcde\r\n.\r\n", {"!abcd"}},
        {"abc\r\r\n.\r\n", {"abc\r"}},
        {"abcd\r\r\n.\r\n", {"!abcd"}},
        {"ab\ncd\r\nx\r\n.\r\n", {"!ab\nc", "x"}},
        {"..abcd\r\n.\r\n", {"!.abc"}},
        {"..abc\r\n.\r\n", {".abc"}},
        {".\r\n", {}},
        // A cut line that begins like the terminator is no terminator.
        {".\r\r\r\r\r\r\n.\r\n", {"!\r\r\r\r"}},
        {std::string(50000, 'z') + "\r\nend\r\n.\r\n", {"!zzzz", "end"}},
    };
    for (const Case& c : cases) {
        // Shortened because one of the wire texts is over 50000 characters long.
        SCOPED_TRACE(c.wire.substr(0, 40));
        const std::string wire = c.wire + "NEXT\r\n";
        for (const std::size_t piece : {1, 2, 3, 7, 8192}) {
            TDotReader reader(4);
            std::vector<std::string> got;
            std::string line;
            for (std::size_t at = 0; at < wire.size(); at += piece) {
                reader.Feed(std::string_view(wire).substr(at, piece));
                while (reader.NextLine(line))
                    got.push_back((reader.LineCut() ? "!" : "") + line);
            }
            ASSERT_TRUE(reader.Ended()) << "pieces of " << piece;
            EXPECT_EQ(got, c.lines) << "pieces of " << piece;
            EXPECT_EQ(reader.Rest(), "NEXT\r\n") << "pieces of " << piece;
        }
    }
}

} // namespace
} // namespace vorlix::storage
