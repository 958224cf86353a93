#include "report/Heap.h"

#include <malloc.h>

namespace Heap {

void LimitRetained()
{
#ifdef M_ARENA_MAX // glibc's
    mallopt(M_ARENA_MAX, 4);
    mallopt(M_MMAP_THRESHOLD, 3072 * 1024); // fixed: the default grows with what is freed
#endif
}

} // namespace Heap
