#include "frontend/ForwardedFor.h"

#include <arpa/inet.h>

#include <cstring>

#include "foundation/Sockets.h"
#include "frontend/FrontendSettings.h"

namespace {
constexpr const char* kListSeparators = " \t,";
}  // namespace

bool ParseAddressList(const char* text, std::vector<std::string>* addresses, std::string* bad) {
  std::string list = text ? text : "";
  size_t at = 0;
  while ((at = list.find_first_not_of(kListSeparators, at)) != std::string::npos) {
    size_t end = list.find_first_of(kListSeparators, at);
    std::string entry = list.substr(at, end == std::string::npos ? end : end - at);
    if (!ParseIPv4(entry.c_str())) {
      if (bad) *bad = entry;
      return false;
    }
    if (addresses) addresses->push_back(entry);
    // After the last entry end is npos; the next search from there finds nothing and ends the
    // loop.
    at = end;
  }
  return true;
}

std::string LastForwardedAddress(const char* value) {
  if (value == nullptr) return "";
  const char* comma = std::strrchr(value, ',');
  const char* start = comma ? comma + 1 : value;
  start += std::strspn(start, " \t");
  size_t length = std::strcspn(start, " \t\r\n");
  // Only blanks may follow: a last entry with more in it is not what the proxy wrote.
  const char* rest = start + length;
  if (length == 0 || length > 45 || rest[std::strspn(rest, " \t\r\n")] != '\0') return "";
  std::string entry(start, length);
  char text[INET6_ADDRSTRLEN] = {0};
  unsigned char bytes[16];
  if (inet_pton(AF_INET, entry.c_str(), bytes) == 1)
    return inet_ntop(AF_INET, bytes, text, sizeof text) ? text : "";
  // Going through binary gives one spelling per address: 2001:DB8:0::1 becomes 2001:db8::1.
  if (inet_pton(AF_INET6, entry.c_str(), bytes) == 1)
    return inet_ntop(AF_INET6, bytes, text, sizeof text) ? text : "";
  return "";
}

std::string ClientAddress(const std::string& peer, const char* forwardedFor) {
  if (forwardedFor == nullptr || *forwardedFor == '\0') return peer;
  std::shared_ptr<const CFrontendSettings> settings = FrontendSettings();
  for (const std::string& proxy : settings->trustedProxies) {
    if (proxy != peer) continue;
    std::string client = LastForwardedAddress(forwardedFor);
    return client.empty() ? peer : client;
  }
  return peer;
}
