/*
 * Builds log paths from the settings and the date, and appends entries under a lock. Chat, manager
 * and memo texts are flattened to one line, then go through AppendCreatingFolder down to
 * AppendText, which does the file work. Chat, memo and evidence writes share the ChatLogon lock
 * with TakeMemo, so an archive is not renamed halfway through an append; the manager log has its
 * own named lock. The access log takes a separate path: a local mutex, no CR added, and the entry
 * written as given.
 */
#include "foundation/Logs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "foundation/Mutex.h"
#include "foundation/NamedLock.h"
#include "foundation/Settings.h"
#include "foundation/TimeZone.h"
#include "foundation/WriteFailures.h"

namespace {
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Appends text with every LF written as CR LF. 0, or the errno of the failure when the
// file cannot be opened or written.
int AppendText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "ab");
  if (f == nullptr) return errno;
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    // Callers pass bare LF: a text already holding CR LF would come out as CR CR LF.
    if (c == '\n') out += '\r';
    out += c;
  }
  // Small writes sit in the stdio buffer until fclose, so a full disk may show only there and both
  // results are checked. The first error is kept, and EIO stands in when errno is 0, since 0 would
  // read as success.
  int error = 0;
  if (std::fwrite(out.data(), 1, out.size(), f) != out.size()) error = errno ? errno : EIO;
  if (std::fclose(f) != 0 && error == 0) error = errno ? errno : EIO;
  return error;
}

// Writes the entry; a lost entry is reported on the console (once per file and hour).
// True when it was written.
bool AppendReporting(const std::string& path, const std::string& text) {
  int error = AppendText(path, text);
  if (error != 0) WriteFailures().Report(path, error);
  return error == 0;
}

// Writes the entry; when the folder is missing, creates it and writes again.
bool AppendCreatingFolder(const std::string& folder, const std::string& path,
                          const std::string& text) {
  // The first failure stays silent because a missing folder is the expected cause; only the second
  // attempt reports. The result of mkdir is not needed: if it fails, the retry fails too and
  // reports the reason. Only the last folder of the path is created, so its parent must exist.
  if (AppendText(path, text) == 0) return true;
  mkdir(folder.c_str(), 0755);
  return AppendReporting(path, text);
}

// Text for inside one entry of a record file: CR and LF become blanks, so no value can
// end the entry's line and forge the next one.
std::string OneLine(const char* text) {
  std::string out = text ? text : "";
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

tm UtcTm(time_t when) {
  tm t{};
  gmtime_r(&when, &t);
  return t;
}

// The times of [general] time_zone when it names a zone; else each kind keeps its own
// rule: the files' dates are UTC dates, the memo and manager-log stamps UTC+8.
tm FileDate(time_t when) {
  std::shared_ptr<const CTimeZone> zone = ConfiguredTimeZone();
  return zone ? zone->WallClock(when) : UtcTm(when);
}

// Without a zone, eight hours are added and the sum is read as UTC. At 18:00 UTC on 5 January the
// stamp says 02:00 on 6 January, while FileDate still names the file for the 5th.
tm Stamp(time_t when) {
  std::shared_ptr<const CTimeZone> zone = ConfiguredTimeZone();
  return zone ? zone->WallClock(when) : UtcTm(when + 8 * 3600);
}
}  // namespace

// The test for two dots matches anywhere, so "a..b" is refused as well as "..". Null and empty
// names are refused too, which lets callers use the name right after this check.
bool IsPlainFileName(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  if (std::strpbrk(name, "/\\:") != nullptr) return false;
  return std::strstr(name, "..") == nullptr;
}

// roomName must not be null, as it is joined to the path unchecked; WriteChatLog runs
// IsPlainFileName first.
std::string ChatLogPath(const char* roomName, time_t when) {
  tm t = FileDate(when);
  char tail[64];
  // tm_year counts from 1900 and tm_mon from 0, so 125, 0 and 5 give "2025Jan05.log". The month
  // comes from the fixed table, which keeps file names independent of the locale.
  std::snprintf(tail, sizeof tail, "%d%s%02d.log", t.tm_year + 1900, kMonths[t.tm_mon], t.tm_mday);
  return std::string(GetSetting("path", "current")) + "/log/[C]" + roomName + tail;
}

std::string ManagerLogPath(time_t when) {
  tm t = FileDate(when);
  char tail[64];
  std::snprintf(tail, sizeof tail, "[M]%d%s%02d.log", t.tm_year + 1900, kMonths[t.tm_mon],
                t.tm_mday);
  return std::string(GetSetting("path", "current")) + "/log/" + tail;
}

std::string MemoPath(const char* addressee) {
  return MemoFolder() + "/" + (addressee ? addressee : "") + ".html";
}

std::string MemoFolder() {
  std::string base = GetSetting("path", "mess");
  // With working directory /srv, a setting of "data" gives "/srv/data/mess". If the working
  // directory cannot be read, the path stays relative.
  if (base.empty() || base[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) base = std::string(cwd) + "/" + base;
  }
  return base + "/mess";
}

