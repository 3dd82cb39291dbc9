// urls.h - the parts of a web address that the configuration and the web code both read.
// Plain text work on the address as given: no decoding, no check that it is well formed, no
// failure.
#pragma once

#include <string>
#include <string_view>

namespace vorlix::storage {

// The host part of a URL: the text after the first "//" (the whole text when there is none),
// cut before the first ":" and then before the first "/". "http://www.example.org:8080/a"
// gives "www.example.org"; "www.example.org/a" gives "www.example.org".
std::string GetURLHost(std::string_view url);

} // namespace vorlix::storage
