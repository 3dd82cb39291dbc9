// msgfuncs_test.cpp - the message functions on messages that Python's email package wrote, and
// what they write read back by the same package: repeated and folded fields, 8-bit text, lines
// beginning with ".", a body large enough to live in its file, header values that try to
// start fields of their own, and posted mail in the pending queue. The language's own edge
// cases are in cases/messages.cases.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/stream.h"
#include "platform/stringlist.h"
#include "script/scripterror.h"
#include "script/templts.h"
#include "storage/afs.h"
#include "storage/mailenv.h"
#include "storage/msgs.h"
#include "storage/queuefile.h"
#include "tests/support/tempdatabase.h"

namespace vorlix::script {
namespace {

// Runs Python with the script and arguments; its standard output.
std::string RunPython(const std::string& script, const std::vector<std::string>& args = {}) {
    // A missing interpreter throws, and gtest reports an exception that leaves a test body as a
    // failure, so without Python these tests fail rather than skip.
    const std::string python = platform::FindProgram("python3");
    if (python.empty())
        throw std::runtime_error("python3 is missing");
    // With -c, Python's sys.argv[0] is "-c" itself, so the first entry of args is sys.argv[1] in
    // the scripts below.
    std::vector<std::string> all{"-c", script};
    all.insert(all.end(), args.begin(), args.end());
    platform::TRunOptions options;
    // The captured output is both the result and, on failure, the text of the exception. An assert
    // that fails inside a Python script ends it with a non-zero status, so it surfaces here as a
    // thrown error with the output attached.
    options.captureOutput = true;
    const platform::TRunResult result = platform::RunProgramAndWait(python, all, options);
    if (!result.Succeeded())
        throw std::runtime_error("python failed: " + result.output);
    return result.output;
}

// Splits text through TStringList. The break after the last line adds no empty entry, and the
// tests count on that: two Python prints give exactly two lines.
std::vector<std::string> Lines(const std::string& text) {
    platform::TStringList list;
    list.SetText(text);
    std::vector<std::string> lines;
    for (int i = 0; i < list.Count(); ++i)
        lines.push_back(list.Get(i));
    return lines;
}

// Writes the stored form: envelope lines, then the message as Python made it with CR LF ends.
constexpr const char* kWriteStored = R"(
import sys
def write_stored(path, message, sender, recipients):
    data = message.as_bytes(policy=message.policy.clone(linesep='\r\n'))
    envelope = ('FROM: %s\r\n' % sender) + ''.join('RCPT: %s\r\n' % r for r in recipients)
    with open(path, 'wb') as f:
        f.write(envelope.encode() + data)
)";

// Reads a stored-form file with Python's parser, envelope lines skipped.
constexpr const char* kReadStored = R"(
import email, email.policy, sys
def read_stored(path):
    lines = open(path, 'rb').read().split(b'\r\n')
    while lines and (lines[0].startswith(b'FROM: ') or lines[0].startswith(b'RCPT: ')):
        lines.pop(0)
    return email.message_from_bytes(b'\r\n'.join(lines), policy=email.policy.default)
)";

// Gives each test a message database of its own in a temporary folder. A test loads or builds a
// message, lets Run change it with a script, then uses Save and RunPython to have an independent
// parser judge the result.
class MessageFunctionsTest : public ::testing::Test {
protected:
    // The registration holds a plain pointer to a member of this fixture, so TearDown has to clear
    // it before m_stores is destroyed.
    void SetUp() override { storage::SetMessageDatabase(&m_stores); }
    void TearDown() override { storage::SetMessageDatabase(nullptr); }

    // The stream is closed when this returns, while the tests go on reading and changing the
    // message, including one whose body stays in its file.
    std::unique_ptr<storage::TMailMessage> Load(const std::string& path) {
        platform::TFileStream stream(path, platform::fmOpenRead);
        return storage::TMailMessage::CreateFromFileStream(stream, true);
    }

