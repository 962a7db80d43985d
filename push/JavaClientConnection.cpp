#include "push/JavaClientConnection.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/Console.h"

namespace {
constexpr uint32_t kKeepAliveDropLimit = 5000;

std::atomic<size_t> g_outputLimit{kDefaultStreamBufferLimit};
std::atomic<uint64_t> g_droppedAtLimit{0};

std::string PoolLockName(const void* self) {
  return "n2j" + std::to_string(reinterpret_cast<uintptr_t>(self));
}
}  // namespace

uint64_t StreamsDroppedAtLimit() { return g_droppedAtLimit.load(); }

void CJavaClientConnection::SetOutputLimit(size_t bytes) {
  g_outputLimit.store(bytes > 0 ? bytes : kDefaultStreamBufferLimit);
}

size_t CJavaClientConnection::OutputLimit() { return g_outputLimit.load(); }

CJavaClientConnection::CJavaClientConnection() : lock_(PoolLockName(this), kObjectLockBaseMs, 10) {}

CJavaClientConnection::CJavaClientConnection(sock_t sock, const char* sessionKey)
    : lock_(std::string("n2j") + (sessionKey ? sessionKey : ""), kObjectLockBaseMs, 10),
      sessionKey_(sessionKey ? sessionKey : "") {
  socket_.store(sock);
  inUse_.store(1);
}

CJavaClientConnection::~CJavaClientConnection() { CloseSocket(socket_.load()); }

std::string CJavaClientConnection::GetSessionKey() const {
  std::lock_guard<std::mutex> guard(keyMutex_);
  return sessionKey_;
}

void CJavaClientConnection::Attach(sock_t sock, const char* sessionKey) {
  {
    std::lock_guard<std::mutex> guard(keyMutex_);
    sessionKey_ = sessionKey ? sessionKey : "";
  }
  socket_.store(sock);
  // Published last: a walk that sees the entry in use sees its key and socket.
  inUse_.store(1);
}

void CJavaClientConnection::Recycle() {
  // The output is guarded by the connection's lock; without it the entry stays as it
  // is and the writer thread recycles it on a later pass.
  CLockGuard guard(lock_);
  if (!guard) return;
  CloseSocket(socket_.load());
  socket_.store(kInvalidSocket);
  {
    std::lock_guard<std::mutex> keyGuard(keyMutex_);
    sessionKey_.clear();
  }
  output_.Clear();
  dropped_.store(false);
  inUse_.store(0);
}

size_t CJavaClientConnection::PendingLength() {
  CLockGuard guard(lock_);
  if (!guard) return 0;
  return output_.Length();
}

std::string CJavaClientConnection::PendingText() {
  CLockGuard guard(lock_);
  if (!guard) return "";
  return output_.CStr();
}

void CJavaClientConnection::DropOutput() {
  // A browser that does not read (or output that cannot be held) does not hold the
  // server's memory: the stream goes, as a slow subscriber is dropped. Only the writer
  // thread closes push sockets, so it closes this one on its next pass.
  output_.Release();
  if (!dropped_.exchange(true)) g_droppedAtLimit.fetch_add(1);
}

void CJavaClientConnection::SendSpace() {
  CLockGuard guard(lock_);
  if (!guard || dropped_.load()) return;
  if (output_.Length() > kKeepAliveDropLimit) output_.Clear();
  output_.Append("    ");
}

void CJavaClientConnection::Disconnect() { CloseSocket(socket_.exchange(kInvalidSocket)); }

int CJavaClientConnection::WriteData() {
  try {
    sock_t sock = socket_.load();
    int result = 0;
    {
      CLockGuard guard(lock_);
      if (!guard) return 1;
      size_t pending = output_.Length() < INT_MAX ? output_.Length() : INT_MAX;
      if (pending > 0 && SocketWritable(sock, 0))
        result = SendBytes(sock, output_.Text(), static_cast<int>(pending));
      if (result > 0) output_.TakeBytes(nullptr, static_cast<size_t>(result));
    }
    if (result != -1) return 1;
    Disconnect();
    return 0;
  } catch (...) {
    ConsoleLine("catch in WriteData\n");
    return 0;
  }
}
