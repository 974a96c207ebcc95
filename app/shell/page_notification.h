// A notification a page created (the web Notification API), taken over by the application so the
// engine shows nothing of its own.
#pragma once

#include <string>

namespace shell {

// Lives on the user-interface thread: use and release it there only.
class PageNotification {
 public:
  virtual ~PageNotification() = default;
  virtual std::string title() const = 0;
  virtual std::string body() const = 0;
  // Lets the page's notification object raise its show event, where the engine waits for it.
  virtual void report_shown() = 0;
  // Raises the click event of the page's notification object.
  virtual void report_clicked() = 0;
};

}  // namespace shell
