// The mail message: stored form written and read, building, header queries, derived texts,
// stores and the pending queue, and the spool-gateway formats.
#include "storage/msgs.h"

#include "platform/files.h"
#include "storage/afs.h"
#include "storage/mailbase.h"
#include "storage/misc.h"
#include "storage/msgclass.h"
#include "storage/pendingqueue.h"

#include "tests/storage/msgtestsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace vorlix::storage {
namespace {

using msgtest::Lines;
using msgtest::Load;
using msgtest::StoredForm;
using msgtest::TMessageTest;
using msgtest::TPieceStream;

using Strings = std::vector<std::string>;

std::unique_ptr<TMailMessage> Build(const std::string& sender, const Strings& recipients,
                                    const Strings& lines) {
    auto message = std::make_unique<TMailMessage>();
    message->SetSender(sender);
    for (const std::string& r : recipients)
        message->AddRecipient(r);
    for (const std::string& l : lines)
        message->AddLine(l);
    return message;
}

// The alias gives the tests their group name. The fixture base supplies m_database, m_config and
// m_folder, which the tests below use and change.
class MailMessage : public TMessageTest {};

TEST_F(MailMessage, WritesTheStoredFormByteForByte) {
    auto message = Build("s", {"r1", "r2"}, {"Subject: x", "", "hi"});
    const std::string text = message->StoredText();
    EXPECT_EQ(text, "FROM: s\r\nRCPT: r1\r\nRCPT: r2\r\nSubject: x\r\n\r\nhi\r\n");
    // The sum is 9 bytes for the sender line, 10 for each recipient, 12 for the subject, 2 for the
    // empty line and 4 for "hi", which makes 47. GetStoredSize reports one more than the bytes
    // written, here 48, and other tests below rely on the same difference.
    EXPECT_EQ(text.size(), 47u);
    EXPECT_EQ(message->GetStoredSize(), 48);

    // A message with no sender still writes its FROM line, because a reader recognises the stored
    // form by it. No empty line is added when there is neither header nor body.
    auto empty = Build("", {}, {});
    EXPECT_EQ(empty->StoredText(), "FROM: \r\n");
}

TEST_F(MailMessage, ReadsEnvelopeHeaderAndBody) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string sender;
        Strings recipients;
        Strings header;
        Strings body;
    };
    // The empty line that ends the header is kept as the first body line, so a body of "hi" is
    // expected as two lines. Only the pair CR LF ends a line. The envelope prefixes match in
    // either case and need no blank after the colon, and of "RCPT: x:y" only "y" is kept.
    const Case cases[] = {
        {"plain",
         StoredForm("a@b", {"r1", "r2"}, {"Subject: x", "", "hi"}),
         "a@b",
         {"r1", "r2"},
         {"Subject: x"},
         {"", "hi"}},
        {"no recipients", StoredForm("a", {}, {"To: t", "", "b"}), "a", {}, {"To: t"}, {"", "b"}},
        {"lower case and no blank", "from:x\r\nrcpt:y\r\nH: 1\r\n", "x", {"y"}, {"H: 1"}, {}},
        {"bracketed recipient kept", StoredForm("s", {"<r1>"}, {}), "s", {"<r1>"}, {}, {}},
        {"text after the last colon", StoredForm("s", {"x:y"}, {}), "s", {"y"}, {}, {}},
        {"dot line",
         StoredForm("s", {"r"}, {"A: b", "", ".", ".."}),
         "s",
         {"r"},
         {"A: b"},
         {"", ".", ".."}},
        {"lone CR and LF stay in their line",
         "FROM: s\r\nRCPT: r\r\nA: b\rC: d\r\nE: f\ng\r\n\r\nx\ry\r\n",
         "s",
         {"r"},
         {"A: b\rC: d", "E: f\ng"},
         {"", "x\ry"}},
        {"last line without line end", "FROM: s\r\n\r\nend", "s", {}, {}, {"", "end"}},
        {"envelope only", "FROM: s\r\nRCPT: r\r\n", "s", {"r"}, {}, {}},
        {"empty body lines kept",
         StoredForm("s", {}, {"A: b", "", "", ""}),
         "s",
         {},
         {"A: b"},
         {"", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto message = Load(c.bytes);
        EXPECT_EQ(message->GetSender(), c.sender);
        EXPECT_EQ(Lines(message->GetRecipients()), c.recipients);
        EXPECT_EQ(Lines(message->GetHeaderLines()), c.header);
        EXPECT_EQ(Lines(message->GetBodyLines()), c.body);
        // Loading leaves header mode even where the input had no empty line, as in the third case,
        // so the state after a load does not depend on the content.
        EXPECT_FALSE(message->InHeaderMode());
    }
}

TEST_F(MailMessage, AFileThatIsNotAStoredMessageBecomesAMessageToThePostmaster) {
    // The leading blank is what spoils the input: FROM: has to stand at the very first byte. The
    // bad line is then kept as text, blank included.
    const std::string bytes = " FROM: x\r\nline two\r\n";
    auto message = Load(bytes);
    EXPECT_EQ(message->GetSender(), "postmaster@mail.example.com");
    EXPECT_EQ(Lines(message->GetRecipients()), Strings{"postmaster"});
    const Strings header = Lines(message->GetHeaderLines());
    ASSERT_EQ(header.size(), 3u);
    EXPECT_EQ(header[0], "From: Mail Mail Server <postmaster@mail.example.com>");
    EXPECT_EQ(header[1], "Subject: Attempt to load Invalid Message");
    // The date depends on the moment of the run, so only the field name is compared. A call to
    // rfind with position 0 can match at the start alone, which makes it a prefix test; it is used
    // this way throughout.
    EXPECT_EQ(header[2].rfind("Date: ", 0), 0u);
    EXPECT_EQ(Lines(message->GetBodyLines()),
              (Strings{"", "Message Included Below", "--", " FROM: x", "line two"}));

    // From a store file the body names the entry.
    TAFSDirectory* store = m_database->OpenFolderDirectory("mail\\work\\");
    ASSERT_NE(store, nullptr);
    TAFSFile* file = store->CreateFile("bad", "", 0);
    ASSERT_NE(file, nullptr);
    file->WriteText("garbage\r\n");
    // The entry has to be written and closed before it is loaded by name below.
    ASSERT_TRUE(store->CloseFile(file));
    auto fromStore = TMailMessage::CreateFromDirectory(*store, true, "bad");
    const std::string filename = fromStore->GetBodyLines().Get(1);
    EXPECT_EQ(filename.rfind("Filename: ", 0), 0u);
    // The tail "mail\work\bad" is 4 + 1 + 4 + 1 + 3 = 13 characters. What stands before it in the
    // path is left open.
    EXPECT_EQ(filename.substr(filename.size() - 13), "mail\\work\\bad");
    m_database->CloseDirectory(store);
}

TEST_F(MailMessage, HeaderOnlyLoadsStopAtTheBodyOrAt4096Bytes) {
    // The second argument of Load chooses between a whole load (the default) and a header-only
    // load. In the latter even the empty separator line is absent, so the body count is 0 and not
    // 1.
    auto small = Load(StoredForm("s", {"r"}, {"A: b", "", "body"}), false);
    EXPECT_EQ(Lines(small->GetHeaderLines()), Strings{"A: b"});
    EXPECT_EQ(small->GetBodyLines().GetCount(), 0);

    Strings lines;
    // Each line takes 72 or 73 bytes with its line end, so the hundred come to about 7,300 bytes.
    // The 4,096-byte limit therefore falls inside the header, after some 56 lines, and the empty
    // line is not reached.
    for (int i = 0; i < 100; ++i)
        lines.push_back("X-Long-" + std::to_string(i) + ": " + std::string(60, 'v'));
    lines.push_back("");
    lines.push_back("body");
    const std::string bytes = StoredForm("s", {"r"}, lines);
    auto cut = Load(bytes, false);
    EXPECT_EQ(cut->GetBodyLines().GetCount(), 0);
    const Strings header = Lines(cut->GetHeaderLines());
    ASSERT_FALSE(header.empty());
    // Fewer than 100 lines proves that the limit was applied. Without this check, a reader that
    // took in the complete header would pass the comparisons below.
    EXPECT_LT(header.size(), 100u);
    // Every line but the last is whole; the last is where 4,096 bytes ended.
    for (std::size_t i = 0; i + 1 < header.size(); ++i)
        EXPECT_EQ(header[i], lines[i]);
    // The last header line may be cut anywhere, so it only has to be a prefix of the line that was
    // written at its place.
    EXPECT_EQ(lines[header.size() - 1].rfind(header.back(), 0), 0u);
}

// Builds a stored message with a two-line header and numbered body lines, so that a lost or
// swapped line changes the text. With 1,600 lines of the default length the result is about
// 106,000 bytes.
std::string LargeStored(int bodyLines, std::size_t lineLength = 60) {
    Strings lines = {"Subject: large", "To: a@b", ""};
    for (int i = 0; i < bodyLines; ++i)
        lines.push_back(std::to_string(i) + ":" + std::string(lineLength, 'b'));
    return StoredForm("s", {"r"}, lines);
}

TEST_F(MailMessage, LargeMessagesKeepTheirBodyInAFile) {
    const std::string bytes = LargeStored(1600); // about 100,000 bytes
    // Guards the test data: the checks below are about a body kept in a file, so the input must
    // not shrink to a size that stays in memory.
    ASSERT_GT(bytes.size(), 80000u);
    auto message = Load(bytes);
    EXPECT_TRUE(message->IsBodyInFile());
    EXPECT_EQ(Lines(message->GetHeaderLines()), (Strings{"Subject: large", "To: a@b"}));
    // The body: one line per line end after the first empty line, plus that empty line.
    const std::size_t bodyStart = bytes.find("\r\n\r\n") + 4;
    // The body is counted independently of the reader. The search starts after the 4 bytes that
    // end the last header line and form the empty line, and moves on by 2 so that no line end is
    // counted twice. That gives 1,600 ends, and 1,601 lines with the empty one.
    std::size_t ends = 0;
    for (std::size_t p = bytes.find("\r\n", bodyStart); p != std::string::npos;
         p = bytes.find("\r\n", p + 2))
        ++ends;
    EXPECT_EQ(message->GetBodyLines().GetCount(), static_cast<int>(ends) + 1);
    // Writing has to fetch the body back from its file; equality with the input shows that nothing
    // is lost where the part in memory and the part in the file meet.
    EXPECT_EQ(message->StoredText(), bytes);
    EXPECT_EQ(message->GetStoredSize(), static_cast<std::int64_t>(bytes.size()) + 1);
    // The lines read into memory serve the #body criterion.
    EXPECT_GT(message->GetMemoryBodyLines().GetCount(), 100);

    // Here the complete header fits under the header-only limit, so both of its lines arrive
    // although the message itself is large.
    auto headerOnly = Load(bytes, false);
    EXPECT_EQ(headerOnly->GetBodyLines().GetCount(), 0);
    EXPECT_EQ(headerOnly->GetHeaderLines().GetCount(), 2);
}

TEST_F(MailMessage, AWholeLoadKeepsAHeaderLargerThanTheFirstRead) {
    Strings lines;
    // The 2,000 lines of 68 to 71 bytes make a header of about 141,000 bytes. The end of the
    // header therefore comes very late, and a reader that looked for it in one first block would
    // treat header lines as body.
    for (int i = 0; i < 2000; ++i)
        lines.push_back("Received: hop " + std::to_string(i) + " " + std::string(50, 'h'));
    lines.push_back("");
    for (int i = 0; i < 500; ++i)
        lines.push_back("body " + std::to_string(i));
    const std::string bytes = StoredForm("s", {"r"}, lines);
    ASSERT_GT(bytes.size(), 100000u);
    // The third argument is the largest piece the stream hands out per read, so this load gets its
    // input 7 bytes at a time.
    auto message = Load(bytes, true, 7);
    EXPECT_EQ(message->GetHeaderLines().GetCount(), 2000);
    EXPECT_EQ(message->StoredText(), bytes);
}

TEST_F(MailMessage, TheReaderGivesTheSameMessageWhateverPiecesTheStreamHandsOut) {
    // The small message carries a lone CR inside a header line and a line holding a single dot,
    // two places where a reader that works piece by piece could see a line end or an end of text
    // that is not there.
    const std::string small =
        StoredForm("s", {"r1", "r2"}, {"Subject: pieces", "A: b\rc", "", ".", "x"});
    const std::string large = LargeStored(1700, 55);
    for (const std::string* bytes : {&small, &large}) {
        const std::string want = Load(*bytes)->StoredText();
        EXPECT_EQ(want, *bytes);
        // A piece of 1 byte parts each CR from its LF. The sizes 4,095 and 4,097 lie on either
        // side of the 4,096-byte header limit, so the limit has to count bytes received and not
        // reads made.
        for (std::int64_t piece : {1, 2, 3, 5, 7, 13, 64, 4095, 4097, 65535}) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(Load(*bytes, true, piece)->StoredText(), want);
            // The header-only result is compared with a header-only load that was not cut into
            // pieces, because for the large message it differs from the header and body of a whole
            // load.
            EXPECT_EQ(Lines(Load(*bytes, false, piece)->GetHeaderLines()),
                      Lines(Load(*bytes, false)->GetHeaderLines()));
        }
    }
}

