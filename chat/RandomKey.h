// Keys for rooms (and items of the keyed lists): not secrets, just unique in a list.
#pragma once

// A pseudo-random number from 1 to 32768. The generator is seeded with the time once.
// Safe from any thread.
int RandomKeyNumber();
