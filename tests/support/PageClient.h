// Protocol test helpers for the logon, frameset and room pages: logons, page pieces
// and the site files a page should have sent. Literals are GB2312 like the server's.
#pragma once

#include <cstdlib>
#include <regex>
#include <string>

#include "accounts/AccountStore.h"
#include "support/TestServer.h"

namespace pageclient {

// The account directory of a test server: TestServer's base settings name "users"
// without the trailing '/' that the file store expects, so tests append this.
inline const char kUsersIni[] = "[user_database]\ndirectory = users/\n";

// Creates an account in the run directory's users/ (the server's file store).
inline bool CreateAccount(const TestServer& server, const char* name, const char* password) {
  CAccountStore store((server.Dir() + "/users/").c_str());
  return store.CreateAccount(name, password) == 1;
}

// GET /logon with the given fields (values are percent-encoded here).
inline std::string Logon(int port, const std::string& username, const std::string& password,
                         const std::string& extra = "") {
  return HttpGet(
      port, "/logon?username=" + UrlEncode(username) + "&password=" + UrlEncode(password) + extra);
}

inline std::string GuestLogon(int port, const std::string& room = "") {
  std::string extra = "&from=yes";
  if (!room.empty()) extra += "&RoomName=" + UrlEncode(room);
  return Logon(port, "", "", extra);
}

inline bool IsSessionKey(const std::string& key) {
  static const std::regex form("^[0-9a-z]{2,13}$");
  return std::regex_match(key, form);
}

// The text between the first from and the next to after it ("" when absent).
inline std::string Between(const std::string& text, const std::string& from,
                           const std::string& to) {
  size_t a = text.find(from);
  if (a == std::string::npos) return "";
  size_t b = text.find(to, a + from.size());
  if (b == std::string::npos) return "";
  return text.substr(a, b - a);
}

// A staged site file as a page sends it: read as text (CR LF becomes LF), every line
// followed by CR LF. "" when the file is missing.
inline std::string SiteFileAsSent(const TestServer& server, const std::string& file) {
  std::string text = ReadFile(server.Dir() + "/site/" + file);
  for (size_t p; (p = text.find("\r\n")) != std::string::npos;) text.erase(p, 1);
  std::string sent;
  for (size_t at = 0; at < text.size();) {
    size_t lf = text.find('\n', at);
    size_t end = lf == std::string::npos ? text.size() : lf + 1;
    sent += text.substr(at, end - at) + "\r\n";
    at = end;
  }
  return sent;
}

// The value of one /metrics sample on the admin port, or -1.
inline long long Metric(int admin, const std::string& series) {
  std::string text = "\n" + BodyOf(HttpGet(admin, "/metrics"));
  size_t at = text.find("\n" + series + " ");
  return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + series.size() + 2);
}

}  // namespace pageclient
