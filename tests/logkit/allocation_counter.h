// This test program replaces the global operator new to count allocations.
#pragma once

long allocation_count();
