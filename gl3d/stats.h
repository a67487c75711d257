// Write-only event counters of the 3D library, shared by all contexts.
#pragma once
#include <cstdint>

constexpr int kRcCounterCount = 42;
extern int32_t rcCounters[kRcCounterCount];

// Adds amount to counter id (ids outside the table are ignored).
void rcCount(int id, int32_t amount);
