// parser.h - the expression language. Tokenize turns the text of one expression into a flat
// list of tokens (function calls are recognised here, and each argument text becomes its own
// tree at once); ParseTokens arranges the list into a tree by operator precedence; every tree
// node evaluates into a new typed value (TEvaluation) owned by the caller. TContext is the
// abstract evaluation context through which trees reach functions and variables; the script
// and template interpreter (templts.h) supplies the real one.
//
// Precedences are those of the language, not of C: "++" and the comparisons 1, "-" and "|" 2,
// "+" and "&" 3, "*" 4, "/" 5, the backslash (remainder) 6, ":=" -1, ";" -9. So "-" binds more
// loosely than "+" (a - b + c is a - (b + c)) and "/" more tightly than "*". Equal
// precedences group to the left. There is no unary minus: "-5" is 5 - "<ERROR>".
//
// Limits: one expression holds at most 257 tokens outside the argument texts of its calls
// (each argument is a list of its own); longer expressions, unmatched brackets and numbers
// that do not fit become the literal "<TOKENISATION_ERROR>", never a failure. Calls nested
// deeper than TScriptLimits::MaxParseDepth, or deeper than the thread's stack allows, end
// with EScriptLimit. Texts are 8-bit; comparisons fold only the ASCII letters. Number texts
// always use "." as the decimal separator, whatever the process's locale.
//
// Nothing here keeps global state; a tree, its context and its values belong to one thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "script/scripterror.h"

namespace vorlix::script {

// ---- Values ---------------------------------------------------------------------------------

enum class TEvaluationKind : int { String = 0, Real = 1, Integer = 2, Boolean = 3, None = 4 };

class TEvaluation;
using TEvaluationPtr = std::unique_ptr<TEvaluation>;

// A typed value. Each kind overrides Kind and the accessor of its own kind; the base
// accessors convert from the kind (string -> number by TextToInteger/TextToReal, real ->
// integer truncated toward zero, boolean -> 1/0 and "TRUE"/"FALSE", no value -> "", 0, false).
class TEvaluation {
public:
    TEvaluation() = default;
    TEvaluation(const TEvaluation&) = delete;
    TEvaluation& operator=(const TEvaluation&) = delete;
    virtual ~TEvaluation() = default;

