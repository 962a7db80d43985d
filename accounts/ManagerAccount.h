// The super manager's account ([general] ManagerName): never free for registration,
// made by the server itself when it is missing.
#pragma once

// True when name is the super manager's name (ASCII letters in any case), so that no
// visitor can register it or a look-alike of it in other capitals.
bool IsManagerName(const char* name);

// When [general] ManagerName names no account in the account store (the file store or
// the database), creates it with a random password and prints one console line with
// the name and the password; when it finds the account (also one that another server
// sharing the store made at the same moment) it prints that it exists, never a
// password; a store that cannot be asked or written gets one console line saying so.
// A name that acceptableName refuses (the chat's name rules) gets no account and one
// console line. Call once the database layer is connected.
void EnsureManagerAccount(bool (*acceptableName)(const char* name));
