#pragma once

namespace tesmor {

// Call first thing in main(). Worker threads that used libcrypto can end after main() returns (idle
// pool threads are joined by static destructors); libcrypto's own exit handler would free their
// per-thread state before they end, and each thread's end would free it again. The process's end
// reclaims that state instead.
void leaveCryptoStateToProcessEnd();

} // namespace tesmor
