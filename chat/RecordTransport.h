// CRecordTransport: how node records reach their consumers (the account agent, the
// other nodes of an installation). Records are offered as they are stored; a consumer
// answers a record by its serial through SetRecordAnswer and SetRecordStatus
// (MessageList.h), from any thread.
//
// A server sets at most one transport for its cycle (the account agent inside the
// server, or a cluster link), before any thread posts and cleared after they ended.
#pragma once

#include <string>

class CRecordTransport {
 public:
  virtual ~CRecordTransport() = default;
  // True while a consumer is attached that answers CP1 and CP2 records.
  virtual bool Attached() = 0;
  // Hands one record line to the consumers; false when it could not be taken now (a full
  // queue). Safe from any thread; never blocks; called without "MsgList".
  virtual bool Offer(int serial, const std::string& record) = 0;
};

// The transport of this cycle, or nullptr for none.
void SetRecordTransport(CRecordTransport* transport);
CRecordTransport* RecordTransport();
