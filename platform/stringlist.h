// stringlist.h - the string lists that the rest of the system builds on.
#pragma once
