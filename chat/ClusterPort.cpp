#include "chat/ClusterPort.h"

#include <atomic>

namespace {
std::atomic<CClusterPort*> g_port{nullptr};
}  // namespace

CClusterPort* ClusterPort() { return g_port.load(std::memory_order_acquire); }

void SetClusterPort(CClusterPort* port) { g_port.store(port, std::memory_order_release); }
