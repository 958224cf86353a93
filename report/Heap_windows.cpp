#include "report/Heap.h"

namespace Heap {

// The Windows heap has no arenas per thread to share.
void LimitRetained() {}

} // namespace Heap
