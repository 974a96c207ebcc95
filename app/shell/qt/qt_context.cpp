#include "qt_context.h"

#include <QBuffer>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "qt_engine_args.h"
#include "qt_spelling.h"
#include "shell/api/asset_origin.h"
#include "shell/core/timeline.h"

namespace shell::qt {
namespace {

QByteArray asset_scheme() {
  return QByteArray(kAssetScheme.data(), static_cast<qsizetype>(kAssetScheme.size()));
}

// Answers the asset origin's requests from the application's embedded files.
class AssetSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  explicit AssetSchemeHandler(std::function<std::optional<Asset>(std::string_view)> assets)
      : assets_(std::move(assets)) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QUrl url = job->requestUrl();
    if (url.host() !=
        QString::fromUtf8(kAssetHost.data(), static_cast<qsizetype>(kAssetHost.size()))) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    const auto path = url.path(QUrl::FullyEncoded).toStdString();
    auto asset = assets_ ? assets_(path) : std::nullopt;
    if (!asset) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    // The job owns the body and lets go of it once the engine has read it.
    auto* body = new QBuffer(job);
    body->setData(asset->bytes.data(), static_cast<int>(asset->bytes.size()));
    job->reply(QByteArray::fromStdString(asset->mime_type), body);
  }

 private:
  std::function<std::optional<Asset>(std::string_view)> assets_;
};

}  // namespace

void register_asset_scheme() {
  QWebEngineUrlScheme scheme(asset_scheme());
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // A secure origin of its own, which the site's pages may fetch from with CORS.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QtContext::QtContext(ContextConfig config) : config_(std::move(config)) {}

// The pages go before the profile: the application's windows are gone by now.
QtContext::~QtContext() = default;

QWebEngineProfile* QtContext::profile() {
  if (!profile_) make();
  return profile_.get();
}

void QtContext::set_engine_args(const std::string& browser_args) {
  if (!profile_ && !engine_args_) engine_args_ = browser_args;
}

bool QtContext::join_page_process(qint64 pid) {
  return ++page_processes_[pid] == 1;
}

void QtContext::leave_page_process(qint64 pid) {
  const auto found = page_processes_.find(pid);
  if (found != page_processes_.end() && --found->second == 0) page_processes_.erase(found);
}

void QtContext::make() {
  // What the engine reads once, as it starts with this profile.
  add_engine_switches(engine_args_.value_or(""), mock_capture_devices);
  const auto dictionaries = name_dictionaries_dir(config_.identifier);
  // Without a home folder nothing is kept: the engine's data lives in memory only.
  const bool keep = !config_.data_dir.empty() && !config_.cache_dir.empty();
  profile_ = keep ? std::make_unique<QWebEngineProfile>(QStringLiteral("default"))
                  : std::make_unique<QWebEngineProfile>();
  if (keep) {
    profile_->setPersistentStoragePath(QString::fromStdString(config_.data_dir.string()));
    profile_->setCachePath(QString::fromStdString(config_.cache_dir.string()));
  }
  assets_ = std::make_unique<AssetSchemeHandler>(config_.assets);
  profile_->installUrlSchemeHandler(asset_scheme(), assets_.get());
  notifications_.attach(*profile_);
  start_spell_checking(*profile_, config_.spell_checking_languages, dictionaries);
  note_time("engine context made");
}

}  // namespace shell::qt
