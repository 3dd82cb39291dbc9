// errors.cpp - Windows error numbers and the exceptions of the platform layer.
#include "platform/errors.h"

#include <cerrno>

namespace vorlix::platform {
namespace {

// Translates between Windows error numbers, errno values and std::error_code, and builds the text
// of the exceptions that failed system calls throw. A WinError becomes an error_code of one shared
// category, which supplies its message and its matching std::errc. In the other direction, any
// error_code is reduced to one Windows number, through an errno table when it does not carry such
// a number already. The throwing helpers at the end meet in one format, so that a caller can catch
// std::system_error and pass its code back to the conversions here.
class WindowsErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }

    // Numbers without an enumerator leave the switch and get the generic text, so 31, the fallback
    // of WindowsErrorFromErrno, reads "Windows error 31".
    std::string message(int value) const override {
        switch (static_cast<WinError>(value)) {
        case WinError::Success:
            return "The operation completed successfully";
        case WinError::InvalidFunction:
            return "Incorrect function";
        case WinError::FileNotFound:
            return "The system cannot find the file specified";
        case WinError::PathNotFound:
            return "The system cannot find the path specified";
        case WinError::TooManyOpenFiles:
            return "The system cannot open the file";
        case WinError::AccessDenied:
            return "Access is denied";
        case WinError::InvalidHandle:
            return "The handle is invalid";
        case WinError::NotEnoughMemory:
            return "Not enough storage is available";
        case WinError::WriteProtect:
            return "The media is write protected";
        case WinError::SharingViolation:
            return "The process cannot access the file because it is being used by another "
                   "process";
        case WinError::LockViolation:
            return "The file is locked";
        case WinError::HandleEof:
            return "Reached the end of the file";
        case WinError::FileExists:
            return "The file exists";
        case WinError::InvalidParameter:
            return "The parameter is incorrect";
        case WinError::BrokenPipe:
            return "The pipe has been ended";
        case WinError::DiskFull:
            return "There is not enough space on the disk";
        case WinError::InvalidName:
            return "The file name is incorrect";
        case WinError::DirNotEmpty:
            return "The directory is not empty";
        case WinError::AlreadyExists:
            return "Cannot create a file when that file already exists";
        case WinError::FilenameTooLong:
            return "The file name is too long";
        case WinError::ServiceRequestTimeout:
            return "The service did not answer the request in time";
        case WinError::ServiceAlreadyRunning:
            return "The service is running already";
        case WinError::InvalidServiceAccount:
            return "The service cannot run under that account";
        case WinError::ServiceDoesNotExist:
            return "No service of that name is installed";
        case WinError::ServiceCannotAcceptControl:
            return "The service cannot take a control request now";
        case WinError::ServiceNotActive:
            return "The service is not running";
        case WinError::ServiceExists:
            return "A service of that name exists already";
        }
        return "Windows error " + std::to_string(value);
    }

    // This makes comparisons such as code == std::errc::file_exists work for WinError codes.
    // Several numbers may share a condition: 80 and 183 both equal file_exists, so the condition
    // cannot be turned back into the exact number.
    std::error_condition default_error_condition(int value) const noexcept override {
        switch (static_cast<WinError>(value)) {
        case WinError::FileNotFound:
        case WinError::PathNotFound:
            return std::errc::no_such_file_or_directory;
        case WinError::TooManyOpenFiles:
            return std::errc::too_many_files_open;
        case WinError::AccessDenied:
            return std::errc::permission_denied;
        case WinError::InvalidHandle:
            return std::errc::bad_file_descriptor;
        case WinError::NotEnoughMemory:
            return std::errc::not_enough_memory;
        case WinError::WriteProtect:
            return std::errc::read_only_file_system;
        case WinError::SharingViolation:
            return std::errc::device_or_resource_busy;
        case WinError::LockViolation:
            return std::errc::no_lock_available;
        case WinError::FileExists:
        case WinError::AlreadyExists:
            return std::errc::file_exists;
        case WinError::InvalidParameter:
        case WinError::InvalidName:
            return std::errc::invalid_argument;
        case WinError::BrokenPipe:
            return std::errc::broken_pipe;
        case WinError::DiskFull:
            return std::errc::no_space_on_device;
        case WinError::DirNotEmpty:
            return std::errc::directory_not_empty;
        case WinError::FilenameTooLong:
            return std::errc::filename_too_long;
        default:
            // A number without a POSIX counterpart stays in this category, so 1056 equals no
            // std::errc value.
            return std::error_condition(value, *this);
        }
    }
};

} // namespace