    virtual TEvaluationKind Kind() const = 0;
    virtual std::string AsString() const;
    virtual double AsReal() const;
    virtual std::int32_t AsInteger() const;
    virtual bool AsBoolean() const;
};

class TStringEvaluation final : public TEvaluation {
public:
    explicit TStringEvaluation(std::string value) : m_value(std::move(value)) {}
    TEvaluationKind Kind() const override { return TEvaluationKind::String; }
    std::string AsString() const override { return m_value; }
    const std::string& Value() const { return m_value; }

private:
    std::string m_value;
};

class TRealEvaluation final : public TEvaluation {
public:
    explicit TRealEvaluation(double value) : m_value(value) {}
    TEvaluationKind Kind() const override { return TEvaluationKind::Real; }
    double AsReal() const override { return m_value; }

private:
    double m_value;
};

class TIntegerEvaluation final : public TEvaluation {
public:
    explicit TIntegerEvaluation(std::int32_t value) : m_value(value) {}
    TEvaluationKind Kind() const override { return TEvaluationKind::Integer; }
    std::int32_t AsInteger() const override { return m_value; }

private:
    std::int32_t m_value;
};

class TBooleanEvaluation final : public TEvaluation {
public:
    explicit TBooleanEvaluation(bool value) : m_value(value) {}
    TEvaluationKind Kind() const override { return TEvaluationKind::Boolean; }
    bool AsBoolean() const override { return m_value; }

private:
    bool m_value;
};

class TNoEvaluation final : public TEvaluation {
public:
    TEvaluationKind Kind() const override { return TEvaluationKind::None; }
};

TEvaluationPtr MakeString(std::string value);
TEvaluationPtr MakeReal(double value);
TEvaluationPtr MakeInteger(std::int32_t value);
TEvaluationPtr MakeBoolean(bool value);
TEvaluationPtr MakeNoValue();

// ---- Number and text conversions ---------------------------------------------------------

// Leading blanks, an optional sign, then decimal digits or "$" and hexadecimal digits (at
// most 8, wrapping into 32 bits). A text that starts with such a number gives that number
// even when other characters follow ("12abc" is 12); a text without leading digits, and a
// decimal number beyond 32 bits, give 0.
std::int32_t TextToInteger(std::string_view text);
// Leading blanks, optional sign, digits, optionally "." and digits, optionally "E" or "e",
// an optional sign and digits. The longest such prefix counts; no leading digit gives 0. A
// value beyond the range of a double is an infinity (arithmetic on it then fails).
double TextToReal(std::string_view text);
// The general number format with up to 15 significant digits: fixed notation for magnitudes
// from 0.00001 with at most 15 integer digits, otherwise scientific ("1E20", "1.5E-7");
// trailing zeros and a trailing "." dropped; "." as the separator. NaN and infinities are
// written "NAN", "INF" and "-INF".
std::string RealToText(double value);
// The class library's exact reader of a real: the whole text must be a number (optional sign,
// digits with at most one ".", at least one digit, an optional exponent). False otherwise.
bool TryTextToRealExact(std::string_view text, double& value);
std::string IntegerToText(std::int32_t value);
// Byte by byte with "a".."z" folded onto "A".."Z"; a prefix sorts first. <0, 0, >0.
int CompareScriptText(std::string_view a, std::string_view b);

// Longest text any value of a run may grow to by default (concatenations, loops, template
// lines); a run's TScriptLimits::MaxText may set another.
constexpr std::size_t kMaxScriptText = std::size_t{64} << 20;
// Appends to a text that a run builds; EScriptLimit when the result would pass the limit.
void AppendScriptText(std::string& to, std::string_view text, std::size_t limit = kMaxScriptText);
// EScriptLimit when a text of that length, about to be built, would pass the limit; call it
// before allocating a text whose length a script chose.
void CheckScriptTextLength(std::size_t length, std::size_t limit = kMaxScriptText);

// ---- Tokens -------------------------------------------------------------------------------

class TContext;
class TToken;
using TTokenPtr = std::unique_ptr<TToken>;
// The argument trees of a call, owned. Not bounded by the 257-token limit: a script is one
// call whose arguments are its statements.
using TExpressionList = std::vector<TTokenPtr>;

enum class TTokenClass { Integer, Real, Literal, Field, Function, Operator };

class TToken {
public:
    TToken() = default;
    TToken(const TToken&) = delete;
    TToken& operator=(const TToken&) = delete;
    virtual ~TToken() = default;

    // A new value owned by the caller. A failure inside reaches the caller as EScriptError,
    // located at the innermost operator or call that saw it.
    virtual TEvaluationPtr Evaluate() = 0;
    virtual TTokenClass Class() const = 0;
    // The token as a reader of the script would name it: a number, a quoted literal, a
    // variable's name, a function's name, an operator's symbol.
    virtual std::string Text() const = 0;

