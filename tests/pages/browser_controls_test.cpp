// The shell's web view as the application sets up the site view, in the real engine: its context
// menu (the user's entries, the application's link entry, none of the engine's internals) and the
// spell checking of editable fields. The pointer is the X server's, through XTest.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/support/x11.h"
#include "page_host.h"
#include "shell/gtk/gtk_webview.h"
#include "shell/gtk/web_context.h"
#include "shell/linux/main_thread.h"

namespace pages {
namespace {

using shell::gtk::GObjectPtr;

constexpr const char* kForeignLink = "http://127.0.0.2:9/ajena?token=secreto";

// A field of the site in Spanish and a link, each at a known place; the page counts the
// context-menu events it gets (a right click the engine handled).
std::string page_html() {
  return std::string(R"(<!doctype html><html lang="es"><meta charset="utf-8">
<style>body { margin: 0; font: 32px sans-serif; }
#campo { position: absolute; left: 20px; top: 20px; width: 700px; height: 60px; }
#enlace { position: absolute; left: 20px; top: 200px; }</style>
<div id="campo" contenteditable="true" spellcheck="true"></div>
<a id="enlace" href=")") +
         kForeignLink + R"(">Un enlace</a>
<script>window.menus = 0; addEventListener("contextmenu", () => { window.menus += 1; });</script>)";
}

struct MenuEntry {
  WebKitContextMenuAction action;
  std::string label;
  GObjectPtr<GAction> action_object;  // to activate it as a click on it would
};
using Menu = std::vector<MenuEntry>;

bool has(const Menu& menu, WebKitContextMenuAction action) {
  return std::ranges::any_of(menu, [&](const auto& entry) { return entry.action == action; });
}

std::vector<std::string> labels(const Menu& menu, WebKitContextMenuAction action) {
  std::vector<std::string> found;
  for (const auto& entry : menu) {
    if (entry.action == action) found.push_back(entry.label);
  }
  return found;
}

shell::gtk::WebContextConfig spelling_in_spanish() {
  shell::gtk::WebContextConfig config;
  config.spell_checking_languages = {"es_ES"};
  return config;
}

// A window of its own at the screen's corner holding the shell's web view, on an engine context
// of its own that checks spelling in Spanish.
class ShellPage {
 public:
  explicit ShellPage(shell::WebViewConfig config) : context_(spelling_in_spanish()) {
    shell::gtk::mark_main_thread();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 400);
    gtk_window_move(GTK_WINDOW(window_), 0, 0);
    auto* layout = gtk_layout_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(window_), layout);
    const shell::gtk::GCharPtr escaped(g_uri_escape_string(page_html().c_str(), nullptr, FALSE));
    config.url = std::string("data:text/html;charset=utf-8,") + escaped.get();
    auto created = shell::gtk::GtkShellWebView::create(std::move(config), "main", context_,
                                                       GTK_LAYOUT(layout));
    if (!created) return;
    view_ = *created;
    view_->place({0, 0, 800, 400});
    (void)view_->show();
    g_signal_connect(view_->widget(), "context-menu", G_CALLBACK(record_menu), this);
    gtk_widget_show_all(window_);
  }
  ShellPage(const ShellPage&) = delete;
  ShellPage& operator=(const ShellPage&) = delete;
  ~ShellPage() {
    view_.reset();
    gtk_widget_destroy(window_);
  }

  bool ready() {
    return view_ && run_until([&] {
             const auto loaded = evaluate(view_->widget(), "window.menus === 0");
             return loaded && *loaded == true;
           });
  }

  nlohmann::json eval(const std::string& script) {
    auto value = evaluate(view_->widget(), script);
    EXPECT_TRUE(value) << script << ": " << (value ? "" : value.error());
    return value ? *value : nlohmann::json();
  }

  // Right-clicks the point of the page; the menu the engine would show, or none.
  std::optional<Menu> right_click(int x, int y) {
    if (!display_) {
      auto opened = e2e::Display::open(Host::current().session());
      if (!opened) {
        ADD_FAILURE() << opened.error();
        return std::nullopt;
      }
      display_.emplace(std::move(*opened));
    }
    const int before = eval("window.menus").get<int>();
    menu_.reset();
    const auto xid = x11_window_id(window_);
    EXPECT_TRUE(display_->click(xid, x, y, 3));
    EXPECT_TRUE(run_until([&] { return eval("window.menus").get<int>() > before; }));
    // The page had the event; the menu, if any, comes right after it.
    run_until([&] { return menu_.has_value(); }, 2s);
    return std::move(menu_);
  }

  // The centre of a word of the field, in the page.
  std::pair<int, int> word_centre(const std::string& word) {
    const auto point = eval(R"((() => {
      const text = document.getElementById("campo").firstChild;
      const range = document.createRange();
      const at = text.data.indexOf()" +
                            nlohmann::json(word).dump() + R"();
      range.setStart(text, at);
      range.setEnd(text, at + )" +
                            std::to_string(word.size()) + R"();
      const box = range.getBoundingClientRect();
      return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];
    })())");
    return {point[0].get<int>(), point[1].get<int>()};
  }

 private:
  // Keeps the menu and shows none: a shown menu would hold the pointer.
  static gboolean record_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                              WebKitHitTestResult*, gpointer data) {
    auto* self = static_cast<ShellPage*>(data);
    Menu entries;
    for (GList* link = webkit_context_menu_get_items(menu); link; link = link->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(link->data);
      if (webkit_context_menu_item_is_separator(item)) continue;
      std::string label;
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      if (auto* action = webkit_context_menu_item_get_action(item)) {
        if (const char* text = gtk_action_get_label(action)) label = text;
      }
      G_GNUC_END_IGNORE_DEPRECATIONS
      entries.push_back({webkit_context_menu_item_get_stock_action(item), label,
                         shell::gtk::retain(webkit_context_menu_item_get_gaction(item))});
    }
    self->menu_ = std::move(entries);
    return TRUE;
  }

  shell::gtk::WebContext context_;
  GtkWidget* window_ = nullptr;
  std::shared_ptr<shell::gtk::GtkShellWebView> view_;
  std::optional<Menu> menu_;
  std::optional<e2e::Display> display_;  // the pointer's connection to the X server
};

