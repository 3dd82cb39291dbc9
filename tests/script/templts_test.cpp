// templts_test.cpp - the run context, variable tables, entry points, limits and the host.
// The language's behaviour in scripts and templates is tested in cases/*.cases.
#include "script/templts.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "script/functable.h"
#include "storage/extini.h"
#include "tests/support/tempfolder.h"

namespace vorlix::script {
namespace {

// Several calls with one context share its variable table, step count and CallScript count, which
// later tests rely on. The results of the comma-separated parts are joined into one text: DO(1, 2)
// gives "12", while an assignment adds nothing.
std::string RunText(TTemplateContext& context, const std::string& text) {
    return RunScriptInContext(context, {text}, TScriptLines::AsWritten, "test")->AsString();
}

// AddField returns the table itself, so calls can be chained. A repeated name is kept as a further
// line, hence a count of 3, and lookups stop at the first match whatever its case.
TEST(TLFT, AddFieldChainsAndTheFirstLineWins) {
    TLFT table;
    table.AddField("Name", "Jo").AddField("name", "Other").AddField("Empty", "");
    ASSERT_EQ(table.Count(), 3);
    EXPECT_EQ(table.Get(0), "Name=Jo");
    EXPECT_EQ(table.FindName("NAME"), 0);
    // A name has to match in full up to the equals sign; the beginning of a longer name is not a
    // hit.
    EXPECT_EQ(table.FindName("Nam"), -1);
    std::string_view value;
    // The Boolean result tells a variable that exists but is empty from one that is missing, which
    // the empty text alone could not do.
    ASSERT_TRUE(table.FindValue("EMPTY", value));
    EXPECT_EQ(value, "");
    EXPECT_EQ(table.Values("name"), "Jo") << "the platform's generic name=value reading agrees";

    platform::TStringList lines;
    lines.Add("a=1");
    lines.Add("b=2");
    const auto copy = TLFT::CreateFromStrings(lines);
    EXPECT_EQ(copy->Lines(), (std::vector<std::string>{"a=1", "b=2"}));
}

// The section's lines go in front of those already in the table. As lookups take the first match,
// LIST then reads as list1, and the caller's own value stays behind it as a hidden duplicate.
TEST(TLFT, LoadSectionPutsTheSectionFirstAndFallsBackBeforeTheTilde) {
    const testsupport::TTempFolder folder("vorlix-templts");
    const std::string file = folder / "vars.ini";
    {
        // The inner block closes the stream, so the text is on disk before the INI reader opens
        // the file.
        std::ofstream out(file);
        out << "[weekly]\r\nLIST=list1\r\nDAY=mon\r\n\r\n[other]\r\nX=1\r\n";
    }
    storage::TExtINIFile ini(file);
    TLFT table;
    table.AddField("LIST", "caller");
    // No section is called weekly~list1, so the part before the tilde, weekly, is looked up
    // instead.
    table.LoadSection("weekly~list1", ini);
    // The section's lines as stored, its blank line included (it names nothing).
    EXPECT_EQ(table.Lines(),
              (std::vector<std::string>{"LIST=list1", "DAY=mon", "", "LIST=caller"}));
    TLFT none;
    // A missing section is not an error: the table simply stays as it was, here empty.
    none.LoadSection("missing", ini);
    EXPECT_EQ(none.Count(), 0);
    TLFT exact;
    // Section names are matched without regard to case, so OTHER finds [other].
    exact.LoadSection("OTHER", ini);
    EXPECT_EQ(exact.Lines(), (std::vector<std::string>{"X=1"}));
}

// The table stores plain text, and the kind is worked out when a variable is read. The name
// matters too: with a dollar sign at its start or end, digits stay a string, so 007 keeps its
// zeros, but true still becomes a Boolean.
TEST(TTemplateContext, VariablesAreTypedByTheirText) {
    struct Case {
        const char* name;
        const char* value;
        TEvaluationKind kind;
        const char* text;
    };
    using K = TEvaluationKind;
    // The edges matter here. 2147483647 is the largest signed 32-bit integer, and one more turns
    // into a string, not a real. A minus sign makes -5 a real, though it prints the same. A lone
    // minus or E has characters of a number but is none, so it stays a string.
    const Case cases[] = {
        {"A", "007", K::Integer, "7"},
        {"A", "1.2.3", K::String, "1.2.3"},
        {"A", "-5", K::Real, "-5"},
        {"A", "1e3", K::Real, "1000"},
        {"A", "2147483647", K::Integer, "2147483647"},
        {"A", "2147483648", K::String, "2147483648"},
        {"A", "true", K::Boolean, "TRUE"},
        {"A", "FaLsE", K::Boolean, "FALSE"},
        {"A", "", K::String, ""},
        {"A", "1 2", K::String, "1 2"},
        {"A", "-", K::String, "-"},
        {"A", "E", K::String, "E"},
        {"$1", "007", K::String, "007"},
        {"X$", "12", K::String, "12"},
        {"$1", "true", K::Boolean, "TRUE"},
    };
    // A new table for each case is needed because nearly all use the name A; in a shared table the
    // first line would hide the later ones.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        TLFT table;
        table.AddField(c.name, c.value);
        TTemplateContext context;
        context.SetVariables(&table);
        const auto value = context.GetVariable(c.name);
        EXPECT_EQ(value->Kind(), c.kind);
        EXPECT_EQ(value->AsString(), c.text);
    }
}

// A context may run with no table. Reads then give the None kind and writes are dropped without an
// error, so scripts still run but remember nothing.
TEST(TTemplateContext, WithoutATableVariablesAreNoValue) {
    TTemplateContext context;
    EXPECT_EQ(context.GetVariable("X")->Kind(), TEvaluationKind::None);
    context.SetVariable("X", *MakeString("1")); // nothing to store into
    // The assignment is lost, so x has no value and joins as empty text, leaving just the two
    // brackets.
    EXPECT_EQ(RunText(context, "x := 1, \"[\" ++ x ++ \"]\""), "[]");
}

// Assignment rewrites the whole first matching line, name included, so A=1 becomes a=x in the new
// spelling. A later duplicate is left alone, and an unknown name is added at the end.
TEST(TTemplateContext, SetVariableReplacesTheFirstLineOrAppends) {
    TLFT table;
    table.AddField("A", "1").AddField("a", "2");
    TTemplateContext context;
    context.SetVariables(&table);
    context.SetVariableText("a", "x");
    context.SetVariableText("B", "y");
    EXPECT_EQ(table.Lines(), (std::vector<std::string>{"a=x", "a=2", "B=y"}));
    // Setting empty text removes the line instead of storing an empty value. Here that uncovers
    // the duplicate, so a reads as 2 afterwards.
    context.SetVariableText("A", "");
    EXPECT_EQ(table.Lines(), (std::vector<std::string>{"a=2", "B=y"}));
}

// The lookup ignores case and picks the class that will evaluate the call. DO and the $ITERATOR$
// wrapper share a class, so a wrapped script runs like a DO list.
TEST(TTemplateContext, FindFunctionChoosesTheClass) {
    TTemplateContext context;
    EXPECT_NE(dynamic_cast<TDefineFunction*>(context.FindFunction("define").get()), nullptr);
    EXPECT_NE(dynamic_cast<TCallScriptFunction*>(context.FindFunction("CallScript").get()),
              nullptr);
    EXPECT_NE(dynamic_cast<TIfFunction*>(context.FindFunction("IF").get()), nullptr);
    EXPECT_NE(dynamic_cast<TITERATORFunction*>(context.FindFunction("do").get()), nullptr);
    EXPECT_NE(dynamic_cast<TITERATORFunction*>(context.FindFunction("$Iterator$").get()), nullptr);
    EXPECT_NE(dynamic_cast<TForFunction*>(context.FindFunction("For").get()), nullptr);
    // The returned pointer is kept in a local because library below is a bare pointer into the
    // same object and must not outlive it.
    auto header = context.FindFunction("Header");
    auto* library = dynamic_cast<TLibraryFunction*>(header.get());
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->Code(), 3);
    EXPECT_EQ(library->Name(), "Header");
    // An unknown name does not fail at this point. It gives a local function that keeps the
    // spelling of the script.
    auto local = context.FindFunction("myFunction");
    EXPECT_NE(dynamic_cast<TLocalFunction*>(local.get()), nullptr);
    EXPECT_EQ(local->Name(), "myFunction");
}

