// The request that a node sends to the peer that holds the request's user (PeerRelay.h).
#pragma once

#include <string>

struct CHttpRequest;
class CHttpResponse;

// Gives request to the peer whose relay address is address: the request is written anew
// with the proof of this node under [cluster] secret, and the connection's socket goes
// to the relay engine once the handler returns. False, with nothing done, for a request
// that a peer relayed here (it is never relayed on) or an empty address.
bool RelayToPeer(const CHttpRequest& request, CHttpResponse& response, const std::string& address);
