// CAccountHint: what a forgotten password is reset with. Given at registration: a hint
// question, its answer (kept only as a salted hash, like a password), the e-mail and the
// birth date. Both account stores keep one per account; an account without a question
// cannot be reset.
//
// Plain data; not thread-safe, each operation has its own.
#pragma once

#include <string>

class CAccountHint {
 public:
  static constexpr size_t kQuestionLimit = 48;  // bytes, as the reset form shows it
  static constexpr size_t kEmailLimit = 50;     // bytes, as the database keeps it

  // A hint from the registration form: question cut to 48 and e-mail to 50 bytes (never
  // inside a double-byte character), CR and LF blanked; the birth date as NormalDate;
  // the answer hashed. Empty (HasQuestion false) when question or answer is empty or
  // hashing failed.
  static CAccountHint FromRegistration(const char* question, const char* answer, const char* email,
                                       const char* birthDate);
  // "YYYY-MM-DD" for a date written with any separators (1990-5-7, 1990/05/07,
  // 1990.5.07) or as eight digits (19900507); "" when it is no date.
  static std::string NormalDate(const std::string& text);

  bool HasQuestion() const { return !question.empty() && !answerHash.empty(); }
  // True when e-mail (ignoring ASCII case), birth date (as NormalDate; none matches
  // none) and answer (through its hash, not empty) all match. Hashes the answer: tens of
  // milliseconds.
  bool Matches(const char* email, const char* birthDate, const char* answer) const;

  // The side file's text: one "key=value" line each for question, answer, email, birth.
  std::string FileText() const;
  // Reads FileText's form; unknown keys are skipped. False when there is no question.
  bool ParseFileText(const std::string& text);

  std::string question;
  std::string answerHash;
  std::string email;
  std::string birthDate;  // "YYYY-MM-DD", or "" when none was given
};
