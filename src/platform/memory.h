// The process's heap as the system sees it.
#pragma once

namespace kendrivel::platform {

// Gives the pages the allocator holds free back to the system. The allocator keeps a heap per
// thread and keeps each at its high-water mark, so a task that allocated much on its thread and
// freed it again calls this when done, and the memory does not stay resident beside the work of
// other threads.
void return_free_memory();

}  // namespace kendrivel::platform
