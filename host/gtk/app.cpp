#include "app.hpp"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "asset_scheme.hpp"
#include "asset_table.hpp"
#include "bridge.hpp"
#include "bridge_protocol.hpp"
#include "command_set.hpp"
#include "data_files.hpp"
#include "deck_media.hpp"
#include "embedded_assets.hpp"
#include "file_dialogs.hpp"
#include "gobject_ptr.hpp"
#include "host_config.hpp"
#include "menu.hpp"
#include "process_runner.hpp"
#include "speech.hpp"
#include "startup.hpp"
#include "window_icon.hpp"
#include "window_state.hpp"

#ifndef VOCANTO_WITH_AUTOMATION
#define VOCANTO_WITH_AUTOMATION 0
#endif

namespace vocanto::gtk {
namespace {

constexpr int kStartFailed = 101;

// espeak-ng run as a child process, for own cards; the synthesiser shares the life of its runner.
std::shared_ptr<SpeechSynthesiser> make_speech() {
  struct Speech {
    SpawnProcessRunner runner;
    SpeechSynthesiser synthesiser{runner, compiled_in_pronunciations()};
  };
  auto speech = std::make_shared<Speech>();
  return std::shared_ptr<SpeechSynthesiser>(speech, &speech->synthesiser);
}

struct Context {
  HostConfig config;
  AssetTable assets;
};

// What the command line may ask of the automation build; the released app takes no options.
struct AutomationOptions {
  bool enabled = false;
  std::string dialog_answer_file;  // where a test answers the file dialogs; empty: real dialogs
};

// After the last move or resize the window state is written this much later, so that dragging a
// window's edge writes the file once rather than at every step.
constexpr guint kWindowStateSaveDelayMs = 500;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The running application: its window, web view and the command set that serves the page.
class Application final : public WindowPort, public MenuPort {
 public:
  Application(Context context, const AutomationOptions& automation)
      : config_(std::move(context.config)),
        assets_(std::move(context.assets)),
        automation_(automation.enabled),
        user_dirs_(UserDirectories::from_process()),
        data_files_([this] { return data_directory(user_dirs_, config_.identifier); }),
        file_dialogs_(make_file_dialogs(automation)),
        commands_(config_, dependencies()),
        speech_(make_speech()),
        window_state_file_(
            state_directory(environment("XDG_STATE_HOME"), user_dirs_.home, config_.identifier)) {}

  ~Application() override {
    if (save_source_) g_source_remove(save_source_);
    if (close_timeout_) g_source_remove(close_timeout_);
  }

