// The plain-value functions where the script cases cannot look: the kind of value a call
// yields, the evaluation errors of impossible dates, the memory a runaway script may take, and
// random names drawn on many threads at once.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <set>
#include <thread>

#include "script/templts.h"

namespace vorlix::script {
namespace {

TEvaluationPtr RunScript(const std::string& script, const TRunSettings& settings = {}) {
    TLFT variables;
    TTemplateContext context(settings);
    context.SetVariables(&variables);
    return RunScriptInContext(context, {script}, TScriptLines::AsWritten, "test");
}

TEST(ListItem, GivesNoValueOutsideTheList) {
    struct Case {
        const char* script;
        TEvaluationKind kind;
    };
    const Case cases[] = {
        {"LISTITEM(\"a,,c\", 0)", TEvaluationKind::String},
        {"LISTITEM(\"a,,c\", 1)", TEvaluationKind::String}, // an empty item is still an item
        {"LISTITEM(\"a,,c\", 2)", TEvaluationKind::String},
        {"LISTITEM(\"a,,c\", 3)", TEvaluationKind::None},
        {"LISTITEM(\"a,,c\", 0 - 1)", TEvaluationKind::None},
        {"LISTITEM(\"\", 0)", TEvaluationKind::None},
        {"LISTITEM(\"a\")", TEvaluationKind::None}, // too few arguments
        {"LISTCOUNT(\"\")", TEvaluationKind::Integer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        TLFT variables;
        TTemplateContext context;
        context.SetVariables(&variables);
        // The script's own value is the concatenation of its statements: evaluate the call's
        // tree itself to see its kind.
        TTokenPtr tree = ParseExpression(c.script, context);
        EXPECT_EQ(tree->Evaluate()->Kind(), c.kind);
    }
}

// Days, months and times that do not exist, and reals that are no date-time, end the run with
// an error at the call; a text that lacks the fields does not (the cases show it gives 0).
TEST(DateFunctions, ImpossibleValuesRaiseTheEvaluationError) {
    struct Case {
        const char* script;
        const char* near;
    };
    const Case cases[] = {
        {"DATETOREAL(\"31/02/2024\")", "DATETOREAL"},
        {"DATETOREAL(\"29/02/1900\")", "DATETOREAL"},
        {"DATETOREAL(\"05/13/2024\")", "DATETOREAL"},
        {"DATETOREAL(\"-1/03/2024\")", "DATETOREAL"},
        {"DATETIMETOREAL(\"31/02/2024 10:00:00\")", "DATETIMETOREAL"},
        {"DATETIMETOREAL(\"05/03/2024 25:00:00\")", "DATETIMETOREAL"},
        {"TIMETOREAL(\"25:00:00\")", "TIMETOREAL"},
        {"TIMETOREAL(\"12:60:00\")", "TIMETOREAL"},
        {"TIMETOREAL(\"12:00:60\")", "TIMETOREAL"},
        // A real beyond the range of a double reads as an infinity.
        {"REALTODATE(\"1E400\")", "REALTODATE"},
        {"REALTOTIME(\"1E400\")", "REALTOTIME"},
        {"REALTODATETIME(\"1E400\")", "REALTODATETIME"},
        {"REALTODATETIME(3000000)", "REALTODATETIME"},
        {"REALTODATE(0 - 700000)", "REALTODATE"},
        {"FORMATDATE(\"yyyy\", 3000000)", "FORMATDATE"},
        {"FORMATTIME(\"hh\", \"1E400\")", "FORMATTIME"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        try {
            RunScript(c.script);
            ADD_FAILURE() << "the run should have failed";
        } catch (const EScriptError& e) {
            EXPECT_EQ(e.Near(), c.near);
            EXPECT_FALSE(e.Message().empty());
        }
    }
}

long PeakMemoryKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A script that asks for a huge justification, or whose loop gathers text without end, stops at
// the interpreter's text limit (64 MB) with a script error at the call. The calls that know
// their length beforehand allocate nothing large; a loop's text may grow to the limit (twice
// that while it is copied, and more under AddressSanitizer, which keeps freed blocks for a
// while), never to what the script asked for.
TEST(ScriptRunaway, HugeTextsEndWithAScriptErrorInBoundedMemory) {
    struct Case {
        const char* script;
        const char* near;
        long mostGrowthMb; // of the process's peak since the test began
    };
    const Case cases[] = {
        {"LJ(\"\", 2000000000)", "LJ", 256},
        {"RJ(\"x\", 2147483647, \"ab\")", "RJ", 256},
        {"CJ(\"\", 67108865)", "CJ", 256},
        {"FORMATDATE(LJ(\"\", 4000000, \"c\"))", "FORMATDATE", 256},
        {"x := \"\", WHILE(\"TRUE\", DO(x := x ++ \"0123456789abcdef0123456789abcdef\", x))",
         "WHILE", 1536},
        {"x := \"\", REPEAT(DO(x := x ++ \"0123456789abcdef0123456789abcdef\", x), 0)", "REPEAT",
         1536},
    };
    const long before = PeakMemoryKb();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        try {
            RunScript(c.script);
            ADD_FAILURE() << "the run should have failed";
        } catch (const EScriptLimit& e) {
            EXPECT_EQ(e.Message(), "Text longer than 64 MB");
            EXPECT_EQ(e.Near(), c.near);
        }
        const long grownMb = (PeakMemoryKb() - before) / 1024;
        EXPECT_LT(grownMb, c.mostGrowthMb) << "the process grew by " << grownMb << " MB";
    }
}

TEST(UniqueString, ManyThreadsDrawAtOnce) {
    constexpr int kThreads = 4;
    constexpr int kDraws = 200;
    std::vector<std::set<std::string>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&drawn, t] {
            for (int i = 0; i < kDraws; ++i)
                drawn[static_cast<std::size_t>(t)].insert(RunScript("UNIQUESTRING()")->AsString());
        });
    for (std::thread& thread : threads)
        thread.join();
    std::set<std::string> all;
    for (const auto& set : drawn) {
        for (const std::string& value : set) {
            EXPECT_EQ(value.size(), 8u) << value;
            EXPECT_EQ(value.find_first_not_of("0123456789ABCDEF"), std::string::npos) << value;
            EXPECT_LE(value, "7FFFFFFE");
        }
        all.insert(set.begin(), set.end());
    }
    // Four generators seeded alike would repeat one another's values.
    EXPECT_GT(all.size(), static_cast<std::size_t>(kThreads * kDraws * 99 / 100));
}

} // namespace
} // namespace vorlix::script
