// panelo.h - the control-panel applet: one applet, "Vorlix! Console", whose opening asks the
// running server to open its console. The host calls CPlApplet by message; the applet
// describes itself in a fixed 244-byte record of 32-bit fields (the same on every pointer size).
// On the Linux desktop the control panel's icon is the desktop entry vorlix-console.desktop,
// which runs "traylet console".
#pragma once

#include <cstdint>

namespace vorlix::launch {

inline constexpr std::uint32_t CPL_INIT = 1;
inline constexpr std::uint32_t CPL_GETCOUNT = 2;
inline constexpr std::uint32_t CPL_INQUIRE = 3;
inline constexpr std::uint32_t CPL_DBLCLK = 5;
inline constexpr std::uint32_t CPL_NEWINQUIRE = 8;

// The applet's icon: our own number for its picture ("CPL_ICON"), as no system icon exists.
inline constexpr std::uint32_t kAppletIcon = 1;

struct NEWCPLINFO {
    std::uint32_t dwSize;
    std::uint32_t dwFlags;
    std::uint32_t dwHelpContext;
    std::uint32_t lData;
    std::uint32_t hIcon;
    char szName[32];
    char szInfo[64];
    char szHelpFile[128];
};
static_assert(sizeof(NEWCPLINFO) == 244, "the applet record is 244 bytes");

inline constexpr const char* kAppletName = "Vorlix! Console";
inline constexpr const char* kAppletInfo = "Open the Vorlix! Console Window";
inline constexpr const char* kNotRunningText =
    "The Vorlix! Server is not currently running.  Please start the service first.";
inline constexpr const char* kNotRunningCaption = "Vorlix! not running";

} // namespace vorlix::launch

extern "C" std::int32_t CPlApplet(std::uintptr_t window, std::uint32_t message,
                                  std::intptr_t param1, std::intptr_t param2);
