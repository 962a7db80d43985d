// Request routing: the path table and the file names, then the real binary over
// loopback: refused paths, served files, images, the header mend and hostile peers.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "frontend/HttpRequest.h"
#include "frontend/HttpResponse.h"
#include "frontend/Routing.h"
#include "support/TestServer.h"

// The place of a path in this list is its route number, so inserting or moving a page shifts the
// numbers behind it. The number 19, one past the last route, stands for a path without a page.
TEST(Routing, ThePagesRegisterTheirPathsInTheOrderOfTheMetrics) {
  const char* const paths[] = {"/logon",          "/logout",        "/mainform",    "/noframes",
                               "/messages",       "/selfword",      "/frameset",    "/hyutyuy",
                               "/changepassword", "/Modify_Second", "/changepass2", "/online",
                               "/register",       "/roomlist",      "/space",       "/goto",
                               "/Blank",          "/newroom",       "/find"};
  ASSERT_EQ(HttpRoutes().Count(), 19);
  for (int i = 0; i < 19; ++i) {
    EXPECT_EQ(LookupRoute(paths[i]), i) << paths[i];
    EXPECT_STREQ(RouteName(i), paths[i]);
  }
  // The match takes the whole path, case included, and knows nothing of a query: the part from the
  // question mark on has to be gone before the lookup.
  for (const char* other : {"/Logon", "/logon/", "/logon.html", "logon", "/blank", "/find?x=1",
                            "/mainform?session=1", "", "/"})
    EXPECT_EQ(LookupRoute(other), 19) << other;
  EXPECT_EQ(LookupRoute(nullptr), 19);
  EXPECT_STREQ(RouteName(19), "other");
  EXPECT_STREQ(RouteName(-1), "other");
}

TEST(Routing, ATableRunsTheHandlerOfTheWholePathOrTheOtherOne) {
  CRouteTable table;
  // Handlers append their name instead of setting it, so a handler run twice would show as AA.
  std::string ran;
  auto handler = [&ran](const char* name) {
    return [&ran, name](const CHttpRequest&, CHttpResponse&) { ran += name; };
  };
  CHttpResponse response;
  auto run = [&](const char* path) {
    ran.clear();
    CHttpRequest request;
    request.path = path;
    table.Run(request, response);
    return ran;
  };
  EXPECT_EQ(run("/a"), "") << "no handler at all: nothing runs";
  EXPECT_TRUE(table.AddRoute("/a", handler("A")));
  EXPECT_EQ(run("/a"), "A");
  EXPECT_EQ(run("/b"), "") << "no other handler yet";
  table.SetOtherRoute(handler("other"));
  const struct {
    const char* path;
    const char* ran;
  } cases[] = {{"/a", "A"}, {"/a/", "other"}, {"/A", "other"}, {"a", "other"}, {"", "other"}};
  for (const auto& k : cases) EXPECT_EQ(run(k.path), k.ran) << k.path;

  // Refused: a taken path (the first handler stays), an empty one, past the table's room.
  EXPECT_FALSE(table.AddRoute("/a", handler("again")));
  EXPECT_EQ(run("/a"), "A");
  EXPECT_FALSE(table.AddRoute("", handler("empty")));
  EXPECT_FALSE(table.AddRoute(nullptr, handler("none")));
  for (int i = table.Count(); i < kMaxRoutes; ++i)
    EXPECT_TRUE(table.AddRoute(("/r" + std::to_string(i)).c_str(), handler("r"))) << i;
  EXPECT_FALSE(table.AddRoute("/one-too-many", handler("x")));
  EXPECT_EQ(table.Count(), kMaxRoutes);
  EXPECT_EQ(run("/one-too-many"), "other");
  EXPECT_STREQ(table.Name(kMaxRoutes), "other");
}

