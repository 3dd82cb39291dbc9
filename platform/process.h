// process.h - programs, libraries and the process itself: running a program with an argument
// vector (never through a shell; the child inherits only its standard streams), starting one
// without waiting, a child that its owner waits for and may stop from another thread, the
// shell's open command (xdg-open), dynamic libraries, the version text compiled in, setting the
// system clock, and where the running program lies.
#pragma once

#include <chrono>
#include <csignal>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vorlix::platform {

struct TRunOptions {
    // Collect the child's standard output and error (stdin then reads /dev/null).
    bool captureOutput = false;
    // The child's working folder; empty keeps ours.
    std::string workingFolder;
    // Variables ("NAME=value") the child gets on top of our environment; one whose name we
    // have already replaces ours.
    std::vector<std::string> environment;
    // Text the child reads on its standard input, then end of file (at most 64 KiB: it is put
    // into the pipe before the child starts, so a child that never reads cannot block us).
    // Without it the child reads our standard input, or /dev/null when output is captured.
    std::optional<std::string> input;
    // The child starts a session of its own (setsid): a hang-up of our terminal does not
    // reach it.
    bool newSession = false;
};

struct TRunResult {
    int exitCode = -1;  // the exit status, -1 when the child was killed by a signal
    int signal = 0;     // the signal that ended the child, 0 when it exited
    std::string output; // standard output and error, when captured
    bool Succeeded() const { return signal == 0 && exitCode == 0; }
};

// Runs program with the arguments (argv[1..]) and waits for its end. A program name without
// "/" is looked up in PATH. No shell is involved: arguments reach the program as they are.
// The child gets descriptors 0 to 2 only. Throws std::system_error when the program cannot
// be started ("posix_spawn(/bin/x): No such file or directory").
TRunResult RunProgramAndWait(const std::string& program, const std::vector<std::string>& args,
                             const TRunOptions& options = {});

// Starts program and returns its process id at once; the child is reaped when it ends, by one
// thread of the process that is joined when the process ends. Throws as RunProgramAndWait.
// The options' captureOutput is not offered here.
pid_t StartProgram(const std::string& program, const std::vector<std::string>& args);
pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                   const TRunOptions& options);

// A started child that its owner waits for. Terminate may be called from another thread while
// the owner waits: it signals the child only until Wait has reaped it, so it never reaches a
// process that later got the same number. A child still running when the object goes is
// killed and reaped.
class TChildProcess {
public:
    // Starts the program; throws as RunProgramAndWait.
    TChildProcess(const std::string& program, const std::vector<std::string>& args,
                  const TRunOptions& options = {});
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    // Waits for the end (collecting the output when captured) and reaps the child. Once only.
    TRunResult Wait();
    // Sends the signal unless the child has been reaped.
    void Terminate(int signo = SIGTERM);

private:
    std::string m_program;
    pid_t m_pid = -1;
    int m_outputFd = -1;
    bool m_waited = false;
    std::mutex m_mutex; // guards m_reaped against Terminate
    bool m_reaped = false;
};

// The full path of an executable program found in PATH (or the name itself when it holds a
// "/" and is executable); empty when there is none.
std::string FindProgram(std::string_view name);

// Splits a parameter text as a command line: blanks separate words, double quotes group
// (the quotes are dropped), "\"" inside quotes is a quote.
std::vector<std::string> SplitCommandLine(std::string_view text);

// Whether a desktop display is named (DISPLAY or WAYLAND_DISPLAY).
bool HasDesktopDisplay();

// The shell's open command. An executable file is started with the parameters
// (SplitCommandLine); anything else (a document, a folder, a URL) goes to xdg-open. Throws
// std::system_error (ENOENT, "ShellOpen(xdg-open): ...") when xdg-open is not installed,
// (ENXIO) when there is no desktop display for it, or when the program cannot be started.
void ShellOpen(std::string_view target, std::string_view parameters = {});

// A loaded shared library, unloaded when the object goes. Move-only.
class TLibrary {
public:
    TLibrary() = default;
    TLibrary(TLibrary&& other) noexcept;
    TLibrary& operator=(TLibrary&& other) noexcept;
    TLibrary(const TLibrary&) = delete;
    TLibrary& operator=(const TLibrary&) = delete;
    ~TLibrary();

    // dlopen (RTLD_NOW | RTLD_LOCAL); throws std::runtime_error "dlopen(path): <reason>".
    static TLibrary Load(const std::string& path);
    // The same without throwing: nothing, the reason in error.
    static std::optional<TLibrary> TryLoad(const std::string& path, std::string* error = nullptr);

    bool IsLoaded() const { return m_handle != nullptr; }
    const std::string& Path() const { return m_path; }
    // The address of a symbol; nullptr when the library has none of that name.
    void* Symbol(const std::string& name) const;
    template <class F> F* Function(const std::string& name) const {
        return reinterpret_cast<F*>(Symbol(name));
    }
    void Unload();

private:
    void* m_handle = nullptr;
    std::string m_path;
};

// The program's version text, four dotted numbers ("0.1.0.1"), compiled in from the project
// version.
const char* VersionText();

// Sets the system clock to a universal time (clock_settime). Throws std::system_error
// ("clock_settime(CLOCK_REALTIME): Operation not permitted") when the system refuses.
void SetSystemClock(std::chrono::system_clock::time_point utc);

// The full path of the running program (/proc/self/exe) and its folder (no final "/").
std::string ProgramPath();
std::string ProgramFolder();

} // namespace vorlix::platform
