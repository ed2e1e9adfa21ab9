#include "platform/memory.h"

#include <malloc.h>

namespace kendrivel::platform {

// Every arena, the free pages inside them included, not only the main heap's top.
void return_free_memory() { malloc_trim(0); }

}  // namespace kendrivel::platform
