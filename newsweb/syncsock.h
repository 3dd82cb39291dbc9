// syncsock.h - a blocking outbound TCP connection, as the web proxy uses it to reach a web
// server or an upstream proxy: connect by host name or address and port number or service
// name, then send blocks and lines. Sends wait for the socket in 3-second slices for at most
// 180 seconds and give up at once while the program shuts down; a failed wait or send closes
// the socket, so later sends do nothing and report failure.
//
// Failures are reported as the system's WinSock numbers (LastError): 10061 refused, 10060
// timed out, 10049 for a host or service that could not be resolved (or an empty host), as a
// connect to an address that is no address gives. One object belongs to one thread; only
// Abort may be called from another.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/net.h"

namespace vorlix::newsweb {

class TSynchronousClientSocket {
public:
    // Limits of a name and a service name, as the look-ups take them.
    static constexpr std::size_t kMaxHostLength = 255;
    static constexpr std::size_t kMaxServiceLength = 31;
    // How long one connect may take before it fails with 10060.
    static constexpr std::chrono::seconds kConnectTimeout{75};
    // The write wait: slices, and the total after which it gives up.
    static constexpr std::chrono::seconds kWaitSlice{3};
    static constexpr std::chrono::seconds kWaitLimit{180};

    // Makes the socket (throws std::system_error when the system refuses one).
    TSynchronousClientSocket();
    TSynchronousClientSocket(const TSynchronousClientSocket&) = delete;
    TSynchronousClientSocket& operator=(const TSynchronousClientSocket&) = delete;
    ~TSynchronousClientSocket();

    // Resolves the host (a dotted address or a name; the first address is used) and the port
    // (a number or a service name for "tcp"), then connects once. Sets Connected and
    // LastError (0 on success).
    bool Connect(std::string_view host, std::string_view port);
    void Close();
    // Waits until the socket can take data (see above); true when it can.
    bool WaitWritable();
    // Sends every byte; true when the socket is still connected afterwards.
    bool SendBuffer(const void* data, std::size_t length);
    bool SendBuffer(std::string_view data) { return SendBuffer(data.data(), data.size()); }
    // Sends the text and CR LF, whole whatever its length; an empty text sends a bare CR LF.
    bool SendLine(std::string_view text);

    bool Connected() const { return m_connected; }
    bool IsClosed() const { return !m_connected; }
    int LastError() const { return m_lastError; }
    // The next write wait closes the socket and fails.
    void Abort() { m_aborted = true; }
    bool Aborted() const { return m_aborted; }
    // The socket (for reading replies).
    platform::TSocket& Socket() { return m_socket; }

private:
    platform::TSocket m_socket;
    int m_family = 0; // of m_socket; 0 once it has been used and must be made anew
    bool m_connected = false;
    int m_lastError = 0;
    std::atomic<bool> m_aborted{false};
    std::string m_lineBuffer; // the outgoing line of SendLine
};

} // namespace vorlix::newsweb
