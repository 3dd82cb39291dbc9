#include "platform/stringlist.h"
