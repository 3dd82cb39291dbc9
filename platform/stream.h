// stream.h - the byte streams the system's code reads and writes through: the abstract
// TStream (the archive store's TAFSFile derives from it), a growing memory stream and a file
// stream that opens with the class library's modes and honours the sharing table (files.h).
// Positions and sizes are 64-bit. ReadBuffer and WriteBuffer throw EReadError "Stream read
// error" / EWriteError "Stream write error" on a short transfer; file errors throw
// std::system_error naming the call and the file.
#pragma once

#include "platform/files.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::platform {

class EStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class EReadError : public EStreamError {
public:
    EReadError() : EStreamError("Stream read error") {}
};
class EWriteError : public EStreamError {
public:
    EWriteError() : EStreamError("Stream write error") {}
};

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
public:
    virtual ~TStream() = default;

    // Sets the size (the position is kept, or moved back to the new end).
    virtual void SetSize(std::int64_t newSize) = 0;
    // Reads up to count bytes at the position; returns how many were read (0 at the end).
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    // Writes count bytes at the position; returns how many were written.
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    // Moves the position; returns the new position.
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

    // The size, found with Seek (descendants may answer directly).
    virtual std::int64_t Size();
    std::int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(std::int64_t position) { Seek(position, soBeginning); }

    // Exactly count bytes, or EReadError / EWriteError.
    void ReadBuffer(void* buffer, std::int64_t count);
    void WriteBuffer(const void* buffer, std::int64_t count);
    void WriteText(std::string_view text) {
        WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    }

    // Copies count bytes from source's position; count 0 copies the whole source from its
    // start. Returns the bytes copied; a short source gives EReadError.
    std::int64_t CopyFrom(TStream& source, std::int64_t count);

protected:
    TStream() = default;
    TStream(const TStream&) = default;
    TStream& operator=(const TStream&) = default;
};

// Bytes in memory; writing past the end grows it.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    void SetSize(std::int64_t newSize) override;
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(m_data.size()); }

    void Clear();
    char* Memory() { return m_data.data(); }
    const std::string& Data() const { return m_data; }
    std::string_view View() const { return m_data; }
    // Replaces the content with a whole file / the source stream; position 0 afterwards.
    void LoadFromFile(const std::string& path);
    void LoadFromStream(TStream& source);
    // Writes the content to a file atomically / to a stream at its position.
    void SaveToFile(const std::string& path);
    void SaveToStream(TStream& target);

private:
    std::string m_data;
    std::int64_t m_position = 0;
};

// A file opened with an open mode of files.h (fmCreate, fmOpenRead | fmShareDenyWrite, ...).
// A conflicting open elsewhere in this process throws std::system_error with the sharing
// violation (32).
class TFileStream : public TStream {
public:
    TFileStream(const std::string& path, unsigned mode, mode_t permissions = kPrivateFileMode);
    explicit TFileStream(TFileHandle handle);
    ~TFileStream() override = default;

    void SetSize(std::int64_t newSize) override;
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override;

    const std::string& FileName() const { return m_handle.Path(); }
    int Handle() const { return m_handle.Fd(); }
    // fsync: the content is on disk when it returns.
    void Flush();
    void Close() { m_handle.Close(); }

private:
    TFileHandle m_handle;
};

} // namespace vorlix::platform
