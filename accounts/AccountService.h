// The account operations of the pages and of the account agent, on the file store
// ([general] usefile not 0) or on the account database: the one place that chooses.
//
// Each may take tens of milliseconds (a password hash, a database round trip), so they
// run on the account pool (RunAccountJob), never on an HTTP worker. Safe from any
// thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// The values of the registration form.
struct CRegistration {
  std::string name, password, email, realName, sex, years, months, days, cardType, cardNumber;
  std::string question, answer;  // the reset hint; kept only when both are given
};

bool UsesFileStore();

// True when the store accepts name and password (address: the client's, for the
// database's record of the logon).
bool CheckAccount(const char* name, const char* password, const char* address);
// True when the account was created.
bool RegisterAccount(const CRegistration& form);
// True when the old password matched and the new one is stored.
bool ChangeAccountPassword(const char* name, const char* oldPassword, const char* newPassword);
// The hint question of name's account; "" when there is no such account or question.
std::string AccountHintQuestion(const char* name);
// True when name's hint matches email, birth date and answer and newPassword is stored.
bool ResetAccountPassword(const char* name, const char* email, const char* birthDate,
                          const char* answer, const char* newPassword);

// The account pool of the running server: [accounts] check_threads threads (2 when
// missing) and room for [accounts] check_queue waiting jobs (32 when missing). Started
// and stopped by the connection server; Stop lets running jobs end and drops queued
// ones.
void StartAccountWork();
void StopAccountWork();
// Queues job on the account pool; false when its queue is full. Without a running pool
// (no server in this process) the job runs at once on the caller and true is returned.
bool RunAccountJob(std::function<void()> job);
