#include "report/Heap.h"

#include <malloc.h>

namespace Heap {

void LimitRetained()
{
#ifdef M_ARENA_MAX // glibc's
    // 8: with 4, the threads that parse (each test's texts made) and the workers that free them
    // waited for each other's arena locks.
    mallopt(M_ARENA_MAX, 8);
    // Fixed (the default grows with what is freed); 1 MB: smaller ones were mapped and unmapped for
    // every piece of the file and batch, which cost more time than the memory saved.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}

} // namespace Heap
