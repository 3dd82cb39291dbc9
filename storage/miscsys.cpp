// miscsys.cpp - system utilities over the platform layer.
#include "storage/miscsys.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "storage/misc.h"

namespace vorlix::storage {
namespace {

// Wraps platform calls so that most failures reach the caller as -1, false, an empty text or a log
// entry, while the two document openers let exceptions pass. Running a program and playing the
// sound both cut their command text with SplitParameters; a run leaves its reason in a
// thread-local error value. MailCountChanged leads to PlayNewMailSound, which keeps its 30-second
// spacing in one mutex-guarded state and reads its command from a registry key that
// RegisterNewMailSound creates.
constexpr std::int64_t kDiskFreeCap = 1073741824; // 2^30
// Keeps a program's own exit code apart from small system errors: exit code 2 is stored as 8194, a
// missing program file as 2.
constexpr int kExitCodeErrorBase = 8192;
constexpr const char* kSoundLabelKey = "\\.Default\\AppEvents\\EventLabels\\Vorlix!NewMail";
constexpr const char* kSoundSchemeKey =
    "\\.Default\\AppEvents\\Schemes\\Apps\\.Default\\Vorlix!NewMail";

// Starts at 0 in each thread, so the value must be read on the thread that made the failing call.
thread_local int t_lastError = 0;

struct SoundState {
    std::mutex lock;
    std::chrono::system_clock::time_point last{}; // the epoch: no sound played yet
    // Makes the first sound due whatever the clock reads, without relying on the distance from the
    // epoch.
    bool played = false;
};

SoundState& Sound() {
    static SoundState state;
    return state;
}

} // namespace

int GetLastErrorValue() {
    return t_lastError;
}
void SetLastErrorValue(int value) {
    t_lastError = value;
}

// With 5 GB free the answer is still 1073741824. A full disk gives 0, so only a negative result
// means failure.
std::int64_t DiskFreeSpace(const std::string& path) {
    try {
        return std::min(platform::DiskFreeBytes(path), kDiskFreeCap);
    } catch (const std::exception&) {
        return -1;
    }
}

std::vector<std::string> SplitParameters(std::string_view parameters) {
    TStringList words;
    SplitQuoted(parameters, words, TCharSet(" \t"));
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(words.Count()));
    for (int i = 0; i < words.Count(); ++i)
        args.push_back(words.Get(i));
    return args;
}

bool RunProgramAndWait(const std::string& program, std::string_view parameters) {
    // Tested first so that a missing file gets its fixed error value. It also means a bare command
    // name is not searched for; program has to be a path that exists as given.
    if (!platform::FileExists(program)) {
        SetLastErrorValue(static_cast<int>(platform::WinError::FileNotFound));
        return false;
    }
    platform::TRunResult result;
    try {
        result = platform::RunProgramAndWait(program, SplitParameters(parameters));
    } catch (const std::system_error& e) {
        SetLastErrorValue(platform::WindowsErrorOf(e.code()));
        return false;
    } catch (const std::exception&) {
        SetLastErrorValue(31); // general failure
        return false;
    }
    if (result.Succeeded()) {
        // Clears a failure left on this thread by an earlier run.
        SetLastErrorValue(0);
        return true;
    }
    // A signal takes precedence over the exit code: ended by signal 9, the program gives 128 + 9 =
    // 137, stored as 8329.
    const int code = result.signal != 0 ? 128 + result.signal : result.exitCode;
    SetLastErrorValue(code + kExitCodeErrorBase);
    return false;
}

std::string MakeTempFileName() {
    try {
        return platform::MakeTempFile("VLX");
    } catch (const std::exception&) {
        return std::string();
    }
}

void RegisterNewMailSound() {
    try {
        platform::TRegistry registry(platform::HKEY_USERS);
        if (registry.OpenKey(kSoundLabelKey, true)) {
            registry.WriteString("", "New Mail (Vorlix!)");
            registry.CloseKey();
        }
        // Only the keys are made here. No command is written, so the event stays silent until one
        // is given to ".Current".
        registry.CreateKey(std::string(kSoundSchemeKey) + "\\.Default");
        registry.CreateKey(std::string(kSoundSchemeKey) + "\\.Current");
    } catch (const std::exception& e) {
        LogStorageException(e.what(), "Registering the new mail sound");
    }
}

