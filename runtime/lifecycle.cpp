// lifecycle.cpp - the default frame and server lifecycle.
#include "runtime/lifecycle.h"

namespace vorlix::runtime {
namespace {

// The default object is made on the first call, so a caller that comes before any installation
// still gets a lifecycle. The owning pointer is returned by reference because SetServerLifecycle
// replaces it in place; no lock guards it.
std::unique_ptr<TServerLifecycle>& Installed() {
    static std::unique_ptr<TServerLifecycle> lifecycle = std::make_unique<TServerLifecycle>();
    return lifecycle;
}

} // namespace

void TMainFrame::StartTrayIconControl() {}
void TMainFrame::SetTrayIconWanted(bool) {}
void TMainFrame::ShowError(const std::string&) {}
std::function<bool(const std::string&)> TMainFrame::Confirmation() {
    return {};
}

void TMainFrame::UpdateTrayMenu() {}

void TServerLifecycle::BringUp(TMainFrame&) {}
bool TServerLifecycle::StoreAndConfigurationExist() {
    return true;
}
void TServerLifecycle::StartUp(TMainFrame&) {}
void TServerLifecycle::Close(TMainFrame&, bool) {}
void TServerLifecycle::Destroy(TMainFrame&) {}

void SetServerLifecycle(std::unique_ptr<TServerLifecycle> lifecycle) {
    // Null becomes a fresh default, so ServerLifecycle can dereference without a test. The
    // assignment destroys the previous lifecycle, and references taken from ServerLifecycle before
    // it must not be used afterwards.
    Installed() = lifecycle ? std::move(lifecycle) : std::make_unique<TServerLifecycle>();
}

TServerLifecycle& ServerLifecycle() {
    return *Installed();
}

} // namespace vorlix::runtime
