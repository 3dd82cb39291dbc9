// registry.cpp - registry keys and values kept in one text file per root.
#include "platform/registry.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlix::platform {
namespace {

// Keeps three registry roots as text files and serves keys and values from parsed copies in
// memory. A TRegistry holds a root, a current path and its open flags; reads and writes go to the
// shared TRegistryStore, whose Impl parses a file again when its Stamp has changed. Changes run
// through Impl::Change, which takes the folder lock, refreshes the hive, applies a callback and
// rewrites the file with Serialise, in the form Parse reads back. Impl's lock must be held around
// Fresh, Find and Change, and pointers into the tree are good only until the next refresh.
const char* const kHiveFiles[] = {"hkey_local_machine.reg", "hkey_current_user.reg",
                                  "hkey_users.reg"};
const char* const kHeader = "vorlix-registry 1";

std::mutex g_folderLock;
std::string g_folderOverride;

std::string Fold(std::string_view name) {
    return LowerCaseAscii(name);
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && Fold(a) == Fold(b);
}

std::vector<std::string> SplitKeyPath(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t next = path.find('\\', pos);
        if (next == std::string_view::npos)
            next = path.size();
        if (next > pos)
            parts.emplace_back(path.substr(pos, next - pos));
        pos = next + 1;
    }
    return parts;
}

std::string JoinKeyPath(const std::vector<std::string>& parts) {
    std::string path;
    for (const std::string& part : parts) {
        if (!path.empty())
            path += '\\';
        path += part;
    }
    return path;
}

// type tells which of data and dword counts; the other keeps its default, and Store relies on that
// when it compares two values field by field.
struct Value {
    std::string name;
    TRegDataType type = TRegDataType::None;
    std::string data;        // String and Binary
    std::uint32_t dword = 0; // DWord
};

// Children are held by unique_ptr, so a Key keeps its address while siblings are inserted or
// removed; Parse holds such a pointer from line to line. The binary search in Child needs the
// order by folded name, so a key's name must not change once it is inserted.
struct Key {
    std::string name;
    std::vector<Value> values;                  // in creation order
    std::vector<std::unique_ptr<Key>> children; // sorted by folded name

    Key* Child(std::string_view childName) const {
        // lower_bound gives the first child not below the folded name; one more comparison then
        // tells a match from a gap.
        const std::string folded = Fold(childName);
        const auto it = std::lower_bound(
            children.begin(), children.end(), folded,
            [](const std::unique_ptr<Key>& k, const std::string& f) { return Fold(k->name) < f; });
        return (it != children.end() && Fold((*it)->name) == folded) ? it->get() : nullptr;
    }

    Key* AddChild(std::string_view childName) {
        // An existing key is returned with the letter case it was created with, so asking for APP
        // after App adds nothing.
        if (Key* existing = Child(childName))
            return existing;
        const std::string folded = Fold(childName);
        const auto it = std::lower_bound(
            children.begin(), children.end(), folded,
            [](const std::unique_ptr<Key>& k, const std::string& f) { return Fold(k->name) < f; });
        auto key = std::make_unique<Key>();
        key->name = std::string(childName);
        return children.insert(it, std::move(key))->get();
    }

    bool RemoveChild(std::string_view childName) {
        const auto it = std::find_if(children.begin(), children.end(),
                                     [&](const auto& k) { return SameName(k->name, childName); });
        if (it == children.end())
            return false;
        // Erasing the pointer destroys the whole subtree with its values.
        children.erase(it);
        return true;
    }

    // The pointer leads into the values vector, so adding or erasing a value may invalidate it.
    Value* FindValue(std::string_view valueName) {
        for (Value& v : values)
            if (SameName(v.name, valueName))
                return &v;
        return nullptr;
    }
};

// ---- Text form ---------------------------------------------------------------------------

