#include "agent/AccountAgent.h"

#include <strings.h>

#include "accounts/AccountWork.h"
#include "accounts/Accounts.h"
#include "accounts/ResetLockout.h"
#include "chat/Cycle.h"
#include "chat/MessageList.h"
#include "foundation/Console.h"
#include "foundation/Settings.h"

namespace {
constexpr const char* kNoUser = "zentakdataerror";
}  // namespace

bool AnswerAccountRecord(const std::string& record, CAgentReply& reply) {
  std::string type = RecordField(record, "CT");
  std::string name = RecordField(record, "UN");
  if (type == "CP1") {
    std::string question = name.empty() ? "" : AccountHintQuestion(name.c_str());
    reply.isStatus = false;
    reply.answer = question.empty() ? kNoUser : question;
    return true;
  }
  if (type == "CP2") {
    reply.isStatus = true;
    if (name.empty()) {
      reply.status = kResetWrong;
      return true;
    }
    reply.status = CheckResetAnswer(ResetThrottle(), name, RecordField(record, "IP"), [&] {
      return ResetAccountPassword(
          name.c_str(), RecordField(record, "EM").c_str(), RecordField(record, "BD").c_str(),
          RecordField(record, "AN").c_str(), RecordField(record, "PW").c_str());
    });
    return true;
  }
  return false;
}

bool CLocalAccountAgent::Offer(int serial, const std::string& record) {
  std::string type = RecordField(record, "CT");
  if (type != "CP1" && type != "CP2") return true;  // not for the agent
  if (AccountsUnavailable()) return false;
  return RunAccountJob([serial, record] {
    try {
      CAgentReply reply;
      if (!AnswerAccountRecord(record, reply)) return;
      // A database that stopped answering meanwhile gave no real answer: the record is
      // left unanswered, and its page says that the service did not answer.
      if (AccountsUnavailable()) return;
      if (reply.isStatus)
        SetRecordStatus(serial, reply.status);
      else
        SetRecordAnswer(serial, reply.answer.c_str());
    } catch (...) {
      CatchLine("CLocalAccountAgent");
    }
  });
}

bool LocalAgentWanted() { return strcasecmp(GetSetting("accounts", "agent"), "none") != 0; }

CLocalAccountAgent& LocalAccountAgent() {
  static CLocalAccountAgent agent;
  return agent;
}
