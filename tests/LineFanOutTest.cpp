// The other nodes' lines handed out by several threads, one share of the receivers each:
// every receiver gets every line once, in the order the lines came, and Drain returns
// only once all of them are out.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "chat/Delivery.h"
#include "cluster/LineFanOut.h"

TEST(LineFanOut, EveryReceiverGetsEveryLineOnceInOrder) {
  std::vector<std::string> keys;
  for (int i = 0; i < 200; ++i) keys.push_back("key" + std::to_string(i * 7919));
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> got;
  {
    CLineFanOut fanOut(4, [&](const std::string& line) {
      // As a delivery walk does: this thread's share of the receivers.
      for (const std::string& key : keys)
        if (CDeliveryShare::MineByHash(CDeliveryShare::KeyHash(key))) {
          std::lock_guard<std::mutex> guard(mutex);
          got[key].push_back(line);
        }
    });
    for (int i = 0; i < 3000; ++i) fanOut.Post("line" + std::to_string(i));
    fanOut.Drain();
    std::lock_guard<std::mutex> guard(mutex);
    ASSERT_EQ(got.size(), keys.size());
    for (const auto& [key, lines] : got) {
      ASSERT_EQ(lines.size(), 3000u) << key;
      for (int i = 0; i < 3000; ++i) ASSERT_EQ(lines[i], "line" + std::to_string(i)) << key;
    }
  }
  // Without a share a thread delivers to everybody and counts its lines.
  EXPECT_TRUE(CDeliveryShare::MineByHash(CDeliveryShare::KeyHash("any")));
  EXPECT_TRUE(CDeliveryShare::CountsLines());
}
