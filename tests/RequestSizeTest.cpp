// Requests the size that today's browsers send are served whole.
#include <gtest/gtest.h>

#include <string>

#include "support/TestServer.h"

namespace {
// The headers Chromium sends with a form post, about 800 bytes.
std::string ChromiumHeaders(int port, size_t bodyLength) {
  // The host string goes into Host, Origin and Referer alike, so the post looks as if it came from
  // a page of this very server on its own port.
  std::string host = "127.0.0.1:" + std::to_string(port);
  // Content-Length is bodyLength as given, so it must be the byte count of the body that follows.
  // The block ends with the empty line, and the caller can append the body directly.
  return "Host: " + host +
         "\r\n"
         "Connection: keep-alive\r\n"
         "Content-Length: " +
         std::to_string(bodyLength) +
         "\r\n"
         "Cache-Control: max-age=0\r\n"
         "sec-ch-ua: \"Chromium\";v=\"156\", \"Not.A/Brand\";v=\"99\"\r\n"
         "sec-ch-ua-mobile: ?0\r\n"
         "sec-ch-ua-platform: \"Linux\"\r\n"
         "Origin: http://" +
         host +
         "\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n"
         "Upgrade-Insecure-Requests: 1\r\n"
         "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "HeadlessChrome/156.0.0.0 Safari/537.36\r\n"
         "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
         "image/apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.7\r\n"
         "Sec-Fetch-Site: same-origin\r\n"
         "Sec-Fetch-Mode: navigate\r\n"
         "Sec-Fetch-User: ?1\r\n"
         "Sec-Fetch-Dest: frame\r\n"
         "Referer: http://" +
         host +
         "/mainform?session=abcdefghijklm&RoomName=%B4%F3%CC%FC&nid=node1\r\n"
         "Accept-Encoding: gzip, deflate, br, zstd\r\n"
         "Accept-Language: zh-CN,zh;q=0.9,en;q=0.8\r\n\r\n";
}
}  // namespace

TEST(RequestSize, ABrowserSizedLogonPostIsServed) {
  TestServer server;
  // The padding alone puts 300 bytes behind the headers, so the body is long as well.
  std::string body = "from=yes&RoomName=&username=&password=&rn=" + UrlEncode("系统") + "&pad=" +
                     std::string(300, 'x');
  std::string headers = ChromiumHeaders(server.Port(), body.size());
  // Guards the test itself: if the headers shrink to 750 bytes or fewer, it stops here instead of
  // passing on a small request.
  ASSERT_GT(headers.size(), 750u);
  std::string response = HttpRaw(server.Port(), "POST /logon HTTP/1.1\r\n" + headers + body);
  // rfind from position 0 can match only at the very start, so a result of 0 means that the answer
  // begins with this status line.
  EXPECT_EQ(response.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << response.substr(0, 200);
  EXPECT_NE(response.find("开新聊天室"), std::string::npos) << "the guest got his room list";
  EXPECT_FALSE(FindSessionKey(response).empty());
}