std::string Quote(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes outside printable ASCII, and the two characters with a meaning of their own,
        // become % and two hex digits, so a text with line breaks still fits on one line. The text
        // a"b% is written as "a%22b%25"; LineReader::Quoted undoes it.
        if (u >= 0x20 && u <= 0x7E && c != '"' && c != '%') {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 0xF];
        }
    }
    out += '"';
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string HexText(std::string_view bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        out += hex[u >> 4];
        out += hex[u & 0xF];
    }
    return out;
}

// Reads one line from left to right, m_pos being the next unread character. It keeps a view of the
// line and a reference to the file name, so both must outlive it, as they do within Parse. Errors
// leave through Fail, which does not return.
class LineReader {
public:
    LineReader(std::string_view line, const std::string& file, int number)
        : m_line(line), m_file(file), m_number(number) {}

    [[noreturn]] void Fail(const std::string& what) const {
        throw ERegistryException("damaged registry file " + m_file + " line " +
                                 std::to_string(m_number) + ": " + what);
    }

    // Gives an empty string at the end of the line, which Parse then rejects as an unknown record
    // or a bad DWORD.
    std::string Word() {
        SkipBlank();
        const std::size_t start = m_pos;
        while (m_pos < m_line.size() && m_line[m_pos] != ' ')
            ++m_pos;
        return std::string(m_line.substr(start, m_pos - start));
    }

    std::string Quoted() {
        SkipBlank();
        if (m_pos >= m_line.size() || m_line[m_pos] != '"')
            Fail("quoted text expected");
        ++m_pos;
        std::string out;
        while (true) {
            if (m_pos >= m_line.size())
                Fail("unterminated text");
            const char c = m_line[m_pos++];
            if (c == '"')
                return out;
            if (c == '%') {
                // Both digits must be there before they are read: in a line cut after %4 this
                // stops the second access from running past the end.
                if (m_pos + 2 > m_line.size())
                    Fail("bad escape");
                const int hi = HexDigit(m_line[m_pos]);
                const int lo = HexDigit(m_line[m_pos + 1]);
                if (hi < 0 || lo < 0)
                    Fail("bad escape");
                out += static_cast<char>(hi * 16 + lo);
                m_pos += 2;
            } else {
                out += c;
            }
        }
    }

    void End() {
        SkipBlank();
        if (m_pos != m_line.size())
            Fail("unexpected text at the end of the line");
    }

private:
    void SkipBlank() {
        while (m_pos < m_line.size() && m_line[m_pos] == ' ')
            ++m_pos;
    }
    std::string_view m_line;
    const std::string& m_file;
    int m_number;
    std::size_t m_pos = 0;
};

// Builds the tree line by line: a key line selects the current key, and the value lines after it
// go there. The first line must be the header and the last record the end line. A file of no bytes
// passes as an empty hive, since no line is counted then; a malformed line throws with its number.
std::unique_ptr<Key> Parse(const std::string& text, const std::string& file) {
    auto root = std::make_unique<Key>();
    Key* current = nullptr;
    bool ended = false;
    int number = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = text.find('\n', pos);
        if (next == std::string::npos)
            next = text.size();
        const std::string_view line(text.data() + pos, next - pos);
        pos = next + 1;
        ++number;
        LineReader reader(line, file, number);
        if (number == 1) {
            if (line != kHeader)
                reader.Fail("not a registry file");
            continue;
        }
        // Tested before ended, so empty lines after the end line are accepted.
        if (line.empty())
            continue;
        if (ended)
            reader.Fail("text after the end line");
        const std::string word = reader.Word();
        if (word == "end") {
            reader.End();
            ended = true;
        } else if (word == "key") {
            current = root.get();
            // Parts are created when missing and found when present, so two key lines for one path
            // fill the same key. An empty path leaves current at the root.
            for (const std::string& part : SplitKeyPath(reader.Quoted()))
                current = current->AddChild(part);
            reader.End();
        } else if (word == "sz" || word == "dword" || word == "binary") {
            if (current == nullptr)
                reader.Fail("value outside a key");
            Value value;
            value.name = reader.Quoted();
            if (word == "sz") {
                value.type = TRegDataType::String;
                value.data = reader.Quoted();
            } else if (word == "dword") {
                value.type = TRegDataType::DWord;
                const std::string digits = reader.Word();
                // Exactly eight digits, so the value fits 32 bits and the loop below cannot
                // overflow: 0000001f ends as 1 * 16 + 15 = 31.
                if (digits.size() != 8)
                    reader.Fail("bad DWORD");
                for (const char c : digits) {
                    const int d = HexDigit(c);
                    if (d < 0)
                        reader.Fail("bad DWORD");
                    value.dword = value.dword * 16 + static_cast<std::uint32_t>(d);
                }
            } else {
                value.type = TRegDataType::Binary;
                const std::string hex = reader.Quoted();
                if (hex.size() % 2 != 0)
                    reader.Fail("bad binary data");
                for (std::size_t i = 0; i < hex.size(); i += 2) {
                    const int hi = HexDigit(hex[i]);
                    const int lo = HexDigit(hex[i + 1]);
                    if (hi < 0 || lo < 0)
                        reader.Fail("bad binary data");
                    value.data += static_cast<char>(hi * 16 + lo);
                }
            }
            reader.End();
            // A name given twice in one key keeps the place of the first and takes the content of
            // the last.
            if (Value* existing = current->FindValue(value.name))
                *existing = std::move(value);
            else
                current->values.push_back(std::move(value));
        } else {
            reader.Fail("unknown record '" + word + "'");
        }
    }
    // The end line is written last, so a file without one was cut short; it is refused rather than
    // taken for a smaller hive.
    if (number > 0 && !ended)
        throw ERegistryException("damaged registry file " + file + ": no end line");
    return root;
}