shell::WebViewConfig site_view(bool developer_tools, std::vector<std::string>* opened) {
  shell::WebViewConfig config;
  config.label = "site";
  config.context_menu.enabled = true;
  config.context_menu.open_link_label = "Abrir enlace en el navegador";
  config.context_menu.on_open_link = [opened](shell::WebView&, const std::string& url) {
    opened->push_back(url);
  };
  config.developer_tools = developer_tools;
  return config;
}

TEST(SiteContextMenu, OffersTheUsersEntriesAndTheInspectorOnlyWithDeveloperTools) {
  for (const bool developer_tools : {false, true}) {
    SCOPED_TRACE(developer_tools ? "developer tools" : "release");
    std::vector<std::string> opened;
    ShellPage page(site_view(developer_tools, &opened));
    ASSERT_TRUE(page.ready());

    auto menu = page.right_click(40, 220);  // the link
    ASSERT_TRUE(menu);
    ASSERT_FALSE(menu->empty());
    EXPECT_EQ(menu->front().action, WEBKIT_CONTEXT_MENU_ACTION_CUSTOM);
    EXPECT_TRUE(has(*menu, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD));
    for (const auto engine_window :
         {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
          WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK}) {
      EXPECT_FALSE(has(*menu, engine_window)) << engine_window;
    }
    EXPECT_EQ(has(*menu, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT), developer_tools);
    // The link entry hands the link to the application, which opens no engine window.
    g_action_activate(menu->front().action_object.get(), nullptr);
    EXPECT_EQ(opened, std::vector<std::string>{kForeignLink});

    menu = page.right_click(400, 40);  // the empty field
    ASSERT_TRUE(menu);
    EXPECT_TRUE(has(*menu, WEBKIT_CONTEXT_MENU_ACTION_PASTE));
    EXPECT_EQ(has(*menu, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT), developer_tools);

    // The page's background: the engine offers only back, forward, stop and reload there.
    menu = page.right_click(400, 350);
    if (developer_tools) {
      ASSERT_TRUE(menu);
      EXPECT_EQ(menu->size(), 1u);
    } else {
      EXPECT_FALSE(menu);
    }
  }
}

TEST(SiteContextMenu, AViewThatDoesNotAskForItHasNone) {
  shell::WebViewConfig titlebar;
  titlebar.label = "titlebar";
  ShellPage page(std::move(titlebar));
  ASSERT_TRUE(page.ready());
  EXPECT_FALSE(page.right_click(40, 220));
  EXPECT_FALSE(page.right_click(400, 40));
}

TEST(SpellChecking, AMisspeltSpanishWordIsMarkedWithSpanishSuggestions) {
  std::vector<std::string> opened;
  ShellPage page(site_view(false, &opened));
  ASSERT_TRUE(page.ready());
  // Typed a word at a time: the engine checks each word as the space after it ends it.
  page.eval(R"(document.getElementById("campo").focus();
               for (const word of ["La ", "cancion ", "de ", "mañana "]) {
                 document.execCommand("insertText", false, word);
               })");

  const auto [x, y] = page.word_centre("cancion");
  auto menu = page.right_click(x, y);
  ASSERT_TRUE(menu);
  const auto guesses = labels(*menu, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS);
  EXPECT_NE(std::ranges::find(guesses, "canción"), guesses.end())
      << testing::PrintToString(guesses);
  EXPECT_TRUE(has(*menu, WEBKIT_CONTEXT_MENU_ACTION_CUT));  // the word the click selected

  // A word the Spanish dictionary knows is not marked.
  const auto [x2, y2] = page.word_centre("mañana");
  menu = page.right_click(x2, y2);
  ASSERT_TRUE(menu);
  EXPECT_FALSE(has(*menu, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS));
  EXPECT_FALSE(has(*menu, WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND));
}

}  // namespace
}  // namespace pages
