// The quillbox runtime: reads the packaged site's configuration, optionally serves the site on
// the loopback interface, and runs the desktop application on the main thread.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/command_line.hpp"
#include "app/content_server.hpp"
#include "app/manifest/manifest.hpp"
#include "core/config.hpp"
#include "core/platform.hpp"
#include "policy/policy.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "server/runtime.hpp"
#include "services/data_files.hpp"
#include "services/files.hpp"
#include "services/window_state_store.hpp"
#ifdef _WIN32
#include <windows.h>

#include "core/windows_text.hpp"
#include "services/windows/autostart.hpp"
#include "services/windows/single_instance.hpp"
#include "shell/windows/run.hpp"
#else
#include "services/linux/autostart.hpp"
#include "services/linux/single_instance.hpp"
#include "shell/gtk/run.hpp"
#endif

namespace quillbox {
namespace {

#ifdef _WIN32
namespace backend = windows_shell;
namespace instance = windows_services;
#else
namespace backend = gtk_shell;
namespace instance = linux_services;
#endif

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

// What start-up hands to the application besides the port.
struct Started {
  std::optional<services::FileLock> running;        // held for the whole run
  std::unique_ptr<instance::SingleInstance> guard;  // held for the whole run
  std::shared_ptr<backend::SecondStartRelay> second_starts;
};

Config load_or_die() {
  auto config = load_config();
  if (!config) fatal("cannot load the configuration: " + config.error().describe());
  return std::move(*config);
}

// Builds the compiled-in application context on a thread of its own with an 8 MiB stack.
shell::AppContext build_context() {
  struct Job {
    std::optional<shell::AppContext> context;
    std::string error;
  } job;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) fatal("cannot prepare the context thread");
  if (pthread_attr_setstacksize(&attributes, context_stack_size) != 0)
    fatal("cannot give the context thread an 8 MiB stack");
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* work = static_cast<Job*>(data);
        try {
          work->context = app::application_context();
        } catch (const std::exception& e) {
          work->error = e.what();
        } catch (...) {
          work->error = "unknown error";
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) fatal("cannot start the context thread");
  pthread_join(thread, nullptr);
  if (!job.context) fatal("cannot build the application context: " + job.error);
  return std::move(*job.context);
}

// The services the policies keep their records with, for the application `context` names;
// `shown_name` is what the desktop shows of it (the start-at-login entry's name; Windows names
// its Run value by the identifier).
shell::Services make_services(const shell::AppContext& context, const Settings& settings,
                              [[maybe_unused]] const std::string& shown_name) {
  shell::Services handed;
  if (settings.save_position)
    handed.window_states = std::make_shared<services::WindowStateStore>(
        services::WindowStateStore::default_file(context.identifier));
  handed.data = std::make_shared<services::DataFiles>(context.identifier);
#ifdef _WIN32
  handed.autostart = std::make_shared<windows_services::Autostart>(
      context.identifier, windows_services::running_executable());
#else
  handed.autostart = std::make_shared<linux_services::Autostart>(
      context.identifier, shown_name, linux_services::running_executable());
#endif
  if (context.default_icon) handed.default_icon = *context.default_icon;
  return handed;
}

[[noreturn]] void run_application(std::uint16_t server_port, Started started) {
  Config config = load_or_die();
  shell::AppContext context = build_context();
  context.identifier = make_application_identifier(config.appId);
  context.application_name = config.name.empty() ? context.product_name : config.name;

  const Settings settings = settings_from(config);
  // The name the desktop entries carry: the application's, else its window title, else (empty)
  // its identifier; never the runtime's.
  const std::string shown_name = config.name.empty() ? settings.exe_title : config.name;
  shell::Builder builder =
      assemble(settings, server_port, make_services(context, settings, shown_name));
  backend::RunOptions options{app::permission_set(), std::move(started.second_starts)};
  options.ephemeral = settings.private_mode;
  const auto code = backend::run(std::move(context), std::move(builder), std::move(options));
  if (!code) {
    const std::string message = code.error().stage == backend::RunError::Stage::setup
                                    ? "set-up failed: " + code.error().message
                                    : "running the application failed: " + code.error().message;
#ifdef _WIN32
    // A windowed program has no console: the user sees the error only in a box.
    fatal_line(message);
    MessageBoxW(nullptr, windows::widen(message).c_str(), windows::widen(config.name).c_str(),
                MB_OK | MB_ICONERROR);
    std::_Exit(EXIT_FAILURE);
#else
    fatal(message);
#endif
  }
  // The event loop's end is the process's end: no runtime shutdown, the server ends with it.
  std::fflush(nullptr);
  std::_Exit(*code);
}

std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
  // The program itself, then its arguments: UTF-8 from the wide command line.
  std::vector<std::string> all{argc > 0 ? argv[0] : ""};
  for (auto& arg : utf8_arguments(argc, argv)) all.push_back(std::move(arg));
  return all;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

// The shared lock that tells quillbox-pack the application runs, whatever its configuration.
std::optional<services::FileLock> hold_running_lock(const std::string& identifier) {
  const auto file = services::running_lock_file(identifier);
  if (!file) {
    warn("others cannot tell that this application runs: " + file.error());
    return std::nullopt;
  }
  // A test of the lock holds it for an instant only: wait that out, never longer.
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto lock = services::try_lock_file(*file, services::LockKind::shared);
    if (!lock) {
      warn("others cannot tell that this application runs: " + lock.error());
      return std::nullopt;
    }
    if (*lock) return std::move(*lock);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  warn("others cannot tell that this application runs: " + path_to_utf8(*file) + " stays locked");
  return std::nullopt;
}

[[noreturn]] void start_up(server::Runtime& runtime, std::vector<std::string> args) {
  const Config config = load_or_die();

  Started started;
  started.running = hold_running_lock(make_application_identifier(config.appId));
  const Settings settings = settings_from(config);
  if (settings.single_instance) {
    // Before the server: a later start hands over instead of failing to bind the port.
    started.second_starts = std::make_shared<backend::SecondStartRelay>();
    std::error_code error;
    const auto cwd = std::filesystem::current_path(error);
#ifdef _WIN32
    instance::SecondStart self{std::move(args), error ? "" : path_to_utf8(cwd)};
#else
    // The launcher's token goes to the running instance, which may take the focus with it.
    std::string token;
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
      if (const char* value = std::getenv(name); token.empty() && value) token = value;
    instance::SecondStart self{std::move(args), error ? "" : cwd.string(), std::move(token)};
#endif
    auto guard = instance::SingleInstance::acquire(
        make_application_identifier(config.appId), self,
        [relay = started.second_starts](instance::SecondStart start) {
          relay->deliver(std::move(start));
        });
    if (!guard) {
      // A runtime folder we cannot use (another user's /tmp/quillbox-<uid> when
      // XDG_RUNTIME_DIR is unset, say) must not keep the application from starting.
      warn("running without the single-instance guard: " + guard.error());
    } else if (guard->first == instance::SingleInstance::Outcome::handed_over) {
      std::fflush(nullptr);
      std::_Exit(0);
    } else {
      started.guard = std::move(guard->second);
    }
  }

  ContentServer server;
  if (settings.create_server) server = start_content_server(settings, runtime.context());
  run_application(server.port, std::move(started));
}

#ifdef _WIN32
// A windowed program has no console of its own: what it prints goes to the console it was
// started from, or, when it was started from none, into a box.
void speak(const std::string& text, bool error) {
  if (GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE) == nullptr &&
      AttachConsole(ATTACH_PARENT_PROCESS)) {
    (void)std::freopen("CONOUT$", "w", error ? stderr : stdout);
  }
  if (GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE) != nullptr) {
    std::fputs(text.c_str(), error ? stderr : stdout);
    std::fflush(error ? stderr : stdout);
    return;
  }
  MessageBoxW(nullptr, windows::widen(text).c_str(), windows::widen(app::version_text()).c_str(),
              MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}
