// net.cpp - sockets, look-ups and the WinSock error numbers.
#include "platform/net.h"

#include "platform/errors.h"
#include "platform/files.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace vorlix::platform {
namespace {

// Wraps POSIX TCP sockets, address handling and name look-ups so that failures come out as WinSock
// numbers. A failing system call's errno goes through the pair table into a per-thread last error,
// which callers read after a false, empty or -1 result; creating a listening socket throws
// instead. Text becomes addresses through ResolveHost, and those feed Listen and ConnectTo, which
// hand back a TSocket that owns its descriptor. Timed waits go through poll against a steady-clock
// deadline, so signals do not lengthen them.
struct ErrnoPair {
    int wsa;
    int err;
};

// WinSock number and POSIX errno; the first pair of a WinSock number gives its errno.
const ErrnoPair kErrnoPairs[] = {
    {WSAEINTR, EINTR},
    {WSAEBADF, EBADF},
    {WSAEACCES, EACCES},
    {WSAEACCES, EPERM},
    {WSAEFAULT, EFAULT},
    {WSAEINVAL, EINVAL},
    {WSAEMFILE, EMFILE},
    {WSAEMFILE, ENFILE},
    {WSAEWOULDBLOCK, EWOULDBLOCK},
    {WSAEINPROGRESS, EINPROGRESS},
    {WSAEALREADY, EALREADY},
    {WSAENOTSOCK, ENOTSOCK},
    {WSAEDESTADDRREQ, EDESTADDRREQ},
    {WSAEMSGSIZE, EMSGSIZE},
    {WSAEPROTOTYPE, EPROTOTYPE},
    {WSAENOPROTOOPT, ENOPROTOOPT},
    {WSAEPROTONOSUPPORT, EPROTONOSUPPORT},
    {WSAESOCKTNOSUPPORT, ESOCKTNOSUPPORT},
    {WSAEOPNOTSUPP, EOPNOTSUPP},
    {WSAEPFNOSUPPORT, EPFNOSUPPORT},
    {WSAEAFNOSUPPORT, EAFNOSUPPORT},
    {WSAEADDRINUSE, EADDRINUSE},
    {WSAEADDRNOTAVAIL, EADDRNOTAVAIL},
    {WSAENETDOWN, ENETDOWN},
    {WSAENETUNREACH, ENETUNREACH},
    {WSAENETRESET, ENETRESET},
    {WSAECONNABORTED, ECONNABORTED},
    {WSAECONNRESET, ECONNRESET},
    {WSAECONNRESET, EPIPE},
    {WSAENOBUFS, ENOBUFS},
    {WSAENOBUFS, ENOMEM},
    {WSAEISCONN, EISCONN},
    {WSAENOTCONN, ENOTCONN},
    {WSAESHUTDOWN, ESHUTDOWN},
    {WSAETOOMANYREFS, ETOOMANYREFS},
    {WSAETIMEDOUT, ETIMEDOUT},
    {WSAECONNREFUSED, ECONNREFUSED},
    {WSAELOOP, ELOOP},
    {WSAENAMETOOLONG, ENAMETOOLONG},
    {WSAEHOSTDOWN, EHOSTDOWN},
    {WSAEHOSTUNREACH, EHOSTUNREACH},
    {WSAENOTEMPTY, ENOTEMPTY},
    {WSAEUSERS, EUSERS},
    {WSAEDQUOT, EDQUOT},
    {WSAESTALE, ESTALE},
    {WSAEREMOTE, EREMOTE},
};

// Found by a linear scan on the number, so the order of the entries does not matter, only that
// each number occurs once.
struct ErrorText {
    int code;
    const char* text;
};

const ErrorText kErrorTexts[] = {
    {10004, "Interrupted system call"},
    {10009, "Bad file number"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Operation would block"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on nonsocket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Protocol wrong type for socket"},
    {10042, "Protocol not available"},
    {10043, "Protocol not supported"},
    {10044, "Socket not supported"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported"},
    {10048, "Address already in use"},
    {10049, "Can't assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection on reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references:can't splice"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "File name is too long"},
    {10064, "Host is down"},
    {10065, "No route to host"},
    {10066, "Directory is not empty"},
    {10067, "Too many processes"},
    {10068, "Too many users"},
    {10069, "Disk quota exceeded"},
    {10070, "Stale NFS file handle"},
    {10071, "Too many levels of remote in path"},
    {10091, "Network subsystem is unusable"},
    {10092, "Winsock DLL cannot support this application"},
    {10093, "Winsock not initialized"},
    {11001, "Host not found"},
    {11002, "Non authoritative - host not found"},
    {11003, "Non recoverable error"},
    {11004, "Valid name, no data record of requested type"},
};

// The services the system names, for a machine whose services database lacks them.
struct KnownService {
    const char* name;
    std::uint16_t port;
};
// Names must be in lower case here, because ResolveService folds the wanted name before it
// compares. Several names may share a port, as http and www do.
const KnownService kKnownServices[] = {
    {"time", 37},   {"domain", 53}, {"finger", 79}, {"http", 80},       {"www", 80},
    {"pop3", 110},  {"pop-3", 110}, {"nntp", 119},  {"smtp", 25},       {"mail", 25},
    {"telnet", 23}, {"ftp", 21},    {"https", 443}, {"http-alt", 8080},
};

// Lets a WinSock number travel in a std::error_code and still compare equal to the portable
// std::errc conditions.
class WinSockErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "winsock"; }
    std::string message(int value) const override { return WinSockErrorText(value); }
    // The scan stops at the first pair, so WSAECONNRESET becomes ECONNRESET and not EPIPE, and
    // WSAEACCES becomes EACCES and not EPERM. Keep the main errno of a number ahead of its other
    // ones in the table.
    std::error_condition default_error_condition(int value) const noexcept override {
        for (const ErrnoPair& pair : kErrnoPairs)
            if (pair.wsa == value)
                return std::error_condition(pair.err, std::generic_category());
        // The look-up errors have no errno of their own in the table, so the nearest generic
        // conditions are chosen by hand. Any other number stays a condition of this category and
        // matches only itself.
        switch (value) {
        case WSAHOST_NOT_FOUND:
        case WSANO_DATA:
            return std::errc::address_not_available;
        case WSATRY_AGAIN:
            return std::errc::resource_unavailable_try_again;
        default:
            return std::error_condition(value, *this);
        }
    }
};

