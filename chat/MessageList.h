// Node records and the message store.
#pragma once

#include <ctime>
#include <initializer_list>
#include <list>
#include <string>
#include <utility>

#include "chat/Counters.h"  // TakeSerial: every posted record takes one

// One node record: "CT" 0x06 type 0x05, then tag 0x06 value 0x05 for every field, CR LF.
std::string NodeRecord(const char* type,
                       std::initializer_list<std::pair<const char*, std::string>> fields);

// The store of records by serial. Guarded by the global lock "MsgList", which callers
// hold; it has no lock of its own.
class CMessageList {
 public:
  CMessageList();
  virtual ~CMessageList();
  struct Entry {
    int serial;
    time_t stored;
    int status;  // -3 while no answer has come
    std::string answer;
    std::string text;
  };
  // Nothing for an empty text; replaces an entry with the same serial; links at the head.
  void AddRecord(int serial, const std::string& text);
  void RemoveBySerial(int serial);
  // The entry, or nullptr.
  const Entry* FindBySerial(int serial) const;
  // Returns whether the entry exists.
  bool SetStatus(int serial, int status);
  bool SetAnswer(int serial, const char* text);
  void Clear();
  int Count() const;

 private:
  std::list<Entry> entries_;
  time_t lastResend_;
};

// Under "MsgList": AddRecord(serial, text) on the global store.
void PostRecord(int serial, const std::string& text);
// Under "MsgList": RemoveBySerial(serial) on the global store.
void RemoveRecord(int serial);
// Polls the status of serial once a second for up to 10 s (ends early on the stop
// event); then removes the entry. Returns the status, or -1 on timeout.
int WaitForAnswer(int serial);
// How a wait for an answer text ended.
enum class AnswerWait { kAnswered, kStopped, kTimedOut };
// Polls the answer text of serial (not its status) up to ten times, a second apart (ends
// early on the stop event); then removes the entry. answer holds the text when it came.
// "MsgList" is held only for each look.
AnswerWait WaitForAnswerText(int serial, std::string& answer);
