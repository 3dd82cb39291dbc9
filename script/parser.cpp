// parser.cpp - tokenizer, operator-precedence parser, values and operators.
#include "script/parser.h"

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <stdexcept>

#include "platform/stringlist.h"
#include "storage/misc.h"

namespace vorlix::script {
namespace {

// Stands in for a missing operand, both when the parser's stack runs out and when an operator has
// a null operand. It is an ordinary text, so "1+" evaluates to the text "1<ERROR>" and does not
// fail.
const char kErrorLiteral[] = "<ERROR>";
// The value of an expression that could not be parsed; see the last handler of ParseExpression.
const char kTokenisationError[] = "<TOKENISATION_ERROR>";

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
// Digits and "_" may continue a name but not begin one. Tokenize skips a leading "_", so "_A"
// reads as the name A.
bool IsIdentifierStart(char c) {
    return c == '$' || IsLetter(c);
}
bool IsIdentifierContinuation(char c) {
    return c == '$' || c == '_' || IsDigit(c) || IsLetter(c);
}
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Keeps the low 32 bits. The way through unsigned types makes the wrap well defined: 2147483648
// becomes -2147483648 and 4294967296 becomes 0.
std::int32_t Wrap32(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

// Arithmetic results pass through here, so that an operator ends in a script error and never hands
// on a NaN or an infinity.
double CheckedReal(double value) {
    if (std::isnan(value))
        throw EScriptError("Invalid floating point operation");
    if (std::isinf(value))
        throw EScriptError("Floating point overflow");
    return value;
}

// The real's integer part, as the class library truncates into a 32-bit integer: the low
// 32 bits of the 64-bit truncation.
std::int32_t TruncateReal(double value) {
    // Converting a double outside the 64-bit range is undefined, so the bound sits just below 2^63
    // (about 9.22e18) and also catches the infinities. Within it, 4294967297.5 truncates to
    // 4294967297, whose low 32 bits give 1.
    if (std::isnan(value) || value >= 9.2e18 || value <= -9.2e18)
        throw EScriptError("Invalid floating point operation");
    return Wrap32(static_cast<std::int64_t>(value));
}

// The C locale, so that reading a number never depends on the process's locale.
locale_t CLocale() {
    // Created on first use and then shared by all threads; it is never freed.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

} // namespace

// ---- Values ---------------------------------------------------------------------------------

std::string TEvaluation::AsString() const {
    // The base class converts between kinds by calling the accessor of the value's own kind. For
    // that own kind it returns just a neutral result, here the empty text, so a concrete value
    // class must override the accessor that holds its data. No value reads as empty text, 0 or
    // false.
    switch (Kind()) {
    case TEvaluationKind::Real:
        return RealToText(AsReal());
    case TEvaluationKind::Integer:
        return IntegerToText(AsInteger());
    case TEvaluationKind::Boolean:
        return AsBoolean() ? "TRUE" : "FALSE";
    case TEvaluationKind::String:
    case TEvaluationKind::None:
        break;
    }
    return {};
}

// Text is read leniently from its front, so "12abc" counts as 12 and "abc" as 0.
double TEvaluation::AsReal() const {
    switch (Kind()) {
    case TEvaluationKind::String:
        return TextToReal(AsString());
    case TEvaluationKind::Integer:
        return AsInteger();
    case TEvaluationKind::Boolean:
        return AsBoolean() ? 1 : 0;
    case TEvaluationKind::Real:
    case TEvaluationKind::None:
        break;
    }
    return 0;
}

// A real is cut toward zero, so -2.7 gives -2. A real too large for 64 bits raises a script error,
// while a text out of range gives 0.
std::int32_t TEvaluation::AsInteger() const {
    switch (Kind()) {
    case TEvaluationKind::String:
        return TextToInteger(AsString());
    case TEvaluationKind::Real:
        return TruncateReal(AsReal());
    case TEvaluationKind::Boolean:
        return AsBoolean() ? 1 : 0;
    case TEvaluationKind::Integer:
    case TEvaluationKind::None:
        break;
    }
    return 0;
}

bool TEvaluation::AsBoolean() const {
    switch (Kind()) {
    case TEvaluationKind::String: {
        const std::string text = AsString();
        // The integer reading decides first, then the words: "12abc" and "$F" are true, "t" and
        // "True" are true, but "0.5" is false because its integer part is 0.
        if (TextToInteger(text) != 0)
            return true;
        const std::string upper = storage::UpperCase(text);
        return upper == "TRUE" || upper == "T";
    }
    case TEvaluationKind::Real:
        return AsReal() != 0;
    case TEvaluationKind::Integer:
        return AsInteger() != 0;
    case TEvaluationKind::Boolean:
    case TEvaluationKind::None:
        break;
    }
    return false;
}

TEvaluationPtr MakeString(std::string value) {
    return std::make_unique<TStringEvaluation>(std::move(value));
}
TEvaluationPtr MakeReal(double value) {
    return std::make_unique<TRealEvaluation>(value);
}
TEvaluationPtr MakeInteger(std::int32_t value) {
    return std::make_unique<TIntegerEvaluation>(value);
}
TEvaluationPtr MakeBoolean(bool value) {
    return std::make_unique<TBooleanEvaluation>(value);
}
// No value is an object too, never a null pointer; the operators dereference what they get from an
// operand without a test.
TEvaluationPtr MakeNoValue() {
    return std::make_unique<TNoEvaluation>();
}

// ---- Conversions ----------------------------------------------------------------------------

std::int32_t TextToInteger(std::string_view text) {
    // Reads an optional sign and then "$" with hex digits, or decimal digits, after leading blanks
    // and tabs. Whatever follows the digits is ignored, and a text without digits or out of range
    // gives 0 rather than an error.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::int64_t value = 0;
    if (i < text.size() && text[i] == '$') {
        ++i;
        int digits = 0;
        for (; i < text.size() && HexDigit(text[i]) >= 0; ++i) {
            // At most eight hex digits fit in 32 bits. Leading zeros count as well, so
            // "$000000001" gives 0.
            if (++digits > 8)
                return 0;
            value = value * 16 + HexDigit(text[i]);
        }
        if (digits == 0)
            return 0;
        // Eight digits can set the sign bit: "$FFFFFFFF" is -1 and "-$FFFFFFFF" is 1. Negating in
        // 64 bits avoids an overflow for "-$80000000", which stays -2147483648.
        const std::int32_t wrapped = Wrap32(value);
        return negative ? Wrap32(-static_cast<std::int64_t>(wrapped)) : wrapped;
    }
    if (i >= text.size() || !IsDigit(text[i]))
        return 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        // One more than the largest integer is let through here, because a minus sign may still
        // make it valid. Leaving at once also keeps a long run of digits from overflowing the
        // 64-bit sum.
        if (value > 2147483648LL)
            return 0;
    }
    if (negative)
        value = -value;
    // Settles the case left open above: "-2147483648" is accepted, "2147483648" gives 0.
    if (value > 2147483647LL || value < -2147483648LL)
        return 0;
    return static_cast<std::int32_t>(value);
}

double TextToReal(std::string_view text) {
    // The number is marked out by hand and only that piece goes to the C library, which would
    // otherwise also accept hex, "inf" and "nan". So "0x10" reads as 0, and so does ".5", since a
    // digit must come first.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    const std::size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    if (i >= text.size() || !IsDigit(text[i]))
        return 0;
    while (i < text.size() && IsDigit(text[i]))
        ++i;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i]))
            ++i;
    }
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            ++j;
        // The exponent belongs to the number only when a digit follows; "2E+" reads as 2, and i
        // stays in front of the "E".
        if (j < text.size() && IsDigit(text[j])) {
            while (j < text.size() && IsDigit(text[j]))
                ++j;
            i = j;
        }
    }
    // The copy supplies the terminating null that a view into a longer text does not have.
    const std::string number(text.substr(start, i - start));
    return strtod_l(number.c_str(), nullptr, CLocale());
}

