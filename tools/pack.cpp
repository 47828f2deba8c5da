// quillbox-pack: the packaging tool of a site's author. Seals a plain JSON record into the
// stored form of resources/config.json, unseals one for inspection, and builds a folder that
// runs as it is: the runtime, its sealed configuration, the site and an optional icon.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "core/package.hpp"
#include "core/platform.hpp"
#include "core/settings.hpp"
#include "core/strings.hpp"

namespace fs = std::filesystem;
using namespace quillbox;

namespace {

constexpr std::string_view usage_text =
    R"(usage: quillbox-pack seal [FILE]
       quillbox-pack unseal [FILE]
       quillbox-pack build --site DIR --config FILE --out DIR [--icon PNG]
                           [--runtime FILE | --no-runtime] [--force]

seal     reads a plain JSON record (FILE, or standard input when FILE is absent or "-"),
         checks it by the runtime's rules and writes its stored form to standard output
unseal   reads a stored config.json and writes the plain JSON it carries to standard output
build    makes a folder that runs as it is: the runtime as "quillbox" (".exe" on Windows, with the
         WebView2Loader.dll found beside it), resources/config.json
         (keys left out of --config take the defaults of the user guide), the site under
         resources/www (MarrowRoot when useLocalFolder is "true") and resources/icon.png
         --runtime     the runtime to copy (default: "quillbox" beside this tool)
         --no-runtime  leave the runtime out (resources only, for a runtime added later)
         --force       replace a non-empty --out that holds an earlier package
)";

using Outcome = std::expected<void, std::string>;

// What `build` puts in for a key that the author's record leaves out.
Config packaging_defaults() {
  // Base record for parse_config_over in build. Only build uses it: seal and unseal check a record
  // with parse_config alone. The switches are the strings "true" and "false", not booleans; width
  // and height are numbers.
  Config c;
  c.targetUrl = "index.html";
  c.width = 1024;
  c.height = 768;
  c.fullScreen = "false";
  c.resizable = "true";
  c.disableDevTool = "false";
  c.disableCache = "false";
  c.quitTip = "false";
  c.noNewWindow = "false";
  c.maximizeWindow = "false";
  c.showContextMenu = "true";
  c.singleInstance = "false";
  c.quitClear = "false";
  c.autoStart = "false";
  c.newWindowInBrowser = "false";
  c.noContentScale = "false";
  c.hideWhenMinimize = "false";
  c.alwaysOnTop = "false";
  c.useEnglish = "true";
  c.hideWhenClose = "false";
  c.privateMode = "false";
  c.createServer = "false";
  c.noFrameWindow = "false";
  c.antiScreenshot = "false";
  c.savePosition = "false";
  c.useLocalFolder = "false";
  return c;
}

// FILE, or standard input when it is absent or "-".
ConfigResult<std::string> read_input(const std::vector<std::string_view>& args) {
  // Only args[0] is looked at, so callers must reject a second argument first, as seal and unseal
  // do.
  if (!args.empty() && args[0] != "-") return read_config_file(path_from_utf8(args[0]));
  auto bytes = read_standard_input();
  // The failure is wrapped as a ConfigError of the read step, so callers can call describe() on it
  // whichever source was read.
  if (!bytes) return std::unexpected(ConfigError{ConfigStep::read, std::move(bytes.error())});
  return config_text(std::move(*bytes), "standard input");
}

// The runtime's file name in a package and beside this tool.
std::string runtime_name() {
  return concat("quillbox", executable_suffix);
}

// The Windows runtime loads the WebView2 loader from its own folder: a package carries the one
// found beside the runtime it is made with.
#ifdef _WIN32
constexpr std::optional<std::string_view> runtime_companion = "WebView2Loader.dll";
#else
// Empty here, so the companion check in build and the companion copy in fill_package are both
// skipped.
constexpr std::optional<std::string_view> runtime_companion;
#endif

// The flush belongs to the check: fwrite may only fill the buffer, and a full disk or closed pipe
// can show up as late as the flush. An empty text passes, since 0 bytes written equals its size.
Outcome write_stdout(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return std::unexpected(concat("cannot write standard output: ", std::strerror(errno)));
  }
  return {};
}

// Parsing serves only as a check and its result is dropped. What gets sealed is the text as it was
// read, so no packaging default is added here, unlike in build.
Outcome seal(const std::vector<std::string_view>& args) {
  if (args.size() > 1) return std::unexpected("seal takes at most one FILE");
  const auto text = read_input(args);
  if (!text) return std::unexpected(text.error().describe());
  if (const auto config = parse_config(*text); !config) {
    return std::unexpected(config.error().describe());
  }
  return write_stdout(seal_config(*text));
}

