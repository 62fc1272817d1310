// Must not compile: the interface does not destroy sinks; the host's own
// class does.
#include "vantu.h"
void Misuse(IEventCallback* sink) { delete sink; }
