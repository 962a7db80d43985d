#include "chat/Delivery.h"

#include <atomic>

namespace {
std::atomic<CDelivery*> g_delivery{nullptr};
}  // namespace

CDelivery* DeliveryPort() { return g_delivery.load(std::memory_order_acquire); }

void SetDeliveryPort(CDelivery* delivery) { g_delivery.store(delivery, std::memory_order_release); }
