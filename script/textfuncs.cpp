// textfuncs.cpp - built-in functions on plain values: negation and length, random names,
// justification, pieces and comparison of texts, wildcards, comma lists and the two loops.
//
// The loops count every pass against the run's step limit, so loops nested in loops cannot
// keep a thread busy for ever; each also ends quietly at its own pass limit (999,999 passes of
// "WHILE", 1,000,000 of "REPEAT", TScriptLimits). No text built
// here grows beyond the run's text limit: a justification width or a loop's gathered text
// past it ends the run with a script error at the call.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>

#include "script/routines.h"
#include "storage/commalist.h"
#include "storage/misc.h"

namespace vorlix::script {
namespace {

constexpr std::int32_t kDefaultWidth = 70;

enum class TJustify { Left, Right, Centre };

// Pad character k (1-based) is the fill's character at k modulo its length, so a longer fill's
// pattern starts at its second character. Left puts every pad after the text, Right every pad
// before what it has so far, Centre the odd ones after and the even ones before (an odd
// surplus lands on the right).
TEvaluationPtr Justify(TLibraryFunction& call, TJustify how) {
    const std::string text = call.ArgString(0);
    std::int32_t width = call.ArgCount() >= 2 ? call.ArgInteger(1) : kDefaultWidth;
    std::string fill = call.ArgCount() >= 3 ? call.ArgString(2) : std::string();
    if (fill.empty())
        fill = " ";
    if (how != TJustify::Left && width < 1)
        width = 1;
    if (width <= 0)
        return MakeString(std::string());
    const auto wanted = static_cast<std::size_t>(width);
    if (text.size() >= wanted)
        return MakeString(text.substr(0, wanted));
    CheckScriptTextLength(wanted, call.Context().Limits().MaxText);

    const std::size_t pads = wanted - text.size();
    auto pad = [&](std::size_t k) { return fill[k % fill.size()]; };
    // Pads 1..pads split into those after the text (in order) and those before it (the last
    // one put in front first).
    std::string before;
    std::string after;
    for (std::size_t k = 1; k <= pads; ++k) {
        const bool front = how == TJustify::Right || (how == TJustify::Centre && k % 2 == 0);
        (front ? before : after) += pad(k);
    }
    std::reverse(before.begin(), before.end());
    std::string result;
    result.reserve(wanted);
    result += before;
    result += text;
    result += after;
    return MakeString(std::move(result));
}

// One generator per thread, seeded from the system's random source: safe on any number of
// threads without a lock.
std::int32_t RandomValue() {
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::int32_t> values(0, 2'147'483'646);
    return values(generator);
}

} // namespace

TEvaluationPtr FnNot(TLibraryFunction& call) {
    return MakeBoolean(!call.ArgBoolean(0));
}

TEvaluationPtr FnLength(TLibraryFunction& call) {
    return MakeInteger(static_cast<std::int32_t>(call.ArgString(0).size()));
}

TEvaluationPtr FnWhile(TLibraryFunction& call) {
    std::string text;
    for (int passes = 0;; ++passes) {
        if (!call.ArgBoolean(0) || passes >= call.Context().Limits().MaxWhilePasses)
            break;
        call.Context().CountStep();
        AppendScriptText(text, call.ArgString(1), call.Context().Limits().MaxText);
    }
    return MakeString(std::move(text));
}

TEvaluationPtr FnRepeat(TLibraryFunction& call) {
    std::string text;
    for (int passes = 0; passes < call.Context().Limits().MaxRepeatPasses; ++passes) {
        call.Context().CountStep();
        AppendScriptText(text, call.ArgString(0), call.Context().Limits().MaxText);
        if (call.ArgBoolean(1))
            break;
    }
    return MakeString(std::move(text));
}

TEvaluationPtr FnUniqueString(TLibraryFunction& call) {
    // The length argument is evaluated for its effects; every result has eight digits.
    if (call.ArgCount() >= 1)
        call.EvalArg(0);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(RandomValue()));
    return MakeString(digits);
}

TEvaluationPtr FnLJ(TLibraryFunction& call) {
    return Justify(call, TJustify::Left);
}

TEvaluationPtr FnRJ(TLibraryFunction& call) {
    return Justify(call, TJustify::Right);
}

TEvaluationPtr FnCJ(TLibraryFunction& call) {
    return Justify(call, TJustify::Centre);
}

TEvaluationPtr FnSubStr(TLibraryFunction& call) {
    const std::string text = call.ArgString(0);
    const std::int64_t start = std::max<std::int64_t>(call.ArgInteger(1), 1);
    const std::int64_t count = call.ArgInteger(2);
    if (count < 0 || start > static_cast<std::int64_t>(text.size()))
        return MakeString(std::string());
    return MakeString(
        text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count)));
}

TEvaluationPtr FnParams(TLibraryFunction& call) {
    const std::string text = call.ArgString(0);
    const std::string separators = call.ArgString(1);
    const std::int64_t n = call.ArgInteger(2);
    // A text has fewer pieces than characters: a larger n names no piece, and is not walked.
    if (n > static_cast<std::int64_t>(text.size()) || -n > static_cast<std::int64_t>(text.size()))
        return MakeString(std::string());
    return MakeString(storage::NthToken(text, storage::TCharSet(separators), static_cast<int>(n)));
}

TEvaluationPtr FnStrCmp(TLibraryFunction& call) {
    const std::string a = call.ArgString(0);
    const std::string b = call.ArgString(1);
    auto fold = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 'a' && u <= 'z' ? u - ('a' - 'A') : u;
    };
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const int difference = static_cast<int>(fold(a[i])) - static_cast<int>(fold(b[i]));
        if (difference != 0)
            return MakeInteger(difference);
    }
    const std::int64_t difference =
        static_cast<std::int64_t>(a.size()) - static_cast<std::int64_t>(b.size());
    return MakeInteger(
        static_cast<std::int32_t>(std::clamp<std::int64_t>(difference, INT32_MIN, INT32_MAX)));
}

TEvaluationPtr FnWildcardMatch(TLibraryFunction& call) {
    const std::string text = call.ArgString(0);
    const std::string pattern = call.ArgString(1);
    return MakeBoolean(storage::MatchWildcard(text, pattern));
}

TEvaluationPtr FnWildcardMatchReplace(TLibraryFunction& call) {
    const std::string text = call.ArgString(0);
    const std::string pattern = call.ArgString(1);
    const std::string templ = call.ArgString(2);
    // Each "$n" may stand for up to 256 characters: the substitution stops past the limit.
    const std::size_t limit = call.Context().Limits().MaxText;
    std::string result = storage::WildcardSubstitute(text, pattern, templ, limit);
    CheckScriptTextLength(result.size(), limit);
    return MakeString(std::move(result));
}

TEvaluationPtr FnListCount(TLibraryFunction& call) {
    const std::size_t count = storage::CommaListCount(call.ArgString(0));
    return MakeInteger(static_cast<std::int32_t>(std::min<std::size_t>(count, INT32_MAX)));
}

TEvaluationPtr FnListItem(TLibraryFunction& call) {
    const std::string list = call.ArgString(0);
    const std::int32_t n = call.ArgInteger(1);
    std::string item;
    if (n < 0 || !storage::CommaListItem(list, static_cast<std::size_t>(n), item))
        return MakeNoValue();
    return MakeString(std::move(item));
}

} // namespace vorlix::script
