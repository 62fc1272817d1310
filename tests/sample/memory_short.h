// Memory running short, for the sample tests, natively: this program's
// operator new, which the simulator module loaded into it uses too, can be
// told to refuse every request of at least a given size.
#ifndef VANTU_TESTS_SAMPLE_MEMORY_SHORT_H
#define VANTU_TESTS_SAMPLE_MEMORY_SHORT_H

#include <cstddef>

namespace memory_short {

// From now on requests of `size` bytes or more throw std::bad_alloc; SIZE_MAX
// lets everything through again (the start).
void RefuseFrom(size_t size);

}  // namespace memory_short

#endif  // VANTU_TESTS_SAMPLE_MEMORY_SHORT_H
