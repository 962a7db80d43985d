// CServer: start-up of the network side and the worker, writer and maintenance threads.
#include "frontend/Server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "accounts/AccountProcedures.h"
#include "accounts/AccountWork.h"
#include "accounts/Database.h"
#include "accounts/ManagerAccount.h"
#include "chat/Cycle.h"
#include "chat/MessageList.h"
#include "chat/RoomList.h"
#include "foundation/Console.h"
#include "foundation/NamedLock.h"
#include "foundation/NodeList.h"
#include "foundation/Settings.h"
#include "foundation/StopEvent.h"
#include "foundation/Wakeup.h"
#include "frontend/ClientConnection.h"
#include "frontend/StreamGrace.h"
#include "push/JavaClientConnection.h"
#include "push/PushList.h"

namespace {
constexpr int kWorkers = 10;
constexpr int kPoolStart = 200;
constexpr int kPushStart = 1500;
constexpr int kWaitLimitMs = 30000;

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string Bounded(const char* text, size_t limit) {
  return text ? std::string(text, strnlen(text, limit)) : std::string();
}

time_t NewDeadline() { return time(nullptr) + ConnectionTimeout(); }

// The thread start that the next run fails on purpose (0: none); see
// FailThreadStartForTest.
std::atomic<int> g_failThreadStartAt{0};

// Ends the threads of one run: set when the process stops, or when the run is given up
// because a thread could not be started. Its waits wake at once on either.
class CRunStop {
 public:
  CRunStop() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~CRunStop() {
    if (fd_ >= 0) close(fd_);
  }
  CRunStop(const CRunStop&) = delete;
  CRunStop& operator=(const CRunStop&) = delete;

  // Safe from any thread.
  void Set() {
    set_.store(true);
    if (fd_ < 0) return;
    // Should the write fail, the flag alone still ends every loop within its wait.
    uint64_t one = 1;
    ssize_t written = write(fd_, &one, sizeof one);
    (void)written;
  }
  bool IsSet() const { return set_.load() || IsStopSet(); }
  // Waits up to ms milliseconds; true when set.
  bool Wait(int ms) const {
    if (IsSet()) return true;
    pollfd fds[2] = {{StopEventFd(), POLLIN, 0}, {fd_, POLLIN, 0}};
    poll(fds, 2, ms);
    return IsSet();
  }
  // Readable once set (-1 when no eventfd could be made; the waits then use the flag).
  int Fd() const { return fd_; }

 private:
  const int fd_;
  std::atomic<bool> set_{false};
};

long long NowMs() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

// ---------------------------------------------------------------- workers

// Gives a finished connection's socket to a free push connection (or a new one at the
// head of the push list). Takes "JavaList". The socket is closed when that fails.
void HandOverSocket(CClientConnection& connection, CPushList& pushes) {
  sock_t sock = connection.GetSocket();
  connection.ForgetSocket();
  CLockGuard guard(NamedLock(LockId::JavaList));
  if (!guard) {
    CloseSocket(sock);
    return;
  }
  for (CJavaClientConnection* c = pushes.Head(); c != nullptr; c = c->next) {
    if (!c->InUse()) {
      c->Attach(sock, connection.HandOverKey());
      return;
    }
  }
  CJavaClientConnection* made =
      new (std::nothrow) CJavaClientConnection(sock, connection.HandOverKey());
  if (made == nullptr) {
    ConsoleLine("Can't new CJavaClientConnection from ~\n");
    CloseSocket(sock);
    return;
  }
  pushes.PushFront(made);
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
int PreparePass(CNodeList& pool, std::vector<WaitEntry>& entries, std::vector<Watched>& watched,
                CPushList& pushes) {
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
          ConsoleLine("catch..2.\n");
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
        c->RecordRequest();
        if (c->HandOver())
          HandOverSocket(*c, pushes);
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
    ConsoleLine("Can't new CClientConnection object\n");
    CloseSocket(sock);
    return;
  }
  pool.InsertAfter(nullptr, made);
}

void FromClientThread(sock_t listener, const CRunStop& stop, CPushList& pushes) {
  CNodeList pool;
  for (int i = 0; i < kPoolStart; ++i) pool.InsertAfter(nullptr, new CClientConnection());
  std::vector<WaitEntry> entries;
  std::vector<Watched> watched;
  // Signalled when work that a waiting connection of this worker needs is done.
  std::shared_ptr<CWakeup> wakeup = ThreadWakeup();
  while (SocketAlive(listener) && !stop.IsSet()) {
    try {
      entries.clear();
      watched.clear();
      entries.push_back(WaitEntry{listener, true, false});
      entries.push_back(WaitEntry{stop.Fd(), true, false});  // wakes the wait when set
      entries.push_back(WaitEntry{wakeup->Fd(), true, false});
      int limit = PreparePass(pool, entries, watched, pushes);
      WaitSockets(entries, limit);
      if (stop.IsSet()) break;
      if (entries[2].readyRead) wakeup->Drain();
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
          ConsoleLine("catch..1.\n");
          c->Finish();
        }
      }
    } catch (...) {
      ConsoleLine("catch in FromClientThread\n");
    }
  }
  pool.DestroyAll();
}