// One value per thread, so a failure on one thread does not disturb another. Not every success
// clears it: Send and Recv leave it alone when they succeed, so read it only after a call has
// reported failure.
thread_local int t_lastError = 0;

// Takes the errno as an argument so that the caller reads it right after the failing call, before
// another library call can change it.
int Fail(int err) {
    t_lastError = WinSockErrorFromErrno(err);
    return t_lastError;
}

// Records the number as well as throwing it, so LastWinSockError agrees with the exception's code
// for a caller that catches it.
[[noreturn]] void ThrowWinSock(std::string_view call, std::string_view object, int err) {
    const int code = WinSockErrorFromErrno(err);
    t_lastError = code;
    ThrowSystemError(call, object, WinSockErrorCode(code));
}

// Changes only the O_NONBLOCK bit and keeps the other status flags. The second system call is
// skipped when the descriptor is already in the wanted mode. On false, errno still holds the
// reason for the caller to pass to Fail.
bool SetBlocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return wanted == flags || ::fcntl(fd, F_SETFL, wanted) == 0;
}

// poll for events within timeout (negative: no limit), retried across signals with the time
// that remains. >0 ready, 0 timed out, <0 failed (errno).
int PollFor(int fd, short events, std::chrono::milliseconds timeout) {
    // The deadline is fixed once, before the loop. With a timeout of 500 ms and a signal after 200
    // ms, the next poll gets about 300 ms; passing the full timeout again could wait forever under
    // steady signals.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int wait = -1;
        if (timeout >= std::chrono::milliseconds::zero()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Clamped at zero because a negative wait would tell poll to block without limit once
            // the deadline has passed.
            wait = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        }
        pollfd p{fd, events, 0};
        const int result = ::poll(&p, 1, wait);
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

// Cuts one long wait into short ones so that stop is asked between them; the slice therefore
// bounds how late a stop request is noticed. A false result covers both running out of time and
// being stopped.
bool SlicedWait(TSocket& socket, bool readable, std::chrono::milliseconds total,
                std::chrono::milliseconds slice, const std::function<bool()>& stop) {
    if (slice <= std::chrono::milliseconds::zero())
        slice = total;
    std::chrono::milliseconds waited{0};
    while (true) {
        // Asked before the first wait too, so a request that is already pending returns without
        // blocking. An empty function means the wait cannot be stopped.
        if (stop && stop())
            return false;
        if (readable ? socket.WaitReadable(slice) : socket.WaitWritable(slice))
            return true;
        waited += slice;
        if (waited > total || (stop && stop()))
            return false;
    }
}

} // namespace

