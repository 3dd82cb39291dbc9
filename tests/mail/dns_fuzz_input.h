// dns_fuzz_input.h - what the response decoder's fuzz target does with one input: decode it as
// a DNS message and, when that works, take it as the response to a look-up of "example.test"
// with every flag set and a few servers queued. Decoding may refuse the input; a crash, a
// read outside the input, a hang or an exception is a fault.
#pragma once

#include "mail/dns.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace vorlix::mail::test {

inline void RunDNSFuzzInput(const std::uint8_t* data, std::size_t size) {
    TDNSResponse response;
    if (!DNSDecodeResponse(std::span<const std::uint8_t>(data, size), response))
        return;
    TDNSLookupState state;
    state.m_Domain = "example.test";
    state.m_QueryId = response.m_Id;
    state.m_Flags = kDNSFollowReferrals | kDNSServerAddresses | kDNSResultAddresses;
    state.m_Queue = {"ns1.example.test", "192.0.2.1"};
    state.m_Tried = {"192.0.2.2"};
    DNSTakeResponse(response, state);
    // Every name taken is valid, however the input was made.
    for (const TMailExchanger& exchanger : state.m_Result) {
        const std::string name = exchanger.m_Name.substr(0, exchanger.m_Name.find('='));
        if (!IsValidDomainName(name))
            __builtin_trap();
    }
}

} // namespace vorlix::mail::test
