// miscsys.h - thin operations over the operating system that many parts share: free disk
// space, running a program and waiting for its exit code, temporary file names, the new-mail
// sound, the program's version values, folder and path tests, copying a file, opening a
// document through the desktop, and a process-wide unique number.
//
// Paths here are host paths ("/" separators). Programs run with an argument vector, never
// through a shell, and the child inherits only its standard streams. NewUniqueId and the
// last-error value are safe on any thread; the sound runs on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::storage {

// Free bytes on the file system holding path (which must exist), at most 1,073,741,824; -1
// when it cannot be asked.
std::int64_t DiskFreeSpace(const std::string& path);

// Runs program (a path to an existing file) with the parameter text split at blanks outside
// double quotes (quotes dropped) and waits for it. True only when it ran and exited with 0.
// Otherwise false, with the reason in the calling thread's last-error value: exit code +
// 8,192 for a program that ran and failed (128 + signal + 8,192 when a signal ended it), 2
// when the program file does not exist, the system's error when it could not be started.
bool RunProgramAndWait(const std::string& program, std::string_view parameters);
// The words of a parameter text as RunProgramAndWait splits it.
std::vector<std::string> SplitParameters(std::string_view parameters);

// The calling thread's last-error value, as set by RunProgramAndWait.
// TODO(platform): the thread's last-error value belongs in the platform layer.
int GetLastErrorValue();
void SetLastErrorValue(int value);

// A new empty file with the prefix "VLX" in the private temporary folder; its full path, or
// an empty text when it cannot be made.
std::string MakeTempFileName();

// The new-mail sound event: registered under HKEY_USERS so that a sound (on this platform: a
// command line, run without a shell) can be given to it in the default value of
// ".Default\AppEvents\Schemes\Apps\.Default\Vorlix!NewMail\.Current".
void RegisterNewMailSound();
// Nothing when suppress is set or the last sound is 30 seconds old or less; otherwise starts
// the configured command (if any) without waiting and records the moment. True when the
// sound was due.
bool PlayNewMailSound(bool suppress);
// The main thread's answer to a changed mail count (master-queue code 1004, value 1 for the
// outbox, 0 for a mailbox): a new message in a mailbox plays the new-mail sound; the outbox
// and a count that went down do nothing. True when the sound was played.
bool MailCountChanged(bool outbox, int change);

// A value of a file's version information. The running program's own "FileVersion" and
// "ProductVersion" are the version text compiled in; other files and keys give "".
std::string GetVersionInfoValue(const std::string& file, std::string_view key);

// False for an empty path; true when the path is a folder.
bool FolderExists(const std::string& path);

struct TPathParts {
    std::string path;      // as given
    std::string directory; // with its trailing "/"
    std::string name;
    std::string extension; // with its dot
    bool exists = false;
};
// Splits a path: an existing file into its folder, name and extension; an existing folder (or
// one ending in "/") into the folder with one trailing "/" and an empty name. The result is
// whether the file or folder exists.
bool ParsePath(const std::string& path, TPathParts& parts);

// Copies the whole content; the destination is replaced atomically, never left half written.
// False when anything fails.
bool CopyFileContents(const std::string& source, const std::string& destination) noexcept;

// Opens a document with the desktop's program for it (xdg-open). Throws std::system_error
// when nothing can open it.
void OpenDocument(const std::string& path);
// Starts an executable with parameters, or opens a document, folder or URL.
void ShellOpenFile(const std::string& file, std::string_view parameters);

// 1, 2, 3, ... never the same number twice in one process, whatever the threads.
int NewUniqueId();

} // namespace vorlix::storage