bool PlayNewMailSound(bool suppress) {
    if (suppress)
        return false;
    SoundState& state = Sound();
    {
        // The test and the new time share one hold, so two threads arriving together cannot both
        // find the sound due. The hold ends before the registry is read and the program started,
        // so neither delays other callers.
        std::lock_guard guard(state.lock);
        const auto now = platform::NowUtc();
        // Exactly 30 seconds is still too soon.
        if (state.played && now - state.last <= std::chrono::seconds(30))
            return false;
        // Recorded before the command is looked up, so a missing or failing command uses up the
        // interval too.
        state.last = now;
        state.played = true;
    }
    // TODO(platform): the new-mail sound command belongs to the platform layer; until it has
    // one, the command is the default value of the event's ".Current" key.
    try {
        platform::TRegistry registry(platform::HKEY_USERS);
        // From here on every path returns true: the sound was due, even if no command is set or
        // starting it fails.
        if (!registry.OpenKeyReadOnly(std::string(kSoundSchemeKey) + "\\.Current"))
            return true;
        const std::string command = Trim(registry.QueryString("").value_or(""));
        if (command.empty())
            return true;
        std::vector<std::string> words = SplitParameters(command);
        if (words.empty())
            return true;
        // Copied out because the erase below removes the element it comes from.
        const std::string program = words.front();
        words.erase(words.begin());
        platform::StartProgram(program, words);
    } catch (const std::exception& e) {
        LogStorageException(e.what(), "Playing the new mail sound");
    }
    return true;
}

bool MailCountChanged(bool outbox, int change) {
    // A rise of several messages asks for one sound, and the answer is still false when the last
    // one is too recent.
    if (outbox || change <= 0)
        return false;
    return PlayNewMailSound(false);
}

std::string GetVersionInfoValue(const std::string& file, std::string_view key) {
    std::error_code ec;
    // Compares the files themselves rather than their spelling, so a relative path or a link to
    // the program also counts. The error code form keeps a missing file from throwing.
    const bool self = std::filesystem::equivalent(file, platform::ProgramPath(), ec) && !ec;
    if (!self)
        return std::string();
    if (platform::SameText(key, "FileVersion") || platform::SameText(key, "ProductVersion"))
        return platform::VersionText();
    return std::string();
}

bool FolderExists(const std::string& path) {
    return !path.empty() && platform::FolderExists(path);
}

bool ParsePath(const std::string& path, TPathParts& parts) {
    // Drops what an earlier call left in parts. path must not be a reference to parts.path, which
    // this would empty before it is read.
    parts = TPathParts{};
    parts.path = path;
    auto splitFile = [&parts](const std::string& p) {
        // "/a/b.tar.gz" gives directory "/a/", name "b.tar" and extension ".gz"; without a slash
        // the directory is empty.
        const std::size_t slash = p.rfind('/');
        parts.directory = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
        const std::size_t dot = base.rfind('.');
        parts.name = base;
        if (dot != std::string::npos && dot > 0) {
            parts.name = base.substr(0, dot);
            parts.extension = base.substr(dot);
        } else if (dot == 0) {
            // ".profile": an extension alone, as the original platform splits it.
            parts.name.clear();
            parts.extension = base;
        }
    };
    if (!path.empty() && platform::FileExists(path)) {
        splitFile(path);
        parts.exists = true;
    } else if (FolderExists(path)) {
        std::string folder = path;
        // Stops at one character so that the root survives: "/a//" becomes "/a" and then "/a/",
        // while "//" ends as "/".
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        if (folder != "/")
            folder += '/';
        parts.directory = folder;
        parts.exists = true;
    } else if (!path.empty() && path.back() == '/') {
        // A missing folder is recognised by its trailing slash alone and kept as written, with
        // exists left false.
        parts.directory = path;
    } else {
        splitFile(path);
    }
    return parts.exists;
}

bool CopyFileContents(const std::string& source, const std::string& destination) noexcept {
    try {
        platform::CopyFile(source, destination, false);
        return true;
    } catch (...) {
        // Catches everything because an exception leaving a noexcept function would end the
        // process.
        return false;
    }
}

void OpenDocument(const std::string& path) {
    platform::ShellOpen(path);
}

void ShellOpenFile(const std::string& file, std::string_view parameters) {
    platform::ShellOpen(file, parameters);
}

int NewUniqueId() {
    static std::mutex lock;
    static int counter = 1;
    std::lock_guard guard(lock);
    // The lock makes reading and raising the counter one step. Numbering restarts at 1 in the next
    // process, so a stored number is not unique across runs.
    return counter++;
}

} // namespace vorlix::storage
