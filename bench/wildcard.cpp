// bench_wildcard - the wildcard matchers on pathological inputs: patterns with many "*" that
// nearly match 100 KB of text, which a plain backtracking search would never finish. Prints
// the time of each case; not a test.
#include <chrono>
#include <cstdio>
#include <string>

#include "storage/misc.h"

using namespace vorlix::storage;

namespace {

template <typename Match>
void Time(const char* label, const std::string& text, const std::string& pattern, Match match) {
    const auto start = std::chrono::steady_clock::now();
    bool result = false;
    const int rounds = 5;
    for (int i = 0; i < rounds; ++i)
        result = match(text, pattern);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count() /
                    rounds;
    std::printf("%-34s text %7zu  pattern %4zu  %-5s %8lld us\n", label, text.size(),
                pattern.size(), result ? "match" : "no", static_cast<long long>(us));
}

} // namespace

int main() {
    const std::string text(100 * 1024, 'a');
    std::string stars;
    for (int i = 0; i < 20; ++i)
        stars += "*a";
    const std::string nearMiss = stars + "*b"; // fails only at the very end
    const std::string hit = stars + "*";
    std::string mixed;
    for (int i = 0; i < 100 * 1024 / 10; ++i)
        mixed += "abcdefghi.";
    std::string manyStars;
    for (int i = 0; i < 200; ++i)
        manyStars += "*?";
    manyStars += "x";

    Time("MatchWildcard near miss", text, nearMiss, MatchWildcard);
    Time("MatchWildcard hit", text, hit, MatchWildcard);
    Time("MatchWildcard 200 \"*?\" miss", text, manyStars, MatchWildcard);
    Time("MatchWildcardEx sets near miss", mixed, "*[a-c]*[d-f]*[^.]*.*z", MatchWildcardEx);
    Time("MatchWildcardClass near miss", mixed, "*$*%*$*%*$", MatchWildcardClass);
    Time("WildcardSubstitute near miss", std::string(256, 'a'), std::string(128, '*') + "b",
         [](const std::string& t, const std::string& p) {
             return WildcardSubstitute(t, p, "$1") != t;
         });
    return 0;
}
