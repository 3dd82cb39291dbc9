// script_pycheck - runs the date functions of the scripting language at instants the caller
// names, for script_pycheck.py to check with Python's own date readers.
//   script_pycheck <unix seconds>...
//       for each instant, with the clock standing there, prints one line
//       "<seconds><TAB>NOW()<TAB>FORMATTIME()<TAB>FORMATDATE(...)" (tabs between fields).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "script/templts.h"

using namespace vorlix;

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const long long seconds = std::atoll(argv[i]);
        platform::ManualClock clock{
            std::chrono::system_clock::time_point(std::chrono::seconds(seconds))};
        platform::SetClockForTest(&clock);
        script::TLFT variables;
        script::TTemplateContext context;
        context.SetVariables(&variables);
        const auto value =
            script::RunScriptInContext(context,
                                       {"NOW(), \"\t\", FORMATTIME(), \"\t\", FORMATDATE(\"dddd dd "
                                        "mmmm yyyy hh:nn:ss ddd mmm\")"},
                                       script::TScriptLines::AsWritten, "pycheck");
        platform::SetClockForTest(nullptr);
        std::printf("%lld\t%s\n", seconds, value->AsString().c_str());
    }
    return 0;
}