bool TryTextToRealExact(std::string_view text, double& value) {
    // The strict counterpart of TextToReal: the whole text must be one number, without blanks
    // around it. One mantissa digit on either side of the point is enough, so ".5" and "5." pass
    // and "." does not.
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t mantissaDigits = 0;
    while (i < text.size() && IsDigit(text[i]))
        ++i, ++mantissaDigits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i]))
            ++i, ++mantissaDigits;
    }
    if (mantissaDigits == 0)
        return false;
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        // Here an "E" without digits fails the whole text, where TextToReal would stop in front of
        // it.
        if (i >= text.size() || !IsDigit(text[i]))
            return false;
        while (i < text.size() && IsDigit(text[i]))
            ++i;
    }
    if (i != text.size())
        return false;
    const std::string number(text);
    // The result is stored before the range test, so on "1E999" the caller's variable holds an
    // infinity although the function returns false. Use the value only after true.
    value = strtod_l(number.c_str(), nullptr, CLocale());
    return std::isfinite(value);
}

std::string RealToText(double value) {
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    // Also takes negative zero, which would come out as "-0" below.
    if (value == 0)
        return "0";
    // 15 significant digits, then placed by hand so that no locale is involved.
    char buffer[64];
    // One digit before the point and 14 after it make the 15: 1234.5 becomes
    // "1.23450000000000e+03". The buffer is far larger than this form can get, so the result's
    // error code is not looked at.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const bool negative = scientific.front() == '-';
    const std::size_t ePos = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(negative ? 1 : 0, ePos - (negative ? 1 : 0)))
        if (IsDigit(c))
            digits += c;
    int exponent = 0;
    // from_chars accepts a minus sign but no plus, so a plus has to be stepped over.
    std::from_chars(scientific.data() + ePos + (scientific[ePos + 1] == '+' ? 2 : 1),
                    scientific.data() + scientific.size(), exponent);
    // 1234.5 is now "12345" with exponent 3. At least one digit is kept, as the code below reads
    // the first one.
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string text = negative ? "-" : "";
    // Exponents from -5 to 14 are written out plainly, others with "E": 1e14 gives
    // "100000000000000", 1e15 gives "1E15", 0.00001 stays as it is and 0.000001 gives "1E-6".
    if (exponent >= 15 || exponent < -5) {
        text += digits[0];
        if (digits.size() > 1) {
            text += '.';
            text.append(digits, 1);
        }
        text += 'E';
        text += std::to_string(exponent);
    } else if (exponent >= 0) {
        // An exponent of 3 means four digits before the point: digits "12" are filled up to
        // "1200", and "12345" is split into "1234.5".
        const std::size_t integerDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= integerDigits) {
            text += digits + std::string(integerDigits - digits.size(), '0');
        } else {
            text += digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
        }
    } else {
        // An exponent of -2 puts one zero after the point, so the digit "5" becomes "0.05".
        text += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    return text;
}