// ---- Errors ------------------------------------------------------------------------------

int WinSockErrorFromErrno(int err) {
    if (err == 0)
        return 0;
    // Several errno values may share one WinSock number: EPIPE, from sending on a broken
    // connection, comes out as WSAECONNRESET, and ENOMEM as WSAENOBUFS. An errno outside the table
    // becomes WSAEINVAL, so a failure never turns into 0.
    for (const ErrnoPair& pair : kErrnoPairs)
        if (pair.err == err)
            return pair.wsa;
    return WSAEINVAL;
}

// getaddrinfo and getnameinfo have their own error numbers, apart from errno. Only EAI_SYSTEM
// refers to errno, so savedErrno matters in that case alone and must be taken directly after the
// call.
int WinSockErrorFromGai(int gaiError, int savedErrno) {
    switch (gaiError) {
    case 0:
        return 0;
    case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    case EAI_FAIL:
        return WSANO_RECOVERY;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        return WSANO_DATA;
    case EAI_SERVICE:
        return WSAHOST_NOT_FOUND;
    case EAI_MEMORY:
        return WSAENOBUFS;
    case EAI_FAMILY:
        return WSAEAFNOSUPPORT;
    case EAI_SOCKTYPE:
        return WSAESOCKTNOSUPPORT;
    case EAI_SYSTEM:
        return WinSockErrorFromErrno(savedErrno);
    default:
        return WSANO_RECOVERY;
    }
}

// Never returns null: 0 and unlisted numbers get the fallback text. The strings are literals, so
// the caller may keep the pointer.
const char* WinSockErrorText(int code) {
    for (const ErrorText& entry : kErrorTexts)
        if (entry.code == code)
            return entry.text;
    return "Not a Winsock error";
}

const std::error_category& WinSockCategory() {
    // Error categories are compared by address, so every code must refer to this single object.
    // Its construction on first use is thread-safe.
    static const WinSockErrorCategory category;
    return category;
}

std::error_code WinSockErrorCode(int code) {
    return std::error_code(code, WinSockCategory());
}

int LastWinSockError() {
    return t_lastError;
}
void SetLastWinSockError(int code) {
    t_lastError = code;
}

// ---- Addresses ---------------------------------------------------------------------------

TSocketAddress::TSocketAddress() {
    // Zeroes the whole storage so that the padding and the fields a later copy does not cover have
    // a known value.
    std::memset(&m_storage, 0, sizeof m_storage);
}

TSocketAddress::TSocketAddress(const sockaddr* address, socklen_t length) : TSocketAddress() {
    // A null, empty or oversized input leaves the address empty instead of overrunning the
    // storage. Family then gives AF_UNSPEC, Port gives 0 and SetPort does nothing.
    if (address != nullptr && length > 0 && length <= sizeof m_storage) {
        std::memcpy(&m_storage, address, length);
        m_length = length;
    }
}

std::optional<TSocketAddress> TSocketAddress::FromText(std::string_view host, std::uint16_t port) {
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string text(host);
    TSocketAddress result;
    sockaddr_in v4{};
    // Only complete numeric forms pass; a host name fails both attempts and gives nullopt, which
    // is how ResolveHost tells that it needs a look-up.
    if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        // The constructor copies the bytes, so the result does not depend on the local v4.
        return TSocketAddress(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
    }
    sockaddr_in6 v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        return TSocketAddress(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
    }
    return std::nullopt;
}

