// Keys for rooms (and items of the keyed lists): not secrets, just unique in a list.
#pragma once

#include <functional>
#include <string>
#include <vector>

// The key numbers: 1 to 32768.
constexpr int kKeyNumbers = 32768;

// A pseudo-random number from 1 to 32768. The generator is seeded with the time once.
// Safe from any thread.
int RandomKeyNumber();

// A key number from 1 to limit (at most 32768) for which inUse is false, or 0 when every
// number is in use. Bounded: a few random draws, then one pass over all numbers from a
// random start, so a full list costs limit tests and never a spin. inUse must be cheap
// (a set lookup).
int FreeKeyNumber(const std::function<bool(int)>& inUse, int limit = kKeyNumbers);

// Sets used[n] when key is the decimal text of a key number n; other texts mark nothing.
// used holds kKeyNumbers + 1 entries.
void MarkKeyNumber(std::vector<bool>& used, const std::string& key);
