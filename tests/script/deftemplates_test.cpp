// deftemplates_test.cpp - the defaults writer: a first start writes the 2 scripts, the 28
// templates and "templates\props.ini" (read back by Python's configparser with the entries
// the templates must have); a start that lacks one file writes only it and keeps the
// administrator's edits; a start that lacks nothing writes nothing; a failing write is logged
// and the rest goes on; a file that appears while its default is written is never replaced.
// Also the two scripts as libraries: the dialogs at their sizes with their default answers,
// and a name with a folder reaching a file of that folder through "CALLSCRIPT".
#include "script/deftemplates.h"

#include "platform/files.h"
#include "platform/process.h"
#include "script/dialogfuncs.h"
#include "script/scriptfiles.h"
#include "script/templateprops.h"
#include "script/templts.h"
#include "storage/afs.h"
#include "tests/support/tempdatabase.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <set>
#include <system_error>
#include <thread>

namespace vorlix::script {
namespace {

using testsupport::TTempDatabase;

// The templates' entries in "templates\props.ini", as the senders' administrators know them.
const std::map<std::string, std::pair<std::string, std::string>> kEntries = {
    {"delivery_ticket", {"Delivery Confirmation Ticket", "MAILSLOT"}},
    {"delivery_failure", {"Delivery Report (Failure)", ""}},
    {"news_failure", {"News Delivery Report (Failure)", ""}},
    {"mailserver_error", {"Mail Server (Invalid Command)", ""}},
    {"mailserver_info", {"Mail Server (Information)", ""}},
    {"delivery_loop", {"Delivery Report (Message Loop)", ""}},
    {"delivery_delay", {"Delivery Report (Delay)", ""}},
    {"list_welcome", {"Welcome message for new subscribers", "LIST"}},
    {"list_goodbye", {"Unsubscription message", "LIST"}},
    {"list_members", {"List Membership", "LIST"}},
    {"list_help", {"Information on using mailing lists", "LIST"}},
    {"list_info", {"Information on joining a mailing list", "LIST"}},
    {"list_refused", {"Message sent to non-subscribers", "LIST"}},
    {"list_acknowledgment", {"Acknowledge a successful posting", "LIST"}},
    {"autoresponder", {"Mailbox Autoresponder", "MAILBOX"}},
    {"pop3_summary", {"Notify user of new filtered messages", "POP3"}},
    {"pop3_deleted", {"Notify sender of refused message", "POP3"}},
    {"bounce", {"Message recipient could not be found", ""}},
    {"list_confirmation", {"Confirm subscriber wishes to join a list", "LIST"}},
    {"list_verify", {"Verify subscription addresses", "LIST"}},
    {"list_exverify", {"Subscriber Removed due to address verification", "LIST"}},
    {"account_warning", {"User is approaching their Mail Group Quota", "MAILGROUP"}},
    {"account_exceeded", {"User has exceeded their Mail Group Quota", "MAILGROUP"}},
    {"accounting", {"Accounting sheet for Mail Group", "MAILGROUP"}},
    {"list_status", {"Current Subscriber Status", "LIST"}},
    {"archive_help", {"Help with archive", "ARCHIVE"}},
    {"archive_index", {"Index of messages in archive", "ARCHIVE"}},
    {"finger", {"Response to Finger Request (User Information)", "MAILSLOT"}},
};

// Gathers the failures that the writer reports, one string for each, as the place, a colon and the
// exception's text. The tests check both how many there are and how each one begins.
struct TLogged {
    std::vector<std::string> places;
    // The returned callable holds this object's address, so the TLogged must stay alive and in
    // place for as long as the callable may be called.
    TDefaultsLog Sink() {
        return [this](const std::exception& e, const std::string& place) {
            places.push_back(place + ": " + e.what());
        };
    }
};

// Each test gets an empty log and a database folder of its own, so the first Create of a test is a
// first start.
class DefaultTemplatesTest : public ::testing::Test {
protected:
    // The result is the number of default files written, 30 on a first start; "props.ini" is not
    // counted. Passing another writer lets a test make one write fail, or act just before it,
    // while the rest runs as usual.
    int Create(const TNewFileWriter& writer = WriteNewFile) {
        return CreateDefaultTemplates(m_database, m_log.Sink(), writer);
    }
    // The modification times of every file below templates\ and scripts\.
    std::map<std::string, std::chrono::system_clock::time_point> Times() {
        // Keys carry the folder, such as "templates\bounce.tpl", so equal names in the two folders
        // stay apart and a key can be compared with a path below the database.
        std::map<std::string, std::chrono::system_clock::time_point> times;
        for (const std::string folder : {"templates\\", "scripts\\"})
            for (const auto& file : platform::FindFiles(m_db.File(folder), "*", 0))
                times[folder + file.Name] = file.Time;
        return times;
    }

