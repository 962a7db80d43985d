// The admin listener: GET /metrics (the Prometheus text format) and GET /healthz on
// [network] admin_port, bound to [network] admin_address (127.0.0.1 when empty). Off
// when admin_port is empty. Apart from the chat port, so that a proxy in front of the
// chat never exposes it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/Sockets.h"

// The figures of the layers above that the admin port reports, read now.
struct CServiceFigures {
  unsigned users = 0;           // logged on: in the logon list and in the rooms
  unsigned rooms = 0;           // in the room registry
  unsigned streamsOpen = 0;     // message streams in use
  unsigned streamsPending = 0;  // streams with output waiting for their writer
  uint64_t streamsDropped = 0;  // streams closed at their output limit, ever
  unsigned clusterPeers = 0;    // live peer nodes; 0 outside a cluster
  std::string version;          // the program's version
};

// What the admin port learns of the running server; host gives it.
class CAdminSource {
 public:
  virtual ~CAdminSource() = default;
  // Safe from the admin thread while the globals of a cycle live.
  virtual CServiceFigures Figures() const = 0;
  // True when the account store answers; otherwise false with why.
  virtual bool StoreAnswers(std::string& why) const = 0;
};

class CAdminServer {
 public:
  // Opens the listener when admin_port is set; prints one console line when it cannot.
  // chatListener is the chat port's listening socket, watched by /healthz and /metrics;
  // source gives the rest of both, and must outlive this server.
  CAdminServer(sock_t chatListener, const CAdminSource& source);
  ~CAdminServer();  // closes the listener
  CAdminServer(const CAdminServer&) = delete;
  CAdminServer& operator=(const CAdminServer&) = delete;

  bool Listening() const { return listener_ != kInvalidSocket; }
  // The most clients served at once; more wait in the listener's backlog.
  static constexpr size_t kClients = 16;

  // Serves up to kClients clients side by side until stopped() is true; stopFd becomes
  // readable when it is (-1: none, stopped() is asked every second). Each client gets
  // 2 s for its request to arrive and 2 s for its answer to be taken, then is closed, so
  // a slow or silent client holds only its own slot. Runs on a thread of its own.
  void Run(int stopFd, const std::function<bool()>& stopped);

 private:
  struct Client;
  // Reads or writes what c's socket allows; false when c is done or failed.
  bool Step(Client& c);
  // The whole response to one request.
  std::string Answer(const std::string& request) const;

  // Constant after construction.
  sock_t listener_ = kInvalidSocket;
  const sock_t chat_;
  const CAdminSource& source_;
};

// The /metrics text: every counter of foundation/Metrics.h and the gauges read now
// (source's figures, HTTP connections in use, the chat port's accept queue), the
// process figures of /proc/self under Prometheus' standard names and the build's
// version. Safe from any thread while the globals of a cycle live.
std::string MetricsText(sock_t chatListener, const CAdminSource& source);

// The /healthz verdict: true when the chat port listens and source's account store
// answers; otherwise false with why.
bool Healthy(sock_t chatListener, const CAdminSource& source, std::string& why);