// Random messages of awkward bytes survive a save and a load; random bytes read as a stored
// form are written back in a form that reads again to the same message.
TEST_F(MailMessage, RandomInputRoundTrips) {
    // The fixed seed makes the generator give the same sequence on each run, so a failing round
    // can be repeated; the trace below prints its number.
    std::mt19937 random(20240607);
    // The length 10 is given explicitly, and the zero byte is added as a string of its own,
    // because a conversion from a plain literal would stop at a zero. That makes 11 characters to
    // draw from: separators, blanks, both line-break bytes and bytes outside printable text.
    const std::string alphabet = std::string("ab:. \t\r\n\x01\xff", 10) + std::string(1, '\0');
    auto randomText = [&](std::size_t maxLength) {
        std::string text(random() % (maxLength + 1), 'x');
        for (char& c : text)
            c = alphabet[random() % alphabet.size()];
        return text;
    };
    auto noCrLf = [&](std::string text) {
        // Erasing the CR can form a new pair with a CR before it: "\r\r\n" becomes "\r\n" and then
        // "\n". The search therefore starts again from the beginning each time. A pair left in a
        // line would be written as a line end and would read back as two lines.
        for (std::size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n"))
            text.erase(p, 1);
        return text;
    };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // Built messages.
        TMailMessage message;
        // Envelope addresses hold no colon, line break or outer blank (the reader trims them).
        std::string sender = "s";
        // The sender starts with "s" and gains 0 to 9 characters from a set of five, so it can be
        // neither empty nor begin with a blank. The byte 0xFF checks that addresses are not
        // limited to ASCII.
        for (std::size_t i = random() % 10; i > 0; --i)
            sender += "ab.@\xff"[random() % 5];
        message.SetSender(sender);
        const int lines = static_cast<int>(random() % 12);
        for (int i = 0; i < lines; ++i)
            message.AddLine(noCrLf(randomText(20)));
        const std::string stored = message.StoredText();
        // Pieces of 1 to 9 bytes combine awkward content with awkward read boundaries.
        auto loaded = Load(stored, true, 1 + static_cast<std::int64_t>(random() % 9));
        EXPECT_EQ(loaded->StoredText(), stored);

        // Arbitrary bytes. An envelope address holding a lone CR or LF loads but is refused
        // by the writer.
        const std::string junk = std::string(random() % 2 ? "FROM: " : "") +
                                 (random() % 2 ? "x\r\nRCPT: y\r\n" : "") + randomText(200);
        auto once = Load(junk, true, 1 + static_cast<std::int64_t>(random() % 5));
        std::string first;
        try {
            // Only the refusal of an address with a line break is accepted here. Another exception
            // type is not caught and fails the test, so junk of every kind must at least load and
            // be written without one.
            first = once->StoredText();
        } catch (const std::invalid_argument&) {
            continue;
        }
        if (junk.rfind("FROM: ", 0) == 0) {
            // The comparison is with the first written form, not with the junk: the writer ends
            // each line with CR LF, so junk whose last line lacks its end comes back two bytes
            // longer. From then on the form must stay the same.
            auto twice = Load(first);
            EXPECT_EQ(twice->StoredText(), first);
        }
    }
}

