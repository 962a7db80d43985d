// CNamedItem: the base of users and rooms: a name, a second text and a key.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/Mutex.h"

// Text fields are guarded by the item's own small mutex, so a rename or re-key on one
// thread never tears a read on another. Getters return copies. Safe from any thread.
class CNamedItem {
 public:
  CNamedItem(const char* name, const char* second, const char* key);
  virtual ~CNamedItem();
  CNamedItem(const CNamedItem&) = delete;
  CNamedItem& operator=(const CNamedItem&) = delete;

  std::string GetName() const;
  std::string GetPassword() const;
  std::string GetKey() const;
  // An absent or empty text leaves the item with no key (the empty text).
  void SetKey(const char* key);
  // An absent or empty text gives the empty string.
  void SetPassword(const char* text);
  // An absent or empty text gives the name "Guesttempname".
  void SetName(const char* name);

  // Exact byte comparisons; an empty search text or an empty field never matches.
  // NameIs compares a fingerprint of the name first and takes the mutex only when it
  // matches: a search by name visits every user of a list.
  bool NameIs(const char* name) const;
  bool KeyIs(const char* key) const;

  // How many items are named "大家" (the addressee that stands for everybody) now. Every
  // line said to the room looks its addressee up by name; while this is 0 that search
  // can answer at once instead of visiting every user of the room.
  static int NamedEverybody();

 protected:
  mutable CMutex textMutex_;

 private:
  std::string name_ GUARDED_BY(textMutex_);
  // A hash of name_, stored whenever name_ is (under textMutex_), read without it.
  std::atomic<uint64_t> nameHash_;
  std::string second_ GUARDED_BY(textMutex_);
  std::string key_ GUARDED_BY(textMutex_);
};
