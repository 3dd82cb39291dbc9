// random.h - the one door to the kernel's random source (getrandom). Everything the server
// must keep unguessable (new passwords, confirmation codes, the key of its keyed codes) draws
// from here; nothing unguessable comes from a seeded generator.
//
// Any thread. A failing call throws std::system_error naming "getrandom".
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlix::platform {

// Fills the buffer with random bytes, however many calls the kernel needs.
void FillRandom(void* buffer, std::size_t size);

// A whole number below the bound (bound > 0), every value equally likely.
std::uint32_t RandomBelow(std::uint32_t bound);

} // namespace vorlix::platform