// Wrapping turns a script's statements into the arguments of one $ITERATOR$ call. A semicolon
// becomes a comma only at the outer level; inside parentheses or quotes it is left as it is.
TEST(SourceForms, WrapScriptText) {
    struct Case {
        const char* text;
        const char* wrapped;
    };
    // One character replaces another and spaces are kept, so positions in the script move by
    // exactly the length of the prefix: in the first case b is at offset 3 before and 14 after.
    const Case cases[] = {
        {"a; b", "$ITERATOR$(a, b)"},
        {"f(a; b); \"x;y\"", "$ITERATOR$(f(a; b), \"x;y\")"},
        {"(a;b) ; c", "$ITERATOR$((a;b) , c)"},
        {"", "$ITERATOR$()"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        WrapScriptText(text);
        EXPECT_EQ(text, c.wrapped);
    }
    // The constant is kept apart from the text it measures, 11 characters, so a change to the
    // prefix has to change both.
    EXPECT_EQ(std::string("$ITERATOR$(").size(), kWrapPrefixLength);
}

// The letter after a backslash is read without regard to case: n gives a line break, l and r the
// left and right braces, q a quote. Note that r is not a carriage return.
TEST(SourceForms, UnescapeScriptText) {
    struct Case {
        const char* text;
        const char* result;
    };
    // An unknown pair is dropped whole, so a\tb gives ab. A doubled backslash is such a pair too
    // and does not produce one backslash. A single backslash at the end of the text also
    // disappears.
    const Case cases[] = {
        {"a\\Nb", "a\r\nb"}, {"\\l\\L\\r\\R\\q\\Q", "{{}}\"\""},
        {"\\\\x", "x"},      {"a\\tb", "ab"},
        {"end\\", "end"},    {"plain", "plain"},
        {"\\n", "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UnescapeScriptText(c.text), c.result);
    }
}

// A table that tells when it is destroyed.
class WatchedTable : public TLFT {
public:
    // The flag is held by reference and written during destruction, so it has to outlive the
    // table.
    explicit WatchedTable(bool& destroyed) : m_destroyed(destroyed) {}
    // ExpandTemplate holds the table through a pointer to its base class. The override compiles
    // only while the base destructor is virtual, which is what lets the deletion reach this one.
    ~WatchedTable() override { m_destroyed = true; }

private:
    bool& m_destroyed;
};

// Ownership of the table passes to the call even when it throws. Output is not rolled back: the
// lines finished before the error stay with the caller.
TEST(ExpandTemplate, TakesOverTheTableAndKeepsLinesBeforeAFailure) {
    bool destroyed = false;
    std::vector<std::string> lines;
    auto table = std::make_unique<WatchedTable>(destroyed);
    table->AddField("NAME", "Jo");
    // The first line expands to Dear Jo, and is stored; the second, with its zero divisor, throws,
    // so the third is not reached.
    EXPECT_THROW(
        ExpandTemplate({"Dear {name},", "{1 \\ 0}", "never"}, {}, nullptr, lines, std::move(table)),
        EScriptError);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(lines, (std::vector<std::string>{"Dear Jo,"}));

    std::vector<std::string> empty;
    // An empty template without a table is valid input and yields no lines.
    ExpandTemplate({}, {}, nullptr, empty, nullptr);
    EXPECT_TRUE(empty.empty());
}

// Text from outside must not gain meaning through the escapes, or a form field could add line
// breaks or quotes to the output. The table therefore marks data apart from the template's own
// values.
TEST(ExpandTemplate, OutsideDataComesOutAsItCameWhileLiteralsAreDecoded) {
    // The sample holds a line break escape, a quote escape, a doubled backslash, a brace escape
    // and a backslash at the very end, each of which decoding would change.
    const std::string data = "bob\\nInjected\\q \\\\ \\L\\";
    auto table = std::make_unique<TLFT>();
    // SLOT is added as data and OWN as an ordinary field. Both contain a backslash followed by n,
    // but only OWN is split, into the lines x and y.
    table->AddDataField("SLOT", data).AddField("OWN", "x\\ny");
    platform::TStringList fields;
    fields.Add("FORM=a\\nb");
    // With true the added lines count as data, so FORM keeps its backslash and n even when joined
    // to literals.
    table->AddLines(fields, true);
    std::vector<std::string> lines;
    ExpandTemplate({"[{SLOT}]", "{\"<\\q\" ++ FORM ++ \"\\q>\"}", "{OWN}"}, {}, nullptr, lines,
                   std::move(table));
    // In the second line the quotes come from the escapes in the two literals, while the joined
    // FORM value between them is untouched: decoding goes by where a piece came from, not by the
    // finished line.
    EXPECT_EQ(lines, (std::vector<std::string>{"[" + data + "]", "<\"a\\nb\">", "x", "y"}));
}

// The sink gets one finished line per call, without a line ending. The escape inside the first
// template line splits it, so two template lines make three calls.
TEST(ExpandTemplate, HandsEveryLineToTheSinkAsItIsMade) {
    std::vector<std::string> seen;
    ExpandTemplate(
        {"a{\"\\n\"}b", "c"}, {}, nullptr, [&seen](std::string line) { seen.push_back(line); },
        nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Errors, NameTheScriptTheLineAndTheToken) {
    // The trust level is left at its default, which refuses Execute.
    TRunSettings settings;
    settings.Name = "welcome";
    std::vector<std::string> lines;
    // The exception is caught by hand, since its script, line and token have to be inspected and
    // not just its type.
    try {
        ExpandTemplate({"line one", "{x := 1,", "  Execute(\"x\")}"}, {}, nullptr, lines, nullptr,
                       settings);
        FAIL();
    } catch (const EScriptError& e) {
        EXPECT_EQ(e.Script(), "welcome");
        EXPECT_EQ(e.Line(), 3);
        EXPECT_EQ(e.Near(), "Execute");
        // The message gives the function's name in capitals, while the token after near keeps the
        // spelling of the script.
        EXPECT_STREQ(e.what(), "Script \"welcome\", line 3: The script function EXECUTE is not "
                               "allowed in an untrusted script near 'Execute'");
    }
}

// A host that serves scripts from memory and records what it is asked.
class MemoryHost : public TScriptHost {
public:
    std::string LocalHost() override { return "mail.example.com"; }
    // The path is noted before the lookup, so failed requests are recorded as well. On failure the
    // caller's lines are left untouched.
    bool ReadScriptLines(const std::string& path, std::vector<std::string>& lines) override {
        requests.push_back(path);
        const auto it = scripts.find(path);
        if (it == scripts.end())
            return false;
        lines = it->second;
        return true;
    }
    // The name is changed in place, and the caller goes on with the new one. The table may be
    // null, so it is checked before a variable is added.
    void ApplyScriptPlugIn(std::string& name, TLFT* variables) override {
        if (name == "plugged") {
            name = "replacement";
            if (variables != nullptr)
                variables->AddField("FROMPLUGIN", "p");
        }
    }
    void NoteSwallowedError(const std::exception& error) override { notes.push_back(error.what()); }

    // The keys are compared exactly, so a test has to store a script under the very path that
    // CallScript builds, folder and extension included.
    std::map<std::string, std::vector<std::string>> scripts;
    std::vector<std::string> requests;
    std::vector<std::string> notes;
};

// The plug-in runs before the path is built, so the host is asked for the replacement and not for
// plugged. The called script shares the caller's table: it reads the plug-in's variable, and its
// own variable ran is visible after the call.
TEST(CallScript, PlugInsReplaceTheNameAndAddVariables) {
    MemoryHost host;
    host.scripts["scripts\\replacement.vqs"] = {"// comment", "ran := \"yes\" ++ fromplugin"};
    TRunSettings settings;
    settings.Host = &host;
    TLFT table;
    TTemplateContext context(settings);
    context.SetVariables(&table);
    EXPECT_EQ(RunText(context, "CALLSCRIPT(\"plugged\"), ran"), "yesp");
    EXPECT_EQ(host.requests, (std::vector<std::string>{"scripts\\replacement.vqs"}));
    EXPECT_EQ(context.CallScriptCount(), 1);
}

// The limit on loads belongs to the context, and a refused load neither raises an error nor
// reaches the host.
TEST(CallScript, NineLoadsInOneRunAndPathsOnlyWhenTrusted) {
    MemoryHost host;
    // The counter has no value before the first load; adding 1 then gives 1, so n ends up as the
    // number of loads that ran.
    host.scripts["scripts\\count.vqs"] = {"n := n + 1"};
    host.scripts["C:\\lib\\x.VLX"] = {"fromPath := 1"};
    TRunSettings settings;
    settings.Host = &host;
    settings.Trust = TScriptTrust::Trusted;
    TLFT table;
    TTemplateContext context(settings);
    context.SetVariables(&table);
    // FOR makes ten passes, but the tenth CALLSCRIPT does nothing: n is 9 and the host has seen
    // nine requests.
    EXPECT_EQ(RunText(context, "FOR(\"1 2 3 4 5 6 7 8 9 10\", \"i\", CALLSCRIPT(\"count\")), n"),
              "9");
    EXPECT_EQ(host.requests.size(), 9u);
    EXPECT_EQ(RunText(context, "CALLSCRIPT(\"C:\\lib\\x.VLX\"), n"), "9")
        << "the tenth load does nothing";

    TLFT fresh;
    // A new context starts counting from zero, which shows that the refusal above came from the
    // limit and not from the path.
    TTemplateContext second(settings);
    second.SetVariables(&fresh);
    EXPECT_EQ(RunText(second, "CALLSCRIPT(\"C:\\lib\\x.VLX\"), frompath"), "1");
    EXPECT_EQ(host.requests.back(), "C:\\lib\\x.VLX");

    settings.Trust = TScriptTrust::Untrusted;
    TTemplateContext untrusted(settings);
    TLFT third;
    untrusted.SetVariables(&third);
    // An untrusted script may name neither a drive path nor a subfolder. Both calls are passed
    // over quietly, so the two variables have no value and join to empty text.
    EXPECT_EQ(RunText(untrusted,
                      "CALLSCRIPT(\"C:\\lib\\x.VLX\"), CALLSCRIPT(\"sub\\count\"), frompath ++ n"),
              "");
    // Refused names do not use up the allowance of loads.
    EXPECT_EQ(untrusted.CallScriptCount(), 0);
}

TEST(CallScript, TheFolderHostReadsBelowItsRootInLowerCase) {
    const testsupport::TTempFolder temp("vorlix-callscript");
    const std::filesystem::path root = temp.Path();
    std::filesystem::create_directories(root / "scripts");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the host reads it.
    std::ofstream(root / "scripts" / "mixed.vqs") << "value := \"from file\"\r\n";
    TFolderScriptHost host(root.string());
    std::vector<std::string> lines;
    // The relative path is put into lower case, so on a case-sensitive file system the files below
    // the root need lower-case names. The line ending is stripped.
    EXPECT_TRUE(host.ReadScriptLines("Scripts\\Mixed.vqs", lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"value := \"from file\""}));
    // Emptied so that the check further down can show that the failed reads added nothing.
    lines.clear();
    EXPECT_FALSE(host.ReadScriptLines("scripts\\absent.vqs", lines));
    // Nothing outside the database directory by a relative path, and no drive letters.
    std::ofstream(root / "top.vqs") << "x\r\n";
    // Two steps up from scripts lead one folder above the root.
    EXPECT_FALSE(host.ReadScriptLines("scripts\\..\\..\\etc\\passwd", lines));
    EXPECT_FALSE(host.ReadScriptLines("C:\\scripts\\mixed.vqs", lines));
    EXPECT_TRUE(lines.empty());
    // A full path is read where it says, "\\" as "/".
    std::string backslashed = (root / "top.vqs").string();
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    EXPECT_TRUE(host.ReadScriptLines(backslashed, lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"x"}));

    TRunSettings settings;
    settings.Host = &host;
    TLFT table;
    TTemplateContext context(settings);
    context.SetVariables(&table);
    // A bare name needs no trusted run: CallScript adds the folder and extension, and the host
    // lowers the case.
    EXPECT_EQ(RunText(context, "CALLSCRIPT(\"Mixed\"), value"), "from file");
}

// A file handle that records its closing and may fail.
class FakeFile : public TFileHandle {
public:
    // Both handles write to the caller's list by reference, so it records the order across them
    // and must outlive the context that owns them.
    FakeFile(std::vector<std::string>& closed, std::string name, bool fail)
        : m_closed(closed), m_name(std::move(name)), m_fail(fail) {}
    // The name is noted before the throw, so a failing close still counts as tried.
    void Close() override {
        m_closed.push_back(m_name);
        if (m_fail)
            throw std::runtime_error("close failed");
    }

private:
    std::vector<std::string>& m_closed;
    std::string m_name;
    bool m_fail;
};

TEST(TTemplateContext, ClosesEveryOpenFileWhenTheRunEnds) {
    std::vector<std::string> closed;
    {
        // The inner block ends the context's life, and its destructor does the closing. The first
        // handle throws; that error must stay inside the destructor, because one that escaped
        // would end the program, and the second handle must still be closed.
        TTemplateContext context;
        context.OpenFiles()["1"] = std::make_unique<FakeFile>(closed, "1", true);
        context.OpenFiles()["2"] = std::make_unique<FakeFile>(closed, "2", false);
    }
    EXPECT_EQ(closed, (std::vector<std::string>{"1", "2"}));
}

// A run started in the middle of another must not touch the outer run's variables, so nothing
// about the current run may be kept in a place they share.
TEST(Runs, EachRunHasItsOwnContextAndTable) {
    // A host whose script reading starts a nested, independent template expansion.
    class NestingHost : public MemoryHost {
    public:
        bool ReadScriptLines(const std::string&, std::vector<std::string>& lines) override {
            std::vector<std::string> inner;
            auto table = std::make_unique<TLFT>();
            table->AddField("X", "inner");
            // The inner run sees its own X and sets its own y, giving inner1.
            ExpandTemplate({"{x}{y := 1}{y}"}, {}, nullptr, inner, std::move(table));
            nested = inner.at(0);
            lines = {"fromNested := 1"};
            return true;
        }
        std::string nested;
    } host;
    TRunSettings settings;
    settings.Host = &host;
    TLFT table;
    table.AddField("X", "outer");
    TTemplateContext context(settings);
    context.SetVariables(&table);
    // The outer X is unchanged and y has no value here, as it was set in the inner table. With 1
    // from the loaded script the result is outer1.
    EXPECT_EQ(RunText(context, "CALLSCRIPT(\"any\"), x, y, fromnested"), "outer1");
    EXPECT_EQ(host.nested, "inner1");
}

TEST(Runs, RunsOnSeveralThreadsAtOnce) {
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The loop variable is captured by value, since it changes while the threads run; the
        // counter is shared and therefore atomic.
        threads.emplace_back([t, &good] {
            for (int i = 0; i < 50; ++i) {
                auto table = std::make_unique<TLFT>();
                table->AddField("T", std::to_string(t));
                std::vector<std::string> lines;
                // Defining the same function name in four threads would show up here if
                // definitions were shared. For t = 3 the call squares 4 and must give 16.
                ExpandTemplate({"{DEFINE(\"sq\", $1 * $1)}{sq(t + 1)}"}, {}, nullptr, lines,
                               std::move(table));
                if (lines.at(0) == std::to_string((t + 1) * (t + 1)))
                    ++good;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Four threads with 50 rounds each make 200; the joins above ensure that no thread is still
    // counting.
    EXPECT_EQ(good, 200);
}

// Runs a recursive script with no call-depth limit on a thread with a small stack.
void* RecurseOnSmallStack(void* result) {
    // The thread's argument doubles as its result: the text belongs to the starter, which may read
    // it after joining.
    auto* message = static_cast<std::string*>(result);
    TRunSettings settings;
    // Set far beyond what the stack can hold, so that the stack check and not the depth limit has
    // to stop the recursion.
    settings.Limits.MaxCallDepth = 100'000'000;
    TLFT table;
    TTemplateContext context(settings);
    context.SetVariables(&table);
    try {
        // The function calls itself without an end condition, and DO adds further nested
        // evaluation at each level.
        RunText(context, "DEFINE(\"f\", DO(1, f())), f()");
        *message = "no error";
    } catch (const EScriptLimit& e) {
        *message = e.what();
    }
    return nullptr;
}

// The thread is made with pthread calls because std::thread offers no way to choose a stack size.
TEST(Limits, AThreadsStackIsNeverOverrun) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 2 * 1024 * 1024), 0);
    std::string message;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, RecurseOnSmallStack, &message), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    // The wording is checked because other limits raise the same exception type; this shows that
    // the stack check was the one that fired.
    EXPECT_NE(message.find("nested too deeply for the stack"), std::string::npos) << message;
}