TEST_F(MailMessage, AddLineSplitsHeaderAndBodyAndMovesLargeBodiesToAFile) {
    auto message = Build("s", {}, {"Subject: a", "   ", "body"});
    EXPECT_EQ(Lines(message->GetHeaderLines()), Strings{"Subject: a"});
    EXPECT_EQ(Lines(message->GetBodyLines()), (Strings{"   ", "body"}));

    TMailMessage many;
    many.AddLine("Subject: many");
    many.AddLine("");
    // This body is long in lines but short in bytes: 10,001 numbers have about 39,000 digits. The
    // wide message further down tests the opposite case.
    for (int i = 0; i < 10001; ++i)
        many.AddLine(std::to_string(i));
    EXPECT_TRUE(many.IsBodyInFile());
    EXPECT_EQ(many.GetBodyLines().GetCount(), 10002);
    for (int i = 0; i < 10001; ++i)
        ASSERT_EQ(many.GetBodyLines().Get(i + 1), std::to_string(i));
    EXPECT_EQ(many.GetLineCount(), 10003);
    EXPECT_EQ(many.GetLine(0), "Subject: many");
    // GetLine counts through header and body as one list: index 0 is the subject, 1 the empty
    // line, and number n stands at n + 2, so 10,000 is at 10,002. An index past the end gives an
    // empty string and does not throw.
    EXPECT_EQ(many.GetLine(10002), "10000");
    EXPECT_EQ(many.GetLine(10003), "");

    TMailMessage wide;
    wide.AddLine("");
    // Twenty lines of 5,000 characters are 100,000 characters in only 21 body lines, so here it
    // must be the size that moves the body to a file.
    for (int i = 0; i < 20; ++i)
        wide.AddLine(std::string(5000, 'w'));
    EXPECT_TRUE(wide.IsBodyInFile());
    EXPECT_EQ(wide.GetBodyLines().GetCount(), 21);
}

TEST_F(MailMessage, CopiesAndEnvelopeStacks) {
    auto source = Build("s", {"r1", "r2"}, {"Subject: c", "", "b1"});
    auto copy = TMailMessage::CreateCopy(*source);
    // A copy has the same stored text but a name of its own, so that both can be saved side by
    // side.
    EXPECT_NE(copy->GetName(), source->GetName());
    EXPECT_EQ(copy->StoredText(), source->StoredText());
    EXPECT_FALSE(copy->InHeaderMode());
    auto headerCopy = TMailMessage::CreateHeaderCopy(*source);
    EXPECT_EQ(headerCopy->GetBodyLines().GetCount(), 0);
    EXPECT_EQ(Lines(headerCopy->GetHeaderLines()), Strings{"Subject: c"});
    auto readdressed = TMailMessage::CreateReaddressed("new", "only", *source);
    EXPECT_EQ(readdressed->GetSender(), "new");
    EXPECT_EQ(Lines(readdressed->GetRecipients()), Strings{"only"});
    // An empty sender or recipient argument means "keep the source's", so two empty arguments give
    // a plain copy of the envelope.
    auto same = TMailMessage::CreateReaddressed("", "", *source);
    EXPECT_EQ(same->StoredText(), source->StoredText());

    auto large = Load(LargeStored(1600));
    auto largeCopy = TMailMessage::CreateCopy(*large);
    EXPECT_TRUE(largeCopy->IsBodyInFile());
    // Both messages are read here, so the copy must have a usable body without taking the file
    // away from its source.
    EXPECT_EQ(largeCopy->StoredText(), large->StoredText());

    // The saved state covers the header lines as well as the sender and recipients. All three are
    // changed before PopEnvelope, so that a part missing from the saved state would show.
    source->PushEnvelope();
    source->SetSender("changed");
    source->GetRecipients().Clear();
    SetHeaderField("", "Subject", &source->GetHeaderLines(), "other");
    source->PopEnvelope();
    EXPECT_EQ(source->GetSender(), "s");
    EXPECT_EQ(Lines(source->GetRecipients()), (Strings{"r1", "r2"}));
    EXPECT_EQ(Lines(source->GetHeaderLines()), Strings{"Subject: c"});
    source->PopEnvelope(); // empty stacks change nothing
    EXPECT_EQ(source->GetSender(), "s");
}

