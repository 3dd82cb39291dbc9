// service.cpp - the service manager over the registry, the running service's mark beside the
// instance lock, and the systemd unit.
#include "platform/service.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vorlix::platform {
namespace {

constexpr mode_t kUnitFileMode = 0644;

// Guards g_unitFolder, which SystemdUnitFolder copies and SetSystemdUnitFolder replaces. An empty
// string means that no override is set and the environment decides.
std::mutex g_unitFolderMutex;
std::string g_unitFolder;

// kServicesKey ends without a separator, so one is added: "Vorlix" gives
// "\System\CurrentControlSet\Services\Vorlix". The name is not checked here; callers pass it
// through IsValidServiceName first, or use the name of a TService that was made after that check.
std::string ServicePath(std::string_view name) {
    return std::string(kServicesKey) + "\\" + std::string(name);
}

// The name must stay one level of the registry path: "A\Parameters" would address a subkey of the
// service "A". The length counts bytes, so 256 pass and 257 fail.
bool IsValidServiceName(std::string_view name) {
    return !name.empty() && name.size() <= 256 &&
           name.find_first_of("\\/") == std::string_view::npos;
}

// Paths handed to another process must not depend on this one's working directory. The work is on
// the text alone, so links stay unresolved: from "/srv", "run/../reg" gives "/srv/reg".
std::string Absolute(const std::string& path) {
    return std::filesystem::absolute(path).lexically_normal().string();
}

// A key is a service when it holds the record's type and program path.
bool IsServiceKey(TRegistry& registry, const std::string& path) {
    // On success the key stays open in registry, and QueryConfig reads its values from there. The
    // order matters, because both queries refer to the key that was just opened.
    return registry.OpenKeyReadOnly(path) && registry.QueryDWord("Type").has_value() &&
           registry.QueryString("ImagePath").has_value();
}

// The number of the failure an exception stands for.
int ErrorOf(const std::exception& e) {
    // Only a system_error carries a code that can be translated; any other exception is reported
    // as 5, access denied.
    if (const auto* system = dynamic_cast<const std::system_error*>(&e))
        return WindowsErrorOf(system->code());
    return static_cast<int>(WinError::AccessDenied);
}

// ---- The running service's mark -----------------------------------------------------------

struct TMark {
    // Zero stands for "not read"; ReadMark refuses a mark that still has it.
    pid_t pid = 0;
    std::string lockFile;
    // May stay empty: such a mark still proves a running service, but Stop answers
    // ServiceCannotAcceptControl for it.
    std::string shutDownEvent;
};

// TServiceProcessMark writes this path and ReadMark reads it, so both sides need the same run
// folder. That is why Start and UnitText hand the folder on in VORLIX_RUN.
std::string MarkPath(std::string_view serviceName) {
    return JoinPath(RunFolder(), RunFileName(serviceName, ".service"));
}

std::optional<TMark> ReadMark(std::string_view serviceName) {
    std::ifstream in(MarkPath(serviceName));
    if (!in)
        return std::nullopt;
    TMark mark;
    for (std::string line; std::getline(in, line);) {
        // Only the first blank separates key from value, so paths with blanks survive: "lock
        // /run/my app/a.lock" gives "/run/my app/a.lock". Lines without a blank and unknown keys
        // are skipped, and a repeated key takes its last value.
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos)
            continue;
        const std::string key = line.substr(0, blank);
        const std::string value = line.substr(blank + 1);
        // atol gives 0 for text that is no number, which the check after the loop refuses.
        if (key == "pid")
            mark.pid = static_cast<pid_t>(std::atol(value.c_str()));
        else if (key == "lock")
            mark.lockFile = value;
        else if (key == "event")
            mark.shutDownEvent = value;
    }
    // Without a process and a lock file there is nothing ProcessHoldsLock could verify, so a
    // partial mark counts as none. The event may be missing.
    if (mark.pid <= 0 || mark.lockFile.empty())
        return std::nullopt;
    return mark;
}

