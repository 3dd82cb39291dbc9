// diskspace.h - the disk-space check every writer of mail asks before it takes a message:
// the SMTP session before it answers the data, the inbound router before it routes a queue
// file, delivery before it stores.
//
// CheckDiskSpace(size) reads the free space of the database's drive (at most 1 GB). A reading
// that failed counts as unknown and accepts; otherwise there is room when more than the
// configuration's MinimumDiskspace is free and more than four times the size (a drive with 0
// bytes free never has room). A refusal mails the postmaster a "Disk Space Warning" (message
// class 13) through the mail router, at most once an hour (the time is kept in the
// configuration).
//
// The mail units call it directly; whoever installs the mail-services seam of storage/mailenv.h
// answers TMailServices::CheckDiskSpace with it, so the storage units ask the same check. Any
// thread may call it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace vorlix::storage {
class TMailMessage;
} // namespace vorlix::storage

namespace vorlix::mail {

// The minimum free space when no configuration is loaded (the configuration's default).
inline constexpr std::int64_t kDefaultMinimumDiskspace = 5242880;

// Free bytes on the database's drive, at most 1,073,741,824; -1 when it cannot be read (no
// database, or the system call failed).
std::int64_t DatabaseDiskFreeSpace();

// True when there is room for a message of that size (see above).
bool CheckDiskSpace(std::int64_t messageSize);

// The warning to the postmaster for the free space measured and the minimum asked for.
std::unique_ptr<storage::TMailMessage> MakeDiskSpaceWarning(std::int64_t freeBytes,
                                                            std::int64_t minimum);

// Tests: replaces the reading of the free space (an empty function restores it).
void SetDiskFreeSpaceReaderForTest(std::function<std::int64_t()> reader);

} // namespace vorlix::mail
