// Fault driver's counter: one guest per node listens and speaks in one room; each
// speaker says RATE numbered lines a second for SECONDS, and every listener's stream is
// read for them. Then it waits (at most WAIT seconds) until every line has reached every
// listener, and prints what was lost, doubled and out of a speaker's order, and the
// wall-clock time (ms since the epoch) when the last line arrived. The faults
// themselves (NATS stopped, a node started late) are the script's (run-cluster-faults.sh):
// when the file FAULT_END_FILE names holds the time the fault ended (ms since the epoch),
// it also prints how long after it the last line said before it reached every listener.
//
//   [FAULT_END_FILE=path] zentak_cluster_faults ROOM SECONDS RATE WAIT PORT...
// Loopback only; bounded: at most 16 nodes, 50 lines a second each, 600 s of talk and
// 600 s of waiting.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/LoadClient.h"

namespace {
using load::Connect;
using load::Encode;
using load::Exchange;
using load::Post;
using load::SessionOf;
using Clock = std::chrono::steady_clock;

long long WallMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// One node's guest: his stream, and per speaker how often each line came and the last
// number seen.
struct Listener {
  int port = 0;
  std::string session;
  int fd = -1;
  std::string pending;
  std::vector<std::vector<int>> got;          // [speaker][line]
  std::vector<std::vector<long long>> first;  // [speaker][line]: ms of its first arrival
  std::vector<int> last;                      // [speaker], -1 before the first
};

// The public line "FQ<speaker>x<line>Q" as the listener's message frame shows it; the
// speaker's own input frame shows it again with an escaped "<\/font>", not counted.
constexpr char kEnd[] = "Q</font>";
}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s ROOM SECONDS RATE WAIT PORT...\n", argv[0]);
    return 2;
  }
  const std::string room = argv[1];
  const int seconds = std::clamp(std::atoi(argv[2]), 1, 600);
  const int rate = std::clamp(std::atoi(argv[3]), 1, 50);
  const int wait = std::clamp(std::atoi(argv[4]), 1, 600);
  const int nodes = std::min(argc - 5, 16);
  const int lines = seconds * rate;

  std::vector<Listener> all(static_cast<size_t>(nodes));
  for (int i = 0; i < nodes; ++i) {
    Listener& l = all[static_cast<size_t>(i)];
    l.port = std::atoi(argv[5 + i]);
    l.session = SessionOf(Post(l.port, "/logon", "from=yes&RoomName=" + Encode(room)));
    l.fd = l.session.empty() ? -1 : Connect(l.port);
    if (l.fd < 0) {
      std::fprintf(stderr, "logon on port %d failed\n", l.port);
      return 1;
    }
    std::string req = "GET /messages?session=" + l.session + "&RoomName=" + Encode(room) +
                      " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    send(l.fd, req.data(), req.size(), MSG_NOSIGNAL);
    l.got.assign(static_cast<size_t>(nodes), std::vector<int>(static_cast<size_t>(lines), 0));
    l.first.assign(static_cast<size_t>(nodes),
                   std::vector<long long>(static_cast<size_t>(lines), 0));
    l.last.assign(static_cast<size_t>(nodes), -1);
  }

  std::mutex m;
  long long disorder = 0;
  size_t firsts = 0;  // (listener, line) pairs received at least once
  long long lastFirstMs = 0;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::vector<pollfd> fds;
    for (auto& l : all) fds.push_back(pollfd{l.fd, POLLIN, 0});
    char buf[65536];
    while (!done) {
      if (poll(fds.data(), fds.size(), 100) <= 0) continue;
      for (size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
        if (n <= 0) {
          fds[i].fd = -1;
          continue;
        }
        Listener& l = all[i];
        l.pending.append(buf, static_cast<size_t>(n));
        size_t at = 0, keep = std::string::npos;
        std::lock_guard<std::mutex> guard(m);
        for (;;) {
          const size_t mark = l.pending.find("FQ", at);
          if (mark == std::string::npos) break;
          const size_t x = l.pending.find('x', mark);
          const size_t end = l.pending.find('Q', mark + 2);
          if (x == std::string::npos || end == std::string::npos ||
              end + sizeof kEnd - 1 > l.pending.size()) {
            keep = mark;  // the rest comes with the next read
            break;
          }
          const bool counted = l.pending.compare(end, sizeof kEnd - 1, kEnd) == 0 && x < end;
          const int s = std::atoi(l.pending.c_str() + mark + 2);
          const int line = std::atoi(l.pending.c_str() + x + 1);
          if (counted && s >= 0 && s < nodes && line >= 0 && line < lines) {
            int& count = l.got[static_cast<size_t>(s)][static_cast<size_t>(line)];
            if (count++ == 0) {
              ++firsts;
              lastFirstMs = WallMs();
              l.first[static_cast<size_t>(s)][static_cast<size_t>(line)] = lastFirstMs;
            }
            int& last = l.last[static_cast<size_t>(s)];
            if (line < last) ++disorder;
            last = std::max(last, line);
          }
          at = end + 1;
        }
        if (keep != std::string::npos)
          l.pending.erase(0, keep);
        else
          l.pending.erase(0, !l.pending.empty() && l.pending.back() == 'F' ? l.pending.size() - 1
                                                                           : l.pending.size());
        if (l.pending.size() > (1 << 20)) l.pending.clear();
      }
    }
  });

  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long long talkStartMs = WallMs();
  std::vector<std::thread> speakers;
  std::atomic<long long> said{0};
  // When each line was said: [speaker][line], ms since the epoch.
  std::vector<std::vector<long long>> saidMs(static_cast<size_t>(nodes),
                                             std::vector<long long>(static_cast<size_t>(lines), 0));
  for (int s = 0; s < nodes; ++s)
    speakers.emplace_back([&, s] {
      const Listener& me = all[static_cast<size_t>(s)];
      auto next = Clock::now();
      for (int i = 0; i < lines; ++i) {
        std::string text = "FQ" + std::to_string(s) + "x" + std::to_string(i) + "Q";
        saidMs[static_cast<size_t>(s)][static_cast<size_t>(i)] = WallMs();
        if (!Post(me.port, "/mainform",
                  "session=" + me.session + "&RoomName=" + Encode(room) +
                      "&towho=%B4%F3%BC%D2&message=" + text)
                 .empty())
          ++said;
        next += std::chrono::microseconds(1000000 / rate);
        std::this_thread::sleep_until(next);
      }
    });
  for (auto& t : speakers) t.join();
  const size_t expected =
      static_cast<size_t>(lines) * static_cast<size_t>(nodes) * static_cast<size_t>(nodes);
  auto until = Clock::now() + std::chrono::seconds(wait);
  while (Clock::now() < until) {
    {
      std::lock_guard<std::mutex> guard(m);
      if (firsts >= expected) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Late repeats would come within a resend's round: listen a little longer.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  done = true;
  reader.join();
  for (auto& l : all) close(l.fd);

  long long lost = 0, doubled = 0;
  for (auto& l : all)
    for (auto& speaker : l.got)
      for (int count : speaker) {
        if (count == 0) ++lost;
        if (count > 1) doubled += count - 1;
      }
  // The last arrival of a line said before the fault ended, after its end.
  long long endMs = 0, convergeMs = -1;
  if (const char* file = std::getenv("FAULT_END_FILE")) std::ifstream(file) >> endMs;
  if (endMs > 0) {
    convergeMs = 0;
    for (auto& l : all)
      for (size_t s = 0; s < l.first.size(); ++s)
        for (size_t i = 0; i < l.first[s].size(); ++i)
          if (saidMs[s][i] != 0 && saidMs[s][i] < endMs && l.first[s][i] != 0)
            convergeMs = std::max(convergeMs, l.first[s][i] - endMs);
  }
  std::printf(
      "said=%lld expected=%zu lost=%lld doubled=%lld disorder=%lld talk_start_ms=%lld "
      "last_arrival_ms=%lld converge_ms=%lld\n",
      said.load(), expected, lost, doubled, disorder, talkStartMs, lastFirstMs, convergeMs);
  return 0;
}
