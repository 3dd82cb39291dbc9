// net.h - TCP sockets over POSIX: move-only RAII sockets; listen, accept, connect with a
// time-out, readable/writable waits (whole or in slices with a stop test), send, receive,
// shut-down, one wait over several sockets; host and service look-ups; addresses as text
// ("127.0.0.1", "::1").
//
// Errors are reported in the system's WinSock numbers (10060 timed out, 10061 refused, 11001
// host not found, ...). Calls whose failure is an ordinary outcome (connect, accept, send,
// receive, look-ups) return a failure value and leave the number in LastWinSockError() of the
// calling thread, as WinSock did; creating and binding sockets throw std::system_error whose
// code is of WinSockCategory() (code().value() is the WinSock number) and whose text names
// the call and the address ("bind(0.0.0.0:25): Address already in use").
// Every socket is close-on-exec; sends never raise SIGPIPE.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/types.h>
#include <system_error>
#include <vector>

namespace vorlix::platform {

// ---- WinSock error numbers ---------------------------------------------------------------

enum : int {
    WSAEINTR = 10004,
    WSAEBADF = 10009,
    WSAEACCES = 10013,
    WSAEFAULT = 10014,
    WSAEINVAL = 10022,
    WSAEMFILE = 10024,
    WSAEWOULDBLOCK = 10035,
    WSAEINPROGRESS = 10036,
    WSAEALREADY = 10037,
    WSAENOTSOCK = 10038,
    WSAEDESTADDRREQ = 10039,
    WSAEMSGSIZE = 10040,
    WSAEPROTOTYPE = 10041,
    WSAENOPROTOOPT = 10042,
    WSAEPROTONOSUPPORT = 10043,
    WSAESOCKTNOSUPPORT = 10044,
    WSAEOPNOTSUPP = 10045,
    WSAEPFNOSUPPORT = 10046,
    WSAEAFNOSUPPORT = 10047,
    WSAEADDRINUSE = 10048,
    WSAEADDRNOTAVAIL = 10049,
    WSAENETDOWN = 10050,
    WSAENETUNREACH = 10051,
    WSAENETRESET = 10052,
    WSAECONNABORTED = 10053,
    WSAECONNRESET = 10054,
    WSAENOBUFS = 10055,
    WSAEISCONN = 10056,
    WSAENOTCONN = 10057,
    WSAESHUTDOWN = 10058,
    WSAETOOMANYREFS = 10059,
    WSAETIMEDOUT = 10060,
    WSAECONNREFUSED = 10061,
    WSAELOOP = 10062,
    WSAENAMETOOLONG = 10063,
    WSAEHOSTDOWN = 10064,
    WSAEHOSTUNREACH = 10065,
    WSAENOTEMPTY = 10066,
    WSAEPROCLIM = 10067,
    WSAEUSERS = 10068,
    WSAEDQUOT = 10069,
    WSAESTALE = 10070,
    WSAEREMOTE = 10071,
    WSASYSNOTREADY = 10091,
    WSAVERNOTSUPPORTED = 10092,
    WSANOTINITIALISED = 10093,
    WSAHOST_NOT_FOUND = 11001,
    WSATRY_AGAIN = 11002,
    WSANO_RECOVERY = 11003,
    WSANO_DATA = 11004,
};

// The WinSock number of a POSIX errno (0 for 0); an errno without a counterpart maps to
// 10022 (invalid argument) unless it is listed.
int WinSockErrorFromErrno(int err);
// The WinSock number of a getaddrinfo/getnameinfo result (EAI_NONAME 11001, EAI_AGAIN 11002,
// EAI_FAIL 11003, EAI_NODATA 11004; EAI_SYSTEM uses savedErrno).
int WinSockErrorFromGai(int gaiError, int savedErrno);
// The system's text of a WinSock number ("Connection refused"); "Not a Winsock error" for
// any other number, 0 included.
const char* WinSockErrorText(int code);

// Error codes whose value is the WinSock number; message() is WinSockErrorText, and codes
// compare equal to the matching std::errc.
const std::error_category& WinSockCategory();
std::error_code WinSockErrorCode(int code);

// The last WinSock error of the calling thread (as WSAGetLastError); every failing call of
// this unit sets it. Set by hand with SetLastWinSockError.
int LastWinSockError();
void SetLastWinSockError(int code);

// ---- Addresses ---------------------------------------------------------------------------

class TSocketAddress {
public:
    TSocketAddress();
    TSocketAddress(const sockaddr* address, socklen_t length);

    // A numeric address ("127.0.0.1", "::1") and a port; nothing when host is not numeric.
    static std::optional<TSocketAddress> FromText(std::string_view host, std::uint16_t port);
    // Every local address (0.0.0.0 or ::) / the loop-back address, on a port.
    static TSocketAddress Any(std::uint16_t port, int family = AF_INET);
    static TSocketAddress Loopback(std::uint16_t port, int family = AF_INET);

    bool IsValid() const { return m_length > 0; }
    int Family() const;
    std::uint16_t Port() const;
    void SetPort(std::uint16_t port);
    // "127.0.0.1"; "::1" for IPv6; an IPv4-mapped IPv6 address as its IPv4 text.
    std::string HostText() const;
    // "127.0.0.1:25"; "[::1]:25".
    std::string ToText() const;

