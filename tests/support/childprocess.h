// childprocess.h - a helper program a test runs beside itself (a server on loopback): started
// without a shell, its standard input a pipe that the test holds (a helper that ends when it
// closes needs no signal), its standard output read line by line with a time limit. When the
// object goes, standard input is closed, the child is asked to end (SIGTERM) and reaped. A test
// may also write lines to the child's standard input (a helper that waits for a go-ahead).
#pragma once

#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vorlix::testsupport {

class TChildProcess {
public:
    // Starts the program (a full path) with the arguments; throws when it cannot.
    TChildProcess(const std::string& program, const std::vector<std::string>& args) {
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2");
        if (::pipe2(output, O_CLOEXEC) != 0) {
            ::close(input[0]);
            ::close(input[1]);
            throw std::runtime_error("pipe2");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int error =
            ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        m_output = output[0];
        if (error != 0) {
            m_pid = -1;
            Close();
            throw std::runtime_error("posix_spawn(" + program + ") failed");
        }
    }
    ~TChildProcess() { Close(); }
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    pid_t Pid() const { return m_pid; }

    // Whether the child still runs (one that ended is reaped here).
    bool Running() {
        if (m_pid <= 0)
            return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == 0)
            return true;
        m_pid = -1;
        return false;
    }

    // The next line of the child's output (without its line end); nothing when the limit
    // passes first or the output ends.
    std::optional<std::string> ReadLine(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (true) {
            const std::size_t newline = m_buffer.find('\n');
            if (newline != std::string::npos) {
                std::string line = m_buffer.substr(0, newline);
                m_buffer.erase(0, newline + 1);
                return line;
            }
            if (m_output < 0)
                return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd wait{m_output, POLLIN, 0};
            const int ready =
                ::poll(&wait, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return std::nullopt;
            char chunk[4096];
            const ssize_t got = ::read(m_output, chunk, sizeof chunk);
            if (got <= 0) {
                ::close(m_output);
                m_output = -1;
                continue;
            }
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // Every whole line the child has written so far, without waiting.
    std::vector<std::string> ReadAvailableLines() {
        std::vector<std::string> lines;
        while (auto line = ReadLine(std::chrono::milliseconds(0)))
            lines.push_back(*line);
        return lines;
    }

    // Writes the text to the child's standard input; throws when it cannot.
    void Write(std::string_view text) {
        if (m_input < 0)
            throw std::runtime_error("the child's input is closed");
        // A child that ended must fail the write, not end the test.
        ::signal(SIGPIPE, SIG_IGN);
        platform::WriteAll(m_input, text, "the child's input");
    }

    // Closes the child's input, asks it to end and reaps it.
    void Close() {
        if (m_input >= 0) {
            ::close(m_input);
            m_input = -1;
        }
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        if (m_output >= 0) {
            ::close(m_output);
            m_output = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_buffer;
};

} // namespace vorlix::testsupport