// Writes a key and then its subkeys, depth first, each under its full path. A key without values
// still gets its line, or it would be lost on the next load; the root needs one only when it holds
// values.
void Serialise(const Key& key, const std::string& path, std::string& out) {
    if (!path.empty() || !key.values.empty()) {
        out += "key " + Quote(path) + "\n";
        for (const Value& v : key.values) {
            switch (v.type) {
            case TRegDataType::String:
                out += "sz " + Quote(v.name) + " " + Quote(v.data) + "\n";
                break;
            case TRegDataType::DWord: {
                // Eight digits and the final null: 31 becomes 0000001f, the width Parse insists
                // on.
                char digits[9];
                std::snprintf(digits, sizeof digits, "%08x", v.dword);
                out += "dword " + Quote(v.name) + " " + digits + "\n";
                break;
            }
            case TRegDataType::Binary:
                out += "binary " + Quote(v.name) + " \"" + HexText(v.data) + "\"\n";
                break;
            case TRegDataType::None:
                break;
            }
        }
    }
    for (const auto& child : key.children)
        Serialise(*child, path.empty() ? child->name : path + "\\" + child->name, out);
}

// Identifies one state of a file. A missing file is the default Stamp with exists false, so
// appearing and vanishing count as changes too.
struct Stamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    bool operator==(const Stamp& o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

Stamp StampOf(const std::string& path) {
    Stamp stamp;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        stamp.exists = true;
        stamp.dev = st.st_dev;
        stamp.ino = st.st_ino;
        stamp.size = st.st_size;
        stamp.mtime = st.st_mtim;
    } else if (errno != ENOENT && errno != ENOTDIR) {
        // Other errors, such as a lack of permission, must not pass for a missing file: the hive
        // would look empty, and the next write would put that empty state in place of the real
        // one.
        ThrowSystemError("stat", path);
    }
    return stamp;
}

// An flock on the folder's lock file, so that writers in several processes take turns.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder) {
        const std::string path = JoinPath(folder, ".lock");
        // Each FolderLock opens the file anew, so the flock also holds between threads of one
        // process that use different stores. The content of the file does not matter.
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0)
            ThrowSystemError("open", path);
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                // close may change errno, and the destructor does not run for a constructor that
                // throws, so the error is saved and the descriptor closed here.
                const int err = errno;
                ::close(m_fd);
                ThrowSystemError("flock", path, err);
            }
        }
    }
    // Closing the descriptor releases the flock; the lock file itself stays.
    ~FolderLock() { ::close(m_fd); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int m_fd = -1;
};

} // namespace

