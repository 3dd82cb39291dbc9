// textfuncs.cpp - built-in functions on plain values: negation, length and the two loops.
// The loops count every pass against the run's step limit, so loops nested in loops cannot
// keep a thread busy for ever; each also ends quietly at its own pass limit.
#include "script/routines.h"

namespace vorlix::script {
namespace {

constexpr int kWhilePassLimit = 999'999;
constexpr int kRepeatPassLimit = 1'000'000;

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
        if (!call.ArgBoolean(0) || passes >= kWhilePassLimit)
            break;
        call.Context().CountStep();
        AppendScriptText(text, call.ArgString(1), call.Context().Limits().MaxText);
    }
    return MakeString(std::move(text));
}

TEvaluationPtr FnRepeat(TLibraryFunction& call) {
    std::string text;
    for (int passes = 0; passes < kRepeatPassLimit; ++passes) {
        call.Context().CountStep();
        AppendScriptText(text, call.ArgString(0), call.Context().Limits().MaxText);
        if (call.ArgBoolean(1))
            break;
    }
    return MakeString(std::move(text));
}

} // namespace vorlix::script
