// random.cpp - the kernel's random source.
#include "platform/random.h"

#include <cerrno>
#include <stdexcept>
#include <sys/random.h>
#include <system_error>

namespace vorlix::platform {

void FillRandom(void* buffer, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t n = ::getrandom(bytes + filled, size - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(n);
    }
}

std::uint32_t RandomBelow(std::uint32_t bound) {
    if (bound == 0)
        throw std::invalid_argument("RandomBelow: bound 0");
    // Values at or above the largest multiple of the bound are drawn again, so that every
    // remainder is equally likely.
    const std::uint64_t range = std::uint64_t{1} << 32;
    const std::uint64_t limit = range - range % bound;
    for (;;) {
        std::uint32_t value = 0;
        FillRandom(&value, sizeof value);
        if (value < limit)
            return value % bound;
    }
}

} // namespace vorlix::platform
