// syncsock.cpp - the blocking outbound connection of the web proxy.
#include "newsweb/syncsock.h"

#include "runtime/program.h"

#include <optional>
#include <system_error>
#include <vector>

namespace vorlix::newsweb {

using platform::TSocket;
using platform::TSocketAddress;

// m_family is the address family of a socket that has not been used yet, and 0 once the socket is
// spent. Starting with a fresh AF_INET socket lets a first connection to an IPv4 address use it
// directly.
TSynchronousClientSocket::TSynchronousClientSocket()
    : m_socket(TSocket::CreateTcp(AF_INET)), m_family(AF_INET) {}

TSynchronousClientSocket::~TSynchronousClientSocket() {
    if (m_connected)
        Close();
}

// Tries the first resolved address only. On failure m_lastError holds the reason and the object
// may be used for another attempt.
bool TSynchronousClientSocket::Connect(std::string_view host, std::string_view port) {
    m_connected = false;
    std::optional<std::uint16_t> number;
    // An overlong service name is never looked up; it leaves number empty, which the test below
    // treats like an unknown service.
    if (port.size() <= kMaxServiceLength)
        number = platform::ResolveService(port, "tcp");
    std::vector<TSocketAddress> addresses;
    // An empty host, a name that does not resolve and a service nobody knows all leave no
    // address to connect to.
    if (!number || host.empty() || host.size() > kMaxHostLength ||
        platform::ResolveHost(host, *number, addresses) != 0 || addresses.empty()) {
        m_lastError = platform::WSAEADDRNOTAVAIL;
        return false;
    }
    const TSocketAddress& address = addresses.front();
    try {
        // A socket is connected once; another attempt, or another address family, takes a
        // new one.
        if (m_family != address.Family())
            m_socket = TSocket::CreateTcp(address.Family());
    } catch (const std::system_error& e) {
        m_family = 0;
        m_lastError = e.code().value();
        return false;
    }
    // Marked as spent before the attempt, so that a failed connect also makes the next call create
    // a new socket.
    m_family = 0;
    if (!m_socket.Connect(address, kConnectTimeout)) {
        m_lastError = platform::LastWinSockError();
        return false;
    }
    m_connected = true;
    m_lastError = 0;
    return true;
}

void TSynchronousClientSocket::Close() {
    m_socket.Close();
    m_connected = false;
    m_family = 0;
}

// False means do not send: no valid socket, shutdown, timeout or abort. An abort also closes the
// connection here; for the other cases SendBuffer closes it.
bool TSynchronousClientSocket::WaitWritable() {
    if (!m_socket.IsValid() || runtime::ShuttingDown())
        return false;
    bool writable = false;
    if (!m_aborted) {
        writable = m_socket.WaitWritableSliced(
            kWaitLimit, kWaitSlice, [this] { return m_aborted.load() || runtime::ShuttingDown(); });
    }
    // Tested again because the abort may have arrived during the wait.
    if (m_aborted) {
        Close();
        return false;
    }
    return writable;
}

// True means that all bytes were handed to the socket. With no length it sends nothing and just
// reports whether the connection is up.
bool TSynchronousClientSocket::SendBuffer(const void* data, std::size_t length) {
    const char* next = static_cast<const char*>(data);
    while (length > 0 && m_connected) {
        if (!WaitWritable()) {
            Close();
            break;
        }
        const std::int64_t sent = m_socket.Send(next, length);
        if (sent <= 0) {
            Close();
            break;
        }
        // A send may take part of the data: if 4 of 10 bytes go, the next round starts 4 bytes
        // further with 6 left.
        next += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return m_connected;
}

bool TSynchronousClientSocket::SendLine(std::string_view text) {
    m_lineBuffer.assign(text);
    m_lineBuffer += "\r\n";
    return SendBuffer(m_lineBuffer);
}

} // namespace vorlix::newsweb
