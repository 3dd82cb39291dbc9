// tempdatabase.h - a scratch database directory for the storage and mail suites, with its files
// named as the system names them ("configuration\system", lower case on disk), and the quiet
// configuration environment the suites open it with (no password announced).
#pragma once

#include "platform/files.h"
#include "storage/config.h"
#include "tests/support/tempfolder.h"

#include <string>
#include <string_view>

namespace vorlix::testsupport {

class TTempDatabase : public TTempFolder {
public:
    explicit TTempDatabase(std::string_view prefix = "vorlix-db") : TTempFolder(prefix) {}

    // The host path of a file below the database ("mail\pending\").
    std::string File(const std::string& relative) const {
        return platform::ToHostPath(Path(), relative);
    }
    bool Exists(const std::string& relative) const { return platform::FileExists(File(relative)); }
    std::string Read(const std::string& relative) const {
        return platform::ReadWholeFile(File(relative));
    }
    // Writes the file whole, making its folders.
    void Write(const std::string& relative, const std::string& bytes) const {
        platform::MakeFolderTree(platform::ParentFolder(File(relative)));
        platform::WriteFileAtomic(File(relative), bytes);
    }
};

// Build "1", the program folder "/opt/vorlix/", a new password announced to nobody.
inline storage::TConfigEnvironment QuietEnvironment() {
    storage::TConfigEnvironment env;
    env.m_Build = "1";
    env.m_ProgramFolder = "/opt/vorlix/";
    env.m_AnnouncePassword = [](const std::string&, const std::string&) {};
    return env;
}

} // namespace vorlix::testsupport
