// Updates against the dev site: checks and what they log, and installing a signed per-user
// update, which restarts into the new version, while every broken or hostile download leaves
// the installed version untouched; a system-wide (Debian) install waits for the privileged
// installer and restarts only when it succeeded.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "app_fixture.h"
#include "support/notification_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kArchive = "vesperia-desktop-0.2.0-linux-x86_64.tar.gz";
constexpr auto kPackage = "vesperia-desktop_0.2.0_amd64.deb";

int run(const std::string& command) {
  return std::system(command.c_str());
}

std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

class UpdatesTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    work_ = session().folder() / "updates";
    fs::create_directories(work_);
    for (const char* name : {"good", "other"}) {
      ASSERT_EQ(run("minisign -G -W -f -p " + quoted(work_ / name) + ".pub -s " +
                    quoted(work_ / name) + ".key >/dev/null 2>&1"),
                0)
          << "minisign is needed";
    }
  }

  // The key as the app is configured with it: the key file's text in Base64.
  std::string public_key(const char* name) {
    const auto text = e2e::read_file(work_ / (std::string(name) + ".pub"));
    std::string out;
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
      const unsigned v = (static_cast<unsigned char>(text[i]) << 16) |
                         (static_cast<unsigned char>(text[i + 1]) << 8) |
                         static_cast<unsigned char>(text[i + 2]);
      for (int shift : {18, 12, 6, 0}) out += alphabet[(v >> shift) & 63];
    }
    if (i < text.size()) {
      unsigned v = static_cast<unsigned char>(text[i]) << 16;
      if (i + 1 < text.size()) v |= static_cast<unsigned char>(text[i + 1]) << 8;
      out += alphabet[(v >> 18) & 63];
      out += alphabet[(v >> 12) & 63];
      out += i + 1 < text.size() ? alphabet[(v >> 6) & 63] : '=';
      out += '=';
    }
    return out;
  }

  // A release folder as the release script writes it: a per-user archive whose program reports
  // `version` and, started normally, records that it ran (or, with `runs_the_app`, runs this
  // build of the app, which can then update itself once more); signed with `key`, its manifest
  // naming the download on `origin` (the site's by default).
  fs::path release(const std::string& name, const std::string& version, const char* key,
                   std::string origin = {}, bool runs_the_app = false) {
    if (origin.empty()) origin = session().site_url();
    const auto folder = work_ / name;
    const auto top = work_ / ("stage-" + name) / ("vesperia-desktop-" + version + "-linux-x86_64");
    fs::create_directories(top / "bin");
    fs::create_directories(top / "lib" / VESPERIA_IDENTIFIER);
    std::ofstream(top / "lib" / VESPERIA_IDENTIFIER / "install-kind") << "tar\n";
    const std::string answer_version =
        "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'VESPERIA " + version + "'; exit 0; fi\n";
    if (runs_the_app) {
      fs::copy_file(VESPERIA_BINARY, top / "bin" / "vesperia-app");
      copy_engine_files(top / "lib" / VESPERIA_IDENTIFIER);
      std::ofstream(top / "bin" / "vesperia")
          << answer_version << "exec \"$(dirname \"$0\")/vesperia-app\" \"$@\"\n";
    } else {
      std::ofstream(top / "bin" / "vesperia")
          << answer_version << "echo \"$@\" > \"$HOME/started-" << version << "\"\n";
    }
    fs::permissions(top / "bin" / "vesperia", fs::perms::owner_all);
    const auto archive =
        work_ / ("stage-" + name) / ("vesperia-desktop-" + version + "-linux-x86_64.tar.gz");
    EXPECT_EQ(run("tar -C " + quoted(top.parent_path()) + " -czf " + quoted(archive) + " " +
                  top.filename().string()),
              0);
    const auto script = e2e::default_repo_root() / "scripts" / "sign-release.sh";
    EXPECT_EQ(run(quoted(script) + " --key " + quoted(work_ / (std::string(key) + ".key")) +
                  " --base-url " + origin + "/descargas --out " + quoted(folder) + " " + version +
                  " " + quoted(archive) + " >/dev/null"),
              0);
    return folder;
  }

  // A release folder with a Debian package of `version` (only its header is real: the
  // privileged installer is a stand-in here), signed with `key`.
  fs::path deb_release(const std::string& name, const std::string& version, const char* key) {
    const auto folder = work_ / name;
    const auto stage = work_ / ("stage-" + name);
    fs::create_directories(stage);
    const auto package = stage / ("vesperia-desktop_" + version + "_amd64.deb");
    std::ofstream(package, std::ios::binary)
        << "!<arch>\ndebian-binary   0     0     0     100644  4         `\n2.0\n"
        << "the rest of version " << version << "\n";
    const auto script = e2e::default_repo_root() / "scripts" / "sign-release.sh";
    EXPECT_EQ(run(quoted(script) + " --key " + quoted(work_ / (std::string(key) + ".key")) +
                  " --base-url " + session().site_url() + "/descargas --out " + quoted(folder) +
                  " " + version + " " + quoted(package) + " >/dev/null"),
              0);
    return folder;
  }

  // A system-wide install of this build, laid out as the Debian package lays out /usr, with
  // the privileged helper beside it.
  fs::path install_system_wide() {
    const auto root = session().folder() / "usr";
    const auto lib = install_program(root, "deb");
    fs::copy_file(VESPERIA_INSTALL_HELPER, lib / "vesperia-install-update");
    return root;
  }

  // What the build's engine reads from the program's lib folder, into `lib`, as the packages lay
  // it out: the WebKitGTK build's module for its page processes, the Qt WebEngine build's
  // converted Spanish dictionaries.
  static void copy_engine_files(const fs::path& lib) {
    const auto built = fs::path(VESPERIA_BINARY).parent_path();
    for (const char* folder : {"webext", "qtwebengine_dictionaries"}) {
      if (fs::is_directory(built / folder)) {
        fs::copy(built / folder, lib / folder, fs::copy_options::recursive);
      }
    }
  }

  // This build's program and its engine module under `top` (bin/, lib/<identifier>/), marked
  // with the install kind; returns the lib folder.
  static fs::path install_program(const fs::path& top, const char* kind) {
    const auto lib = top / "lib" / VESPERIA_IDENTIFIER;
    fs::create_directories(top / "bin");
    fs::create_directories(lib);
    fs::copy_file(VESPERIA_BINARY, top / "bin" / "vesperia");
    copy_engine_files(lib);
    std::ofstream(lib / "install-kind") << kind << "\n";
    return lib;
  }

  // Stands in for pkexec and the helper it runs: records its arguments and the package it is
  // given, then does what $HOME/installer-mode says: "ok" installs a new program (which records
  // that it was started) over the old one, "fail" fails as apt-get would, "cancel" is a
  // dismissed password dialog, "wait" a password dialog the user leaves open.
  fs::path privileged_stand_in(const fs::path& root) {
    const auto path = work_ / "pkexec-stand-in";
    std::ofstream(path)
        << "#!/bin/sh\n"
           "printf '%s\\n' \"$@\" > \"$HOME/installer-args\"\n"
           "cat > \"$HOME/installer-input\"\n"
           "case $(cat \"$HOME/installer-mode\") in\n"
           "  cancel) exit 126 ;;\n"
           "  wait) exec sleep 60 ;;\n"
           "  fail) echo 'E: Sub-process /usr/bin/dpkg returned an error code (1)'; "
           "exit 1 ;;\n"
           "esac\n"
           "new="
        << quoted(root / "bin" / "vesperia.new")
        << "\n"
           "printf '#!/bin/sh\\necho \"$@\" > \"$HOME/started-0.2.0\"\\n' > \"$new\"\n"
           "chmod 755 \"$new\"\n"
           "mv \"$new\" "
        << quoted(root / "bin" / "vesperia") << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  void offer(const nlohmann::json& release) {
    ASSERT_EQ(e2e::http_post_json(session().site_url() + "/__dev/descargas", release.dump()).status,
              200);
  }

  // A per-user install of this build as version 0.1.1, as the archive's installer leaves it.
  fs::path install_per_user() {
    const auto root = session().data_home() / VESPERIA_IDENTIFIER;
    install_program(root / "versions" / "0.1.1", "tar");
    fs::create_directory_symlink("versions/0.1.1", root / "current");
    return root;
  }

  // How often the log holds `text` so far.
  int log_count(const std::string& text) {
    const auto log_text = log();
    int count = 0;
    for (auto at = log_text.find(text); at != std::string::npos; at = log_text.find(text, at + 1)) {
      ++count;
    }
    return count;
  }
  bool wait_log_count(const std::string& text, int count) {
    return e2e::wait_until([&] { return log_count(text) >= count; }, e2e::kStartTimeout);
  }
  // The last log line holding `text`.
  std::string last_line(const std::string& text) {
    std::istringstream lines(log());
    std::string found;
    for (std::string line; std::getline(lines, line);) {
      if (line.find(text) != std::string::npos) found = line;
    }
    return found;
  }

  // Stands in for a click on the update button: a second launch hands it to the running app.
  void click_update() {
    auto second = launch({"--test-update-action"});
    ASSERT_EQ(second.wait_exit(30s), 0);
  }

  e2e::Environment env_with_key(const char* key) {
    return {{"VESPERIA_TEST_UPDATER_PUBLIC_KEY", public_key(key)},
            {"VESPERIA_TEST_UPDATE_DELAY_MS", "3600000"}};
  }

  // Starts the program of the system-wide install at `root`, with the stand-in for pkexec, and
  // waits until it is ready.
  e2e::Process start_system_wide(const fs::path& root) {
    auto env = env_with_key("good");
    env["VESPERIA_TEST_PRIVILEGED_RUNNER"] = privileged_stand_in(root).string();
    auto started = e2e::Process::start(session(), {(root / "bin" / "vesperia").string()}, env);
    if (!started) throw std::runtime_error("the app did not start: " + started.error());
    const bool ready = e2e::wait_for_file_line(paths().log_file, std::regex(R"(\] ready \d+ ms)"),
                                               e2e::kStartTimeout)
                           .has_value();
    if (!ready) throw std::runtime_error("the app never got ready: " + started->stderr_text());
    return std::move(*started);
  }

  int manifest_requests() {
    int count = 0;
    for (const auto& request : e2e::site_requests(session())) {
      if (request.path == "/descargas/latest.json") ++count;
    }
    return count;
  }

  fs::path work_;
};

