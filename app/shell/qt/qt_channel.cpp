/*
 * Carries a page's command calls to the application and the replies back. A call starts in the
 * page's world, crosses to the isolated world as a document event, waits there in a queue until
 * the web channel connects, and then reaches the endpoint, which passes it to the router. The
 * router checks the grants, decodes the arguments and runs the command; its result returns along
 * the same path as JSON text and settles the page's promise by the call's id. The endpoint keeps
 * plain references to the view, the page and the router, so the router must outlive the page.
 */
#include "qt_channel.h"

#include <QFile>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "qt_webview.h"
#include "qt_window.h"
#include "shell/api/asset_origin.h"
#include "shell/api/log.h"
#include "shell/core/command_call.h"
#include "shell/core/permissions.h"

namespace shell::qt {
namespace {

// In the page's world of every frame: the channel object, defined before the page's scripts run.
// It keeps its own references to the built-ins it uses, so a page replacing them cannot break or
// intercept it. Only the main frame's document reaches the application; a frame inside the page
// is refused at once, as is a document that is no longer shown (a closed pop-up's function that
// another window kept).
constexpr const char* kPageScript = R"JS((function () {
  'use strict';
  const P = Promise, stringify = JSON.stringify, parse = JSON.parse, E = Error, S = String;
  const CE = CustomEvent, M = Map, doc = document, main = window.top === window;
  const dispatch = EventTarget.prototype.dispatchEvent, listen = EventTarget.prototype.addEventListener;
  const viewOf = Object.getOwnPropertyDescriptor(Document.prototype, 'defaultView').get;
  const mapGet = M.prototype.get, mapSet = M.prototype.set, mapDelete = M.prototype.delete;
  const replace = S.prototype.replace, charCode = S.prototype.charCodeAt, hex = Number.prototype.toString;
  const printable = function (name) {
    return replace.call(name, /[\u0000-\u001f\u007f]/g, function (c) {
      return '\\u' + ('000' + hex.call(charCode.call(c, 0), 16)).slice(-4);
    });
  };
  const pending = new M();
  let next = 0;
  if (main) {
    listen.call(doc, 'shell-ipc-reply', function (event) {
      let reply;
      try { reply = parse(S(event.detail)); } catch (e) { return; }
      const settle = mapGet.call(pending, reply[0]);
      if (!settle) return;
      mapDelete.call(pending, reply[0]);
      settle(reply[1], reply[2]);
    });
  }
  const invoke = function invoke(command, args) {
    return new P(function (resolve, reject) {
      const name = S(command);
      if (!main) { reject(new E('command ' + printable(name) + ' not allowed')); return; }
      if (viewOf.call(doc) === null) { reject(new E('command channel closed')); return; }
      let text;
      try { text = stringify(args === undefined ? {} : args); } catch (e) { reject(e); return; }
      const id = ++next;
      mapSet.call(pending, id, function (ok, reply) {
        if (ok) resolve(parse(reply)); else reject(new E(parse(reply)));
      });
      dispatch.call(doc, new CE('shell-ipc-call', {
        detail: stringify([id, name, text === undefined ? '{}' : text]),
      }));
    });
  };
  Object.defineProperty(window, '__SHELL_IPC__', {
    value: Object.freeze({ invoke: invoke }),
    writable: false, enumerable: false, configurable: false,
  });
})();)JS";

// In the isolated world, after the web channel's own script: takes the page's calls to the
// application and its replies back. Its `self.origin` is read here, where the page cannot reach.
constexpr const char* kWorldScript = R"JS((function () {
  'use strict';
  const origin = String(self.origin);
  const queued = [];
  let endpoint = null;
  const reply = function (id, ok, text) {
    document.dispatchEvent(new CustomEvent('shell-ipc-reply', {
      detail: JSON.stringify([id, ok, text]),
    }));
  };
  const send = function (call) {
    endpoint.invoke(call[1], call[2], origin, function (answer) {
      let parsed;
      try { parsed = JSON.parse(answer); } catch (e) { parsed = [false, '"command channel closed"']; }
      reply(call[0], parsed[0] === true, String(parsed[1]));
    });
  };
  document.addEventListener('shell-ipc-call', function (event) {
    let call;
    try { call = JSON.parse(String(event.detail)); } catch (e) { return; }
    if (!Array.isArray(call) || call.length !== 3 || typeof call[0] !== 'number') return;
    call[1] = String(call[1]);
    call[2] = String(call[2]);
    if (endpoint) send(call); else queued.push(call);
  });
  new QWebChannel(qt.webChannelTransport, function (channel) {
    endpoint = channel.objects.shell;
    while (queued.length) send(queued.shift());
  });
})();)JS";

// An empty result means the resource could not be opened; install_channel takes that as the sign
// to set nothing up.
QString web_channel_source() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

QWebEngineScript channel_script(const QString& name, const QString& source, quint32 world) {
  QWebEngineScript script;
  script.setName(name);
  script.setSourceCode(source);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(world);
  // Main frame only by default; install_channel turns this on again for the page's script, before
  // inserting it.
  script.setRunsOnSubFrames(false);
  return script;
}

// The reply is encoded twice: a value {"a":1} first becomes text, then an element of the outer
// array, giving [true,"{\"a\":1}"]. The isolated world parses the outer layer and hands the inner
// text on unparsed, and the page's script parses that. An error message is made a JSON string
// first, so both outcomes decode the same way.
QString reply_text(const Result<nlohmann::ordered_json>& result) {
  const bool ok = result.ok();
  // Both are JSON text; invalid UTF-8 in a reply must not break the page's promise.
  const auto value = ok ? result.value() : nlohmann::ordered_json(result.error().message);
  // The library's default handler throws on invalid UTF-8; this one puts a replacement character
  // in its place. The outer dump below can keep the default because the text is valid by then.
  const auto text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  const nlohmann::ordered_json answer = {ok, text};
  return QString::fromStdString(answer.dump());
}

}  // namespace

