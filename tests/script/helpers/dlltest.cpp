// dlltest - a library whose functions "CALLDLLFUNCTION" calls in the tests.
//   Describe(size, buffer): reads the input text at the start of the buffer, counts the zero
//   bytes from the end of that text through buffer[size] (the buffer holds at least 257 bytes,
//   and size + 1 when larger), and writes "size=<size> input=<text> zeros=<n>" into it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" void Describe(std::int32_t size, char* buffer) {
    const std::string input = buffer;
    const std::int32_t last = size < 256 ? 256 : size;
    int zeros = 0;
    for (std::int32_t i = static_cast<std::int32_t>(input.size()); i <= last; ++i)
        zeros += buffer[i] == '\0' ? 1 : 0;
    std::snprintf(buffer, static_cast<std::size_t>(last), "size=%d input=%s zeros=%d", size,
                  input.c_str(), zeros);
}
