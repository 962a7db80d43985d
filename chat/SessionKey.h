// Session keys of logged-on users.
//
// A key is two parts of lower-case base-36 digits: the first from a random number below
// 36^6 (1 to 6 digits), the second from a random 32-bit number (1 to 7 digits), so a key
// has 2 to 13 characters. The numbers come from the kernel's cryptographic source
// (getrandom): a key names a user in every request and must not be guessable.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// value in lower-case base 36 ("0" for 0).
std::string Base36(uint64_t value);

// A fresh key, or "" when the random source fails. Safe from any thread.
std::string RandomSessionKey();

// Draws keys until inUse(key) is false and returns that key; "" when the random source
// fails or no free key turned up in 1000 draws. The caller holds whatever lock makes the
// test and its own use of the key one step.
std::string MakeUniqueSessionKey(const std::function<bool(const std::string&)>& inUse);