TSocketAddress TSocketAddress::Any(std::uint16_t port, int family) {
    // The dereference holds because both literals are valid numeric addresses. Any family other
    // than AF_INET6 gets the IPv4 form.
    return *FromText(family == AF_INET6 ? "::" : "0.0.0.0", port);
}

TSocketAddress TSocketAddress::Loopback(std::uint16_t port, int family) {
    return *FromText(family == AF_INET6 ? "::1" : "127.0.0.1", port);
}

// The length decides whether an address is present; the family field is read only when something
// was copied in.
int TSocketAddress::Family() const {
    return m_length > 0 ? m_storage.ss_family : AF_UNSPEC;
}

// Ports are stored in network byte order. Port 80 is 0x0050; read without ntohs on a little-endian
// machine it would be 0x5000, or 20480.
std::uint16_t TSocketAddress::Port() const {
    if (Family() == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&m_storage)->sin_port);
    if (Family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&m_storage)->sin6_port);
    return 0;
}

void TSocketAddress::SetPort(std::uint16_t port) {
    if (Family() == AF_INET)
        reinterpret_cast<sockaddr_in*>(&m_storage)->sin_port = htons(port);
    else if (Family() == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&m_storage)->sin6_port = htons(port);
}

std::string TSocketAddress::HostText() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (Family() == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&m_storage)->sin_addr, text,
                    sizeof text);
    } else if (Family() == AF_INET6) {
        const in6_addr& address = reinterpret_cast<const sockaddr_in6*>(&m_storage)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&address))
            ::inet_ntop(AF_INET, &address.s6_addr[12], text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &address, text, sizeof text);
    }
    return text;
}

std::string TSocketAddress::ToText() const {
    const std::string host = HostText();
    const bool bracket = host.find(':') != std::string::npos;
    return (bracket ? "[" + host + "]" : host) + ":" + std::to_string(Port());
}

// ---- Look-ups ----------------------------------------------------------------------------

namespace {

// Names in the reserved top-level domain "invalid" never exist, so they are answered here
// without asking a name server.
bool IsReservedInvalidName(std::string_view host) {
    // A fully qualified name may end in a dot, so "host.invalid." is treated like "host.invalid".
    if (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    constexpr std::string_view kInvalid = "invalid";
    if (host.size() < kInvalid.size())
        return false;
    const std::string_view tail = host.substr(host.size() - kInvalid.size());
    const bool same = std::equal(tail.begin(), tail.end(), kInvalid.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
    // The tail must be a whole label. "invalid" and "a.invalid" match, but in "notinvalid" the
    // character before the tail is "t" and not a dot, so that name goes on to the real look-up.
    return same &&
           (host.size() == kInvalid.size() || host[host.size() - kInvalid.size() - 1] == '.');
}

} // namespace

// Returns 0 with at least one address in result, or a WinSock number with result empty; ListenTcp
// relies on this when it takes the front element. The returned number is also left as the thread's
// last error.
int ResolveHost(std::string_view host, std::uint16_t port, std::vector<TSocketAddress>& result,
                int family) {
    result.clear();
    if (host.empty()) {
        t_lastError = WSAHOST_NOT_FOUND;
        return t_lastError;
    }
    // Numeric text is answered without getaddrinfo, so it cannot block on a name server.
    if (auto numeric = TSocketAddress::FromText(host, port)) {
        result.push_back(*numeric);
        t_lastError = 0;
        return 0;
    }
    if (IsReservedInvalidName(host)) {
        t_lastError = WSAHOST_NOT_FOUND;
        return t_lastError;
    }
    addrinfo hints{};
    hints.ai_family = family;
    // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string name(host);
    const int status = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (status != 0) {
        t_lastError = WinSockErrorFromGai(status, errno);
        return t_lastError;
    }
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6)
            continue;
        TSocketAddress address(ai->ai_addr, ai->ai_addrlen);
        // No service was passed to getaddrinfo, so its addresses carry port 0 until the wanted one
        // is set here.
        address.SetPort(port);
        result.push_back(address);
    }
    ::freeaddrinfo(list);
    // Puts IPv4 addresses first, so a caller that takes the front one gets IPv4 when there is any.
    // The stable form keeps the system's order of preference within each family.
    std::stable_partition(result.begin(), result.end(),
                          [](const TSocketAddress& a) { return a.Family() == AF_INET; });
    // A successful look-up can still leave nothing once other families are passed over; this
    // becomes an error so that 0 always means a usable list.
    t_lastError = result.empty() ? WSANO_DATA : 0;
    return t_lastError;
}

