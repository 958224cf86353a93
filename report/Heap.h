#pragma once
// The heap of a run on many threads. glibc gives threads that allocate at once arenas of their
// own, each keeping what was freed in it: two dozen workers held 15 MB or more at the peak. A few
// arenas shared among them cost no time measured here.
namespace Heap {

void ShareArenas();

} // namespace Heap
