// scriptfiles_test.cpp - the path rule and the template file names, the plug-in entries when
// the registry fails, console command lines, the list template written from a list owner's
// hostile message, the template text forms and the parse-tree entry points. How scripts and
// templates are found and run is tested in cases/files.cases.
#include "script/scriptfiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/registry.h"
#include "storage/mailbase.h"
#include "storage/msgs.h"
#include "tests/script/script_test_util.h"
#include "tests/support/storagelogcapture.h"
#include "tests/support/tempfolder.h"

namespace vorlix::script {
namespace {

// Each row gives a root, a script path and the host path expected, with the empty string meaning
// the path is refused. The table fixes the rule: backslashes become slashes, and everything taken
// below the root is put in lower case, while a full path outside the root keeps its case.
TEST(ScriptFiles, PathRule) {
    struct Case {
        const char* root;
        const char* path;
        const char* host; // "" when the path names no file
    };
    // The root gives the same result with or without its final slash. Compare "Scripts\Mixed.VQS",
    // which is lowered because it lies below the root, with "/etc/Some/File", which is left as
    // written. A colon refuses the path even where it is no drive letter, as in "a:b".
    const Case cases[] = {
        {"/db", "scripts\\x.vqs", "/db/scripts/x.vqs"},
        {"/db/", "Scripts\\Mixed.VQS", "/db/scripts/mixed.vqs"},
        {"/db", "/db/Scripts/A.vqs", "/db/scripts/a.vqs"}, // a full path below the root
        {"/db", "/etc/Some/File", "/etc/Some/File"},
        {"/db", "\\etc\\x.vqs", "/etc/x.vqs"},
        {"/db", "C:\\scripts\\x.vqs", ""},
        {"/db", "c:x", ""},
        {"/db", "a:b", ""},
        {"/db", "..\\x", ""},
        {"/db", "scripts\\..\\..\\etc\\passwd", ""},
        {"/db", "/db/../db2/x", ""}, // climbs out from the root
        {"/db", "", ""},
        {"/db", "scripts\\a\nb.vqs", ""},
        {"", "scripts\\x.vqs", ""}, // no database directory: relative paths name nothing
        {"", "\\x\\y", "/x/y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " + " + c.path);
        EXPECT_EQ(ScriptFileHostPath(c.root, c.path), c.host);
    }
}

// An owner's name becomes part of a file name, so each unsuitable character is replaced by one
// underscore and letter case is kept. A bad template name is treated differently: it is not
// repaired but gives the empty path.
TEST(ScriptFiles, TemplateNames) {
    struct Case {
        const char* name;
        const char* owner;
        const char* ownerPath;
    };
    // In "..\..\etc" the four dots and two backslashes become six underscores, so no separator is
    // left that could lead out of the templates folder. Control characters count too: CR, LF and
    // 0x7f each give one underscore.
    const Case cases[] = {
        {"bounce", "", "templates\\bounce~.tpl"},
        {"bounce", "anna", "templates\\bounce~anna.tpl"},
        {"finger", "Anna.Smith@x$%*^\"", "templates\\finger~Anna_Smith_x_____.tpl"},
        {"finger", "..\\..\\etc", "templates\\finger~______etc.tpl"},
        {"finger", "c:\\x/y", "templates\\finger~c__x_y.tpl"},
        {"finger", "a\r\nb\x7f", "templates\\finger~a__b_.tpl"},
        {"a/b", "x", ""}, // a template name that is no file name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "~" + c.owner);
        EXPECT_EQ(OwnerTemplatePath(c.name, c.owner), c.ownerPath);
    }
    // The general template has no tilde, which keeps it apart from "bounce~.tpl", the file name
    // for an empty owner.
    EXPECT_EQ(TemplatePath("bounce"), "templates\\bounce.tpl");
    EXPECT_EQ(TemplatePath("x\\y"), "");
    EXPECT_EQ(ScriptPath("weekly"), "scripts\\weekly.vqs");
}

// A registry value of the wrong type must neither throw out of ApplyScriptPlugIn nor change the
// script name. The broken entry has a readable string variable as well, yet the table stays empty.
TEST(ScriptFiles, APlugInThatCannotBeReadKeepsWhatWasRead) {
    const testsupport::TTempFolder folder("vorlix-plugins");
    auto store = platform::TRegistryStore::ForFolder(folder.Path());
    {
        // The inner block ends the writing registry object before ApplyScriptPlugIn reads the same
        // store.
        platform::TRegistry registry(store, platform::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(registry.OpenKey(std::string(kPlugInsKey) + "\\broken\\Vars", true));
        registry.WriteString("colour", "blue");
        registry.WriteDWord("number", 7); // not a string: no variable
        // The key already exists, because creating its Vars subkey above made it, so it is opened
        // without asking for creation.
        ASSERT_TRUE(registry.OpenKey(std::string(kPlugInsKey) + "\\broken", false));
        registry.WriteDWord("ScriptPath", 1); // of the wrong type: reading it fails
        ASSERT_TRUE(registry.OpenKey(std::string(kPlugInsKey) + "\\fine\\Vars", true));
        registry.WriteString("colour", "green");
        registry.WriteDWord("number", 7);
    }
    testsupport::TStorageLogCapture log;
    TLFT table;
    std::string name = "broken";
    ApplyScriptPlugIn(name, &table, store);
    EXPECT_EQ(name, "broken");
    EXPECT_EQ(table.Count(), 0);
    EXPECT_TRUE(log.Contains("@ Initialising Script broken"));

    // The same table is used again. Since it was empty after the broken entry, the single line
    // "colour=green" shows that the string was taken from this entry and the number was left out.
    name = "fine";
    ApplyScriptPlugIn(name, &table, store);
    EXPECT_EQ(name, "fine") << "no ScriptPath: the name stays";
    EXPECT_EQ(table.Lines(), (std::vector<std::string>{"colour=green"}));

    // A name with no registry entry is no error: the call returns and the name is unchanged.
    name = "absent";
    ApplyScriptPlugIn(name, &table, store);
    EXPECT_EQ(name, "absent");
}

// The result joins the values of the statements, and an assignment adds nothing to it. In the
// second script the assignment gives nothing, the line of two slashes gives "0" and x gives
// "kept", hence "0kept".
TEST(ScriptFiles, CommandLinesRunAsWritten) {
    TRunSettings settings;
    settings.Trust = TScriptTrust::Trusted;
    platform::TStringList lines;
    lines.Add("  a := \"A\";");
    lines.Add("a ++ \"B\"");
    EXPECT_EQ(RunScriptLines(lines, settings), "AB");
    // A line beginning "//" is no comment here: it is parsed (and divides nothing).
    EXPECT_EQ(RunScriptLines(std::vector<std::string>{"x := \"kept\",", "//,", "x"}, settings),
              "0kept");
    // Only the trust changes here. EXECUTE in an untrusted run ends the script with an exception
    // instead of yielding an empty value.
    settings.Trust = TScriptTrust::Untrusted;
    EXPECT_THROW(RunScriptLines(std::vector<std::string>{"EXECUTE(\"/bin/true\")"}, settings),
                 EScriptError);
}

TEST(ScriptFiles, TextForms) {
    // Each brace turns into a small block of its own holding a string escape, \l for the opening
    // brace and \r for the closing one, so the template reader does not take it for the start or
    // end of code. Quotes in plain text need no change.
    EXPECT_EQ(EscapeTemplateBraces("a{b}c"), "a{ \"\\l\" }b{ \"\\r\" }c");
    EXPECT_EQ(EscapeTemplateBraces("plain \"text\""), "plain \"text\"");

    struct Case {
        std::string text;
        std::string expression;
    };
    // The mark is a single character that stands for a line end inside the joined template text.
    // Outside a block it becomes \n in the literal; inside a block it becomes a space, as the
    // fifth row shows between "q" and x.
    const std::string mark(1, kTemplateLineMark);
    // Text pieces turn into quoted literals joined by ++ to the code from the blocks. A template
    // that starts with a block still gets an empty literal in front, so the expression begins with
    // text. Quotes within text are written as \q.
    const Case cases[] = {
        {"", "\"\""},
        {"Hello", "\"Hello\""},
        {"a{b}c", "\"a\" ++ b++ \"c\""},
        {"say \"hi\"" + mark, "\"say \\qhi\\q\\n\""},
        {"{x := \"q\"" + mark + "x}" + mark, "\"\" ++ x := \"q\" x++ \"\\n\""},
        {"a } b", "\"a } b\""}, // a brace that closes nothing is text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TemplateToExpression(c.text), c.expression);
    }
}

// The tree shown last, as text.
std::string g_shown;
// The tree is turned into text during the call, so the tests need not keep the tree alive
// afterwards.
void RecordTree(const TToken& tree) {
    g_shown = testing::TreeText(&tree);
}

TEST(ScriptFiles, GraphsParseWithoutRunning) {
    ShowScriptGraph({"x := 1"}); // no view installed: nothing happens
    SetParseTreeView(&RecordTree);
    g_shown.clear();
    // Unlike RunScriptLines, this entry point drops a line that starts with two slashes. EXECUTE
    // shows up as a node of the tree, which is how the test sees that it was parsed and not
    // replaced by a result.
    ShowScriptGraph({"// a comment", "  x := EXECUTE(\"/bin/false\");  ", "x + 1"});
    EXPECT_EQ(g_shown, "$ITERATOR$((:= X EXECUTE(\"/bin/false\")), (+ X 1))");
    // The joins nest to the left, and a line end goes into the literal before it: "!" and its line
    // end form one literal, while the end after the IF block becomes a literal of its own.
    ShowTemplateGraph({"Hi {name}!", "// a comment", "{IF(a, \"b\")}"});
    EXPECT_EQ(g_shown,
              "$ITERATOR$((++ (++ (++ (++ \"Hi \" NAME) \"!\\n\") IF(A, \"b\")) \"\\n\"))");
    // The view is shared by the whole process, so it is removed to keep later tests from calling
    // RecordTree.
    SetParseTreeView(nullptr);
}

// ---- The list template written from a list owner's message
// ------------------------------------------

class ListTemplateTest : public ::testing::Test {
protected:
    // Saves the message as the help template of list1 and reads the file back as lines. The path
    // to read is fixed to those two names, and each call replaces the file of the call before.
    std::vector<std::string> Saved(const storage::TMailMessage& message) {
        SaveListTemplate("list_help", "list1", message, &m_host);
        platform::TStringList lines;
        lines.SetText(platform::ReadWholeFile(m_host.HostPath("templates\\list_help~list1.tpl")));
        std::vector<std::string> result;
        for (int i = 0; i < lines.Count(); ++i)
            result.push_back(lines.Get(i));
        return result;
    }

    testsupport::TTempFolder m_folder{"vorlix-listtemplate"};
    // Declared after m_folder because it is built from that folder's path; members are initialised
    // in the order of declaration.
    TFolderScriptHost m_host{m_folder.Path()};
};

// The saved file is checked in two halves. The header block is parsed but not run, and each
// SetHeader argument must be a plain literal; the rest is expanded as a template and must give
// back the body exactly.
TEST_F(ListTemplateTest, HostileHeadersStayLiteralsAndTheBodyStaysText) {
    struct Case {
        std::string from;
        std::string subject;
        std::string contentType;
    };
    // The values try to end a string literal with a quote, end the block with a brace, use script
    // escapes, or bring in control characters. The last row has no From line and an empty subject,
    // so no SetHeader call is expected.
    const Case cases[] = {
        {"Eve <eve@example.com>", "\", EXECUTE(\"x\"), \"", "text/plain; charset=\"utf-8\""},
        {"\"Eve {the} Hacker\" <eve@example.com>", "} EXECUTE(\"y\") {", ""},
        {"eve\\@example.com", "back\\slash \\N not a line \\q \\\\", "text/plain"},
        {"Eve\x01\x7f <eve@example.com>", "tab\there\r\nX-Injected: yes", ""},
        {"", "", ""},
    };
    const std::vector<std::string> body = {"{EXECUTE(\"z\")}",
                                           "// not a comment",
                                           "}",
                                           "plain \"quoted\" text",
                                           "back\\slash \\N",
                                           "",
                                           "/ one slash",
                                           "//"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        storage::TMailMessage message;
        // The sender goes into a comment line of the template. Its line break must be dropped, or
        // the rest would start a new line that is no longer a comment.
        message.SetSender("eve@example.com\r\n}{EXECUTE(\"sender\")}");
        if (!c.from.empty())
            message.AddLine("From: " + c.from);
        message.AddLine("Subject: " + c.subject);
        if (!c.contentType.empty())
            message.AddLine("Content-Type: " + c.contentType);
        message.AddLine("");
        for (const std::string& line : body)
            message.AddLine(line);

        const std::vector<std::string> lines = Saved(message);
        ASSERT_GE(lines.size(), 6u);
        EXPECT_EQ(lines[0], "{");
        EXPECT_EQ(lines[1], "// list_help message for mailing list list1");
        EXPECT_TRUE(lines[2].starts_with("// Added by eve@example.com}{EXECUTE(\"sender\")} on "));
        EXPECT_EQ(lines[3], "");
        // The first line that is only a brace closes the header block. The body also contains such
        // a line, but there it must have been escaped.
        const auto close = std::find(lines.begin(), lines.end(), "}");
        ASSERT_NE(close, lines.end());

        // The block parses into SetHeader calls whose arguments are plain literals.
        std::string block;
        for (auto it = lines.begin(); it != close + 1; ++it) {
            if (it->starts_with("//"))
                continue;
            block += *it + " ";
        }
        ASSERT_TRUE(block.starts_with("{ ") && block.ends_with("} "));
        block = block.substr(2, block.size() - 4);
        // A raw brace would end the block early even inside a string, so braces from a header must
        // be stored as escapes.
        EXPECT_EQ(block.find_first_of("{}"), std::string::npos) << block;
        WrapScriptText(block);
        testing::TestContext context;
        const TTokenPtr tree = ParseExpression(block, context);
        const auto* iterator = dynamic_cast<const TTFunction*>(tree.get());
        ASSERT_NE(iterator, nullptr);
        std::vector<std::pair<std::string, std::string>> set;
        const auto& statements = iterator->Arguments();
        ASSERT_FALSE(statements.empty());
        // The last statement is left out because it is the empty literal checked below, not a
        // SetHeader call.
        for (std::size_t i = 0; i + 1 < statements.size(); ++i) {
            const auto* call = dynamic_cast<const TTFunction*>(statements[i].get());
            ASSERT_NE(call, nullptr) << testing::TreeText(statements[i].get());
            EXPECT_EQ(call->Name(), "SetHeader");
            ASSERT_EQ(call->Arguments().size(), 2u);
            const auto* field = dynamic_cast<const TTLiteral*>(call->Arguments()[0].get());
            const auto* value = dynamic_cast<const TTLiteral*>(call->Arguments()[1].get());
            ASSERT_TRUE(field != nullptr && value != nullptr) << testing::TreeText(call);
            // The parsed literal still holds its escapes, so they are resolved before the
            // comparison.
            set.emplace_back(field->Value(), UnescapeScriptText(value->Value()));
        }
        const auto* last = dynamic_cast<const TTLiteral*>(statements.back().get());
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->Value(), "");

        // SETHEADER would set the headers as they were sent, less the dropped characters.
        std::vector<std::pair<std::string, std::string>> expected;
        for (const char* field : {"From", "Subject", "Content-Type"}) {
            std::string value;
            for (char ch : storage::GetHeaderField(field, &message.GetHeaderLines()))
                if (ch != '\\' && static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f)
                    value += ch;
            if (!value.empty())
                expected.emplace_back(field, value);
        }
        EXPECT_EQ(set, expected);

        // The text after the block expands to the body as it was sent.
        std::vector<std::string> output;
        ExpandTemplate(std::vector<std::string>(close + 1, lines.end()), {}, nullptr, output,
                       nullptr);
        // The expanded text starts with one blank line ahead of the body.
        std::vector<std::string> sent = {""};
        sent.insert(sent.end(), body.begin(), body.end());
        EXPECT_EQ(output, sent);
    }
}

TEST_F(ListTemplateTest, ReplacesTheOldFileWholeAndRefusesBadNames) {
    storage::TMailMessage first;
    first.AddLine("Subject: first");
    first.AddLine("");
    first.AddLine("one");
    // The result is ignored; this save only provides an old file to be replaced.
    Saved(first);
    storage::TMailMessage second;
    second.AddLine("Subject: second");
    second.AddLine("");
    second.AddLine("two");
    const std::vector<std::string> lines = Saved(second);
    EXPECT_EQ(lines.back(), "two");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "  SetHeader(\"Subject\", \"second\");"), 1);
    for (const auto& entry : std::filesystem::directory_iterator(m_folder.Path() + "/templates"))
        EXPECT_EQ(entry.path().filename(), "list_help~list1.tpl") << "no temporary file stays";

    EXPECT_THROW(SaveListTemplate("a/b", "list1", second, &m_host), std::invalid_argument);
    // A plain script host has no database directory, so there is nowhere to write the template.
    TScriptHost noDatabase;
    EXPECT_THROW(SaveListTemplate("list_help", "list1", second, &noDatabase),
                 std::invalid_argument);
    // The list name cannot leave the templates folder.
    SaveListTemplate("list_help", "..\\..\\x", second, &m_host);
    // The six characters before the x become six underscores. This save comes after the folder
    // check above because it adds a second file.
    EXPECT_TRUE(platform::FileExists(m_host.HostPath("templates\\list_help~______x.tpl")));
}

} // namespace
} // namespace vorlix::script
