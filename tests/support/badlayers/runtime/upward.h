// upward.h - a runtime header that breaks the layering twice: the layering check must refuse it.
#pragma once

#include "app/main.h"
#include <QWidget>
