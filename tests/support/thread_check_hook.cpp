// Linked into every test executable: allocations in audio callbacks abort there.
#include "platform/thread_checks_new.h"