TEST_F(UpdatesTest, ChecksOfferOnlyNewerVersionsFromTheSiteItself) {
  auto app = launch({}, env_with_key("good"));
  ASSERT_TRUE(e2e::wait_for_file_line(paths().log_file, std::regex(R"(\] ready \d+ ms)"),
                                      e2e::kStartTimeout))
      << app.stderr_text();
  const std::string nothing = "no version newer than 0.1.1 is offered";
  const std::string failed = "update check failed: ";

  // The site offers this version: nothing to do.
  click_update();
  ASSERT_TRUE(wait_log_count(nothing, 1)) << log();
  // Nothing offered at all (204).
  offer({{"nothing", true}});
  click_update();
  ASSERT_TRUE(wait_log_count(nothing, 2)) << log();
  // An older version.
  offer({{"folder", release("older", "0.1.0", "good").string()}});
  click_update();
  ASSERT_TRUE(wait_log_count(nothing, 3)) << log();
  // Offline.
  answer({{"path", "/descargas/latest.json"}, {"drop", true}});
  click_update();
  ASSERT_TRUE(wait_log_count(failed, 1)) << log();
  answer({{"path", "/descargas/latest.json"}});
  // A manifest redirected to another host over plain http.
  answer({{"path", "/descargas/latest.json"},
          {"redirect", "http://127.0.0.2:" + std::to_string(VESPERIA_DEVSITE_PORT) +
                           "/descargas/latest.json"}});
  click_update();
  ASSERT_TRUE(wait_log_count(failed, 2)) << log();
  EXPECT_NE(last_line(failed).find("refused a redirect to http://127.0.0.2:"), std::string::npos);
  answer({{"path", "/descargas/latest.json"}});

  // None of this offered anything, and nothing was downloaded.
  EXPECT_EQ(log_count("is available"), 0) << log();
  for (const auto& request : e2e::site_requests(session())) {
    EXPECT_FALSE(request.path.ends_with(".tar.gz")) << request.path;
  }
  EXPECT_TRUE(app.running());
}