// A refused path is not reported as such: it names the logon page, the same file as an empty path.
// Accepted names lose their leading slash, so /image/a.gif becomes image/a.gif. The rules differ
// in reach: users is refused in a later segment as well, and .. even inside a name such as ..b,
// while log counts only as the whole first segment, so /logs/x and /logfile.txt are served.
TEST(Routing, FileNamedByThePath) {
  // One slash and 700 letters: the slash is dropped and the name is cut to 599 bytes.
  const std::string longPath = "/" + std::string(700, 'a');
  const struct {
    const char* path;
    std::string file;
  } cases[] = {
      {"/", "logon.html"},
      {"", "logon.html"},
      {"/users/a.txt", "logon.html"},
      {"/x/Users.txt", "logon.html"},
      {"/x.ini", "logon.html"},
      {"/X.Ini", "logon.html"},
      {"/../x", "logon.html"},
      {"/a/..b", "logon.html"},
      {"/C:/x", "logon.html"},
      {"//etc/passwd", "logon.html"},
      {"/\\x", "logon.html"},
      {"/log/x", "logon.html"},
      {"/LOG/x", "logon.html"},
      {"/Log", "logon.html"},
      {"/logon.html", "logon.html"},
      {"/logout.html", "logout.html"},
      {"/logs/x", "logs/x"},
      {"/logfile.txt", "logfile.txt"},
      {"/Logon", "Logon"},
      {"/logon/", "logon/"},
      {"/image/a.gif", "image/a.gif"},
      {longPath.c_str(), std::string(599, 'a')},
      // Every spelling of a refused path is refused; others are served normalised.
      {"/./log/x", "logon.html"},
      {"/.//log/x", "logon.html"},
      {"./log/x", "logon.html"},
      {"log/x", "logon.html"},
      {"//log", "logon.html"},
      {"/./LoG/", "logon.html"},
      {"/././log//x", "logon.html"},
      {"/./users/a", "logon.html"},
      {"./x.INI", "logon.html"},
      {"/./../x", "logon.html"},
      {"/./", "logon.html"},
      {"/%6cog/x", "%6cog/x"},  // the path is not decoded: no such folder
      {"/a/./b//c", "a/b/c"},
      {"three.txt", "three.txt"},
      {"/./logs/x", "logs/x"},
  };
  for (const auto& k : cases) EXPECT_EQ(RequestedFileName(k.path), k.file) << k.path;
}

// A dropped last segment takes its slash with it, so /a/./b/. gives /a/b, whereas a slash the path
// itself ends with stays, so ./a/ gives /a/. In this form /.//log/x is the same as /log/x, and the
// routing has to refuse both.
TEST(Routing, NormalisedPathDropsDotAndEmptySegments) {
  const struct {
    const char* path;
    const char* normal;
  } cases[] = {
      {"", "/"},        {"/", "/"},           {".", "/"},           {"/./.", "/"},
      {"a", "/a"},      {"./a/", "/a/"},      {"//a///b", "/a/b"},  {"/a/./b/.", "/a/b"},
      {"/a/../b", "/a/../b"},  // ".." is kept: the routing refuses it
      {"/.a/b.", "/.a/b."},   {"/logon/", "/logon/"},
  };
  for (const auto& k : cases) EXPECT_EQ(NormalisedPath(k.path), k.normal) << k.path;
  EXPECT_EQ(NormalisedPath(nullptr), "/");
}

// ---------------------------------------------------------------- the binary

