// fuzz_input.h - what the parser's fuzz target does with one input: parse and evaluate it as
// one expression, run it as a script, and expand it as a template, each in a fresh untrusted
// run with small limits. A script error is an expected outcome; a crash, a leak, a hang or
// any other exception is a fault.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "script/templts.h"

namespace vorlix::script::testing {

inline TRunSettings FuzzSettings() {
    TRunSettings settings;
    settings.Name = "fuzz";
    settings.Limits.MaxSteps = 5000;
    settings.Limits.MaxCallDepth = 200;
    settings.Limits.MaxParseDepth = 100;
    settings.Limits.MaxText = 1 << 20;
    return settings;
}

inline void RunFuzzInput(std::string_view data) {
    const TRunSettings settings = FuzzSettings();
    {
        TLFT table;
        TTemplateContext context(settings);
        context.SetVariables(&table);
        try {
            TToken* tree = context.KeepParseTree(ParseExpression(data, context));
            (void)tree->Evaluate()->AsString();
        } catch (const EScriptError&) {
        }
    }
    std::vector<std::string> lines;
    std::string line;
    for (char c : data) {
        if (c == '\n') {
            lines.push_back(std::move(line));
            line.clear();
        } else {
            line += c;
        }
    }
    lines.push_back(std::move(line));
    {
        TLFT table;
        TTemplateContext context(settings);
        context.SetVariables(&table);
        try {
            (void)RunScriptInContext(context, lines, TScriptLines::DropCommentsTrim, "fuzz")
                ->AsString();
        } catch (const EScriptError&) {
        }
    }
    try {
        std::vector<std::string> output;
        ExpandTemplate(lines, {}, nullptr, output, nullptr, settings);
    } catch (const EScriptError&) {
    }
}

} // namespace vorlix::script::testing
