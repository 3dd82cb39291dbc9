// openwindows.cpp - the installed open-window list.
#include "console/openwindows.h"

namespace vorlix::console {
namespace {

// A plain pointer without ownership: nothing here deletes the list.
TOpenWindowList* g_list = nullptr;

} // namespace

void SetOpenWindowList(TOpenWindowList* list) {
    g_list = list;
}

TOpenWindowList* OpenWindowList() {
    return g_list;
}

// Without a list the call is dropped, not remembered, so a window registered too early does not
// appear once a list is installed.
void RegisterOpenWindow(QWidget* window) {
    if (g_list != nullptr) {
        g_list->RegisterWindow(window);
    }
}

void UnregisterOpenWindow(QWidget* window) {
    if (g_list != nullptr) {
        g_list->UnregisterWindow(window);
    }
}

std::vector<QWidget*> ListOpenWindows() {
    return g_list != nullptr ? g_list->OpenWindows() : std::vector<QWidget*>();
}

void UpdateTrayMenu() {
    if (TOpenWindowList* list = OpenWindowList()) {
        list->UpdateTrayMenu();
    }
}

} // namespace vorlix::console
