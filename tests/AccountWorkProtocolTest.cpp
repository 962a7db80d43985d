// Account work on the real server happens off the HTTP workers: a flood of member
// logons (each a password hash) leaves guest logons and pages answered at once, and a
// flood beyond the account pool's queue is answered "busy", never left hanging.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accounts/AccountStore.h"
#include "support/PageClient.h"
#include "support/TestServer.h"

using namespace pageclient;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(AccountWorkProtocol, MemberLogonFloodLeavesGuestsAndPagesAnsweredAtOnce) {
  TestServer server(kUsersIni);
  ASSERT_TRUE(CreateAccount(server, "member", "right-pw"));
  const std::string busy = SiteFileAsSent(server, "busy.html");
  ASSERT_FALSE(busy.empty());

  // 100 senders offer 5 member logons a second each (500/s together) for 4 s, more at
  // once than the account pool holds.
  constexpr int kSenders = 100;
  constexpr int kPerSender = 20;
  constexpr auto kGap = std::chrono::milliseconds(200);
  std::atomic<int> accepted{0}, answeredBusy{0}, other{0};
  std::mutex mutex;
  std::string firstOther;
  std::atomic<bool> flooding{true};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&] {
      Clock::time_point next = Clock::now();
      for (int i = 0; i < kPerSender; ++i) {
        std::this_thread::sleep_until(next);
        next += kGap;
        std::string reply =
            HttpPost(server.Port(), "/logon", "username=member&password=right-pw", 15000);
        if (reply.find("<frame name=\"roomlist\"") != std::string::npos) {
          ++accepted;
        } else if (BodyOf(reply) == busy) {
          ++answeredBusy;
        } else {
          ++other;
          std::lock_guard<std::mutex> guard(mutex);
          if (firstOther.empty()) firstOther = reply.empty() ? "(nothing)" : reply;
        }
      }
    });
  }

  // Meanwhile, twice a second: a guest logon and a page.
  double slowest = 0;
  int probes = 0;
  std::thread prober([&] {
    while (flooding) {
      Clock::time_point start = Clock::now();
      std::string guest = GuestLogon(server.Port());
      std::string page = HttpGet(server.Port(), "/logon.html");
      double took = SecondsSince(start);
      EXPECT_NE(FindSessionKey(guest), "") << guest;
      EXPECT_EQ(BodyOf(page), SiteFileAsSent(server, "logon.html"));
      slowest = std::max(slowest, took);
      ++probes;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  for (std::thread& t : senders) t.join();
  flooding = false;
  prober.join();

  EXPECT_GE(probes, 4);
  // Today's pages answer within milliseconds; a worker held by hashing makes them wait
  // for seconds.
  EXPECT_LT(slowest, 1.5) << "a guest logon and a page took that long during the flood";
  EXPECT_EQ(other.load(), 0) << firstOther;
  EXPECT_GT(accepted.load(), 0);
  EXPECT_EQ(accepted + answeredBusy, kSenders * kPerSender);
  // The member still logs on once the flood is over.
  EXPECT_NE(Logon(server.Port(), "member", "right-pw").find("<frame name=\"roomlist\""),
            std::string::npos);
  EXPECT_TRUE(server.Running());
}

// A registration answered busy must never create its account later, and one answered
// with success must have created it. One registration thread, a queue long enough for
// all, and a wait of one second: the registrations that queue behind the hashing of the
// others wait longer than that and are answered busy.
TEST(AccountWorkProtocol, EveryRegistrationAnswerTellsTheTruth) {
  TestServer server(std::string(kUsersIni) +
                    "[accounts]\nregister_threads = 1\nregister_queue = 300\ncheck_wait = 1\n"
                    "[limits]\nregistrations_per_hour = 0\n");
  const std::string busy = SiteFileAsSent(server, "busy.html");
  const std::string ok = SiteFileAsSent(server, "regok.html");
  ASSERT_FALSE(busy.empty());
  ASSERT_FALSE(ok.empty());

  constexpr int kRegistrations = 200;
  std::vector<std::string> answers(kRegistrations);
  std::vector<std::thread> senders;
  for (int i = 0; i < kRegistrations; ++i)
    senders.emplace_back([&, i] {
      answers[i] = HttpPost(server.Port(), "/register",
                            "username=reg" + std::to_string(i) + "&passwd1=pw&passwd2=pw", 30000);
    });
  for (std::thread& t : senders) t.join();

  // The queue runs in order on its one thread: once a later registration has run,
  // every registration queued before it has run or was dropped.
  bool drained = false;
  for (int tries = 0; tries < 60 && !drained; ++tries)
    drained =
        BodyOf(HttpPost(server.Port(), "/register",
                        "username=drain" + std::to_string(tries) + "&passwd1=pw&passwd2=pw", 30000))
            .find(ok) != std::string::npos;
  ASSERT_TRUE(drained);

  CAccountStore store((server.Dir() + "/users/").c_str());
  int answeredBusy = 0, answeredOk = 0;
  for (int i = 0; i < kRegistrations; ++i) {
    const std::string name = "reg" + std::to_string(i);
    const std::string body = BodyOf(answers[i]);
    if (body == busy) {
      ++answeredBusy;
      EXPECT_EQ(store.IsRegistered(name.c_str()), 0) << name << " was told busy";
    } else {
      EXPECT_NE(body.find(ok), std::string::npos) << name << ": " << answers[i];
      ++answeredOk;
      EXPECT_EQ(store.IsRegistered(name.c_str()), 1) << name << " was told it is registered";
    }
  }
  // Both answers came, or the test showed nothing.
  EXPECT_GT(answeredBusy, 0) << answeredOk << " answered with success";
  EXPECT_GT(answeredOk, 0) << answeredBusy << " answered busy";
}

}  // namespace
