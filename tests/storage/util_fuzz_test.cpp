// A short deterministic fuzz run of the stream and INI readers over random and corrupted
// inputs (a few seconds; VORLIX_LONG_TESTS=1 runs longer). The libFuzzer target in fuzz/
// feeds the same functions when the compiler is clang.
#include "fuzz/util_fuzz_input.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

namespace {

// The null test must come first, since getenv returns null for an unset variable. Each test takes
// its own budget, so the default run lasts about four seconds in total, and values other than
// exactly "1" keep the two seconds.
std::chrono::seconds Budget() {
    const char* longTests = std::getenv("VORLIX_LONG_TESTS");
    return std::chrono::seconds(longTests && std::string(longTests) == "1" ? 60 : 2);
}

// A valid input of each kind, then mutated: flipped bytes, cut tails, inserted bytes.
std::vector<std::uint8_t> Mutate(std::vector<std::uint8_t> input, std::mt19937& rng) {
    // Drawn as int because the standard does not define this distribution for 8-bit types; callers
    // narrow the result.
    std::uniform_int_distribution<int> byte(0, 255);
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        switch (rng() % 4) {
        case 0:
            // An empty input would make the modulo divide by zero, and an earlier cut in the same
            // call can leave one.
            if (!input.empty())
                input[rng() % input.size()] = static_cast<std::uint8_t>(byte(rng));
            break;
        case 1:
            // The new size is below the old one, so this cuts at least one byte; a single byte
            // becomes an empty input.
            if (!input.empty())
                input.resize(rng() % input.size());
            break;
        case 2:
            // The position falls before an existing byte, or at the start of an empty input;
            // growth at the end is left to the default case.
            input.insert(input.begin() +
                             static_cast<long>(input.empty() ? 0 : rng() % input.size()),
                         static_cast<std::uint8_t>(byte(rng)));
            break;
        default: {
            std::vector<std::uint8_t> noise(rng() % 16);
            for (auto& b : noise)
                b = static_cast<std::uint8_t>(byte(rng));
            input.insert(input.end(), noise.begin(), noise.end());
        }
        }
    }
    return input;
}

std::vector<std::uint8_t> AsBytes(const std::string& s) {
    return {s.begin(), s.end()};
}

} // namespace

TEST(UtilFuzz, StreamReadersRefuseDamageCleanly) {
    // The fixed seed repeats the same sequence of inputs on each run; the clock decides just how
    // far along it a run gets.
    std::mt19937 rng(12345);
    // The explicit lengths keep the zero bytes, which would otherwise end the string. The first
    // seed is 5 + 6 = 11 bytes. Its literal is split because "\x00a" would be read as the single
    // escape 0x0A.
    const std::vector<std::vector<std::uint8_t>> seeds = {
        AsBytes(std::string("\x00\x06\x00\x00\x00"
                            "a\r\nb\r\n",
                            11)),
        AsBytes(std::string("\x01\x03\x00\x00\x00"
                            "abc\x00\x00\x00\x00\x02\x00\x00\x00xy",
                            18)),
        AsBytes(std::string("\x01\xff\xff\x00\x00", 5)),
    };
    const auto end = std::chrono::steady_clock::now() + Budget();
    long runs = 0;
    // The clock is read once per pass, so a pass in progress finishes all three seeds and the
    // noise input. The outputs are not compared with anything here.
    while (std::chrono::steady_clock::now() < end) {
        for (const auto& seed : seeds) {
            const auto input = Mutate(seed, rng);
            vorlix::fuzz::FuzzStreamReaders(input.data(), input.size());
            ++runs;
        }
        std::vector<std::uint8_t> noise(rng() % 64);
        for (auto& b : noise)
            b = static_cast<std::uint8_t>(rng());
        vorlix::fuzz::FuzzStreamReaders(noise.data(), noise.size());
    }
    EXPECT_GT(runs, 0);
}

TEST(UtilFuzz, INIReaderRoundTrips) {
    const vorlix::testsupport::TTempFolder folder("vorlix-inifuzz");
    const std::string path = folder / "fuzz.ini";
    std::mt19937 rng(777);
    // Mostly INI punctuation, blanks and line ends, so that short random texts often form headers,
    // keys and comments.
    const std::string alphabet = "[]=; \t\r\nabAB01~*";
    const auto seed = AsBytes(
        "junk\r\n[Main]\r\nName=Value\r\n; note\r\n\r\n[Other\r\nk=v\n [x]\r\n[main]\r\nk=2\r\n");
    const auto end = std::chrono::steady_clock::now() + Budget();
    while (std::chrono::steady_clock::now() < end) {
        std::vector<std::uint8_t> input;
        if (rng() % 2 == 0) {
            input = Mutate(seed, rng);
        } else {
            input.resize(rng() % 80);
            for (auto& b : input)
                b = static_cast<std::uint8_t>(alphabet[rng() % alphabet.size()]);
        }
        vorlix::fuzz::FuzzINIText(path, input.data(), input.size());
    }
}
