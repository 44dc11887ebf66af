// The OS layer's status word.
#include "oslib/osstatus.h"

std::atomic<int> osstatus{0};