TEST_F(UpdatesTest, WithoutAKeyNothingIsFetched) {
  auto app = launch({}, {{"VESPERIA_TEST_UPDATE_DELAY_MS", "0"}});
  ASSERT_TRUE(e2e::wait_for_file_line(
      paths().log_file,
      std::regex(R"(\]\[INFO\]\[vesperia_desktop_lib::updates\] updater: no public key in )"
                 R"(app\.config\.json, automatic checks are off$)"),
      e2e::kStartTimeout))
      << log();
  click_update();
  click_update();
  std::this_thread::sleep_for(2s);  // what a wrongly made check would need to reach the site
  EXPECT_EQ(manifest_requests(), 0);
  EXPECT_EQ(log_count("update check failed"), 0);
}

TEST_F(UpdatesTest, APerUserInstallUpdatesItselfOnlyWithAnIntactSignedArchive) {
  const auto root = install_per_user();
  // Installers may be served from another host than the manifest: the signature decides.
  const auto foreign_origin = "http://127.0.0.2:" + std::to_string(VESPERIA_DEVSITE_PORT);
  const auto good = release("good", "0.2.0", "good");
  const auto foreign_good = release("foreign-good", "0.2.0", "good", foreign_origin);
  const auto foreign_other_key = release("foreign-other", "0.2.0", "other", foreign_origin);
  const auto other_key = release("other", "0.2.0", "other");
  // The archive again under another name, for a redirect to end on (the site redirects by path,
  // whatever the host).
  const std::string mirror = std::string("mirror-") + kArchive;
  fs::copy_file(good / kArchive, good / mirror);
  const auto current = root / "current" / "bin" / "vesperia";
  auto app_started = e2e::Process::start(session(), {current.string()}, env_with_key("good"));
  ASSERT_TRUE(app_started) << app_started.error();
  auto app = std::move(*app_started);
  ASSERT_TRUE(e2e::wait_for_file_line(paths().log_file, std::regex(R"(\] ready \d+ ms)"),
                                      e2e::kStartTimeout))
      << app.stderr_text();

  const std::string available = "version 0.2.0 is available";
  const std::string not_installed = "update not installed: ";
  const std::string download = std::string("/descargas/") + kArchive;
  const auto site = session().site_url();
  struct Case {
    const char* what;
    nlohmann::json release;
    nlohmann::json answer;  // how the download is answered instead; null for none
    const char* reason;
  };
  const Case cases[] = {
      {"tampered",
       {{"folder", good.string()}, {"tamper", {kArchive}}},
       nullptr,
       "signature verification failed"},
      {"wrong key", {{"folder", other_key.string()}}, nullptr, "different key"},
      {"404",
       {{"folder", good.string()}},
       {{"path", download}, {"status", 404}},
       "Download request failed with status: 404"},
      {"cut", {{"folder", good.string()}, {"cut", {kArchive}}}, nullptr, "download failed: "},
      {"on another origin, wrong key",
       {{"folder", foreign_other_key.string()}},
       nullptr,
       "different key"},
      {"redirected to another origin, tampered",
       {{"folder", good.string()}, {"tamper", {mirror}}},
       {{"path", download}, {"redirect", foreign_origin + "/descargas/" + mirror}},
       "signature verification failed"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ++round;
    offer(c.release);
    if (!c.answer.is_null()) answer(c.answer);
    click_update();  // nothing pending: a check, which finds 0.2.0
    ASSERT_TRUE(wait_log_count(available, round)) << log();
    click_update();  // installs it
    ASSERT_TRUE(wait_log_count(not_installed, round)) << log();
    EXPECT_NE(last_line(not_installed).find(c.reason), std::string::npos)
        << last_line(not_installed);
    if (!c.answer.is_null()) answer({{"path", c.answer["path"]}});
    // The running version is untouched.
    EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.1.1");
    std::vector<std::string> versions;
    for (const auto& entry : fs::directory_iterator(root / "versions")) {
      versions.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(versions, std::vector<std::string>{"0.1.1"});
    EXPECT_TRUE(app.running());
  }
  EXPECT_FALSE(fs::exists(session().home() / "started-0.2.0"));

  // What a killed installation left (its work folder, its half-made switch) goes with the next.
  fs::create_directory(root / "versions" / ".incoming-killed");
  fs::create_directory_symlink("versions/0.1.1", root / "current.new-killed");

  // The intact archive, slowly served from another origin: installed, switched to, and restarted
  // into.
  offer({{"folder", foreign_good.string()}, {"chunkDelayMs", 300}});
  click_update();
  ASSERT_TRUE(wait_log_count(available, round + 1)) << log();
  click_update();
  ASSERT_TRUE(e2e::wait_until([&] { return fs::exists(session().home() / "started-0.2.0"); },
                              e2e::kStartTimeout))
      << log() << app.stderr_text();
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.2.0");
  EXPECT_TRUE(fs::exists(root / "versions" / "0.1.1" / "bin" / "vesperia"));  // kept for a rollback
  EXPECT_FALSE(fs::exists(root / "versions" / ".incoming-killed"));
  EXPECT_FALSE(fs::is_symlink(root / "current.new-killed"));
  EXPECT_EQ(e2e::read_file(root / "current" / "lib" / VESPERIA_IDENTIFIER / "install-kind"),
            "tar\n");
  EXPECT_EQ(log_count(not_installed), round);
  // The new program replaced the old one in the same process.
  EXPECT_TRUE(app.wait_exit(30s));
}

TEST_F(UpdatesTest, ASystemWideInstallRestartsOnlyOnceThePrivilegedInstallerSucceeded) {
  auto notices = e2e::NotificationServer::start(session().dbus_address());
  ASSERT_TRUE(notices) << notices.error();
  const auto root = install_system_wide();
  const auto release_folder = deb_release("deb", "0.2.0", "good");
  auto app = start_system_wide(root);
  offer({{"folder", release_folder.string()}});
  const auto home = session().home();
  const auto failure_notices = [&] {
    int count = 0;
    for (const auto& notice : (*notices)->received()) {
      if (notice.summary == "No se ha podido actualizar") ++count;
    }
    return count;
  };

  const std::string not_installed = "update not installed: ";
  struct Case {
    const char* mode;
    const char* reason;
  };
  const Case cases[] = {
      {"cancel", "the administrator's consent was not given"},
      {"fail",
       "the installer helper failed with exit code 1: E: Sub-process /usr/bin/dpkg returned an "
       "error code (1)"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ++round;
    std::ofstream(home / "installer-mode") << c.mode << "\n";
    click_update();  // a check, which finds 0.2.0
    ASSERT_TRUE(wait_log_count("version 0.2.0 is available", round)) << log();
    click_update();  // installs it
    ASSERT_TRUE(wait_log_count(not_installed, round)) << log();
    EXPECT_NE(last_line(not_installed).find(c.reason), std::string::npos)
        << last_line(not_installed);
    // Still running, says so, and leaves no package behind.
    EXPECT_TRUE(e2e::wait_until([&] { return failure_notices() == round; }, 10s));
    EXPECT_TRUE(app.running());
    EXPECT_FALSE(fs::exists(session().cache_home() / VESPERIA_IDENTIFIER / "updates"));
  }

  // The installer succeeds: the app restarts into the program it installed.
  std::ofstream(home / "installer-mode") << "ok\n";
  click_update();
  ASSERT_TRUE(wait_log_count("version 0.2.0 is available", round + 1)) << log();
  click_update();
  ASSERT_TRUE(
      e2e::wait_until([&] { return fs::exists(home / "started-0.2.0"); }, e2e::kStartTimeout))
      << log() << app.stderr_text();
  EXPECT_TRUE(app.wait_exit(30s));
  EXPECT_NE(log().find("restarting into " + (root / "bin" / "vesperia").string()),
            std::string::npos)
      << log();
  EXPECT_EQ(failure_notices(), round);
  // The helper got the verified package on its standard input and the signature the manifest
  // gave, never a path it would have to trust.
  EXPECT_EQ(e2e::read_file(home / "installer-input"), e2e::read_file(release_folder / kPackage));
  const auto manifest = nlohmann::json::parse(e2e::read_file(release_folder / "latest.json"));
  EXPECT_EQ(e2e::read_file(home / "installer-args"),
            (root / "lib" / VESPERIA_IDENTIFIER / "vesperia-install-update").string() + "\n" +
                manifest["platforms"]["linux-x86_64-deb"]["signature"].get<std::string>() + "\n");
}

TEST_F(UpdatesTest, APasswordDialogLeftOpenDoesNotHoldUpQuitting) {
  const auto registrations = session().folder() / "tray";
  auto watcher = start_tray_watcher(registrations);
  auto app = start_system_wide(install_system_wide());
  offer({{"folder", deb_release("deb", "0.2.0", "good").string()}});
  std::ofstream(session().home() / "installer-mode") << "wait\n";
  click_update();
  ASSERT_TRUE(wait_log_count("version 0.2.0 is available", 1)) << log();
  click_update();
  ASSERT_TRUE(wait_log_count("handing version 0.2.0 to ", 1)) << log();

  std::string item;
  ASSERT_TRUE(e2e::wait_until(
      [&] {
        std::istringstream lines(e2e::read_file(registrations));
        std::getline(lines, item);  // "ready"
        return static_cast<bool>(std::getline(lines, item));
      },
      e2e::kStartTimeout));
  auto quit = e2e::Process::start(session(), {SNI_HELPER, "menu", item, "Salir de VESPERIA"});
  ASSERT_TRUE(quit) << quit.error();
  EXPECT_EQ(quit->wait_exit(20s), 0);
  EXPECT_EQ(app.wait_exit(15s), 0) << log();
  EXPECT_FALSE(fs::exists(session().home() / "started-0.2.0"));
}

// The autostart entry an earlier build wrote names the running version's folder, which the second
// update deletes. Start-up points it at the install's `current` link, which every update moves:
// after two updates, the session's start at login starts the newest version.
TEST_F(UpdatesTest, AnAutostartEntryOutlivesTwoUpdatesAndStartsTheNewestVersion) {
  const auto root = install_per_user();
  const auto entry = session().config_home() / "autostart" / "VESPERIA.desktop";
  fs::create_directories(entry.parent_path());
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=VESPERIA\nExec="
                       << (root / "versions" / "0.1.1" / "bin" / "vesperia").string()
                       << " --minimized\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  const auto second = release("second", "0.2.0", "good", {}, true);
  const auto third = release("third", "0.3.0", "good");
  const auto launcher = root / "current" / "bin" / "vesperia";
  auto app_started = e2e::Process::start(session(), {launcher.string()}, env_with_key("good"));
  ASSERT_TRUE(app_started) << app_started.error();
  auto app = std::move(*app_started);
  ASSERT_TRUE(wait_log_count("] ready ", 1)) << app.stderr_text();
  const auto exec = "\nExec=" + launcher.string() + " --minimized\n";
  EXPECT_NE(e2e::read_file(entry).find(exec), std::string::npos) << e2e::read_file(entry);
  EXPECT_EQ(log_count("[INFO][shell] autostart entry now starts " + launcher.string()), 1) << log();

  // 0.2.0, this build again, restarts into it and updates itself to 0.3.0.
  offer({{"folder", second.string()}});
  click_update();
  ASSERT_TRUE(wait_log_count("version 0.2.0 is available", 1)) << log();
  click_update();
  ASSERT_TRUE(wait_log_count("] ready ", 2)) << log() << app.stderr_text();
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.2.0");
  // The installed version found what its engine reads beside it, before and after the update.
  for (const char* missing : {"command channel missing", "spell checking off"}) {
    EXPECT_EQ(log_count(missing), 0) << log();
  }
  offer({{"folder", third.string()}});
  click_update();
  ASSERT_TRUE(wait_log_count("version 0.3.0 is available", 1)) << log();
  click_update();
  const auto started = session().home() / "started-0.3.0";
  ASSERT_TRUE(e2e::wait_until([&] { return fs::exists(started); }, e2e::kStartTimeout))
      << log() << app.stderr_text();
  EXPECT_TRUE(app.wait_exit(30s));
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.3.0");
  EXPECT_FALSE(fs::exists(root / "versions" / "0.1.1"));
  EXPECT_NE(e2e::read_file(entry).find(exec), std::string::npos) << e2e::read_file(entry);
  EXPECT_EQ(log_count("autostart entry now starts"), 1) << log();

  // What the session does at login.
  fs::remove(started);
  auto login = e2e::Process::start(session(), {"gio", "launch", entry.string()});
  ASSERT_TRUE(login) << login.error();
  EXPECT_EQ(login->wait_exit(30s), 0) << login->stderr_text();
  ASSERT_TRUE(e2e::wait_until([&] { return fs::exists(started); }, 30s));
  EXPECT_EQ(e2e::read_file(started), "--minimized\n");
}

}  // namespace
