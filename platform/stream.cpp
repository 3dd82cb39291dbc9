// stream.cpp - the stream family.
#include "platform/stream.h"

#include "platform/errors.h"
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlix::platform {

// ---- TStream -----------------------------------------------------------------------------

std::int64_t TStream::Size() {
    // Measures with Seek alone, so it moves the position to the end and then puts it back.
    const std::int64_t position = Seek(0, soCurrent);
    const std::int64_t size = Seek(0, soEnd);
    Seek(position, soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
    // Read may return less than was asked; here that is an error. A count of zero or less does
    // nothing.
    if (count > 0 && Read(buffer, count) != count)
        throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
    if (count > 0 && Write(buffer, count) != count)
        throw EWriteError();
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
    // Zero means the whole source from its start; any other count is copied from where the source
    // stands.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    const std::int64_t total = count;
    // The buffer holds at most 65536 bytes: 200000 bytes go as three full chunks and one of 3392.
    // An empty source gives an empty buffer and the loop does not run.
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::int64_t>(count, 65536)));
    while (count > 0) {
        const std::int64_t chunk =
            std::min<std::int64_t>(count, static_cast<std::int64_t>(buffer.size()));
        // A source that ends early throws here, with the chunks before it already written to this
        // stream.
        source.ReadBuffer(buffer.data(), chunk);
        WriteBuffer(buffer.data(), chunk);
        count -= chunk;
    }
    return total;
}

// ---- TMemoryStream -----------------------------------------------------------------------

void TMemoryStream::SetSize(std::int64_t newSize) {
    if (newSize < 0)
        newSize = 0;
    // Growing appends zero bytes and leaves the position alone; shrinking pulls a position beyond
    // the new end back to it.
    m_data.resize(static_cast<std::size_t>(newSize));
    if (m_position > newSize)
        m_position = newSize;
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
    const std::int64_t size = Size();
    // Seek may leave the position past the end, so this test also keeps the subtraction below from
    // going negative.
    if (count <= 0 || m_position >= size)
        return 0;
    const std::int64_t n = std::min(count, size - m_position);
    std::memcpy(buffer, m_data.data() + m_position, static_cast<std::size_t>(n));
    m_position += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0 || m_position < 0)
        return 0;
    // Writing past the end fills the gap with zeros: with 10 bytes and position 12, writing 3
    // gives a size of 15, and bytes 10 and 11 are zero.
    const std::int64_t end = m_position + count;
    if (end > Size())
        m_data.resize(static_cast<std::size_t>(end));
    std::memcpy(m_data.data() + m_position, buffer, static_cast<std::size_t>(count));
    m_position = end;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    switch (origin) {
    case soBeginning:
        m_position = offset;
        break;
    case soCurrent:
        m_position += offset;
        break;
    case soEnd:
        m_position = Size() + offset;
        break;
    }
    // The position is limited at the start but not at the end: on 10 bytes, Seek(-20, soEnd) gives
    // 0 and Seek(5, soEnd) gives 15.
    if (m_position < 0)
        m_position = 0;
    return m_position;
}

void TMemoryStream::Clear() {
    m_data.clear();
    m_position = 0;
}

void TMemoryStream::LoadFromFile(const std::string& path) {
    // If reading the file throws, the old contents and position are still in place.
    m_data = ReadWholeFile(path);
    m_position = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    const std::int64_t size = source.Size();
    // The bytes are collected in a separate string, so a source that fails midway leaves this
    // stream's contents as they were.
    std::string data(static_cast<std::size_t>(size), '\0');
    source.ReadBuffer(data.data(), size);
    m_data = std::move(data);
    m_position = 0;
}

void TMemoryStream::SaveToFile(const std::string& path) {
    WriteFileAtomic(path, m_data);
}

void TMemoryStream::SaveToStream(TStream& target) {
    // Writes everything from the first byte, wherever the position stands.
    target.WriteBuffer(m_data.data(), Size());
}

// ---- TFileStream -------------------------------------------------------------------------

TFileStream::TFileStream(const std::string& path, unsigned mode, mode_t permissions)
    : m_handle(OpenFile(path, mode, permissions)) {}

TFileStream::TFileStream(TFileHandle handle) : m_handle(std::move(handle)) {}

void TFileStream::SetSize(std::int64_t newSize) {
    if (::ftruncate(m_handle.Fd(), newSize) != 0)
        ThrowSystemError("ftruncate", FileName());
    // ftruncate does not move the file offset; left beyond the new end, the next write would leave
    // a gap of zeros.
    if (Position() > newSize)
        Seek(newSize, soBeginning);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
    std::int64_t total = 0;
    auto* out = static_cast<char*>(buffer);
    // One read call may deliver only part of the bytes, so the loop goes on until count is reached
    // or the file ends. A result below count therefore means the end of the file.
    while (total < count) {
        const ssize_t n =
            ::read(m_handle.Fd(), out + total, static_cast<std::size_t>(count - total));
        if (n < 0) {
            // A signal arrived before any byte was read; the call is simply repeated.
            if (errno == EINTR)
                continue;
            ThrowSystemError("read", FileName());
        }
        if (n == 0)
            break;
        total += n;
    }
    return total;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0)
        return 0;
    WriteAll(m_handle.Fd(),
             std::string_view(static_cast<const char*>(buffer), static_cast<std::size_t>(count)),
             FileName());
    return count;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    const off_t position = ::lseek(m_handle.Fd(), offset, whence);
    // Fails for handles that have no position, such as a pipe.
    if (position < 0)
        ThrowSystemError("lseek", FileName());
    return position;
}

std::int64_t TFileStream::Size() {
    struct stat st {};
    // Asks the system directly, so the file offset is not moved as it is in TStream::Size.
    if (::fstat(m_handle.Fd(), &st) != 0)
        ThrowSystemError("fstat", FileName());
    return st.st_size;
}

void TFileStream::Flush() {
    FlushFile(m_handle.Fd(), FileName());
}

} // namespace vorlix::platform
