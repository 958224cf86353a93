#include "report/Heap.h"

#include <malloc.h>

namespace Heap {

void ShareArenas()
{
#ifdef M_ARENA_MAX // glibc's
    mallopt(M_ARENA_MAX, 4);
#endif
}

} // namespace Heap
