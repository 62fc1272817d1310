// Must not compile: the first entry of IVantu is the library's, reached
// through VTU_DestroyInstance.
#include "vantu.h"
void Misuse(IVantu* camera) { camera->Destroy(); }