// The unsealed JSON is parsed before anything is written, so a record that fails the check leaves
// standard output empty and the caller gets only the error.
Outcome unseal(const std::vector<std::string_view>& args) {
  if (args.size() > 1) return std::unexpected("unseal takes at most one FILE");
  const auto text = read_input(args);
  if (!text) return std::unexpected(text.error().describe());
  const auto json = unseal_config(*text);
  if (!json) return std::unexpected(json.error().describe());
  if (const auto config = parse_config(*json); !config) {
    return std::unexpected(config.error().describe());
  }
  return write_stdout(*json);
}

// An empty optional means the option was not given. parse_build_options relies on that to find
// repeated and missing options, and build relies on it to choose the default runtime.
struct BuildOptions {
  std::optional<fs::path> site;
  std::optional<fs::path> config;
  std::optional<fs::path> out;
  std::optional<fs::path> icon;
  std::optional<fs::path> runtime;
  bool force = false;
  bool no_runtime = false;
};

// Takes both "--out dist" and "--out=dist". Options may come in any order; those with a value may
// appear once, while the two flags may be repeated. Only the command line is judged here; whether
// the paths exist is checked in build.
std::expected<BuildOptions, std::string> parse_build_options(
    const std::vector<std::string_view>& args) {
  BuildOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Compared before the split at '=', so "--force=yes" is not taken as the flag: it is cut to
    // "--force", matches no slot below and is refused as unknown.
    if (arg == "--force" || arg == "--no-runtime") {
      (arg == "--force" ? options.force : options.no_runtime) = true;
      continue;
    }
    std::optional<std::string_view> value;
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      // The value must be taken before arg is shortened, because eq is a position in the full
      // argument. For "--out=dist" eq is 5, giving the value "dist" and the name "--out". Only the
      // first '=' splits, so "--site=a=b" keeps "a=b".
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    // Points at the field to fill, so the checks for a missing, empty or repeated value are
    // written once for all five options.
    std::optional<fs::path>* slot = arg == "--site"      ? &options.site
                                    : arg == "--config"  ? &options.config
                                    : arg == "--out"     ? &options.out
                                    : arg == "--icon"    ? &options.icon
                                    : arg == "--runtime" ? &options.runtime
                                                         : nullptr;
    if (slot == nullptr) return std::unexpected(concat("build: unknown argument ", arg));
    if (!value) {
      if (i + 1 == args.size()) return std::unexpected(concat("build: ", arg, " needs a value"));
      // The increment also makes the loop skip the value. The next argument is taken whatever it
      // looks like, even if it starts with "--".
      value = args[++i];
    }
    // Catches both "--icon=" and an empty argument after "--icon".
    if (value->empty()) return std::unexpected(concat("build: ", arg, " needs a value"));
    if (*slot) return std::unexpected(concat("build: ", arg, " is given twice"));
    *slot = path_from_utf8(*value);
  }
  // Checked in this order, so when several are missing the error names the first one.
  for (const auto& [name, slot] :
       {std::pair{"--site", &options.site}, std::pair{"--config", &options.config},
        std::pair{"--out", &options.out}}) {
    if (!*slot) return std::unexpected(concat("build: ", name, " is required"));
  }
  if (options.no_runtime && options.runtime) {
    return std::unexpected("build: --runtime and --no-runtime exclude each other");
  }
  return options;
}

// Compares path components without touching the disk, so both paths must already be absolute and
// resolved. "/w/site/out" against "/w/site" gives "out", which is inside; "/w/out" gives "../out",
// which is not. Equal paths give "." and count as inside.
bool is_inside(const fs::path& inner, const fs::path& outer) {
  const auto rel = inner.lexically_relative(outer);
  return !rel.empty() && *rel.begin() != "..";
}

// Looks at the eight signature bytes only, not at the image behind them. A file that is shorter or
// cannot be opened yields fewer than 8 bytes and is refused.
bool is_png(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char signature[8] = {};
  in.read(signature, sizeof signature);
  return in.gcount() == 8 && std::string_view(signature, 8) == "\x89PNG\r\n\x1a\n";
}

Outcome write_file(const fs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closed by hand before the test, because closing flushes the last bytes and can fail; the
  // destructor would swallow that failure. A file that never opened is caught by the same test.
  out.close();
  if (!out) return std::unexpected(concat("cannot write ", path_to_utf8(file)));
  return {};
}

