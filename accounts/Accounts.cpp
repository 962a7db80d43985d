#include "accounts/Accounts.h"

#include "accounts/AccountBackend.h"
#include "accounts/AccountHint.h"

namespace {
const char* Text(const char* text) { return text != nullptr ? text : ""; }
}  // namespace

bool AccountAccepts(const char* name, const char* password, const char* address) {
  return CurrentAccountBackend()->Accepts(name, password, address);
}

bool AccountExists(const char* name) { return CurrentAccountBackend()->Exists(name); }

bool CreateAccount(const char* name, const char* password, const CAccountDetails& details) {
  CAccountDetails given;
  given.email = Text(details.email);
  given.realName = Text(details.realName);
  given.sex = Text(details.sex);
  given.birthDate = Text(details.birthDate);
  given.cardType = Text(details.cardType);
  given.cardNumber = Text(details.cardNumber);
  given.question = Text(details.question);
  given.answer = Text(details.answer);
  given.hintBirthDate = Text(details.hintBirthDate);
  CAccountHint hint = CAccountHint::FromRegistration(given.question, given.answer, given.email,
                                                     given.hintBirthDate);
  return CurrentAccountBackend()->Create(name, password, given, hint);
}

bool ChangeAccountPassword(const char* name, const char* oldPassword, const char* newPassword) {
  return CurrentAccountBackend()->ChangePassword(name, oldPassword, newPassword);
}

std::string AccountHintQuestion(const char* name) {
  return CurrentAccountBackend()->HintQuestion(name);
}

bool ResetAccountPassword(const char* name, const char* email, const char* birthDate,
                          const char* answer, const char* newPassword) {
  return CurrentAccountBackend()->ResetPassword(name, email, birthDate, answer, newPassword);
}

bool AccountStoreAnswers() { return CurrentAccountBackend()->Answers(); }

bool AccountsUnavailable() { return CurrentAccountBackend()->Unavailable(); }
