// Registrations on the real binary as one hostile address would send them: a bound per
// address and hour, a queue of their own that logons never wait in, and no control byte
// in any field of a new account.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/PageClient.h"
#include "support/TestServer.h"

using namespace pageclient;

namespace {

// POST /register from the loopback address source ("" for 127.0.0.1); body is encoded.
std::string RegisterFrom(const TestServer& server, const std::string& source,
                         const std::string& body, int timeoutMs = 15000) {
  return HttpRawFrom(source.empty() ? "127.0.0.1" : source, server.Port(),
                     "POST /register HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded"
                     "\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body,
                     timeoutMs);
}

std::string Plain(const std::string& name) { return "username=" + name + "&passwd1=pw&passwd2=pw"; }

bool IsMemberFrameSet(const std::string& page) {
  return page.find("<frame name=\"roomlist\"") != std::string::npos;
}

}  // namespace

// The built-in bound: five accounts an hour from one address, a burst sent at once
// included; accounts that were not made (a name taken) use up nothing; other addresses
// keep their own count.
TEST(RegistrationLimitsProtocol, OneAddressMakesAtMostFiveAccountsAnHour) {
  TestServer server(kUsersIni);
  const std::string ok = SiteFileAsSent(server, "regok.html");
  const std::string tooMany = SiteFileAsSent(server, "toomany.html");
  const std::string refused = SiteFileAsSent(server, "regerror.html");
  ASSERT_FALSE(tooMany.empty());
  ASSERT_NE(tooMany, ok);
  ASSERT_TRUE(CreateAccount(server, "taken", "pw"));

  // A name taken, six times: no account is made, and the address keeps its count.
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(BodyOf(RegisterFrom(server, "127.0.0.5", Plain("taken"))), refused) << i;

  constexpr int kBurst = 20;
  std::vector<std::string> answers(kBurst);
  std::vector<std::thread> senders;
  for (int i = 0; i < kBurst; ++i)
    senders.emplace_back([&, i] {
      answers[i] = BodyOf(RegisterFrom(server, "127.0.0.5", Plain("burst" + std::to_string(i))));
    });
  for (std::thread& t : senders) t.join();
  int made = 0;
  for (int i = 0; i < kBurst; ++i) {
    const bool file = FileExists(server.Dir() + "/users/burst" + std::to_string(i));
    if (answers[i] == ok) {
      ++made;
      EXPECT_TRUE(file) << i;
    } else {
      EXPECT_EQ(answers[i], tooMany) << i;
      EXPECT_FALSE(file) << i;
    }
  }
  EXPECT_EQ(made, 5);
  EXPECT_EQ(BodyOf(RegisterFrom(server, "127.0.0.5", Plain("later"))), tooMany);
  EXPECT_FALSE(FileExists(server.Dir() + "/users/later"));

  // Another address, and the members made meanwhile, are served.
  EXPECT_EQ(BodyOf(RegisterFrom(server, "127.0.0.6", Plain("neighbour"))), ok);
  EXPECT_TRUE(IsMemberFrameSet(Logon(server.Port(), "neighbour", "pw")));
}

// Registrations wait in a queue of their own: while one address keeps the registration
// pool full, member logons are checked and never answered busy.
TEST(RegistrationLimitsProtocol, ARegistrationFloodLeavesMemberLogonsServed) {
  TestServer server(std::string(kUsersIni) +
                    "[accounts]\nregister_threads = 1\nregister_queue = 4\n"
                    "[limits]\nregistrations_per_hour = 0\n");
  ASSERT_TRUE(CreateAccount(server, "member", "right-pw"));
  const std::string busy = SiteFileAsSent(server, "busy.html");
  const std::string ok = SiteFileAsSent(server, "regok.html");

  // 48 senders, one registration every 20 ms each, for 3 s (at most 150 each).
  constexpr int kSenders = 48;
  constexpr int kPerSender = 150;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  std::atomic<int> registered{0}, registrationsBusy{0}, other{0};
  std::atomic<bool> flooding{true};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([&, s] {
      for (int i = 0; i < kPerSender && std::chrono::steady_clock::now() < end; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::string body = BodyOf(RegisterFrom(
            server, "", Plain("f" + std::to_string(s) + "x" + std::to_string(i)), 30000));
        if (body == ok)
          ++registered;
        else if (body == busy)
          ++registrationsBusy;
        else
          ++other;
      }
    });

  // Meanwhile a member logs on every 100 ms, from an address of his own.
  int logons = 0, served = 0;
  std::string firstRefusal;
  std::thread member([&] {
    const std::string logon =
        "GET /logon?username=member&password=right-pw HTTP/1.0\r\nHost: x\r\n\r\n";
    while (flooding && logons < 100) {
      std::string page = HttpRawFrom("127.0.0.9", server.Port(), logon, 15000);
      ++logons;
      if (IsMemberFrameSet(page))
        ++served;
      else if (firstRefusal.empty())
        firstRefusal = page.empty() ? "(nothing)" : page;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  for (std::thread& t : senders) t.join();
  flooding = false;
  member.join();

  EXPECT_GT(registrationsBusy.load(), 0) << "the flood never filled the registration queue";
  EXPECT_GT(registered.load(), 0);
  EXPECT_EQ(other.load(), 0);
  EXPECT_GE(logons, 3);
  EXPECT_EQ(served, logons) << firstRefusal;
  EXPECT_TRUE(server.Running());
}

// CR and NUL (which the form decoding drops or ends at) and every other byte below 0x20,
// in any field of the registration form, refuse the registration: no account is made,
// not even the one of the name as cut ("ev%0Dx" is not "evx", "ev%00x" is not "ev").
TEST(RegistrationLimitsProtocol, ControlBytesInAnyFieldAreRefused) {
  TestServer server(kUsersIni);
  const std::string refused = SiteFileAsSent(server, "regerror.html");
  const std::string ok = SiteFileAsSent(server, "regok.html");
  const char* const fields[] = {"username",   "passwd1",  "passwd2", "email", "realname",
                                "sex",        "years",    "mon",     "days",  "cardtype",
                                "cardnumber", "question", "answer"};
  const char* const bytes[] = {"%0D", "%00", "%0A", "%09", "%1B", "%1F"};
  int n = 0;
  for (const char* field : fields) {
    for (const char* byte : bytes) {
      SCOPED_TRACE(std::string(field) + " " + byte);
      // Each case names an account of its own, so one that got through shows.
      const std::string name = "c" + std::to_string(n++);
      std::string form;
      for (const char* f : fields) {
        std::string value = std::string(f) == "username" ? name : "v";
        if (f == field) value = (f == fields[0] ? "ev" : value) + byte + "x";
        form += std::string(form.empty() ? "" : "&") + f + "=" + value;
      }
      EXPECT_EQ(BodyOf(RegisterFrom(server, "", form)), refused) << form;
    }
  }
  for (const std::string& entry : DirectoryEntries(server.Dir() + "/users"))
    EXPECT_TRUE(entry[0] != 'c' && entry.rfind("ev", 0) != 0) << entry << " was made";
  // The same form without the byte makes the account.
  EXPECT_EQ(BodyOf(RegisterFrom(server, "", Plain("ev") + "&email=v&question=v&answer=v")), ok);
  EXPECT_TRUE(IsMemberFrameSet(Logon(server.Port(), "ev", "pw")));
}