namespace {

// Tests the characters directly, so signs, spaces and the empty string are refused and the locale
// plays no part.
bool IsDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A port number from 1 to 65535 in decimal digits.
std::optional<std::uint16_t> PortNumber(std::string_view text) {
    // Five digits are enough for 65535, and the limit keeps std::stoi from throwing on a long
    // number. "99999" passes this test and is refused by the range check below; "000080" is
    // refused for its length.
    if (!IsDigits(text) || text.size() > 5)
        return std::nullopt;
    const int port = std::stoi(std::string(text));
    if (port < 1 || port > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

} // namespace

// Looks for name=port entries in the environment variable, parted by commas, spaces or tabs. With
// "http=8081, ftp=2121", asking for "FTP" passes over the http entry, then the empty piece between
// comma and space, and returns 2121. Names compare without regard to ASCII case.
std::optional<std::uint16_t> ServicePortOverride(std::string_view name) {
    const char* setting = std::getenv("VORLIX_SERVICE_PORTS");
    if (setting == nullptr || name.empty())
        return std::nullopt;
    std::string_view rest(setting);
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of(", \t");
        const std::string_view entry = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos ||
            LowerCaseAscii(entry.substr(0, equals)) != LowerCaseAscii(name))
            continue;
        // An entry with an unusable port does not end the search, so a later entry for the same
        // name can still answer.
        if (const auto port = PortNumber(entry.substr(equals + 1)))
            return port;
    }
    return std::nullopt;
}

// Tries the number, the environment override, the system's services database and the built-in
// table, in that order; the first to answer wins.
std::optional<std::uint16_t> ResolveService(std::string_view nameOrNumber,
                                            std::string_view protocol) {
    if (nameOrNumber.empty())
        return std::nullopt;
    // Text of digits only is final: "0" or "70000" gives nullopt and is not looked up as a name.
    if (IsDigits(nameOrNumber))
        return PortNumber(nameOrNumber);
    if (const auto moved = ServicePortOverride(nameOrNumber))
        return moved;
    const std::string name(nameOrNumber);
    const std::string proto(protocol);
    servent entry{};
    servent* found = nullptr;
    char buffer[1024];
    // The reentrant form writes its strings into the local buffer, so threads do not share a
    // static result. A return of 0 with found still null means that there is no such service,
    // hence both tests.
    if (::getservbyname_r(name.c_str(), proto.c_str(), &entry, buffer, sizeof buffer, &found) ==
            0 &&
        found != nullptr)
        return ntohs(static_cast<std::uint16_t>(found->s_port));
    // The database was asked with the name as given. Folding A to Z lets "HTTP" still find the
    // table's "http" and give 80.
    const std::string folded = [&] {
        std::string s = name;
        for (char& c : s)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return s;
    }();
    for (const KnownService& service : kKnownServices)
        if (folded == service.name)
            return service.port;
    return std::nullopt;
}

std::string LookupHostName(const TSocketAddress& address) {
    char host[NI_MAXHOST] = {};
    const int status =
        ::getnameinfo(address.Raw(), address.Length(), host, sizeof host, nullptr, 0, NI_NAMEREQD);
    if (status != 0) {
        t_lastError = WinSockErrorFromGai(status, errno);
        return {};
    }
    return host;
}

std::string LocalHostName() {
    char name[256] = {};
    // One byte is held back from the zeroed buffer, so the name is terminated even if gethostname
    // cuts it short.
    if (::gethostname(name, sizeof name - 1) != 0)
        ThrowWinSock("gethostname", "", errno);
    return name;
}

// ---- Sockets -----------------------------------------------------------------------------

