// smallforms.cpp - the console's windows that hold nothing yet.
#include "console/smallforms.h"

namespace vorlix::console {

TFormMemoryWatch::TFormMemoryWatch(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormMemoryWatch"));
}

} // namespace vorlix::console