// ---------------------------------------------------------------- writer

// Closes the push connections whose browser has hung up, so that their recycling starts
// the stream grace at once and not only at a later failed send. One poll for all.
// Writer thread only.
void DisconnectHungUp(CPushList& pushes) {
  std::vector<std::pair<CJavaClientConnection*, sock_t>> open;
  pushes.ForEach([&](CJavaClientConnection* c) {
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

void SendToClientThread(const CRunStop& stop, CPushList& pushes) {
  std::vector<std::pair<CJavaClientConnection*, sock_t>> pending;
  // With a stream grace, every stream that its browser closed is noted and hung-up
  // browsers are looked for once a second. A stream the server dropped for its
  // unread output is not: its user stays logged on.
  const int grace = CStreamGrace::GraceSeconds();
  time_t lastProbe = 0;
  while (!stop.IsSet()) {
    try {
      pending.clear();
      const time_t now = time(nullptr);
      pushes.ForEach([&](CJavaClientConnection* c) {
        try {
          if (!c->InUse()) return;
          sock_t sock = c->GetSocket();
          if (!SocketAlive(sock) || c->Dropped()) {
            CLockGuard guard(NamedLock(LockId::JavaList));
            if (!guard) return;
            if (grace > 0 && !c->Dropped()) g_StreamGrace.Closed(c->GetSessionKey(), now);
            c->Recycle();
          } else if (c->PendingLength() > 0) {
            pending.emplace_back(c, sock);
          }
        } catch (...) {
          ConsoleLine("catch in CServerListJavaPreCompare\n");
        }
      });
      if (grace > 0 && now != lastProbe) {
        lastProbe = now;
        DisconnectHungUp(pushes);
      }
      if (stop.Wait(3)) break;
      // Newest first: the walk started at the head.
      for (auto& [c, sock] : pending) {
        try {
          if (c->InUse() && c->GetSocket() == sock && SocketAlive(sock)) c->WriteData();
        } catch (...) {
          ConsoleLine("catch in CServerListJavaPostCompare\n");
        }
      }
    } catch (...) {
      ConsoleLine("catch in SendToClientThread\n");
      Pause(50);
    }
  }
}

// ---------------------------------------------------------------- maintenance

void SpaceThread(const CRunStop& stop, CPushList& pushes) {
  int counter = 1;
  const int grace = CStreamGrace::GraceSeconds();
  while (!stop.Wait(2)) {
    if (stop.Wait(1000)) break;
    ++counter;
    // A database outage is repaired as soon as it can be, not at the next test.
    if (!UseFileStore()) db_repair();
    try {
      ResendRecords();  // acts at most every 30 s
    } catch (...) {
      ConsoleLine("catch in SpaceThread\n");
    }
    if (grace > 0) {
      try {
        g_StreamGrace.Sweep(time(nullptr), grace, pushes);
      } catch (...) {
        ConsoleLine("catch in SpaceThread\n");
      }
    }
    if (counter % 100 != 0) continue;
    try {
      if (!UseFileStore() && !db_unreachable()) db_connect_test();
      if (RoomRegistry() != nullptr) RoomRegistry()->RemoveOldRooms();
      pushes.ForEach([](CJavaClientConnection* c) {
        try {
          if (c->InUse()) c->SendSpace();
        } catch (...) {
          ConsoleLine("catch in CServerListJavaSendPublicSpace\n");
        }
      });
    } catch (...) {
      ConsoleLine("catch in SpaceThread\n");
      Pause(50);
    }
  }
}

// One console line for the operator: where the chat listens, which site it serves,
// where the accounts live and where the admin port is.
void SayWhatIsServed(bool admin) {
  const char* address = GetSetting("network", "bind_address");
  const char* port = GetSetting("network", "http_port");
  std::string accounts =
      UseFileStore() ? std::string("files in ") + GetSetting("user_database", "directory")
                     : std::string("the database at ") + GetSetting("DataSource", "Database");
  std::string metrics = "off";
  if (admin) {
    const char* adminAddress = GetSetting("network", "admin_address");
    metrics = std::string(*adminAddress ? adminAddress : "127.0.0.1") + ":" +
              GetSetting("network", "admin_port");
  }
  std::string line = std::string("Listening on ") + (*address ? address : "0.0.0.0") + ":" +
                     (*port ? port : "8080") + " for the site in " + GetSetting("path", "current") +
                     "; accounts: " + accounts + "; /metrics and /healthz: " + metrics + "\n";
  ConsoleLine(line.c_str());
}

}  // namespace

// ---------------------------------------------------------------- CServer

CServer::CServer() : CPushDelivery(*Pushes()) {
  if (StartSockets() == 0) {
    const char* setting = GetSetting("network", "http_port");
    const char* port = *setting ? setting : "8080";
    listener_ = OpenListener(port, 1024, GetSetting("network", "bind_address"));
    if (listener_ == kInvalidSocket) {
      int error = errno;
      const char* reason = ServicePort(port) == 0 ? "not a port" : std::strerror(error);
      std::printf("Can't listen on port %s: %s\n", port, reason);
      std::fflush(stdout);
    }
  }
  admin_ = std::make_unique<CAdminServer>(listener_);
  if (listener_ != kInvalidSocket) SayWhatIsServed(admin_->Listening());
  db_settings(Bounded(GetSetting("DataSource", "Database"), 31).c_str(),
              Bounded(GetSetting("DataSource", "UserName"), 255).c_str(),
              Bounded(GetSetting("DataSource", "PassWord"), 255).c_str());
  CJavaClientConnection::SetOutputLimit(
      static_cast<size_t>(std::max(0, GetSettingInt("network", "stream_buffer_limit"))));
  for (int i = 0; i < kPushStart; ++i) PushConnections().PushFront(new CJavaClientConnection());
  while (db_init() != 0) {
    ConsoleLine("error to init\n");
    Pause(200);
  }
  if (!UseFileStore()) db_connect();
  db_schedule_test(120);
  StartAccountWork();
}

CServer::~CServer() {
  CloseSocket(listener_);
  // The account pool's jobs may still answer records of this cycle's store.
  StopAccountWork();
  PushConnections().DestroyAll();
  StopSockets();
  db_release();
}

bool CServer::run() {
  CRunStop stop;
  std::vector<std::thread> threads;
  threads.reserve(kWorkers + 2);
  const int failAt = g_failThreadStartAt.exchange(0);
  auto start = [&](std::function<void()> body) {
    if (static_cast<int>(threads.size()) + 1 == failAt)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "thread start refused for the test");
    threads.emplace_back(std::move(body));
  };
  bool started = true;
  sock_t listener = listener_;
  CPushList* pushes = &PushConnections();
  try {
    for (int i = 0; i < kWorkers; ++i)
      start([listener, &stop, pushes] { FromClientThread(listener, stop, *pushes); });
    start([&stop, pushes] { SpaceThread(stop, *pushes); });
    start([&stop, pushes] { SendToClientThread(stop, *pushes); });
    if (admin_->Listening())
      start([this, &stop] { admin_->Run(stop.Fd(), [&stop] { return stop.IsSet(); }); });
  } catch (const std::system_error& e) {
    // The system gave no thread: the threads already started end, and the start-up
    // loop begins a new cycle.
    std::printf("Can't start a thread: %s\n", e.what());
    std::fflush(stdout);
    started = false;
    stop.Set();
  }
  if (started) {
    // The workers serve meanwhile: a slow account store does not hold up the start.
    EnsureManagerAccount();
    ConsoleLine("Start Accept\n");
    while (!stop.Wait(1)) stop.Wait(1000);
  }
  // Every wait of the threads wakes on the stop, so they end within moments; they must
  // be gone before the destructor destroys the push list.
  for (std::thread& t : threads) t.join();
  ConsoleLine("The end of CServer::run()\n");
  return started;
}

void FailThreadStartForTest(int nth) { g_failThreadStartAt.store(nth); }
