// The request reader of an HTTP connection, fed one request in pieces cut where the
// fuzzer says. Input: a byte n (cuts, n mod 9), n bytes of piece lengths (each 1 to
// 256), then the request; what the lengths leave over is the last piece.
//
// Checked: nothing reads or writes outside its storage (the sanitizers), every step ends
// in a known state, path and parameters stay within their fields, and a request free of
// zero bytes gives the same outcome however it was cut (the reader keeps what it has
// not yet consumed across reads).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/Sockets.h"
#include "frontend/ClientConnection.h"
#include "support/SocketPair.h"

namespace {
using State = CClientConnection::State;

struct Outcome {
  int state;
  std::string path;
  std::string parameters;
};

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "request reader: %s\n", what);
  std::abort();
}

// Sends each piece and steps the connection as a worker would: at every readable
// moment, while it is reading.
Outcome Read(const std::vector<std::string>& pieces) {
  SocketPair pair;
  CClientConnection c;
  c.Start(pair.ReleaseServer(), time(nullptr) + 100);
  for (const std::string& piece : pieces) {
    if (c.GetState() != State::kReading) break;
    pair.Send(piece);
    while (c.GetState() == State::kReading && SocketReadable(c.GetSocket(), 0)) {
      int state = c.Step();
      Require(state == State::kReading || state == State::kComplete || state == State::kFinished,
              "a step ended in an unknown state");
    }
  }
  Require(strnlen(c.Path(), 1024) <= 1023, "path longer than its field");
  Require(strnlen(c.Parameters(), 1024) <= 1023, "parameters longer than their field");
  return {c.GetState(), c.Path(), c.Parameters()};
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t cuts = data[0] % 9;
  if (size < 1 + cuts) return 0;
  const char* request = reinterpret_cast<const char*>(data + 1 + cuts);
  std::string whole(request, size - 1 - cuts);
  // Larger requests are refused by the hold limit, wherever they are cut.
  if (whole.size() > kRequestHoldLimit) return 0;

  std::vector<std::string> pieces;
  size_t at = 0;
  for (size_t i = 0; i < cuts && at < whole.size(); ++i) {
    size_t length = static_cast<size_t>(data[1 + i]) + 1;
    pieces.push_back(whole.substr(at, length));
    at += pieces.back().size();
  }
  if (at < whole.size()) pieces.push_back(whole.substr(at));

  Outcome cut = Read(pieces);
  Outcome once = Read({whole});
  // A zero byte ends what one read appends, so its effect depends on the cuts.
  if (whole.find('\0') == std::string::npos) {
    Require(cut.state == once.state, "the outcome depends on where the request was cut");
    Require(cut.path == once.path, "the path depends on where the request was cut");
    Require(cut.parameters == once.parameters,
            "the parameters depend on where the request was cut");
  }
  return 0;
}
