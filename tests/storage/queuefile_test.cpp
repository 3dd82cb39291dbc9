// queuefile_test.cpp - the queue-file writer (temporary name, commit, discard, failures) and
// the stored-form envelope reader, which must agree with the message parser.
#include "storage/queuefile.h"

#include "platform/files.h"
#include "storage/msgs.h"
#include "tests/storage/msgtestsupport.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vorlix::storage {
namespace {

using msgtest::TMessageTest;
using msgtest::TPieceStream;

// Drives TQueueFileWriter against a real pending folder and reads the results back from disk, then
// checks ReadStoredEnvelope against the full message parser. A writer goes from Create through
// appends to Commit, which gives the file its final name and can signal PendingMailEvent; any
// other end must leave no file. The fixture supplies the database that owns the folder, while the
// envelope tests work on streams in memory and need none.
class QueueFile : public TMessageTest {
protected:
    std::string Folder() const { return m_database->HostPath(kPendingFolder); }
    // Sorted, so that comparisons do not depend on the order in which the folder is listed.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& file : platform::FindFiles(Folder(), "*", 0))
            names.push_back(file.Name);
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(QueueFile, AppearsUnderItsNameOnlyWhenCommitted) {
    // The event is shared by the whole process, so a signal left by an earlier test would spoil
    // the check that writing alone does not set it.
    PendingMailEvent().Reset();
    TQueueFileWriter writer;
    writer.Create("Msg0001");
    writer.AppendSender("a@b.example");
    writer.AppendRecipient("c@d.example");
    writer.AppendLine("Subject: hi");
    writer.AppendLine("");
    writer.AppendText("body\r\n");
    const auto during = Files();
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].rfind("index~", 0), 0u) << "the router never takes it while written";
    EXPECT_FALSE(PendingMailEvent().IsSet());

    EXPECT_EQ(writer.Commit(), "msg0001");
    EXPECT_TRUE(PendingMailEvent().IsSet());
    EXPECT_EQ(Files(), std::vector<std::string>{"msg0001"});
    EXPECT_EQ(platform::ReadWholeFile(Folder() + "msg0001"),
              "FROM: a@b.example\r\nRCPT: c@d.example\r\nSubject: hi\r\n\r\nbody\r\n");

    // The same name again never replaces the first file.
    TQueueFileWriter second;
    // Names are folded to lower case, so "MSG0001" collides with the committed "msg0001". Commit
    // then settles on another name and returns it, which is why callers must use the returned name
    // and not the one they asked for.
    second.Create("MSG0001");
    second.AppendSender("x@y.example");
    const std::string name = second.Commit(false);
    EXPECT_NE(name, "msg0001");
    EXPECT_EQ(platform::ReadWholeFile(Folder() + name), "FROM: x@y.example\r\n");
    EXPECT_EQ(platform::ReadWholeFile(Folder() + "msg0001").substr(0, 17), "FROM: a@b.example");

    // Discarded, dropped unfinished or moved from: nothing is left behind.
    {
        // Three endings without a commit: an explicit Discard, a writer that has been moved from,
        // and its new owner going out of scope with unfinished text. The two files counted
        // afterwards are the committed ones.
        TQueueFileWriter discarded;
        discarded.Create("gone1");
        discarded.AppendSender("a@b.example");
        discarded.Discard();
        TQueueFileWriter dropped;
        dropped.Create("gone2");
        TQueueFileWriter moved = std::move(dropped);
        moved.AppendLine(std::string(100000, 'x'));
    }
    EXPECT_EQ(Files().size(), 2u);
}

TEST_F(QueueFile, AFailureIsKeptUntilCommitAndLeavesNothing) {
    struct Case {
        const char* name;
        int failFromCall; // the create asks first, then each buffer write, then the flush
        int error;
    };
    // The three short appends fit in one buffer, so the hook is asked exactly three times: call 1
    // for the create, 2 for the single write, 3 for the flush. Longer text could add writes and
    // move the flush to a later call.
    const Case cases[] = {{"create", 1, EACCES}, {"write", 2, ENOSPC}, {"flush", 3, EIO}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        // From the chosen call on, every call fails, so a writer that carried on after the first
        // error would not recover by luck. The hook refers to calls and c, which is why it is
        // removed before the loop moves on.
        SetQueueFileFaultForTest([&] { return ++calls >= c.failFromCall ? c.error : 0; });
        TQueueFileWriter writer;
        try {
            writer.Create("failing");
            writer.AppendSender("a@b.example");
            writer.AppendLine("Subject: x");
            writer.Commit();
            // Reached only when Commit returned normally, that is, when the error was lost.
            ADD_FAILURE() << "committed";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), c.error);
        }
        SetQueueFileFaultForTest({});
        EXPECT_TRUE(Files().empty());
    }
}