    // Runs the script with the message as selected, in and out message and the variables.
    std::string Run(storage::TMailMessage* message, const std::string& script,
                    const std::vector<std::string>& variables = {}) {
        // The context keeps a pointer to the table, so the table is declared first and outlives
        // it. Each entry of variables is one "name=value" line.
        TLFT table;
        for (const std::string& line : variables)
            table.Add(line);
        TRunSettings settings;
        settings.Name = "msgtest";
        settings.Trust = TScriptTrust::Trusted;
        TTemplateContext context(settings);
        context.SetVariables(&table);
        // One object plays all three roles, so whichever role a function reads or writes, the next
        // statement and a later Save see the same message.
        context.SetInMessage(message);
        context.SetSelectedMessage(message);
        context.SetOutMessage(message);
        // The result joins the values of all the statements, so a test ends its script with the
        // expression it wants to see; calls that only change the message add nothing to it.
        return RunScriptInContext(context, {script}, TScriptLines::AsWritten, "msgtest")
            ->AsString();
    }

    // Writes the envelope lines along with the message, which is why read_stored strips them
    // first. Some tests save to the same name repeatedly, so an existing file has to be replaced.
    void Save(const storage::TMailMessage& message, const std::string& path) {
        platform::TFileStream stream(path, platform::fmCreate);
        message.SaveToFileStream(&stream);
    }

    // A pending folder that does not exist counts as an empty queue, so a test may call this even
    // when nothing was ever posted.
    std::vector<std::string> PendingFiles() {
        const std::string folder = m_db.File(storage::kPendingFolder);
        std::vector<std::string> files;
        if (platform::FolderExists(folder))
            for (const std::string& name : platform::ListFileNames(folder))
                files.push_back(platform::JoinPath(folder, name));
        return files;
    }

    // The order of these two members matters: m_stores is built from the path of m_db, and is
    // destroyed before it.
    testsupport::TTempDatabase m_db{"vorlix-msgfuncs"};
    storage::TAFSDatabase m_stores{m_db.Path()};
};

TEST_F(MessageFunctionsTest, ReadsWhatPythonWrote) {
    const std::string path = m_db.File("fixture.msg");
    const auto written = Lines(RunPython(std::string(kWriteStored) + R"(
from email.message import EmailMessage
import email.policy
m = EmailMessage(policy=email.policy.SMTP.clone(max_line_length=60))
m['Received'] = 'from first.example.com by mail.example.com'
m['Received'] = 'from second.example.com by mail.example.com'
m['From'] = 'Anna <anna@example.com>'
m['To'] = 'bob@example.com'
m['Subject'] = 'A subject long enough that the policy folds it over several lines'
m.set_content('caf\u00e9 cr\u00e8me\n.dotted\n..two dots\n.\nlast\n', charset='utf-8', cte='8bit')
write_stored(sys.argv[1], m, 'anna@example.com', ['bob@example.com', 'carl@example.org'])
raw = open(sys.argv[1], 'rb').read().decode('utf-8')
print(raw.count('\r\n ') + raw.count('\r\n\t'))
print(m['Subject'])
)",
                                         {path}));
    ASSERT_EQ(written.size(), 2u);
    // Without at least one fold the subject check below would pass without testing how
    // continuation lines are joined.
    EXPECT_GE(std::stoi(written[0]), 1) << "the policy folded the subject";
    const auto message = Load(path);
    // The name is matched without regard to case, and a repeated field gives all its values in
    // file order, joined by a comma and a blank.
    EXPECT_EQ(Run(message.get(), "HEADER(\"received\")"),
              "from first.example.com by mail.example.com, "
              "from second.example.com by mail.example.com");
    // A continuation line joins with a blank, so each fold reads as two blanks.
    std::string subject = Run(message.get(), "HEADER(\"Subject\")");
    // Each pass removes one blank of a pair, so the loop ends. The subject has no double blanks of
    // its own, so only the folds are undone.
    for (std::size_t at; (at = subject.find("  ")) != std::string::npos;)
        subject.erase(at, 1);
    EXPECT_EQ(subject, written[1]);
    EXPECT_EQ(Run(message.get(), "MSGGETRCPTS()"), "bob@example.com,carl@example.org");
    // The count of 6 is the empty line after the header plus five text lines. Leading dots must
    // come back exactly as written, none added and none removed.
    EXPECT_EQ(Run(message.get(), "MSGGETLINE(1) ++ \"|\" ++ MSGGETLINE(2) ++ \"|\" ++ "
                                 "MSGGETLINE(3) ++ \"|\" ++ MSGGETLINE(4) ++ \"|\" ++ "
                                 "MSGGETLINECOUNT()"),
              "caf\xc3\xa9 cr\xc3\xa8me|.dotted|..two dots|.|6");
}

