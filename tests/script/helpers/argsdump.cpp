// argsdump - a program that the program functions' tests start: it writes its process id, its
// arguments and its open descriptors into the file named by VORLIX_ARGSDUMP, one a line:
//   pid <n>
//   arg <text>        once per argument after the program's name
//   fd <n>            once per open descriptor (the one that lists them left out)
// The file appears whole (written beside it, then renamed), so a reader never sees half of it.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* target = std::getenv("VORLIX_ARGSDUMP");
    if (target == nullptr)
        return 2;
    std::string text = "pid " + std::to_string(::getpid()) + "\n";
    for (int i = 1; i < argc; ++i)
        text += std::string("arg ") + argv[i] + "\n";
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr)
        return 3;
    const int listing = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && std::atoi(name.c_str()) != listing)
            text += "fd " + name + "\n";
    }
    ::closedir(folder);
    const std::string temporary = std::string(target) + ".part";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr)
        return 4;
    std::fputs(text.c_str(), file);
    std::fclose(file);
    return std::rename(temporary.c_str(), target) == 0 ? 0 : 5;
}