namespace {
const std::string kPageHeader =
    "HTTP/1.0 200 OK\r\nContent-type: text/html; charset=gb2312\r\nPragma: no-cache\r\n\r\n";
const std::string kPlainHeader =
    "HTTP/1.0 200 OK\r\nContent-type: text/html; charset=gb2312\r\n\r\n";
const std::string kImageHeader = "HTTP/1.0 200 OK\r\nContent-type: image/gif\r\n\r\n";

// One server runs for the whole suite and the tests share its site folder, so a file changed by
// one test is seen by the next. The short connection_timeout is what the silent peer test waits
// for, and logon_html names lg.html, which the set-up does not write: the test that needs it makes
// and removes it.
class RoutingServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new TestServer("[general]\nconnection_timeout = 2\n[files]\nlogon_html = lg.html\n");
    const std::string site = server->Dir() + "/site/";
    // CR LF and a bare LF in a page file both go out as LF CR LF, so this line and LOGOUT below
    // end alike in the responses.
    WriteFile(site + "logon.html", "LOGON PAGE\r\n");
    WriteFile(site + "logout.html", "LOGOUT\n");
    WriteFile(site + "Logon", "CAPITAL\n");
    WriteFile(site + "logfile.txt", "LOGFILE\n");
    WriteFile(site + "three.txt", "a\r\nb\r\nc\r\n");
    // The refused files really exist, here and in log and users, so a logon page in the response
    // shows a refusal; a file that is merely missing gives 404.
    WriteFile(site + "x.ini", "secret\n");
    WriteFile(site + "log/x", "chat log\n");
    ASSERT_EQ(
        system(("mkdir -p " + site + "users && echo account > " + site + "users/a.txt").c_str()),
        0);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  static int Port() { return server->Port(); }
  static TestServer* server;
};
TestServer* RoutingServer::server = nullptr;
}  // namespace

TEST_F(RoutingServer, RefusedAndServedPaths) {
  const std::string logon = "LOGON PAGE\n\r\n";
  const std::string kNotFound = "(404)";  // a file that is not there: Not Found
  const struct {
    const char* path;
    std::string body;
  } cases[] = {
      {"/", logon},
      {"/users/a.txt", logon},
      {"/x.ini", logon},
      {"/../x", logon},
      {"/C:/x", logon},
      {"/log/x", logon},
      {"/LOG/x", logon},
      {"/logon.html", logon},
      {"/logout.html", "LOGOUT\n\r\n"},
      {"/logfile.txt", "LOGFILE\n\r\n"},
      {"/Logon", "CAPITAL\n\r\n"},
      {"/logon/", kNotFound},
      {"/missing.html", kNotFound},
      {"/three.txt", "a\n\r\nb\n\r\nc\n\r\n"},  // CR LF lines arrive as LF CR LF
  };
  for (const auto& k : cases) {
    const std::string got = HttpGet(Port(), k.path);
    if (k.body == kNotFound)
      EXPECT_EQ(got.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u) << k.path << ": " << got;
    else
      EXPECT_EQ(got, kPageHeader + k.body) << k.path;
  }
  EXPECT_EQ(HttpPost(Port(), "/x.ini", "a=1"), kPageHeader + logon) << "POST routes alike";
}

// Its own server: the suite's 2-second connection_timeout could end a 3 MB transfer to a
// reader slowed down by a busy machine, and the deadline is not what this test is about.
TEST(RoutingImages, ImagesGoOutWholeAfterTheirOwnHeader) {
  TestServer own;
  auto Port = [&] { return own.Port(); };
  std::string image;
  // The pattern runs through zero bytes and line ends, which sending as text would alter. The
  // largest product is about 393 million and stays within a 32-bit int.
  for (int i = 0; i < 3000000; ++i) image += static_cast<char>((i * 131 + i / 7) % 256);
  WriteFile(own.Dir() + "/site/image/big.gif", image);
  // The length is given because the content holds a zero byte, at which a plain C string would
  // end: 3 + 1 + 2 + 4 = 10 bytes. Despite its .txt ending the file goes out as an image, with its
  // CR LF unchanged.
  WriteFile(own.Dir() + "/site/image/x.gif.txt", std::string("GIF\0\r\nzero", 10));
  std::string got = HttpGet(Port(), "/image/big.gif", 30000);
  ASSERT_EQ(got.size(), kImageHeader.size() + image.size());
  EXPECT_TRUE(got == kImageHeader + image);
  EXPECT_EQ(HttpGet(Port(), "/image/x.gif.txt"), kImageHeader + std::string("GIF\0\r\nzero", 10));
  EXPECT_EQ(HttpGet(Port(), "/image/none.gif").rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u)
      << "a missing image is not found";
}

