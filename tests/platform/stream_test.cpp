/*
 * Checks the memory and file streams by moving one position through known bytes and comparing
 * contents, sizes and errors. Read may return less than asked for, while ReadBuffer and CopyFrom
 * with a count must deliver it all or throw.
 */
#include "platform/errors.h"
#include "platform/stream.h"
#include "tests/platform/test_support.h"

#include <gtest/gtest.h>

using namespace vorlix::platform;
using vorlix::platform::test::TempDir;

TEST(Stream, MemoryStreamReadsWritesSeeksAndGrows) {
    TMemoryStream stream;
    stream.WriteText("hello world");
    EXPECT_EQ(stream.Size(), 11);
    EXPECT_EQ(stream.Position(), 11);
    // Offsets from the end are negative: 11 - 5 = 6, the start of "world".
    EXPECT_EQ(stream.Seek(-5, soEnd), 6);
    char word[5];
    stream.ReadBuffer(word, 5);
    EXPECT_EQ(std::string(word, 5), "world");
    EXPECT_EQ(stream.Read(word, 5), 0); // at the end
    EXPECT_THROW(stream.ReadBuffer(word, 1), EReadError);
    stream.Seek(-20, soCurrent); // before the start stays at the start
    EXPECT_EQ(stream.Position(), 0);
    stream.Seek(13, soBeginning);
    stream.WriteText("!");
    // Writing at 13 in a stream of 11 bytes fills the gap with two zero bytes: 11 + 2 + 1 = 14.
    EXPECT_EQ(stream.Data(), std::string("hello world\0\0!", 14));
    stream.SetSize(5);
    // Shrinking pulls the position back from 14 to the new end.
    EXPECT_EQ(stream.Position(), 5);
    EXPECT_EQ(stream.Data(), "hello");
    try {
        stream.SetPosition(0);
        char big[10];
        stream.ReadBuffer(big, 10);
        FAIL();
    } catch (const EStreamError& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }
}

TEST(Stream, CopyFromCopiesAWholeOrPartialSource) {
    TMemoryStream source;
    std::string data;
    for (int i = 0; i < 200000; ++i)
        data += static_cast<char>('a' + i % 26);
    source.WriteText(data);
    TMemoryStream whole;
    // A count of 0 means the whole source from its beginning, although its position is at the end
    // here.
    EXPECT_EQ(whole.CopyFrom(source, 0), 200000);
    EXPECT_EQ(whole.Data(), data);
    source.Seek(10, soBeginning);
    TMemoryStream part;
    EXPECT_EQ(part.CopyFrom(source, 5), 5);
    // Byte 10 is 'a' + 10, so the five bytes start at "k".
    EXPECT_EQ(part.Data(), "klmno");
    source.Seek(-3, soEnd);
    // Only three bytes are left of the ten requested.
    EXPECT_THROW(part.CopyFrom(source, 10), EReadError);
}

TEST(Stream, FileStreamHonoursModesAndSharing) {
    TempDir dir;
    const std::string path = dir / "data.bin";
    {
        TFileStream file(path, fmCreate | fmShareDenyWrite);
        file.WriteText("0123456789");
        EXPECT_EQ(file.Size(), 10);
        // Our DenyWrite lets a reader in and keeps a writer out.
        TFileStream reader(path, fmOpenRead | fmShareDenyNone);
        char digits[4];
        reader.Seek(3, soBeginning);
        reader.ReadBuffer(digits, 4);
        EXPECT_EQ(std::string(digits, 4), "3456");
        // The writer itself denies nothing; the mode of the first stream, still open, is what
        // refuses it.
        try {
            TFileStream writer(path, fmOpenWrite | fmShareDenyNone);
            FAIL() << "conflicting open accepted";
        } catch (const std::system_error& e) {
            EXPECT_TRUE(IsSharingViolation(e));
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
        }
        file.SetSize(4);
        EXPECT_EQ(file.Position(), 4);
        file.Flush();
    }
    TMemoryStream memory;
    memory.LoadFromFile(path);
    EXPECT_EQ(memory.Data(), "0123");
    {
        TFileStream append(path, fmOpenReadWrite | fmShareExclusive);
        append.Seek(0, soEnd);
        append.WriteText("xyz");
    }
    // Both earlier streams are closed by now, so no sharing rule is in play.
    TFileStream reread(path, fmOpenRead);
    TMemoryStream copy;
    copy.CopyFrom(reread, 0);
    EXPECT_EQ(copy.Data(), "0123xyz");
    EXPECT_THROW(TFileStream(dir / "missing", fmOpenRead), std::system_error);
    try {
        TFileStream fresh(dir / "new.bin", fmCreateNew);
        TFileStream again(dir / "new.bin", fmCreateNew);
        FAIL();
    } catch (const std::system_error& e) {
        // The file made by the first call is enough to fail the second, with Windows code 80.
        EXPECT_EQ(WindowsErrorOf(e.code()), 80);
    }
}