std::string IntegerToText(std::int32_t value) {
    return std::to_string(value);
}

int CompareScriptText(std::string_view a, std::string_view b) {
    return platform::CompareText(a, b);
}

namespace {

[[noreturn]] void ThrowTextLimit(std::size_t limit) {
    // From 1 MB up the limit is named in whole megabytes, rounded down; below that in bytes.
    const std::string size = limit >= (std::size_t{1} << 20) ? std::to_string(limit >> 20) + " MB"
                                                             : std::to_string(limit) + " bytes";
    throw EScriptLimit("Text longer than " + size);
}

} // namespace

// A length equal to the limit still passes; AppendScriptText draws the line at the same place.
void CheckScriptTextLength(std::size_t length, std::size_t limit) {
    if (length > limit)
        ThrowTextLimit(limit);
}

void AppendScriptText(std::string& to, std::string_view text, std::size_t limit) {
    // The room left is computed without adding the two sizes. The min keeps the unsigned
    // subtraction from wrapping when the text is already over the limit; the room is then 0. With
    // a limit of 10 and 8 characters present, 2 more fit. The test comes first, so a refused
    // append leaves the text unchanged.
    if (text.size() > limit - std::min(to.size(), limit))
        ThrowTextLimit(limit);
    to.append(text);
}

// ---- Stack space ----------------------------------------------------------------------------

void CheckStackSpace() {
    // The lowest address of the thread's stack and the space above it that must stay free. A low
    // of 0 means the bounds could not be found out.
    struct Bounds {
        std::uintptr_t low = 0;
        std::uintptr_t reserve = 0;
    };
    // Looked up once for each thread, as every thread has a stack of its own and its bounds do not
    // move.
    thread_local Bounds bounds = [] {
        Bounds b;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* address = nullptr;
            std::size_t size = 0;
            if (pthread_attr_getstack(&attr, &address, &size) == 0 && size > 0) {
#if defined(__SANITIZE_ADDRESS__)
                // Address sanitizer builds use larger stack frames, so they stop earlier.
                std::size_t reserve = 768 * 1024;
#else
                std::size_t reserve = 256 * 1024;
#endif
                // On a small stack the reserve may not eat up most of the space: of 512 KB it
                // takes 128 KB, not 256 KB.
                reserve = std::min(reserve, size / 4);
                b.low = reinterpret_cast<std::uintptr_t>(address);
                b.reserve = reserve;
            }
            pthread_attr_destroy(&attr);
        }
        return b;
    }();
    // Without known bounds this check is off, and only the parse depth limit in ParseExpression
    // holds the nesting back.
    if (bounds.low == 0)
        return;
    // The stack grows toward lower addresses, so the current frame's distance from the low end is
    // the space left.
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (here < bounds.low + bounds.reserve)
        throw EScriptLimit("Script nested too deeply for the stack");
}

// ---- Operand tokens -------------------------------------------------------------------------

TEvaluationPtr TTInteger::Evaluate() {
    return MakeInteger(m_value);
}
// The Text methods give a token back in script form; the operators and the function token put it
// into their error messages.
std::string TTInteger::Text() const {
    return IntegerToText(m_value);
}

TEvaluationPtr TTReal::Evaluate() {
    return MakeReal(m_value);
}
std::string TTReal::Text() const {
    return RealToText(m_value);
}

TEvaluationPtr TTLiteral::Evaluate() {
    return MakeString(m_text);
}
// Tokenize ends a literal at the next quote, so a literal it made holds none that would need
// escaping.
std::string TTLiteral::Text() const {
    return "\"" + m_text + "\"";
}

// The token keeps a reference to the context, so the context must outlive the parsed tree.
TTField::TTField(TContext& context, std::string name, std::int32_t index)
    : m_context(context), m_name(std::move(name)), m_index(index) {}

TEvaluationPtr TTField::Evaluate() {
    // The variable is looked up on every evaluation, so a tree evaluated again sees its new value.
    // Without a positive index the value keeps its kind. An index counts characters from 1 and
    // yields text: with X holding "abc", X[2] is "b" and X[9] is the empty text.
    TEvaluationPtr value = m_context.GetVariable(m_name);
    if (m_index <= 0)
        return value;
    const std::string text = value->AsString();
    const auto position = static_cast<std::size_t>(m_index);
    return MakeString(position <= text.size() ? std::string(1, text[position - 1]) : std::string());
}

// Fallback for a function class that does not bring its own evaluation.
TEvaluationPtr TTFunction::Evaluate() {
    EScriptError error("Call of " + m_name + " cannot be evaluated here");
    error.Locate(Line(), Text());
    throw error;
}

// ---- Operators ------------------------------------------------------------------------------

void TTOp::SetOperands(TTokenPtr left, TTokenPtr right) {
    m_left = std::move(left);
    m_right = std::move(right);
}

