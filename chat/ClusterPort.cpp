/*
 * Publishes the cluster port through an atomic pointer and derives the relay settings from the
 * [cluster] and [network] sections.
 */
#include "chat/ClusterPort.h"

#include <atomic>

#include "foundation/Settings.h"

namespace {
std::atomic<CClusterPort*> g_port{nullptr};
}  // namespace

CClusterPort* ClusterPort() { return g_port.load(std::memory_order_acquire); }

void SetClusterPort(CClusterPort* port) { g_port.store(port, std::memory_order_release); }

bool PeerRelayEnabled() {
  return *GetSetting("cluster", "url") != '\0' && *GetSetting("cluster", "secret") != '\0';
}

std::string OwnRelayAddress() {
  const char* set = GetSetting("cluster", "relay_address");
  if (*set != '\0') return set;
  std::string host = GetSetting("network", "bind_address");
  if (host.empty() || host == "0.0.0.0") host = "127.0.0.1";
  const char* port = GetSetting("network", "http_port");
  return host + ":" + (*port != '\0' ? port : "8080");
}