    // Must be declared before m_database, whose initializer calls m_db.Path(). Members are
    // destroyed in reverse order, so the folder object also outlives the database that uses it.
    TTempDatabase m_db;
    storage::TAFSDatabase m_database{m_db.Path()};
    TLogged m_log;
};

TEST_F(DefaultTemplatesTest, AFirstStartWritesEveryFileAndItsEntry) {
    // 30 is the 2 scripts plus the 28 templates.
    EXPECT_EQ(Create(), 30);
    EXPECT_TRUE(m_log.places.empty());
    ASSERT_EQ(DefaultFiles().size(), 30u);
    int templates = 0;
    for (const TDefaultFile& file : DefaultFiles()) {
        SCOPED_TRACE(std::string(file.Path));
        const std::string text = m_db.Read(std::string(file.Path));
        // The bytes on disk are compared with the content the library builds for the same entry,
        // so any change made on the way to the file shows up here.
        EXPECT_EQ(text, DefaultFileContent(file));
        // Every line ends CR LF, and a template opens with its title line and rule.
        EXPECT_TRUE(text.ends_with("\r\n"));
        // The first LF must belong to the first CR LF. For a text that begins "// A" CR LF, the
        // pair is found at 4 and the LF at 5; a bare LF ahead of the pair would give a smaller
        // position and fail.
        EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
        EXPECT_TRUE(text.starts_with("// "));
        if (file.Path.starts_with("templates\\")) {
            ++templates;
            // The needle starts with the line break, so the rule has to begin a line and cannot be
            // part of the title line.
            EXPECT_NE(text.find("\r\n// ----"), std::string::npos);
        }
    }
    EXPECT_EQ(templates, 28);
    EXPECT_TRUE(m_db.Read("scripts\\dialogues.VLX")
                    .starts_with("// Miscellaneous Dialogues (scripts\\dialogues.VLX)\r\n"));
    EXPECT_TRUE(m_db.Read("scripts\\mime.VLX")
                    .starts_with("// Miscellaneous MIME functions (scripts\\mime.VLX)\r\n"));

    // Python's configparser reads the properties file: 28 sections with the entries above.
    const std::string python = platform::FindProgram("python3");
    // Python is a requirement of this test: without it the test fails instead of being skipped.
    ASSERT_FALSE(python.empty());
    const char* script = R"(
import configparser, sys
ini = configparser.ConfigParser(interpolation=None)
ini.optionxform = str
ini.read(sys.argv[1], encoding='latin-1')
for section in ini.sections():
    print(section + '|' + ini[section].get('Description', '') + '|' +
          ini[section].get('ClassType', '<none>'))
)";
    platform::TRunOptions options;
    options.captureOutput = true;
    const auto result = platform::RunProgramAndWait(
        python, {"-c", script, m_db.File("templates\\props.ini")}, options);
    // The captured output is added to the failure text, so that a Python error can be read in the
    // test's report.
    ASSERT_TRUE(result.Succeeded()) << result.output;
    std::map<std::string, std::pair<std::string, std::string>> read;
    std::size_t start = 0;
    // Takes the output line by line. A last line without a line break is handled too: find gives
    // npos, substr stops at the end of the text, and start is set to the size, which ends the
    // loop.
    while (start < result.output.size()) {
        const std::size_t end = result.output.find('\n', start);
        const std::string line = result.output.substr(start, end - start);
        start = end == std::string::npos ? result.output.size() : end + 1;
        // For "list_help|Information on using mailing lists|LIST", a is 9 and b is 44, so the
        // description is the 34 characters from position 10.
        const std::size_t a = line.find('|');
        const std::size_t b = line.find('|', a + 1);
        const std::string classType = line.substr(b + 1);
        // A missing key becomes "" because kEntries writes "no class" that way. A key with an
        // empty value would then look the same, which is why the next check looks at the raw text.
        read[line.substr(0, a)] = {line.substr(a + 1, b - a - 1),
                                   classType == "<none>" ? "" : classType};
        if (classType.empty())
            ADD_FAILURE() << "an empty ClassType key for " << line;
    }
    // Whole maps are compared, so an extra section fails the test just as a missing or different
    // one does.
    EXPECT_EQ(read, kEntries);
}

TEST_F(DefaultTemplatesTest, OnlyTheMissingFileIsWrittenAndEditsStay) {
    ASSERT_EQ(Create(), 30);
    // The administrator edits a template and its entry, and deletes another template.
    m_db.Write("templates\\list_help.tpl", "Our own help.\r\n");
    {
        // Save puts the edits on disk, and the block ends the object's life before the next one
        // opens the same file.
        TTemplateProperties properties(m_db.File("templates\\props.ini"));
        properties.SetDescription("list_help", "Our help text");
        // No default file has this name. The entry shows that sections the defaults do not know
        // survive when the writer adds one of its own.
        properties.SetDescription("my_notice", "A template of our own");
        properties.Save();
    }
    ASSERT_TRUE(platform::DeleteFile(m_db.File("templates\\bounce.tpl")));
    {
        TTemplateProperties properties(m_db.File("templates\\props.ini"));
        // With both the file and its section gone, the next Create has to bring back both; leaving
        // the section would not show whether the entry is written again.
        properties.EraseSections("bounce");
        properties.Save();
    }
    // Taken after the edits, so the edited files' own times are the ones that must stay.
    const auto before = Times();

    EXPECT_EQ(Create(), 1);
    const auto after = Times();
    // Walks the files that were there before. The deleted "bounce.tpl" is not among them, and
    // "props.ini" is left out because it has to change to take the entry for "bounce". A file that
    // vanished would make at() throw and fail the test.
    for (const auto& [name, time] : before) {
        if (name != "templates\\props.ini") {
            EXPECT_EQ(after.at(name), time) << name;
        }
    }
    EXPECT_EQ(m_db.Read("templates\\list_help.tpl"), "Our own help.\r\n");
    // A macro from the default text is enough to show that the template came back with its content
    // and not as an empty file.
    EXPECT_NE(m_db.Read("templates\\bounce.tpl").find("{ORIGINALMESSAGE(25)}"), std::string::npos);
    // Opened after the second Create, so it shows what that run left on disk.
    TTemplateProperties properties(m_db.File("templates\\props.ini"));
    EXPECT_EQ(properties.Description("list_help"), "Our help text");
    EXPECT_EQ(properties.Description("my_notice"), "A template of our own");
    EXPECT_EQ(properties.Description("bounce"), "Message recipient could not be found");
    EXPECT_EQ(properties.ClassType("bounce"), "");
    // The edit changed just the description; the class that the first start wrote must still be
    // there.
    EXPECT_EQ(properties.ClassType("list_help"), "LIST");
}

TEST_F(DefaultTemplatesTest, WithEverythingPresentNothingIsWritten) {
    ASSERT_EQ(Create(), 30);
    const auto before = Times();
    // Lets the clock move on, so that a file written again would get a different time. Without the
    // pause, a rewrite within one tick of the file system's clock could go unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Create(), 0);
    // Unlike the test before, this comparison includes "props.ini": with no file to add, it must
    // not be saved again either.
    EXPECT_EQ(Times(), before);
    EXPECT_TRUE(m_log.places.empty());
}

TEST_F(DefaultTemplatesTest, AFailingWriteIsLoggedAndTheOthersAreWritten) {
    int calls = 0;
    // Stands in for a full disk on the fifth write and passes the other calls to the real writer.
    // The counter is captured by reference, so it lives in the test and counts across the whole
    // run.
    const auto failFifth = [&calls](const std::string& path, std::string_view content) {
        if (++calls == 5)
            throw std::system_error(ENOSPC, std::generic_category(), "write " + path);
        WriteNewFile(path, content);
    };
    EXPECT_EQ(Create(failFifth), 29);
    // Files are written in the order of DefaultFiles, so the fifth call belongs to index 4. The
    // checks on "news_failure" below rely on that entry being at this index; reordering the list
    // means changing them as well.
    const std::string fifth(DefaultFiles()[4].Path);
    ASSERT_EQ(m_log.places.size(), 1u);
    // Just the beginning is compared, because the rest is the system's error text, which differs
    // between platforms.
    EXPECT_TRUE(m_log.places[0].starts_with("Writing default template " + fifth + ": "))
        << m_log.places[0];
    EXPECT_FALSE(m_db.Exists(fifth));
    // The entry right after the failed one shows that the loop went on.
    EXPECT_TRUE(m_db.Exists(std::string(DefaultFiles()[5].Path)));
    EXPECT_TRUE(m_db.Exists("templates\\finger.tpl"));
    TTemplateProperties properties(m_db.File("templates\\props.ini"));
    EXPECT_EQ(properties.Description("finger"), "Response to Finger Request (User Information)");
    EXPECT_EQ(properties.Description("news_failure"), "") << "no entry for the file not written";

    // The next start writes what this one could not, with its entry.
    EXPECT_EQ(Create(), 1);
    // A new object is needed to see the second run's result: the one above was opened before that
    // run.
    TTemplateProperties reread(m_db.File("templates\\props.ini"));
    EXPECT_EQ(reread.Description("news_failure"), "News Delivery Report (Failure)");
}

TEST_F(DefaultTemplatesTest, AFileThatAppearsMeanwhileIsNeverReplaced) {
    // Plays an administrator who saves the file after the start found it missing but before its
    // default is written. The real writer is still called afterwards and has to refuse the
    // existing file with an exception.
    const auto administratorFirst = [this](const std::string& path, std::string_view content) {
        if (path == m_db.File("templates\\bounce.tpl"))
            platform::WriteFileAtomic(path, "The administrator's bounce.\r\n");
        WriteNewFile(path, content);
    };
    // The refused template is not counted, which leaves 29, and it is reported like any other
    // failed write.
    EXPECT_EQ(Create(administratorFirst), 29);
    EXPECT_EQ(m_db.Read("templates\\bounce.tpl"), "The administrator's bounce.\r\n");
    ASSERT_EQ(m_log.places.size(), 1u);
    EXPECT_TRUE(m_log.places[0].starts_with("Writing default template templates\\bounce.tpl"));
    // No temporary file is left behind.
    for (const auto& file : platform::FindFiles(m_db.File("templates\\"), "*", 0))
        EXPECT_TRUE(file.Name.ends_with(".tpl") || file.Name == "props.ini") << file.Name;
}

// ---- the two scripts as libraries --------------------------------------------------------------

// Dialogs that record each form and answer as the base does (closed at once).
class TRecordingDialogs : public TScriptDialogs {
public:
    std::unique_ptr<TScriptDialogForm> CreateForm(TTemplateContext&, int width, int height,
                                                  const std::string& caption) override {
        // The form keeps a reference to this object so that it can add its record, so the
        // TRecordingDialogs must outlive the forms it creates.
        auto form = std::make_unique<TRecordedForm>(width, height, caption, *this);
        return form;
    }
    std::string MessageDlg(const std::string&, TScriptMessageType, TScriptMessageButtons) override {
        return "CANCEL";
    }
    // Returns false without touching the string, as a cancelled input would.
    bool InputDlg(const std::string&, const std::string&, std::string&) override { return false; }

