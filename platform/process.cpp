// process.cpp - running programs, libraries, the version text, the clock and the program path.
#include "platform/process.h"

#include "platform/errors.h"
#include "platform/files.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

// Starts child programs, loads shared libraries and answers a few questions about the running
// process. StartProgram and TChildProcess both go through Spawn, which resolves the name with
// FindProgram and sets up descriptors, signals, arguments and environment before posix_spawn. They
// differ in who reaps: StartProgram hands the process id to one background thread, while a
// TChildProcess reaps its own child in Wait or, failing that, in its destructor. Input for a child
// goes into a pipe before the start, and captured output is read back in Wait.
extern char** environ;

#ifndef VORLIX_VERSION_TEXT
#define VORLIX_VERSION_TEXT "0.0.0"
#endif

namespace vorlix::platform {
namespace {

// A folder carries execute permission too, so the regular-file test keeps folders out; stat
// follows symbolic links, so a link to a program counts.
bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// RAII owner of spawn attributes and file actions.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Closes whichever ends are still set, so a throw on the way to the spawn leaks neither. An end
// that is handed on is first swapped for -1, which makes the destructor pass it by.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() = default;
    Pipe(int r, int w) : read(r), write(w) {}
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        if (read >= 0)
            ::close(read);
        if (write >= 0)
            ::close(write);
    }
};

// The environment of a child: ours with the additions ("NAME=value") replacing or joining it.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& additions) {
    std::vector<std::string> result;
    // An entry without "=" gives npos here, so its whole text counts as the name. With PATH=/a in
    // ours and PATH=/b added, ours is left out and the addition joins at the end.
    auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        bool replaced = false;
        for (const std::string& addition : additions)
            replaced = replaced || nameOf(addition) == nameOf(text);
        if (!replaced)
            result.emplace_back(text);
    }
    for (const std::string& addition : additions)
        result.push_back(addition);
    return result;
}

// A pipe already holding the child's input, its write end closed: the read end for the child.
int InputPipe(const std::string& program, const std::string& input) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        ThrowSystemError("pipe2", program);
    Pipe pipe{fds[0], fds[1]};
    const int capacity = ::fcntl(pipe.write, F_GETPIPE_SZ);
    // The whole text has to fit into the empty pipe: nobody reads yet, so a blocking write beyond
    // the capacity would hang this thread. A failed capacity query ends in E2BIG as well.
    if (capacity < 0 || input.size() > static_cast<std::size_t>(capacity))
        ThrowSystemError("write(standard input)", program, E2BIG);
    WriteAll(pipe.write, input, program);
    // The write end stays in pipe and closes on return, so the child meets end of file after the
    // text instead of waiting for more.
    return std::exchange(pipe.read, -1);
}