// Fills the temporary folder; nothing outside it is touched.
Outcome fill_package(const fs::path& dir, const BuildOptions& options, const fs::path& runtime,
                     const Config& config) {
  // Sets the mode to exactly 755, whatever the temporary folder was created with. The later rename
  // keeps the mode, so this becomes the mode of the finished package.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  if (!options.no_runtime) {
    const fs::path exe = dir / runtime_name();
    fs::copy_file(runtime, exe);
    // Adds the execute bits and leaves the others as copied, so the package starts even when the
    // source file was not marked executable.
    fs::permissions(exe, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    if (runtime_companion) {
      const fs::path companion = path_from_utf8(*runtime_companion);
      fs::copy_file(runtime.parent_path() / companion, dir / companion);
    }
  }
  // Must come before the config, site and icon steps, which write below it: opening a file for
  // writing creates no folders.
  fs::create_directory(dir / "resources");
  // Seals the merged record, so the package carries the defaults written out and not just the keys
  // the author gave.
  if (auto written = write_file(package::beside(dir, package::config_file),
                                seal_config(config_to_json(config)));
      !written) {
    return written;
  }
  const fs::path site =
      package::beside(dir, package::site_folder(settings_from(config).use_local_folder));
  // The target does not exist yet, so the recursive copy creates it and puts the contents of the
  // site folder directly in it. Errors of the fs calls here are thrown, unlike the returned error
  // of write_file; build handles both.
  fs::copy(*options.site, site, fs::copy_options::recursive);
  if (options.icon) fs::copy_file(*options.icon, package::beside(dir, package::icon_file));
  return {};
}

