// registry.h - the machine and user settings the system keeps in its registry: keys holding
// string, DWORD and binary values under HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER and HKEY_USERS.
// Key and value names compare without letter case (ASCII) and keep the case they were created
// with; "" is a key's default value. Subkeys enumerate in name order (case ignored), values in
// the order they were created.
//
// Storage: one text file per root in the registry folder (RegistryFolder(): the environment
// variable VORLIX_REGISTRY, else "registry/" beside the program; the folder is made 0700 and
// the files 0600). Every change rewrites its root's file atomically (temporary file, fsync,
// rename), under an flock on "<folder>/.lock" so that writers in several processes do not
// lose each other's changes; a reader never sees a torn file. A file changed by another
// process is read again at the next access.
//
// File format ("hkey_local_machine.reg" and so on), one record per line, LF line ends:
//     vorlix-registry 1
//     key "Software\Falmere Technologies\Vorlix!"
//     sz "DatabasePath" "/var/vorlix/database/"
//     dword "Status" 00000001
//     binary "State" 02
//     end
// Each key line is a full path with "\" between names; the value lines below it belong to
// it. Quoted texts hold bytes 0x20..0x7E except '"' and '%' as they are, every other byte
// as "%XX" (hexadecimal), so any bytes round-trip. DWORD data is 8 hexadecimal digits,
// binary data 2 per byte. A file without its "end" line is refused as damaged.
//
// "Open for writing" (OpenKey) fails when the registry folder is not writable: that is the
// server's privilege check. TRegistry objects are not shared between threads; the store
// behind them is, and serialises every access.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::platform {

enum TRootKey { HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_USERS };

// The product key, under which the server keeps its settings in HKEY_LOCAL_MACHINE (program
// and database paths, local formats, the disk-space floor). Being able to open it for writing
// is the server's privilege check.
// The product's name as the system shows it (titles, greetings, trace headers, registry values).
inline constexpr const char* kProductName = "Vorlix!";
inline constexpr const char* kProductKey = "\\Software\\Falmere Technologies\\Vorlix!";

enum class TRegDataType { None, String, DWord, Binary };

// A registry misuse the system tests for: a missing value read as an integer, a value of the
// wrong type, writing through a key opened read-only, a damaged registry file.
class ERegistryException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The registry folder: SetRegistryFolder's text when set (tests), else $VORLIX_REGISTRY, else
// ProgramFolder()/registry.
std::string RegistryFolder();
void SetRegistryFolder(std::string folder); // empty restores the default

// The keys of one registry folder, shared by every TRegistry on it. Thread-safe.
class TRegistryStore {
public:
    // The one store object of a folder in this process.
    static std::shared_ptr<TRegistryStore> ForFolder(const std::string& folder);
    // ForFolder(RegistryFolder()).
    static std::shared_ptr<TRegistryStore> Default();

    const std::string& Folder() const { return m_folder; }
    // True when the folder exists (or can be made) and this process may write in it.
    bool IsWritable() const;

    ~TRegistryStore();
    TRegistryStore(const TRegistryStore&) = delete;
    TRegistryStore& operator=(const TRegistryStore&) = delete;

    struct Impl;

private:
    explicit TRegistryStore(std::string folder);
    std::string m_folder;
    std::unique_ptr<Impl> m_impl;
    friend class TRegistry;
};

// An open key under a root, in the manner of the class library's registry object: one
// current key at a time; paths are names separated by "\" (leading and trailing "\"
// ignored), relative to the root (or, without a leading "\", to the current key when one is
// open).
class TRegistry {
public:
    explicit TRegistry(TRootKey root = HKEY_CURRENT_USER);
    TRegistry(std::shared_ptr<TRegistryStore> store, TRootKey root);

    TRootKey RootKey() const { return m_root; }
    void SetRootKey(TRootKey root); // closes the current key
    // The current key's path as created ("Software\Falmere Technologies\Vorlix!"); empty when
    // none is open.
    const std::string& CurrentPath() const { return m_currentPath; }
    bool HasCurrentKey() const { return m_open; }

    // Opens a key for reading and writing, creating it (and its parents) when canCreate.
    // False when it does not exist and !canCreate, or when the registry folder is not
    // writable.
    bool OpenKey(std::string_view path, bool canCreate);
    // Opens an existing key for reading only; false when it does not exist.
    bool OpenKeyReadOnly(std::string_view path);
    void CloseKey();

    bool KeyExists(std::string_view path);
    // Creates a key (and its parents); false when the folder is not writable.
    bool CreateKey(std::string_view path);
    // Deletes a key with all its subkeys and values; false when it did not exist. Deleting
    // the current key (or one above it) closes it.
    bool DeleteKey(std::string_view path);

    // Of the current key (an empty list when none is open).
    std::vector<std::string> GetKeyNames();
    std::vector<std::string> GetValueNames();
    bool HasSubKeys();

    bool ValueExists(std::string_view name);
    TRegDataType GetDataType(std::string_view name); // None when missing
    // Size of the data: bytes of a string or binary value, 4 for a DWORD; -1 when missing.
    std::int64_t GetDataSize(std::string_view name);
    bool DeleteValue(std::string_view name);

    // Reads. A missing string reads as empty; ReadInteger and ReadBool of a missing value
    // and every read of a value of another type throw ERegistryException. ReadBinaryData
    // of a missing value gives an empty vector.
    std::string ReadString(std::string_view name);
    std::int32_t ReadInteger(std::string_view name);
    std::uint32_t ReadDWord(std::string_view name);
    bool ReadBool(std::string_view name); // a DWORD, non-zero meaning true
    std::vector<std::uint8_t> ReadBinaryData(std::string_view name);
    // The typed value when it exists with that type, else nothing (never throws for them).
    std::optional<std::string> QueryString(std::string_view name);
    std::optional<std::uint32_t> QueryDWord(std::string_view name);
    std::optional<std::vector<std::uint8_t>> QueryBinary(std::string_view name);

    // Writes, each made durable before it returns. They throw ERegistryException when no
    // key is open, when it was opened read-only or has been deleted meanwhile, and
    // std::system_error when the file cannot be written.
    void WriteString(std::string_view name, std::string_view value);
    void WriteInteger(std::string_view name, std::int32_t value);
    void WriteDWord(std::string_view name, std::uint32_t value);
    void WriteBool(std::string_view name, bool value);
    void WriteBinaryData(std::string_view name, const void* data, std::size_t size);
    void WriteBinaryData(std::string_view name, const std::vector<std::uint8_t>& data) {
        WriteBinaryData(name, data.data(), data.size());
    }

private:
    std::string Resolve(std::string_view path) const;
    void RequireWritableKey() const;

    std::shared_ptr<TRegistryStore> m_store;
    TRootKey m_root;
    bool m_open = false;
    bool m_readOnly = false;
    std::string m_currentPath;
};

} // namespace vorlix::platform
