#include "chat/MessageList.h"

#include "chat/ClusterPort.h"
#include "chat/Cycle.h"
#include "foundation/NamedLock.h"
#include "foundation/StopEvent.h"

namespace {
// The store keeps at most this many entries; beyond it the oldest go. Nothing in this
// system answers records, so without a bound every ET record would stay for ever.
constexpr size_t kMaxEntries = 10000;

}  // namespace

std::string NodeRecord(const char* type,
                       std::initializer_list<std::pair<const char*, std::string>> fields) {
  std::string out = "CT";
  out += '\x06';
  out += type ? type : "";
  out += '\x05';
  for (const auto& [tag, value] : fields) {
    out += tag;
    out += '\x06';
    out += value;
    out += '\x05';
  }
  out += "\r\n";
  return out;
}

CMessageList::CMessageList() : lastResend_(time(nullptr)) {}

CMessageList::~CMessageList() = default;

void CMessageList::AddRecord(int serial, const std::string& text) {
  if (text.empty()) return;
  RemoveBySerial(serial);
  entries_.push_front(Entry{serial, time(nullptr), -3, std::string(), text});
  while (entries_.size() > kMaxEntries) entries_.pop_back();
}

void CMessageList::RemoveBySerial(int serial) {
  entries_.remove_if([serial](const Entry& e) { return e.serial == serial; });
}

const CMessageList::Entry* CMessageList::FindBySerial(int serial) const {
  for (const Entry& e : entries_)
    if (e.serial == serial) return &e;
  return nullptr;
}

bool CMessageList::SetStatus(int serial, int status) {
  for (Entry& e : entries_) {
    if (e.serial == serial) {
      e.status = status;
      return true;
    }
  }
  return false;
}

bool CMessageList::SetAnswer(int serial, const char* text) {
  if (text == nullptr || *text == '\0') return false;
  for (Entry& e : entries_) {
    if (e.serial == serial) {
      e.answer = text;
      return true;
    }
  }
  return false;
}

void CMessageList::Clear() { entries_.clear(); }

int CMessageList::Count() const { return static_cast<int>(entries_.size()); }

void PostRecord(int serial, const std::string& text) {
  {
    CLockGuard guard(NamedLock(LockId::MsgList));
    if (!guard) return;
    if (MessageStore() != nullptr) MessageStore()->AddRecord(serial, text);
  }
  // The other nodes hear of it once "MsgList" is free again.
  if (ClusterPort() != nullptr && !text.empty()) ClusterPort()->RecordPosted(text);
}

// "MsgList" is held only for each look, never across a sleep.
int WaitForAnswer(int serial) {
  int result = -1;
  int sleeps = 0;
  while (!WaitForStop(1)) {
    {
      CLockGuard guard(NamedLock(LockId::MsgList));
      if (guard && MessageStore() != nullptr) {
        const CMessageList::Entry* e = MessageStore()->FindBySerial(serial);
        if (e != nullptr && e->status != -3) {
          result = e->status;
          break;
        }
      }
    }
    if (sleeps == 10) break;
    WaitForStop(1000);
    ++sleeps;
  }
  CLockGuard guard(NamedLock(LockId::MsgList));
  if (guard && MessageStore() != nullptr) MessageStore()->RemoveBySerial(serial);
  return result;
}
