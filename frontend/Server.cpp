// CServer: start-up of the network side and the worker, writer and maintenance threads.
#include "frontend/Server.h"

#include <poll.h>
#include <sys/epoll.h>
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
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "accounts/AccountAgent.h"
#include "accounts/AccountProcedures.h"
#include "accounts/AccountWork.h"
#include "accounts/Database.h"
#include "accounts/ManagerAccount.h"
#include "chat/ClusterPort.h"
#include "chat/Cycle.h"
#include "chat/MessageList.h"
#include "chat/RecordTransport.h"
#include "chat/RoomList.h"
#include "foundation/Console.h"
#include "foundation/MemoryTrim.h"
#include "foundation/NamedLock.h"
#include "foundation/NodeList.h"
#include "foundation/Settings.h"
#include "foundation/StopEvent.h"
#include "foundation/Wakeup.h"
#include "frontend/ClientConnection.h"
#include "frontend/PeerRelay.h"
#include "frontend/StreamGrace.h"
#include "push/JavaClientConnection.h"
#include "push/PushEngine.h"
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
// head of the push list) and that to a writer loop. Takes "JavaList". The socket is
// closed when that fails.
void HandOverSocket(CClientConnection& connection, CPushList& pushes, CPushEngine& engine) {
  sock_t sock = connection.GetSocket();
  connection.ForgetSocket();
  CJavaClientConnection* stream = nullptr;
  {
    CLockGuard guard(NamedLock(LockId::JavaList));
    if (!guard) {
      CloseSocket(sock);
      return;
    }
    stream = pushes.TakeFree();
    if (stream != nullptr) {
      stream->Attach(sock, connection.HandOverKey());
    } else {
      stream = new (std::nothrow) CJavaClientConnection(sock, connection.HandOverKey());
      if (stream == nullptr) {
        ConsoleLine("Can't new CJavaClientConnection from ~\n");
        CloseSocket(sock);
        return;
      }
      pushes.PushFront(stream);
    }
  }
  if (engine.Adopt(stream)) return;
  CLockGuard guard(NamedLock(LockId::JavaList));
  if (guard) stream->Recycle();
}

// Gives a connection whose request belongs to another node's user to the relay engine;
// with no room there the browser is told the server is busy.
void RelaySocket(CClientConnection& connection, CRelayEngine* relay) {
  sock_t sock = connection.GetSocket();
  if (relay != nullptr && relay->Adopt(sock, connection.RelayTo(), connection.TakeRelayRequest())) {
    connection.ForgetSocket();
    return;
  }
  WriteText("HTTP/1.0 503 Service Unavailable\r\nContent-type: text/html; charset=gb2312\r\n\r\n",
            sock);
  CloseSocket(sock);
  connection.ForgetSocket();
}

// One worker: its pool of connections on its own epoll. The listening socket is in
// every worker's epoll as an exclusive waiter, so a new connection wakes one idle
// worker, not all of them.
class CWorker {
 public:
  CWorker(sock_t listener, const CRunStop& stop, CPushList& pushes, CPushEngine& engine,
          CRelayEngine* relay)
      : listener_(listener),
        stop_(stop),
        pushes_(pushes),
        engine_(engine),
        relay_(relay),
        epoll_(epoll_create1(EPOLL_CLOEXEC)) {}
  ~CWorker() {
    pool_.DestroyAll();
    if (epoll_ >= 0) close(epoll_);
  }
  CWorker(const CWorker&) = delete;
  CWorker& operator=(const CWorker&) = delete;

  void Run();

 private:
  enum Watch { kNone, kRead, kWrite };
  static constexpr int kAcceptsPerWake = 64;

  void AcceptPending();
  // Connections waiting for work done elsewhere: looked at when this thread's wakeup is
  // signalled and when their time runs out.
  void StepWaiting();
  int WaitLimitMs(long long lastSweep) const;
  // Steps c as far as it goes without waiting, then watches it for what it waits on, or
  // closes (or hands over) and resets it when it is finished.
  void Drive(CClientConnection* c, bool ready);
  void SetWatch(CClientConnection* c, Watch watch);
  // Once a second: connections whose socket has gone or whose deadline has passed.
  void Sweep();

  const sock_t listener_;
  const CRunStop& stop_;
  CPushList& pushes_;
  CPushEngine& engine_;
  CRelayEngine* const relay_;  // none without relaying
  const int epoll_;
  CNodeList pool_;
  std::unordered_map<CClientConnection*, Watch> watched_;
  std::vector<CClientConnection*> waiting_;
  std::shared_ptr<CWakeup> wakeup_ = ThreadWakeup();
};

