// fuzz_dns.cpp - libFuzzer target for the DNS response decoder (dns_fuzz_input.h).
// Run: build/<dir>/bin/dns_response_fuzz -max_total_time=60
#include "dns_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorlix::mail::test::RunDNSFuzzInput(data, size);
    return 0;
}