// ---- The store ---------------------------------------------------------------------------

struct TRegistryStore::Impl {
    // One root's tree and the state of the file it came from. While loaded is false, the next
    // Fresh reads the file whatever the stamp says.
    struct Hive {
        std::unique_ptr<Key> root = std::make_unique<Key>();
        Stamp stamp;
        bool loaded = false;
    };

    std::string folder;
    // Guards hives and the Key pointers taken from them. It is taken before the folder lock, an
    // order new code has to keep to avoid a deadlock.
    std::mutex lock;
    Hive hives[3];

    // The root's numeric value indexes both kHiveFiles and hives, so the enumeration and the two
    // arrays have to agree in order and count.
    std::string FileOf(TRootKey root) const { return JoinPath(folder, kHiveFiles[root]); }

    // The hive as it is on disk now. The caller holds lock.
    Key& Fresh(TRootKey root) {
        Hive& hive = hives[root];
        const std::string file = FileOf(root);
        // Taken before the file is read. If the file is replaced in between, the older stamp is
        // kept and the next call reads again; a stamp taken afterwards could hide that change.
        const Stamp stamp = StampOf(file);
        if (!hive.loaded || !(stamp == hive.stamp)) {
            // Replaces the whole tree, so pointers into the old one are void. If reading or
            // parsing throws, the old tree and stamp stay and the next call tries again.
            hive.root = stamp.exists ? Parse(ReadWholeFile(file), file) : std::make_unique<Key>();
            hive.stamp = stamp;
            hive.loaded = true;
        }
        return *hive.root;
    }

    // An empty path gives the root itself. The result may be used only while the caller keeps
    // lock.
    Key* Find(TRootKey root, std::string_view path) {
        Key* key = &Fresh(root);
        for (const std::string& part : SplitKeyPath(path)) {
            key = key->Child(part);
            if (key == nullptr)
                return nullptr;
        }
        return key;
    }

    // Runs change on the current hive under the folder lock and writes the hive back when
    // change reports a change. The caller holds lock.
    template <class F> auto Change(TRootKey root, F change) {
        // The lock file lies in the folder, so the folder has to exist first.
        if (!FolderExists(folder))
            MakeFolderTree(folder, kPrivateFolderMode);
        FolderLock folderLock(folder);
        // Refreshed after taking the folder lock, so the change builds on what the last writer
        // left. Since the whole file is rewritten, an older tree would wipe out that writer's
        // change.
        Key& top = Fresh(root);
        bool changed = false;
        // The callback must set changed whenever it alters the tree. Otherwise memory would differ
        // from a file whose stamp still matches, and later reads would show what was not saved.
        auto result = change(top, changed);
        if (changed) {
            const std::string file = FileOf(root);
            std::string text = std::string(kHeader) + "\n";
            Serialise(top, "", text);
            text += "end\n";
            try {
                WriteFileAtomic(file, text, 0600);
            } catch (...) {
                hives[root].loaded = false; // the memory copy holds a change the file lacks
                throw;
            }
            // Stamped while the folder lock is still held, so the next Fresh recognises our own
            // file and does not read it back.
            hives[root].stamp = StampOf(file);
        }
        return result;
    }
};

TRegistryStore::TRegistryStore(std::string folder)
    : m_folder(std::move(folder)), m_impl(std::make_unique<Impl>()) {
    m_impl->folder = m_folder;
}

// Defaulted here, where Impl is complete, because unique_ptr needs the full type to destroy it.
TRegistryStore::~TRegistryStore() = default;

std::shared_ptr<TRegistryStore> TRegistryStore::ForFolder(const std::string& folder) {
    static std::mutex storesLock;
    // Weak pointers, so the map keeps no store alive: it goes with its last user, and the next
    // request fills the same entry anew. Folder texts compare as they are, so two spellings of one
    // folder give two stores, which still meet through the file stamps and the folder lock.
    static std::map<std::string, std::weak_ptr<TRegistryStore>> stores;
    std::lock_guard guard(storesLock);
    if (auto existing = stores[folder].lock())
        return existing;
    std::shared_ptr<TRegistryStore> store(new TRegistryStore(folder));
    stores[folder] = store;
    return store;
}