void CWorker::SetWatch(CClientConnection* c, Watch watch) {
  auto it = watched_.find(c);
  Watch now = it == watched_.end() ? kNone : it->second;
  if (now == watch) return;
  epoll_event ev{};
  ev.events = watch == kRead ? EPOLLIN : EPOLLOUT;
  ev.data.ptr = c;
  if (watch == kNone) {
    epoll_ctl(epoll_, EPOLL_CTL_DEL, c->GetSocket(), nullptr);
    watched_.erase(it);
    return;
  }
  if (epoll_ctl(epoll_, now == kNone ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c->GetSocket(), &ev) != 0) {
    c->Finish();
    if (now != kNone) {
      epoll_ctl(epoll_, EPOLL_CTL_DEL, c->GetSocket(), nullptr);
      watched_.erase(it);
    }
    return;
  }
  watched_[c] = watch;
}

void CWorker::Drive(CClientConnection* c, bool ready) {
  if (!SocketAlive(c->GetSocket())) c->Finish();
  if (ready && c->GetState() != CClientConnection::kFinished) {
    try {
      c->Step();
    } catch (...) {
      ConsoleLine("catch..1.\n");
      c->Finish();
    }
  }
  if (c->GetState() == CClientConnection::kComplete ||
      c->GetState() == CClientConnection::kWaiting) {
    try {
      c->Step();  // builds the response, or takes the reply that has come
      // The socket is almost always writable now: the first send goes at once.
      if (c->GetState() == CClientConnection::kWriting) c->Step();
    } catch (...) {
      ConsoleLine("catch..2.\n");
      c->Finish();
    }
  }
  switch (c->GetState()) {
    case CClientConnection::kReading:
      SetWatch(c, kRead);
      break;
    case CClientConnection::kWriting:
      SetWatch(c, kWrite);
      break;
    case CClientConnection::kWaiting:
      // Its socket is not watched: the request has been read, and the reply's
      // completion wakes this worker.
      SetWatch(c, kNone);
      if (std::find(waiting_.begin(), waiting_.end(), c) == waiting_.end()) waiting_.push_back(c);
      break;
    default:
      break;
  }
  if (c->GetState() != CClientConnection::kFinished) return;
  SetWatch(c, kNone);
  c->RecordRequest();
  if (c->Relay())
    RelaySocket(*c, relay_);
  else if (c->HandOver())
    HandOverSocket(*c, pushes_, engine_);
  else
    CloseSocket(c->GetSocket());
  c->ResetForReuse();
}

void CWorker::AcceptPending() {
  // Every worker may have been told of the same connection; one gets it and the others
  // simply go back to their wait.
  for (int i = 0; i < kAcceptsPerWake; ++i) {
    sock_t sock = AcceptConnection(listener_);
    if (sock == kInvalidSocket) return;
    time_t deadline = NewDeadline();
    CClientConnection* c = nullptr;
    for (CListNode* node = pool_.head; node != nullptr; node = node->next) {
      auto* candidate = static_cast<CClientConnection*>(node);
      if (!candidate->InUse()) {
        c = candidate;
        break;
      }
    }
    if (c != nullptr) {
      c->Start(sock, deadline);
    } else {
      c = new (std::nothrow) CClientConnection(sock, deadline);
      if (c == nullptr) {
        ConsoleLine("Can't new CClientConnection object\n");
        CloseSocket(sock);
        continue;
      }
      pool_.InsertAfter(nullptr, c);
    }
    Drive(c, false);
  }
}

void CWorker::StepWaiting() {
  std::vector<CClientConnection*> now;
  now.swap(waiting_);
  for (CClientConnection* c : now)
    if (c->InUse()) Drive(c, false);  // those still waiting join waiting_ again
}

int CWorker::WaitLimitMs(long long lastSweep) const {
  long long limit = lastSweep + 1000 - NowMs();
  for (CClientConnection* c : waiting_) limit = std::min<long long>(limit, c->PendingReplyLeftMs());
  return static_cast<int>(std::clamp(limit, 0LL, 1000LL));
}

void CWorker::Sweep() {
  for (CListNode* node = pool_.head; node != nullptr; node = node->next) {
    auto* c = static_cast<CClientConnection*>(node);
    if (!c->InUse()) continue;
    // A peer that sends nothing (or never reads) does not hold the object beyond its
    // deadline.
    if ((c->GetState() == CClientConnection::kReading ||
         c->GetState() == CClientConnection::kWriting) &&
        c->PeerOverdue())
      c->Finish();
    Drive(c, false);
  }
}

