// The client's address behind a trusted reverse proxy: [network] trusted_proxies and
// the X-Forwarded-For header.
#pragma once

#include <string>
#include <vector>

// Splits an address list (IPv4 addresses separated by blanks, tabs or commas) into
// addresses. False when an entry is not an address; *bad then names the first one.
bool ParseAddressList(const char* text, std::vector<std::string>* addresses, std::string* bad);

// The last address of an X-Forwarded-For value (the one the proxy added), as text in
// its normal form; "" when there is none or it is not one IPv4 or IPv6 address.
std::string LastForwardedAddress(const char* value);

// The address a request counts as coming from: for a peer named in [network]
// trusted_proxies, the last address of its X-Forwarded-For value (when that is an
// address); else the peer. Safe from any thread once the settings are loaded.
std::string ClientAddress(const std::string& peer, const char* forwardedFor);