// Works in three stages: check every input, fill a temporary folder next to the output, then
// rename it into place. A refused input therefore leaves the disk untouched, and a failure while
// filling leaves an earlier package as it was.
Outcome build(const std::vector<std::string_view>& args) {
  const auto parsed = parse_build_options(args);
  if (!parsed) return std::unexpected(parsed.error());
  BuildOptions options = *parsed;

  std::error_code error;
  // The overload with an error code makes an unreadable path count as "not a folder" instead of
  // throwing.
  if (!fs::is_directory(*options.site, error)) {
    return std::unexpected(concat("build: the site folder ", path_to_utf8(*options.site),
                                  " does not exist or is not a folder"));
  }
  // Stays empty with --no-runtime; the checks below and fill_package then never look at it.
  fs::path runtime;
  if (options.runtime) {
    runtime = *options.runtime;
  } else if (!options.no_runtime) {
    const auto dir = executable_dir();
    if (!dir) return std::unexpected(concat("build: ", dir.error()));
    runtime = *dir / runtime_name();
  }
  if (!options.no_runtime && !fs::is_regular_file(runtime, error)) {
    return std::unexpected(concat("build: no runtime at ", path_to_utf8(runtime),
                                  "; build it first or name it with --runtime FILE"));
  }
  if (!options.no_runtime && runtime_companion) {
    const fs::path companion = runtime.parent_path() / path_from_utf8(*runtime_companion);
    if (!fs::is_regular_file(companion, error)) {
      return std::unexpected(concat("build: no ", *runtime_companion, " beside the runtime (",
                                    path_to_utf8(companion),
                                    "); the runtime cannot start without it"));
    }
  }
  if (options.icon) {
    if (!fs::is_regular_file(*options.icon, error)) {
      return std::unexpected(
          concat("build: the icon ", path_to_utf8(*options.icon), " does not exist"));
    }
    if (!is_png(*options.icon)) {
      return std::unexpected(
          concat("build: the icon ", path_to_utf8(*options.icon), " is not a PNG file"));
    }
  }
  const auto text = read_config_file(*options.config);
  if (!text) return std::unexpected(text.error().describe());
  const auto config = parse_config_over(*text, packaging_defaults());
  if (!config) return std::unexpected(config.error().describe());

  fs::path out = fs::absolute(*options.out).lexically_normal();
  // A trailing slash leaves the path without a file name: "/w/dist/" becomes "/w/dist". The name
  // and the parent are both needed below to place the temporary folder.
  if (!out.has_filename()) out = out.parent_path();
  const fs::path site = fs::weakly_canonical(fs::absolute(*options.site));
  // Symbolic links are resolved so that two spellings of one folder compare equal. The weak form
  // is needed because the output may not exist yet.
  const fs::path out_real = fs::weakly_canonical(out);
  // With the output inside the site, the temporary folder could lie there too and the copy would
  // meet its own result. With the site inside the output, replacing the output would delete the
  // author's site.
  if (out_real == site || is_inside(out_real, site) || is_inside(site, out_real)) {
    return std::unexpected(
        "build: the output folder and the site folder must not contain each other");
  }
  // Looks at a link itself and not at its target, so an output path that is a symbolic link is
  // refused below, even when it points to a folder or to nothing.
  const bool out_exists = fs::exists(fs::symlink_status(out));
  if (out_exists) {
    if (!fs::is_directory(fs::symlink_status(out))) {
      return std::unexpected(concat("build: ", path_to_utf8(out), " exists and is not a folder"));
    }
    if (!fs::is_empty(out)) {
      if (!options.force) {
        return std::unexpected(
            concat("build: ", path_to_utf8(out), " is not empty; give --force to replace it"));
      }
      // Even --force replaces only a folder that has a packaged config in it, so a mistyped --out
      // does not wipe an unrelated folder.
      if (!fs::exists(package::beside(out, package::config_file))) {
        return std::unexpected(concat("build: ", path_to_utf8(out),
                                      " is not empty and holds no earlier package "
                                      "(no resources/config.json); not replacing it"));
      }
    }
  }

  // Only a warning: the build goes on. relative_path drops a leading slash, since joining an
  // absolute path would discard the site folder; "/app/index.html" is looked up as app/index.html
  // inside the site.
  if (!config->targetUrl.starts_with("http") &&
      !fs::exists(*options.site / path_from_utf8(config->targetUrl).relative_path(), error)) {
    std::fprintf(stderr, "quillbox-pack: warning: targetUrl %s is not a file of the site\n",
                 config->targetUrl.c_str());
  }

  fs::create_directories(out.parent_path());
  // Created in the same parent as the output, so the final rename normally stays on one file
  // system and needs no copying. For "dist" the name begins with ".dist.tmp-".
  const auto created = create_unique_directory(
      out.parent_path() / path_from_utf8(concat(".", path_to_utf8(out.filename()), ".tmp-")));
  if (!created) {
    return std::unexpected(concat("build: cannot create a temporary folder beside ",
                                  path_to_utf8(out), ": ", created.error()));
  }
  const fs::path temp = *created;
  // Ignores its own errors, so the failure that led here is the one reported.
  auto discard = [&temp] {
    std::error_code ignored;
    fs::remove_all(temp, ignored);
  };
  try {
    if (auto filled = fill_package(temp, options, runtime, *config); !filled) {
      discard();
      return filled;
    }
  } catch (const fs::filesystem_error& e) {
    discard();
    return std::unexpected(concat("build: ", e.what()));
  }

  // An empty folder is replaced by rename itself; a non-empty one is moved aside first.
  std::optional<fs::path> aside;
  if (out_exists && !fs::is_empty(out)) {
    aside = temp;
    // concat appends to the name without a separator, giving a sibling of the temporary folder
    // that ends in ".old" and not an entry inside it.
    aside->concat(".old");
    fs::rename(out, *aside, error);
    if (error) {
      discard();
      return std::unexpected(
          concat("build: cannot move ", path_to_utf8(out), " aside: ", error.message()));
    }
  }
#ifdef _WIN32
  // Windows renames no folder over another, not even over an empty one.
  if (out_exists && !aside) fs::remove(out, error);
#endif
  fs::rename(temp, out, error);
  if (error) {
    // Saved first, because putting the old package back reuses the same error variable and would
    // overwrite the reason.
    const std::string reason = error.message();
    if (aside) fs::rename(*aside, out, error);
    discard();
    return std::unexpected(
        concat("build: cannot rename the package to ", path_to_utf8(out), ": ", reason));
  }
  // Last, once the new package is in place; until then the old one is kept for the way back. A
  // failure to delete it does not fail the build.
  if (aside) fs::remove_all(*aside, error);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  use_binary_standard_streams();
  const std::vector<std::string> arguments = utf8_arguments(argc, argv);
  // These are views into arguments, which must stay alive and unchanged until the command has
  // finished.
  std::vector<std::string_view> args(arguments.begin(), arguments.end());
  if (args.empty()) {
    std::fputs(usage_text.data(), stderr);
    // A call without a command is an error: usage goes to standard error with status 2. Asking for
    // help prints the same text to standard output with status 0.
    return 2;
  }
  const std::string_view command = args.front();
  args.erase(args.begin());
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(usage_text.data(), stdout);
    return 0;
  }
  Outcome outcome;
  try {
    if (command == "seal") {
      outcome = seal(args);
    } else if (command == "unseal") {
      outcome = unseal(args);
    } else if (command == "build") {
      outcome = build(args);
    } else {
      outcome = std::unexpected(concat("unknown command ", command, " (see quillbox-pack --help)"));
    }
  } catch (const std::exception& e) {
    // Catches what the commands do not handle themselves, such as a filesystem error thrown while
    // build resolves its paths, so it is reported like a returned error.
    outcome = std::unexpected(e.what());
  }
  if (!outcome) fatal(concat("quillbox-pack: ", outcome.error()));
  return 0;
}
