// A notification a page created (the web Notification API), taken over by the application so the
// engine shows nothing of its own.
#pragma once

#include <string>

namespace shell {

// Lives on the user-interface thread: use and release it there only. The engine keeps the
// notification, whole texts and all, while its handle lives: let go of the handle once no click
// can be reported any more (the page's object then sees it closed). Once the page that made it is
// gone, the handle lets go of the engine's object itself and its texts read empty.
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
