/*
 * Moves text between callers and a file through one string, m_buffer, which holds bytes read ahead
 * in Read mode and output not yet written in Write and Append modes. Each open call first closes
 * the previous file, then sets the mode that the other methods test. ReadLine and Eof draw more
 * bytes through Fill, while Write hands full buffers to FlushBuffer. Output is complete only after
 * Close, which flushes the rest and then commits the atomic file or flushes the appended one.
 */
#include "storage/afstextfile.h"

#include "platform/errors.h"

#include <cerrno>
#include <unistd.h>

namespace vorlix::storage {

namespace {
constexpr size_t kBufferSize = 16 * 1024;
}

// Destructors are noexcept by default, so an exception let out here would end the program.
TTextFile::~TTextFile() {
    try {
        Close();
    } catch (...) {
        // A close that fails here has nobody to tell; Close() reports it to callers.
    }
}

void TTextFile::OpenRead(platform::TFileHandle handle) {
    Close();
    m_handle = std::move(handle);
    m_path = m_handle.Path();
    m_mode = TMode::Read;
    m_buffer.clear();
    m_bufferPos = 0;
    m_atEnd = false;
}

void TTextFile::OpenWrite(const std::string& hostPath) {
    Close();
    m_atomic = std::make_unique<platform::TAtomicFile>(hostPath);
    m_path = hostPath;
    m_mode = TMode::Write;
    m_buffer.clear();
}

void TTextFile::OpenAppend(platform::TFileHandle handle) {
    Close();
    m_handle = std::move(handle);
    m_path = m_handle.Path();
    if (::lseek(m_handle.Fd(), 0, SEEK_END) < 0)
        platform::ThrowSystemError("lseek", m_path);
    m_mode = TMode::Append;
    m_buffer.clear();
}

void TTextFile::Close() {
    if (m_mode == TMode::Closed)
        return;
    try {
        if (m_mode == TMode::Write) {
            FlushBuffer();
            m_atomic->Commit();
        } else if (m_mode == TMode::Append) {
            FlushBuffer();
            platform::FlushFile(m_handle.Fd(), m_path);
        }
    } catch (...) {
        // With the mode cleared before the rethrow, a second Close, such as the destructor's,
        // returns at once and does not write the same bytes again.
        m_mode = TMode::Closed;
        m_atomic.reset();
        m_handle.Close();
        m_buffer.clear();
        throw;
    }
    m_mode = TMode::Closed;
    m_atomic.reset();
    m_handle.Close();
    m_buffer.clear();
    m_bufferPos = 0;
}

bool TTextFile::Fill() {
    if (m_atEnd)
        return false;
    // Dropping the consumed bytes shifts the rest to the front, so an index found before this call
    // is stale afterwards. ReadLine therefore searches again after a successful Fill.
    if (m_bufferPos > 0) {
        m_buffer.erase(0, m_bufferPos);
        m_bufferPos = 0;
    }
    size_t old = m_buffer.size();
    m_buffer.resize(old + kBufferSize);
    ssize_t got;
    do {
        got = ::read(m_handle.Fd(), m_buffer.data() + old, kBufferSize);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        m_buffer.resize(old);
        platform::ThrowSystemError("read", m_path);
    }
    m_buffer.resize(old + static_cast<size_t>(got));
    if (got == 0)
        m_atEnd = true;
    return got > 0;
}

bool TTextFile::Eof() {
    if (m_mode != TMode::Read)
        return true;
    while (m_bufferPos >= m_buffer.size()) {
        if (!Fill())
            return true;
    }
    return false;
}

bool TTextFile::ReadLine(std::string& line) {
    line.clear();
    if (Eof())
        return false;
    for (;;) {
        size_t end = m_buffer.find_first_of("\r\n", m_bufferPos);
        if (end == std::string::npos) {
            // Text after the last line end still counts as a line. It is not empty, because Eof
            // found at least one unread byte.
            if (!Fill()) {
                line = m_buffer.substr(m_bufferPos);
                m_bufferPos = m_buffer.size();
                return true;
            }
            continue;
        }
        // A CR at the end of the buffer may be followed by an LF not read yet.
        if (m_buffer[end] == '\r' && end + 1 == m_buffer.size() && Fill())
            continue;
        line = m_buffer.substr(m_bufferPos, end - m_bufferPos);
        m_bufferPos = end + 1;
        // CR LF is taken as one line end: "a", CR, LF, "b" gives two lines, while LF followed by
        // CR gives an empty line between them.
        if (m_buffer[end] == '\r' && m_bufferPos < m_buffer.size() &&
            m_buffer[m_bufferPos] == '\n')
            ++m_bufferPos;
        return true;
    }
}

void TTextFile::Write(std::string_view text) {
    if (m_mode != TMode::Write && m_mode != TMode::Append)
        throw std::system_error(std::make_error_code(std::errc::bad_file_descriptor),
                                platform::CallText("write", m_path));
    m_buffer.append(text);
    if (m_buffer.size() >= kBufferSize)
        FlushBuffer();
}

void TTextFile::WriteLine(std::string_view text) {
    Write(text);
    Write("\r\n");
}

void TTextFile::FlushBuffer() {
    if (m_buffer.empty())
        return;
    if (m_mode == TMode::Write) {
        m_atomic->Write(m_buffer);
    } else {
        // write may accept fewer bytes than asked for, so the loop goes on from done until the
        // whole buffer is out.
        size_t done = 0;
        while (done < m_buffer.size()) {
            ssize_t put = ::write(m_handle.Fd(), m_buffer.data() + done, m_buffer.size() - done);
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                platform::ThrowSystemError("write", m_path);
            }
            done += static_cast<size_t>(put);
        }
    }
    m_buffer.clear();
}

} // namespace vorlix::storage