    // The source line the token came from (1-based), 0 when the text had no line map.
    int Line() const { return m_line; }
    void SetLine(int line) { m_line = line; }

private:
    int m_line = 0;
};

// Base of every token the tokenizer produces.
class TTExpression : public TToken {};

class TTInteger final : public TTExpression {
public:
    explicit TTInteger(std::int32_t value) : m_value(value) {}
    TEvaluationPtr Evaluate() override;
    TTokenClass Class() const override { return TTokenClass::Integer; }
    std::string Text() const override;
    std::int32_t Value() const { return m_value; }

private:
    std::int32_t m_value;
};

class TTReal final : public TTExpression {
public:
    explicit TTReal(double value) : m_value(value) {}
    TEvaluationPtr Evaluate() override;
    TTokenClass Class() const override { return TTokenClass::Real; }
    std::string Text() const override;
    double Value() const { return m_value; }

private:
    double m_value;
};

class TTLiteral final : public TTExpression {
public:
    explicit TTLiteral(std::string text) : m_text(std::move(text)) {}
    TEvaluationPtr Evaluate() override;
    TTokenClass Class() const override { return TTokenClass::Literal; }
    std::string Text() const override;
    const std::string& Value() const { return m_text; }

private:
    std::string m_text;
};

// A variable; with an index of 1 or more, the single character at that 1-based position of
// the variable's text (the empty text beyond its end).
class TTField final : public TTExpression {
public:
    TTField(TContext& context, std::string name, std::int32_t index);
    TEvaluationPtr Evaluate() override;
    TTokenClass Class() const override { return TTokenClass::Field; }
    std::string Text() const override { return m_name; }
    const std::string& Name() const { return m_name; } // upper case
    std::int32_t Index() const { return m_index; }

private:
    TContext& m_context;
    std::string m_name;
    std::int32_t m_index;
};

// A call. The context's FindFunction decides the class; this base has no evaluation of its
// own (evaluating it fails).
class TTFunction : public TTExpression {
public:
    explicit TTFunction(std::string name) : m_name(std::move(name)) {}
    TEvaluationPtr Evaluate() override;
    TTokenClass Class() const override { return TTokenClass::Function; }
    std::string Text() const override { return m_name; }
    const std::string& Name() const { return m_name; } // as written
    TExpressionList& Arguments() { return m_arguments; }
    const TExpressionList& Arguments() const { return m_arguments; }

private:
    std::string m_name;
    TExpressionList m_arguments;
};

enum class TOpKind {
    Concat,
    Plus,
    Minus,
    Times,
    Div,
    Mod,
    LParen,
    RParen,
    LessThan,
    GreaterThan,
    LessThanEq,
    GreaterThanEq,
    Equate,
    NotEqual,
    Or,
    And,
    Assignment,
    Separator,
    NullOp
};

// An operator; its operands are owned subtrees, both empty until the parser fills them. The
// tokenizer binds each operator to its context (":=" stores through it; the others read the
// run's limits from it).
class TTOp : public TTExpression {
public:
    TTOp(TOpKind kind, std::string_view symbol, int precedence, TContext* context = nullptr)
        : m_kind(kind), m_symbol(symbol), m_precedence(precedence), m_context(context) {}
    TEvaluationPtr Evaluate() final;
    TTokenClass Class() const override { return TTokenClass::Operator; }
    std::string Text() const override { return std::string(m_symbol); }

