// autostart.cpp - the XDG autostart entries that stand for Run values.
#include "platform/autostart.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/sync.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace vorlix::platform {
namespace {

// Turns a registry root and a Run name into a desktop-entry file, or deletes that file. Writing
// and removing both take their path from EntryPath, so the same root and name reach the same file
// while the folder setting stays unchanged; an empty path ends either call with nothing done. When
// writing, the whole text is built first, then the folder is made, then the file is replaced. The
// two folder overrides are the only shared state, and the mutex guards them.
std::mutex g_folderLock;
std::string g_userFolder;
std::string g_machineFolder;

constexpr mode_t kEntryFolderMode = 0755;
constexpr mode_t kEntryFileMode = 0644;

std::string Absolute(const std::string& path) {
    return std::filesystem::absolute(path).lexically_normal().string();
}

// One argument of the Exec key. The desktop-entry rules: an argument holding a reserved
// character is quoted, and inside the quotes '"', '`', '$' and '\' take a backslash; then the
// value as a whole doubles every '\' and every '%' (the field codes). Control characters
// cannot be carried.
std::optional<std::string> ExecArgument(std::string_view text) {
    static constexpr std::string_view kReserved = " \t\"'\\><~|&;$*?#`()";
    // An empty argument has to be quoted, or it would vanish between the spaces of the command
    // line.
    bool quote = text.empty();
    std::string inner;
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte of 0x80 or more is negative and would fall under the
        // 0x20 test; the cast keeps such text allowed.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return std::nullopt;
        if (kReserved.find(c) != std::string_view::npos)
            quote = true;
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            inner += '\\';
        inner += c;
    }
    // The four characters that take a backslash are all in kReserved, so an unquoted argument
    // never needs the escapes held in inner.
    const std::string argument = quote ? "\"" + inner + "\"" : std::string(text);
    // This second pass must follow the quoting, because it also doubles the backslashes added
    // there. For example a$b becomes "a\$b" and then "a\\$b", and 50% becomes 50%% without quotes.
    std::string value;
    for (const char c : argument) {
        if (c == '\\' || c == '%')
            value += c == '\\' ? '\\' : '%';
        value += c;
    }
    return value;
}

std::string EntryPath(TRootKey root, std::string_view name) {
    const std::string folder = AutostartFolder(root);
    if (folder.empty())
        return {};
    return folder + (folder.back() == '/' ? "" : "/") + AutostartEntryName(name);
}

} // namespace

std::string AutostartFolder(TRootKey root) {
    const char* variable = nullptr;
    {
        // The lock covers the overrides only: a set one is copied out while it is held, and the
        // environment is read after its release.
        std::lock_guard guard(g_folderLock);
        if (root == HKEY_CURRENT_USER) {
            if (!g_userFolder.empty())
                return g_userFolder;
            variable = "VORLIX_USER_AUTOSTART_DIR";
        } else if (root == HKEY_LOCAL_MACHINE) {
            if (!g_machineFolder.empty())
                return g_machineFolder;
            variable = "VORLIX_MACHINE_AUTOSTART_DIR";
        } else {
            return {};
        }
    }
    // A variable that is set but empty gives the same result as an unset one: no folder.
    const char* value = std::getenv(variable);
    return value != nullptr ? std::string(value) : std::string();
}

void SetAutostartFolder(TRootKey root, std::string folder) {
    std::lock_guard guard(g_folderLock);
    if (root == HKEY_CURRENT_USER)
        g_userFolder = std::move(folder);
    else if (root == HKEY_LOCAL_MACHINE)
        g_machineFolder = std::move(folder);
}

std::string AutostartEntryName(std::string_view name) {
    std::string file;
    for (const char c : name) {
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        // Dropping the slash keeps the file inside its folder: "../Run" gives "..run.desktop".
        // Names that differ only in case or in dropped characters share one file.
        if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '-' ||
            lower == '_' || lower == '.')
            file += lower;
    }
    return (file.empty() ? std::string("program") : file) + ".desktop";
}

std::optional<std::string> AutostartEntryText(std::string_view name, const std::string& program) {
    if (program.empty())
        return std::nullopt;
    // env takes the leading NAME=value words as settings and runs what follows, so the program
    // must stay last in the list.
    std::string exec = "env";
    // The folders are made absolute because the desktop session may start the entry from another
    // working directory. The program's path goes in as given.
    for (const std::string& word : {"VORLIX_REGISTRY=" + Absolute(RegistryFolder()),
                                    "VORLIX_RUN=" + Absolute(RunFolder()), program}) {
        const auto argument = ExecArgument(word);
        if (!argument)
            return std::nullopt;
        exec += " " + *argument;
    }
    std::string title;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // A line break in the name would end the Name line and let the rest be read as a further
        // key.
        if (byte < 0x20 || byte == 0x7F)
            return std::nullopt;
        // A backslash starts an escape in a desktop-entry string, so a literal one is doubled.
        if (c == '\\')
            title += '\\';
        title += c;
    }
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + title + "\n";
    text += "Comment=Starts the server at log-in; written and removed with its start-up "
            "setting\n";
    text += "Exec=" + exec + "\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

int WriteAutostartEntry(TRootKey root, std::string_view name, const std::string& program) {
    const std::string path = EntryPath(root, name);
    if (path.empty())
        return 0;
    // Checked before the folder is made, so a refused program leaves no new folder behind.
    const auto text = AutostartEntryText(name, program);
    if (!text)
        return static_cast<int>(WinError::InvalidParameter);
    if (const int error = TryMakeFolderTree(AutostartFolder(root), kEntryFolderMode); error != 0)
        return WindowsErrorFromErrno(error);
    try {
        WriteFileAtomic(path, *text, kEntryFileMode);
    } catch (const std::system_error& e) {
        return WindowsErrorOf(e.code());
    }
    return 0;
}

// The folder is looked up at the time of this call, so an entry written under an earlier folder
// setting stays where it is.
void RemoveAutostartEntry(TRootKey root, std::string_view name) {
    const std::string path = EntryPath(root, name);
    if (!path.empty())
        DeleteFileQuietly(path);
}

} // namespace vorlix::platform