// Each operator computes in Operate, and this wrapper adds its place to whatever fails there.
// RethrowLocated must not return, as no value is returned after it.
TEvaluationPtr TTOp::Evaluate() {
    try {
        return Operate();
    } catch (const std::exception&) {
        RethrowLocated(Line(), Text());
    }
}

TEvaluationPtr TTOp::Operate() {
    throw EScriptError("Operator cannot be evaluated");
}

// An operator built without a context falls back to the general text limit.
std::size_t TTOp::MaxText() const {
    return m_context != nullptr ? m_context->Limits().MaxText : kMaxScriptText;
}

// Always returns a value, so the Operate methods can dereference both operands without a test.
TEvaluationPtr TTOp::EvaluateOperand(TToken* operand) {
    if (operand == nullptr)
        return MakeString(kErrorLiteral);
    return operand->Evaluate();
}

namespace {

bool IsString(const TEvaluation& v) {
    return v.Kind() == TEvaluationKind::String;
}
bool IsInteger(const TEvaluation& v) {
    return v.Kind() == TEvaluationKind::Integer;
}

std::string Concatenate(const TEvaluation& left, const TEvaluation& right, std::size_t limit) {
    // Both sides are turned into text first; no value contributes an empty text.
    std::string text = left.AsString();
    AppendScriptText(text, right.AsString(), limit);
    return text;
}

// Strict ordering of two values for "<", ">", "<=", ">=": texts when both are strings,
// reals otherwise.
int OrderValues(const TEvaluation& left, const TEvaluation& right) {
    // One side that is not a string makes the comparison numeric: "10" < 9 is false, and "abc" < 1
    // is true because "abc" reads as 0.
    if (IsString(left) && IsString(right))
        return CompareScriptText(left.AsString(), right.AsString());
    const double a = left.AsReal();
    const double b = right.AsReal();
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Whether two values are equal for "=" and "<>": same-kind booleans, integers and reals
// compare as such; everything else by text, ignoring case.
bool EqualValues(const TEvaluation& left, const TEvaluation& right) {
    // Two reals compare exactly as doubles, so 0.1 + 0.2 = 0.3 is false, although both sides print
    // alike.
    if (left.Kind() == right.Kind()) {
        switch (left.Kind()) {
        case TEvaluationKind::Boolean:
            return left.AsBoolean() == right.AsBoolean();
        case TEvaluationKind::Integer:
            return left.AsInteger() == right.AsInteger();
        case TEvaluationKind::Real:
            return left.AsReal() == right.AsReal();
        default:
            break;
        }
    }
    // Mixed kinds meet as text: the integer 1 equals the real 1.0, since both print as "1", but it
    // does not equal the string "1.0". TRUE equals "true", and no value equals the empty string.
    return CompareScriptText(left.AsString(), right.AsString()) == 0;
}

} // namespace

TEvaluationPtr TTConcat::Operate() {
    // The operands are evaluated in statements of their own, here and in the operators below. That
    // fixes their order, which matters when both sides call functions with effects. The result is
    // text for all kinds: 1 ++ 2 gives "12".
    const TEvaluationPtr left = EvaluateOperand(Left());
    const TEvaluationPtr right = EvaluateOperand(Right());
    return MakeString(Concatenate(*left, *right, MaxText()));
}

TEvaluationPtr TTPlus::Operate() {
    const TEvaluationPtr left = EvaluateOperand(Left());
    const TEvaluationPtr right = EvaluateOperand(Right());
    // The sum is taken in 64 bits and then wrapped, so 2147483647 + 1 gives -2147483648 and not
    // undefined behaviour.
    if (IsInteger(*left) && IsInteger(*right))
        return MakeInteger(
            Wrap32(static_cast<std::int64_t>(left->AsInteger()) + right->AsInteger()));
    // Without a string the sum is a real, also for booleans: TRUE + 1 gives the real 2. A single
    // string turns "+" into concatenation, so 1 + "2" gives "12".
    if (!IsString(*left) && !IsString(*right))
        return MakeReal(CheckedReal(left->AsReal() + right->AsReal()));
    return MakeString(Concatenate(*left, *right, MaxText()));
}

TEvaluationPtr TTMinus::Operate() {
    const TEvaluationPtr left = EvaluateOperand(Left());
    const TEvaluationPtr right = EvaluateOperand(Right());
    // Unlike "+", minus has no meaning for text, so strings are read as numbers: "5" - "3" gives
    // the real 2.
    if (IsInteger(*left) && IsInteger(*right))
        return MakeInteger(
            Wrap32(static_cast<std::int64_t>(left->AsInteger()) - right->AsInteger()));
    return MakeReal(CheckedReal(left->AsReal() - right->AsReal()));
}

TEvaluationPtr TTTimes::Operate() {
    const TEvaluationPtr left = EvaluateOperand(Left());
    const TEvaluationPtr right = EvaluateOperand(Right());
    // The product of two 32-bit integers always fits in 64 bits before it is wrapped; 65536 *
    // 65536 gives 0.
    if (IsInteger(*left) && IsInteger(*right))
        return MakeInteger(
            Wrap32(static_cast<std::int64_t>(left->AsInteger()) * right->AsInteger()));
    return MakeReal(CheckedReal(left->AsReal() * right->AsReal()));
}

TEvaluationPtr TTDiv::Operate() {
    const TEvaluationPtr left = EvaluateOperand(Left());
    const TEvaluationPtr right = EvaluateOperand(Right());
    // Division yields a real even for two integers. A divisor of 0, which includes text that is
    // not a number, gives 0 and no error; the left side has been evaluated by then all the same.
    const double divisor = right->AsReal();
    if (divisor == 0)
        return MakeReal(0);
    return MakeReal(CheckedReal(left->AsReal() / divisor));
}

TEvaluationPtr TTMod::Operate() {
    const TEvaluationPtr left = EvaluateOperand(Left());
    const TEvaluationPtr right = EvaluateOperand(Right());
    const std::int32_t a = left->AsInteger();
    const std::int32_t b = right->AsInteger();
    if (b == 0)
        throw EScriptError("Division by zero");
    if (b == -1)
        return MakeInteger(0); // INT_MIN % -1 would trap; the remainder is 0 anyway
    return MakeInteger(a % b);
}

TEvaluationPtr TTLessThan::Operate() {
    const TEvaluationPtr left = EvaluateOperand(Left());
    const TEvaluationPtr right = EvaluateOperand(Right());
    return MakeBoolean(OrderValues(*left, *right) < 0);
}

TEvaluationPtr TTGreaterThan::Operate() {
    const TEvaluationPtr left = EvaluateOperand(Left());
    const TEvaluationPtr right = EvaluateOperand(Right());
    return MakeBoolean(OrderValues(*left, *right) > 0);
}

TEvaluationPtr TTLessThanEq::Operate() {
    const TEvaluationPtr left = EvaluateOperand(Left());
    const TEvaluationPtr right = EvaluateOperand(Right());
    // Reals are compared directly because OrderValues returns 0 for a NaN, which would pass as
    // equal here; the direct comparison gives false.
    if (!(IsString(*left) && IsString(*right)))
        return MakeBoolean(left->AsReal() <= right->AsReal());
    return MakeBoolean(OrderValues(*left, *right) <= 0);
}

TEvaluationPtr TTGreaterThanEq::Operate() {
    const TEvaluationPtr left = EvaluateOperand(Left());
    const TEvaluationPtr right = EvaluateOperand(Right());
    if (!(IsString(*left) && IsString(*right)))
        return MakeBoolean(left->AsReal() >= right->AsReal());
    return MakeBoolean(OrderValues(*left, *right) >= 0);
}

TEvaluationPtr TTEquate::Operate() {
    const TEvaluationPtr left = EvaluateOperand(Left());
    const TEvaluationPtr right = EvaluateOperand(Right());
    return MakeBoolean(EqualValues(*left, *right));
}

TEvaluationPtr TTNotEqual::Operate() {
    const TEvaluationPtr left = EvaluateOperand(Left());
    const TEvaluationPtr right = EvaluateOperand(Right());
    return MakeBoolean(!EqualValues(*left, *right));
}

TEvaluationPtr TTOr::Operate() {
    // Both sides are evaluated before they are combined, so effects on the right take place even
    // when the left already decides. "&" below works the same way.
    const bool a = EvaluateOperand(Left())->AsBoolean();
    const bool b = EvaluateOperand(Right())->AsBoolean();
    return MakeBoolean(a || b);
}

TEvaluationPtr TTAnd::Operate() {
    const bool a = EvaluateOperand(Left())->AsBoolean();
    const bool b = EvaluateOperand(Right())->AsBoolean();
    return MakeBoolean(a && b);
}

TEvaluationPtr TTSeparator::Operate() {
    // The value of a sequence is that of its first part; the later part runs for its effects only
    // and its value is dropped.
    TEvaluationPtr left = EvaluateOperand(Left());
    EvaluateOperand(Right());
    return left;
}

TEvaluationPtr TTAssignment::Operate() {
    // The value comes first, so in X := X + 1 the right side still reads the old X.
    const TEvaluationPtr value = EvaluateOperand(Right());
    // A plain variable on the left gives its name and is not evaluated. Any other expression there
    // is evaluated, and its text names the variable: ("A" ++ "B") := 1 sets AB.
    if (Left() != nullptr && Left()->Class() == TTokenClass::Field) {
        Context()->SetVariable(static_cast<const TTField*>(Left())->Name(), *value);
    } else {
        Context()->SetVariable(EvaluateOperand(Left())->AsString(), *value);
    }
    return MakeNoValue();
}

// ---- Token lists ----------------------------------------------------------------------------

void TTokenList::Add(TTokenPtr token) {
    // The cap is tested before the token is stored, so a full list stays as it was.
    if (m_items.size() >= static_cast<std::size_t>(kMaxTokens))
        throw ETokenListFull();
    m_items.push_back(std::move(token));
}

TTokenPtr TTokenList::Remove(const TToken* token) {
    // Finds the token by identity, not by content. Ownership passes to the caller, the others keep
    // their order, and a token not in the list gives null.
    const auto it = std::find_if(m_items.begin(), m_items.end(),
                                 [token](const TTokenPtr& item) { return item.get() == token; });
    if (it == m_items.end())
        return nullptr;
    TTokenPtr removed = std::move(*it);
    m_items.erase(it);
    return removed;
}

TTokenPtr TTokenList::TakeLast() {
    // The null for an empty list is what ends the main loop of ParseTokens.
    if (m_items.empty())
        return nullptr;
    TTokenPtr last = std::move(m_items.back());
    m_items.pop_back();
    return last;
}

TTokenPtr TStack::Pop() {
    TTokenPtr last = TakeLast();
    // Never returns null: BuildTree may ask for more operands than the script supplied, and each
    // missing one becomes this literal.
    if (!last)
        return std::make_unique<TTLiteral>(kErrorLiteral);
    return last;
}

int TSourceMap::LineAt(const char* p) const {
    // Works only for pointers into Text itself, which is why the parser passes views along and not
    // copies. A pointer elsewhere has no known line and gives 0.
    if (LineStarts.empty() || p < Text.data() || p > Text.data() + Text.size())
        return 0;
    const auto offset = static_cast<std::size_t>(p - Text.data());
    // Finds the first start beyond the offset; the entry before it holds the line. With starts at
    // 0 and 10, offsets 10 and 12 both belong to the second entry. The starts must be sorted for
    // this.
    auto it = std::upper_bound(LineStarts.begin(), LineStarts.end(), offset,
                               [](std::size_t value, const std::pair<std::size_t, int>& start) {
                                   return value < start.first;
                               });
    if (it == LineStarts.begin())
        return LineStarts.front().second;
    return std::prev(it)->second;
}

// ---- Tokenizer ------------------------------------------------------------------------------

namespace {

// The text between the bracket at position i and its matching close bracket (quotes hide
// brackets); i moves past the close bracket, or to the end when there is none.
std::string_view BracketScan(std::string_view text, std::size_t& i, char open, char close) {
    // Only the given kind of bracket is counted. For "(a,(b))+1" with i at 0, the depth goes 1, 2,
    // 1, 0, the result is "a,(b)" and i ends on the "+".
    const std::size_t begin = i + 1;
    int depth = 1;
    bool quoted = false;
    std::size_t j = begin;
    for (; j < text.size(); ++j) {
        const char c = text[j];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted) {
            if (c == open) {
                ++depth;
            } else if (c == close && --depth == 0) {
                break;
            }
        }
    }
    // An unclosed bracket takes the rest of the text and is not an error.
    i = j < text.size() ? j + 1 : text.size();
    return text.substr(begin, j - begin);
}

bool HasDecimalPoint(std::string_view text) {
    return text.find('.') != std::string_view::npos;
}

} // namespace

