// A DLL that a test runtime module needs. Built twice with different marks:
// the one beside the module, and one that a test plants in the current
// directory, which must never be the one loaded.
extern "C" __declspec(dllexport) int VtuTestDependencyMark() { return VANTU_DEPENDENCY_MARK; }
