// nntplis.h - the NNTP service's part in the one listener of runtime/listener.h (its row
// "TNNTPListen"): the session factory of service kind 2, which makes a TNNTPServer for every
// newsreader the listener admits. The program body installs it at start-up, before the
// services start.
#pragma once

namespace vorlix::newsweb {

// Installs the NNTP session factory (runtime::SetSessionFactory for kind 2).
void RegisterNNTPSession();

} // namespace vorlix::newsweb