const std::error_category& WindowsCategory() {
    // Error categories compare by address, so every code must refer to this one object. The local
    // static is built on first use, also when several threads arrive together.
    static const WindowsErrorCategory category;
    return category;
}

// Together with the is_error_code_enum specialization in the header, this lets a WinError convert
// to std::error_code without a cast; the function is found through the namespace of the enum.
std::error_code make_error_code(WinError e) {
    return std::error_code(static_cast<int>(e), WindowsCategory());
}

int WindowsErrorFromErrno(int err) {
    switch (err) {
    case 0:
        return 0;
    case ENOENT:
        return 2;
    case ENOTDIR:
        return 3;
    case EMFILE:
    case ENFILE:
        return 4;
    case EACCES:
    case EPERM:
    // A folder where a file was expected counts as access denied; OpenFile raises EISDIR for that
    // case.
    case EISDIR:
        return 5;
    case EBADF:
        return 6;
    case ENOMEM:
        return 8;
    case EROFS:
        return 19;
    case EBUSY:
    case ETXTBSY:
        return 32;
    case ENOLCK:
        return 33;
    // An existing target gives 80 here, not 183, although both numbers have messages and the same
    // std::errc.
    case EEXIST:
        return 80;
    case EINVAL:
        return 87;
    case EPIPE:
        return 109;
    case ENOSPC:
    case EDQUOT:
        return 112;
    case EILSEQ:
        return 123;
    case ENOTEMPTY:
        return 145;
    case ENAMETOOLONG:
        return 206;
    default:
        return 31; // a device attached to the system is not functioning
    }
}

int WindowsErrorOf(const std::error_code& code) {
    // The test looks at the value alone: a code of 0 is success in any category.
    if (!code)
        return 0;
    // This check must come before the errno table. A sharing violation has the value 32, which on
    // Linux is also EPIPE, so the table would turn it into 109.
    if (code.category() == WindowsCategory())
        return code.value();
    if (code.category() == std::system_category() || code.category() == std::generic_category())
        return WindowsErrorFromErrno(code.value());
    // A foreign category, such as a library's own, may still map its code to a generic condition,
    // whose value is an errno; one that does not ends at 31.
    const std::error_condition condition = code.default_error_condition();
    if (condition.category() == std::generic_category())
        return WindowsErrorFromErrno(condition.value());
    return 31;
}

bool IsSharingViolation(const std::error_code& code) {
    // The category matters as much as the number, since 32 as a Linux errno means a broken pipe.
    // EBUSY is not a sharing violation here either, although WindowsErrorOf shows it as 32.
    return code.category() == WindowsCategory() &&
           code.value() == static_cast<int>(WinError::SharingViolation);
}

bool IsSharingViolation(const std::system_error& e) {
    return IsSharingViolation(e.code());
}

std::string CallText(std::string_view call, std::string_view object) {
    std::string text;
    // The two extra bytes are the parentheses: "open" and "a/b" give the 9 characters of
    // "open(a/b)".
    text.reserve(call.size() + object.size() + 2);
    text.append(call).append("(").append(object).append(")");
    return text;
}

void ThrowSystemError(std::string_view call, std::string_view object) {
    // errno is read here, before any text is built, so the call must follow the failing system
    // call directly. A caller that has to clean up first saves errno and uses the overload with a
    // number.
    ThrowSystemError(call, object, errno);
}

void ThrowSystemError(std::string_view call, std::string_view object, int err) {
    // The system_error constructor appends ": " and the message of the code to this text, which is
    // why CallText ends without a reason.
    throw std::system_error(err, std::system_category(), CallText(call, object));
}

void ThrowSystemError(std::string_view call, std::string_view object, std::error_code code) {
    // Takes a code with its own category, so that a sharing violation keeps its Windows number
    // instead of being read as an errno.
    throw std::system_error(code, CallText(call, object));
}

} // namespace vorlix::platform
