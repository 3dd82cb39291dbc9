// parser_fuzz_test.cpp - a short, deterministic run of random inputs through the fuzz target's
// body, so that every build (g++ included) checks for crashes, leaks and hangs on malformed
// scripts. VORLIX_LONG_TESTS=1 runs fifty times as many inputs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "fuzz_input.h"

namespace vorlix::script {
namespace {

// Pieces that make inputs look like the language, with the odd stray byte.
const char* const kPieces[] = {
    "a",           "b",     "x",       "$1",      "$0",          "f",       "g",
    "name[2]",     "DO(",   "IF(",     "FOR(",    "WHILE(",      "REPEAT(", "DEFINE(",
    "CALLSCRIPT(", "NOT(",  "LENGTH(", "HEADER(", "$ITERATOR$(", "f(",      "g(",
    "0",           "1",     "12",      "1.5",     "1e3",         "25E-1",   "3000000000",
    "\"\"",        "\"a\"", "\"\\n\"", "\"f\"",   "\"g\"",       "\"",      "(",
    ")",           "[",     "]",       ",",       ";",           ":=",      ":",
    "++",          "+",     "-",       "*",       "/",           "\\",      "<",
    ">",           "<=",    ">=",      "=",       "<>",          "!=",      "!",
    "&",           "|",     "{",       "}",       " ",           " ",       " ",
    "\n",          "//",    "\t",      "_",       "@",           "\x01",    "\xff",
};

// Draws one input: deep nesting, a long sum and raw bytes each come up once in twenty, and the
// other seventeen are mixtures of pieces. The engine is passed by reference, so each call
// continues its sequence.
std::string RandomInput(std::mt19937& random) {
    std::uniform_int_distribution<int> kind(0, 19);
    // Both bounds of this distribution are inclusive, hence the - 1.
    std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
    std::string input;
    switch (kind(random)) {
    case 0: { // deep nesting
        // The index runs from 8 to 27: entries 8 to 20 open a call and 21 to 27 are numbers, so
        // nothing is ever closed. Reordering kPieces changes what this picks. The longer inputs go
        // well past the parse depth of 100 in FuzzSettings.
        const int depth = std::uniform_int_distribution<int>(50, 400)(random);
        for (int i = 0; i < depth; ++i)
            input += kPieces[piece(random) % 20 + 8];
        break;
    }
    case 1: { // long flat expressions near the token limit
        // Every character is one token, so the lengths fall on both sides of the 257 tokens an
        // expression may have; an even count also ends in an operator without a right side.
        const int count = std::uniform_int_distribution<int>(250, 270)(random);
        for (int i = 0; i < count; ++i)
            input += i % 2 ? "+" : "1";
        break;
    }
    case 2: { // raw bytes
        // The length may be 0, and zero bytes may occur; the string keeps its size, so they do not
        // cut the input short.
        const int length = std::uniform_int_distribution<int>(0, 64)(random);
        for (int i = 0; i < length; ++i)
            input += static_cast<char>(random() & 0xFF);
        break;
    }
    default: {
        const int length = std::uniform_int_distribution<int>(0, 60)(random);
        for (int i = 0; i < length; ++i)
            input += kPieces[piece(random)];
        break;
    }
    }
    return input;
}

TEST(ParserFuzz, RandomInputsEndWithAValueOrAScriptError) {
    // Only the presence of the variable counts: a value of 0 also selects the long run.
    const bool longRun = std::getenv("VORLIX_LONG_TESTS") != nullptr;
    const int inputs = longRun ? 100'000 : 2'000;
    // The fixed seed makes a failing input come back on the next run, and the long run begins with
    // the same 2,000 inputs as the short one.
    std::mt19937 random(12345);
    for (int i = 0; i < inputs; ++i) {
        const std::string input = RandomInput(random);
        SCOPED_TRACE(input);
        // RunFuzzInput swallows script errors itself, so whatever gets out is a failure, and the
        // first one ends the test.
        ASSERT_NO_THROW(testing::RunFuzzInput(input));
    }
}

TEST(ParserFuzz, KnownHardInputs) {
    // Besides unbalanced text, these reach the run's limits: f and g call themselves without end,
    // the loops never finish, and x doubles from 2 characters, so about twenty rounds would pass
    // the megabyte allowed.
    const std::string inputs[] = {
        "",
        "(",
        ")",
        "\"",
        "{",
        "}",
        "f(",
        "f)",
        "((((((((((",
        "))))))))))",
        ":=",
        ";;;",
        "-",
        "--5",
        "DEFINE(\"f\", f()), f()",
        "DEFINE(\"g\", DO(g(), g())), g()",
        "WHILE(1, WHILE(1, 1))",
        "x := \"ab\", WHILE(1, x := x ++ x)",
        "REPEAT(1, 0)",
        "CALLSCRIPT(\"x\")",
        "IF(",
        "FOR(\"a b\", \"",
        std::string(5000, '('),
        std::string(5000, ')'),
        std::string(3000, '{'),
        std::string(20000, '"'),
        "DO(" + std::string(1000, ',') + ")",
        "1" + std::string(2000, '+'),
    };
    for (const std::string& input : inputs) {
        // Some inputs are thousands of characters long, so the trace shows only their beginning.
        SCOPED_TRACE(input.substr(0, 80));
        ASSERT_NO_THROW(testing::RunFuzzInput(input));
    }
}

} // namespace
} // namespace vorlix::script
