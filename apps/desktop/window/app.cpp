#include "app.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <spdlog/spdlog.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/quit.hpp"
#include "app/storage.hpp"
#include "asset_scope.hpp"
#include "bridge.hpp"
#include "camera/live_bubble.hpp"
#include "config.hpp"
#include "ipc/events.hpp"
#include "ipc/reply.hpp"
#include "kestro/json/record.hpp"
#include "kestro/json/writer.hpp"
#include "kestro/project/catalog/catalog_dispatch.hpp"
#include "kestro/project/catalog/catalog_studio.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/random.hpp"
#include "kestro/sys/worker_pool.hpp"
#include "main_thread.hpp"
#include "menu.hpp"
#include "painting.hpp"
#include "picker/permission_commands.hpp"
#include "preview/preview_commands.hpp"
#include "preview/preview_control.hpp"
#include "preview_surface.hpp"
#include "quit_flow.hpp"
#include "recording/recording_commands.hpp"
#include "root/startup.hpp"
#include "scheme.hpp"
#include "session/session.hpp"
#include "system/desktop_auth.hpp"
#include "system/global_shortcuts.hpp"
#include "system/shortcuts.hpp"
#include "window_errors.hpp"

namespace kestrova::window {
namespace {

// Ends the process the way an unhandled fault would: the message on standard error, exit status 101.
[[noreturn]] void die(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(nullptr);
  std::_Exit(101);
}

std::filesystem::path glib_dir(const char* dir) {
  return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

// What the window shell needs before the application is built: the IPC secret, the page script and the
// default folders of the asset scope. Made on a thread of its own (see build_context).
struct GeneratedContext {
  std::string token;
  DefaultFolders folders;
};

GeneratedContext generate_context() {
  GeneratedContext out;
  auto token = kestro::sys::random_hex(32);
  if (!token) throw std::system_error(token.error(), window_error(WindowError::NoRandomBytes));
  out.token = std::move(*token);
  if (!embedded_file_exists("/index.html")) throw std::runtime_error(window_error(WindowError::IndexNotEmbedded));
  if (bridge_script(out.token).empty()) throw std::runtime_error(window_error(WindowError::ScriptNotEmbedded));
  out.folders.home = glib_dir(g_get_home_dir());
  out.folders.video = glib_dir(g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS));
  out.folders.document = glib_dir(g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS));
  out.folders.download = glib_dir(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD));
  out.folders.desktop = glib_dir(g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP));
  out.folders.app_data = glib_dir(g_get_user_data_dir()) / APP_ID;
  return out;
}

