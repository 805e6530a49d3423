#include "core/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/today.h"

namespace kestrum::core {
namespace {

TEST(Channel, OrderCloseAndDroppedReceiver) {
  auto [tx, rx] = make_channel<int>();
  Sender<int> other = tx;
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(other.send(2));
  EXPECT_EQ(rx.try_recv(), 1);
  tx.reset();
  EXPECT_FALSE(rx.senders_gone());
  std::thread late([s = std::move(other)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    s.send(3);
  });
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), 3);
  late.join();
  // Every sender gone and nothing waiting: the blocking receive ends.
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_TRUE(rx.senders_gone());

  auto [tx2, rx2] = make_channel<int>();
  rx2.close();
  EXPECT_FALSE(tx2.send(4));
  EXPECT_EQ(rx2.recv_until(std::chrono::steady_clock::now()), std::nullopt);
}

TEST(TodayTotals, ANewDayZeroesTheDayCounters) {
  TodayTotals t;
  EXPECT_TRUE(t.roll_day(739000));
  t.today_sec = 50;
  t.ai_today_sec = 5;
  t.today_productive_sec = 7;
  t.target_sec = 3600;
  EXPECT_FALSE(t.roll_day(739000));
  EXPECT_EQ(t.today_sec.load(), 50u);
  EXPECT_TRUE(t.roll_day(739001));
  EXPECT_EQ(t.today_sec.load() + t.ai_today_sec.load() + t.today_productive_sec.load(), 0u);
  EXPECT_EQ(t.target_sec.load(), 3600u);
}

}  // namespace
}  // namespace kestrum::core
