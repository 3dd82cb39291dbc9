// routines.h - the routines of the built-in functions, one per function code, defined by their
// families' units and bound to their codes in functable.cpp. Each reads its call's arguments
// through TLibraryFunction (functable.h) and returns a fresh value; the dispatcher has already
// checked the run's trust and the number of arguments.
#pragma once

#include "script/functable.h"

namespace vorlix::script {

// textfuncs.cpp: values, texts and loops.
TEvaluationPtr FnNot(TLibraryFunction& call);    // "NOT"(value)
TEvaluationPtr FnLength(TLibraryFunction& call); // "LENGTH"(text)
TEvaluationPtr FnRepeat(TLibraryFunction& call); // "REPEAT"(body, condition)
TEvaluationPtr FnWhile(TLibraryFunction& call);  // "WHILE"(condition, body)

} // namespace vorlix::script