// Starts the program; the child gets descriptors 0-2 only (1 and 2 onto outputFd when >= 0,
// 0 from inputFd when >= 0).
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int outputFd,
            int inputFd, const TRunOptions& options) {
    const std::string path = FindProgram(program);
    if (path.empty())
        ThrowSystemError("posix_spawn", program, ENOENT);

    SpawnSetup setup;
    // The posix_spawn calls return their error number instead of setting errno, so it is passed on
    // explicitly.
    auto check = [&](int result, const char* call) {
        if (result != 0)
            ThrowSystemError(call, program, result);
    };
    // The child carries out the file actions in the order they are added. The copies onto 0, 1 and
    // 2 must come before the closing of everything from 3 up, which would take away the pipe ends
    // they are made from.
    if (inputFd >= 0) {
        check(posix_spawn_file_actions_adddup2(&setup.actions, inputFd, 0),
              "posix_spawn_file_actions_adddup2");
    } else if (outputFd >= 0) {
        check(posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0),
              "posix_spawn_file_actions_addopen");
    }
    if (outputFd >= 0) {
        check(posix_spawn_file_actions_adddup2(&setup.actions, outputFd, 1),
              "posix_spawn_file_actions_adddup2");
        check(posix_spawn_file_actions_adddup2(&setup.actions, outputFd, 2),
              "posix_spawn_file_actions_adddup2");
    }
    if (!options.workingFolder.empty())
        check(posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingFolder.c_str()),
              "posix_spawn_file_actions_addchdir_np");
    // Whatever a library may have left open without close-on-exec stays behind.
    check(posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3),
          "posix_spawn_file_actions_addclosefrom_np");

    // The signal mask and ignored signals survive an exec. The empty mask and the default handling
    // keep the child from starting deaf to SIGTERM or SIGPIPE just because this process blocks or
    // ignores them.
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int sig :
         {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM})
        sigaddset(&defaults, sig);
    check(posix_spawnattr_setsigmask(&setup.attr, &noSignals), "posix_spawnattr_setsigmask");
    check(posix_spawnattr_setsigdefault(&setup.attr, &defaults), "posix_spawnattr_setsigdefault");
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.newSession)
        flags |= POSIX_SPAWN_SETSID;
    check(posix_spawnattr_setflags(&setup.attr, flags), "posix_spawnattr_setflags");

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    // argv[0] is the name as the caller gave it, while the resolved path is what gets executed.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> environment;
    std::vector<char*> envp;
    if (!options.environment.empty()) {
        // envp points into the strings of environment, so that vector is complete before the first
        // pointer is taken and lives until posix_spawn returns. With no additions envp stays empty
        // and the child gets environ.
        environment = ChildEnvironment(options.environment);
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
    }

    pid_t pid = 0;
    const int result = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(),
                                     envp.empty() ? environ : envp.data());
    if (result != 0)
        ThrowSystemError("posix_spawn", path, result);
    return pid;
}

// Returns 0, or the error number for the caller to report. A child that exits with 3 gives
// exitCode 3 and signal 0; one ended by SIGKILL gives -1 and 9.
int WaitChild(pid_t pid, TRunResult& result) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return errno;
    }
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
        result.signal = 0;
    } else if (WIFSIGNALED(status)) {
        result.exitCode = -1;
        result.signal = WTERMSIG(status);
    }
    return 0;
}

} // namespace

TRunResult RunProgramAndWait(const std::string& program, const std::vector<std::string>& args,
                             const TRunOptions& options) {
    TChildProcess child(program, args, options);
    return child.Wait();
}

