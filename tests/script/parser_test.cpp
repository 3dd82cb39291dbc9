// parser_test.cpp - the tokenizer, the parser's trees, the values and their conversions.
#include "script/parser.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "tests/script/script_test_util.h"

namespace vorlix::script {
namespace {

using testing::TestContext;
using testing::TreeText;

// "F:A =:= F:B" - each token as class and text.
std::string TokenText(std::string_view text) {
    // The context is declared before the list, so it outlives the tokens made with it. A call's
    // arguments are not listed, since they belong to the function token.
    TestContext context;
    const auto list = Tokenize(text, context);
    std::string out;
    for (int i = 0; i < list->Count(); ++i) {
        const TToken* token = list->Item(i);
        std::string kind;
        switch (token->Class()) {
        case TTokenClass::Integer:
            kind = "I";
            break;
        case TTokenClass::Real:
            kind = "R";
            break;
        case TTokenClass::Literal:
            kind = "L";
            break;
        case TTokenClass::Field:
            kind = "F";
            break;
        case TTokenClass::Function:
            kind = "Fn";
            break;
        case TTokenClass::Operator:
            kind = "Op";
            break;
        }
        out += (i ? " " : "") + kind + ":" + token->Text();
    }
    return out;
}

TEST(Tokenize, ClassesOfTheLanguagesEdgeCases) {
    struct Case {
        const char* text;
        const char* tokens;
    };
    // Characters the language does not know vanish, as do commas, single colons and a leading
    // underscore. Field names become upper case, and != is stored as <>. A number ends where it
    // stops making sense, so 12abc gives two tokens. Digits with an exponent but no point become
    // an integer, cut toward zero: 25E-1 is 2.5 and gives 2. A blank before the parenthesis makes
    // f a field rather than a call.
    const Case cases[] = {
        {"a==b", "F:A Op:= Op:= F:B"},
        {"a=<b", "F:A Op:= Op:< F:B"},
        {"x:y", "F:X F:Y"},
        {"x,y", "F:X F:Y"},
        {"12abc", "I:12 F:ABC"},
        {"1.2.3", "R:1.2"},
        {"1e+5", "I:100000"},
        {"1+5", "I:1 Op:+ I:5"},
        {"$1 \"$ITERATOR$\" $ITERATOR$", "F:$1 L:\"$ITERATOR$\" F:$ITERATOR$"},
        {"_x", "F:X"},
        {"count COUNT Count", "F:COUNT F:COUNT F:COUNT"},
        {"a++b+c", "F:A Op:++ F:B Op:+ F:C"},
        {"a<>b<=c>=d<e>f!g!=h",
         "F:A Op:<> F:B Op:<= F:C Op:>= F:D Op:< F:E Op:> F:F Op:<> F:G Op:<> F:H"},
        {"a:=b;c\\d|e&f*g/h-i",
         "F:A Op::= F:B Op:; F:C Op:\\ F:D Op:| F:E Op:& F:F Op:* F:G Op:/ F:H Op:- F:I"},
        {"\"unterminated", "L:\"unterminated\""},
        {"\"a\"\"b\"", "L:\"a\" L:\"b\""},
        {"name[3] name[x] name[", "F:NAME F:NAME F:NAME"},
        {"f (x)", "F:F Op:( F:X Op:)"},
        {"\t@#?~ \r\n", ""},
        {"25E-1 1E3", "I:2 I:1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TokenText(c.text), c.tokens);
    }
}

TEST(Tokenize, FieldIndexAndCallNames) {
    TestContext context;
    auto list = Tokenize("name[3] Call(x) call[ 7 ]", context);
    // The x in Call(x) belongs to the call, so three items remain. The casts below are unchecked
    // and rely on this order.
    ASSERT_EQ(list->Count(), 3);
    EXPECT_EQ(static_cast<TTField*>(list->Item(0))->Index(), 3);
    EXPECT_EQ(static_cast<TTFunction*>(list->Item(1))->Name(), "Call"); // as written
    EXPECT_EQ(static_cast<TTField*>(list->Item(2))->Index(), 7);        // leading blanks skipped
}

TEST(Tokenize, ArgumentsAreTreesOfTheirOwn) {
    TestContext context;
    auto list = Tokenize("f(g(a, b), \"x,y\")", context);
    // The whole call is one token of the outer list; its arguments are already parsed into trees
    // inside it.
    ASSERT_EQ(list->Count(), 1);
    EXPECT_EQ(TreeText(list->Item(0)), "f(g(A, B), \"x,y\")");

    // An argument of no characters at all is dropped, while one blank counts as an argument and
    // parses to the error literal, as the f( ) line shows.
    EXPECT_EQ(TreeText(ParseExpression("f(a,,b)", context).get()), "f(A, B)");
    EXPECT_EQ(TreeText(ParseExpression("f()", context).get()), "f()");
    EXPECT_EQ(TreeText(ParseExpression("f( )", context).get()), "f(\"<ERROR>\")");
    EXPECT_EQ(TreeText(ParseExpression("f(a[1,2], (b, c))", context).get()), "f(A, 2, B)")
        << "square brackets do not protect a comma; parentheses do";
    EXPECT_EQ(TreeText(ParseExpression("f(g(\"(\"), h)", context).get()), "f(g(\"(\"), H)");
}

TEST(Tokenize, SplitAtSeparatorKeepsQuotesAndParentheses) {
    std::string_view head;
    std::string_view rest;
    // The separator itself goes into neither part, and blanks are not trimmed.
    SplitAtSeparator(',', "a[1,2]", head, rest);
    EXPECT_EQ(head, "a[1"); // only "(" and ")" count
    SplitAtSeparator(',', "a(b,c),\"d,e\",f", head, rest);
    EXPECT_EQ(head, "a(b,c)");
    EXPECT_EQ(rest, "\"d,e\",f");
    // The remainder serves as the next text to split, which is how a list is walked; the last item
    // leaves rest empty.
    SplitAtSeparator(',', rest, head, rest);
    EXPECT_EQ(head, "\"d,e\"");
    EXPECT_EQ(rest, "f");
    SplitAtSeparator(',', " x ", head, rest);
    EXPECT_EQ(head, " x ");
    EXPECT_EQ(rest, "");
}

TEST(Parse, PrecedenceAndGrouping) {
    struct Case {
        const char* text;
        const char* tree;
    };
    const Case cases[] = {
        {"a - b + c", "(- A (+ B C))"},
        {"a + b - c", "(- (+ A B) C)"},
        {"a - b - c", "(- (- A B) C)"},
        {"a * b / c", "(* A (/ B C))"},
        {"a * b \\ c", "(* A (\\ B C))"},
        {"a / b \\ c", "(/ A (\\ B C))"},
        {"a = 1 & b = 2", "(= (= A (& 1 B)) 2)"},
        {"(a = 1) & (b = 2)", "(& (= A 1) (= B 2))"},
        {"a | b & c", "(| A (& B C))"},
        {"x := a ++ b", "(:= X (++ A B))"},
        {"a ++ b + c", "(++ A (+ B C))"},
        {"a < b ++ c", "(++ (< A B) C)"},
        {"-5", "(- 5 \"<ERROR>\")"},
        {"a +", "(+ A \"<ERROR>\")"},
        {"x \"\"", "X"},
        {"", "\"<ERROR>\""},
        {"((a))", "A"},
        {"(x := 1) ++ x", "(++ (:= X 1) X)"},
        {"a; b := 1", "(; A (:= B 1))"},
        {"(a", "\"<TOKENISATION_ERROR>\""},
        {"a)", "\"<TOKENISATION_ERROR>\""},
        {")(", "\"<TOKENISATION_ERROR>\""},
        {"3000000000", "\"<TOKENISATION_ERROR>\""},
        {"2.5", "r2.5"},
    };
    TestContext context;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TreeText(ParseExpression(c.text, context).get()), c.tree);
    }
}

// The tree is a temporary that lives until the end of the return statement, long enough for
// AsString to make the text.
std::string Evaluated(std::string_view text) {
    TestContext context;
    return ParseExpression(text, context)->Evaluate()->AsString();
}

TEST(Parse, AtMost257TokensPerExpression) {
    std::string text = "1";
    // One operand and 128 pairs make 1 + 2 * 128 = 257 tokens, and the sum is 129. One more token
    // turns the whole expression into the error literal instead of cutting it short.
    for (int i = 0; i < 128; ++i)
        text += "+1"; // 257 tokens
    EXPECT_EQ(Evaluated(text), "129");
    EXPECT_EQ(Evaluated(text + "+"), "<TOKENISATION_ERROR>");
    // Each argument is a list of its own, and a call may have more than 257 arguments.
    EXPECT_EQ(Evaluated("1 + " + text.substr(0, text.size() - 2) + " + 0"), "<TOKENISATION_ERROR>");
    // The call gets 301 arguments of exactly 257 tokens each, far more in total than one list
    // holds.
    std::string many = "f(" + text;
    for (int i = 0; i < 300; ++i)
        many += ", " + text;
    TestContext context;
    const auto tree = ParseExpression(many + ")", context);
    // The cast below is valid only for a function token, so any other class stops the test here.
    ASSERT_EQ(tree->Class(), TTokenClass::Function);
    EXPECT_EQ(static_cast<TTFunction*>(tree.get())->Arguments().size(), 301u);
    // Nothing but operators: the operator stack overflows safely.
    EXPECT_EQ(Evaluated(std::string(257, '(')), "<TOKENISATION_ERROR>");
    EXPECT_EQ(Evaluated(std::string(300, ')')), "<TOKENISATION_ERROR>");
}

TEST(Parse, DeeplyNestedCallsEndWithALimitError) {
    // The calls are never closed, but the depth limit has to strike first; recursing through all
    // 5000 levels could exhaust the stack.
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "f(";
    text += "x";
    TestContext context;
    try {
        ParseExpression(text, context);
        FAIL() << "expected EScriptLimit";
    } catch (const EScriptLimit& e) {
        EXPECT_NE(std::string(e.what()).find("Calls nested more than 200 deep"), std::string::npos)
            << e.what();
    }
    // The depth must be counted down while the exception passes through the nested calls, or the
    // next parse in this context would start with less room.
    EXPECT_EQ(context.ParseDepth(), 0);
}

TEST(Parse, TokensLearnTheirLinesFromTheSourceMap) {
    const std::string text = "a +\nb\n+ f(\nc)";
    TSourceMap map;
    map.Text = text;
    // Each pair is an offset into the text and the line that starts there. The lines begin at 10,
    // so a token can have the right number only by looking it up here, not by counting breaks.
    map.LineStarts = {{0, 10}, {4, 11}, {6, 12}, {11, 13}};
    TestContext context;
    // The guard refers to both the context and the map, so it is declared after them and goes
    // first.
    TSourceGuard guard(context, &map);
    const auto list = Tokenize(text, context);
    ASSERT_EQ(list->Count(), 5);
    EXPECT_EQ(list->Item(0)->Line(), 10);
    EXPECT_EQ(list->Item(2)->Line(), 11);
    EXPECT_EQ(list->Item(3)->Line(), 12);
    auto* call = static_cast<TTFunction*>(list->Item(4));
    EXPECT_EQ(call->Line(), 12);
    EXPECT_EQ(call->Arguments().at(0)->Line(), 13);
}

TEST(Evaluate, Operators) {
    struct Case {
        const char* text;
        const char* value;
        TEvaluationKind kind;
    };
    using K = TEvaluationKind;
    const Case cases[] = {
        {"10 - 4 + 3", "3", K::Integer},
        {"10 + 4 - 3", "11", K::Integer},
        {"7 / 2", "3.5", K::Real},
        {"7 / 0", "0", K::Real},
        {"6 / 3", "2", K::Real},
        {"7 \\ 2", "1", K::Integer},
        {"2 * 3", "6", K::Integer},
        {"2 * 1.5", "3", K::Real},
        {"\"5\" + 1", "51", K::String},
        {"\"5\" - 1", "4", K::Real},
        {"1 + 2.5", "3.5", K::Real},
        {"(1 = 1) + 1", "2", K::Real},
        {"-5", "5", K::Real},
        {"\"abc\" < \"ABD\"", "TRUE", K::Boolean},
        {"\"10\" < \"9\"", "TRUE", K::Boolean},
        {"10 > \"9\"", "TRUE", K::Boolean},
        {"\"abc\" = \"ABC\"", "TRUE", K::Boolean},
        {"\"ab\" < \"abc\"", "TRUE", K::Boolean},
        {"1 = 1.0", "TRUE", K::Boolean},
        {"2 = 2.5", "FALSE", K::Boolean},
        {"0.1 + 0.2 = 0.3", "FALSE", K::Boolean},
        {"(1 = 1) = (2 = 2)", "TRUE", K::Boolean},
        {"\"\" = x", "TRUE", K::Boolean},
        {"1 & \"t\"", "TRUE", K::Boolean},
        {"0 | \"\"", "FALSE", K::Boolean},
        {"x := 1", "", K::None},
        {"1 ++ 2", "12", K::String},
        {"(0 - 7) \\ 2", "-1", K::Integer},
        {"(0 - 2147483647 - 1) \\ (0 - 1)", "0", K::Integer},
        {"2147483647 * 2", "-2", K::Integer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TestContext context;
        // The tree is destroyed at the end of this statement while the value is used afterwards,
        // so a value must not refer back to its tree.
        const auto value = ParseExpression(c.text, context)->Evaluate();
        EXPECT_EQ(value->AsString(), c.value);
        EXPECT_EQ(value->Kind(), c.kind);
    }
}

TEST(Evaluate, AssignmentGoesThroughTheContext) {
    TestContext context;
    // A field's name is stored in upper case, but a name computed by an expression is used as it
    // is, hence the keys X and name. All the assignments share one context.
    ParseExpression("x := 1", context)->Evaluate();
    EXPECT_EQ(context.variables.at("X"), "1");
    ParseExpression("(\"na\" ++ \"me\") := 2 + 3", context)->Evaluate();
    EXPECT_EQ(context.variables.at("name"), "5");
    ParseExpression("y[4] := \"v\"", context)->Evaluate();
    EXPECT_EQ(context.variables.at("Y"), "v") << "the index of the target is ignored";
    // The right side is evaluated before the target's name.
    ParseExpression("(n := \"first\") := (n := \"second\")", context)->Evaluate();
    // The right side stores "second" first, then evaluating the target stores "first" over it; the
    // opposite order would leave "second".
    EXPECT_EQ(context.variables.at("N"), "first");
}

TEST(Evaluate, FailuresNameTheTokenNearWhichTheyHappened) {
    TestContext context;
    try {
        // The error names the operator that failed, not the + around it, and what() puts the
        // message and that token together.
        ParseExpression("1 + 5 \\ 0", context)->Evaluate();
        FAIL();
    } catch (const EScriptError& e) {
        EXPECT_EQ(e.Message(), "Division by zero");
        EXPECT_EQ(e.Near(), "\\");
        EXPECT_STREQ(e.what(), "Division by zero near '\\'");
    }
    // Parsing the call succeeds; only evaluating it throws.
    EXPECT_THROW(ParseExpression("f(1)", context)->Evaluate(), EScriptError)
        << "a bare call has no evaluation";
    // Results beyond the range of a double raise an error instead of becoming INF. The decimal
    // point matters: without it digits and an exponent are read as an integer.
    EXPECT_THROW(ParseExpression("1.0E308 * 10", context)->Evaluate(), EScriptError);
    EXPECT_THROW(ParseExpression("1.0E308 + 1.0E308", context)->Evaluate(), EScriptError);
}

TEST(TokenLists, StackAndRemove) {
    TStack stack;
    // Looking at an empty stack gives null, but popping it gives an "<ERROR>" literal, the same
    // one that trees show for a missing operand, so a caller always gets a token.
    EXPECT_EQ(stack.Top(), nullptr);
    auto popped = stack.Pop();
    ASSERT_EQ(popped->Class(), TTokenClass::Literal);
    EXPECT_EQ(static_cast<TTLiteral*>(popped.get())->Value(), "<ERROR>");

    TTokenList list;
    list.Add(std::make_unique<TTInteger>(1));
    list.Add(std::make_unique<TTInteger>(2));
    list.Add(std::make_unique<TTInteger>(3));
    const TToken* second = list.Item(1);
    // Remove finds a token by its address and hands over ownership. The returned pointer frees the
    // token at the end of this statement, so from then on second is only compared, never followed.
    EXPECT_EQ(list.Remove(second).get(), second);
    EXPECT_EQ(list.Remove(second), nullptr);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Item(1)->Text(), "3");
    // Two tokens are left, so counting from 2 up to kMaxTokens fills the list exactly; the next
    // Add throws instead of growing it.
    for (int i = 2; i < TTokenList::kMaxTokens; ++i)
        list.Add(std::make_unique<TTInteger>(i));
    EXPECT_EQ(list.Count(), 257);
    EXPECT_THROW(list.Add(std::make_unique<TTInteger>(0)), ETokenListFull);
}

TEST(Values, ConversionsByKind) {
    struct Case {
        TEvaluationPtr value;
        const char* text;
        double real;
        std::int32_t integer;
        bool boolean;
    };
    // Reals are cut toward zero, so -2.75 gives -2. Hexadecimal text counts only as an integer:
    // "$1F" is 31 but its real is 0, and it is still true. Of the words, TRUE and t are true,
    // while yes is not.
    Case cases[] = {
        {MakeString("12"), "12", 12, 12, true},      {MakeString("2.75"), "2.75", 2.75, 2, true},
        {MakeString("TRUE"), "TRUE", 0, 0, true},    {MakeString("t"), "t", 0, 0, true},
        {MakeString("yes"), "yes", 0, 0, false},     {MakeString("0"), "0", 0, 0, false},
        {MakeString(""), "", 0, 0, false},           {MakeString("$1F"), "$1F", 0, 31, true},
        {MakeReal(-2.75), "-2.75", -2.75, -2, true}, {MakeReal(0), "0", 0, 0, false},
        {MakeInteger(-42), "-42", -42, -42, true},   {MakeBoolean(true), "TRUE", 1, 1, true},
        {MakeBoolean(false), "FALSE", 0, 0, false},  {MakeNoValue(), "", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.value->AsString(), c.text);
        EXPECT_EQ(c.value->AsReal(), c.real);
        EXPECT_EQ(c.value->AsInteger(), c.integer);
        EXPECT_EQ(c.value->AsBoolean(), c.boolean);
    }
    // The truncated real has to fit 64 bits, and 1e19 does not. A smaller one keeps its low 32
    // bits, so 4294967296 + 5 gives 5 without an error.
    EXPECT_THROW(MakeReal(1e19)->AsInteger(), EScriptError);
    EXPECT_EQ(MakeReal(4294967296.0 + 5)->AsInteger(), 5) << "the low 32 bits of the truncation";
}

TEST(Conversions, TextToInteger) {
    struct Case {
        const char* text;
        std::int32_t value;
    };
    // Reading stops at the first character that does not fit, so "12abc" gives 12. A number too
    // large gives 0, neither the nearest limit nor its low bits. After $ up to 32 bits are taken
    // as they stand, so $FFFFFFFF is -1 and a ninth digit gives 0. Blanks may come before the sign
    // but not after it.
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"  -17", -17},
        {"+8", 8},
        {"$ff", 255},
        {"$FFFFFFFF", -1},
        {"-$10", -16},
        {"$", 0},
        {"$123456789", 0},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", 0},
        {"99999999999", 0},
        {"", 0},
        {"abc", 0},
        {"12abc", 12},
        {"-5x", -5},
        {"1.9", 1},
        {"- 5", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextToInteger(c.text), c.value);
    }
}