void SplitAtSeparator(char separator, std::string_view text, std::string_view& head,
                      std::string_view& rest) {
    // Finds the first separator outside quotes and parentheses: "a(1,2),b" splits into "a(1,2)"
    // and "b".
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted) {
            if (c == '(') {
                ++depth;
            } else if (c == ')') {
                --depth;
            } else if (c == separator && depth == 0) {
                // The text came in by value, so a caller may pass the same view as text and as
                // rest, as MakeFunctionToken does.
                head = text.substr(0, i);
                rest = text.substr(i + 1);
                return;
            }
        }
    }
    // The empty rest tells a looping caller that this was the last piece.
    head = text;
    rest = std::string_view();
}

std::unique_ptr<TTFunction> MakeFunctionToken(std::string_view name, std::string_view argumentText,
                                              TContext& context) {
    // The context must supply an object for any name that has arguments, as it is used without a
    // null test.
    std::unique_ptr<TTFunction> function = context.FindFunction(std::string(name));
    std::string_view rest = argumentText;
    while (!rest.empty()) {
        std::string_view head;
        // Empty arguments are dropped, so F(a,,b) gets two. The others go back through
        // ParseExpression, which makes the parser recursive and is why it counts its depth.
        SplitAtSeparator(',', rest, head, rest);
        if (!head.empty())
            function->Arguments().push_back(ParseExpression(head, context));
    }
    return function;
}