// The mark of the process that runs the service now, or nothing.
std::optional<TMark> RunningMark(std::string_view serviceName) {
    auto mark = ReadMark(serviceName);
    // The file is only a claim and the lock is the proof. If the server crashed and its number now
    // belongs to another process, that process does not hold this lock and the mark is ignored.
    if (mark && ProcessHoldsLock(mark->pid, mark->lockFile))
        return mark;
    return std::nullopt;
}

// ---- The systemd unit ----------------------------------------------------------------------

// A word of a unit line in double quotes: '%' doubled (it starts a specifier); in an
// environment assignment '"' and '\' escaped. The program of a command line may hold none of
// '"', '\' and "'" (systemd refuses them there) and keeps '$' as it is. A control character
// cannot be carried at all. Nothing for what cannot be written.
std::optional<std::string> UnitWord(std::string_view text, bool program) {
    std::string out = "\"";
    for (const char c : text) {
        // As unsigned, the bytes of UTF-8 text lie at 0x80 and above; a signed char would make
        // them negative and they would be refused as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return std::nullopt;
        // In an assignment, a"b% becomes "a\"b%%" with its outer quotes; as a program the same
        // text is refused because of the quote.
        if (c == '"' || c == '\\' || c == '\'') {
            if (program)
                return std::nullopt;
            // Inside double quotes a single quote stands for itself, so it goes out without a
            // backslash.
            if (c != '\'')
                out += '\\';
        } else if (c == '%') {
            // This is the first of the two percent signs; the append shared by all characters
            // below adds the second.
            out += c;
        }
        out += c;
    }
    return out + "\"";
}

// A plain unit value (a description, a user name): '%' doubled; no control characters.
std::optional<std::string> UnitValue(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A line break here would end the directive and let the rest of the text start another
        // one. Quotes and backslashes pass unchanged, since the value is not quoted: 5% "x"
        // becomes 5%% "x".
        if (byte < 0x20 || byte == 0x7F)
            return std::nullopt;
        if (c == '%')
            out += c;
        out += c;
    }
    return out;
}

// The server's own user: the owner of the registry folder, by name when it has one.
std::optional<std::string> ServerUser(const std::string& registryFolder, int& error) {
    struct stat st {};
    // stat follows a symbolic link, so the owner found is that of the real folder.
    if (::stat(registryFolder.c_str(), &st) != 0) {
        error = WindowsErrorFromErrno(errno);
        return std::nullopt;
    }
    // A registry folder owned by root would make the unit run the server as root, so creation ends
    // here with 1057, before anything is written.
    if (st.st_uid == 0) {
        error = static_cast<int>(WinError::InvalidServiceAccount);
        return std::nullopt;
    }
    // getpwuid_r puts the strings that entry points to into this buffer, so the name is copied
    // into a std::string before the buffer goes away.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(st.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr)
        return std::string(found->pw_name);
    // A failed lookup and a user without an entry both end here. The number as text, such as
    // "1001", is also valid in a User= line.
    return std::to_string(st.st_uid);
}

