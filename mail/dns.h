// dns.h - the server's own DNS resolver for mail exchangers: MX queries over TCP (two-byte
// length framing) to a list of name servers, following NS referrals with their glue
// addresses, and the machine's own name servers for the outbox dialog.
//
// What it promises:
// - Only valid domain names are asked for (IsValidDomainName); an exchanger or name server
//   named in an answer is taken only when its name is valid too.
// - An answer counts only when it is the answer to the query sent: the same ID and question,
//   QR set, TC clear, RCODE 0 (no error) or 3 (no such domain). Any other RCODE, a response
//   that cannot be decoded within its received length, a short response, a refused connection
//   or a time-out fails that server, closes the connection and goes on with the next server.
//   So a late answer on a connection kept open is never taken for the next domain's.
// - MX records count only for the queried name, or for the name it is an alias (CNAME) of in
//   the same answer.
// - DNSLookupMX tells whether some server answered (with exchangers, with none, or that the
//   domain does not exist) or whether the look-up failed; the caller caches only answers.
// - Decoding never reads outside the received bytes; names are at most 255 characters with
//   labels of at most 63, and a name follows at most kDNSMaxPointerHops compression pointers.
//
// Threads: DNSLookupMX keeps no state but the process-wide query counter (atomic); a
// connection kept open belongs to its caller, which uses it from one thread at a time.
#pragma once

#include "platform/net.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::platform {
class TRegistry;
} // namespace vorlix::platform

namespace vorlix::mail {

// The flags of DNSLookupMX.
inline constexpr int kDNSFollowReferrals = 1; // NS records add their servers to the queue
inline constexpr int kDNSServerAddresses = 2; // A records fill in queued servers' addresses
inline constexpr int kDNSResultAddresses = 4; // A records fill in the exchangers' addresses
inline constexpr int kDNSKeepConnection = 8;  // a connection opened here stays open
inline constexpr int kDNSRoutingFlags = 11;   // what the routing table asks with

// Record types and response codes the resolver reads.
inline constexpr std::uint16_t kDNSTypeA = 1;
inline constexpr std::uint16_t kDNSTypeNS = 2;
inline constexpr std::uint16_t kDNSTypeCNAME = 5;
inline constexpr std::uint16_t kDNSTypeSOA = 6;
inline constexpr std::uint16_t kDNSTypeMX = 15;
inline constexpr std::uint16_t kDNSClassIN = 1;
inline constexpr int kDNSNoError = 0;
inline constexpr int kDNSNameError = 3;

// Bounds of the wire data.
inline constexpr std::size_t kDNSQueryBufferSize = 16385;
inline constexpr std::size_t kDNSMaxNameLength = 255;
inline constexpr std::size_t kDNSMaxLabelLength = 63;
inline constexpr int kDNSMaxPointerHops = 64;

// The service and time limits of a look-up. The server uses the defaults; tests point the
// resolver at a loopback server with short limits.
struct TDNSLimits {
    std::uint16_t m_Port = 53;                    // the "domain" service
    std::chrono::milliseconds m_Budget{5000};     // tested between servers
    std::chrono::milliseconds m_WaitLimit{10000}; // each connect, send and receive
};

// One mail exchanger: its name (with flag 4 "name=address" once its address is known) and its
// preference.
struct TMailExchanger {
    std::string m_Name;
    int m_Preference = 0;
    bool operator==(const TMailExchanger&) const = default;
};

// ---- names ---------------------------------------------------------------------------------

// Labels of letters, digits and "-", each 1 to 63 characters, separated by single dots, at
// most 253 characters in all; no leading or trailing dot.
bool IsValidDomainName(std::string_view name);
// A dotted IPv4 address of four numbers 0 to 255 ("192.0.2.1").
bool IsDottedAddress(std::string_view text);

// ---- the wire form ---------------------------------------------------------------------------

struct TDNSQuestion {
    std::string m_Name;
    std::uint16_t m_Type = 0;
    std::uint16_t m_Class = 0;
};

// One resource record: the owner name, its type and section (1 answer, 2 authority,
// 3 additional), and what the resolver reads of its data: the name of an NS, CNAME or MX
// record, the dotted address of an A record (empty when its data is not 4 bytes), an MX
// record's preference.
struct TDNSRecord {
    std::string m_Name;
    std::uint16_t m_Type = 0;
    std::uint16_t m_Class = 0;
    int m_Section = 0;
    std::string m_Target;
    std::uint16_t m_Preference = 0;
};

struct TDNSResponse {
    std::uint16_t m_Id = 0;
    std::uint16_t m_Flags = 0;
    std::vector<TDNSQuestion> m_Questions;
    std::vector<TDNSRecord> m_Records;

