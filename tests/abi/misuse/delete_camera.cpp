// Must not compile: a camera object dies through VTU_DestroyInstance only.
#include "vantu.h"
void Misuse(IVantu* camera) { delete camera; }
