// A test allocator: this test program's operator new, which, while armed,
// counts the allocations made outside an Exempt scope and fails the n-th of
// them (std::bad_alloc, or null for the nothrow forms). It also counts which
// of the allocations it counted are still alive, so that a run can show it
// leaked none. Unarmed it is plain malloc and free.
#ifndef VANTU_TESTS_ALLOC_FAULT_H
#define VANTU_TESTS_ALLOC_FAULT_H

namespace alloc_fault {

// Starts counting; the allocation numbered `failAt` (from 1) fails.
void Arm(long failAt);

struct Tally {
    long counted = 0;  // allocations counted while armed
    bool failed = false;  // whether the one chosen to fail was reached
};

// Stops counting and says what happened since Arm.
Tally Disarm();

// Whether the allocation chosen to fail has been reached since Arm.
bool Reached();

// Allocations counted while armed that have not been freed yet.
long Alive();

namespace detail {
inline thread_local int exemptDepth = 0;
}

// While one lives, allocations on this thread are neither counted nor failed:
// those of the fake SDK, the test's sink and the test itself, which are not
// the library's. (Header-only, so that the fake SDK can mark its entry points
// in programs that keep the usual allocator.)
class Exempt {
public:
    Exempt() { ++detail::exemptDepth; }
    ~Exempt() { --detail::exemptDepth; }
    Exempt(const Exempt&) = delete;
    Exempt& operator=(const Exempt&) = delete;
};

}  // namespace alloc_fault

#endif  // VANTU_TESTS_ALLOC_FAULT_H
