// tempfolder.h - the scratch folder every suite uses: a new folder of its own below $TMPDIR
// (when that is an absolute path, else /tmp), or in memory (/dev/shm, where the machine has
// it) for loops that kill writers and need no disk, removed with everything in it when the
// test ends. A folder that cannot be made throws.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace vorlix::testsupport {

enum class TTempPlace { Disk, Memory };

class TTempFolder {
public:
    // The folder is named after the prefix ("vorlix-config-" and six random characters).
    explicit TTempFolder(std::string_view prefix = "vorlix-test",
                         TTempPlace place = TTempPlace::Disk) {
        const char* base = std::getenv("TMPDIR");
        std::string folder = base != nullptr && *base == '/' ? base : "/tmp";
        if (place == TTempPlace::Memory && ::access("/dev/shm", W_OK) == 0)
            folder = "/dev/shm";
        std::string pattern = folder + "/" + std::string(prefix) + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp(" + pattern + "): " + std::strerror(errno));
        m_path = pattern;
    }
    ~TTempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

} // namespace vorlix::testsupport
