// The account agent: answers the password-reset records of the message store, CP1 with
// the account's hint question and CP2 with the answer check (and the new password).
//
// A server that reaches its account store itself ([accounts] agent = local, the default)
// has this agent as its record transport: CP1 and CP2 records are answered on the
// account pool, and the answers are set on the stored records by serial
// (SetRecordAnswer, SetRecordStatus). Other records are left for other consumers.
//
// The agent keeps the reset's lock-out (ResetLockout.h): a CP2 record carries the
// asker's client address (field IP), and its check is counted per account and per
// address here, whichever node asked.
#pragma once

#include <string>

#include "chat/RecordTransport.h"

// The answer to one record.
struct CAgentReply {
  bool isStatus = false;  // CP2: status; CP1: answer
  int status = 0;         // CP2: a ResetStatus (1 when the hint matched and the password is set)
  std::string answer;     // CP1: the question, or "zentakdataerror" for no user or question
};

// Answers a CP1 or CP2 record line from the account store (Accounts.h): slow (store
// calls, hashes), so called on the account pool. A CP2 goes through the cycle's reset
// throttle (CheckResetAnswer). False when record is neither.
bool AnswerAccountRecord(const std::string& record, CAgentReply& reply);

// The agent of this process as a record transport. Attached; Offer queues a CP1 or CP2
// record on the account pool (false when the pool is full or the account database is
// in an outage, so the page answers at once) and takes every other record as nothing
// to do. Safe from any thread.
class CLocalAccountAgent : public CRecordTransport {
 public:
  bool Attached() override { return true; }
  bool Offer(int serial, const std::string& record) override;
};

// True unless [accounts] agent is "none" (no agent in this process: reset records wait
// for one elsewhere, and without a transport the reset steps answer at once).
bool LocalAgentWanted();
// The process's agent.
CLocalAccountAgent& LocalAccountAgent();