  int run(char* program) {
    // The program name becomes the window's WM_CLASS (and its app id under Wayland); naming it
    // after the application id lets desktops group the window with com.vocanto.desktop.desktop.
    g_set_prgname(config_.identifier.c_str());
    app_ = adopt(gtk_application_new(config_.identifier.c_str(), G_APPLICATION_NON_UNIQUE));
    g_signal_connect(app_.get(), "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<Application*>(self)->on_startup();
                     }),
                     this);
    g_signal_connect(app_.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<Application*>(self)->on_activate();
                     }),
                     this);
    // The app takes no command-line options: GApplication sees the program name only.
    char* arguments[] = {program, nullptr};
    const int status = g_application_run(G_APPLICATION(app_.get()), 1, arguments);
    // Quit from the menu ends the loop with the window still open.
    save_window_state_now();
    return status;
  }

  void show_menu_texts(const MenuTexts& texts) override {
    if (menu_) menu_->show_menu_texts(texts);
  }

  std::optional<std::string> resize_window(std::string_view label, std::uint32_t width,
                                           std::uint32_t height) override {
    const auto found = windows_.find(std::string(label));
    if (found == windows_.end()) return "no main window";
    GtkWindow* window = found->second;
    // The request is in physical pixels; GTK sizes windows in logical ones.
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
    const int logical_width = static_cast<int>(width / scale),
              logical_height = static_cast<int>(height / scale);
    if (logical_width < 1 || logical_height < 1) return "resize: the size must be at least one pixel";
    gtk_window_resize(window, logical_width, logical_height);
    return std::nullopt;
  }

 private:
  CommandDependencies dependencies() {
    CommandDependencies deps(data_files_, this);
    deps.menu = this;
    deps.file_dialogs = file_dialogs_.get();
    deps.folder_dialog = file_dialogs_.get();
    // The chosen sync folder is kept with the window's state: it belongs to this machine and is
    // never part of a backup or of a copied data folder.
    const auto state = state_directory(environment("XDG_STATE_HOME"), user_dirs_.home, config_.identifier);
    if (state) {
      deps.sync = std::make_shared<const SyncFolder>(
          SyncFolder::Places{[this] { return data_directory(user_dirs_, config_.identifier); },
                             *state / "sync.json",
                             "/etc/machine-id",
                             {}});
    }
    deps.data_directory = [dirs = user_dirs_, identifier = config_.identifier] {
      return data_directory(dirs, identifier);
    };
    return deps;
  }

  void on_startup() { menu_.emplace(app_.get(), config_); }

  std::unique_ptr<DesktopDialogs> make_file_dialogs([[maybe_unused]] const AutomationOptions& automation) {
#if VOCANTO_WITH_AUTOMATION
    if (!automation.dialog_answer_file.empty()) return scripted_file_dialogs(automation.dialog_answer_file);
#endif
    return std::make_unique<NativeFileDialogs>([this]() -> GtkWindow* {
      const auto found = windows_.find(config_.main_window.label);
      return found == windows_.end() ? nullptr : found->second;
    });
  }

  void on_activate() {
    if (view_) return;
    create_web_context();
    create_main_window();
  }

  void create_web_context() {
    // A change of several documents that a crash interrupted is completed or undone before the
    // page can read anything; the page asks what was done through take_store_recovery_notice.
    data_files_.recover();
    // Web Storage lives under the data directory so that it survives restarts.
    const auto data_dir = data_directory(user_dirs_, config_.identifier);
    // What an import or a restore of recordings left behind when the app was killed midway.
    if (data_dir) remove_abandoned_media_folders(*data_dir);
    const std::string cache_dir =
        (std::filesystem::path(g_get_user_cache_dir()) / config_.identifier).string();
    WebKitWebsiteDataManager* manager =
        data_dir ? webkit_website_data_manager_new("base-data-directory", (*data_dir / "webview").c_str(),
                                                   "base-cache-directory", cache_dir.c_str(), nullptr)
                 : webkit_website_data_manager_new_ephemeral();
    context_ = adopt(webkit_web_context_new_with_website_data_manager(manager));
    g_object_unref(manager);
    register_asset_scheme(
        context_.get(), assets_, speech_,
        [this](WebKitURISchemeRequest* request) { answer_posted_request(request, commands_, executor_); },
        [dirs = user_dirs_, identifier = config_.identifier] { return data_directory(dirs, identifier); });

    if (automation_) {
      webkit_web_context_set_automation_allowed(context_.get(), TRUE);
      g_signal_connect(context_.get(), "automation-started",
                       G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                         static_cast<Application*>(self)->on_automation_started(session);
                       }),
                       this);
    }
  }

  void create_main_window() {
    const WindowConfig& settings = config_.main_window;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const AssetTable::Entry* client = assets_.find(kBridgeClientAsset);
    install_bridge(content, commands_, executor_, client ? assets_.decompress(*client) : std::string(),
                   settings.label);
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                         "user-content-manager", content, "website-policies", policies,
                                         "is-controlled-by-automation", gboolean(automation_), nullptr));
    g_object_unref(policies);
    g_object_unref(content);

    WebKitSettings* web_settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_write_console_messages_to_stdout(web_settings, FALSE);
    webkit_settings_set_media_playback_requires_user_gesture(web_settings, FALSE);
    webkit_settings_set_enable_developer_extras(web_settings, automation_);

    GtkWidget* window = gtk_application_window_new(app_.get());
    gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
    set_icon(GTK_WINDOW(window));
    restore_window_state(GTK_WINDOW(window));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
    install_window_actions(GTK_APPLICATION_WINDOW(window), view_);
    windows_[settings.label] = GTK_WINDOW(window);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* destroyed, gpointer self) {
                       static_cast<Application*>(self)->forget_window(destroyed);
                     }),
                     this);
    g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget* moved, GdkEvent*, gpointer self) {
                       static_cast<Application*>(self)->note_window_geometry(GTK_WINDOW(moved));
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget* changed, GdkEventWindowState* event, gpointer self) {
                       static_cast<Application*>(self)->note_window_mode(GTK_WINDOW(changed), event);
                       return FALSE;
                     }),
                     this);
    // Closing the window, by the window manager, the page's window.close() or the WebDriver's
    // "close window", first lets the page write what waits in its journal into the documents.
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                       return gboolean(static_cast<Application*>(self)->close_after_page_flush());
                     }),
                     this);
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       static_cast<Application*>(self)->close_after_page_flush();
                     }),
                     this);

    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    webkit_web_view_load_uri(view_, (std::string(kAssetOrigin) + settings.start_page).c_str());
  }

  void set_icon(GtkWindow* window) {
    icon_pixels_ = window_icon_rgba();
    auto icon =
        adopt(gdk_pixbuf_new_from_data(icon_pixels_.data(), GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize,
                                       kWindowIconSize, kWindowIconSize * 4, nullptr, nullptr));
    gtk_window_set_icon(window, icon.get());
  }

  // Opens the window as it was left: the kept size (fitted to the monitor it will open on), the
  // position where the window system takes one, and maximised or not. Damaged or absent: the
  // configured default window.
  void restore_window_state(GtkWindow* window) {
    WindowState state = window_state_file_.load(default_window_state(config_.main_window));
    state = fit_to_screen(state, work_area_for(state));
    gtk_window_set_default_size(window, state.width, state.height);
    if (state.x && state.y && positions_are_kept()) gtk_window_move(window, *state.x, *state.y);
    if (state.maximized) gtk_window_maximize(window);
    window_state_ = state;
  }

  static ScreenArea work_area_for(const WindowState& state) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {};
    // The monitor nearest the kept corner, else the primary one.
    GdkMonitor* monitor = state.x && state.y ? gdk_display_get_monitor_at_point(display, *state.x, *state.y)
                                             : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return {};
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return {.x = area.x, .y = area.y, .width = area.width, .height = area.height};
  }

  // Wayland neither tells a window where it is nor lets it choose; X11 does both.
  static bool positions_are_kept() {
#ifdef GDK_WINDOWING_X11
    return GDK_IS_X11_DISPLAY(gdk_display_get_default());
#else
    return false;
#endif
  }

  // The size and corner are kept only while the window is neither maximised nor full screen, so
  // that un-maximising after the next start gives back the window the learner had arranged.
  void note_window_geometry(GtkWindow* window) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (!surface) return;
    const GdkWindowState mode = gdk_window_get_state(surface);
    if (!window_state_ ||
        mode & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED)) {
      return;
    }
    WindowState next = *window_state_;
    gtk_window_get_size(window, &next.width, &next.height);
    if (positions_are_kept()) {
      int x = 0, y = 0;
      gtk_window_get_position(window, &x, &y);
      next.x = x;
      next.y = y;
    }
    remember(next);
  }

  void note_window_mode(GtkWindow*, GdkEventWindowState* event) {
    if (!window_state_ || !(event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)) return;
    WindowState next = *window_state_;
    next.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    remember(next);
  }

  void remember(const WindowState& next) {
    if (next == *window_state_) return;
    window_state_ = next;
    if (save_source_) return;
    save_source_ = g_timeout_add(
        kWindowStateSaveDelayMs,
        +[](gpointer self) {
          auto* app = static_cast<Application*>(self);
          app->save_source_ = 0;
          app->save_window_state_now();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void save_window_state_now() {
    if (save_source_) {
      g_source_remove(save_source_);
      save_source_ = 0;
    }
    if (!window_state_) return;
    // A window state that cannot be written costs the next start its size, nothing more.
    if (const auto error = window_state_file_.save(*window_state_)) {
      std::fprintf(stderr, "window state not kept: %s\n", error->c_str());
    }
  }

  // Asks the page to write its journal's changes into the documents, then closes the main window;
  // a page that does not answer within a few seconds does not keep it open. Returns whether the
  // close waits for that (true) or may go ahead now (false: the page has been asked already).
  bool close_after_page_flush() {
    if (page_flushed_ || !view_) return false;
    if (close_timeout_) return true;
    // The page's own object offers it; a page that has not started yet has nothing to write.
    static constexpr std::string_view kFlush =
        "if (window.vocanto && window.vocanto.checkpointStore) await window.vocanto.checkpointStore(); "
        "return true;";
    webkit_web_view_call_async_javascript_function(
        view_, kFlush.data(), gssize(kFlush.size()), nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer self) {
          GError* raw_error = nullptr;
          GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(view), result, &raw_error));
          const GErrorPtr error(raw_error);
          if (error) g_warning("the page could not write its journal before closing: %s", error->message);
          static_cast<Application*>(self)->finish_close();
        },
        this);
    close_timeout_ = g_timeout_add_seconds(
        kCloseFlushSeconds,
        +[](gpointer self) -> gboolean {
          auto* app = static_cast<Application*>(self);
          app->close_timeout_ = 0;
          app->finish_close();
          return G_SOURCE_REMOVE;
        },
        this);
    return true;
  }

  void finish_close() {
    if (page_flushed_) return;
    page_flushed_ = true;
    if (close_timeout_) {
      g_source_remove(close_timeout_);
      close_timeout_ = 0;
    }
    const auto found = windows_.find(config_.main_window.label);
    if (found != windows_.end()) gtk_widget_destroy(GTK_WIDGET(found->second));
  }

  void forget_window(GtkWidget* window) {
    save_window_state_now();
    std::erase_if(windows_, [&](const auto& entry) { return GTK_WIDGET(entry.second) == window; });
    view_ = windows_.empty() ? nullptr : view_;
  }

  void on_automation_started(WebKitAutomationSession* session) {
    // WebKitWebDriver accepts the session only if this name equals the requested browserName.
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "vocanto");
    webkit_application_info_set_version(info, 1, 0, 4);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) {
                       return static_cast<Application*>(self)->view_;
                     }),
                     this);
  }

  HostConfig config_;
  AssetTable assets_;
  bool automation_;
  UserDirectories user_dirs_;
  DataFiles data_files_;  // its copy in the command set shares its state
  std::unique_ptr<DesktopDialogs> file_dialogs_;
  CommandSet commands_;
  std::shared_ptr<SpeechSynthesiser> speech_;
  WorkerExecutor executor_;
  WindowStateFile window_state_file_;
  std::optional<WindowState> window_state_;  // none until the main window opens
  guint save_source_ = 0;
  std::optional<ApplicationMenu> menu_;
  GObjectPtr<GtkApplication> app_;
  GObjectPtr<WebKitWebContext> context_;
  WebKitWebView* view_ = nullptr;  // owned by its window
  static constexpr guint kCloseFlushSeconds = 5;
  guint close_timeout_ = 0;    // while the page is writing its journal before the window closes
  bool page_flushed_ = false;  // the page was asked, and answered or ran out of time
  std::map<std::string, GtkWindow*> windows_;
  std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4> icon_pixels_{};
};