// For the line "hello" the result looks like "[05/Jan/2025:14:03:09]  hello " followed by LF; the
// CR is added later by AppendText.
std::string ManagerLogEntry(const char* line, time_t when) {
  tm t = Stamp(when);
  char head[64];
  std::snprintf(head, sizeof head, "[%02d/%s/%d:%02d:%02d:%02d]  ", t.tm_mday, kMonths[t.tm_mon],
                t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return std::string(head) + OneLine(line) + " \n";
}

void WriteChatLog(const char* roomName, const char* line) {
  if (line == nullptr) return;
  CLockGuard guard(NamedLock(LockId::ChatLogon));
  // The name is checked before ChatLogPath uses it. The guard lives to the end of the function, so
  // creating the folder and appending happen under one hold of the lock.
  if (!guard || !IsPlainFileName(roomName)) return;
  std::string folder = std::string(GetSetting("path", "current")) + "/log";
  AppendCreatingFolder(folder, ChatLogPath(roomName, time(nullptr)), OneLine(line) + "\n");
}

void WriteManagerLog(const char* line) {
  if (line == nullptr) return;
  CLockGuard guard(NamedLock(LockId::ManagerLog));
  if (!guard) return;
  // One clock reading serves both the file name and the stamp, so an entry written around midnight
  // cannot get its date from one day and its file from another.
  time_t now = time(nullptr);
  std::string folder = std::string(GetSetting("path", "current")) + "/log";
  AppendCreatingFolder(folder, ManagerLogPath(now), ManagerLogEntry(line, now));
}

bool WriteMemo(const char* sender, const char* addressee, const char* text) {
  if (sender == nullptr || *sender == '\0' || text == nullptr || *text == '\0') return false;
  CLockGuard guard(NamedLock(LockId::ChatLogon));
  if (!guard || !IsPlainFileName(addressee)) return false;
  tm t = Stamp(time(nullptr));
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string entry = "留言人:" + OneLine(sender) + " 留言时间:" + stamp +
                      " <br> 内容:" + OneLine(text) + ".<br>\n";
  std::string path = MemoPath(addressee);
  struct stat st;
  // An archive that does not exist yet counts as 0 bytes. The lock taken above is still held, so
  // no other memo can be added between this measurement and the append.
  size_t held = stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
  // The extra byte is the CR that AppendText puts before the entry's single LF. Testing held first
  // keeps the unsigned subtraction from wrapping round. With 65000 bytes held, 536 remain, so an
  // entry of 535 bytes still fits and one of 536 is refused.
  if (held > kMemoArchiveLimit || entry.size() + 1 > kMemoArchiveLimit - held) return false;
  return AppendCreatingFolder(MemoFolder(), path, entry);
}

void WriteEvidence(const char* userName, const char* roomName) {
  const char* path = GetSetting("log", "evidence");
  if (*path == '\0') return;
  CLockGuard guard(NamedLock(LockId::ChatLogon));
  if (!guard) return;
  const std::string stars = "********************************************\n";
  std::string entry = stars + "User: " + (userName ? OneLine(userName) : "unknown user") +
                      "\nRoom: " + (roomName ? OneLine(roomName) : "unknown room") +
                      "\nTime: " + TimeText() + "\n" + stars;
  // Unlike the other entries under this lock, no folder is created here: if it is missing, the
  // entry is lost and the failure reported.
  AppendReporting(path, entry);
}

std::string TakeMemo(const char* addressee) {
  static std::atomic<unsigned> taken{0};
  CLockGuard guard(NamedLock(LockId::ChatLogon));
  if (!guard || !IsPlainFileName(addressee)) return "";
  std::string path = MemoPath(addressee);
  // The process id and a running number make each target name distinct, as in
  // "bob.html.shown812.0", so a second take does not overwrite an archive still being shown. The
  // file stays in the same folder, so the rename never has to copy across file systems.
  std::string aside =
      path + ".shown" + std::to_string(getpid()) + "." + std::to_string(taken.fetch_add(1));
  return std::rename(path.c_str(), aside.c_str()) == 0 ? aside : "";
}

std::string AccessLogPath(time_t when) {
  std::string base = GetSetting("log", "access");
  if (base.empty()) return base;
  // The length must exceed 4, so a setting of just ".log" is kept whole and the date follows it.
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".log") == 0)
    base.resize(base.size() - 4);
  // UTC is used directly rather than through FileDate, so a configured time zone does not move the
  // day on which this log changes file.
  tm t = UtcTm(when);
  char tail[64];
  std::snprintf(tail, sizeof tail, "%d%s%02d.log", t.tm_year + 1900, kMonths[t.tm_mon], t.tm_mday);
  return base + tail;
}

void WriteAccessLog(const std::string& entry) {
  static CMutex lock;  // one append at a time, so entries never interleave
  std::string path = AccessLogPath(time(nullptr));
  if (path.empty()) return;
  CMutexLock guard(lock);
  FILE* f = std::fopen(path.c_str(), "ab");
  if (f == nullptr) return;
  std::fwrite(entry.data(), 1, entry.size(), f);
  std::fputc('\n', f);
  std::fclose(f);
}

std::string TimeTextAt(time_t when) {
  tm t{};
  if (std::shared_ptr<const CTimeZone> zone = ConfiguredTimeZone())
    t = zone->WallClock(when);
  else
    localtime_r(&when, &t);
  char text[36];
  std::strftime(text, sizeof text, "(%I:%M:%S %p)", &t);
  return text;
}

std::string TimeText() { return TimeTextAt(time(nullptr)); }

int RemoveFile(const char* path) {
  if (path == nullptr) return -1;
  if (unlink(path) == 0) return 0;
  // Only refusals that may pass are worth the wait, which blocks the calling thread; a file that
  // does not exist returns -1 at once.
  if (errno != EACCES && errno != EBUSY && errno != EPERM) return -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return unlink(path) == 0 ? 0 : -1;
}
