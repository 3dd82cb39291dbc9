// cyclewake.h - the one wake of the online cycle that every mail session that moves mail
// (SMTP reception, SMTP delivery, POP3 collection) gives as it ends, so that the cycle looks at
// once at what the session left (an outbox that emptied, a connection that may now go down).
//
// The program body installs the wake with the cycle; until then (and after it installs an
// empty one) WakeCycle does nothing. Any thread; the wake runs on the calling thread, outside
// the hook's lock, so it may itself take any lock.
#pragma once

#include <functional>

namespace vorlix::mail {

// Installs the wake (an empty one removes it).
void SetCycleWakeUp(std::function<void()> wake);
// Calls the installed wake, if any.
void WakeCycle();

} // namespace vorlix::mail