    TOpKind OpKind() const { return m_kind; }
    std::string_view Symbol() const { return m_symbol; }
    int Precedence() const { return m_precedence; }
    TToken* Left() const { return m_left.get(); }
    TToken* Right() const { return m_right.get(); }
    void SetOperands(TTokenPtr left, TTokenPtr right);
    TContext* Context() const { return m_context; }

protected:
    // The operator's own work; Evaluate wraps it so that failures name this token.
    virtual TEvaluationPtr Operate();
    // An operand's value; a missing operand reads as the literal "<ERROR>".
    static TEvaluationPtr EvaluateOperand(TToken* operand);
    // The longest text this operator may build.
    std::size_t MaxText() const;

private:
    TOpKind m_kind;
    std::string_view m_symbol;
    int m_precedence;
    TContext* m_context;
    TTokenPtr m_left;
    TTokenPtr m_right;
};

#define VORLIX_SCRIPT_OPERATOR(Class_, Kind_, Symbol_, Precedence_)                                \
    class Class_ final : public TTOp {                                                             \
    public:                                                                                        \
        explicit Class_(TContext* context = nullptr)                                               \
            : TTOp(TOpKind::Kind_, Symbol_, Precedence_, context) {}                               \
                                                                                                   \
    protected:                                                                                     \
        TEvaluationPtr Operate() override;                                                         \
    };

VORLIX_SCRIPT_OPERATOR(TTConcat, Concat, "++", 1)
VORLIX_SCRIPT_OPERATOR(TTPlus, Plus, "+", 3)
VORLIX_SCRIPT_OPERATOR(TTMinus, Minus, "-", 2)
VORLIX_SCRIPT_OPERATOR(TTTimes, Times, "*", 4)
VORLIX_SCRIPT_OPERATOR(TTDiv, Div, "/", 5)
VORLIX_SCRIPT_OPERATOR(TTMod, Mod, "\\", 6)
VORLIX_SCRIPT_OPERATOR(TTLessThan, LessThan, "<", 1)
VORLIX_SCRIPT_OPERATOR(TTGreaterThan, GreaterThan, ">", 1)
VORLIX_SCRIPT_OPERATOR(TTLessThanEq, LessThanEq, "<=", 1)
VORLIX_SCRIPT_OPERATOR(TTGreaterThanEq, GreaterThanEq, ">=", 1)
VORLIX_SCRIPT_OPERATOR(TTEquate, Equate, "=", 1)
VORLIX_SCRIPT_OPERATOR(TTNotEqual, NotEqual, "<>", 1)
VORLIX_SCRIPT_OPERATOR(TTOr, Or, "|", 2)
VORLIX_SCRIPT_OPERATOR(TTAnd, And, "&", 3)
VORLIX_SCRIPT_OPERATOR(TTSeparator, Separator, ";", -9)

#undef VORLIX_SCRIPT_OPERATOR

// Brackets and the parser's bottom mark: never evaluated (evaluating one fails).
class TTLParen final : public TTOp {
public:
    TTLParen() : TTOp(TOpKind::LParen, "(", 0) {}
};
class TTRParen final : public TTOp {
public:
    TTRParen() : TTOp(TOpKind::RParen, ")", 0) {}
};
class TTNullOp final : public TTOp {
public:
    TTNullOp() : TTOp(TOpKind::NullOp, "", -2) {}
};

// ":=": stores the right operand's value under the left operand's name, through the context.
class TTAssignment final : public TTOp {
public:
    explicit TTAssignment(TContext& context) : TTOp(TOpKind::Assignment, ":=", -1, &context) {}

protected:
    TEvaluationPtr Operate() override;
};

// ---- Token lists --------------------------------------------------------------------------

// Tokens in order, at most kMaxTokens of them; adding one more throws ETokenListFull (which
// makes the expression "<TOKENISATION_ERROR>"). Destroying the list destroys its tokens.
class TTokenList {
public:
    static constexpr int kMaxTokens = 257;

    TTokenList() = default;
    TTokenList(const TTokenList&) = delete;
    TTokenList& operator=(const TTokenList&) = delete;

    int Count() const { return static_cast<int>(m_items.size()); }
    void Reserve(int count) {
        m_items.reserve(static_cast<std::size_t>(std::min(count, kMaxTokens + 1)));
    }
    TToken* Item(int index) const { return m_items.at(static_cast<std::size_t>(index)).get(); }
    void Add(TTokenPtr token);
    // Takes the first occurrence of the token out of the list and closes the gap; the token
    // is handed back (nullptr when it was not in the list).
    TTokenPtr Remove(const TToken* token);
    // Takes the last token out of the list; nullptr when empty.
    TTokenPtr TakeLast();

protected:
    std::vector<TTokenPtr> m_items;
};

class ETokenListFull : public std::length_error {
public:
    ETokenListFull() : std::length_error("Expression has more than 257 tokens") {}
};

class TStack : public TTokenList {
public:
    void Push(TTokenPtr token) { Add(std::move(token)); }
    // The last token, or nullptr when empty.
    TToken* Top() const { return m_items.empty() ? nullptr : m_items.back().get(); }
    // The last token taken off; an empty stack gives a new literal "<ERROR>".
    TTokenPtr Pop();
};

// ---- Context ------------------------------------------------------------------------------

struct TScriptLimits {
    // Calls (of any function) evaluated inside one another.
    int MaxCallDepth = 1000;
    // Function calls written inside one another in one text.
    int MaxParseDepth = 200;
    // Function calls and loop passes in one run.
    std::uint64_t MaxSteps = 100'000'000;
    // The longest text a run may build.
    std::size_t MaxText = kMaxScriptText;
    // Passes of one "WHILE" and of one "REPEAT" loop; a loop that reaches its limit ends
    // quietly with the text gathered so far.
    int MaxWhilePasses = 999'999;
    int MaxRepeatPasses = 1'000'000;
    // Files one run holds open at once: an open beyond it gives "0", as for a missing file,
    // so that no script can use up the server's descriptors.
    int MaxOpenFiles = 64;
};

// Where the text handed to the parser came from: the offsets (into Text) at which source
// lines begin, so that each token learns its line.
struct TSourceMap {
    std::string_view Text;
    std::vector<std::pair<std::size_t, int>> LineStarts; // (offset, line), offsets ascending
    // The line of the character at p; 0 when p lies outside Text or no line is known.
    int LineAt(const char* p) const;
};

class TTFunction;

class TContext {
public:
    TContext() = default;
    TContext(const TContext&) = delete;
    TContext& operator=(const TContext&) = delete;
    virtual ~TContext() = default;

