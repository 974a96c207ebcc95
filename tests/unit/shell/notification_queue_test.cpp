#include "shell/notification_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/log.h"

namespace {

using shell::NotificationQueue;
using shell::NotificationUrgency;

NotificationQueue::Entry entry(std::string summary,
                               NotificationUrgency urgency = NotificationUrgency::Normal) {
  NotificationQueue::Entry made;
  made.notification.summary = std::move(summary);
  made.notification.urgency = urgency;
  return made;
}

std::string summary_of(const std::optional<NotificationQueue::Entry>& sent) {
  return sent ? sent->notification.summary : "(none)";
}

class NotificationQueueTest : public testing::Test {
 protected:
  void SetUp() override {
    shell::install_log_sink([this](shell::LogLevel level, std::string_view, std::string_view text) {
      if (level == shell::LogLevel::Warn) warnings.emplace_back(text);
    });
  }
  void TearDown() override { shell::install_log_sink({}); }

  // Everything that goes out as the calls in flight finish, one after another.
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    while (queue.in_flight() > 0) {
      if (auto next = queue.finished()) out.push_back(next->notification.summary);
    }
    return out;
  }

  NotificationQueue queue{{.in_flight = 2, .waiting = 3}};
  std::vector<std::string> warnings;
};

TEST_F(NotificationQueueTest, SendsAFewAtATimeAndTheRestInTurn) {
  EXPECT_EQ(summary_of(queue.add(entry("a"))), "a");
  EXPECT_EQ(summary_of(queue.add(entry("b"))), "b");
  EXPECT_FALSE(queue.add(entry("c")));
  EXPECT_FALSE(queue.add(entry("d")));
  EXPECT_EQ(queue.in_flight(), 2u);
  EXPECT_EQ(summary_of(queue.finished()), "c");  // one answered: the next goes in its place
  EXPECT_EQ(queue.in_flight(), 2u);
  EXPECT_EQ(drain(), (std::vector<std::string>{"d"}));
  EXPECT_EQ(summary_of(queue.add(entry("e"))), "e");  // nothing in flight any more
  EXPECT_TRUE(warnings.empty());
}

// A burst past what waits drops the oldest of the least urgent, keeps calls over messages, and
// says so once; the next burst, after the queue has drained, says so again.
TEST_F(NotificationQueueTest, PastTheLimitDropsTheOldestOfTheLeastUrgentOnceABurst) {
  const auto critical = NotificationUrgency::Critical;
  const auto low = NotificationUrgency::Low;
  ASSERT_TRUE(queue.add(entry("in flight 1")));
  ASSERT_TRUE(queue.add(entry("in flight 2")));
  for (const auto* name : {"call", "dm 1", "dm 2"}) {
    EXPECT_FALSE(queue.add(entry(name, name[0] == 'c' ? critical : NotificationUrgency::Normal)));
  }
  EXPECT_FALSE(queue.add(entry("dm 3")));              // drops dm 1, the oldest message
  EXPECT_FALSE(queue.add(entry("call 2", critical)));  // drops dm 2
  EXPECT_FALSE(queue.add(entry("low", low)));  // less urgent than all that wait: itself dropped
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_EQ(drain(), (std::vector<std::string>{"call", "dm 3", "call 2"}));

  for (int i = 0; i < 6; ++i) (void)queue.add(entry("again " + std::to_string(i)));
  EXPECT_EQ(warnings.size(), 2u);
  EXPECT_EQ(drain(), (std::vector<std::string>{"again 3", "again 4", "again 5"}));
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings[0],
            "the notification service is busy: past 2 notifications in flight and 3 waiting, the "
            "oldest of the least urgent are dropped");
}

}  // namespace
