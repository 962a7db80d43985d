// The request a node writes anew for the peer that holds its user: the peer must read
// exactly the browser's request back, whatever the browser put into it, with a proof
// of the browser's address that the peer accepts.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "frontend/HttpRequest.h"
#include "frontend/HttpResponse.h"
#include "frontend/PeerRelay.h"
#include "frontend/RelayedRequest.h"
#include "support/TestWorld.h"

namespace {
const char kSecret[] = "0123456789abcdef-relay";

CHttpRequest Request(bool post, const std::string& path, const std::string& parameters) {
  CHttpRequest request;
  request.post = post;
  request.path = path;
  request.parameters = parameters;
  request.clientAddress = "10.1.2.3";
  return request;
}

// The head of a relayed request up to its proof, the proof's value, and what follows it.
struct Parts {
  std::string head, proof, rest;
};
Parts Split(const std::string& text) {
  size_t at = text.find(kPeerHeader);
  size_t end = text.find("\r\n", at);
  if (at == std::string::npos || end == std::string::npos) return {text, "", ""};
  size_t value = at + sizeof kPeerHeader;  // the header, its colon and one blank
  return {text.substr(0, at), text.substr(value, end - value), text.substr(end + 2)};
}
}  // namespace

TEST(RelayedRequest, ThePeerReadsTheBrowsersRequestAndAcceptsItsProof) {
  TestWorld world(std::string("[cluster]\nsecret = ") + kSecret + "\n");
  const std::string body = "message=a%0D%0A&x=\r\n\r\nGET /logon HTTP/1.0\r\n\r\n";
  const struct {
    bool post;
    const char* path;
    std::string parameters;
    std::string head, rest;
  } cases[] = {
      {false, "/online", "session=k1", "GET /online?session=k1 HTTP/1.0\r\n", "\r\n"},
      {false, "/roomlist", "", "GET /roomlist HTTP/1.0\r\n", "\r\n"},
      // A body that looks like the end of the head and a second request stays one body
      // of the length it has.
      {true, "/mainform", body, "POST /mainform HTTP/1.0\r\n",
       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body},
  };
  for (const auto& k : cases) {
    CHttpRequest request = Request(k.post, k.path, k.parameters);
    CHttpResponse response;
    ASSERT_TRUE(RelayToPeer(request, response, "127.0.0.1:9001")) << k.path;
    EXPECT_TRUE(response.Relay());
    EXPECT_EQ(response.RelayAddress(), "127.0.0.1:9001");
    Parts parts = Split(response.TakeRelayRequest());
    EXPECT_EQ(parts.head, k.head);
    EXPECT_EQ(parts.rest, k.rest);
    EXPECT_EQ(VerifiedPeerClient(kSecret, parts.proof.c_str(), time(nullptr), k.post, k.path,
                                 k.parameters.c_str()),
              "10.1.2.3")
        << k.path;
    // The proof holds for this request only.
    EXPECT_EQ(VerifiedPeerClient(kSecret, parts.proof.c_str(), time(nullptr), !k.post, k.path,
                                 k.parameters.c_str()),
              "");
  }
}

TEST(RelayedRequest, ARequestFromAPeerOrForNoAddressIsNotRelayed) {
  TestWorld world(std::string("[cluster]\nsecret = ") + kSecret + "\n");
  CHttpRequest relayed = Request(false, "/online", "session=k1");
  relayed.fromPeer = true;
  CHttpResponse response;
  EXPECT_FALSE(RelayToPeer(relayed, response, "127.0.0.1:9001"));
  EXPECT_FALSE(RelayToPeer(Request(false, "/online", "session=k1"), response, ""));
  EXPECT_FALSE(response.Relay());
  EXPECT_EQ(response.TakeRelayRequest(), "");
}