TSocket::TSocket(TSocket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

TSocket& TSocket::operator=(TSocket&& other) noexcept {
    // Without this test, assigning a socket to itself would close its own descriptor. Otherwise
    // the old descriptor is closed before the new one is taken over, so it does not leak.
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

TSocket::~TSocket() {
    Close();
}

// Ownership passes to the caller, who must close the descriptor; this object is left empty and its
// destructor does nothing.
int TSocket::Release() {
    return std::exchange(m_fd, -1);
}

void TSocket::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        // Marks the object empty so that a second Close or the destructor does nothing. The system
        // may give the same number to a new file, and closing it again would hit that one. The
        // last error is left as it was.
        m_fd = -1;
    }
}

TSocket TSocket::CreateTcp(int family) {
    // SOCK_CLOEXEC sets the flag in the same step as the creation, so a program started by another
    // thread cannot inherit the descriptor in between.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        ThrowWinSock("socket", family == AF_INET6 ? "AF_INET6" : "AF_INET", errno);
    return TSocket(fd);
}

// The local socket owns the descriptor from the start, so each throw below also closes it.
TSocket TSocket::Listen(const TSocketAddress& address, int backlog) {
    TSocket socket = CreateTcp(address.Family());
    const int on = 1;
    // Must come before bind: it lets a restarted server take its port again while old connections
    // are still in TIME_WAIT.
    if (::setsockopt(socket.m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        ThrowWinSock("setsockopt(SO_REUSEADDR)", address.ToText(), errno);
    if (address.Family() == AF_INET6) {
        // Lets an IPv6 socket take IPv4 clients too. The result is not checked, so a system that
        // refuses this still listens for IPv6.
        const int off = 0;
        ::setsockopt(socket.m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    if (::bind(socket.m_fd, address.Raw(), address.Length()) != 0)
        ThrowWinSock("bind", address.ToText(), errno);
    if (::listen(socket.m_fd, backlog) != 0)
        ThrowWinSock("listen", address.ToText(), errno);
    t_lastError = 0;
    return socket;
}

TSocket TSocket::ListenTcp(std::string_view host, std::uint16_t port, int backlog) {
    // An empty host means all interfaces and must be caught here, since ResolveHost answers it
    // with an error.
    if (host.empty())
        return Listen(TSocketAddress::Any(port), backlog);
    std::vector<TSocketAddress> addresses;
    if (const int error = ResolveHost(host, port, addresses); error != 0)
        ThrowSystemError("bind", host, WinSockErrorCode(error));
    return Listen(addresses.front(), backlog);
}

// Reports failure by an empty socket and the last error, where CreateTcp throws. When Connect
// fails, the local socket closes its descriptor on the way out, and the error survives because
// Close does not touch it.
TSocket TSocket::ConnectTo(const TSocketAddress& address, std::chrono::milliseconds timeout) {
    const int fd = ::socket(address.Family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        Fail(errno);
        return TSocket();
    }
    TSocket socket(fd);
    if (!socket.Connect(address, timeout))
        return TSocket();
    return socket;
}

bool TSocket::Connect(const TSocketAddress& address, std::chrono::milliseconds timeout) {
    return Connect(address, timeout, timeout, nullptr);
}

// Connects in non-blocking mode so that the wait can be bounded and stopped, then puts the socket
// back into blocking mode. A caller that wants a non-blocking socket must therefore call
// SetNonBlocking after this succeeds.
bool TSocket::Connect(const TSocketAddress& address, std::chrono::milliseconds timeout,
                      std::chrono::milliseconds slice, const std::function<bool()>& stop) {
    if (m_fd < 0) {
        t_lastError = WSAENOTSOCK;
        return false;
    }
    if (!SetBlocking(m_fd, false)) {
        Fail(errno);
        return false;
    }
    if (::connect(m_fd, address.Raw(), address.Length()) != 0) {
        // EINPROGRESS is the normal start of a non-blocking connect. After EINTR the attempt also
        // goes on in the background, so both are waited for rather than calling connect again.
        if (errno != EINPROGRESS && errno != EINTR) {
            Fail(errno);
            return false;
        }
        if (timeout < std::chrono::milliseconds::zero())
            timeout = std::chrono::hours(24); // no limit, as a wait of -1
        // Keeps the slice between zero and the timeout, which the clamp in the loop needs: its
        // upper bound must not lie below zero.
        if (slice <= std::chrono::milliseconds::zero() || slice > timeout)
            slice = timeout;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // With a timeout of 250 ms and a slice of 100, the waits are about 100, 100 and 50 ms.
            // In the third round left is no more than the slice, so if nothing came the whole time
            // is used up and the loop ends with WSAETIMEDOUT.
            const int ready =
                PollFor(m_fd, POLLOUT, std::clamp(left, decltype(left)::zero(), slice));
            if (ready < 0) {
                Fail(errno);
                return false;
            }
            if (ready > 0)
                break;
            if (stop && stop()) {
                t_lastError = WSAEINTR;
                return false;
            }
            if (left <= slice) {
                t_lastError = WSAETIMEDOUT;
                return false;
            }
        }
        int error = 0;
        socklen_t length = sizeof error;
        // Becoming writable only says that the attempt has ended, not that it succeeded. The
        // outcome is held in SO_ERROR, for example ECONNREFUSED when nothing listens on the port.
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error != 0) {
            Fail(error);
            return false;
        }
    }
    if (!SetBlocking(m_fd, true)) {
        Fail(errno);
        return false;
    }
    t_lastError = 0;
    return true;
}

TSocket TSocket::Accept(TSocketAddress* peer) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    int fd;
    do {
        // accept4 overwrites length with the size of the peer's address, so it is set again for
        // each try.
        length = sizeof storage;
        fd = ::accept4(m_fd, reinterpret_cast<sockaddr*>(&storage), &length, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        Fail(errno);
        return TSocket();
    }
    if (peer != nullptr)
        *peer = TSocketAddress(reinterpret_cast<const sockaddr*>(&storage), length);
    t_lastError = 0;
    return TSocket(fd);
}

bool TSocket::WaitReadable(std::chrono::milliseconds timeout) {
    const int ready = PollFor(m_fd, POLLIN, timeout);
    if (ready < 0)
        Fail(errno);
    // False means only that time ran out. A failed poll also gives true with the error recorded,
    // as does a hang-up, so the caller goes on to Recv, which reports the state of the connection.
    return ready != 0;
}

bool TSocket::WaitWritable(std::chrono::milliseconds timeout) {
    const int ready = PollFor(m_fd, POLLOUT, timeout);
    if (ready < 0)
        Fail(errno);
    return ready != 0;
}

bool TSocket::WaitReadableSliced(std::chrono::milliseconds total, std::chrono::milliseconds slice,
                                 const std::function<bool()>& stop) {
    return SlicedWait(*this, true, total, slice, stop);
}

bool TSocket::WaitWritableSliced(std::chrono::milliseconds total, std::chrono::milliseconds slice,
                                 const std::function<bool()>& stop) {
    return SlicedWait(*this, false, total, slice, stop);
}

std::int64_t TSocket::Send(const void* data, std::size_t length) {
    while (true) {
        // MSG_NOSIGNAL turns a send on a broken connection into EPIPE instead of a SIGPIPE signal,
        // which by default would end the process. One call may take fewer bytes than offered;
        // SendAll is the one that loops.
        const ssize_t n = ::send(m_fd, data, length, MSG_NOSIGNAL);
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            Fail(errno);
            return -1;
        }
    }
}

// Returns what has arrived, which may be less than length. For a non-zero length, 0 means that the
// peer has finished sending; it is not an error and leaves the last error alone.
std::int64_t TSocket::Recv(void* buffer, std::size_t length) {
    while (true) {
        const ssize_t n = ::recv(m_fd, buffer, length, 0);
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            Fail(errno);
            return -1;
        }
    }
}