TEST_F(QueueFile, AWholeMessageGoesThroughTheStream) {
    // The body is far larger than the 4096 bytes given per read, so both the parsing and the copy
    // to the queue file have to deal with a message that comes in many parts.
    TPieceStream source(
        "FROM: s@x\r\nRCPT: r@y\r\nSubject: big\r\n\r\n" + std::string(200000, 'b') + "\r\n", 4096);
    auto message = TMailMessage::CreateFromFileStream(source, true);
    TQueueFileWriter writer;
    writer.Create(message->GetName());
    message->SaveToFileStream(&writer.Stream());
    const std::string name = writer.Commit();
    EXPECT_EQ(platform::ReadWholeFile(Folder() + name), message->StoredText());
}

// The envelope reader and the message parser read the same envelope; the size is what a client
// receives (an unended last line gets its CR LF).
TEST(StoredEnvelope, AnEnvelopeAddressKeepsItsDomainLiteral) {
    EXPECT_EQ(EnvelopeAddress(EnvelopeRecipientLine("alice@[IPv6:::1]")), "alice@[IPv6:::1]");
    EXPECT_EQ(EnvelopeAddress("RCPT: @[192.0.2.1]:u@[IPv6:2001:db8::1]"), "u@[IPv6:2001:db8::1]");
    EXPECT_EQ(EnvelopeAddress("RCPT: @relay:u@h"), "u@h");
}

TEST(StoredEnvelope, ReadsTheEnvelopeWhereTheParserDoes) {
    const std::string longRecipient = std::string(9000, 'r') + "@y";
    struct Case {
        std::string stored;
        bool valid;
        std::size_t recipients;
        std::int64_t start;
        std::int64_t size;
    };
    // In the first case three lines of 9 bytes make the start 27, and 6 + 2 + 6 bytes follow. In
    // the second, the blank before the colon in "rcpt :c" ends the envelope at 16, so that line
    // counts as message text. The third has 20 bytes and gets 2 for the missing line end, while a
    // message with no bytes at all stays at 0.
    const Case cases[] = {
        {"FROM: a\r\nRCPT: b\r\nRCPT: c\r\nX: 1\r\n\r\nbody\r\n", true, 2, 27, 14},
        {"from:a\r\nRCPT:b\r\nrcpt :c\r\nSubject: s\r\n", true, 1, 16, 21},
        {"FROM: a\r\nSubject: s\r\n\r\nno end", true, 0, 9, 22},
        {"Subject: no envelope\r\n\r\nx\r\n", false, 0, 0, 27},
        {"FROM: a\r\nRCPT: " + longRecipient + "\r\n\r\nx\r\n", true, 1, 9 + 8 + 9002, 5},
        {"FROM: a", true, 0, 7, 0},
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.substr(0, 40));
        // One byte at a time splits every keyword and every CR LF between reads; the large piece
        // gives everything at once. The result must not depend on it.
        for (const std::int64_t piece : {std::int64_t{1}, std::int64_t{7}, std::int64_t{1 << 20}}) {
            TPieceStream stream(c.stored, piece);
            const TStoredEnvelope envelope = ReadStoredEnvelope(stream);
            EXPECT_EQ(envelope.valid, c.valid);
            EXPECT_EQ(envelope.recipients.size(), c.recipients);
            EXPECT_EQ(envelope.messageStart, c.start);
            EXPECT_EQ(envelope.messageSize, c.size);
        }
        if (c.valid) {
            // Each reader gets its own stream, as the first one moves the position.
            TPieceStream stream(c.stored, 1 << 20);
            const TStoredEnvelope envelope = ReadStoredEnvelope(stream);
            TPieceStream again(c.stored, 1 << 20);
            const auto parsed = TMailMessage::CreateFromFileStream(again, true);
            EXPECT_EQ(envelope.sender, parsed->GetSender());
            ASSERT_EQ(static_cast<int>(envelope.recipients.size()),
                      parsed->GetRecipients().GetCount());
        }
    }
}

} // namespace
} // namespace vorlix::storage
