// CAccountRecord: one account of the file store, loaded from and saved to its file.
//
// The file is the directory text followed directly by the account name, two lines:
//   1. the password line: a salted hash in crypt(3) form ("$y$…" yescrypt or "$2b$…"
//      bcrypt, at most 79 bytes), or the plain password of an older store;
//   2. the stamp in decimal (seconds since 1970 of the last check or change); a file
//      whose stamp is missing or 0 is no account.
// A plain password line is compared as text and replaced by a hash at the next save.
//
// Not thread-safe: one record belongs to one operation. CAccountStore serialises the
// file accesses of all records.
#pragma once

#include <ctime>
#include <string>

// New content for one file, written and synced beside it but not yet in place: Commit
// renames it over the file (atomic, no sync), so a caller can do the slow part without
// holding a lock and the quick part under it. Removed unless committed.
class CStagedFile {
 public:
  CStagedFile() = default;
  ~CStagedFile();
  CStagedFile(const CStagedFile&) = delete;
  CStagedFile& operator=(const CStagedFile&) = delete;

  // Writes content to a new file beside path (its name holds "..", which no account name
  // may hold) and syncs it; creates path's directory (one level) when the first attempt
  // fails. True when staged.
  bool Stage(const std::string& path, const std::string& content);
  // Renames the staged file over path. True when in place.
  bool Commit();
  // Puts the staged file at path only when no file is there (a hard link, so a second
  // process doing the same at once, on this machine or over shared storage, finds it
  // there and fails; where the file system has no hard links, an exclusive create
  // claims the name first). True when in place; false and still staged otherwise.
  bool CommitNew();

 private:
  std::string path_;
  std::string temp_;
};

class CAccountRecord {
 public:
  // The longest password line that is read back.
  static constexpr size_t kMaxPasswordLine = 79;

  // True when line is a hash this store writes ("$y$" or "$2b$" crypt form).
  static bool IsHashForm(const std::string& line);
  // A fresh salted hash of password (yescrypt, bcrypt when yescrypt is missing), or ""
  // when hashing failed. Safe from any thread.
  static std::string HashPassword(const char* password);
  // True when text hashes to hash (a hash of HashPassword's form). Safe from any thread.
  static bool MatchesHash(const std::string& hash, const char* text);

  // Reads the account of name. False when the directory or the name is empty, the name
  // is no plain file name (IsPlainFileName: no '\\', '/', ':' or "..", so every account
  // file lies directly in the directory), the file cannot be read, or its stamp is 0.
  // Sets the name on success.
  bool LoadAccount(const char* directory, const char* name);
  // Sets the stamp to now, then compares password with the stored one (through the hash,
  // or byte for byte for a plain line). A matching plain line is hashed in the record,
  // so the next save writes the hash form.
  bool CheckPassword(const char* password);
  // Sets the stamp to now and stores the hash of password (nothing for an empty one).
  // False when hashing failed.
  bool SetNewPassword(const char* password);
  void SetAccountName(const char* name);
  // Replaces the file atomically (temporary file, flush, rename) when the name is a
  // plain file name, the password line is not empty and the stamp is not 0. Creates the
  // directory (one level) when the first attempt fails. True when written.
  bool SaveAccount(const char* directory) const;
  // SaveAccount's first half: the new file staged (written and synced), not yet in place.
  bool StageAccount(const char* directory, CStagedFile& file) const;

  const std::string& Name() const { return name_; }
  const std::string& PasswordLine() const { return password_; }
  time_t Stamp() const { return stamp_; }

 private:
  std::string name_;
  std::string password_;  // the password line as stored
  time_t stamp_ = 0;
};