// The unit's text, or nothing with the reason in error.
std::optional<std::string> UnitText(std::string_view serviceName, const TServiceConfig& config,
                                    const std::string& program, const std::string& registryFolder,
                                    int& error) {
    // ServerUser sets error itself; each later refusal in this function is reported as
    // InvalidParameter.
    const auto user = ServerUser(registryFolder, error);
    if (!user)
        return std::nullopt;
    const auto exec = UnitWord(program, true);
    const auto description =
        UnitValue(config.displayName.empty() ? serviceName : config.displayName);
    std::string environment;
    // TService::Start passes the same four assignments. Change them together, or a server started
    // by systemd will look at other folders than one started directly.
    for (const std::string& entry :
         {"VORLIX_REGISTRY=" + Absolute(registryFolder), "VORLIX_RUN=" + Absolute(RunFolder()),
          std::string(kServiceEnvironment) + "=1", std::string("QT_QPA_PLATFORM=offscreen")}) {
        const auto word = UnitWord(entry, false);
        if (!word) {
            error = static_cast<int>(WinError::InvalidParameter);
            return std::nullopt;
        }
        // Each assignment is quoted on its own, so a folder with a blank stays one word:
        // "VORLIX_RUN=/srv/my run" "VORLIX_SERVICE=1".
        environment += (environment.empty() ? "" : " ") + *word;
    }
    const auto userValue = UnitValue(*user);
    // The optionals are dereferenced below without another test, so this check has to come before
    // the text is built. An empty program would give an ExecStart line with nothing to run.
    if (!exec || !description || !userValue || program.empty()) {
        error = static_cast<int>(WinError::InvalidParameter);
        return std::nullopt;
    }
    std::string text;
    text += "# " + ServiceUnitName(serviceName) + " - the Vorlix server as a system service.\n";
    text += "# Written when the service was created, removed when it is deleted.\n";
    text += "[Unit]\n";
    text += "Description=" + *description + "\n";
    text += "After=network.target\n\n";
    text += "[Service]\n";
    text += "Type=simple\n";
    text += "ExecStart=" + *exec + "\n";
    text += "User=" + *userValue + "\n";
    text += "Environment=" + environment + "\n";
    // The server's own user may bind the low ports; nothing else runs with privileges.
    text += "AmbientCapabilities=CAP_NET_BIND_SERVICE\n";
    // Milliseconds become whole seconds, 30000 giving 30, so systemd allows the server as long as
    // Stop does by default.
    text += "TimeoutStopSec=" + std::to_string(kServiceStopWait.count() / 1000) + "\n";
    // Without an [Install] section, enabling the unit has no target to attach it to, so a
    // demand-start or disabled service is not pulled in at boot.
    if (config.startType == SERVICE_AUTO_START) {
        text += "\n[Install]\n";
        text += "WantedBy=multi-user.target\n";
    }
    return text;
}

// An empty result means that no unit folder is configured, and callers test for it before they
// write or delete a unit.
std::string UnitPath(std::string_view serviceName) {
    const std::string folder = SystemdUnitFolder();
    return folder.empty() ? std::string() : JoinPath(folder, ServiceUnitName(serviceName));
}

} // namespace

// ---- TServiceManager -----------------------------------------------------------------------

TServiceManager::TServiceManager(std::shared_ptr<TRegistryStore> store)
    : m_store(std::move(store)) {
    // The error is decided once, here. CreateService and OpenService return it before they use
    // m_store, so a null store is never dereferenced there.
    if (!m_store || !m_store->IsWritable())
        m_error = static_cast<int>(WinError::AccessDenied);
}

std::unique_ptr<TService> TServiceManager::CreateService(std::string_view name,
                                                         const TServiceConfig& config, int* error) {
    // With a local stand-by, result refers to a real int even when the caller passes no error
    // pointer, and the code below needs no null tests.
    int ignored = 0;
    int& result = error != nullptr ? *error : ignored;
    result = m_error;
    if (m_error != 0)
        return nullptr;
    if (!IsValidServiceName(name)) {
        result = static_cast<int>(WinError::InvalidName);
        return nullptr;
    }
    const std::string path = ServicePath(name);
    try {
        TRegistry registry(m_store, HKEY_LOCAL_MACHINE);
        if (IsServiceKey(registry, path)) {
            result = static_cast<int>(WinError::ServiceExists);
            return nullptr;
        }
        // The unit first: when it cannot be written, nothing is.
        const std::string unitPath = UnitPath(name);
        if (!unitPath.empty()) {
            // The same choice as in TService::ProgramToRun, so the unit and Start run one program.
            // The "Parameters" key can be there before the record is.
            std::string program = config.binaryPathName;
            if (registry.OpenKeyReadOnly(path + "\\Parameters")) {
                if (const auto application = registry.QueryString("Application");
                    application && !application->empty())
                    program = *application;
            }
            // On failure UnitText has already put the reason into result, through the reference.
            const auto text = UnitText(name, config, program, m_store->Folder(), result);
            if (!text)
                return nullptr;
            WriteFileAtomic(unitPath, *text, kUnitFileMode);
        }
        // The inner try only undoes the unit file when a registry write throws; it rethrows, and
        // the outer handler turns the exception into a number. A key left half written has no
        // "Type", so IsServiceKey does not count it and a later create is not refused as a
        // duplicate.
        try {
            if (!registry.OpenKey(path, true)) {
                result = static_cast<int>(WinError::AccessDenied);
                DeleteFileQuietly(unitPath);
                return nullptr;
            }
            registry.WriteString("DisplayName", config.displayName);
            registry.WriteDWord("Start", config.startType);
            registry.WriteDWord("ErrorControl", config.errorControl);
            // An empty account is stored as "LocalSystem", and QueryConfig returns that text
            // rather than an empty one. The unit does not use this value; its user comes from
            // ServerUser.
            registry.WriteString("ObjectName", config.serviceStartName.empty()
                                                   ? std::string("LocalSystem")
                                                   : config.serviceStartName);
            // The two values that make the key a service come last.
            registry.WriteString("ImagePath", config.binaryPathName);
            registry.WriteDWord("Type", config.serviceType);
        } catch (...) {
            if (!unitPath.empty())
                DeleteFileQuietly(unitPath);
            throw;
        }
    } catch (const std::exception& e) {
        result = ErrorOf(e);
        return nullptr;
    }
    result = 0;
    // The constructor of TService is private and open to this class as a friend; std::make_unique
    // could not call it.
    return std::unique_ptr<TService>(new TService(m_store, std::string(name)));
}