TTokenPtr MakeFieldToken(std::string_view name, std::string_view indexText, TContext& context) {
    // Names are upper-cased here, so variables do not depend on case. The index is read as a
    // number once and not evaluated: A[I] has index 0 and yields the whole value.
    return std::make_unique<TTField>(context, storage::UpperCase(name), TextToInteger(indexText));
}

TTokenPtr MakeNumberToken(std::string_view text) {
    const double value = TextToReal(text);
    // The point alone decides the kind: "2.0" is a real, "2E3" the integer 2000. A fraction can
    // still reach the rounding below through a negative exponent, as in "25E-1".
    if (HasDecimalPoint(text))
        return std::make_unique<TTReal>(value);
    // Half-way values go to the even neighbour, as the class library rounds.
    double rounded = std::round(value);
    // std::round moves halves away from zero, so an odd result is taken back by one: 2.5 goes to 3
    // and then 2, while 1.5 goes to 2 and stays.
    if (std::fabs(value - std::trunc(value)) == 0.5 && std::fmod(rounded, 2.0) != 0)
        rounded -= std::copysign(1.0, value);
    // Written as a negated range so that a NaN would fail it too. The exception makes
    // ParseExpression give its error literal, so 3000000000 does not parse, while 3000000000.0 is
    // a valid real.
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0))
        throw std::out_of_range("Number out of range: " + std::string(text));
    return std::make_unique<TTInteger>(static_cast<std::int32_t>(rounded));
}