#else
void speak(const std::string& text, bool error) {
  std::fputs(text.c_str(), error ? stderr : stdout);
  std::fflush(error ? stderr : stdout);
}
#endif

// --version and --help print and end before anything else, without a configuration; anything
// else on the command line is refused.
void answer_command_line(const std::vector<std::string>& args) {
  const auto line =
      app::read_command_line(std::span(args).subspan(std::min<std::size_t>(1, args.size())));
  switch (line.action) {
    case app::CommandLine::Action::run:
      return;
    case app::CommandLine::Action::version:
      speak(app::version_text() + "\n", false);
      break;
    case app::CommandLine::Action::help:
      speak(app::help_text(args.empty() ? "" : args.front()), false);
      break;
    case app::CommandLine::Action::refuse:
      speak("quillbox: " + line.refusal + "\n", true);
      std::_Exit(2);
  }
  std::_Exit(0);
}

}  // namespace
}  // namespace quillbox

int main(int argc, char** argv) {
#ifndef _WIN32
  std::signal(SIGPIPE, SIG_IGN);
#endif
  auto args = quillbox::arguments(argc, argv);
  quillbox::answer_command_line(args);
  auto runtime = quillbox::server::Runtime::create();
  if (!runtime) quillbox::fatal("cannot build the async runtime: " + runtime.error());
  quillbox::start_up(**runtime, std::move(args));
}
