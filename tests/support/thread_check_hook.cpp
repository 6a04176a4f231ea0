// Linked into every test executable: allocations in audio callbacks abort there.
#include "clock/realtime_alloc_hook.h"
