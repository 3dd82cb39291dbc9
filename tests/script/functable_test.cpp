// functable_test.cpp - the vocabulary of built-in names, their codes and marks, and the
// dispatch of every name.
#include "script/functable.h"
#include "script/scriptdb.h"
#include "storage/afs.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <set>

namespace vorlix::script {
namespace {

TEST(ScriptFunctionTable, HoldsTheVocabularyOf102SortedNames) {
    const auto table = ScriptFunctionTable();
    ASSERT_EQ(table.size(), 102u);
    std::set<int> codes;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (i > 0) {
            // Strictly smaller, so this proves both the order and that no name occurs twice.
            EXPECT_LT(table[i - 1].Name, table[i].Name);
        }
        EXPECT_EQ(storage::UpperCase(table[i].Name), table[i].Name);
        // Goes from the name to the code and, on the next line, from the code to its record, so
        // the two lookups must agree for each entry.
        EXPECT_EQ(FindScriptFunction(table[i].Name), table[i].Code);
        ASSERT_NE(ScriptFunctionCode(table[i].Code), nullptr) << table[i].Name;
        // Names that share a code fall together here: the 102 names leave 97 codes.
        codes.insert(table[i].Code);
    }
    std::set<int> expected;
    for (int code = 1; code <= 106; ++code)
        expected.insert(code);
    // These gaps in the range 1 to 106 have no function and must give null. 106 less 9 is the 97
    // codes expected; giving one of them to a new function means removing it from this list.
    for (int unused : {13, 14, 26, 27, 29, 36, 39, 68, 69}) {
        expected.erase(unused);
        EXPECT_EQ(ScriptFunctionCode(unused), nullptr);
    }
    EXPECT_EQ(codes, expected);
    // 0 means "not found", which is unambiguous because the codes start at 1.
    EXPECT_EQ(FindScriptFunction("header"), 0) << "lookups take upper-case names";
    EXPECT_EQ(FindScriptFunction("NOSUCH"), 0);
    EXPECT_EQ(FindScriptFunction(""), 0);
}

TEST(ScriptFunctionTable, NamesThatShareACodeAreOneFunction) {
    const std::pair<const char*, const char*> aliases[] = {
        {"GETMAILSLOTS", "GETMAILBOXES"},
        {"GETDIRFIELD", "GETFIELDOFDIRECTORY"},
        {"DO", "$ITERATOR$"},
        {"FORMATDATE", "FORMATDATETIME"},
        {"FORMATDATE", "FORMATTIME"},
    };
    // FORMATDATE stands in two pairs, so three names share its code. The pairs account for the
    // five names that the table has beyond its codes.
    for (const auto& [a, b] : aliases)
        EXPECT_EQ(FindScriptFunction(a), FindScriptFunction(b)) << a;
    // The counterpart to the aliases: a set of six shows that no two of these conversions share a
    // code.
    std::set<int> own;
    for (const char* name : {"DATETOREAL", "TIMETOREAL", "REALTODATE", "REALTOTIME",
                             "DATETIMETOREAL", "REALTODATETIME"})
        own.insert(FindScriptFunction(name));
    EXPECT_EQ(own.size(), 6u);
}

// Collects what an untrusted run is refused and compares the whole set, so a function that becomes
// allowed fails the test just as a newly refused one does. A new function that needs trust has to
// be added to the list.
TEST(ScriptFunctionTable, UntrustedRunsAreRefusedExactlyTheDangerousFunctions) {
    std::set<std::string> refused;
    for (const auto& entry : ScriptFunctionTable()) {
        const TScriptFunctionCode* code = ScriptFunctionCode(entry.Code);
        EXPECT_TRUE(AllowedForTrust(code->Needs, TScriptTrust::Trusted));
        if (!AllowedForTrust(code->Needs, TScriptTrust::Untrusted))
            refused.insert(std::string(entry.Name));
    }
    EXPECT_EQ(refused, (std::set<std::string>{"EXECUTE", "EXECUTEASYNC", "SHELLEXECUTE",
                                              "CALLDLLFUNCTION", "SETSYSTEMVAR", "SETMAILBOXPROP",
                                              "SETGROUPPROP", "SETSUBPROP", "CONSOLEMENUCOMMAND"}));
}

TEST(ScriptFunctionTable, MarksWhatEachFamilyNeeds) {
    // The record is used without a null check, so the name must be one from the table, in upper
    // case.
    auto needs = [](const char* name) {
        return ScriptFunctionCode(FindScriptFunction(name))->Needs;
    };
    // Tests a single mark and leaves the function free to have others; LENGTH below is compared
    // for equality because it must have none.
    EXPECT_TRUE(needs("OPENFILE") & kNeedsFiles);
    EXPECT_TRUE(needs("GETDIRECTORY") & kNeedsStores);
    EXPECT_TRUE(needs("LOADMESSAGE") & kNeedsStores);
    EXPECT_TRUE(needs("GETSUBPROP") & kNeedsPasswords);
    EXPECT_TRUE(needs("GETSYSTEMVAR") & kNeedsPasswords);
    EXPECT_TRUE(needs("HEADER") & kNeedsMessage);
    EXPECT_TRUE(needs("DBREAD") & kNeedsDatabases);
    EXPECT_TRUE(needs("SHOWFORM") & kNeedsDialogs);
    EXPECT_EQ(needs("LENGTH"), kNeedsNothing);
    EXPECT_EQ(ScriptFunctionCode(FindScriptFunction("SHOWFORM"))->MinArgs, 4);
    EXPECT_EQ(ScriptFunctionCode(FindScriptFunction("DBWRITE"))->MinArgs, 4);
    EXPECT_EQ(ScriptFunctionCode(FindScriptFunction("EOF"))->MinArgs, 0);
}

// Every name of the table, called in a trusted run with enough arguments: the control names
// work, the four names without a routine give no value, the built routines run, and every
// other name fails with a script error that names it.
TEST(Dispatch, EveryNameOfTheTable) {
    // The database functions need the process's script databases.
    const testsupport::TTempFolder folder("vorlix-functable");
    TScriptDatabases databases(folder.Path());
    SetScriptDatabases(&databases);
    // Declared after the databases and so destroyed before them: the global pointer is cleared
    // while the object still exists, even if an exception ends the test early.
    struct Uninstall {
        ~Uninstall() { SetScriptDatabases(nullptr); }
    } uninstall;
    // "POSTMESSAGE" queues its message into the pending queue of a database of its own.
    storage::TAFSDatabase stores(folder.Path());
    storage::SetMessageDatabase(&stores);
    struct UninstallStores {
        ~UninstallStores() { storage::SetMessageDatabase(nullptr); }
    } uninstallStores;
    // "SHELLEXECUTE" of a document must not reach a desktop.
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    const std::string wayland =
        std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // Holds references to the two saved strings, which are declared earlier and so outlive it.
    // They are copies because unsetenv can invalidate what getenv returned. An empty one means
    // there is nothing to put back.
    struct RestoreDisplay {
        const std::string& display;
        const std::string& wayland;
        ~RestoreDisplay() {
            if (!display.empty())
                ::setenv("DISPLAY", display.c_str(), 1);
            if (!wayland.empty())
                ::setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
        }
    } restoreDisplay{display, wayland};
    std::size_t called = 0;
    for (const auto& entry : ScriptFunctionTable()) {
        ++called;
        const std::string name(entry.Name);
        SCOPED_TRACE(name);
        const TScriptFunctionCode* code = ScriptFunctionCode(entry.Code);
        std::string call = name + "(";
        // "1" everywhere ends every loop at once, except WHILE, which ends on "0".
        const std::string argument = name == "WHILE" ? "0" : "1";
        // Passes at least one argument even where none is needed: EOF, with a minimum of 0,
        // becomes "EOF(1)", and SHOWFORM, with 4, becomes "SHOWFORM(1, 1, 1, 1)".
        for (int i = 0; i < std::max(code->MinArgs, 1); ++i)
            call += (i ? ", " : "") + argument;
        call += ")";
        TRunSettings settings;
        settings.Trust = TScriptTrust::Trusted;
        // New for each name, so that variables set by one function cannot affect the next, and
        // declared before the context that is given its address.
        TLFT table;
        TTemplateContext context(settings);
        context.SetVariables(&table);
        // A library function without a routine must fail with an error that names it. Once it gets
        // a routine, it moves to the other branch by itself and has to run.
        if (code->Kind == TFunctionKind::Library && code->Routine == nullptr) {
            try {
                RunScriptInContext(context, {call}, TScriptLines::AsWritten, "all");
                ADD_FAILURE() << "expected a script error";
            } catch (const EScriptError& e) {
                EXPECT_EQ(e.Message(), "The script function " + name + " is not available yet");
                EXPECT_EQ(e.Near(), name);
            }
        } else {
            // The brackets make an empty value visible as "[]" and show that the expression goes
            // on after the call.
            const auto value = RunScriptInContext(context, {"\"[\" ++ " + call + " ++ \"]\""},
                                                  TScriptLines::AsWritten, "all");
            // Just the names without a routine have a fixed result. For the others it is enough
            // that the run ends without an exception, since their values depend on the function.
            if (code->Kind == TFunctionKind::NoRoutine) {
                EXPECT_EQ(value->AsString(), "[]");
            }
        }
    }
    EXPECT_EQ(called, ScriptFunctionTable().size());
}

TEST(Dispatch, ThePlainValueFunctionsHaveTheirRoutines) {
    for (const char* name : {"UNIQUESTRING",
                             "SAMEADDRESS",
                             "NAMEOF",
                             "ADDRESSOF",
                             "HOSTOF",
                             "USEROF",
                             "NOW",
                             "LJ",
                             "RJ",
                             "CJ",
                             "NOT",
                             "ISUSERLOCAL",
                             "LENGTH",
                             "WILDCARDMATCH",
                             "FORMATDATE",
                             "FORMATDATETIME",
                             "FORMATTIME",
                             "SUBSTR",
                             "PARAMS",
                             "WILDCARDMATCHREPLACE",
                             "REPEAT",
                             "WHILE",
                             "LISTCOUNT",
                             "LISTITEM",
                             "STRCMP",
                             "DATETIMETOREAL",
                             "DATETOREAL",
                             "TIMETOREAL",
                             "REALTODATETIME",
                             "REALTODATE",
                             "REALTOTIME"}) {
        SCOPED_TRACE(name);
        // A routine here also means that the test above really runs the function instead of
        // expecting the "not available yet" error.
        EXPECT_NE(ScriptFunctionCode(FindScriptFunction(name))->Routine, nullptr);
    }
}

} // namespace
} // namespace vorlix::script
