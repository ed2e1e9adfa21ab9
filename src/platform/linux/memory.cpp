#include "platform/memory.h"

#include <malloc.h>

namespace kendrivel::platform {

// glibc gives every thread that allocates a heap of its own, up to eight per core. A walk's
// twelve threads make its entries and folder paths in twelve heaps and the index run frees the
// entries from another thread, so each heap keeps its own high-water mark and the free space
// between the folder paths that outlive the entries: the peak of an unchanged refresh of a
// million files varied by tens of megabytes from run to run, and stood 15 MB higher on average,
// than with two heaps shared by all threads. One heap made the walks wait on its lock.
void share_heaps_between_threads() { mallopt(M_ARENA_MAX, 2); }

// Every arena, the free pages inside them included, not only the main heap's top.
void return_free_memory() { malloc_trim(0); }

}  // namespace kendrivel::platform