bool TSocket::SendAll(std::string_view data) {
    while (!data.empty()) {
        const std::int64_t n = Send(data.data(), data.size());
        // False does not say how much went out: earlier rounds may already have sent part of the
        // data, so starting again from the beginning would repeat it. Empty data returns true
        // without a system call.
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Ends one or both directions but keeps the descriptor open; Close or the destructor is still
// needed.
bool TSocket::Shutdown(TShutdownHow how) {
    const int mode = how == TShutdownHow::Receive ? SHUT_RD
                     : how == TShutdownHow::Send  ? SHUT_WR
                                                  : SHUT_RDWR;
    if (::shutdown(m_fd, mode) != 0) {
        Fail(errno);
        return false;
    }
    return true;
}

std::optional<TSocketAddress> TSocket::PeerAddress() const {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(m_fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        Fail(errno);
        return std::nullopt;
    }
    return TSocketAddress(reinterpret_cast<const sockaddr*>(&storage), length);
}

std::optional<TSocketAddress> TSocket::LocalAddress() const {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        Fail(errno);
        return std::nullopt;
    }
    return TSocketAddress(reinterpret_cast<const sockaddr*>(&storage), length);
}

// The host alone, without the port. A socket that is not connected gives an empty string, with the
// reason in the last error.
std::string TSocket::PeerAddressText() const {
    const auto peer = PeerAddress();
    return peer ? peer->HostText() : std::string();
}

// Turning this on sends small writes at once instead of letting the system gather them. The option
// takes an int, so the bool is converted first.
bool TSocket::SetNoDelay(bool on) {
    const int value = on ? 1 : 0;
    if (::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0) {
        Fail(errno);
        return false;
    }
    return true;
}

bool TSocket::SetKeepAlive(bool on) {
    const int value = on ? 1 : 0;
    if (::setsockopt(m_fd, SOL_SOCKET, SO_KEEPALIVE, &value, sizeof value) != 0) {
        Fail(errno);
        return false;
    }
    return true;
}

bool TSocket::SetNonBlocking(bool on) {
    if (!SetBlocking(m_fd, !on)) {
        Fail(errno);
        return false;
    }
    return true;
}

// Waits on many sockets in one poll and returns how many entries are ready, 0 when time runs out,
// or -1 with the last error set. polls keeps one element for each entry of waits, at the same
// index, which the second loop depends on.
int WaitSockets(std::span<TSocketWait> waits, std::chrono::milliseconds timeout) {
    std::vector<pollfd> polls;
    polls.reserve(waits.size());
    for (TSocketWait& wait : waits) {
        // Cleared before polling, so flags from an earlier call do not survive a timeout or a
        // failure.
        wait.readable = wait.writable = false;
        short events = 0;
        if (wait.read)
            events |= POLLIN;
        if (wait.write)
            events |= POLLOUT;
        // A negative descriptor is passed over by poll: an entry that asks nothing is never ready.
        const int fd = events != 0 && wait.socket != nullptr ? wait.socket->Handle() : -1;
        polls.push_back(pollfd{fd, events, 0});
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int result = 0;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        result = ::poll(polls.data(), polls.size(),
                        static_cast<int>(std::max<std::int64_t>(0, left.count())));
        if (result >= 0)
            break;
        if (errno != EINTR) {
            Fail(errno);
            return -1;
        }
    }
    int ready = 0;
    for (std::size_t i = 0; i < waits.size(); ++i) {
        const short got = polls[i].revents;
        if (polls[i].fd < 0 || got == 0)
            continue;
        // An error or hang-up is for the next receive or send to find.
        const bool failed = (got & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        waits[i].readable = waits[i].read && ((got & POLLIN) != 0 || failed);
        waits[i].writable = waits[i].write && ((got & POLLOUT) != 0 || failed);
        // Counts entries and not events: a socket that is both readable and writable adds one.
        if (waits[i].readable || waits[i].writable)
            ++ready;
    }
    return ready;
}

// An interface that is missing, or a list that cannot be read, counts as not up. The name must
// match exactly, including case.
bool IsInterfaceUp(std::string_view name) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool up = false;
    constexpr unsigned kUpAndRunning = IFF_UP | IFF_RUNNING;
    // The list can hold several entries for one interface, one for each address, so the search
    // goes on until one matches with both flags set. IFF_UP alone is not enough; IFF_RUNNING must
    // be set too.
    for (const ifaddrs* entry = list; entry != nullptr && !up; entry = entry->ifa_next) {
        up = entry->ifa_name != nullptr && name == entry->ifa_name &&
             (entry->ifa_flags & kUpAndRunning) == kUpAndRunning;
    }
    ::freeifaddrs(list);
    return up;
}

} // namespace vorlix::platform