    // A copy of what a form held when it was shown. The form belongs to the caller and may be gone
    // by the time the test looks.
    struct TSeen {
        int width;
        int height;
        std::string caption;
        std::vector<TScriptControl> controls;
    };
    std::vector<TSeen> forms;

private:
    class TRecordedForm : public TScriptDialogForm {
    public:
        TRecordedForm(int width, int height, std::string caption, TRecordingDialogs& owner)
            : TScriptDialogForm(width, height, std::move(caption)), m_owner(owner) {}
        // Records at the moment of showing, when the script has already added its controls, and
        // returns at once, so that no button is pressed and no action runs.
        void ShowModal() override {
            m_owner.forms.push_back({Width(), Height(), Caption(), Controls()});
        }

    private:
        TRecordingDialogs& m_owner;
    };
};

class DefaultScriptsTest : public DefaultTemplatesTest {
protected:
    // The scripts must exist on disk before one can be loaded, so the defaults are written first
    // and the host that finds them is installed after.
    void SetUp() override {
        ASSERT_EQ(Create(), 30);
        SetDefaultScriptHost(&m_host);
    }
    // Both settings are global and would reach the next test. The recorder is a local of the test
    // body and no longer exists here, so its pointer must be cleared.
    void TearDown() override {
        SetScriptDialogs(nullptr);
        SetDefaultScriptHost(nullptr);
    }
    // Runs one line of script as trusted and returns its output. Each call is a run of its own:
    // functions that one run loads are unknown to the next.
    std::string Run(const std::string& text) {
        TRunSettings settings;
        settings.Trust = TScriptTrust::Trusted;
        return RunScriptLines(std::vector<std::string>{text}, settings);
    }