TEST_F(RoutingServer, ResponseWithoutStatusLineGetsTheDefaultHeader) {
  std::string frames = HttpGet(Port(), "/logon?from=yes&RoomName=" + UrlEncode("大厅"));
  std::string key = FindSessionKey(frames);
  ASSERT_FALSE(key.empty()) << frames;
  // A known user on a path without a page gets [files] logon_html, written without a
  // header by the routing: the header is put in front when it is written.
  std::string request = "/nothing?session=" + key + "&RoomName=" + UrlEncode("大厅");
  WriteFile(server->Dir() + "/site/lg.html", "LG\n");
  EXPECT_EQ(HttpGet(Port(), request), kPlainHeader + "LG\n\r\n");
  // With lg.html gone the routing has nothing to write, and the default header is put only before
  // a response that has content.
  unlink((server->Dir() + "/site/lg.html").c_str());
  EXPECT_EQ(HttpGet(Port(), request), "") << "an empty response stays empty";
}

TEST_F(RoutingServer, HostilePeersAreDroppedAndTheServerGoesOn) {
  // Over 8192 unconsumed bytes: dropped without a response.
  EXPECT_EQ(HttpRaw(Port(), "GET / HTTP/1.0\r\nX: " + std::string(9000, 'x')), "");
  // The method is matched in capitals, so a lower-case get ends the connection without a response.
  EXPECT_EQ(HttpRaw(Port(), "get / HTTP/1.0\r\nHost: y\r\n\r\n"), "");
  // A peer that sends nothing is closed once its connection_timeout (2 s) has passed.
  int fd = ConnectLoopback(Port());
  ASSERT_GE(fd, 0);
  auto start = std::chrono::steady_clock::now();
  pollfd p{fd, POLLIN, 0};
  // A close by the server also makes the socket readable, so poll returns at the close or gives up
  // after 10 seconds. The recv below then returns 0 for the end of the stream, where a byte sent
  // would give 1.
  ASSERT_EQ(poll(&p, 1, 10000), 1) << "still open after 10 s";
  char c;
  EXPECT_EQ(recv(fd, &c, 1, 0), 0) << "closed without a byte";
  close(fd);
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The bound lies well below the 2 seconds set, which leaves room for the clock here starting
  // only after the connection was made.
  EXPECT_GE(waited, 1.0);
  EXPECT_EQ(HttpGet(Port(), "/logon.html"), kPageHeader + "LOGON PAGE\n\r\n");
}

// A named room that exists settles the result: the user is looked for there and in no other room,
// so lobby does not find a user who is in 大厅. Without a room name, or with one that no room has,
// the search goes over all rooms, and a user who has logged on without entering a room is known
// too.
TEST_F(RoutingServer, UserIsFoundInTheNamedRoomAnywhereOrInTheLogonList) {
  const std::string space = "<BODY BGCOLOR=#22ffff>";  // the filler page of a known user
  std::string inRoom =
      FindSessionKey(HttpGet(Port(), "/logon?from=yes&RoomName=" + UrlEncode("大厅")));
  std::string waiting = FindSessionKey(HttpGet(Port(), "/logon?from=yes"));
  ASSERT_FALSE(inRoom.empty());
  ASSERT_FALSE(waiting.empty());
  const struct {
    std::string query;
    bool known;
  } cases[] = {
      {"session=" + inRoom + "&RoomName=" + UrlEncode("大厅"), true},
      {"session=" + inRoom, true},                       // no room named: over all rooms
      {"session=" + inRoom + "&RoomName=nosuch", true},  // no such room: likewise
      {"session=" + inRoom + "&RoomName=lobby", false},  // a room that does not hold him
      {"session=" + waiting, true},                      // logged on, in no room yet
      {"session=nosuchkey", false},
      {"", false},
  };
  for (const auto& k : cases) {
    std::string page = HttpGet(Port(), "/space?" + k.query);
    EXPECT_EQ(page.find(space) != std::string::npos, k.known) << k.query;
  }
}
