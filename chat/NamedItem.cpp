#include "chat/NamedItem.h"

#include <cstring>

#include "chat/NameRules.h"

namespace {
std::string TextOrEmpty(const char* text) { return text ? std::string(text) : std::string(); }

// Exact byte comparison; an empty search text or an empty field never matches.
bool SameText(const std::string& field, const char* text) {
  return text != nullptr && *text != '\0' && !field.empty() && field == text;
}

std::atomic<int> g_namedEverybody{0};

// Counts an item named "大家" in (+1) or out (-1).
void CountEverybody(const std::string& name, int step) {
  if (name == kEverybody) g_namedEverybody.fetch_add(step);
}

// FNV-1a over the bytes up to the terminator.
uint64_t NameHash(const char* text) {
  uint64_t h = 14695981039346656037ull;
  for (const char* p = text; *p != '\0'; ++p) {
    h ^= static_cast<unsigned char>(*p);
    h *= 1099511628211ull;
  }
  return h;
}
}  // namespace

// Members are initialised in declaration order, so name_ must stay declared before nameHash_,
// which is computed from it. A null name is stored as empty here, without the substitute that
// SetName uses.
CNamedItem::CNamedItem(const char* name, const char* second, const char* key)
    : name_(TextOrEmpty(name)), nameHash_(NameHash(name_.c_str())), second_(TextOrEmpty(second)),
      key_(TextOrEmpty(key)) {
  CountEverybody(name_, 1);
}

CNamedItem::~CNamedItem() { CountEverybody(name_, -1); }

int CNamedItem::NamedEverybody() { return g_namedEverybody.load(); }

std::string CNamedItem::GetName() const {
  CMutexLock guard(textMutex_);
  return name_;
}

std::string CNamedItem::GetPassword() const {
  CMutexLock guard(textMutex_);
  return second_;
}

std::string CNamedItem::GetKey() const {
  CMutexLock guard(textMutex_);
  return key_;
}

void CNamedItem::SetKey(const char* key) {
  CMutexLock guard(textMutex_);
  key_ = TextOrEmpty(key);
}

void CNamedItem::SetPassword(const char* text) {
  CMutexLock guard(textMutex_);
  second_ = TextOrEmpty(text);
}

void CNamedItem::SetName(const char* name) {
  CMutexLock guard(textMutex_);
  CountEverybody(name_, -1);
  name_ = (name && *name) ? std::string(name) : std::string("Guesttempname");
  CountEverybody(name_, 1);
  nameHash_.store(NameHash(name_.c_str()), std::memory_order_relaxed);
}

bool CNamedItem::NameIs(const char* name) const {
  if (name == nullptr || nameHash_.load(std::memory_order_relaxed) != NameHash(name)) return false;
  CMutexLock guard(textMutex_);
  return SameText(name_, name);
}

bool CNamedItem::KeyIs(const char* key) const {
  CMutexLock guard(textMutex_);
  return SameText(key_, key);
}
