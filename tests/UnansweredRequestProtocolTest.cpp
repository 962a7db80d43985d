// Requests that the real binary will not answer are closed as soon as they are over,
// long before the connection timeout; a request still arriving is kept.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/TestServer.h"

TEST(UnansweredRequestProtocol, ClosedAtOnceNotAtTheTimeout) {
  // A 60-second connection timeout, and no page for a known user on an unknown path.
  TestServer server("[general]\nconnection_timeout = 60\n[files]\nlogon_html = missing.html\n");
  WriteFile(server.Dir() + "/site/logon.html", "LOGON PAGE\r\n");
  const std::string key =
      FindSessionKey(HttpGet(server.Port(), "/logon?from=yes&RoomName=" + UrlEncode("大厅")));
  ASSERT_FALSE(key.empty());
  const std::string header =
      "HTTP/1.0 200 OK\r\nContent-type: text/html; charset=gb2312\r\nPragma: no-cache\r\n\r\n";
  const struct {
    std::string request;
    std::string answer;
  } cases[] = {
      {"PUT / HTTP/1.0\r\nHost: x\r\n\r\n", ""},
      {"GET / HTTP/1.0\r\n\r\n", ""},  // the blank line right after the request line
      {"GET /logon.html\n\n", ""},
      {"POST /logon HTTP/1.0\r\nHost: x\r\n\r\nusername=a", ""},  // no length
      {"POST /logon HTTP/1.0\r\nContent-Length: 0\r\n\r\n", ""},
      {"GET /nothing?session=" + key + " HTTP/1.0\r\nHost: x\r\n\r\n", ""},  // empty response
      {"GET /frameset HTTP/1.0\r\nHost: x\r\n\r\n", header},  // a page path without its user
      {"GET /logon.html HTTP/1.0\r\nHost: x\r\n\r\n", header + "LOGON PAGE\n\r\n"},
  };
  for (const auto& k : cases) {
    auto start = std::chrono::steady_clock::now();
    std::string got = HttpRaw(server.Port(), k.request, 10000);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(got, k.answer) << k.request.substr(0, 40);
    EXPECT_LT(took, 3.0) << k.request.substr(0, 40);
  }
  // A request whose headers have not ended is still being read a second later.
  int fd = ConnectLoopback(server.Port());
  ASSERT_GE(fd, 0);
  const std::string partial = "GET /logon.html HTTP/1.0\r\nHost: x\r\n";
  ASSERT_EQ(write(fd, partial.data(), partial.size()), static_cast<ssize_t>(partial.size()));
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 1000), 0) << "neither answered nor closed";
  ASSERT_EQ(write(fd, "\r\n", 2), 2);
  std::string rest;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) rest.append(buffer, n);
  close(fd);
  EXPECT_EQ(rest, header + "LOGON PAGE\n\r\n");
}