TEST(Conversions, TextToReal) {
    struct Case {
        const char* text;
        double value;
    };
    // The longest beginning that forms a number counts. An exponent without digits is left off, so
    // "1e+" is 1, and a digit must come before the point, so ".5" is 0.
    const Case cases[] = {
        {"0", 0},       {"2.5", 2.5}, {" -2.5", -2.5}, {"+1e3", 1000}, {"1E-2", 0.01},
        {"1.2.3", 1.2}, {"7.", 7},    {"12abc", 12},   {"1e", 1},      {"1e+", 1},
        {".5", 0},      {"", 0},      {"abc", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(TextToReal(c.text), c.value);
    }
    // Too large a real gives infinity rather than 0, unlike the integer reader, so callers have to
    // deal with it.
    EXPECT_TRUE(std::isinf(TextToReal("1e999")));
}

TEST(Conversions, RealToText) {
    struct Case {
        double value;
        const char* text;
    };
    // At most 15 significant digits are written, without trailing zeros, which is why 0.1 + 0.2
    // shows as 0.3 although it does not compare equal to it. Plain notation reaches down to
    // 0.00001 and up to 15 digits before the point. The form is chosen after rounding:
    // 999999999999999.9 rounds up to 1E15. Minus zero loses its sign.
    const Case cases[] = {
        {2.5, "2.5"},
        {100.0, "100"},
        {1.0 / 3, "0.333333333333333"},
        {-2.0 / 3, "-0.666666666666667"},
        {0.00001, "0.00001"},
        {0.000012345, "0.000012345"},
        {0.000001, "1E-6"},
        {1.5e-7, "1.5E-7"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {1.25e20, "1.25E20"},
        {999999999999999.9, "1E15"},
        {0.1 + 0.2, "0.3"},
        {-0.0, "0"},
        {1e300, "1E300"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {std::nan(""), "NAN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RealToText(c.value), c.text);
    }
}

TEST(Conversions, NumbersIgnoreTheProcessLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // The text setlocale returns may be overwritten by the next call, so it is copied before the
    // locale changes.
    const std::string saved = previous ? previous : "C";
    bool switched = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
        if (std::setlocale(LC_ALL, name) != nullptr) {
            switched = true;
            break;
        }
    EXPECT_EQ(RealToText(2.5), "2.5");
    EXPECT_EQ(TextToReal("2.5"), 2.5);
    double value = 0;
    EXPECT_TRUE(TryTextToRealExact("-1.5e1", value));
    EXPECT_EQ(value, -15);
    // The locale belongs to the whole process, so it is restored before the skip below, which
    // leaves the function. The checks above run even when no such locale was found.
    std::setlocale(LC_ALL, saved.c_str());
    if (!switched)
        GTEST_SKIP() << "no locale with a decimal comma is installed";
}

TEST(Conversions, ExactRealReader) {
    double value = 0;
    // Here the whole text must be a number, with no blanks around it. That differs both ways from
    // TextToReal: ".5" is accepted here but reads as 0 there, and "1e" is refused here but reads
    // as 1 there.
    for (const char* good : {"1", "-5", "1.5", ".5", "5.", "1e5", "1.5E-3", "+2"}) {
        SCOPED_TRACE(good);
        EXPECT_TRUE(TryTextToRealExact(good, value));
    }
    for (const char* bad : {"", "-", ".", "e5", "1e", "1-2", "1.2.3", " 1", "1 ", "--1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(TryTextToRealExact(bad, value));
    }
}

TEST(Conversions, ScriptTextIsBounded) {
    std::string text(10, 'x');
    AppendScriptText(text, "abc");
    EXPECT_EQ(text, "xxxxxxxxxxabc");
    // 13 + 2 characters reach the limit of 15 exactly, which is allowed.
    AppendScriptText(text, "xy", 15);
    EXPECT_THROW(AppendScriptText(text, "z", 15), EScriptLimit);
    // The length is checked before anything is added, so a refused append leaves the text
    // unchanged.
    EXPECT_EQ(text.size(), 15u);
    try {
        std::string empty;
        // One character over 2 << 20, or 2097152, is enough to fail. The message takes its figure
        // from the limit passed in: 2097152 / 1048576 is 2 MB.
        AppendScriptText(empty, std::string((2 << 20) + 1, 'x'), 2 << 20);
        FAIL();
    } catch (const EScriptLimit& e) {
        EXPECT_EQ(e.Message(), "Text longer than 2 MB");
    }
}

} // namespace
} // namespace vorlix::script