TTokenPtr MakeLiteralToken(std::string_view text) {
    return std::make_unique<TTLiteral>(std::string(text));
}

// One pass from left to right. A call or an index is taken whole together with its bracket, so the
// list holds only the tokens of this level, and arguments are already parsed when their function
// token is added.
std::unique_ptr<TTokenList> Tokenize(std::string_view text, TContext& context) {
    auto list = std::make_unique<TTokenList>();
    list->Reserve(8);
    const TSourceMap* source = context.Source();
    auto add = [&](TTokenPtr token, std::size_t at) {
        // The line is found from the token's address, so the text must be a view into the source;
        // without a source map tokens keep their default line.
        if (source != nullptr)
            token->SetLine(source->LineAt(text.data() + at));
        list->Add(std::move(token));
    };
    auto addOp = [&](TTokenPtr op, std::size_t& i, std::size_t length) {
        // The token is added before i moves on, as i is still its start here.
        add(std::move(op), i);
        i += length;
    };
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        // The null at the end of the text matches no second character, so a final "<" or "+" is
        // taken alone.
        const char next = i + 1 < n ? text[i + 1] : '\0';
        if (IsIdentifierStart(c)) {
            const std::size_t start = i++;
            while (i < n && IsIdentifierContinuation(text[i]))
                ++i;
            const std::string_view identifier = text.substr(start, i - start);
            // The bracket must follow the name directly: "F(x)" is a call, but "F (x)" is the
            // variable F followed by a group.
            if (i < n && text[i] == '(') {
                const std::string_view arguments = BracketScan(text, i, '(', ')');
                add(MakeFunctionToken(identifier, arguments, context), start);
            } else if (i < n && text[i] == '[') {
                const std::string_view index = BracketScan(text, i, '[', ']');
                add(MakeFieldToken(identifier, index, context), start);
            } else {
                add(MakeFieldToken(identifier, {}, context), start);
            }
            continue;
        }
        if (IsDigit(c)) {
            const std::size_t start = i++;
            while (i < n) {
                const char d = text[i];
                // A sign belongs to the number only right after an "E": "1E-2" is one token, "1-2"
                // is three.
                if (IsDigit(d) || d == '.' || d == 'E' || d == 'e' ||
                    ((d == '+' || d == '-') && (text[i - 1] == 'E' || text[i - 1] == 'e'))) {
                    ++i;
                } else {
                    break;
                }
            }
            add(MakeNumberToken(text.substr(start, i - start)), start);
            continue;
        }
        switch (c) {
        case '"': {
            const std::size_t start = i;
            // There is no escape for a quote inside a literal, and a literal that is never closed
            // runs to the end of the text.
            const std::size_t close = text.find('"', i + 1);
            const std::size_t end = close == std::string_view::npos ? n : close;
            add(MakeLiteralToken(text.substr(i + 1, end - i - 1)), start);
            i = close == std::string_view::npos ? n : close + 1;
            break;
        }
        // A lone "!" means the same as "!=" and "<>"; it takes two operands and is not a negation.
        case '!':
            addOp(std::make_unique<TTNotEqual>(&context), i, next == '=' ? 2 : 1);
            break;
        case '&':
            addOp(std::make_unique<TTAnd>(&context), i, 1);
            break;
        case '(':
            addOp(std::make_unique<TTLParen>(), i, 1);
            break;
        case ')':
            addOp(std::make_unique<TTRParen>(), i, 1);
            break;
        case '*':
            addOp(std::make_unique<TTTimes>(&context), i, 1);
            break;
        case '+':
            if (next == '+')
                addOp(std::make_unique<TTConcat>(&context), i, 2);
            else
                addOp(std::make_unique<TTPlus>(&context), i, 1);
            break;
        case '-':
            addOp(std::make_unique<TTMinus>(&context), i, 1);
            break;
        case '/':
            addOp(std::make_unique<TTDiv>(&context), i, 1);
            break;
        // A colon without "=" is skipped.
        case ':':
            if (next == '=')
                addOp(std::make_unique<TTAssignment>(context), i, 2);
            else
                ++i;
            break;
        case ';':
            addOp(std::make_unique<TTSeparator>(&context), i, 1);
            break;
        case '<':
            if (next == '=')
                addOp(std::make_unique<TTLessThanEq>(&context), i, 2);
            else if (next == '>')
                addOp(std::make_unique<TTNotEqual>(&context), i, 2);
            else
                addOp(std::make_unique<TTLessThan>(&context), i, 1);
            break;
        case '=':
            addOp(std::make_unique<TTEquate>(&context), i, 1);
            break;
        case '>':
            if (next == '=')
                addOp(std::make_unique<TTGreaterThanEq>(&context), i, 2);
            else
                addOp(std::make_unique<TTGreaterThan>(&context), i, 1);
            break;
        case '\\':
            addOp(std::make_unique<TTMod>(&context), i, 1);
            break;
        case '|':
            addOp(std::make_unique<TTOr>(&context), i, 1);
            break;
        default:
            // Blanks and line breaks only separate tokens, and other characters without a meaning
            // here are passed over without an error.
            ++i;
            break;
        }
    }
    return list;
}

