// prechk_main.cpp - the pre-installation check's program:
//     prechk [--root=FOLDER]... [--ports=PORT,PORT,...] [installation folder]
// --root replaces the local disks as the places searched for databases (once per folder);
// --ports replaces the ports tested, in the order of the standard table, whose captions they
// keep (25, 110, 119, 79, 80, 8080).

#include "install/prechk.h"

#include "platform/ui/application.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace vorlix;
    std::string folder;
    std::vector<std::string> roots;
    std::vector<install::TServicePort> ports;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--root=", 0) == 0) {
            roots.push_back(argument.substr(7));
        } else if (argument.rfind("--ports=", 0) == 0) {
            const auto& table = install::StandardServicePorts();
            std::istringstream list(argument.substr(8));
            std::string item;
            while (std::getline(list, item, ',') && ports.size() < table.size()) {
                int port = 0;
                try {
                    port = std::stoi(item);
                } catch (const std::exception&) {
                }
                if (port <= 0 || port > 65535) {
                    std::fprintf(stderr, "prechk: not a port: %s\n", item.c_str());
                    return 2;
                }
                ports.push_back({port, table[ports.size()].caption});
            }
        } else if (folder.empty()) {
            folder = argument;
        }
    }
    platform::ui::TApplication application(argc, argv);
    application.SetTitle(install::kPrechkTitle);
    install::TFormMain form(folder, roots, ports);
    form.OnEnd = [&application] { application.Terminate(0); };
    form.show();
    return application.Run();
}
