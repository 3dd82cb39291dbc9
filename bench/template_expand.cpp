// template_expand.cpp - expands a 200-line template with 50 expressions on every line, 10,000
// times (or as often as the first argument says), and prints expansions per second and the
// process's peak memory. Each expansion parses every block afresh, as a real run does.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "script/templts.h"

namespace {

using vorlix::script::ExpandTemplate;
using vorlix::script::TLFT;
using vorlix::script::TRunSettings;
using vorlix::script::TScriptTrust;

// Fifty expressions of the kinds templates use: variables, arithmetic, text, conditions, calls.
std::string TemplateLine(int line) {
    static const char* const kExpressions[] = {
        "name",
        "count + 1",
        "price * 2",
        "total / 4",
        "count \\ 7",
        "name ++ \"-\" ++ count",
        "IF(flag, name, other)",
        "IF(count > 10, \"many\", \"few\")",
        "DO(a, b, c)",
        "twice(name)",
    };
    std::string text = "L";
    text += std::to_string(line);
    text += ':';
    for (int i = 0; i < 50; ++i) {
        text += " {";
        text += kExpressions[i % 10];
        text += '}';
    }
    return text;
}

long PeakMemoryKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    const int expansions = argc > 1 ? std::atoi(argv[1]) : 10000;
    std::vector<std::string> lines = {"{DEFINE(\"twice\", $1 ++ $1)}"};
    for (int line = 1; line < 200; ++line)
        lines.push_back(TemplateLine(line));
    TRunSettings settings;
    settings.Name = "bench";
    settings.Trust = TScriptTrust::Trusted;

    std::size_t outputBytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < expansions; ++i) {
        auto table = std::make_unique<TLFT>();
        table->AddField("NAME", "Smith")
            .AddField("COUNT", std::to_string(i % 20))
            .AddField("PRICE", "2.5");
        table->AddField("TOTAL", "100").AddField("FLAG", "TRUE").AddField("OTHER", "other");
        table->AddField("A", "a").AddField("B", "b").AddField("C", "c");
        std::vector<std::string> output;
        ExpandTemplate(lines, {}, nullptr, output, std::move(table), settings);
        for (const std::string& line : output)
            outputBytes += line.size();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("template_expand: %d expansions of 200 lines x 50 expressions in %.2f s\n",
                expansions, seconds);
    std::printf("  %.1f expansions/s, %.0f expressions/s, %zu bytes of output\n",
                expansions / seconds, expansions * 199.0 * 50 / seconds, outputBytes);
    std::printf("  peak memory: %ld KB\n", PeakMemoryKb());
    return 0;
}
