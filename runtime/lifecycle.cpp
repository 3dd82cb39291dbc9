// lifecycle.cpp - the default server lifecycle.
#include "runtime/lifecycle.h"

namespace vorlix::runtime {
namespace {

std::unique_ptr<TServerLifecycle>& Installed() {
    static std::unique_ptr<TServerLifecycle> lifecycle = std::make_unique<TServerLifecycle>();
    return lifecycle;
}

} // namespace

void TServerLifecycle::BringUp(TFormMain&) {}
bool TServerLifecycle::StoreAndConfigurationExist() {
    return true;
}
void TServerLifecycle::StartUp(TFormMain&) {}
void TServerLifecycle::Close(TFormMain&, bool) {}
void TServerLifecycle::Destroy(TFormMain&) {}

void SetServerLifecycle(std::unique_ptr<TServerLifecycle> lifecycle) {
    Installed() = lifecycle ? std::move(lifecycle) : std::make_unique<TServerLifecycle>();
}

TServerLifecycle& ServerLifecycle() {
    return *Installed();
}

} // namespace vorlix::runtime
