// The page command channel. The main frame's document gets `__SHELL_IPC__.invoke(command, args)`;
// its calls cross to a script in an isolated world of the same frame (through events on the
// document, which no other frame's script can send there), and from it over a QWebChannel to the
// application. Grants are judged on the address the engine reports for the page, and only while
// the isolated world's own `self.origin` (which the page cannot change) agrees with it: a
// sandboxed document or one the page has already left gets nothing.
#pragma once

#include <QObject>
#include <QString>
#include <QWebChannel>
#include <memory>
#include <string>
#include <vector>

#include "shell/api/config.h"

class QWebEnginePage;

namespace shell::qt {

class QtWebView;

// Checks each call against the grants and answers with the application's reply or the refusal.
class CommandRouter {
 public:
  CommandRouter(App& app, std::vector<CommandGrant> grants, CommandHandler handler);

  // `page_url`: the engine's address of the calling page; `document_origin`: the calling
  // document's own origin, as its isolated world read it.
  Result<nlohmann::ordered_json> handle(QtWebView& view, const std::string& command,
                                        const std::string& args, const std::string& page_url,
                                        const std::string& document_origin);

 private:
  Result<nlohmann::ordered_json> dispatch(QtWebView& view, const CommandCall& call);

  App& app_;
  std::vector<CommandGrant> grants_;
  CommandHandler handler_;
};

// The object the isolated world calls; one per web view.
class ChannelEndpoint final : public QObject {
  Q_OBJECT

 public:
  ChannelEndpoint(QtWebView& view, QWebEnginePage& page, CommandRouter& router);

  // Returns JSON text: [true, reply] or [false, message].
  Q_INVOKABLE QString invoke(const QString& command, const QString& args,
                             const QString& document_origin);

 private:
  QtWebView& view_;
  QWebEnginePage& page_;
  CommandRouter& router_;
};

// Sets up the channel on `page`: the endpoint on a web channel of the isolated world, and the
// scripts of both worlds. The page owns what is made.
void install_channel(QtWebView& view, QWebEnginePage& page, CommandRouter& router);

// "scheme://host[:port]" as a document's `self.origin` reads for the URL; "null" for an opaque one.
std::string url_origin(const std::string& url);

// The address a call is judged by: the engine's address of the page while the calling document's
// own origin agrees with it; none (no grant matches) for an opaque origin or another document's.
std::string calling_document_url(const std::string& page_url, const std::string& document_origin);

}  // namespace shell::qt