// Builds the context on a named thread with an 8 MiB stack and waits for it. A thread that cannot be made, or
// a failure while building, ends the process (status 101).
GeneratedContext build_context() {
  struct Job {
    GeneratedContext context;
    std::string failure;
    bool failed = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, CONTEXT_STACK_BYTES);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      +[](void* data) -> void* {
        pthread_setname_np(pthread_self(), "generate-ctx");
        auto* job = static_cast<Job*>(data);
        try {
          job->context = generate_context();
        } catch (const std::exception& e) {
          job->failed = true;
          job->failure = e.what();
        } catch (...) {
          job->failed = true;
          job->failure = "unknown failure";
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) die("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (job.failed) {
    std::fprintf(stderr, "creating the generated context panicked: %s\n", job.failure.c_str());
    std::fflush(nullptr);
    std::_Exit(101);
  }
  return std::move(job.context);
}

bool env_is(const char* name, std::string_view value) {
  return kestro::sys::env_var(name) == value;
}

// Outside pages go to the user's browser: the opener (and the browser it may start) runs on by itself.
void open_outside(std::string uri) {
  kestro::sys::blocking_pool().post([uri = std::move(uri)] {
    if (!kestro::sys::open_with_desktop(uri)) spdlog::debug("could not hand a link to xdg-open");
  });
}

bool opens_outside(std::string_view uri) {
  return uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:");
}

// Ends what runs on behalf of the session before the process goes, so that no child is orphaned.
void stop_live_work_of_session() {
  if (AppSession* session = session::registered_session()) root::stop_live_work(*session);
}

class Shell {
 public:
  static constexpr int REGISTER_ATTEMPTS = 5;

  Shell() = default;

  void adopt(GeneratedContext context) { generated_ = std::move(context); }

  // Builds the application and registers it on the session bus. Answers true when another instance runs
  // already: it has been asked to bring its window forward, and this process has nothing more to do.
  //
  // An instance that is going away (quit, killed) may still own the application's name when this one asks for
  // it; asking it for its actions then ends without an answer. That instance is gone, not running: the
  // registration is made again, and this process becomes the running one.
  std::expected<bool, std::string> build() {
    automation_ = env_is("KESTROVA_AUTOMATION", "1");
    exit_after_render_ = env_is("KESTROVA_EXIT_AFTER_RENDER", "1");
    for (int attempt = 1;; ++attempt) {
      app_ = gtk_application_new(APP_ID, G_APPLICATION_DEFAULT_FLAGS);
      g_signal_connect(
          app_, "activate",
          G_CALLBACK(+[](GtkApplication*, gpointer self) { static_cast<Shell*>(self)->activate(); }), this);
      GError* error = nullptr;
      if (g_application_register(G_APPLICATION(app_), nullptr, &error)) break;
      const bool went_away = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
      std::string text = error ? error->message : "the application could not be registered";
      g_clear_error(&error);
      g_clear_object(&app_);
      if (!went_away || attempt == REGISTER_ATTEMPTS) return std::unexpected(std::move(text));
      spdlog::info("the running instance went away while this one started; registering again");
    }
    if (!g_application_get_is_remote(G_APPLICATION(app_))) return false;
    g_application_activate(G_APPLICATION(app_));
    return true;
  }

  int run(const char* program) {
    ipc::set_event_sink([this](std::string event, std::string payload) {
      on_main_thread([this, event = std::move(event), payload = std::move(payload)] {
        if (bridge_) bridge_->emit(event, payload);
      });
    });
    app::set_finish_quit_hook([this] { request_exit(0); });
    for (int signal : {SIGINT, SIGTERM}) {
      g_unix_signal_add(
          signal,
          +[](gpointer self) -> gboolean {
            static_cast<Shell*>(self)->exit_requested(0);
            return G_SOURCE_CONTINUE;
          },
          this);
    }

    // The program takes no options of its own: nothing past the program's name reaches the application.
    char* args[] = {const_cast<char*>(program), nullptr};
    const int status = g_application_run(G_APPLICATION(app_), 1, args);
    spdlog::info("event loop ended");
    return status != 0 ? status : exit_code_;
  }

  // After the event loop: ends the session's live work and lets go of the window machinery.
  void shut_down() {
    stop_live_work_of_session();
    ipc::set_event_sink({});
    app::set_finish_quit_hook({});
    watchdog_.reset();
  }

  [[nodiscard]] bool restart_requested() const { return restart_; }

  // Any thread: an exit request with `code`, handled on the main thread.
  void request_exit(int code) {
    on_main_thread([this, code] { exit_requested(code); });
  }

 private:
  void activate() {
    if (window_) {
      gtk_window_present(GTK_WINDOW(window_));
      return;
    }
    if (activated_) return;  // the window has gone: the process is on its way out
    activated_ = true;
    create_window();
    setup();
    // Shown only now: GTK takes the application's menu bar into a window when it is realized.
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    spdlog::info("window {} shown", MAIN_LABEL);
  }

  // The setup hook, once the window "main" exists. Each step's failure is its own; the hook never fails.
  void setup() {
    // 1. Preview holder: the studio, not an outside client, holds the live preview.
    if (auto held = preview::write_preview_holder(kestro::sys::settings_home(), "studio"); !held) {
      spdlog::debug("preview holder not written error=\"{}\"", held.error());
    }

    // 2. File scope: the recording folder, recursively.
    scope_.allow_folder(app::recording_folder(kestro::sys::settings_home()));

    // 3. Application menu.
    MenuHandlers handlers{
        .check_update = [] { ipc::emit_event("check-update", nullptr); },
        .quit = [this] { exit_requested(0); },
        .edit = [this](const char* command) { edit_command(command); },
    };
    if (auto installed = install_app_menu(app_, std::move(handlers)); !installed) {
      spdlog::warn("app menu unavailable error=\"{}\"", installed.error());
    }

    // 4. Desktop sign-in by deep link.
    if (AppSession* registered = session::registered_session()) system::register_desktop_auth(*registered);

    // 5.–7. The record, bubble-hide and pause shortcuts of the program's session (its shortcut services), on
    // the global-shortcut facility's own thread.
    AppSession* session = session::registered_session();
    if (session == nullptr) {
      spdlog::warn("global shortcuts unavailable error=\"no session\"");
    } else if (auto keys = system::ensure_global_shortcuts(*session); !keys) {
      for (const char* what : {"global shortcut unavailable", "bubble hide shortcut unavailable",
                               "pause shortcut unavailable"}) {
        spdlog::warn("{} error=\"{}\"", what, keys.error());
      }
    } else {
      if (auto done = system::register_record_shortcut(*session, **keys); !done) {
        spdlog::warn("global shortcut unavailable error=\"{}\"", done.error());
      }
      if (auto done = system::register_bubble_hide_shortcut(*session, **keys); !done) {
        spdlog::warn("bubble hide shortcut unavailable error=\"{}\"", done.error());
      }
      if (auto done = system::register_pause_shortcut(*session, **keys); !done) {
        spdlog::warn("pause shortcut unavailable error=\"{}\"", done.error());
      }
    }

    // 8. Live preview, unless the session is Wayland (there the portal asks the user first).
    if (!picker::session_is_wayland()) {
      if (session != nullptr) (void)preview::restart_preview(*session);
    }
  }

  void create_window() {
    const std::filesystem::path data_dir = generated_.folders.app_data / "web";
    const std::filesystem::path cache_dir = glib_dir(g_get_user_cache_dir()) / APP_ID;
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    allow_default_folders(scope_, generated_.folders);
    register_app_scheme(context_, scope_);
    if (automation_) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(&Shell::on_automation_started), this);
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, KESTROVA_DEVELOPER_EXTRAS);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                                spdlog::should_log(spdlog::level::debug));
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // Without a GPU, compositing in software GL costs the web process about twice what CPU painting does
    // (the live preview on the Studio screen: bench/ui). With one, the engine's default stays.
    const bool cpu_painting = !has_render_node();
    if (cpu_painting) {
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
      spdlog::info("no GPU render node: the web view paints on the CPU");
    }

    manager_ = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", manager_, "settings", settings,
                                         "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
    g_object_unref(settings);

    Bridge::Hooks hooks;
    hooks.restart = [this] {
      restart_ = true;
      give_up_handshake();
      exit_requested(0);
    };
    hooks.answered = [this](const std::string& name, const std::string& args, const Answer& answer) {
      if (name == "app_window_rendered") front_end_reported(args, answer);
      // Start-up benchmarks time the program up to this line.
      if (name == "preview_frame" && !first_preview_sent_ && answer.ok &&
          answer.body.find("\"jpeg\":\"") != std::string::npos &&
          answer.body.find("\"jpeg\":\"\"") == std::string::npos) {
        first_preview_sent_ = true;
        spdlog::info("the first preview picture went to the page");
      }
    };
    // Without a GPU the window paints the live picture itself, under the page (see preview_surface.hpp).
    if (cpu_painting) {
      AppSession* session = session::registered_session();
      surface_ = std::make_unique<PreviewSurface>(
          GTK_WIDGET(view_), [session](std::uint64_t seen) { return preview::latest_preview_picture(*session, seen); });
      surface_->on_first_picture([] { spdlog::info("the first preview picture went to the page"); });
      hooks.preview_surface = [this](const ipc::CallArgs& args) {
        return surface_ ? surface_->call(args) : ipc::answer_error(ipc::command_not_found(args.call()));
      };
    }
    bridge_ = std::make_unique<Bridge>(*session::registered_session(), view_, manager_, generated_.token,
                                       std::move(hooks));

    g_signal_connect(view_, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&Shell::on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(&Shell::on_load_failed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&Shell::on_web_process_terminated), this);
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       static_cast<Shell*>(self)->exit_requested(0);
                     }),
                     this);

    window_ = gtk_application_window_new(app_);
    gtk_window_set_title(GTK_WINDOW(window_), MAIN_TITLE);
    const auto [width, height] = opening_size();
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    set_icons(GTK_WINDOW(window_));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<Shell*>(self)->exit_requested(0);
                       return TRUE;  // a let-through destroys the window itself
                     }),
                     this);
    g_signal_connect(window_, "destroy",
                     G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<Shell*>(self)->window_gone(); }),
                     this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&Shell::on_window_state), this);

    webkit_web_view_load_uri(view_, START_PAGE);
  }

  // Edit menu items. Undo and Redo go to the page first: outside a text field it may have a history of its own
  // (the editor's timeline), and it cancels the event when it took the command; else the web view's editing
  // command runs.
  void edit_command(const char* command) {
    if (!view_) return;
    const std::string_view name = command;
    if (name != WEBKIT_EDITING_COMMAND_UNDO && name != WEBKIT_EDITING_COMMAND_REDO) {
      webkit_web_view_execute_editing_command(view_, command);
      return;
    }
    const std::string script = fmt::format(
        "!document.dispatchEvent(new CustomEvent('kestrova-edit', {{ detail: '{}', cancelable: true }}))",
        name == WEBKIT_EDITING_COMMAND_UNDO ? "undo" : "redo");
    webkit_web_view_evaluate_javascript(
        view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* command_name = static_cast<const char*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          const bool taken = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
          if (value) g_object_unref(value);
          if (error) g_error_free(error);
          if (!taken) webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(source), command_name);
        },
        const_cast<char*>(command));
  }

  // The first size of the window: the usual one, made smaller where the monitor's work area (its size less
  // panels and docks) is smaller, so that the whole window is on screen when it opens.
  static std::pair<int, int> opening_size() {
    int width = MAIN_WIDTH;
    int height = MAIN_HEIGHT;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
      GdkRectangle area{};
      gdk_monitor_get_workarea(monitor, &area);
      if (area.width > 0) width = std::min(width, area.width);
      if (area.height > 0) height = std::min(height, area.height);
    }
    return {width, height};
  }

  static void set_icons(GtkWindow* window) {
    GList* icons = nullptr;
    for (const char* path : {ICON_NORMAL, ICON_DOUBLE}) {
      if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path, nullptr)) icons = g_list_append(icons, icon);
    }
    gtk_window_set_icon_list(window, icons);
    g_list_free_full(icons, g_object_unref);
  }

  void window_gone() {
    surface_.reset();  // while the view still stands: it lets go of the view's drawing
    window_ = nullptr;
    view_ = nullptr;
    if (bridge_) bridge_->detach();
  }

  // The exit handler, for one exit request.
  void exit_requested(int code) {
    switch (judge_exit_request(window_ != nullptr)) {
      case ExitVerdict::Proceed:
        let_exit_through(code);
        return;
      case ExitVerdict::Hold:
        return;
      case ExitVerdict::HoldAndAsk:
        break;
    }
    spdlog::info("exit held back: asking the window to finish first");
    if (!bridge_ || !bridge_->emit("quit-install", "null")) {
      give_up_handshake();
      request_exit(0);
      return;
    }
    try {
      watchdog_ = std::make_unique<QuitWatchdog>(QuitWatchdog::DELAY, [this] {
        spdlog::info("the window did not answer the quit request in time");
        request_exit(0);
      });
    } catch (const std::system_error&) {
      die("failed to spawn thread");
    }
  }

  void let_exit_through(int code) {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    spdlog::info("exiting with code {}", code);
    if (window_) gtk_widget_destroy(window_);
    g_application_quit(G_APPLICATION(app_));
  }

  // The front end's report on its window.
  void front_end_reported(const std::string& args_json, const Answer& answer) {
    auto args = kestro::json::parse(args_json);
    if (!args || !answer.ok) return;
    const bool rendered = (*args)["rendered"].as_bool().value_or(false);
    const std::string_view reason = (*args)["reason"].as_str().value_or("");
    if (rendered && reason.empty()) {
      spdlog::info("the front end has rendered");
    } else if (rendered) {
      std::string quoted;
      kestro::json::append_string(quoted, reason);
      spdlog::warn("the front end shows its failure page reason={}", quoted);
    }
    if (rendered && exit_after_render_) {
      give_up_handshake();
      exit_requested(0);
    }
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // Nothing is downloaded: what the view cannot show is dropped.
      if (!webkit_response_policy_decision_is_mime_type_supported(
              WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view uri = raw ? raw : "";
    if (uri.starts_with(APP_PREFIX) && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    // Anything else never loads in the window: a link the user followed to an outside page opens in the
    // browser, the rest is dropped.
    webkit_policy_decision_ignore(decision);
    if (opens_outside(uri) && webkit_navigation_action_is_user_gesture(action)) {
      spdlog::debug("opening an outside link in the browser");
      open_outside(std::string(uri));
    } else {
      spdlog::debug("blocked a navigation away from the application");
    }
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    if (event == WEBKIT_LOAD_COMMITTED && shell->bridge_) shell->bridge_->forget_listeners();
    // A new page has no frame for the live picture until it says so.
    if (event == WEBKIT_LOAD_COMMITTED && shell->surface_) shell->surface_->apply(SurfaceLayout{});
  }

  // A minimised or hidden window shows no preview picture: the preview ends until the window is shown again.
  // The note returns at once; the preview's stop or start follows off this thread.
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    constexpr auto AWAY = static_cast<GdkWindowState>(GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN);
    if ((event->changed_mask & AWAY) == 0) return FALSE;
    auto* shell = static_cast<Shell*>(self);
    const bool shown = (event->new_window_state & AWAY) == 0;
    AppSession* session = session::registered_session();
    if (session == nullptr || shell->exiting_) return FALSE;
    spdlog::info("window {}: the preview follows", shown ? "shown" : "minimised or hidden");
    preview::note_preview_sight(*session, preview::PreviewViewer::Window, shown);
    return FALSE;
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer) {
    if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
        !g_error_matches(error, WEBKIT_POLICY_ERROR,
                         WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
      spdlog::warn("page load failed uri={} error=\"{}\"", uri ? uri : "", error ? error->message : "");
    }
    return FALSE;
  }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || shell->exiting_) return;
    spdlog::warn("the web page's process ended ({}); reloading the page",
                 reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
    // One reload per crash, and not in a tight loop.
    const auto now = std::chrono::steady_clock::now();
    if (now - shell->last_reload_ < std::chrono::seconds(5)) return;
    shell->last_reload_ = now;
    webkit_web_view_load_uri(view, START_PAGE);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(std::string(VERSION).c_str(), "%u.%u.%u", &major, &minor, &micro);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(PRODUCT_NAME).c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) {
                       return static_cast<Shell*>(self)->view_;
                     }),
                     self);
    spdlog::info("automation session started");
  }

  GeneratedContext generated_;
  GtkApplication* app_ = nullptr;
  GtkWidget* window_ = nullptr;  // the window "main"; null once it is gone
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* manager_ = nullptr;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<PreviewSurface> surface_;
  AssetScope scope_;
  std::unique_ptr<QuitWatchdog> watchdog_;
  std::chrono::steady_clock::time_point last_reload_{};
  int exit_code_ = 0;
  bool automation_ = false;
  bool exit_after_render_ = false;
  bool first_preview_sent_ = false;  // on the main thread only
  bool activated_ = false;
  bool exiting_ = false;
  bool restart_ = false;
};

}  // namespace

