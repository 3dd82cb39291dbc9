// filefuncs.cpp - built-in functions on plain text files through handles: open, create, append
// and delete by path; read, write, test for the end and close by handle.
//
// A handle is the decimal text of the next process-wide unique number, so a name is never
// reused while the server runs; "0" stands for "no file". Handles live in the run's OpenFiles
// and are found only there: another run's handle names nothing, and every handle a script
// leaves open is closed when its run ends. A run holds at most TScriptLimits::MaxOpenFiles
// files at once. Paths go through RunFileHostPath (scriptfiles.h), so an untrusted run reaches
// only its own folder. Opens wait while another thread holds the file (128 tries 100 ms apart);
// a file that cannot be opened gives "0" and no handle. A created file is written under a
// temporary name and put in place when it is closed, so no reader sees it half written.
// Lines are written with CR LF; read lines end at CR LF, LF or CR. Read and write errors are
// swallowed, as scripts expect, and a close that fails is logged.
#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "platform/files.h"
#include "script/routines.h"
#include "script/scriptfiles.h"
#include "storage/misc.h"
#include "storage/miscsys.h"
#include "storage/storagelog.h"

namespace vorlix::script {
namespace {

// One open text file of a run.
class TScriptTextFile final : public TFileHandle {
public:
    explicit TScriptTextFile(bool writing) : m_writing(writing) {}
    void Close() override { m_file.Close(); }
    platform::TTextFile& File() { return m_file; }
    bool Writing() const { return m_writing; }

private:
    platform::TTextFile m_file;
    bool m_writing;
};

TEvaluationPtr NoFile() {
    return MakeString("0");
}

bool RoomForAnotherFile(TTemplateContext& context) {
    return context.OpenFiles().size() <
           static_cast<std::size_t>(std::max(context.Limits().MaxOpenFiles, 0));
}

TEvaluationPtr AddHandle(TTemplateContext& context, std::unique_ptr<TScriptTextFile> file) {
    std::string name = std::to_string(storage::NewUniqueId());
    context.OpenFiles().emplace(name, std::move(file));
    return MakeString(std::move(name));
}

// The file of a handle name in this run; null when the run has no such handle.
TScriptTextFile* FindHandle(TTemplateContext& context, const std::string& name) {
    const auto it = context.OpenFiles().find(name);
    return it == context.OpenFiles().end() ? nullptr
                                           : dynamic_cast<TScriptTextFile*>(it->second.get());
}

std::string HostPathOf(TLibraryFunction& call, const std::string& path) {
    return RunFileHostPath(call.Context(), path, storage::UpperCase(call.Name()));
}

} // namespace

TEvaluationPtr FnOpenFile(TLibraryFunction& call) {
    const std::string host = HostPathOf(call, call.ArgString(0));
    if (host.empty() || !platform::FileExists(host) || !RoomForAnotherFile(call.Context()))
        return NoFile();
    auto file = std::make_unique<TScriptTextFile>(false);
    try {
        file->File().OpenRead(
            platform::OpenFileRetrying(host, platform::fmOpenRead | platform::fmShareDenyWrite));
    } catch (const std::system_error&) {
        return NoFile();
    }
    return AddHandle(call.Context(), std::move(file));
}

TEvaluationPtr FnCreateFile(TLibraryFunction& call) {
    const std::string host = HostPathOf(call, call.ArgString(0));
    if (host.empty() || platform::FolderExists(host) || !RoomForAnotherFile(call.Context()))
        return NoFile();
    platform::TryMakeFolderTree(platform::ParentFolder(host));
    auto file = std::make_unique<TScriptTextFile>(true);
    try {
        file->File().OpenWrite(host);
    } catch (const std::system_error&) {
        return NoFile();
    }
    return AddHandle(call.Context(), std::move(file));
}

TEvaluationPtr FnAppendFile(TLibraryFunction& call) {
    const std::string host = HostPathOf(call, call.ArgString(0));
    // A missing file is not created: "0", and nothing is opened.
    if (host.empty() || !platform::FileExists(host) || !RoomForAnotherFile(call.Context()))
        return NoFile();
    auto file = std::make_unique<TScriptTextFile>(true);
    try {
        file->File().OpenAppend(
            platform::OpenFileRetrying(host, platform::fmOpenWrite | platform::fmShareExclusive));
    } catch (const std::system_error&) {
        return NoFile();
    }
    return AddHandle(call.Context(), std::move(file));
}

TEvaluationPtr FnDeleteFile(TLibraryFunction& call) {
    const std::string host = HostPathOf(call, call.ArgString(0));
    if (!host.empty() && platform::FileExists(host)) {
        try {
            platform::DeleteFile(host);
        } catch (const std::exception&) {
            // A file in use or that cannot be deleted stays; scripts are not told.
        }
    }
    return MakeNoValue();
}

TEvaluationPtr FnRead(TLibraryFunction& call) {
    TScriptTextFile* file = FindHandle(call.Context(), call.ArgString(0));
    if (file == nullptr || file->Writing())
        return MakeString(std::string());
    const std::size_t limit = call.Context().Limits().MaxText;
    std::string line;
    try {
        if (!file->File().ReadLine(line, limit))
            line.clear();
    } catch (const std::length_error&) {
        CheckScriptTextLength(limit + 1, limit); // ends the run: the line is too long
    } catch (const std::system_error&) {
        line.clear();
    }
    return MakeString(std::move(line));
}

TEvaluationPtr FnWrite(TLibraryFunction& call) {
    const std::string handle = call.ArgString(0);
    const std::string text = call.ArgString(1);
    TScriptTextFile* file = FindHandle(call.Context(), handle);
    if (file == nullptr || !file->Writing())
        return MakeNoValue();
    try {
        file->File().WriteLine(UnescapeScriptText(text));
    } catch (const std::system_error&) {
        // A write that fails is not reported to the script.
    }
    return MakeNoValue();
}

TEvaluationPtr FnEof(TLibraryFunction& call) {
    if (call.ArgCount() == 0)
        return MakeBoolean(true);
    TScriptTextFile* file = FindHandle(call.Context(), call.ArgString(0));
    if (file == nullptr || file->Writing())
        return MakeBoolean(true);
    try {
        return MakeBoolean(file->File().Eof());
    } catch (const std::system_error&) {
        return MakeBoolean(true);
    }
}

TEvaluationPtr FnCloseFile(TLibraryFunction& call) {
    const std::string handle = call.ArgString(0);
    auto& files = call.Context().OpenFiles();
    const auto it = files.find(handle);
    if (it == files.end())
        return MakeNoValue();
    std::unique_ptr<TFileHandle> file = std::move(it->second);
    files.erase(it);
    try {
        file->Close();
    } catch (const std::exception& e) {
        storage::StorageLogException(e.what(), "Script " + call.Context().RunName() +
                                                   ": CLOSEFILE(" + handle + ")");
    }
    return MakeNoValue();
}

} // namespace vorlix::script
