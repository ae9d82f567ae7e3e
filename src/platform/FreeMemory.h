#pragma once

namespace tesmor {

// Hands the pages the C library's heap holds free back to the system. The allocator keeps freed
// memory for later use; after a burst of large temporary buffers (a vault opened and parsed) it
// would otherwise stay counted against the process for good.
void returnFreeMemory();

} // namespace tesmor