TEST(Limits, LoopsEndQuietlyAtTheirPassLimits) {
    if (std::getenv("VORLIX_LONG_TESTS") == nullptr)
        GTEST_SKIP() << "a million passes: set VORLIX_LONG_TESTS=1";
    TTemplateContext context;
    TLFT table;
    context.SetVariables(&table);
    // The loops stop without an error and the script goes on to read i. The two limits differ by
    // one: WHILE makes 999999 passes, REPEAT 1000000.
    EXPECT_EQ(RunText(context, "i := 0, WHILE(1, i := i + 1), i"), "999999");
    EXPECT_EQ(RunText(context, "i := 0, REPEAT(i := i + 1, 0), i"), "1000000");
}

// Steps add up in the context. The 26 passes with a call in each need more than the 50 allowed, so
// the run is ended by an exception, unlike the pass limits.
TEST(Limits, StepsAreCountedPerRun) {
    TRunSettings settings;
    settings.Limits.MaxSteps = 50;
    TTemplateContext context(settings);
    EXPECT_THROW(
        RunText(context,
                "FOR(\"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26\", "
                "\"i\", DO(i))"),
        EScriptLimit);
    // The count is raised before it is checked, so it stands above the limit after the throw and
    // can still be read.
    EXPECT_GT(context.Steps(), 50u);
    // The same settings with a new context start from zero, so a short script runs normally.
    TTemplateContext fresh(settings);
    EXPECT_EQ(RunText(fresh, "DO(1, 2)"), "12");
}

} // namespace
} // namespace vorlix::script
