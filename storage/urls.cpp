// urls.cpp - the parts of a web address.
#include "storage/urls.h"

namespace vorlix::storage {

std::string GetURLHost(std::string_view url) {
    std::string_view host = url;
    if (const std::size_t slashes = host.find("//"); slashes != std::string_view::npos)
        host.remove_prefix(slashes + 2);
    host = host.substr(0, host.find(':'));
    host = host.substr(0, host.find('/'));
    return std::string(host);
}

} // namespace vorlix::storage