// ---- Parser ---------------------------------------------------------------------------------

namespace {

// Thrown for brackets that do not match. ParseExpression turns it into its error literal, so it
// gets out only to a direct caller of ParseTokens.
class EParseError : public std::runtime_error {
public:
    explicit EParseError(const char* message) : std::runtime_error(message) {}
};

TTOp* AsOp(TToken* token) {
    // The class mark vouches for the cast, so a token reporting the Operator class must be derived
    // from TTOp.
    return token != nullptr && token->Class() == TTokenClass::Operator ? static_cast<TTOp*>(token)
                                                                       : nullptr;
}

// The tree of the tokens on the output stack, top first: an operator takes the next tree as
// its left operand and the one after as its right operand. Depth is bounded by the stack.
TTokenPtr BuildTree(TStack& output) {
    // For 1+2*3 the stack holds, from the top, "+", 1, "*", 2, 3: "+" takes 1 on its left and then
    // the tree of "*" with 2 and 3 on its right. Left must be built first, or the operands change
    // places.
    TTokenPtr top = output.Pop();
    if (TTOp* op = AsOp(top.get())) {
        TTokenPtr left = BuildTree(output);
        TTokenPtr right = BuildTree(output);
        op->SetOperands(std::move(left), std::move(right));
    }
    return top;
}

} // namespace

TTokenPtr ParseTokens(std::unique_ptr<TTokenList> tokens) {
    TStack operators;
    TStack output;
    operators.Reserve(tokens->Count() + 1);
    output.Reserve(tokens->Count());
    // The bottom mark stays on the stack to the end and stops the loops below that move operators
    // to the output.
    operators.Push(std::make_unique<TTNullOp>());
    // The tokens are taken from the last to the first, so a ")" opens a group and the "(" closes
    // it.
    while (TTokenPtr token = tokens->TakeLast()) {
        TTOp* op = AsOp(token.get());
        if (op == nullptr) {
            output.Push(std::move(token));
            continue;
        }
        switch (op->OpKind()) {
        case TOpKind::RParen:
            // The ")" waits on the stack as a barrier, so that operators inside the group cannot
            // push out those to its right.
            operators.Push(std::move(token));
            break;
        case TOpKind::LParen:
            for (;;) {
                TTOp* top = AsOp(operators.Top());
                if (top == nullptr || top->OpKind() == TOpKind::NullOp)
                    throw EParseError("Unmatched (");
                if (top->OpKind() == TOpKind::RParen) {
                    // The ")" is discarded here and the "(" with the current token, so brackets
                    // never reach the tree.
                    operators.Pop();
                    break;
                }
                output.Push(operators.Pop());
            }
            break;
        default:
            // The bottom mark and an open bracket stay put even under ":=" and ";", so that
            // an assignment inside parentheses still finds its bracket.
            for (;;) {
                // An operator of equal precedence stays on the stack, and this makes equals group
                // from the left: in 8-3-2 the second minus comes out last, ends on top of the
                // output and takes 8-3 as its left side, which gives 3.
                TTOp* top = AsOp(operators.Top());
                if (top == nullptr || top->OpKind() == TOpKind::NullOp ||
                    top->OpKind() == TOpKind::RParen || top->Precedence() <= op->Precedence())
                    break;
                output.Push(operators.Pop());
            }
            operators.Push(std::move(token));
            break;
        }
    }
    // The count of 1 is the bottom mark. A ")" still here never met its "(".
    while (operators.Count() > 1) {
        TTokenPtr op = operators.Pop();
        if (AsOp(op.get())->OpKind() == TOpKind::RParen)
            throw EParseError("Unmatched )");
        output.Push(std::move(op));
    }
    // Only the tree on top of the output is returned. A text without tokens gives the error
    // literal through Pop.
    return BuildTree(output);
}

TTokenPtr ParseExpression(std::string_view text, TContext& context) {
    // The depth lives in the context and is shared by the nested calls through MakeFunctionToken;
    // the guard lowers it again on every way out, exceptions included.
    struct DepthGuard {
        int& depth;
        explicit DepthGuard(int& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    } guard(context.ParseDepth());
    const TSourceMap* source = context.Source();
    // Found before anything can fail, as both handlers need it.
    const int line = source != nullptr ? source->LineAt(text.data()) : 0;
    try {
        if (context.ParseDepth() > context.Limits().MaxParseDepth)
            throw EScriptLimit("Calls nested more than " +
                               std::to_string(context.Limits().MaxParseDepth) + " deep");
        // The depth limit alone is not enough, since the stack a level uses and the size of the
        // thread's stack vary.
        CheckStackSpace();
        return ParseTokens(Tokenize(text, context));
    } catch (EScriptLimit& e) {
        // Limit errors are passed on to end the parse as a whole; as a literal, a script nested
        // too deeply would still run with pieces missing. The first 24 characters show the place.
        e.Locate(line, std::string(text.substr(0, 24)));
        throw;
    } catch (const std::exception&) {
        // Any other failure replaces just this expression, not the ones around it: F(3000000000)
        // still parses as a call of F, with this literal as its argument.
        auto literal = std::make_unique<TTLiteral>(kTokenisationError);
        literal->SetLine(line);
        return literal;
    }
}

} // namespace vorlix::script