TEST_F(MessageFunctionsTest, InsertAndDeleteWorkOnABodyKeptInItsFile) {
    const std::string path = m_db.File("large.msg");
    RunPython(std::string(kWriteStored) + R"(
from email.message import EmailMessage
m = EmailMessage()
m['From'] = 'anna@example.com'
m['Subject'] = 'Large'
m.set_content(''.join('line %05d %s\n' % (i, 'x' * 60) for i in range(3000)), cte='7bit')
write_stored(sys.argv[1], m, 'anna@example.com', ['bob@example.com'])
)",
              {path});
    const auto message = Load(path);
    // If the body were held in memory, the rest would pass without touching the code this test is
    // for, so it stops here.
    ASSERT_TRUE(message->IsBodyInFile()) << "a 200 KB body lives in its file";
    // Body line 0 is the empty line after the header, so line n is Python's line n - 1.
    EXPECT_EQ(Run(message.get(), "MSGINSERTLINE(3, \"inserted\\Nand split\"); MSGDELETELINE(6); "
                                 "MSGADDLINE(\".end\"); MSGGETLINECOUNT() ++ \"|\" ++ "
                                 "MSGGETLINE(3) ++ \"|\" ++ MSGGETLINE(6)"),
              "3003|inserted|line 00004 " + std::string(60, 'x'));
    const std::string saved = m_db.File("saved.msg");
    Save(*message, saved);
    const auto lines = Lines(RunPython(std::string(kReadStored) + R"(
body = read_stored(sys.argv[1]).get_content().replace('\r\n', '\n').split('\n')
print(len(body))
for i in (0, 1, 2, 3, 4, 5, 2999, 3000, 3001):
    print(body[i][:10])
)",
                                       {saved}));
    // The number 3003 arises differently here than above. Python does not see the empty line after
    // the header, but splitting at the final line break yields one empty last item: 3000 + 2 - 1 +
    // 1 lines, plus that item. From index 5 on, item i holds line i - 1, so 2999 shows 02998.
    EXPECT_EQ(lines, (std::vector<std::string>{"3003", "line 00000", "line 00001", "inserted",
                                               "and split", "line 00002", "line 00004",
                                               "line 02998", "line 02999", ".end"}));
}

TEST_F(MessageFunctionsTest, HostileHeaderValuesStayOneField) {
    struct Case {
        std::string value;    // as the script gives it
        std::string variable; // a value with raw line breaks, through a variable
        std::string wanted;   // what Python reads
    };
    // A run of line-break characters becomes one blank, so CR LF CR LF gives one and not four, and
    // a value of breaks alone reads as empty. The escapes \Q, \L and \R give a quote and the two
    // braces, which must pass through unchanged.
    const std::vector<Case> cases = {
        {"x\\NBcc: y", "", "x Bcc: y"},
        {"\\N\\N", "", ""},
        {"\\Q\\L\\R", "", "\"{}"},
        {"", "lone\rcarriage\nfeed", "lone carriage feed"},
        {"", "two\r\n\r\nTo: eve@example.com", "two To: eve@example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value + c.variable);
        // A new message for each case, so the list of fields is exactly the two added here and the
        // one the script sets.
        storage::TMailMessage message;
        message.SetSender("anna@example.com");
        message.AddRecipient("bob@example.com");
        message.AddLine("From: anna@example.com");
        message.AddLine("To: bob@example.com");
        // This empty line ends the header. SETHEADER has to put its field above it, or Python
        // would find X-Test in the body.
        message.AddLine("");
        message.AddLine("Body");
        // A case with a variable passes the name v, so its raw breaks never stand in the script's
        // own text; the others pass a quoted literal whose escapes the script resolves.
        const std::string argument = c.variable.empty() ? "\"" + c.value + "\"" : "v";
        Run(&message, "SETHEADER(\"X-Test\", " + argument + ")", {"v=" + c.variable});
        const std::string saved = m_db.File("hostile.msg");
        Save(message, saved);
        // A value that broke out of its field would show as an extra key, a parser defect or a
        // changed body. The brackets make blanks at the ends visible, and repr keeps the body on
        // one printed line.
        const auto lines = Lines(RunPython(std::string(kReadStored) + R"(
m = read_stored(sys.argv[1])
assert not m.defects, m.defects
print(','.join(m.keys()))
print('[%s]' % m['X-Test'])
print(repr(m.get_content().replace('\r\n', '\n')))
)",
                                           {saved}));
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "From,To,X-Test");
        EXPECT_EQ(lines[1], "[" + c.wanted + "]");
        EXPECT_EQ(lines[2], "'Body\\n'");
    }
}

