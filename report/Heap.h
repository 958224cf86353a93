#pragma once
// The heap of a run on many threads. glibc gives threads that allocate at once arenas of their
// own, each keeping what was freed in it, and keeps large blocks once freed for reuse: two dozen
// workers held 15 MB more at the peak, and blocks of a batch or a piece of the file 17 MB more. A
// few arenas shared among the workers, and large blocks handed back at once, cost little time.
namespace Heap {

void LimitRetained();

} // namespace Heap
