#include "shell/core/permission_answer.h"

#include <utility>

namespace shell {

PermissionOutcome answer_permission(WebView& view, const WebViewConfig& config,
                                    const PermissionPromptSource& prompt,
                                    const PermissionRequest& request) {
  const auto decision =
      config.on_permission ? config.on_permission(view, request) : PermissionDecision::Default;
  switch (decision) {
    case PermissionDecision::Allow:
      return PermissionAnswer::Allow;
    case PermissionDecision::Deny:
      return PermissionAnswer::Deny;
    case PermissionDecision::Default:
      break;
  }
  // The engine has no prompt of its own: ask with the application's words, or refuse.
  auto question = prompt ? prompt(request) : std::nullopt;
  if (!question) return PermissionAnswer::Deny;
  return std::move(*question);
}

}  // namespace shell
