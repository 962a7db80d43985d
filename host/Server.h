// CServer: one cycle's running server: the account start-up, the HTTP port's workers
// (frontend/HttpWorker.h), the stream loops, and the maintenance and admin threads. The
// lines reach the streams through the push delivery that host makes beside it.
#pragma once

#include <memory>

#include "foundation/Sockets.h"
#include "frontend/AdminServer.h"

class CServer {
 public:
  // Listening socket on [network] http_port ("8080" when empty), the database
  // settings, 1500 free push connections in the cycle's push list, the database layer.
  // REQUIRES: a current cycle with its push list. A port that cannot be
  // listened on prints "Can't listen on port <port>: <reason>" and leaves
  // ListenSocket() invalid; the start-up loop then ends the process with a failure.
  CServer();
  // Closes the listener, destroys every push connection, releases the database layer.
  // REQUIRES: run has returned and every thread has ended.
  virtual ~CServer();
  CServer(const CServer&) = delete;
  CServer& operator=(const CServer&) = delete;

  // Starts the ten workers, the maintenance thread, the writer thread and (with
  // [network] admin_port) the admin listener's thread; returns after the stop event is
  // set and every thread has ended: true. When the system refuses a thread, prints
  // "Can't start a thread: <reason>", ends the threads already started and returns
  // false at once, so the start-up loop can begin a new cycle.
  virtual bool run();

  sock_t ListenSocket() const { return listener_; }

 private:
  sock_t listener_ = kInvalidSocket;
  std::unique_ptr<CAdminServer> admin_;
};

// For tests: the next run's nth thread start (1 = the first) fails as when the system
// has no thread to give. 0 turns it off.
void FailThreadStartForTest(int nth);