AutomationOptions automation_requested(int argc, char** argv) {
  AutomationOptions options;
  if (!VOCANTO_WITH_AUTOMATION) return options;
  constexpr std::string_view kAnswerOption = "--answer-dialogs-from=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "--automation") options.enabled = true;
    if (argument.starts_with(kAnswerOption))
      options.dialog_answer_file = argument.substr(kAnswerOption.size());
  }
  // The hook exists only in a session driven by a test.
  if (!options.enabled) options.dialog_answer_file.clear();
  return options;
}

}  // namespace

int run(int argc, char** argv) {
  const AutomationOptions automation = automation_requested(argc, argv);

  std::optional<Context> context;
  std::string failure;
  const auto thread_error = run_on_thread_with_stack(kAssemblyStackSize, [&] {
    try {
      context.emplace(Context{compiled_in_host_config(), AssetTable::from_blob(embedded_asset_blob())});
    } catch (const std::exception& error) {
      failure = error.what();
    }
  });
  if (thread_error) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", thread_error->c_str());
    return kStartFailed;
  }
  if (!context) {
    std::fprintf(stderr, "the compiled-in context failed during its creation: %s\n", failure.c_str());
    return kStartFailed;
  }
  if (!context->assets.find(kBridgeClientAsset)) {
    std::fprintf(stderr, "error while running the application: the page's bridge client is not embedded\n");
    return kStartFailed;
  }
  if (const auto error = check_updater_config(context->config.updater)) {
    std::fprintf(stderr, "error while running the application: %s\n", error->c_str());
    return kStartFailed;
  }
  // Where GL can only be Mesa's software renderer, the web view's GPU path would compile and run
  // every shader on the CPU through LLVM, about twice as slow to the first frames as painting on
  // the CPU. Set before any WebKit process starts; a setting of the learner's own is kept.
  if (gl_is_software_only(std::getenv("LIBGL_ALWAYS_SOFTWARE")))
    setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error while running the application: cannot open the display\n");
    return kStartFailed;
  }

  Application application(std::move(*context), automation);
  const int status = application.run(argc > 0 ? argv[0] : const_cast<char*>("vocanto"));
  if (status != 0) {
    std::fprintf(stderr, "error while running the application: event loop ended with status %d\n", status);
    return kStartFailed;
  }
  return 0;
}

}  // namespace vocanto::gtk
