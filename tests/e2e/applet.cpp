// applet.cpp - vorlix-applet MESSAGE: loads the control-panel applet as the control panel does
// and sends it one message (window 0, parameters 0); prints the result. Its boxes, answered
// without a person, go to standard error.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vorlix-applet MESSAGE\n");
        return 2;
    }
    void* library = dlopen(PANELO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    using CPlAppletFn =
        std::int32_t (*)(std::uintptr_t, std::uint32_t, std::intptr_t, std::intptr_t);
    auto applet = reinterpret_cast<CPlAppletFn>(dlsym(library, "CPlApplet"));
    if (applet == nullptr) {
        std::fprintf(stderr, "no CPlApplet\n");
        return 1;
    }
    const auto message = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
    std::printf("%d\n", static_cast<int>(applet(0, message, 0, 0)));
    // The library stays loaded to the end, as in a control panel.
    return 0;
}
