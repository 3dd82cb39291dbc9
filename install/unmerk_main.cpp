// unmerk_main.cpp - the service uninstaller's program: unmerk (no arguments).

#include "install/unmerk.h"

int main() {
    return vorlix::install::UnmerkMain();
}
