// CServer: start-up of the network side and the worker, writer and maintenance threads.
#include "frontend/Server.h"

#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "accounts/Database.h"
#include "accounts/ManagerAccount.h"
#include "chat/RoomList.h"
#include "foundation/NamedLock.h"
#include "foundation/NodeList.h"
#include "foundation/Settings.h"
#include "foundation/StopEvent.h"
#include "frontend/ClientConnection.h"
#include "frontend/StreamGrace.h"
#include "push/JavaClientConnection.h"
#include "push/PushList.h"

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
// ones closed (or handed over) and reset, complete ones get their response; the rest
// go into the wait. Returns the wait limit: 30 s, or less so that the nearest deadline
// of a connection that waits for its peer is not missed.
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
        try {
          c->Step();
        } catch (...) {
          Say("catch..2.\n");
          c->Finish();
          return static_cast<int>(limit < 1 ? 1 : limit);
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
  while (SocketAlive(listener) && !IsStopSet()) {
    try {
      entries.clear();
      watched.clear();
      entries.push_back(WaitEntry{listener, true, false});
      int limit = PreparePass(pool, entries, watched);
      WaitSockets(entries, limit);
      if (IsStopSet()) break;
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

// Closes the push connections whose browser has hung up, so that their recycling starts
// the stream grace at once and not only at a later failed send. One poll for all.
// Writer thread only.
void DisconnectHungUp() {
  std::vector<std::pair<CJavaClientConnection*, sock_t>> open;
  g_PushList.ForEach([&](CJavaClientConnection* c) {
    sock_t sock = c->GetSocket();
    if (c->InUse() && SocketAlive(sock)) open.emplace_back(c, sock);
  });
  std::vector<sock_t> socks;
  socks.reserve(open.size());
  for (const auto& o : open) socks.push_back(o.second);
  std::vector<bool> hungUp = PeersHungUp(socks);
  for (size_t i = 0; i < open.size(); ++i)
    if (hungUp[i] && open[i].first->GetSocket() == open[i].second) open[i].first->Disconnect();
}

void SendToClientThread() {
  std::vector<std::pair<CJavaClientConnection*, sock_t>> pending;
  // With a stream grace, every closed stream is noted and hung-up browsers are looked
  // for once a second.
  const int grace = CStreamGrace::GraceSeconds();
  time_t lastProbe = 0;
  while (!IsStopSet()) {
    try {
      pending.clear();
      const time_t now = time(nullptr);
      g_PushList.ForEach([&](CJavaClientConnection* c) {
        try {
          if (!c->InUse()) return;
          sock_t sock = c->GetSocket();
          if (!SocketAlive(sock)) {
            CLockGuard guard(NamedLock(LockId::JavaList));
            if (!guard) return;
            if (grace > 0) g_StreamGrace.Closed(c->GetSessionKey(), now);
            c->Recycle();
          } else if (c->PendingLength() > 0) {
            pending.emplace_back(c, sock);
          }
        } catch (...) {
          Say("catch in CServerListJavaPreCompare\n");
        }
      });
      if (grace > 0 && now != lastProbe) {
        lastProbe = now;
        DisconnectHungUp();
      }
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
  const int grace = CStreamGrace::GraceSeconds();
  while (!WaitForStop(2)) {
    if (WaitForStop(1000)) break;
    ++counter;
    if (grace > 0) {
      try {
        g_StreamGrace.Sweep(time(nullptr), grace, g_PushList);
      } catch (...) {
        Say("catch in SpaceThread\n");
      }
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

}  // namespace

// ---------------------------------------------------------------- CServer

CServer::CServer() : CPushDelivery(g_PushList) {
  if (StartSockets() == 0) {
    const char* port = GetSetting("network", "http_port");
    listener_ = OpenListener(*port ? port : "8080", 1024, GetSetting("network", "bind_address"));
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
  EnsureManagerAccount();
}

CServer::~CServer() {
  CloseSocket(listener_);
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