    // Built from the base fixture's m_db, which is ready by then because base classes are
    // constructed first.
    TFolderScriptHost m_host{m_db.Path()};
};

TEST_F(DefaultScriptsTest, TheDialogsTakeTheirDefaultAnswers) {
    // No dialogs installed: every form closes at once; InputDialogue is FALSE and leaves its
    // variable as it was.
    EXPECT_EQ(Run("CALLSCRIPT(\"scripts\\dialogues.VLX\"); v := \"kept\"; "
                  "InputDialogue(\"Name\", \"Your name:\", \"v\") ++ \"/\" ++ v ++ \"/\" ++ "
                  "MessageDialogue(\"Note\", \"Saved.\")"),
              "FALSE/kept/");

    TRecordingDialogs dialogs;
    SetScriptDialogs(&dialogs);
    // Loading a script and MessageDialogue add nothing to the output, so the one word left is
    // InputDialogue's answer.
    EXPECT_EQ(Run("CALLSCRIPT(\"scripts\\dialogues.VLX\"); "
                  "MessageDialogue(\"Note\", \"Saved.\"); InputDialogue(\"Name\", \"Prompt\", "
                  "\"v\")"),
              "FALSE");
    // Stops the test here if a form is missing, since the lines below index both.
    ASSERT_EQ(dialogs.forms.size(), 2u);
    const auto& message = dialogs.forms[0];
    EXPECT_EQ(std::tie(message.width, message.height, message.caption),
              std::make_tuple(320, 150, std::string("Note")));
    ASSERT_EQ(message.controls.size(), 2u);
    const TScriptControl& label = message.controls[0];
    EXPECT_EQ(label.Kind, TScriptControlKind::Caption);
    EXPECT_EQ(
        std::make_tuple(label.Left, label.Top, label.Width, label.Height, label.Text, label.Style),
        std::make_tuple(0, 0, 319, 100, std::string("Saved."), std::string("C")));
    const TScriptControl& ok = message.controls[1];
    EXPECT_EQ(std::make_tuple(ok.Kind, ok.Left, ok.Top, ok.Width, ok.Height, ok.Text),
              std::make_tuple(TScriptControlKind::Button, 130, 100, 60, 25, std::string("&OK")));

    const auto& input = dialogs.forms[1];
    EXPECT_EQ(std::tie(input.width, input.height, input.caption),
              std::make_tuple(320, 150, std::string("Name")));
    ASSERT_EQ(input.controls.size(), 4u);
    // Reduces a control to values that can be compared; of the action, just its presence is kept.
    const auto shape = [](const TScriptControl& c) {
        return std::make_tuple(c.Kind, c.Left, c.Top, c.Width, c.Height, c.Text, c.Variable,
                               c.Action != nullptr);
    };
    using K = TScriptControlKind;
    EXPECT_EQ(
        shape(input.controls[0]),
        std::make_tuple(K::Caption, 20, 20, 310, 40, std::string("Prompt"), std::string(), false));
    // The edit field is checked in parts, leaving its text and action open. What matters is that
    // it is bound to "v", the name given as InputDialogue's third argument.
    EXPECT_EQ(std::get<0>(shape(input.controls[1])), K::Edit);
    EXPECT_EQ(std::make_tuple(input.controls[1].Left, input.controls[1].Top,
                              input.controls[1].Width, input.controls[1].Height,
                              input.controls[1].Variable),
              std::make_tuple(20, 50, 300, 25, std::string("v")));
    // The OK button carries an action and the Cancel button below has none, which is the
    // difference between the two besides place and text.
    EXPECT_EQ(shape(input.controls[2]), std::make_tuple(K::Button, 200, 100, 50, 25,
                                                        std::string("&OK"), std::string(), true));
    EXPECT_EQ(
        shape(input.controls[3]),
        std::make_tuple(K::Button, 260, 100, 50, 25, std::string("&Cancel"), std::string(), false));
}

TEST_F(DefaultScriptsTest, AFolderInACallScriptNameIsAPathBelowTheDatabase) {
    // The function joins its first argument to itself, so "ab" gives "abab" and proves that the
    // file in the subfolder was loaded.
    m_db.Write("scripts\\lib\\extra.VLX", "DEFINE(\"Twice\", $1 ++ $1)\r\n");
    m_db.Write("scripts\\plain.vqs", "DEFINE(\"Plain\", \"p\")\r\n");
    EXPECT_EQ(Run("CALLSCRIPT(\"scripts\\lib\\extra.VLX\"); Twice(\"ab\")"), "abab");
    EXPECT_EQ(Run("CALLSCRIPT(\"scripts/lib/extra.VLX\"); Twice(\"c\")"), "cc");
    // A bare name is still a script of the scripts folder.
    EXPECT_EQ(Run("CALLSCRIPT(\"plain\"); Plain()"), "p");
    // A relative path never leaves the database directory.
    EXPECT_EQ(Run("CALLSCRIPT(\"scripts\\..\\..\\x.VLX\"); Twice(\"d\")"),
              "<NO_SUCH_FUNCTION:Twice()>");
    // MIME library: its definitions are callable after the load.
    EXPECT_TRUE(Run("CALLSCRIPT(\"scripts\\mime.VLX\"); MIME_Message_End()").ends_with("--\\n"));
}

} // namespace
} // namespace vorlix::script