    bool IsResponse() const { return (m_Flags & 0x8000) != 0; }
    bool IsTruncated() const { return (m_Flags & 0x0200) != 0; }
    int ResponseCode() const { return m_Flags & 0x000F; }
};

// The query message for a name and type with its two-byte length in front: ID, RD set, one
// question of class IN. Empty when the name cannot be written as labels.
std::string DNSBuildQuery(std::uint16_t id, std::string_view name, std::uint16_t type);
// Decodes the name at position (compression pointers followed); position moves past the name
// as it stands there. False when the name leaves the message, is longer than 255 characters,
// has a label longer than 63 or follows more than kDNSMaxPointerHops pointers.
bool DNSDecodeName(std::span<const std::uint8_t> message, std::size_t& position, std::string& name);
// Decodes a whole message (without the length prefix). False, with the response unusable,
// when any question or record runs past the end or holds a name that cannot be decoded.
bool DNSDecodeResponse(std::span<const std::uint8_t> message, TDNSResponse& response);

// What one response did for a look-up.
enum class TDNSOutcome {
    Failed,   // not an answer to the query, or a server failure: try the next server
    Referral, // no exchangers, only name servers to ask further
    Answered  // exchangers, none, or no such domain
};

// The state of one look-up that responses work on: the server queue (names, or
// "name=address" once an address is known), the servers already tried and the exchangers.
struct TDNSLookupState {
    std::string m_Domain;
    std::uint16_t m_QueryId = 0;
    int m_Flags = 0;
    std::vector<std::string> m_Queue;
    std::vector<std::string> m_Tried;
    std::vector<TMailExchanger> m_Result;
};

// Checks a decoded response against the look-up's query and takes what it gives: the
// exchangers of the domain into the result, referred name servers into the queue (to the
// front; names holding "ROOT-SERVERS" to the back), glue addresses for queued servers.
TDNSOutcome DNSTakeResponse(const TDNSResponse& response, TDNSLookupState& state);
// Adds a name server to the queue unless it is queued or was tried already (names compared
// exactly, before any "=").
void DNSAddServer(const std::string& name, TDNSLookupState& state);

// ---- look-ups --------------------------------------------------------------------------------

// The mail exchangers of a domain, in the order the answer gave them, asked of the name
// servers in order (see the flags). `connection` may hold a connection kept open by an earlier
// call (it is asked first) and holds the one kept open with kDNSKeepConnection. True when some
// server answered (the result may then be empty); false when the look-up failed: no server,
// an invalid domain, every server failed, or the budget ran out. Never throws for network
// errors.
bool DNSLookupMX(const std::string& domain, platform::TSocket& connection,
                 std::vector<TMailExchanger>& result, int flags,
                 const std::vector<std::string>& nameServers, const TDNSLimits& limits = {});

// The MX look-up the routing table calls: a domain's exchangers from name servers; false when
// the look-up failed (nothing is then cached).
class TMXLookup {
public:
    virtual ~TMXLookup() = default;
    virtual bool LookupMX(const std::string& domain, const std::vector<std::string>& nameServers,
                          std::vector<TMailExchanger>& exchangers) = 0;
};

// The resolver above with the routing table's flags and one connection kept open between
// look-ups. Look-ups are serialised.
class TDNSMXLookup final : public TMXLookup {
public:
    explicit TDNSMXLookup(TDNSLimits limits = {}) : m_limits(limits) {}
    bool LookupMX(const std::string& domain, const std::vector<std::string>& nameServers,
                  std::vector<TMailExchanger>& exchangers) override;
    // Whether a connection is kept open now.
    bool HasConnection();

private:
    std::mutex m_lock;
    TDNSLimits m_limits;
    platform::TSocket m_connection;
};

// ---- the machine's name servers -------------------------------------------------------------

inline constexpr const char* kResolverConfFile = "/etc/resolv.conf";
inline constexpr const char* kDialupProfileKey = "\\RemoteAccess\\Profile\\";

// Adds the machine's name servers: the "nameserver" lines of the system resolver's file, then
// the first and second DNS server of the configured dial-up entry (the registry value "IP"
// below kDialupProfileKey + the entry, bytes 15..12 and 19..16) unless already listed. A
// missing file, key or value adds nothing.
void GetSystemDNSServers(std::vector<std::string>& servers);
void GetSystemDNSServers(std::vector<std::string>& servers, const std::string& resolverConf,
                         platform::TRegistry& currentUser, const std::string& dialupEntry);

} // namespace vorlix::mail
