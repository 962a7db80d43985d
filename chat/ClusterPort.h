// The cluster port: what the chat core tells the other nodes of a multi-node
// installation at the moment it happens. The rest of the shared state (users, rooms,
// managers) the cluster learns by watching the registry itself. The port is empty when
// the server runs alone; callers test it.
#pragma once

#include <string>

class CUserSession;

class CClusterPort {
 public:
  virtual ~CClusterPort() = default;
  // A command changed the may-speak flag of user. For a user of another node the
  // change goes to his node, which holds the real record. Safe from any thread.
  virtual void MaySpeakChanged(const CUserSession& user) = 0;
  // A manager took user out of his room (kick, ban). For a user of another node his
  // node removes him, silently (the room has heard why). Safe from any thread.
  virtual void UserThrownOut(const CUserSession& user) = 0;
  // A name went into the kick list (ban false) or an address into the ban list.
  virtual void Barred(bool ban, const std::string& text) = 0;
  // A node record was posted to the message store (ET, AUTH, REFU, CP1, CP2).
  virtual void RecordPosted(const std::string& record) = 0;
  // The address ("a.b.c.d:port") at which the live peer node takes relayed requests,
  // as it announced it; "" when node is not a live peer or announced none. Safe from
  // any thread; never waits for the cluster.
  virtual std::string RelayAddress(const std::string& node) = 0;
  // The number of live peer nodes. Safe from any thread; never waits for the cluster.
  virtual unsigned LivePeers() const = 0;
  // The relay address of the live peer whose user holds sessionKey, as that peer
  // answers the cluster's question within a short bound; "" when none answers (or the
  // questions' bounds refuse one). For a key that this node knows of no user: the first
  // requests of a new logon reach other nodes before its state does. Safe from any
  // thread; waits at most about 500 ms.
  virtual std::string HolderRelayAddress(const std::string& sessionKey) = 0;
};

// True when this node relays requests for users of other nodes and takes relayed ones:
// [cluster] url and [cluster] secret are set.
bool PeerRelayEnabled();
// Where the peers reach this node's HTTP port: [cluster] relay_address, else the
// [network] bind_address (127.0.0.1 for none or 0.0.0.0) with [network] http_port
// (8080 when empty).
std::string OwnRelayAddress();

// The port of the running cluster node, or nullptr. Set by the start-up loop while no
// other thread of the cycle runs.
CClusterPort* ClusterPort();
void SetClusterPort(CClusterPort* port);
