// addrfuncs.cpp - built-in functions on mail addresses: comparing them, taking them apart and
// asking whether one names a local mailbox. They read the server's local domain, its aliases
// and its mailboxes through the address helpers (storage/mailbase.h), which answer from the
// configuration in force; nothing here changes anything.
#include "script/routines.h"
#include "storage/mailbase.h"

namespace vorlix::script {

TEvaluationPtr FnSameAddress(TLibraryFunction& call) {
    const std::string a = call.ArgString(0);
    const std::string b = call.ArgString(1);
    return MakeBoolean(storage::SameAddress(a, b));
}

TEvaluationPtr FnNameOf(TLibraryFunction& call) {
    return MakeString(storage::ExtractDisplayName(call.ArgString(0)));
}

TEvaluationPtr FnAddressOf(TLibraryFunction& call) {
    return MakeString(storage::NormaliseAddress(call.ArgString(0)));
}

TEvaluationPtr FnHostOf(TLibraryFunction& call) {
    return MakeString(storage::GetAddressHost(call.ArgString(0)));
}

TEvaluationPtr FnUserOf(TLibraryFunction& call) {
    return MakeString(storage::GetAddressUser(call.ArgString(0)));
}

TEvaluationPtr FnIsUserLocal(TLibraryFunction& call) {
    return MakeBoolean(storage::IsLocalMailbox(call.ArgString(0)));
}

} // namespace vorlix::script
