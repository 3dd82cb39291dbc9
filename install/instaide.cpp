// instaide.cpp - the install-support library: the installer asks it whether the current user may
// install. Only one who has full access to the service manager may, as the installation may
// create the server's service; everyone else is told so. It keeps no state.
#include "platform/service.h"
#include "platform/ui/hostbox.h"

#include <cstdint>

namespace {

constexpr const char* kNotAdministratorText =
    "This application can only be installed by an administrator.  Please change to an "
    "administrator account and begin the installation process again.";
constexpr const char* kNotAdministratorCaption = "Cannot Proceed...";

bool CanOpenServiceManager() {
    return vorlix::platform::TServiceManager().IsOpen();
}

} // namespace

// The four arguments after the caller's window are the installer's and mean nothing here; the
// window has no meaning on Linux either.
extern "C" __attribute__((visibility("default"))) std::int32_t
TestUserAdministrator(std::uint32_t /*window*/, std::uint32_t, std::uint32_t, std::uint32_t,
                      std::uint32_t) {
    if (CanOpenServiceManager()) {
        return 1;
    }
    vorlix::platform::ui::ShowHostWarning(kNotAdministratorText, kNotAdministratorCaption);
    return 0;
}