std::unique_ptr<TService> TServiceManager::OpenService(std::string_view name, int* error) {
    int ignored = 0;
    int& result = error != nullptr ? *error : ignored;
    result = m_error;
    if (m_error != 0)
        return nullptr;
    try {
        TRegistry registry(m_store, HKEY_LOCAL_MACHINE);
        // An invalid name is not looked up at all and gets the same 1060 as a missing service,
        // whereas CreateService answers InvalidName.
        if (!IsValidServiceName(name) || !IsServiceKey(registry, ServicePath(name))) {
            result = static_cast<int>(WinError::ServiceDoesNotExist);
            return nullptr;
        }
    } catch (const std::exception& e) {
        result = ErrorOf(e);
        return nullptr;
    }
    result = 0;
    return std::unique_ptr<TService>(new TService(m_store, std::string(name)));
}

bool ServiceRecordExists(std::string_view name, std::shared_ptr<TRegistryStore> store) {
    try {
        TRegistry registry(std::move(store), HKEY_LOCAL_MACHINE);
        return IsValidServiceName(name) && IsServiceKey(registry, ServicePath(name));
    } catch (const std::exception&) {
        return false;
    }
}

// ---- TService ------------------------------------------------------------------------------

TService::TService(std::shared_ptr<TRegistryStore> store, std::string name)
    : m_store(std::move(store)), m_name(std::move(name)) {}