    // A new, argument-less function token for a call of that name (as written).
    virtual std::unique_ptr<TTFunction> FindFunction(const std::string& name) = 0;
    // A new value for a variable.
    virtual TEvaluationPtr GetVariable(const std::string& name) = 0;
    // Stores a variable; the value stays the caller's.
    virtual void SetVariable(const std::string& name, const TEvaluation& value) = 0;

    const TScriptLimits& Limits() const { return m_limits; }
    void SetLimits(const TScriptLimits& limits) { m_limits = limits; }

    // The line map of the text being parsed (none by default); the caller keeps it alive.
    const TSourceMap* Source() const { return m_source; }
    void SetSource(const TSourceMap* source) { m_source = source; }

    // Parse nesting, kept by ParseExpression.
    int& ParseDepth() { return m_parseDepth; }

private:
    TScriptLimits m_limits;
    const TSourceMap* m_source = nullptr;
    int m_parseDepth = 0;
};

// Sets a context's line map for the life of the guard, restoring the previous one.
class TSourceGuard {
public:
    TSourceGuard(TContext& context, const TSourceMap* source)
        : m_context(context), m_previous(context.Source()) {
        context.SetSource(source);
    }
    ~TSourceGuard() { m_context.SetSource(m_previous); }
    TSourceGuard(const TSourceGuard&) = delete;
    TSourceGuard& operator=(const TSourceGuard&) = delete;

private:
    TContext& m_context;
    const TSourceMap* m_previous;
};

// ---- Tokenizer and parser -----------------------------------------------------------------

// The expression's tokens in text order. Throws on a failure (too many tokens, a number
// without "." beyond 32 bits); ParseExpression turns such failures into a literal.
std::unique_ptr<TTokenList> Tokenize(std::string_view text, TContext& context);
// The context's function token for the name, with each non-empty argument of the text (cut
// at "," outside quotes and parentheses) parsed into its own tree.
std::unique_ptr<TTFunction> MakeFunctionToken(std::string_view name, std::string_view argumentText,
                                              TContext& context);
// The name upper-cased; the index is TextToInteger of the index text.
TTokenPtr MakeFieldToken(std::string_view name, std::string_view indexText, TContext& context);
// A TTReal when the text holds "."; otherwise a TTInteger of the value rounded half to even
// (throws std::out_of_range beyond 32 bits).
TTokenPtr MakeNumberToken(std::string_view text);
TTokenPtr MakeLiteralToken(std::string_view text);
// Splits at the first separator outside double quotes and at parenthesis depth 0; without
// one, head is the text and rest is empty. Neither part is trimmed.
void SplitAtSeparator(char separator, std::string_view text, std::string_view& head,
                      std::string_view& rest);

// Tokenize and ParseTokens; any failure of either becomes the literal "<TOKENISATION_ERROR>".
// EScriptLimit (nesting beyond the limits) is not caught.
TTokenPtr ParseExpression(std::string_view text, TContext& context);
// The tree of the tokens; the list is consumed. Throws on unmatched brackets.
TTokenPtr ParseTokens(std::unique_ptr<TTokenList> tokens);

// Throws EScriptLimit when the calling thread's stack is nearly used up, so that deep
// nesting ends with a script error before it can overflow the stack.
void CheckStackSpace();

} // namespace vorlix::script
