// errors.h - how the platform layer reports failures. A failing system call throws
// std::system_error whose text names the call and its object ("rename(mail/pending/x.tmp):
// No space left on device"). Where the system shows a Windows error number (32 "file in
// use", 2 "file not found", ...), WindowsErrorOf turns any error code into that number; the
// sharing violation, which has no POSIX errno, is thrown with a code of WindowsCategory().
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace vorlix::platform {

// The Windows error numbers the system shows or tests for.
enum class WinError : int {
    Success = 0,
    InvalidFunction = 1,
    FileNotFound = 2,
    PathNotFound = 3,
    TooManyOpenFiles = 4,
    AccessDenied = 5,
    InvalidHandle = 6,
    NotEnoughMemory = 8,
    WriteProtect = 19,
    SharingViolation = 32,
    LockViolation = 33,
    HandleEof = 38,
    FileExists = 80,
    InvalidParameter = 87,
    BrokenPipe = 109,
    DiskFull = 112,
    InvalidName = 123,
    DirNotEmpty = 145,
    AlreadyExists = 183,
    FilenameTooLong = 206,
    // The service manager's answers.
    ServiceRequestTimeout = 1053,
    ServiceAlreadyRunning = 1056,
    InvalidServiceAccount = 1057,
    ServiceDoesNotExist = 1060,
    ServiceCannotAcceptControl = 1061,
    ServiceNotActive = 1062,
    ServiceExists = 1073,
};

// The category of WinError codes; message() gives a short English text, and each code
// compares equal to the matching std::errc where one exists.
const std::error_category& WindowsCategory();
std::error_code make_error_code(WinError e);

// The Windows number for an error code: WinError codes as they are, POSIX errno codes
// (system or generic category) mapped (ENOENT 2, ENOTDIR 3, EACCES/EPERM 5, EEXIST 80,
// ENOSPC 112, ...); an errno without a Windows counterpart gives 31 (general failure).
// 0 for no error.
int WindowsErrorOf(const std::error_code& code);
int WindowsErrorFromErrno(int err);

// True when the exception or code is the sharing violation (32): the file is held by another
// open in this process in a conflicting mode; callers may retry.
bool IsSharingViolation(const std::error_code& code);
bool IsSharingViolation(const std::system_error& e);

// "call(object)", the text every platform exception starts with.
std::string CallText(std::string_view call, std::string_view object);

// Throws std::system_error for a failed call: the code is errno (or the given code), the text
// "call(object): <reason>".
[[noreturn]] void ThrowSystemError(std::string_view call, std::string_view object);
[[noreturn]] void ThrowSystemError(std::string_view call, std::string_view object, int err);
[[noreturn]] void ThrowSystemError(std::string_view call, std::string_view object,
                                   std::error_code code);

} // namespace vorlix::platform

namespace std {
template <> struct is_error_code_enum<vorlix::platform::WinError> : true_type {};
} // namespace std
