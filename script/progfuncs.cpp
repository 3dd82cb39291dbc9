// progfuncs.cpp - built-in functions that reach outside the server: run a program and wait
// for it, start one without waiting, call a function of a shared library, and open a file or
// link with the desktop's program for it.
//
// Programs run with an argument vector, never through a shell, and inherit only the standard
// streams (platform/process.h): the parameter text is split at blanks outside double quotes,
// the quotes dropped, so ";", "$(...)" or "*" reach the program as they stand. A program name
// that is not absolute is taken below the server's current folder, as the original platform
// takes an application file, and never looked up in PATH. The dispatch refuses all four
// functions to untrusted runs. Failures to start are logged and give no value.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "script/routines.h"
#include "storage/misc.h"
#include "storage/miscsys.h"
#include "storage/storagelog.h"

namespace vorlix::script {
namespace {

constexpr std::int32_t kDefaultBufferSize = 256;
// A buffer is never smaller than this.
constexpr std::int32_t kSmallestBuffer = 257;

// The function a script calls in a library: the buffer's size and the buffer.
using TLibraryEntry = void(std::int32_t size, char* buffer);

// The program's file as a path that names it without a PATH search.
std::string ProgramFile(const std::string& program) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(program, error);
    return error ? program : absolute.string();
}

void LogFailure(TLibraryFunction& call, const std::string& what, const std::exception& e) {
    storage::StorageLogEvent(storage::kStorageLogErrors, 0,
                             "Script " + call.Context().RunName() + ": " +
                                 storage::UpperCase(call.Name()) + " " + what + ": " + e.what());
}

} // namespace

TEvaluationPtr FnExecute(TLibraryFunction& call) {
    const std::string program = call.ArgString(0);
    const std::string parameters = call.ArgCount() >= 2 ? call.ArgString(1) : std::string();
    if (program.empty())
        return MakeNoValue();
    const std::string file = ProgramFile(program);
    if (!platform::FileExists(file))
        return MakeNoValue();
    // The exit code does not reach the script.
    (void)storage::RunProgramAndWait(file, parameters);
    return MakeNoValue();
}

TEvaluationPtr FnExecuteAsync(TLibraryFunction& call) {
    const std::string program = call.ArgString(0);
    const std::string commandLine = call.ArgCount() >= 2 ? call.ArgString(1) : std::string();
    if (program.empty())
        return MakeNoValue();
    // The command line is the whole argument vector, the program's own name first.
    std::vector<std::string> words = storage::SplitParameters(commandLine);
    if (!words.empty())
        words.erase(words.begin());
    try {
        platform::StartProgram(ProgramFile(program), words);
    } catch (const std::exception& e) {
        LogFailure(call, "could not start " + program, e);
    }
    return MakeNoValue();
}

TEvaluationPtr FnCallDllFunction(TLibraryFunction& call) {
    const std::string libraryName = call.ArgString(0);
    const std::string functionName = call.ArgString(1);
    std::int32_t size = call.ArgCount() >= 3 ? call.ArgInteger(2) : kDefaultBufferSize;
    // Room for at least the terminating zero of an input copy.
    size = std::max<std::int32_t>(size, 1);
    const std::size_t bufferSize =
        size < kSmallestBuffer ? kSmallestBuffer : static_cast<std::size_t>(size) + 1;
    CheckScriptTextLength(bufferSize, call.Context().Limits().MaxText);
    std::vector<char> buffer(bufferSize, '\0');
    if (call.ArgCount() >= 4) {
        const std::string input = call.ArgString(3);
        const std::size_t copied = std::min(input.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(buffer.data(), input.data(), copied);
    }
    std::optional<platform::TLibrary> library = platform::TLibrary::TryLoad(libraryName);
    if (!library)
        return MakeNoValue();
    TLibraryEntry* entry = library->Function<TLibraryEntry>(functionName);
    if (entry == nullptr)
        return MakeNoValue();
    entry(size, buffer.data());
    return MakeString(std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size())));
}

TEvaluationPtr FnShellExecute(TLibraryFunction& call) {
    const std::string file = call.ArgString(0);
    const std::string parameters = call.ArgCount() >= 2 ? call.ArgString(1) : std::string();
    try {
        storage::ShellOpenFile(file, parameters);
    } catch (const std::exception& e) {
        LogFailure(call, "could not open " + file, e);
    }
    return MakeNoValue();
}

} // namespace vorlix::script