TEST_F(MailMessage, HighPriorityTable) {
    struct Case {
        const char* line;
        bool high;
    };
    // Values 1 and 2 count as high and 3 does not; text after the number is ignored, and a value
    // without a number is not high. Importance is not one of the fields consulted. In "X-Priority:
    // x: 2" the number is found after the last colon.
    const Case cases[] = {
        {"X-Priority: 1", true},    {"X-Priority: 2 (High)", true},    {"X-Priority: 3", false},
        {"Priority: urgent", true}, {"X-MSMail-Priority: High", true}, {"Importance: high", false},
        {"X-Priority: abc", false}, {"Subject: high priority", false}, {"X-Priority: x: 2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Build("s", {}, {c.line, ""})->IsHighPriority(), c.high);
    }
    // The first priority line decides.
    EXPECT_FALSE(Build("s", {}, {"X-Priority: 3", "Priority: urgent", ""})->IsHighPriority());
}

TEST_F(MailMessage, HeaderQueries) {
    auto message = Build("env@x", {},
                         {"From: Joe <Joe@Example.COM>",
                          "To: a@b.c, \"S\" <smith@mail.example.com>", "Cc: a@b.c, d@e.f",
                          "Sender: s@t.u", "X-Hops: 7", "Newsgroups: comp.x, local.a local.b", ""});
    // Reply-To comes first, then From, then the envelope sender, as this line and the next two
    // show. The address is taken out of its angle brackets and put in lower case.
    EXPECT_EQ(message->GetReplyAddress(), "joe@example.com");
    EXPECT_EQ(Build("env", {}, {"Subject: x", ""})->GetReplyAddress(), "env");
    EXPECT_EQ(Build("env", {}, {"Reply-To: r@x", "From: f@x", ""})->GetReplyAddress(), "r@x");

    platform::TStringList addresses;
    message->GetToCcAddresses(addresses);
    EXPECT_EQ(Lines(addresses), (Strings{"a@b.c", "smith@mail.example.com", "d@e.f"}));
    platform::TStringList senders;
    message->GetSenderAddresses(senders);
    // The Sender field is used here although From also holds an address.
    EXPECT_EQ(Lines(senders), Strings{"s@t.u"});

    // The Newsgroups line mixes a comma and a blank as separators. Of its three groups, comp.x is
    // left out because it is not configured.
    m_config.m_newsgroups = {"local.a", "local.b"};
    platform::TStringList groups;
    message->GetLocalNewsgroups(groups);
    EXPECT_EQ(Lines(groups), (Strings{"local.a", "local.b"}));

    EXPECT_TRUE(message->IsAddressedTo("smith"));
    EXPECT_FALSE(message->IsAddressedTo("jones"));
    m_config.m_extraAddresses.emplace_back("jones", "a@b.c");
    EXPECT_TRUE(message->IsAddressedTo("jones"));

    // A missing or unreadable hop count reads as 0, so such a message counts as not having been
    // passed on yet.
    EXPECT_EQ(message->GetHopCount(), 7);
    EXPECT_EQ(Build("s", {}, {"X-Hops: many", ""})->GetHopCount(), 0);
    EXPECT_EQ(Build("s", {}, {""})->GetHopCount(), 0);
}

TEST_F(MailMessage, MessageClassField) {
    auto message = Build("s", {}, {"Subject: x", "X-Hops: 1", "To: t", ""});
    EXPECT_EQ(message->GetMessageClass(), 0);
    // The new field goes in before To and not at the end. Its value is the class number followed
    // by a readable text, and GetMessageClass returns the number.
    message->SetMessageClass(mcAutoresponder);
    EXPECT_EQ(
        Lines(message->GetHeaderLines()),
        (Strings{"Subject: x", "X-Hops: 1", "X-Ostrel-MessageClass: 9; Autoresponder", "To: t"}));
    EXPECT_EQ(message->GetMessageClass(), 9);
    message->SetMessageClass(mcDeliveryReport);
    // A second call replaces the value at the same index, so a message does not collect several
    // class fields. Class 0 is expressed by the field's absence: setting it removes the line and
    // leaves three.
    EXPECT_EQ(message->GetHeaderLines().Get(2), "X-Ostrel-MessageClass: 1; Delivery Report");
    message->SetMessageClass(0);
    EXPECT_EQ(message->GetHeaderLines().GetCount(), 3);
    EXPECT_EQ(Build("s", {}, {"X-Ostrel-MessageClass: junk", ""})->GetMessageClass(), 0);
}

TEST_F(MailMessage, IndexDescription) {
    auto message = Build("s", {},
                         {"From: \"Smith\" <smith@mail.example.com>",
                          "To: Ann <ann@x.org>; \"B|C\" <bc@y.org>", "Subject: a|b {c}", ""});
    // The four parts are joined by "|", so a "|" inside a name or subject is turned into "!", as
    // otherwise it would shift the parts that follow. Braces become square brackets. The last part
    // holds the message class, with a plus sign in front when the priority is high.
    EXPECT_EQ(message->GetIndexDescription(), "smith|Ann, B!C|a!b [c]|0");
    message->SetMessageClass(mcMailingListMessage);
    // The line is added to the header list directly. The message already has its empty line, so
    // AddLine would put the field into the body, where the priority check would not find it.
    message->GetHeaderLines().Add("X-Priority: 1");
    EXPECT_EQ(message->GetIndexDescription(), "smith|Ann, B!C|a!b [c]|+10");

    std::string longTo = "To: ";
    for (int i = 0; i < 20; ++i)
        longTo += "person" + std::to_string(i) + "@example.net, ";
    auto many = Build("s", {}, {"From: x@y", longTo, ""});
    const std::string description = many->GetIndexDescription();
    const std::size_t first = description.find('|');
    const std::size_t second = description.find('|', first + 1);
    // Twenty addresses give more than 400 characters, and the recipient part is cut to 80. It is
    // measured between the first two separators; the extra 1 leaves the separator itself out.
    EXPECT_EQ(second - first - 1, 80u);
}

TEST_F(MailMessage, LogTextAndOverviewLine) {
    auto message = Build("joe@x", {},
                         {"Subject: Hi\tthere", "From: joe@x", "Date: D", "Message-ID: <m@x>",
                          "References: <r1>", " <r2>", "Lines: 2", "Xref: h g:1", "", "b"});
    // A fixed name replaces the generated one so that the log text can be compared exactly.
    message->SetName("NAME1");
    EXPECT_EQ(message->GetLogText(), "NAME1");
    m_config.m_descriptiveNames = true;
    EXPECT_EQ(message->GetLogText(), "NAME1: \"(joe@x) Hi\tthere\"");
    const std::string size = std::to_string(message->GetStoredSize());
    // Tabs separate the fields of an overview line, so the tab in the subject becomes a blank
    // here, while the log text above keeps it. The folded References line is joined with a blank
    // in addition to its own, hence two. The line starts with a tab, which leaves room for the
    // article number in front. A missing field stays as an empty place, as the next check shows.
    EXPECT_EQ(message->GetOverviewLine(),
              "\tHi there\tjoe@x\tD\t<m@x>\t<r1>  <r2>\t" + size + "\t2\th g:1\t");
    EXPECT_EQ(Build("s", {}, {""})->GetOverviewLine(),
              "\t\t\t\t\t\t" + std::to_string(Build("s", {}, {""})->GetStoredSize()) + "\t\t\t");
}

TEST_F(MailMessage, CompleteHeadersAddsWhatIsMissingOnce) {
    auto message = Build("s", {}, {"From: f@x", "Subject: s", "To: t", ""});
    message->SetName("ABC1234");
    message->CompleteHeaders();
    // The name gets the host appended and then serves as the message identifier, so the name of a
    // stored article and its Message-ID agree.
    EXPECT_EQ(message->GetName(), "ABC1234@mail.example.com");
    const Strings header = Lines(message->GetHeaderLines());
    ASSERT_EQ(header.size(), 6u);
    EXPECT_EQ(header[1], "Subject: s");
    EXPECT_EQ(header[2].rfind("Date: ", 0), 0u);
    EXPECT_EQ(header[3], "Message-ID: <ABC1234@mail.example.com>");
    EXPECT_EQ(header[4], "To: t");
    // The body consists of the empty separator line alone, and that line is counted.
    EXPECT_EQ(header[5], "Lines: 1");
    const std::string before = message->StoredText();
    // The second call finds each field present and must change nothing, not even append the host
    // to the name once more.
    message->CompleteHeaders();
    EXPECT_EQ(message->StoredText(), before);
    EXPECT_EQ(message->GetName(), "ABC1234@mail.example.com");

    struct Case {
        const char* messageId;
        const char* name; // empty: the fixed name of an identifier without a safe form
    };
    // Slash and percent sign become a dot and the backslash becomes an underscore. Identifiers
    // that would be empty, a parent folder or a drive prefix get a name starting with "~". Text
    // without brackets is taken as it stands.
    const Case cases[] = {
        {"<a/b%c@x.y>", "a.b.c@x.y"},
        {"<x\\y@z>", "x_y@z"},
        {"<..>", ""},
        {"<>", ""},
        {"<C:evil@x>", ""},
        {"no brackets@host", "no brackets@host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.messageId);
        auto m = Build("s", {}, {std::string("Message-ID: ") + c.messageId, ""});
        m->CompleteHeaders();
        // The name the message takes must equal the one computed from the field's raw text,
        // because a reader who knows only the identifier looks it up that way.
        EXPECT_EQ(m->GetName(), MessageIdEntryName(c.messageId));
        if (*c.name)
            EXPECT_EQ(m->GetName(), c.name);
        else
            EXPECT_EQ(m->GetName().rfind("~", 0), 0u) << m->GetName();
        EXPECT_TRUE(platform::IsSafeNameComponent(m->GetName()));
    }
    auto longId = Build("s", {}, {"Message-ID: <" + std::string(120, 'q') + "@x>", ""});
    longId->CompleteHeaders();
    // The identifier has 122 characters inside its brackets, so the name is cut to the limit of
    // 79.
    EXPECT_EQ(longId->GetName().size(), 79u);
}

// Readers find an article under the name its writer gave it: the mapping is fixed (no fresh
// names), takes the identifier with or without its brackets, and keeps different identifiers
// apart where a safe form exists.
TEST_F(MailMessage, MessageIdEntryNamesAreFixed) {
    const std::string longId = "<" + std::string(100, 'q') + "@x>";
    // The long identifier is passed as a C string because a braced list in a range loop needs
    // elements of one type.
    for (const std::string id : {"<a/b@x>", "<..>", "<>", "<C:x@y>", longId.c_str()}) {
        SCOPED_TRACE(id);
        // Calling twice with the same argument would give two different results if a fallback name
        // were drawn from a clock or counter.
        EXPECT_EQ(MessageIdEntryName(id), MessageIdEntryName(id));
        EXPECT_EQ(MessageIdEntryName(id), MessageIdEntryName(ExtractEnclosed(id, '<', '>')));
        EXPECT_TRUE(platform::IsSafeNameComponent(MessageIdEntryName(id)));
    }
    // Both identifiers lack a safe form, yet their fallback names must differ, or two such
    // articles would claim the same entry.
    EXPECT_NE(MessageIdEntryName("<..>"), MessageIdEntryName("<>"));
    EXPECT_NE(MessageIdEntryName("<a@x>"), MessageIdEntryName("<b@x>"));
    EXPECT_EQ(MessageIdEntryName(longId).size(), 79u);
}

TEST_F(MailMessage, UniqueNamesFollowTheLocalHost) {
    // The split literals show the parts: letters from the host, the time, then the counter in
    // hexadecimal. "mail" gives ML and "localhost" gives no letters. The counter is padded to at
    // least four digits, so 1 becomes 0001, but it is not cut: 0x12345 keeps its five.
    EXPECT_EQ(FormatUniqueId("mail.example.com", 1000.0, 0x1234), "ML"
                                                                  "4000"
                                                                  "1234");
    EXPECT_EQ(FormatUniqueId("localhost", 1000.5, 0x12345), "4012"
                                                            "12345");
    EXPECT_EQ(FormatUniqueId("xbcdfg.y", 0.0, 1), "XBCD"
                                                  "0"
                                                  "0001");
    // Two names made directly after each other must differ although the clock may not have moved
    // on.
    EXPECT_NE(TMailMessage::MakeMessageName(), TMailMessage::MakeMessageName());
    // The first host label is capitalised and put before "Mail Server", which is why the host
    // "mail" gives a doubled word in the expected headers of this file. A host without a dot, or
    // with nothing before it, adds no label.
    EXPECT_EQ(ServerDisplayName("mail.x"), "Mail Mail Server");
    EXPECT_EQ(ServerDisplayName(".x"), "Mail Server");
    EXPECT_EQ(ServerDisplayName("host"), "Mail Server");
}

TEST_F(MailMessage, TheEnvelopeStaysTheEnvelope) {
    // Written as it stands, the first value would end the sender line and add a recipient of its
    // own. Build accepts such an address, and the refusal comes when the message is written, for
    // senders and recipients alike.
    for (const char* bad : {"a\r\nRCPT: evil", "a\nb", "a\rb"}) {
        SCOPED_TRACE(bad);
        auto message = Build(bad, {"r"}, {""});
        EXPECT_THROW(message->StoredText(), std::invalid_argument);
        auto recipient = Build("s", {bad}, {""});
        EXPECT_THROW(recipient->StoredText(), std::invalid_argument);
    }
    // A first header line that would read back as a recipient gets a trace line before it.
    for (const char* first : {"RCPT: evil@x", "rcpt:evil@x", "Rcpt: x"}) {
        SCOPED_TRACE(first);
        // Nothing separates the recipients from the header in the stored form, so a reader goes on
        // taking lines that start with RCPT: in any letter case. The trace line in front stops it,
        // and it remains in the header after loading.
        auto message = Build("s", {"r"}, {first, "Subject: s", "", "b"});
        auto loaded = Load(message->StoredText());
        EXPECT_EQ(Lines(loaded->GetRecipients()), Strings{"r"});
        EXPECT_EQ(Lines(loaded->GetHeaderLines()),
                  (Strings{kEnvelopeTraceLine, first, "Subject: s"}));
    }
    // Not for a header that merely mentions it.
    EXPECT_EQ(Build("s", {}, {"X-RCPT: y", ""})->StoredText(), "FROM: s\r\nX-RCPT: y\r\n\r\n");
}

TEST_F(MailMessage, AFailedWriteRaises) {
    auto message = Build("s", {"r"}, {"Subject: x", "", std::string(200000, 'z')});
    // The limits make the write fail at the first byte, just after the 9-byte sender line, and
    // inside the long body line, so that errors are passed on from each stage of writing.
    for (std::int64_t limit : {0, 10, 70000}) {
        SCOPED_TRACE(limit);
        msgtest::TFullDiskStream stream(limit);
        EXPECT_THROW(message->SaveToFileStream(&stream), platform::EWriteError);
    }
    // A null stream is handled differently from a full disk: the call returns without an exception
    // and leaves a log line.
    message->SaveToFileStream(nullptr);
    EXPECT_TRUE(msgtest::TLogLines::Contains("Attempt to write message " + message->GetName() +
                                             " to invalid stream!"));
}

TEST_F(MailMessage, SavesToStoresAndLoadsBack) {
    for (bool volume : {false, true}) {
        SCOPED_TRACE(volume);
        const std::string storePath = volume ? "mail\\inbox\\smith\\" : "mail\\work\\";
        auto message =
            Build("s@x", {"smith"}, {"From: Joe <joe@x>", "Subject: store", "", "body", "."});
        const std::string name = message->GetName();
        // The same steps run for a folder, which keeps a file per message, and for a volume. The
        // name is free in both, so the message must keep it.
        ASSERT_TRUE(message->SaveToStore(storePath, volume));
        EXPECT_EQ(message->GetName(), name);

        TAFSDirectory* store = volume ? m_database->OpenVolumeDirectory(storePath)
                                      : m_database->OpenFolderDirectory(storePath);
        ASSERT_NE(store, nullptr);
        auto loaded = LoadMessageFromDirectory(*store, name, true);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->StoredText(), message->StoredText());
        TAFSDirectoryEntry entry;
        // A volume lists the entry under the message name itself, a folder under the name's safe
        // file form, so the key to look up depends on the kind of store.
        ASSERT_TRUE(store->CopyEntry(volume ? name : SafeFileName(name), entry));
        // The recipient part is empty because the description is made from the header, and this
        // message names its recipient in the envelope alone.
        EXPECT_EQ(entry.m_description, "Joe||store|0");
        // The two loaders report a missing entry differently: the free function returns null,
        // while CreateFromDirectory returns a message without lines. A caller of the second has to
        // check the content.
        EXPECT_EQ(LoadMessageFromDirectory(*store, "missing", true), nullptr);
        EXPECT_EQ(TMailMessage::CreateFromDirectory(*store, true, "missing")->GetLineCount(), 0);

        // The same name again never replaces the stored entry: the message takes a new name.
        auto second = Build("other", {"smith"}, {"Subject: second", ""});
        second->SetName(name);
        ASSERT_TRUE(second->SaveToStore(storePath, volume));
        EXPECT_NE(second->GetName(), name);
        EXPECT_EQ(LoadMessageFromDirectory(*store, name, true)->GetSender(), "s@x");
        EXPECT_EQ(LoadMessageFromDirectory(*store, second->GetName(), true)->GetSender(), "other");
        m_database->CloseDirectory(store);
    }
    auto bad = Build("a\nb", {}, {""});
    EXPECT_THROW(bad->SaveToStore("mail\\work\\", false), std::invalid_argument);
    TAFSDirectory* work = m_database->OpenFolderDirectory("mail\\work\\");
    // The refusal must come before an entry is left in the store, otherwise an unusable file would
    // remain under this name.
    EXPECT_FALSE(work->FileExists(bad->GetName()));
    m_database->CloseDirectory(work);

    // Without a database, saving to a store reports false. Queueing a message, tested below,
    // throws in the same situation.
    SetMessageDatabase(nullptr);
    EXPECT_FALSE(Build("s", {}, {""})->SaveToStore("mail\\work\\", false));
}

// Entries are created exclusively: messages of one name saved at the same moment, and a
// folder's file without an entry, each keep their own; the later message takes a new name.
TEST_F(MailMessage, SavesOfOneNameNeverReplaceEachOther) {
    for (bool volume : {false, true}) {
        SCOPED_TRACE(volume);
        const std::string storePath = volume ? "mail\\inbox\\jones\\" : "mail\\outbox\\";
        constexpr int kWriters = 4;
        std::vector<std::unique_ptr<TMailMessage>> messages;
        for (int i = 0; i < kWriters; ++i) {
            // The sender tells the messages apart: once they share a name, it is the only proof of
            // whose text an entry holds.
            messages.push_back(Build("w" + std::to_string(i), {"jones"}, {"Subject: race", ""}));
            messages.back()->SetName("SameName");
        }
        // Each thread counts itself in and waits until all four have arrived, so that the saves
        // really overlap and do not run one after another as the threads start.
        std::atomic<int> ready{0};
        std::vector<std::thread> writers;
        // Each thread writes its own element, and the array is read after the joins, so no lock is
        // needed. The elements of a plain array are separate objects; those of a vector of bool
        // share storage and could not be written this way.
        bool saved[kWriters] = {};
        for (int i = 0; i < kWriters; ++i) {
            // The index is captured by value because the loop goes on changing it while the
            // threads run. The other variables are captured by reference and outlive the threads,
            // which are joined below.
            writers.emplace_back([&, i] {
                ++ready;
                while (ready.load() < kWriters)
                    std::this_thread::yield();
                saved[i] = messages[i]->SaveToStore(storePath, volume);
            });
        }
        for (auto& writer : writers)
            writer.join();
        TAFSDirectory* store = volume ? m_database->OpenVolumeDirectory(storePath)
                                      : m_database->OpenFolderDirectory(storePath);
        ASSERT_NE(store, nullptr);
        std::set<std::string> names;
        for (int i = 0; i < kWriters; ++i) {
            ASSERT_TRUE(saved[i]);
            // Names are compared in lower case so that two which differ only in letter case count
            // as a clash.
            names.insert(LowerCase(messages[i]->GetName()));
            auto loaded = LoadMessageFromDirectory(*store, messages[i]->GetName(), true);
            ASSERT_NE(loaded, nullptr);
            EXPECT_EQ(loaded->GetSender(), "w" + std::to_string(i));
        }
        EXPECT_EQ(names.size(), static_cast<std::size_t>(kWriters));
        // Exactly one writer keeps the wanted name and the other three move to new ones. The entry
        // count below also relies on the store being empty before the race.
        EXPECT_EQ(names.count("samename"), 1u);
        EXPECT_EQ(store->GetEntryCount(), kWriters);
        m_database->CloseDirectory(store);
    }

    // A file in the folder without an entry is no free name either.
    const std::string loose = m_database->HostPath("mail\\outbox\\loose_one");
    platform::WriteFileAtomic(loose, "not a message");
    auto message = Build("s", {"r"}, {"Subject: x", ""});
    message->SetName("loose.one");
    ASSERT_TRUE(message->SaveToStore("mail\\outbox\\", false));
    EXPECT_NE(message->GetName(), "loose.one");
    EXPECT_EQ(platform::ReadWholeFile(loose), "not a message");
}

TEST_F(MailMessage, QueuesIntoThePendingFolderWholeAndNeverOverwrites) {
    // The event is cleared first, so that finding it set afterwards proves that this call
    // signalled it.
    PendingMailEvent().Reset();
    auto message = Build("s@x", {"r@y"}, {"Subject: queued", "", "b"});
    message->SetName("MSG0001");
    const std::string name = QueuePendingMessage(*message);
    EXPECT_EQ(name, "msg0001");
    const std::string folder = m_database->HostPath("mail\\pending\\");
    // The queued file must hold the complete stored form by the time the call returns, since the
    // event tells the router that there is something to read.
    EXPECT_EQ(platform::ReadWholeFile(folder + name), message->StoredText());
    EXPECT_TRUE(PendingMailEvent().IsSet());
    EXPECT_EQ(platform::FindFiles(folder, "*", 0).size(), 1u) << "no temporary file is left";

    // A clash draws a new name; a name the router would skip or that is no file name too.
    PendingMailEvent().Reset();
    // The message still has its old name, so this call meets the file of the first one. The first
    // file is read again afterwards to show that it was left alone.
    const std::string again = QueuePendingMessage(*message);
    EXPECT_NE(again, name);
    EXPECT_EQ(platform::ReadWholeFile(folder + name), message->StoredText());
    for (const char* unusable : {"Index123", "..", "a/b"}) {
        SCOPED_TRACE(unusable);
        message->SetName(unusable);
        const std::string queued = QueuePendingMessage(*message);
        // The comparison is made in lower case, so that "Index" and "index" are both ruled out at
        // the start of a queued name.
        EXPECT_NE(LowerCase(queued).rfind("index", 0), 0u);
        EXPECT_TRUE(platform::IsSafeNameComponent(queued));
    }
    EXPECT_EQ(message->GetName(), "a/b"); // the caller's message is not changed
    // The name is put in lower case, and both the at sign and the dot become underscores.
    EXPECT_EQ(PendingFileName("Abc@Host.COM"), "abc_host_com");

    // A message that cannot be written leaves nothing behind.
    const std::size_t files = platform::FindFiles(folder, "*", 0).size();
    // The number of files is compared before and after, which also catches a temporary file that a
    // failed write might leave.
    auto bad = Build("a\r\nb", {}, {""});
    EXPECT_THROW(QueuePendingMessage(*bad), std::invalid_argument);
    EXPECT_EQ(platform::FindFiles(folder, "*", 0).size(), files);

    SetMessageDatabase(nullptr);
    EXPECT_THROW(QueuePendingMessage(*message), std::system_error);
}

// Splits a file at CR LF only, so a lone CR or LF stays visible inside its line. A file that ends
// with a line end gives no extra empty entry, while a last line without one is still returned:
// "a\r\nb" gives two lines.
std::vector<std::string> FileLines(const std::string& path) {
    const std::string text = platform::ReadWholeFile(path);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", start)) {
        lines.push_back(text.substr(start, p - start));
        start = p + 2;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

TEST_F(MailMessage, SpoolGatewayFormats) {
    auto message =
        Build("me@x", {"you@y"}, {"Subject: spool", "", "From me", "Fromage", "from you"});
    const std::string spool = m_folder / "spool";

    // The recipient passed here goes into the work file in place of the message's own. Message
    // text and work file share the returned eight-character base name, which is how the two are
    // matched.
    const std::string base = message->SaveToKA9QQueue(spool, "you@Y.org");
    ASSERT_EQ(base.size(), 8u);
    EXPECT_EQ(base[0], '0');
    // A body line starting with "From " gets a ">" because that text marks the start of a message
    // in mailbox files. The check ignores letter case and includes the blank, so "Fromage" is left
    // alone.
    EXPECT_EQ(FileLines(spool + "/" + base + ".TXT"),
              (Strings{"Subject: spool", "", ">From me", "Fromage", ">from you"}));
    // The work file holds the destination host in lower case, the sender and the recipient; the
    // recipient keeps its spelling.
    EXPECT_EQ(FileLines(spool + "/" + base + ".WRK"), (Strings{"y.org", "me@x", "you@Y.org"}));

    const std::string pegasus = message->SaveToPegasusFile(spool + "/peg");
    // Stops the test on an empty path, since the subtraction in the next check would wrap around
    // and substr would throw.
    ASSERT_FALSE(pegasus.empty());
    EXPECT_EQ(pegasus.substr(pegasus.size() - 4), ".CNM");
    EXPECT_EQ(FileLines(pegasus),
              (Strings{"Subject: spool", "", ">From me", "Fromage", ">from you"}));

    const std::string box = spool + "/box/mbox.txt";
    // Nothing in this test creates the box folder, so the first call has to do it. The second must
    // add to the file and not replace it.
    message->AppendToKA9QMailbox(box);
    message->AppendToKA9QMailbox(box);
    // Each appended message starts with a line naming the envelope sender and ends with two empty
    // lines, so the expected file is simply this block twice.
    const Strings once = {"From me@x", "Subject: spool", "", "From me",
                          "Fromage",   "from you",       "", ""};
    Strings twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(FileLines(box), twice);
}

TEST_F(MailMessage, ReadsPegasusAndTextFiles) {
    const std::string path = m_folder / "in.cno";
    platform::WriteFileAtomic(
        path, "sender me@x\r\nT You@Y\r\nc cc@z\r\nB  bcc@w\r\nX not a recipient\r\n"
              "Subject: hi\r\n\r\nbody\r\n");
    TMailMessage message;
    message.LoadFromPegasusFile(path);
    EXPECT_EQ(message.GetSender(), "me@x");
    // The sender is the last word of the first line. The lines after it that start with T, C or B
    // in either case and a blank are recipients, stored in lower case; the first line that does
    // not fit begins the header, even if it is no header field.
    EXPECT_EQ(Lines(message.GetRecipients()), (Strings{"you@y", "cc@z", "bcc@w"}));
    EXPECT_EQ(Lines(message.GetHeaderLines()), (Strings{"X not a recipient", "Subject: hi"}));
    EXPECT_EQ(Lines(message.GetBodyLines()), (Strings{"", "body"}));
    EXPECT_FALSE(platform::FileExists(path));
    TMailMessage none;
    none.LoadFromPegasusFile(path); // gone: nothing
    EXPECT_EQ(none.GetLineCount(), 0);

    const std::string withHeader = m_folder / "h.txt";
    // This file uses bare LF line ends, which a text file may have, unlike the stored form. Its
    // 1,200-character line arrives with 1,000 characters at body index 1.
    platform::WriteFileAtomic(withHeader, "Subject: t\nTo: x\n\n" + std::string(1200, 'l') + "\n");
    TMailMessage text;
    text.LoadFromTextFile(withHeader);
    EXPECT_EQ(Lines(text.GetHeaderLines()), (Strings{"Subject: t", "To: x"}));
    EXPECT_EQ(text.GetBodyLines().Get(1).size(), 1000u);

    const std::string plain = m_folder / "p.txt";
    platform::WriteFileAtomic(plain, "just text\r\nmore\r\n");
    TMailMessage wrapped;
    wrapped.LoadFromTextFile(plain);
    // The first line is no header field, so a header is made up, with the path in the subject, and
    // the complete text becomes the body after an added empty line.
    EXPECT_EQ(Lines(wrapped.GetHeaderLines()),
              (Strings{"From: Mail Mail Server <postmaster@mail.example.com>",
                       "To: unknown recipient", "Subject: File \"" + plain + "\""}));
    EXPECT_EQ(Lines(wrapped.GetBodyLines()), (Strings{"", "just text", "more"}));

    TMailMessage missing;
    missing.LoadFromTextFile(m_folder / "absent.txt");
    EXPECT_TRUE(msgtest::TLogLines::Contains("Message: Unable to read from text file"));
}

// The spool gateway reads files another program named: by their host paths as they stand, the
// Pegasus file left in place until the message is safe, and a failed read told to the caller.
TEST_F(MailMessage, SpoolFilesAreReadByTheirOwnNamesAndKeptOnRequest) {
    const std::string spool = m_folder / "db";
    platform::MakeFolderTree(spool + "/mail/ka9q");
    // The upper-case file name matters: it is what separates the two path rules tested below.
    const std::string text = spool + "/mail/ka9q/AB12CD.TXT";
    platform::WriteFileAtomic(text, "Subject: up\r\n\r\nbody\r\n");
    TMailMessage lowered;
    // The store's path rule lower-cases below the root: that name does not exist.
    EXPECT_FALSE(lowered.LoadFromTextFile(text));
    TMailMessage asItStands;
    EXPECT_TRUE(asItStands.LoadFromTextFile(text, TMailMessage::TMessagePath::Host));
    EXPECT_EQ(Lines(asItStands.GetHeaderLines()), (Strings{"Subject: up"}));

    const std::string pegasus = spool + "/mail/ka9q/X1.CNO";
    platform::WriteFileAtomic(pegasus, "me@x\r\nT you@y\r\n\r\nSubject: p\r\n\r\nb\r\n");
    TMailMessage kept;
    // With Keep, the caller decides when the file goes, so a message that cannot be stored
    // afterwards is not lost. The next load reads the same file again and removes it.
    EXPECT_TRUE(kept.LoadFromPegasusFile(pegasus, TMailMessage::TPegasusFile::Keep,
                                         TMailMessage::TMessagePath::Host));
    EXPECT_EQ(Lines(kept.GetRecipients()), (Strings{"you@y"}));
    EXPECT_TRUE(platform::FileExists(pegasus));
    TMailMessage deleted;
    EXPECT_TRUE(deleted.LoadFromPegasusFile(pegasus, TMailMessage::TPegasusFile::Delete,
                                            TMailMessage::TMessagePath::Host));
    EXPECT_FALSE(platform::FileExists(pegasus));
    // The file is gone by now, so the load reports false and does not throw.
    EXPECT_FALSE(deleted.LoadFromPegasusFile(pegasus, TMailMessage::TPegasusFile::Delete,
                                             TMailMessage::TMessagePath::Host));
}

// A 10 MB body is streamed, not held: print how much the process grew while loading and
// saving it.
long ResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    // The number follows the six characters of "VmRSS:"; stol skips the blanks before it and stops
    // at the unit. A system without this entry gives 0 for both readings.
    return 0;
}

TEST_F(MailMessage, ATenMegabyteBodyKeepsMemoryFlat) {
    const std::string path = m_folder / "big.msg";
    {
        std::ofstream out(path, std::ios::binary);
        out << "FROM: big@x\r\nRCPT: r@y\r\nSubject: big\r\n\r\n";
        const std::string line = std::string(76, 'm') + "\r\n";
        // Each line is 76 characters and a line end, 78 bytes, so the loop writes 134,432 lines or
        // 10,485,696 bytes. The enclosing block closes the stream, and the size is taken after
        // that, when no output is left in a buffer.
        for (int i = 0; i < 10 * 1024 * 1024 / 78; ++i)
            out << line;
    }
    const std::int64_t size = platform::FileSize(path);
    const long before = ResidentKilobytes();
    {
        // The block ends the life of the message and both streams before the second memory reading
        // and before the size of the output file is checked.
        platform::TFileStream in(path, platform::fmOpenRead | platform::fmShareDenyWrite);
        auto message = TMailMessage::CreateFromFileStream(in, true);
        ASSERT_TRUE(message->IsBodyInFile());
        EXPECT_EQ(message->GetStoredSize(), size + 1);
        platform::TFileStream out(m_folder / "big.out", platform::fmCreate);
        message->SaveToFileStream(&out);
    }
    const long growth = ResidentKilobytes() - before;
    std::printf("10 MB body: process grew by %ld KB while loading and saving it\n", growth);
    // The limit of 8,192 KB is below the size of the body, so growth by the full body would fail.
    EXPECT_LT(growth, 8 * 1024);
    EXPECT_EQ(platform::FileSize(m_folder / "big.out"), size);
}

} // namespace
} // namespace vorlix::storage