std::string url_origin(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url));
  const auto scheme = parsed.scheme().toStdString();
  if (!parsed.isValid() || parsed.host().isEmpty()) return "null";
  if (scheme != "http" && scheme != "https" && scheme != kAssetScheme) return "null";
  // The encoded form keeps an international host name in its ASCII spelling, as a document's own
  // origin has it.
  std::string origin = scheme + "://" + parsed.host(QUrl::FullyEncoded).toStdString();
  // QUrl gives -1 when the address names no port, which the test for a positive port leaves out.
  const int port = parsed.port();
  const bool default_port = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
  if (port > 0 && !default_port) origin += ":" + std::to_string(port);
  return origin;
}

// A sandboxed document's origin is opaque, and a document the page already left has another
// origin than the page now shows: neither matches a grant, whatever the page's address.
std::string calling_document_url(const std::string& page_url, const std::string& document_origin) {
  // The test for "null" is needed by itself: url_origin also answers "null" for addresses it has
  // no origin for, so two opaque origins would otherwise compare equal and pass as the current
  // document.
  const bool current = document_origin != "null" && document_origin == url_origin(page_url);
  return current ? page_url : std::string();
}

CommandRouter::CommandRouter(App& app, std::vector<CommandGrant> grants, CommandHandler handler)
    : app_(app), grants_(std::move(grants)), handler_(std::move(handler)) {}

Result<nlohmann::ordered_json> CommandRouter::handle(QtWebView& view, const std::string& command,
                                                     const std::string& args,
                                                     const std::string& page_url,
                                                     const std::string& document_origin) {
  const CommandCaller caller{command, view.label(), view.window_label(),
                             calling_document_url(page_url, document_origin), true};
  // The grants come before the arguments are decoded, so a refused call is answered without its
  // arguments being parsed.
  if (!command_allowed(grants_, caller, kAssetOrigin)) {
    return make_error("command " + printable_command(command) + " not allowed");
  }
  // A call made without arguments arrives as "{}", which the page's script fills in, not as empty
  // text.
  auto decoded = decode_command_args(args);
  if (!decoded) return decoded.error();
  return dispatch(view,
                  CommandCall{command, std::move(*decoded), view.label(), view.window_label()});
}

// Reached only through handle, so the two window commands need a grant like the others. The view
// answers them itself: the application's handler does not see them, and they work when no handler
// is set.
Result<nlohmann::ordered_json> CommandRouter::dispatch(QtWebView& view, const CommandCall& call) {
  if (call.command == kStartDraggingCommand) return view.start_window_move();
  if (call.command == kToggleMaximizeCommand) return view.toggle_window_maximized();
  if (!handler_) return make_error("command " + call.command + " not found");
  return handler_(app_, call);
}

// The page is the QObject parent, so the endpoint is deleted with it and page_ stays valid for the
// endpoint's whole life.
ChannelEndpoint::ChannelEndpoint(QtWebView& view, QWebEnginePage& page, CommandRouter& router)
    : QObject(&page), view_(view), page_(page), router_(router) {}

// The page's address is read from the engine at the moment the call arrives, not taken from the
// scripts. If the page has moved to another origin since the call was sent, the two no longer
// agree and the router refuses it.
QString ChannelEndpoint::invoke(const QString& command, const QString& args,
                                const QString& document_origin) {
  // The size is passed along with the pointer so that a NUL inside the name is kept; without it
  // the name would end there and a different, shorter command would be judged.
  const QByteArray name = command.toUtf8();
  return reply_text(router_.handle(
      view_, std::string(name.constData(), name.size()), args.toStdString(),
      page_.url().toString(QUrl::FullyEncoded).toStdString(), document_origin.toStdString()));
}

void install_channel(QtWebView& view, QWebEnginePage& page, CommandRouter& router) {
  const QString channel_js = web_channel_source();
  // The isolated world's script constructs a QWebChannel, which that source defines. Without it
  // neither script is installed, so pages have no channel object at all.
  if (channel_js.isEmpty()) {
    log(LogLevel::Warn, "shell", "command channel missing: pages cannot call the application");
    return;
  }
  auto* web_channel = new QWebChannel(&page);
  // The name must match the one the isolated world's script looks up in channel.objects.
  web_channel->registerObject(QStringLiteral("shell"), new ChannelEndpoint(view, page, router));
  // The transport object is put into this world only, so the page's own scripts have no direct way
  // to the endpoint and must go through the events.
  page.setWebChannel(web_channel, QWebEngineScript::ApplicationWorld);
  auto& scripts = page.scripts();
  // Joined into one script so that the channel's source has run by the time the code after it uses
  // it.
  scripts.insert(channel_script(QStringLiteral("shell-channel-world"),
                                channel_js + QString::fromUtf8(kWorldScript),
                                QWebEngineScript::ApplicationWorld));
  auto page_side = channel_script(QStringLiteral("shell-channel-page"),
                                  QString::fromUtf8(kPageScript), QWebEngineScript::MainWorld);
  // Frames inside the page get the object too, so that their calls are rejected with a message
  // instead of failing on an undefined name. The isolated world's script stays out of them.
  page_side.setRunsOnSubFrames(true);
  scripts.insert(page_side);
}

}  // namespace shell::qt
