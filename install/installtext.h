// installtext.h - the text helpers the installation tools share: a caption with the product's
// name put in for each "%s", and the conversion to Qt's text.
#pragma once

#include "platform/registry.h"

#include <QString>

#include <string>

namespace vorlix::install {

inline std::string Fill(std::string text) {
    for (auto at = text.find("%s"); at != std::string::npos; at = text.find("%s", at)) {
        text.replace(at, 2, platform::kProductName);
    }
    return text;
}

inline QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace vorlix::install