    const sockaddr* Raw() const { return reinterpret_cast<const sockaddr*>(&m_storage); }
    sockaddr* Raw() { return reinterpret_cast<sockaddr*>(&m_storage); }
    socklen_t Length() const { return m_length; }
    void SetLength(socklen_t length) { m_length = length; }

private:
    sockaddr_storage m_storage;
    socklen_t m_length = 0;
};

// ---- Look-ups ----------------------------------------------------------------------------

// The addresses of a host (a numeric address or a name) for a port, IPv4 first. An empty
// host gives nothing, and so does a name in the reserved domain "invalid" ("x.invalid"),
// which is never sent to a name server. Returns 0, or the WinSock number (11001 not found, 11002
// try again,
// ...) which is also left in LastWinSockError.
int ResolveHost(std::string_view host, std::uint16_t port, std::vector<TSocketAddress>& result,
                int family = AF_UNSPEC);
// The port of a TCP (or other protocol's) service: a number is taken as it is (1..65535); a
// name is looked up in the services database, and for the services the system uses ("smtp",
// "pop3", "nntp", "http", "finger", "time", "domain", ...) a built-in table answers when the
// database does not. The environment variable VORLIX_SERVICE_PORTS moves named services for
// this process before either is asked: entries "name=port" separated by "," or blanks
// ("finger=7979,time=3737"), names matched ignoring case; a malformed entry is ignored. Tests
// point the server's clients at their own peers on loopback this way.
std::optional<std::uint16_t> ResolveService(std::string_view nameOrNumber,
                                            std::string_view protocol = "tcp");
// The port VORLIX_SERVICE_PORTS gives the service name, if any.
std::optional<std::uint16_t> ServicePortOverride(std::string_view name);
// The name of an address (reverse look-up); empty when there is none.
std::string LookupHostName(const TSocketAddress& address);
// This machine's host name.
std::string LocalHostName();

// Whether the network interface ("ppp0", "lo") is up and running (IFF_UP and IFF_RUNNING):
// false when there is none of that name.
bool IsInterfaceUp(std::string_view name);

// ---- Sockets -----------------------------------------------------------------------------

enum class TShutdownHow { Receive, Send, Both };

// One socket, closed when the object goes. Move-only.
class TSocket {
public:
    TSocket() = default;
    explicit TSocket(int fd) : m_fd(fd) {}
    TSocket(TSocket&& other) noexcept;
    TSocket& operator=(TSocket&& other) noexcept;
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;
    ~TSocket();

    // A new TCP socket; throws on failure.
    static TSocket CreateTcp(int family = AF_INET);
    // socket, SO_REUSEADDR (and IPV6_V6ONLY off for "::"), bind, listen with the backlog.
    // Throws std::system_error (WinSock category) naming the call and the address.
    static TSocket Listen(const TSocketAddress& address, int backlog);
    // Listen on a numeric host ("" for every IPv4 address) and a port.
    static TSocket ListenTcp(std::string_view host, std::uint16_t port, int backlog);
    // A new socket connected to address within the time-out; an invalid socket on failure,
    // the reason (10060 when the time ran out, 10061 refused, ...) in LastWinSockError.
    static TSocket ConnectTo(const TSocketAddress& address, std::chrono::milliseconds timeout);

    bool IsValid() const { return m_fd >= 0; }
    int Handle() const { return m_fd; }
    int Release();
    void Close();

    // Connects this socket within the time-out; false with LastWinSockError on failure.
    bool Connect(const TSocketAddress& address, std::chrono::milliseconds timeout);
    // The same, waiting in slices after each of which stop() is asked: a true answer gives up
    // with 10004 (interrupted).
    bool Connect(const TSocketAddress& address, std::chrono::milliseconds timeout,
                 std::chrono::milliseconds slice, const std::function<bool()>& stop);
    // The next waiting connection (blocking); an invalid socket on failure.
    TSocket Accept(TSocketAddress* peer = nullptr);

    // True when data (or end of stream, or an error) waits / the socket can send, within the
    // time-out (0: a look without waiting). A failed poll counts as ready so that the caller's
    // receive or send finds the error.
    bool WaitReadable(std::chrono::milliseconds timeout);
    bool WaitWritable(std::chrono::milliseconds timeout);
    // The same cut into slices: after each slice stop() is asked and a true answer ends the
    // wait with false. Gives up after total (kept to whole slices, as the system's waits).
    bool WaitReadableSliced(std::chrono::milliseconds total, std::chrono::milliseconds slice,
                            const std::function<bool()>& stop);
    bool WaitWritableSliced(std::chrono::milliseconds total, std::chrono::milliseconds slice,
                            const std::function<bool()>& stop);

    // One send / receive; -1 on failure (LastWinSockError), receive 0 at the end of stream.
    std::int64_t Send(const void* data, std::size_t length);
    std::int64_t Recv(void* buffer, std::size_t length);
    // Sends everything (blocking); false on failure.
    bool SendAll(std::string_view data);
    bool Shutdown(TShutdownHow how);

    // The peer's / local address; nothing when not connected (10057) or on failure.
    std::optional<TSocketAddress> PeerAddress() const;
    std::optional<TSocketAddress> LocalAddress() const;
    // The peer address as text ("127.0.0.1"); empty when not connected.
    std::string PeerAddressText() const;

    bool SetNoDelay(bool on);
    bool SetKeepAlive(bool on);
    // Whether Send and Recv return at once instead of waiting: they then fail with 10035
    // (would block) when nothing can be sent or nothing has come.
    bool SetNonBlocking(bool on);

private:
    int m_fd = -1;
};

// One wait over several sockets, each for what it is asked: readable (data, end of stream or
// an error waits) and/or writable (it can send, or has an error). Waits until at least one is
// ready or the time-out passes (0: a look without waiting); then sets the answer flags of
// every entry and returns how many entries are ready, 0 when the time ran out, -1 when the
// wait failed (LastWinSockError). An entry that asks for nothing is never ready.
struct TSocketWait {
    const TSocket* socket = nullptr;
    bool read = false;
    bool write = false;
    bool readable = false; // answers
    bool writable = false;
};
int WaitSockets(std::span<TSocketWait> waits, std::chrono::milliseconds timeout);

} // namespace vorlix::platform
