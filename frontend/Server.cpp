// CServer: start-up of the network side, the worker, writer and maintenance threads,
// and the delivery walks over the push list.
#include "frontend/Server.h"

#include <sys/time.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "accounts/AccountService.h"
#include "accounts/Database.h"
#include "chat/MessageList.h"
#include "chat/RoomList.h"
#include "foundation/NodeList.h"
#include "foundation/Settings.h"
#include "foundation/Wakeup.h"
#include "frontend/ClientConnection.h"
#include "frontend/IncludeFile.h"
#include "host/NamedLock.h"
#include "host/StopEvent.h"
#include "push/JavaClientConnection.h"

CServer* g_Server = nullptr;

namespace {
constexpr int kWorkers = 10;
constexpr int kPoolStart = 200;
constexpr int kPushStart = 1500;
constexpr int kWaitLimitMs = 30000;

void Say(const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string Bounded(const char* text, size_t limit) {
  return text ? std::string(text, strnlen(text, limit)) : std::string();
}

bool UseFile() { return GetSettingInt("general", "usefile") != 0; }

time_t NewDeadline() {
  int timeout = GetSettingInt("general", "connection_timeout");
  return time(nullptr) + (timeout > 0 ? timeout : 120);
}

long long NowMs() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

// ---------------------------------------------------------------- workers

// Gives a finished connection's socket to a free push connection (or a new one at the
// head of the push list). Takes "JavaList". The socket is closed when that fails.
void HandOverSocket(CClientConnection& connection) {
  sock_t sock = connection.GetSocket();
  connection.ForgetSocket();
  CLockGuard guard(NamedLock(LockId::JavaList));
  if (!guard) {
    CloseSocket(sock);
    return;
  }
  for (CJavaClientConnection* c = g_PushList.Head(); c != nullptr; c = c->next) {
    if (!c->InUse()) {
      c->Attach(sock, connection.HandOverKey());
      return;
    }
  }
  CJavaClientConnection* made =
      new (std::nothrow) CJavaClientConnection(sock, connection.HandOverKey());
  if (made == nullptr) {
    Say("Can't new CJavaClientConnection from ~\n");
    CloseSocket(sock);
    return;
  }
  g_PushList.PushFront(made);
}

struct Watched {
  CClientConnection* connection;
  size_t entry;
};

// One iteration's prepare pass: dead and overdue connections are finished, finished
// ones closed (or handed over) and reset, complete ones get their response (or start
// waiting for it), waiting ones whose reply has come get it; the rest go into the wait.
// Returns the wait limit: 30 s, or less so that the nearest deadline of a connection
// that waits for its peer or for its reply is not missed.
int PreparePass(CNodeList& pool, std::vector<WaitEntry>& entries, std::vector<Watched>& watched) {
  time_t now = time(nullptr);
  long long limit = kWaitLimitMs;
  for (CListNode* node = pool.head; node != nullptr; node = node->next) {
    auto* c = static_cast<CClientConnection*>(node);
    if (!c->InUse()) continue;
    if (!SocketAlive(c->GetSocket())) c->Finish();
    // A peer that sends nothing (or never reads) does not hold the object beyond its
    // deadline.
    if ((c->GetState() == CClientConnection::kReading ||
         c->GetState() == CClientConnection::kWriting) &&
        now >= c->Deadline())
      c->Finish();
    switch (c->GetState()) {
      case CClientConnection::kReading:
      case CClientConnection::kWriting: {
        bool reading = c->GetState() == CClientConnection::kReading;
        watched.push_back({c, entries.size()});
        entries.push_back(WaitEntry{c->GetSocket(), reading, !reading});
        long long left = static_cast<long long>(c->Deadline()) * 1000 - NowMs();
        if (left < limit) limit = left;
        break;
      }
      case CClientConnection::kComplete:
      case CClientConnection::kWaiting:
        try {
          c->Step();
        } catch (...) {
          Say("catch..2.\n");
          c->Finish();
          return static_cast<int>(limit < 1 ? 1 : limit);
        }
        if (c->GetState() == CClientConnection::kWaiting) {
          // Its socket is not watched: the request has been read, and the reply's
          // completion wakes this worker.
          long long left = c->PendingReplyLeftMs();
          if (left < limit) limit = left;
          break;
        }
        watched.push_back({c, entries.size()});
        entries.push_back(WaitEntry{c->GetSocket(), false, true});
        break;
      case CClientConnection::kFinished:
        if (c->HandOver())
          HandOverSocket(*c);
        else
          CloseSocket(c->GetSocket());
        c->ResetForReuse();
        break;
      default:
        break;
    }
  }
  return static_cast<int>(limit < 1 ? 1 : limit + 5);
}

void AcceptOne(CNodeList& pool, sock_t listener) {
  sock_t sock = AcceptConnection(listener);
  if (sock == kInvalidSocket) {  // another worker took it
    Pause(10);
    return;
  }
  time_t deadline = NewDeadline();
  for (CListNode* node = pool.head; node != nullptr; node = node->next) {
    auto* c = static_cast<CClientConnection*>(node);
    if (!c->InUse()) {
      c->Start(sock, deadline);
      return;
    }
  }
  CClientConnection* made = new (std::nothrow) CClientConnection(sock, deadline);
  if (made == nullptr) {
    Say("Can't new CClientConnection object\n");
    CloseSocket(sock);
    return;
  }
  pool.InsertAfter(nullptr, made);
}

void FromClientThread(sock_t listener) {
  CNodeList pool;
  for (int i = 0; i < kPoolStart; ++i) pool.InsertAfter(nullptr, new CClientConnection());
  std::vector<WaitEntry> entries;
  std::vector<Watched> watched;
  // Signalled when work that a waiting connection of this worker needs is done.
  std::shared_ptr<CWakeup> wakeup = ThreadWakeup();
  while (SocketAlive(listener) && !IsStopSet()) {
    try {
      entries.clear();
      watched.clear();
      entries.push_back(WaitEntry{listener, true, false});
      entries.push_back(WaitEntry{wakeup->Fd(), true, false});
      int limit = PreparePass(pool, entries, watched);
      WaitSockets(entries, limit);
      if (IsStopSet()) break;
      if (entries[1].readyRead) wakeup->Drain();
      if (SocketAlive(listener) && entries[0].readyRead) AcceptOne(pool, listener);
      // Service pass. Connections accepted just now are not in this wait.
      for (const Watched& w : watched) {
        CClientConnection* c = w.connection;
        if (!c->InUse()) continue;
        if (!SocketAlive(c->GetSocket())) {
          c->Finish();
          continue;
        }
        const WaitEntry& e = entries[w.entry];
        if (!e.readyRead && !e.readyWrite) continue;
        try {
          c->Step();
        } catch (...) {
          Say("catch..1.\n");
          c->Finish();
        }
      }
    } catch (...) {
      Say("catch in FromClientThread\n");
    }
  }
  pool.DestroyAll();
}

// ---------------------------------------------------------------- writer

void SendToClientThread() {
  std::vector<std::pair<CJavaClientConnection*, sock_t>> pending;
  while (!IsStopSet()) {
    try {
      pending.clear();
      g_PushList.ForEach([&](CJavaClientConnection* c) {
        try {
          if (!c->InUse()) return;
          sock_t sock = c->GetSocket();
          if (!SocketAlive(sock)) {
            CLockGuard guard(NamedLock(LockId::JavaList));
            if (guard) c->Recycle();
          } else if (c->PendingLength() > 0) {
            pending.emplace_back(c, sock);
          }
        } catch (...) {
          Say("catch in CServerListJavaPreCompare\n");
        }
      });
      if (WaitForStop(3)) break;
      // Newest first: the walk started at the head.
      for (auto& [c, sock] : pending) {
        try {
          if (c->InUse() && c->GetSocket() == sock && SocketAlive(sock)) c->WriteData();
        } catch (...) {
          Say("catch in CServerListJavaPostCompare\n");
        }
      }
    } catch (...) {
      Say("catch in SendToClientThread\n");
      Pause(50);
    }
  }
}

// ---------------------------------------------------------------- maintenance

void SpaceThread() {
  int counter = 1;
  while (!WaitForStop(2)) {
    if (WaitForStop(1000)) break;
    ++counter;
    try {
      ResendRecords();  // acts at most every 30 s
    } catch (...) {
      Say("catch in SpaceThread\n");
    }
    if (counter % 100 != 0) continue;
    try {
      if (!UseFile()) db_connect_test();
      if (g_RoomList != nullptr) g_RoomList->RemoveOldRooms();
      g_PushList.ForEach([](CJavaClientConnection* c) {
        try {
          if (c->InUse()) c->SendSpace();
        } catch (...) {
          Say("catch in CServerListJavaSendPublicSpace\n");
        }
      });
    } catch (...) {
      Say("catch in SpaceThread\n");
      Pause(50);
    }
  }
}

// ---------------------------------------------------------------- delivery

// The user that push connection c serves in room on node nodeId, with its activity
// refreshed; empty when c is free or its key names nobody there.
UserRef UserOf(CJavaClientConnection* c, const RoomRef& room, const char* nodeId,
               std::string& key) {
  if (!c->InUse() || !room) return nullptr;
  key = c->GetSessionKey();
  return room->Users().FindUserSession(key.c_str(), nodeId);
}

RoomRef RoomNamed(const char* roomName) {
  return g_RoomList != nullptr && roomName != nullptr ? g_RoomList->FindByName(roomName) : nullptr;
}

// Walks the push list for room roomName: deliver(c, user, room, key) for every connection
// whose key names a user there (key is that session key). A failure in one connection's
// turn prints catchLine and the walk goes on. Returns 1, also when there is no such room.
template <class Deliver>
int RoomWalk(const char* roomName, const char* catchLine, Deliver deliver) {
  RoomRef room = RoomNamed(roomName);
  if (!room) return 1;
  const char* nodeId = GetSetting("general", "nodeid");
  g_PushList.ForEach([&](CJavaClientConnection* c) {
    try {
      std::string key;
      UserRef user = UserOf(c, room, nodeId, key);
      if (user) deliver(c, user, room, key);
    } catch (...) {
      Say(catchLine);
    }
  });
  return 1;
}

// True when user, standing in room roomName, gets a public line of type: a silenced user
// still gets types 6 and 21.
bool HearsPublic(const UserRef& user, const char* roomName, int type) {
  return user->RoomName() == roomName && (user->MaySpeak() == 1 || type == 6 || type == 21);
}

int PrivateWalk(const char* targetKey, const char* roomName, int type, const char* colour,
                const char* from, const char* text, const char* to, int mode) {
  std::string target = targetKey ? targetKey : "";
  return RoomWalk(roomName, "catch in SSPRMSG2\n",
                  [&](CJavaClientConnection* c, const UserRef& user, const RoomRef& room,
                      const std::string& key) {
                    bool deliver = mode >= 2 ? user->IsManager() == 1
                                             : key == target && user->RoomName() == roomName &&
                                                   (user->MaySpeak() == 1 || type == 6);
                    if (deliver) c->SendMessage2(type, from, text, colour, user, room, to);
                  });
}
}  // namespace

// ---------------------------------------------------------------- CServer

CServer::CServer() {
  if (StartSockets() == 0) {
    const char* port = GetSetting("network", "http_port");
    listener_ = OpenListener(*port ? port : "8080", 1024);
  }
  db_settings(Bounded(GetSetting("DataSource", "Database"), 31).c_str(),
              Bounded(GetSetting("DataSource", "UserName"), 255).c_str(),
              Bounded(GetSetting("DataSource", "PassWord"), 255).c_str());
  for (int i = 0; i < kPushStart; ++i) g_PushList.PushFront(new CJavaClientConnection());
  while (db_init() != 0) {
    Say("error to init\n");
    Pause(200);
  }
  if (!UseFile()) db_connect();
  db_schedule_test(120);
  StartAccountWork();
}

CServer::CServer(Bare) : bare_(true) {}

CServer::~CServer() {
  CloseSocket(listener_);
  if (bare_) return;
  // The account pool's jobs may still answer records of this cycle's store.
  StopAccountWork();
  g_PushList.DestroyAll();
  StopSockets();
  db_release();
}

void CServer::run() {
  std::vector<std::thread> threads;
  sock_t listener = listener_;
  for (int i = 0; i < kWorkers; ++i) threads.emplace_back(FromClientThread, listener);
  threads.emplace_back(SpaceThread);
  threads.emplace_back(SendToClientThread);
  Say("Start Accept\n");
  while (!WaitForStop(1)) WaitForStop(1000);
  // Every wait of the threads wakes on the stop event, so they end within moments;
  // they must be gone before the destructor destroys the push list.
  for (std::thread& t : threads) t.join();
  Say("The end of CServer::run()\n");
}

int CServer::SendPublicMessage1(const char* nodeId, const char* to, const char* roomName, int type,
                                const char* colour, const char* from, const char* text) {
  if (colour == nullptr || from == nullptr || text == nullptr) return 0;
  return RoomWalk(
      roomName, "catch in SSPBMSG1\n",
      [&](CJavaClientConnection* c, const UserRef& user, const RoomRef& room, const std::string&) {
        if (HearsPublic(user, roomName, type))
          c->SendMessage1(nodeId, to, type, from, text, colour, user, room, "");
      });
}

int CServer::SendPublicMessage2(const char* roomName, int type, const char* colour,
                                const char* from, const char* text) {
  if (colour == nullptr || from == nullptr || text == nullptr) return 0;
  return RoomWalk(
      roomName, "catch in CServerListJavaSendPublicMessage\n",
      [&](CJavaClientConnection* c, const UserRef& user, const RoomRef& room, const std::string&) {
        if (HearsPublic(user, roomName, type))
          c->SendMessage2(type, from, text, colour, user, room, "");
      });
}

int CServer::SendPrivateTagged(const char* fromNode, const char* toNode, const char* targetKey,
                               const char* roomName, int type, const char* colour,
                               const char* fromName, const char* text, const char* toName,
                               int mode) {
  if (colour == nullptr || fromName == nullptr || text == nullptr || toName == nullptr) return 0;
  std::string from = Bounded(fromName, 40);
  if (fromNode != nullptr && *fromNode != '\0') from += ":" + Bounded(fromNode, 20);
  std::string to = Bounded(toName, 40);
  if (toNode != nullptr && *toNode != '\0') to += ":" + Bounded(toNode, 20);
  return PrivateWalk(targetKey, roomName, type, colour, from.c_str(), text, to.c_str(), mode);
}

int CServer::SendPrivateMessage2(const char* targetKey, const char* roomName, int type,
                                 const char* colour, const char* from, const char* text,
                                 const char* to, int mode) {
  if (colour == nullptr || from == nullptr || text == nullptr || to == nullptr) return 0;
  return PrivateWalk(targetKey, roomName, type, colour, from, text, to, mode);
}

void CServer::SendHelpText(const char* roomName, const char* sessionKey, const char* topic) {
  try {
    std::string directory = GetSetting("help", "directory");
    std::string ext = GetSetting("help", "web_ext");
    std::string name;
    if (topic != nullptr && *topic != '\0') {
      std::string file;
      for (const char* p = topic; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x80 && std::isalpha(c))
          file += static_cast<char>(std::tolower(c));
        else if (c < 0x80 && std::isdigit(c))
          file += static_cast<char>(c);
        else
          file += '_';
      }
      name = directory + file + ext;
      if (!IncludeFileExists(name.c_str())) name.clear();
    }
    if (name.empty()) name = directory + GetSetting("help", "default") + ext;
    CTextBuffer text;
    text.Append("<BR>\r\n");
    IncludeFile(name.c_str(), text);
    SendPrivateMessage2(sessionKey, roomName, 6, "#ff0000", "   ", text.CStr(), "", 1);
  } catch (...) {
    Say("catch in SendHelpText\n");
  }
}
