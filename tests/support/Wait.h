// Waiting in tests for something another process does.
#pragma once

#include <functional>

// Waits until `predicate` is true, up to `timeoutMs`, keeping events running
// and asking again every 20 ms. True when it became true in time.
bool waitUntil(const std::function<bool()> &predicate, int timeoutMs = 5000);
