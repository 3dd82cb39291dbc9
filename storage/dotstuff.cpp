// dotstuff.cpp - the dot-transparency pair.
#include "storage/dotstuff.h"

namespace vorlix::storage {

std::string DotStuffLine(std::string_view line) {
    std::string out;
    out.reserve(line.size() + 1);
    if (!line.empty() && line.front() == '.')
        out += '.';
    out.append(line);
    return out;
}

void AppendDotStuffedLine(std::string& out, std::string_view line) {
    if (!line.empty() && line.front() == '.')
        out += '.';
    out.append(line);
    out.append("\r\n");
}

std::string_view DotUnstuffLine(std::string_view line) {
    if (!line.empty() && line.front() == '.')
        line.remove_prefix(1);
    return line;
}

bool IsDotTerminator(std::string_view line) {
    return line == ".";
}

} // namespace vorlix::storage