void CWorker::Run() {
  for (int i = 0; i < kPoolStart; ++i) pool_.InsertAfter(nullptr, new CClientConnection());
  if (epoll_ < 0) return;
  static char listenerTag, stopTag, wakeupTag;
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLEXCLUSIVE;
  ev.data.ptr = &listenerTag;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &ev) != 0) return;
  if (stop_.Fd() >= 0) {
    ev.events = EPOLLIN;
    ev.data.ptr = &stopTag;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, stop_.Fd(), &ev);
  }
  if (wakeup_->Fd() >= 0) {
    ev.events = EPOLLIN;
    ev.data.ptr = &wakeupTag;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeup_->Fd(), &ev);
  }
  epoll_event events[256];
  long long lastSweep = NowMs();
  while (SocketAlive(listener_) && !stop_.IsSet()) {
    try {
      int n = epoll_wait(epoll_, events, 256, WaitLimitMs(lastSweep));
      if (stop_.IsSet()) break;
      bool woken = false;
      for (int i = 0; i < n; ++i) {
        void* tag = events[i].data.ptr;
        if (tag == &stopTag) continue;
        if (tag == &wakeupTag) {
          wakeup_->Drain();
          woken = true;
          continue;
        }
        if (tag == &listenerTag) {
          AcceptPending();
          continue;
        }
        auto* c = static_cast<CClientConnection*>(tag);
        if (c->InUse()) Drive(c, true);
      }
      if (woken || !waiting_.empty()) StepWaiting();
      if (NowMs() - lastSweep >= 1000) {
        lastSweep = NowMs();
        Sweep();
      }
    } catch (...) {
      ConsoleLine("catch in FromClientThread\n");
    }
  }
}

void FromClientThread(sock_t listener, const CRunStop& stop, CPushList& pushes,
                      CPushEngine& engine, CRelayEngine* relay) {
  CWorker worker(listener, stop, pushes, engine, relay);
  worker.Run();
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
    // What closed and dropped streams freed goes back to the system, at most once a
    // second.
    TrimFreedMemory(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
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
      // Streams get their keep-alive blanks from their own loops.
      if (RoomRegistry() != nullptr) RoomRegistry()->RemoveOldRooms();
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
  // A stop (Ctrl+C) ends the retries, so a start that cannot init still ends at once.
  while (db_init() != 0 && !IsStopSet()) {
    ConsoleLine("error to init\n");
    WaitForStop(200);
  }
  if (!UseFileStore()) db_connect();
  db_schedule_test(120);
  StartAccountWork();
  // This server answers its own reset records unless an agent elsewhere is to.
  if (LocalAgentWanted()) SetRecordTransport(&LocalAccountAgent());
}

CServer::~CServer() {
  CloseSocket(listener_);
  // The account pool's jobs may still answer records of this cycle's store.
  SetRecordTransport(nullptr);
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
  CPushEngine engine(StreamLoopCount());
  // Requests for users of other nodes go through the relay engine, in a cluster that
  // relays.
  std::unique_ptr<CRelayEngine> relay;
  if (PeerRelayEnabled()) {
    int most = GetSettingInt("cluster", "max_relayed");
    relay = std::make_unique<CRelayEngine>(most > 0 ? most : 2000);
  }
  CRelayEngine* relayed = relay && relay->Valid() ? relay.get() : nullptr;
  // With a stream grace, every stream that its browser closed is noted; a stream the
  // server dropped for its unread output is not: its user stays logged on.
  const int grace = CStreamGrace::GraceSeconds();
  const StreamClosedHook& hook = GetStreamClosedHook();
  StreamClosedHook closed = [grace, &hook](const std::string& key, bool dropped) {
    if (grace > 0 && !dropped) g_StreamGrace.Closed(key, time(nullptr));
    if (hook) hook(key, dropped);
  };
  try {
    if (!engine.Valid())
      throw std::system_error(std::make_error_code(std::errc::too_many_files_open),
                              "no epoll for the stream loops");
    for (int i = 0; i < kWorkers; ++i)
      start([listener, &stop, pushes, &engine, relayed] {
        FromClientThread(listener, stop, *pushes, engine, relayed);
      });
    if (relayed != nullptr)
      start([relayed, &stop] { relayed->Run(stop.Fd(), [&stop] { return stop.IsSet(); }); });
    start([&stop, pushes] { SpaceThread(stop, *pushes); });
    for (int i = 0; i < engine.Loops(); ++i) {
      CPushLoop* loop = &engine.Loop(i);
      start([loop, &closed] { loop->Run(closed); });
    }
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
  // be gone before the destructor destroys the push list. The workers go first (they
  // hand streams to the loops), then the loops; the streams then belong to no loop.
  for (int i = 0; i < kWorkers && i < static_cast<int>(threads.size()); ++i) threads[i].join();
  engine.Stop();
  for (size_t i = kWorkers; i < threads.size(); ++i) threads[i].join();
  pushes->ForEach([](CJavaClientConnection* c) { c->LeaveLoop(); });
  ConsoleLine("The end of CServer::run()\n");
  return started;
}

void FailThreadStartForTest(int nth) { g_failThreadStartAt.store(nth); }
