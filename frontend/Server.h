// CServer: the connection server, its threads, and (through CPushDelivery) the delivery
// operations through which every chat line reaches the push connections.
#pragma once

#include <memory>

#include "foundation/Sockets.h"
#include "frontend/AdminServer.h"
#include "frontend/PushDelivery.h"

class CServer : public CPushDelivery {
 public:
  // Listening socket on [network] http_port ("8080" when empty), the database
  // settings, 1500 free push connections, the database layer.
  CServer();
  // Closes the listener, destroys every push connection, releases the database layer.
  // REQUIRES: run has returned and every thread has ended.
  ~CServer() override;
  CServer(const CServer&) = delete;
  CServer& operator=(const CServer&) = delete;

  // Starts the ten workers, the maintenance thread, the writer thread and (with
  // [network] admin_port) the admin listener's thread; returns after the stop event is
  // set and every thread has ended.
  virtual void run();

  sock_t ListenSocket() const { return listener_; }

 private:
  sock_t listener_ = kInvalidSocket;
  std::unique_ptr<CAdminServer> admin_;
};