TEST_F(MessageFunctionsTest, PostMessageQueuesOneFileAndKeepsTheSelection) {
    storage::TMailMessage trigger;
    trigger.AddLine("Subject: Trigger");
    trigger.AddLine("");
    // SETHEADER runs while the third argument is evaluated and acts on the message being composed,
    // not on the trigger. The HEADER call afterwards gives "Trigger", so the earlier selection is
    // back once the post is done.
    EXPECT_EQ(
        Run(&trigger,
            "POSTMESSAGE(\"Anna <anna@example.com>\", \"bob@example.com, carl@example.org\", "
            "\"Hello\\N.dotted\" ++ SETHEADER(\"Subject\", \"Posted\")); HEADER(\"Subject\")"),
        "Trigger");
    const auto files = PendingFiles();
    // Two recipients still make one queue file; both are listed in its envelope.
    ASSERT_EQ(files.size(), 1u);
    {
        // The block closes the stream before Python opens the same file.
        platform::TFileStream stream(files[0], platform::fmOpenRead);
        const storage::TStoredEnvelope envelope = storage::ReadStoredEnvelope(stream);
        EXPECT_TRUE(envelope.valid);
        EXPECT_EQ(envelope.sender, "Anna <anna@example.com>");
        EXPECT_EQ(envelope.recipients,
                  (std::vector<std::string>{"bob@example.com", "carl@example.org"}));
    }
    const auto lines = Lines(RunPython(std::string(kReadStored) + R"(
m = read_stored(sys.argv[1])
assert not m.defects, m.defects
print(','.join(m.keys()))
print(m['From'])
print(m['To'])
print(repr(m.get_content().replace('\r\n', '\n')))
)",
                                       {files[0]}));
    ASSERT_EQ(lines.size(), 4u);
    // Date, From and To come from POSTMESSAGE itself, and Subject follows because the script set
    // it.
    EXPECT_EQ(lines[0], "Date,From,To,Subject");
    EXPECT_EQ(lines[1], "Anna <anna@example.com>");
    EXPECT_EQ(lines[2], "bob@example.com, carl@example.org");
    // The \N became a real line break, and the line beginning with a dot is stored without a
    // second dot.
    EXPECT_EQ(lines[3], "'Hello\\n.dotted\\n'");
}

TEST_F(MessageFunctionsTest, PostMessageRefusesALineBreakInARecipient) {
    storage::TMailMessage trigger;
    // The break reaches the recipient in two ways, through the script's escape and raw through a
    // variable. Stored as given, the second would add a RCPT line of its own to the envelope.
    for (const std::string& script :
         {std::string("POSTMESSAGE(\"a@example.com\", \"b@example.com\\Nc@example.com\", \"x\")"),
          std::string("POSTMESSAGE(\"a@example.com\", v, \"x\")")}) {
        SCOPED_TRACE(script);
        try {
            Run(&trigger, script, {"v=b@example.com\r\nRCPT: c@example.com"});
            ADD_FAILURE() << "the run should fail";
        } catch (const EScriptError& e) {
            EXPECT_NE(std::string(e.what()).find("POSTMESSAGE"), std::string::npos) << e.what();
        }
        // A refused post must leave the selected message as it was.
        EXPECT_EQ(trigger.GetRecipients().Count(), 0);
    }
    // Checked after both scripts, so neither may have left even a partly written file in the
    // queue.
    EXPECT_TRUE(PendingFiles().empty());
}

} // namespace
} // namespace vorlix::script