std::shared_ptr<TRegistryStore> TRegistryStore::Default() {
    return ForFolder(RegistryFolder());
}

// Creates a missing folder as a side effect. Write and search permission are both needed to create
// files in a folder, and AT_EACCESS tests them for the effective user, the one file operations go
// by.
bool TRegistryStore::IsWritable() const {
    if (!FolderExists(m_folder)) {
        if (TryMakeFolderTree(m_folder, kPrivateFolderMode) != 0)
            return false;
    }
    return ::faccessat(AT_FDCWD, m_folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// The first that is set wins: the folder given to SetRegistryFolder, the environment variable
// VORLIX_REGISTRY, then "registry" in the program's folder. An empty variable counts as unset.
std::string RegistryFolder() {
    {
        std::lock_guard guard(g_folderLock);
        if (!g_folderOverride.empty())
            return g_folderOverride;
    }
    if (const char* env = std::getenv("VORLIX_REGISTRY"); env != nullptr && *env != '\0')
        return env;
    return JoinPath(ProgramFolder(), "registry");
}

// Affects later lookups; a TRegistryStore already made keeps its own folder. An empty text drops
// the override.
void SetRegistryFolder(std::string folder) {
    std::lock_guard guard(g_folderLock);
    g_folderOverride = std::move(folder);
}

// ---- TRegistry ---------------------------------------------------------------------------

TRegistry::TRegistry(TRootKey root) : TRegistry(TRegistryStore::Default(), root) {}

TRegistry::TRegistry(std::shared_ptr<TRegistryStore> store, TRootKey root)
    : m_store(std::move(store)), m_root(root) {}

void TRegistry::SetRootKey(TRootKey root) {
    // The current path was found under the old root and means nothing in the new one.
    CloseKey();
    m_root = root;
}

// With Software\App open, Net gives Software\App\Net while \Net gives Net, and an empty path gives
// the open key itself. With no key open, paths count from the root.
std::string TRegistry::Resolve(std::string_view path) const {
    std::vector<std::string> parts;
    if (m_open && (path.empty() || path.front() != '\\'))
        parts = SplitKeyPath(m_currentPath);
    for (std::string& part : SplitKeyPath(path))
        parts.push_back(std::move(part));
    return JoinKeyPath(parts);
}

// Looks the path up first and enters Change only when the key is missing and may be created, so
// opening an existing key takes no folder lock and writes nothing. On failure the key that was
// open before stays open.
bool TRegistry::OpenKey(std::string_view path, bool canCreate) {
    const std::string full = Resolve(path);
    if (!m_store->IsWritable())
        return false;
    auto& impl = *m_store->m_impl;
    std::lock_guard guard(impl.lock);
    std::optional<std::string> canonical;
    auto canonicalOf = [&](Key& top, bool create, bool& changed) -> std::optional<std::string> {
        std::vector<std::string> names;
        Key* key = &top;
        for (const std::string& part : SplitKeyPath(full)) {
            Key* child = key->Child(part);
            if (child == nullptr) {
                if (!create)
                    return std::nullopt;
                child = key->AddChild(part);
                changed = true;
            }
            // Collects the stored names, not the caller's spelling, so the current path shows the
            // letter case of the keys.
            names.push_back(child->name);
            key = child;
        }
        return JoinKeyPath(names);
    };
    bool unchanged = false;
    canonical = canonicalOf(impl.Fresh(m_root), false, unchanged);
    // The walk starts again on the tree Change hands over, which may have been reloaded. If
    // another process created the key meanwhile, changed stays false and nothing is written.
    if (!canonical && canCreate)
        canonical = impl.Change(
            m_root, [&](Key& top, bool& changed) { return canonicalOf(top, true, changed); });
    if (!canonical)
        return false;
    m_open = true;
    m_readOnly = false;
    m_currentPath = *canonical;
    return true;
}

// Skips the IsWritable test, so it neither creates the folder nor needs write permission. A
// missing file reads as an empty hive, in which only the root can be opened.
bool TRegistry::OpenKeyReadOnly(std::string_view path) {
    const std::string full = Resolve(path);
    auto& impl = *m_store->m_impl;
    std::lock_guard guard(impl.lock);
    Key* key = &impl.Fresh(m_root);
    std::vector<std::string> names;
    for (const std::string& part : SplitKeyPath(full)) {
        key = key->Child(part);
        if (key == nullptr)
            return false;
        names.push_back(key->name);
    }
    m_open = true;
    m_readOnly = true;
    m_currentPath = JoinKeyPath(names);
    return true;
}

void TRegistry::CloseKey() {
    m_open = false;
    m_readOnly = false;
    m_currentPath.clear();
}

bool TRegistry::KeyExists(std::string_view path) {
    const std::string full = Resolve(path);
    auto& impl = *m_store->m_impl;
    std::lock_guard guard(impl.lock);
    return impl.Find(m_root, full) != nullptr;
}

bool TRegistry::CreateKey(std::string_view path) {
    const std::string full = Resolve(path);
    if (!m_store->IsWritable())
        return false;
    auto& impl = *m_store->m_impl;
    std::lock_guard guard(impl.lock);
    // An existing key counts as success, without the folder lock or a rewrite of the file.
    if (impl.Find(m_root, full) != nullptr)
        return true;
    return impl.Change(m_root, [&](Key& top, bool& changed) {
        Key* key = &top;
        for (const std::string& part : SplitKeyPath(full)) {
            // AddChild does not tell a new key from an existing one, so this is asked first.
            if (key->Child(part) == nullptr)
                changed = true;
            key = key->AddChild(part);
        }
        return true;
    });
}

bool TRegistry::DeleteKey(std::string_view path) {
    const std::string full = Resolve(path);
    std::vector<std::string> parts = SplitKeyPath(full);
    // No parts means the root, which cannot be deleted. With a key open below the root, an empty
    // path resolves to that key and deletes it.
    if (parts.empty() || !m_store->IsWritable())
        return false;
    auto& impl = *m_store->m_impl;
    bool deleted;
    {
        std::lock_guard guard(impl.lock);
        if (impl.Find(m_root, full) == nullptr)
            return false;
        deleted = impl.Change(m_root, [&](Key& top, bool& changed) {
            Key* parent = &top;
            // Stops at the parent: for Software\App\Net it walks Software and App, and RemoveChild
            // gets Net.
            for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
                parent = parent->Child(parts[i]);
                if (parent == nullptr)
                    return false;
            }
            changed = parent->RemoveChild(parts.back());
            return changed;
        });
    }
    if (deleted && m_open) {
        const std::string current = Fold(m_currentPath);
        const std::string gone = Fold(full);
        // Closes the current key when it was the deleted one or lay below it. The added backslash
        // keeps a deleted Software\App from matching Software\Apple. Other TRegistry objects are
        // not told: their reads then find nothing, and WriteString and its like throw.
        if (current == gone || current.compare(0, gone.size() + 1, gone + "\\") == 0)
            CloseKey();
    }
    return deleted;
}

namespace {

// The names of the current key's subkeys (or values), in their order; none when no key is open.
std::vector<std::string> NamesInKey(TRegistryStore::Impl& impl, TRootKey root, bool open,
                                    const std::string& path, bool subkeys) {
    std::vector<std::string> names;
    if (!open)
        return names;
    std::lock_guard guard(impl.lock);
    const Key* key = impl.Find(root, path);
    // A key deleted since it was opened gives an empty list, the same as no open key.
    if (key == nullptr)
        return names;
    if (subkeys) {
        for (const auto& child : key->children)
            names.push_back(child->name);
    } else {
        for (const Value& value : key->values)
            names.push_back(value.name);
    }
    return names;
}

} // namespace

std::vector<std::string> TRegistry::GetKeyNames() {
    return NamesInKey(*m_store->m_impl, m_root, m_open, m_currentPath, true);
}

std::vector<std::string> TRegistry::GetValueNames() {
    return NamesInKey(*m_store->m_impl, m_root, m_open, m_currentPath, false);
}

bool TRegistry::HasSubKeys() {
    return !GetKeyNames().empty();
}

namespace {

// A copy of the current key's value, when it exists.
std::optional<Value> GetValueOf(TRegistryStore::Impl& impl, TRootKey root, bool open,
                                const std::string& path, std::string_view name) {
    if (!open)
        return std::nullopt;
    std::lock_guard guard(impl.lock);
    Key* key = impl.Find(root, path);
    if (key == nullptr)
        return std::nullopt;
    // Copied so that the caller can use it after the lock is released, when a refresh may replace
    // the tree.
    if (const Value* value = key->FindValue(name))
        return *value;
    return std::nullopt;
}

[[noreturn]] void WrongType(std::string_view name) {
    throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
}

} // namespace

bool TRegistry::ValueExists(std::string_view name) {
    return GetValueOf(*m_store->m_impl, m_root, m_open, m_currentPath, name).has_value();
}

TRegDataType TRegistry::GetDataType(std::string_view name) {
    const auto value = GetValueOf(*m_store->m_impl, m_root, m_open, m_currentPath, name);
    return value ? value->type : TRegDataType::None;
}

std::int64_t TRegistry::GetDataSize(std::string_view name) {
    const auto value = GetValueOf(*m_store->m_impl, m_root, m_open, m_currentPath, name);
    if (!value)
        return -1;
    // A text counts its stored bytes, without a final null.
    return value->type == TRegDataType::DWord ? 4 : static_cast<std::int64_t>(value->data.size());
}

bool TRegistry::DeleteValue(std::string_view name) {
    RequireWritableKey();
    auto& impl = *m_store->m_impl;
    std::lock_guard guard(impl.lock);
    // This first look avoids the folder lock when there is nothing to delete. Change may reload
    // the tree and void this pointer, so the callback walks the path again.
    Key* key = impl.Find(m_root, m_currentPath);
    if (key == nullptr || key->FindValue(name) == nullptr)
        return false;
    return impl.Change(m_root, [&](Key& top, bool& changed) {
        Key* k = &top;
        for (const std::string& part : SplitKeyPath(m_currentPath)) {
            k = k->Child(part);
            if (k == nullptr)
                return false;
        }
        const auto it = std::find_if(k->values.begin(), k->values.end(),
                                     [&](const Value& v) { return SameName(v.name, name); });
        if (it == k->values.end())
            return false;
        k->values.erase(it);
        changed = true;
        return true;
    });
}

std::string TRegistry::ReadString(std::string_view name) {
    const auto value = GetValueOf(*m_store->m_impl, m_root, m_open, m_currentPath, name);
    // A missing value or no open key gives an empty string, while a value of another type throws.
    // QueryString answers both with nullopt.
    if (!value)
        return {};
    if (value->type != TRegDataType::String)
        WrongType(name);
    return value->data;
}

std::uint32_t TRegistry::ReadDWord(std::string_view name) {
    const auto value = GetValueOf(*m_store->m_impl, m_root, m_open, m_currentPath, name);
    // Unlike a text, a missing number throws, and ReadInteger and ReadBool pass that on.
    // QueryDWord gives nullopt instead.
    if (!value)
        throw ERegistryException("Registry value '" + std::string(name) + "' does not exist");
    if (value->type != TRegDataType::DWord)
        WrongType(name);
    return value->dword;
}

std::int32_t TRegistry::ReadInteger(std::string_view name) {
    // Keeps the 32 bits as they are: 0xFFFFFFFF reads as -1.
    return static_cast<std::int32_t>(ReadDWord(name));
}

bool TRegistry::ReadBool(std::string_view name) {
    return ReadDWord(name) != 0;
}

std::vector<std::uint8_t> TRegistry::ReadBinaryData(std::string_view name) {
    const auto value = GetValueOf(*m_store->m_impl, m_root, m_open, m_currentPath, name);
    if (!value)
        return {};
    if (value->type != TRegDataType::Binary)
        WrongType(name);
    return std::vector<std::uint8_t>(value->data.begin(), value->data.end());
}

std::optional<std::string> TRegistry::QueryString(std::string_view name) {
    const auto value = GetValueOf(*m_store->m_impl, m_root, m_open, m_currentPath, name);
    if (!value || value->type != TRegDataType::String)
        return std::nullopt;
    return value->data;
}

std::optional<std::uint32_t> TRegistry::QueryDWord(std::string_view name) {
    const auto value = GetValueOf(*m_store->m_impl, m_root, m_open, m_currentPath, name);
    if (!value || value->type != TRegDataType::DWord)
        return std::nullopt;
    return value->dword;
}

std::optional<std::vector<std::uint8_t>> TRegistry::QueryBinary(std::string_view name) {
    const auto value = GetValueOf(*m_store->m_impl, m_root, m_open, m_currentPath, name);
    if (!value || value->type != TRegDataType::Binary)
        return std::nullopt;
    return std::vector<std::uint8_t>(value->data.begin(), value->data.end());
}

// Tests this object's flags only; whether the key still exists comes out later, in Store or
// DeleteValue.
void TRegistry::RequireWritableKey() const {
    if (!m_open)
        throw ERegistryException("No registry key is open");
    if (m_readOnly)
        throw ERegistryException("Registry key '" + m_currentPath + "' is open for reading only");
}

namespace {

void Store(TRegistryStore::Impl& impl, TRootKey root, const std::string& path, Value value) {
    std::lock_guard guard(impl.lock);
    impl.Change(root, [&](Key& top, bool& changed) {
        Key* key = &top;
        for (const std::string& part : SplitKeyPath(path)) {
            key = key->Child(part);
            // Thrown before anything is altered, so the tree and the file stay in step.
            if (key == nullptr)
                throw ERegistryException("Registry key '" + path + "' no longer exists");
        }
        if (Value* existing = key->FindValue(value.name)) {
            // Writing the same content again spares the file a rewrite. Its stamp stays too, so
            // other processes need not reload.
            if (existing->type == value.type && existing->data == value.data &&
                existing->dword == value.dword)
                return false;
            value.name = existing->name; // the name keeps the case it was created with
            *existing = std::move(value);
        } else {
            key->values.push_back(std::move(value));
        }
        changed = true;
        return true;
    });
}

} // namespace

void TRegistry::WriteString(std::string_view name, std::string_view value) {
    RequireWritableKey();
    Value v;
    v.name = std::string(name);
    v.type = TRegDataType::String;
    v.data = std::string(value);
    Store(*m_store->m_impl, m_root, m_currentPath, std::move(v));
}

void TRegistry::WriteDWord(std::string_view name, std::uint32_t value) {
    RequireWritableKey();
    Value v;
    v.name = std::string(name);
    v.type = TRegDataType::DWord;
    v.dword = value;
    Store(*m_store->m_impl, m_root, m_currentPath, std::move(v));
}

void TRegistry::WriteInteger(std::string_view name, std::int32_t value) {
    // -1 becomes 4294967295, which stands in the file as ffffffff.
    WriteDWord(name, static_cast<std::uint32_t>(value));
}

void TRegistry::WriteBool(std::string_view name, bool value) {
    WriteDWord(name, value ? 1 : 0);
}

void TRegistry::WriteBinaryData(std::string_view name, const void* data, std::size_t size) {
    RequireWritableKey();
    Value v;
    v.name = std::string(name);
    v.type = TRegDataType::Binary;
    // Raw bytes, nulls included; the hex form in the file carries them all.
    v.data.assign(static_cast<const char*>(data), size);
    Store(*m_store->m_impl, m_root, m_currentPath, std::move(v));
}

} // namespace vorlix::platform