namespace {

// The children StartProgram leaves running, reaped as they end by one thread that this object
// owns. It lives for the process (a function-local static) and stops and joins its thread when
// the process ends; a child still running then is left to the system, as any orphan is.
class TChildReaper {
public:
    TChildReaper() = default;
    TChildReaper(const TChildReaper&) = delete;
    TChildReaper& operator=(const TChildReaper&) = delete;
    ~TChildReaper() {
        {
            // Set under the lock, so the thread cannot test m_stop, miss the notification and then
            // sleep with nobody left to wake it.
            std::lock_guard guard(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    void Add(pid_t pid) {
        {
            std::lock_guard guard(m_lock);
            m_children.push_back(pid);
            // The thread starts with the first child. The lock keeps two callers from both
            // starting it.
            if (!m_thread.joinable()) {
                m_thread = std::thread([this] { Run(); });
            }
        }
        m_changed.notify_all();
    }

private:
    // How often the children are looked at while any is running.
    static constexpr std::chrono::milliseconds kReapStep{50};

    // Holds m_lock except while waiting on m_changed, which is when Add and the destructor get in.
    // With no children it sleeps until woken; with some it looks again every kReapStep, so a child
    // added meanwhile waits about 50 ms at most for its first look.
    void Run() {
        std::unique_lock guard(m_lock);
        while (!m_stop) {
            // Waits for these children only: the program's other children are reaped by
            // whoever started them.
            std::erase_if(m_children, [](pid_t pid) {
                int status = 0;
                const pid_t result = ::waitpid(pid, &status, WNOHANG);
                // A result of 0 means still running and keeps the child listed. An error other
                // than EINTR, such as ECHILD, means there is nothing left to wait for, so the
                // number is dropped as well.
                return result == pid || (result < 0 && errno != EINTR);
            });
            if (m_children.empty()) {
                m_changed.wait(guard, [this] { return m_stop || !m_children.empty(); });
            } else {
                m_changed.wait_for(guard, kReapStep, [this] { return m_stop; });
            }
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<pid_t> m_children;
    bool m_stop = false;
    std::thread m_thread;
};

TChildReaper& Reaper() {
    static TChildReaper reaper;
    return reaper;
}

} // namespace

pid_t StartProgram(const std::string& program, const std::vector<std::string>& args) {
    return StartProgram(program, args, TRunOptions{});
}

pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                   const TRunOptions& options) {
    // This local closes our copy of the read end once the child has its own, or when Spawn throws.
    Pipe input;
    if (options.input)
        input.read = InputPipe(program, *options.input);
    const pid_t pid = Spawn(program, args, -1, input.read, options);
    Reaper().Add(pid);
    return pid;
}

TChildProcess::TChildProcess(const std::string& program, const std::vector<std::string>& args,
                             const TRunOptions& options)
    : m_program(program) {
    // Our copy of the write end closes with this local when the constructor ends. Wait reads until
    // end of file, which comes when no write end is open any more, so a copy kept here would make
    // it wait forever.
    Pipe output;
    if (options.captureOutput) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            ThrowSystemError("pipe2", program);
        output.read = fds[0];
        output.write = fds[1];
    }
    Pipe input;
    if (options.input)
        input.read = InputPipe(program, *options.input);
    m_pid = Spawn(program, args, output.write, input.read, options);
    // Taken over only after the spawn succeeded: the destructor does not run for an object whose
    // constructor threw, so until then the local Pipe has to own both ends.
    m_outputFd = std::exchange(output.read, -1);
}

TChildProcess::~TChildProcess() {
    // Wait sets m_waited at its start, so the kill happens only when Wait was not called. SIGKILL
    // comes first so that the reaping does not depend on the child ending by itself.
    if (!m_waited) {
        Terminate(SIGKILL);
        try {
            Wait();
        } catch (...) {
            // Nothing more can be done for a child that cannot be reaped.
        }
    }
    if (m_outputFd >= 0)
        ::close(m_outputFd);
}

TRunResult TChildProcess::Wait() {
    m_waited = true;
    TRunResult result;
    if (m_outputFd >= 0) {
        char buffer[4096];
        // Output is drained before waiting for the end: a child that fills the pipe blocks until
        // someone reads, and waiting first would leave both sides stuck. A read error ends the
        // loop like end of file and keeps what was collected.
        while (true) {
            const ssize_t n = ::read(m_outputFd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            result.output.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(std::exchange(m_outputFd, -1));
    }
    // Wait for the end without reaping, so that Terminate cannot reach a new process of the
    // same number; then reap under the lock.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR)
            ThrowSystemError("waitid", m_program);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const int err = WaitChild(m_pid, result);
    m_reaped = true;
    if (err != 0)
        ThrowSystemError("waitpid", m_program, err);
    return result;
}

void TChildProcess::Terminate(int signo) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_reaped && m_pid > 0)
        ::kill(m_pid, signo);
}

std::string FindProgram(std::string_view name) {
    if (name.empty())
        return {};
    const std::string text(name);
    if (text.find('/') != std::string::npos)
        return IsExecutableFile(text) ? text : std::string();
    const char* env = std::getenv("PATH");
    const std::string path =
        (env != nullptr && *env != '\0') ? env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t pos = 0;
    // Runs while pos <= size so that the last entry, with no colon after it, is handled too. For
    // "/a:/b" pos goes 0, 3, 6 and the loop ends past the size of 5.
    while (pos <= path.size()) {
        std::size_t next = path.find(':', pos);
        if (next == std::string::npos)
            next = path.size();
        const std::string folder = path.substr(pos, next - pos);
        // An empty entry (the current folder) is never searched.
        if (!folder.empty()) {
            const std::string candidate = JoinPath(folder, text);
            if (IsExecutableFile(candidate))
                return candidate;
        }
        pos = next + 1;
    }
    return {};
}

// inWord, not the length of word, decides whether there is a word to store, so a pair of empty
// quotes gives an empty argument: -n "two words" "" becomes -n, two words and an empty word. A
// quote left open runs to the end of the text.
std::vector<std::string> SplitCommandLine(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Tested before the plain quote, so \" adds a quote character and leaves quoted as it was,
        // outside quotes too. A backslash before anything else stays as an ordinary character.
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
            word += '"';
            inWord = true;
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

bool HasDesktopDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

void ShellOpen(std::string_view target, std::string_view parameters) {
    std::string file(target);
    // A bare name without "/" goes to xdg-open even when the current folder holds an executable of
    // that name.
    if (IsExecutableFile(file) && file.find('/') != std::string::npos) {
        StartProgram(file, SplitCommandLine(parameters));
        return;
    }
    const std::string opener = FindProgram("xdg-open");
    if (opener.empty())
        throw std::system_error(ENOENT, std::system_category(),
                                CallText("ShellOpen", file) + ": xdg-open is not installed");
    // Without a desktop the program it picks could wait for a person on the server's terminal.
    if (!HasDesktopDisplay())
        throw std::system_error(ENXIO, std::system_category(),
                                CallText("ShellOpen", file) + ": there is no display");
    // A name beginning with "-" would read as an option.
    if (!file.empty() && file.front() == '-')
        file = "./" + file;
    // The parameters are not passed on here. Nobody waits for the opener, so this returns before
    // it is known whether the target could be opened.
    StartProgram(opener, {file});
}

// ---- Libraries ---------------------------------------------------------------------------

TLibrary::TLibrary(TLibrary&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_path(std::move(other.m_path)) {}

TLibrary& TLibrary::operator=(TLibrary&& other) noexcept {
    // Without this test a self-assignment would unload the very library it is meant to keep.
    if (this != &other) {
        Unload();
        m_handle = std::exchange(other.m_handle, nullptr);
        m_path = std::move(other.m_path);
    }
    return *this;
}

TLibrary::~TLibrary() {
    Unload();
}

TLibrary TLibrary::Load(const std::string& path) {
    std::string error;
    auto library = TryLoad(path, &error);
    if (!library)
        throw std::runtime_error(CallText("dlopen", path) + ": " + error);
    return std::move(*library);
}

std::optional<TLibrary> TLibrary::TryLoad(const std::string& path, std::string* error) {
    ::dlerror();
    // The dlerror call above drops any earlier message, so the text read after a failure belongs
    // to this dlopen.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error != nullptr) {
            const char* reason = ::dlerror();
            *error = reason != nullptr ? reason : "cannot load the library";
        }
        return std::nullopt;
    }
    // Returned by move, which empties this local's handle, so its destructor does not unload what
    // the caller receives.
    TLibrary library;
    library.m_handle = handle;
    library.m_path = path;
    return library;
}

void* TLibrary::Symbol(const std::string& name) const {
    // glibc gives a null handle a meaning of its own (RTLD_DEFAULT, the program-wide search), so
    // an unloaded object has to answer before dlsym is called.
    if (m_handle == nullptr)
        return nullptr;
    return ::dlsym(m_handle, name.c_str());
}

void TLibrary::Unload() {
    if (m_handle != nullptr) {
        ::dlclose(m_handle);
        // Cleared so that a second Unload, or the destructor after one, does nothing. m_path stays
        // as it was.
        m_handle = nullptr;
    }
}

// ---- The process -------------------------------------------------------------------------

const char* VersionText() {
    return VORLIX_VERSION_TEXT;
}

void SetSystemClock(std::chrono::system_clock::time_point utc) {
    const auto since = utc.time_since_epoch();
    // Rounds down, not toward zero, so the remainder is not negative even before 1970: 0.25 s
    // before the epoch gives -1 s and 750000000 ns. clock_settime rejects nanoseconds outside 0 to
    // 999999999.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds.count());
    ts.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    if (::clock_settime(CLOCK_REALTIME, &ts) != 0)
        ThrowSystemError("clock_settime", "CLOCK_REALTIME");
}

std::string ProgramPath() {
    std::string buffer(256, '\0');
    while (true) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            ThrowSystemError("readlink", "/proc/self/exe");
        // readlink cuts a long path without an error and adds no final null. A result that fills
        // the buffer may have been cut, so the buffer doubles (256, 512, ...) until there is room
        // to spare.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string ProgramFolder() {
    return ParentFolder(ProgramPath());
}

} // namespace vorlix::platform
