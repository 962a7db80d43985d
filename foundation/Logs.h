// Chat logs, manager logs, memo archives and the evidence file.
//
// Every file is appended with CR LF line ends. CR and LF inside the texts of an entry
// are written as blanks, so an entry is never split into forged lines. A file that
// cannot be written costs its entry and prints "Can't write <path>: <reason>" on the
// console, once per file and hour (WriteFailures). All writers are safe from any thread.
#pragma once

#include <ctime>
#include <string>

// Times: with [general] time_zone naming a zone (foundation/TimeZone.h), every date and
// time below is that zone's; without it, each keeps the rule written next to it.

// Appends line + line end to [path] current "/log/[C]<room><year><Mon><dd>.log" (UTC date).
// A room name holding '/', '\\', ':' or ".." writes nothing. Takes "ChatLogon".
void WriteChatLog(const char* roomName, const char* line);

// Appends "[dd/Mon/yyyy:hh:mm:ss]  line \n" (UTC+8 time) to [path] current
// "/log/[M]<year><Mon><dd>.log" (UTC date). Takes "ManagerLog".
void WriteManagerLog(const char* line);

// The most bytes one addressee's memo archive holds: his stream shows the archive
// whole, so whoever files memos cannot make it hold the server's memory or disk.
constexpr size_t kMemoArchiveLimit = 64 * 1024;

// Appends one memo entry (UTC+8 time) to MemoPath(addressee). The text goes in as given:
// callers escape what must not run as markup in the addressee's stream. True when the
// entry was written; nothing is written when any argument is empty, the addressee is
// not a plain file name, or the entry would take the archive past kMemoArchiveLimit.
// Takes "ChatLogon".
bool WriteMemo(const char* sender, const char* addressee, const char* text);

// Appends an evidence entry for the user to [log] evidence; nullptr names give
// "unknown user" / "unknown room". Nothing when [log] evidence is empty.
void WriteEvidence(const char* userName, const char* roomName);

// Appends entry and a line feed to the access log of the day: [log] access with the
// UTC date put before its ".log" (or after it when it has none), e.g. "log/access.log"
// gives "log/access2025Jan05.log". Nothing when [log] access is empty; a missing folder
// loses the entry. Safe from any thread.
void WriteAccessLog(const std::string& entry);
std::string AccessLogPath(time_t when);

// The machine's local time as "(%I:%M:%S %p)".
std::string TimeText();
std::string TimeTextAt(time_t when);

// Moves the addressee's memo archive aside under "ChatLogon", so a memo filed from now on
// starts a new archive and none is deleted unseen. The path of the moved file (the
// caller shows it, then deletes it), or "" when there is none.
std::string TakeMemo(const char* addressee);

// Deletes path; a refused deletion is tried once more after 200 ms. 0 or -1.
int RemoveFile(const char* path);

// File names, exposed for tests: the chat log and manager log of the UTC date of when.
std::string ChatLogPath(const char* roomName, time_t when);
std::string ManagerLogPath(time_t when);
// The memo archive of addressee: MemoFolder() + "/<addressee>.html".
std::string MemoPath(const char* addressee);
// [path] mess + "/mess", a relative setting taken from the working directory: the
// writer and the reader of memos both use this path.
std::string MemoFolder();
// The manager log entry for line at when (UTC+8), without the file.
std::string ManagerLogEntry(const char* line, time_t when);

// True when name can stand as one plain part of a file name.
bool IsPlainFileName(const char* name);
