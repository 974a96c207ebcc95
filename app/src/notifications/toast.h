// Desktop notifications as the user sees them: built from a notification record, shown through
// the desktop's notification service, and their clicks routed back to the window and the page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "notifications/notify.h"
#include "shell/api/shell.h"

namespace vesperia::toast {

// The identity under which notifications of a process run from a target/debug or
// target/release folder are shown on Windows.
inline constexpr std::string_view kPowerShellAppId =
    "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe";

// The Windows toast document for the record (the generic template from system version 7 on).
std::string toast_xml(const notify::Notification& record, unsigned system_major_version = 10);

// The identity for a process whose executable sits in `folder` (either path separator):
// PowerShell's for target/debug and target/release, else the application identifier.
std::string toast_app_id(std::optional<std::string_view> folder, std::string_view identifier);
std::string toast_app_id(shell::App& app);

// What the desktop's notification service is asked to show for the record.
shell::DesktopNotification desktop_notification(shell::App& app,
                                                const notify::Notification& record);

// The call into the page for a click on a realtime notification.
std::string activate_script(const notify::Notification& record,
                            const std::optional<std::string>& action);

// Shows the record and returns at once; clicks on it reach on_toast_activated. From any thread.
void show_toast(shell::App& app, const std::string& webview_label,
                const notify::Notification& record);

// A click on the notification's body (no action) or on one of its buttons ("accept",
// "decline").
void on_toast_activated(shell::App& app, const std::string& webview_label,
                        const notify::Notification& record,
                        const std::optional<std::string>& action);

}  // namespace vesperia::toast