int run(int argc, char** argv, system::LaunchLinks links) {
  (void)argc;
  kestro::sys::ignore_sigpipe_process_wide();

  // The display, and whether this is the one running instance, are settled first: a second launch only brings
  // the running window forward, and must not rewrite the files of the instance that runs.
  // The shell lives until the process ends: answers from other threads may still be on their way to it.
  auto* shell = new Shell();
  if (!gtk_init_check(nullptr, nullptr)) {
    const auto display = kestro::sys::env_var("DISPLAY").value_or("");
    die("error while building Kestrova: cannot open display: " + display);
  }
  auto elsewhere = shell->build();
  if (!elsewhere) die("error while building Kestrova: " + elsewhere.error());
  if (*elsewhere) {
    spdlog::info("Kestrova runs already: its window is brought forward");
    return 0;
  }

  // Steps 1 to 5: the per-user files and the studio state, leading to the session object.
  std::shared_ptr<AppSession> session = root::prepare_session();

  // 6. The builder (above). The global-shortcut, deep-link and updater facilities are wired in by their own
  // code;
  //    the process facility (restart) is the bridge's "plugin:process|restart".

  // 7. The one session object, which the launch's links and those the link service receives go to.
  system::serve_links(links, register_session(std::move(session)));

  // 8. The command handler: the bridge hands every call to the dispatcher (see Bridge).
  // 9. The setup hook: Shell::setup, run once the window "main" exists.

  // 10. The generated context, on a thread of its own.
  shell->adopt(build_context());

  // 11, 12. The application's event loop with the exit handler.
  const int status = shell->run(argv[0]);
  shell->shut_down();
  if (shell->restart_requested()) {
    spdlog::info("restarting");
    std::fflush(nullptr);
    ::execv("/proc/self/exe", argv);
    spdlog::error("could not restart: {}", std::strerror(errno));
  }
  return status;
}

}  // namespace kestrova::window
