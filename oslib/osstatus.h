// The OS layer's process-wide status word: 0, -2 memory, -3 nothing to
// return, -4 no template, -6 empty argument, -7 null argument.
#pragma once

#include <atomic>

extern std::atomic<int> osstatus;
