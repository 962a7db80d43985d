/*
 * Drives one chatter over HTTP: a logon post yields a page with the session key, a push stream is
 * opened with that key, and later posts and links carry it. The constructor does this in member
 * order and then confirms with "/iglist" that the stream delivers lines. Sync uses the same
 * command as a marker, since its answer comes back on the stream. The helpers in the unnamed
 * namespace pick names and rooms out of pages by searching for fixed text, so they depend on the
 * exact markup.
 */
#include "support/ChatClient.h"

#include <chrono>
#include <thread>

namespace {
const char kScrollScript[] = "self.scrollBy(0,100);</script>";
// The ignore list answer (a type-6 line) starts so; nothing else in a stream does
// after its first page.
const char kIgnoreListHead[] = "<font class=message>";

// Returns the text between the marker and the next '>', or "" when the page has no such field,
// which ServingPort takes as not served yet.
std::string MainFormName(int port, const std::string& key, const std::string& room) {
  std::string page =
      HttpGet(port, "/mainform?session=" + key + "&RoomName=" + UrlEncode(room) + "&nid=node1");
  const std::string marker = "name='UserName' value=";
  size_t p = page.find(marker);
  if (p == std::string::npos) return "";
  p += marker.size();
  size_t e = page.find('>', p);
  return e == std::string::npos ? "" : page.substr(p, e - p);
}

// The port of via once via serves key's input form (another node learns of a user
// moments after his logon); the port of server without via.
int ServingPort(TestServer& server, TestServer* via, const std::string& key,
                const std::string& room) {
  if (via == nullptr) return server.Port();
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!key.empty() && MainFormName(via->Port(), key, room).empty() &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Returned after the five seconds run out too, so only ready_ tells whether the client can be
  // used.
  return via->Port();
}

// The room named by a frameset's message frame, or "".
std::string FramesetRoom(const std::string& page) {
  const std::string marker = "/messages?session=";
  size_t p = page.find(marker);
  if (p == std::string::npos) return "";
  p = page.find("&RoomName=", p);
  if (p == std::string::npos) return "";
  // 10 is the length of "&RoomName="; the name is copied up to "&nid=" without decoding.
  p += 10;
  size_t e = page.find("&nid=", p);
  return e == std::string::npos ? "" : page.substr(p, e - p);
}
}  // namespace

std::string LogOnPage(TestServer& server, const std::string& roomName, const std::string& name,
                      const std::string& password) {
  std::string body = name.empty()
                         ? "from=yes"
                         : "username=" + UrlEncode(name) + "&password=" + UrlEncode(password);
  body += "&RoomName=" + UrlEncode(roomName);
  return HttpPost(server.Port(), "/logon", body);
}

bool RegisterAccount(TestServer& server, const std::string& name, const std::string& password) {
  std::string page = HttpPost(server.Port(), "/register",
                              "username=" + UrlEncode(name) + "&passwd1=" + UrlEncode(password) +
                                  "&passwd2=" + UrlEncode(password));
  std::string ok = ReadFile(server.Dir() + "/site/regok.html");
  // An empty text would be found in any page, so an empty regok.html counts as failure.
  return !ok.empty() && page.find(ok.substr(0, ok.find('\n'))) != std::string::npos &&
         page.find("注册成功") != std::string::npos;
}

// The initialisers rely on the declaration order in the class: key is read from logonPage, port
// needs key, and stream needs both port and key. The early returns leave ready_ false.
ChatClient::ChatClient(TestServer& s, const std::string& roomName, const std::string& userName,
                       const std::string& password, TestServer* via)
    : server(s),
      room(roomName),
      logonPage(LogOnPage(s, roomName, userName, password)),
      key(FindSessionKey(logonPage)),
      port(ServingPort(s, via, key, roomName)),
      stream(port,
             "/messages?session=" + key + "&RoomName=" + UrlEncode(roomName) + "&nid=node1") {
  if (key.empty() || FramesetRoom(logonPage).empty()) return;
  name = MainFormName(port, key, room);
  if (!stream.WaitFor("parent.selfword.document.writeln", 3000)) return;
  // The stream becomes a push connection only after its page went out: ask for a line
  // until one arrives.
  for (int i = 0; i < 20 && !ready_; ++i) {
    // Each try waits up to 250 ms, so 20 tries give the stream about five seconds.
    stream.Mark();
    Command("/iglist");
    ready_ = stream.WaitFor(kIgnoreListHead, 250);
  }
  if (ready_) Sync();
}

std::string ChatClient::PostForm(const std::string& fields) {
  // Fields "a=1" give "a=1&session=...&RoomName=..."; empty fields give no leading '&'.
  std::string body = fields;
  if (!body.empty()) body += "&";
  body += "session=" + key + "&RoomName=" + UrlEncode(room);
  return HttpPost(port, "/mainform", body);
}

std::string ChatClient::Say(const std::string& text, const std::string& towho, bool whisper,
                            const std::string& verb, const std::string& action) {
  std::string fields = "towho=" + UrlEncode(towho) + (whisper ? "&towhoway=private" : "") +
                       "&addwordcolor=" + UrlEncode("#0000ff") + "&addsays=" + UrlEncode(verb) +
                       "&UserAction=" + UrlEncode(action) + "&message=" + UrlEncode(text);
  return PostForm(fields);
}

std::string ChatClient::Command(const std::string& text, const std::string& towho) {
  return PostForm("towho=" + UrlEncode(towho) + "&message=" + UrlEncode(text));
}

std::string ChatClient::Link(const std::string& message) {
  std::string page =
      HttpGet(port, "/Blank?session=" + key + "&message=" + UrlEncode(message));
  // An answer without a frameset leaves room as it was, so later posts still name the old room.
  std::string moved = FramesetRoom(page);
  if (!moved.empty()) room = moved;
  return page;
}

void ChatClient::Sync() {
  stream.Mark();
  Command("/iglist");
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end) {
    const std::string& all = stream.All();
    size_t head = all.rfind(kIgnoreListHead);
    // Waits for the scroll script behind the last ignore list head, so that the whole answer is in
    // before Mark; a tail arriving later would look like new content. After three seconds the loop
    // gives up and the stream is marked anyway.
    if (head != std::string::npos && all.find(kScrollScript, head) != std::string::npos) break;
    stream.ReadFor(50);
  }
  stream.Mark();
}