std::optional<TServiceConfig> TService::QueryConfig() const {
    try {
        TRegistry registry(m_store, HKEY_LOCAL_MACHINE);
        // IsServiceKey leaves the service's key open, and the queries below depend on that.
        if (!IsServiceKey(registry, ServicePath(m_name)))
            return std::nullopt;
        TServiceConfig config;
        // Only "Type" and "ImagePath" are sure to be present. A record with nothing else reads as
        // a demand-start service with normal error control and empty names.
        config.serviceType = registry.QueryDWord("Type").value_or(0);
        config.startType = registry.QueryDWord("Start").value_or(SERVICE_DEMAND_START);
        config.errorControl = registry.QueryDWord("ErrorControl").value_or(SERVICE_ERROR_NORMAL);
        config.binaryPathName = registry.QueryString("ImagePath").value_or("");
        config.displayName = registry.QueryString("DisplayName").value_or("");
        config.serviceStartName = registry.QueryString("ObjectName").value_or("");
        return config;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string TService::ProgramToRun() const {
    try {
        TRegistry registry(m_store, HKEY_LOCAL_MACHINE);
        const std::string path = ServicePath(m_name);
        // A missing key, a missing value and an empty "Application" all fall through to
        // "ImagePath".
        if (registry.OpenKeyReadOnly(path + "\\Parameters")) {
            if (const auto application = registry.QueryString("Application");
                application && !application->empty())
                return *application;
        }
        if (registry.OpenKeyReadOnly(path))
            return registry.QueryString("ImagePath").value_or("");
    } catch (const std::exception&) {
        // An unreadable registry names no program.
    }
    // Start turns the empty result into FileNotFound.
    return {};
}

TServiceStatus TService::QueryStatus() const {
    TServiceStatus status;
    if (const auto config = QueryConfig())
        status.serviceType = config->serviceType;
    // The state comes from the mark and the lock, not from the record, so a server that runs on
    // after Delete is still shown as running, with type 0. Start pending and stop pending are not
    // reported here.
    status.currentState = RunningMark(m_name) ? TServiceState::Running : TServiceState::Stopped;
    return status;
}

int TService::Control(TServiceControl control, TServiceStatus& status) {
    if (control == TServiceControl::Stop)
        return Stop(status);
    // When the record has gone, status is left as the caller passed it.
    if (!QueryConfig())
        return static_cast<int>(WinError::ServiceDoesNotExist);
    status = QueryStatus();
    return status.currentState == TServiceState::Running
               ? 0
               : static_cast<int>(WinError::ServiceNotActive);
}

int TService::Stop(TServiceStatus& status, std::chrono::milliseconds wait) {
    const auto config = QueryConfig();
    if (!config)
        return static_cast<int>(WinError::ServiceDoesNotExist);
    // The status is brought up to date before each of the returns below, so the caller can read
    // the state that belongs to the number.
    status.serviceType = config->serviceType;
    status.currentState = TServiceState::Stopped;
    const auto mark = RunningMark(m_name);
    if (!mark)
        return static_cast<int>(WinError::ServiceNotActive);
    status.currentState = TServiceState::Running;
    // Nothing has been signalled when this fails, so the state stays at running.
    if (mark->shutDownEvent.empty() || !TrySignalNamedEvent(mark->shutDownEvent))
        return static_cast<int>(WinError::ServiceCannotAcceptControl);
    status.currentState = TServiceState::StopPending;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The copy in mark keeps the process and lock file known even after the ending server has
    // removed its mark file. The lock is tested before the deadline, so a wait of 0 still succeeds
    // if the lock is already gone. The steady clock keeps changes of the system time out of the
    // wait.
    while (ProcessHoldsLock(mark->pid, mark->lockFile)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return static_cast<int>(WinError::ServiceRequestTimeout);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    status.currentState = TServiceState::Stopped;
    return 0;
}

int TService::Start() {
    if (!QueryConfig())
        return static_cast<int>(WinError::ServiceDoesNotExist);
    // Looking at the mark first avoids launching a second server beside one that already runs as
    // this service.
    if (RunningMark(m_name))
        return static_cast<int>(WinError::ServiceAlreadyRunning);
    const std::string program = ProgramToRun();
    if (program.empty())
        return static_cast<int>(WinError::FileNotFound);
    TRunOptions options;
    options.newSession = true;
    options.input = std::string(); // a service reads nothing
    options.environment = {"VORLIX_REGISTRY=" + Absolute(m_store->Folder()),
                           "VORLIX_RUN=" + Absolute(RunFolder()),
                           std::string(kServiceEnvironment) + "=1", "QT_QPA_PLATFORM=offscreen"};
    try {
        // Success means only that the launch did not throw. Until the new server has taken its
        // lock and written its mark, QueryStatus goes on saying stopped.
        StartProgram(program, {}, options);
    } catch (const std::exception& e) {
        return ErrorOf(e);
    }
    return 0;
}

int TService::Delete() {
    try {
        TRegistry registry(m_store, HKEY_LOCAL_MACHINE);
        const std::string path = ServicePath(m_name);
        if (!IsServiceKey(registry, path))
            return static_cast<int>(WinError::ServiceDoesNotExist);
        // IsServiceKey left the key open, so it is closed before the key itself is deleted.
        registry.CloseKey();
        // False here means that the record vanished after the check above, which is answered like
        // a missing service.
        if (!registry.DeleteKey(path))
            return static_cast<int>(WinError::ServiceDoesNotExist);
        // The unit goes last, so a registry delete that fails leaves the unit file in place.
        if (const std::string unitPath = UnitPath(m_name); !unitPath.empty())
            DeleteFile(unitPath);
    } catch (const std::exception& e) {
        return ErrorOf(e);
    }
    return 0;
}

// ---- TServiceProcessMark -------------------------------------------------------------------

TServiceProcessMark::TServiceProcessMark(std::string_view serviceName, const TInstanceLock& lock,
                                         std::string_view shutDownEvent)
    : m_path(MarkPath(serviceName)) {
    const char* value = std::getenv(kServiceEnvironment);
    // Only the exact text "1" counts. An old mark must go because this server may hold the same
    // lock and could have been given the same process number, and would then pass for the service.
    // m_written stays false, so the destructor deletes nothing.
    if (value == nullptr || std::string_view(value) != "1") {
        DeleteFileQuietly(m_path);
        return;
    }
    std::ostringstream text;
    // ReadMark parses this format, one key, a blank and the value on each line, as in "pid 1234".
    // The lock path is absolute because readers may have another working directory.
    text << "pid " << ::getpid() << "\n"
         << "lock " << Absolute(lock.Path()) << "\n"
         << "event " << shutDownEvent << "\n";
    WriteFileAtomic(m_path, text.str());
    // Set only after the write has succeeded. If the write throws, the object was never
    // constructed and its destructor does not run.
    m_written = true;
}

TServiceProcessMark::~TServiceProcessMark() {
    if (m_written)
        DeleteFileQuietly(m_path);
}

// ---- Free functions ------------------------------------------------------------------------

std::string SystemdUnitFolder() {
    {
        // The inner block releases the mutex before the environment is read; the override is
        // copied while the mutex is still held.
        std::lock_guard<std::mutex> lock(g_unitFolderMutex);
        if (!g_unitFolder.empty())
            return g_unitFolder;
    }
    const char* value = std::getenv("VORLIX_SYSTEMD_DIR");
    return value != nullptr ? std::string(value) : std::string();
}

void SetSystemdUnitFolder(std::string folder) {
    std::lock_guard<std::mutex> lock(g_unitFolderMutex);
    g_unitFolder = std::move(folder);
}

std::string ServiceUnitName(std::string_view serviceName) {
    std::string name;
    for (const char c : serviceName) {
        // Plain range tests keep the result independent of the locale, and bytes outside ASCII are
        // dropped: "My Server 2" gives "myserver2.service", while "!!!" leaves nothing and gives
        // "service.service".
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '-' ||
            lower == '_' || lower == '.')
            name += lower;
    }
    return (name.empty() ? std::string("service") : name) + ".service";
}

bool ProcessHoldsLock(pid_t pid, const std::string& lockFile) {
    // Zero and negative numbers address process groups in kill, so they must not reach the
    // fallback below.
    if (pid <= 0)
        return false;
    struct stat st {};
    // The kernel's table names files by inode, so the file must exist to be matched.
    if (::stat(lockFile.c_str(), &st) != 0)
        return false;
    std::ifstream locks("/proc/locks");
    if (locks) {
        // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10953618 0 EOF"; a waiter's line has "->".
        for (std::string line; std::getline(locks, line);) {
            // The sample line yields kind "FLOCK", mode "WRITE", holder 1234 and device
            // "fe:00:10953618". In a waiter's line "->" is read as the kind, so it is skipped, as
            // are record locks and shared locks.
            std::istringstream fields(line);
            std::string number, kind, advisory, mode, device;
            long holder = 0;
            if (!(fields >> number >> kind) || kind != "FLOCK")
                continue;
            if (!(fields >> advisory >> mode >> holder >> device) || mode != "WRITE")
                continue;
            if (holder != pid)
                continue;
            // The inode follows the last colon and is decimal, unlike the hexadecimal device
            // numbers before it; the sample gives 10953618.
            const std::size_t colon = device.rfind(':');
            if (colon != std::string::npos &&
                std::strtoull(device.c_str() + colon + 1, nullptr, 10) == st.st_ino)
                return true;
        }
        // A table that could be opened has the last word; the fallback below is only for systems
        // where it cannot be.
        return false;
    }
    // Without the kernel's table: the holder writes its number into the lock file.
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    // Reached also when kill is refused for another user's process, since that process does exist.
    // An empty file, or one that does not begin with a number, gives false.
    std::ifstream in(lockFile);
    long written = 0;
    return in >> written && written == pid;
}

} // namespace vorlix::platform
