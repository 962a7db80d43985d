// CServer: the connection server, its threads, and the delivery operations through
// which every chat line reaches the push connections.
#pragma once

#include "foundation/Sockets.h"

class CServer {
 public:
  // Listening socket on [network] http_port ("8080" when empty), the database
  // settings, 1500 free push connections, the database layer. A port that cannot be
  // listened on prints "Can't listen on port <port>: <reason>" and leaves
  // ListenSocket() invalid; the start-up loop then ends the process with a failure.
  CServer();
  // Closes the listener, destroys every push connection, releases the database layer.
  // REQUIRES: run has returned and every thread has ended.
  virtual ~CServer();
  CServer(const CServer&) = delete;
  CServer& operator=(const CServer&) = delete;

  // Delivery walks over the push list. Each is safe from any thread; each returns 1,
  // or 0 without effect when a required text is absent.
  // Room rule: the connection's user is in roomName and may speak (or type is 6 or 21).
  virtual int SendPublicMessage1(const char* nodeId, const char* to, const char* roomName, int type,
                                 const char* colour, const char* from, const char* text);
  virtual int SendPublicMessage2(const char* roomName, int type, const char* colour,
                                 const char* from, const char* text);
  // from and to become "name:node" (name at most 40, node at most 20 bytes).
  virtual int SendPrivateTagged(const char* fromNode, const char* toNode, const char* targetKey,
                                const char* roomName, int type, const char* colour,
                                const char* fromName, const char* text, const char* toName,
                                int mode);
  // Private rule: mode 0 or 1: the connection's key is targetKey, its user is in roomName
  // and may speak (or type is 6); mode 2 or more: every manager in roomName.
  virtual int SendPrivateMessage2(const char* targetKey, const char* roomName, int type,
                                  const char* colour, const char* from, const char* text,
                                  const char* to, int mode);
  // Sends the help file of topic (or the default one) to one user as a type-6 line.
  virtual void SendHelpText(const char* roomName, const char* sessionKey, const char* topic);

  // Starts the ten workers, the maintenance thread and the writer thread; returns after
  // the stop event is set and every thread has ended: true. When the system refuses a
  // thread, prints "Can't start a thread: <reason>", ends the threads already started
  // and returns false at once, so the start-up loop can begin a new cycle.
  virtual bool run();

  sock_t ListenSocket() const { return listener_; }

 protected:
  // For tests that record deliveries: makes no socket, no push connection, no database.
  struct Bare {};
  explicit CServer(Bare);

 private:
  sock_t listener_ = kInvalidSocket;
  bool bare_ = false;
};

// For tests: the next run's nth thread start (1 = the first) fails as when the system
// has no thread to give. 0 turns it off.
void FailThreadStartForTest(int nth);

// The current server; nullptr between cycles. Delivery callers test it.
extern CServer* g_Server;
