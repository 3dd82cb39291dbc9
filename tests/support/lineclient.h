// lineclient.h - a client of a line protocol (POP3, NNTP) on a raw socket, for the session
// tests: lines end at CR LF only, as those protocols have them; multi-line replies come back
// exactly as sent, and Unstuff gives the text the sender meant.
#pragma once

#include "platform/net.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace vorlix::testsupport {

class TLineClient {
public:
    explicit TLineClient(platform::TSocket socket) : m_socket(std::move(socket)) {}

    // Sends the bytes in pieces of the size (0: whole), each piece its own send.
    void SendRaw(std::string_view data, std::size_t piece = 0) {
        if (piece == 0) {
            EXPECT_TRUE(m_socket.SendAll(data));
            return;
        }
        for (std::size_t at = 0; at < data.size(); at += piece)
            EXPECT_TRUE(m_socket.SendAll(data.substr(at, piece)));
    }
    void Send(const std::string& line, std::size_t piece = 0) { SendRaw(line + "\r\n", piece); }
    // The next reply line without CR LF; "<closed>" when the server closed first.
    std::string Line() {
        for (;;) {
            const std::size_t end = m_buffer.find("\r\n");
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 2);
                return line;
            }
            if (!Fill())
                return "<closed>";
        }
    }
    std::string Command(const std::string& line, std::size_t piece = 0) {
        Send(line, piece);
        return Line();
    }
    // The bytes of a multi-line reply after its status line, up to (without) the ".\r\n" that
    // ends it, exactly as sent.
    std::string Block() {
        std::size_t from = 0;
        for (;;) {
            if (m_buffer.compare(0, 3, ".\r\n") == 0) {
                m_buffer.erase(0, 3);
                return std::string();
            }
            const std::size_t end = m_buffer.find("\r\n.\r\n", from);
            if (end != std::string::npos) {
                std::string block = m_buffer.substr(0, end + 2);
                m_buffer.erase(0, end + 5);
                return block;
            }
            from = m_buffer.size() >= 4 ? m_buffer.size() - 4 : 0;
            if (!Fill()) {
                ADD_FAILURE() << "closed inside a multi-line reply";
                return m_buffer;
            }
        }
    }
    // True when the server closes the connection and sent nothing more.
    bool Closed() {
        while (Fill()) {
        }
        return m_buffer.empty();
    }
    // Everything up to the close.
    std::string Rest() {
        while (Fill()) {
        }
        return std::exchange(m_buffer, std::string());
    }
    void Close() { m_socket.Close(); }

private:
    bool Fill() {
        char chunk[65536];
        if (!m_socket.WaitReadable(std::chrono::seconds(20)))
            return false;
        const auto n = m_socket.Recv(chunk, sizeof chunk);
        if (n <= 0)
            return false;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    platform::TSocket m_socket;
    std::string m_buffer;
};

inline // The text a sender meant: one "." taken from each CR LF line that begins with ".".
    std::string
    Unstuff(const std::string& block) {
    std::string text;
    std::size_t start = 0;
    while (start < block.size()) {
        std::size_t end = block.find("\r\n", start);
        end = end == std::string::npos ? block.size() : end + 2;
        std::string_view line(block.data() + start, end - start);
        if (!line.empty() && line[0] == '.')
            line.remove_prefix(1);
        text += line;
        start = end;
    }
    return text;
}

} // namespace vorlix::testsupport
