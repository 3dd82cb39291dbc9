// toolargs.h - the argument walk of the small test tools: options with or without a value, one
// DIR, and the usage error for anything else; and their main's error exits.
#pragma once

#include "storage/misc.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vorlix::testtools {

struct TUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The option's value as a number of at least `least`, or the usage error.
inline int Number(const std::string& text, const char* option, int least = 0) {
    int value = 0;
    if (!storage::TryStrToInt(text, value) || value < least)
        throw TUsageError(std::string(option) + " needs a number, not \"" + text + "\"");
    return value;
}

// Hands each "--name" to option(name, value), where value() takes the argument after it (the
// usage error when there is none); option returns false for a name it does not know. The one
// plain argument is the DIR returned (empty when none was given).
template <typename F> std::string WalkArguments(int argc, char** argv, F option) {
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw TUsageError(std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg.starts_with("--")) {
            if (!option(arg, value))
                throw TUsageError("unknown option " + std::string(arg));
        } else if (dir.empty()) {
            dir = arg;
        } else {
            throw TUsageError("only one DIR may be given");
        }
    }
    return dir;
}

// A tool's main: body()'s exit status; 2 with the message and the usage for a usage error, 1
// with the message for any other failure.
template <typename F> int RunTool(const char* name, const char* usage, F body) {
    try {
        return body();
    } catch (const TUsageError& e) {
        std::fprintf(stderr, "%s: %s\n%s", name, e.what(), usage);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 1;
    }
}

} // namespace vorlix::testtools
