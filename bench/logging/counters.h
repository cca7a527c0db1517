// This benchmark program counts the allocations (replaced operator new) and the mutex locks
// (an interposed pthread_mutex_lock) that the code under test makes.
#pragma once

long allocation_count();
long lock_count();
