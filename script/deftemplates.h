// deftemplates.h - the default scripts and templates that the server writes at start-up: the
// two libraries of definitions ("scripts\dialogues.VLX", "scripts\mime.VLX") and the 28
// templates of the mail the server generates (delivery reports, list notices, autoresponses,
// POP3 summaries, accounting sheets, the finger answer). A file is written only when the
// database directory lacks it, so an administrator's edits survive every restart and a
// deleted file comes back at the next one. Each template written is recorded in
// "templates\props.ini" (Description and ClassType).
//
// The variable names a template reads are the contract with the part of the server that sends
// it; each template's comment lines name them.
//
// Safe writing: every file goes to a temporary name, is flushed and put in place with the
// rename that refuses to replace, so a crash leaves no half-written default that later starts
// would keep, and a file that appeared meanwhile is never replaced. A failure on one file is
// logged and the next one is written; the properties file is saved at the end whenever an
// entry was set.
//
// Runs once, on the main thread, before the server sends anything generated.
#pragma once

#include <exception>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vorlix::storage {
class TAFSDatabase;
} // namespace vorlix::storage

namespace vorlix::script {

// One default file: its path below the database directory, its text (lines separated by "\n",
// written with CR LF), and for a template its entries in "templates\props.ini" (empty for the
// scripts; an empty class type writes no key).
struct TDefaultFile {
    std::string_view Path;
    std::string_view Description;
    std::string_view ClassType;
    std::string_view Text;
};

// The 30 default files in the order they are written.
std::span<const TDefaultFile> DefaultFiles();

// The file's text with CR LF line ends.
std::string DefaultFileContent(const TDefaultFile& file);

// Writes one new file at a host path (fails when it exists); the default writer is
// WriteNewFile. Tests inject failures through it.
using TNewFileWriter = std::function<void(const std::string& hostPath, std::string_view content)>;
void WriteNewFile(const std::string& hostPath, std::string_view content);

// Where a failure goes: the exception and the place ("Writing default template " + path).
using TDefaultsLog = std::function<void(const std::exception& error, const std::string& place)>;

// Writes every default file the database lacks (see above). Returns the number written.
int CreateDefaultTemplates(storage::TAFSDatabase& database, const TDefaultsLog& log,
                           const TNewFileWriter& writer = WriteNewFile);

} // namespace vorlix::script
