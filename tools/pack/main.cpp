// quillbox-pack: the packaging tool of a site's author. Seals a plain JSON record into the
// stored form of resources/config.json, unseals one for inspection, builds a package (a folder
// that runs as it is, a .tar.gz or a .deb; for Windows a folder, a .zip or an installer) and
// adds a package folder to a user's menu.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/config.hpp"
#include "core/config_check.hpp"
#include "core/package.hpp"
#include "core/platform.hpp"
#include "core/settings.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "pack/site_copy.hpp"
#include "pack/web_manifest.hpp"
#include "pack/windows_package.hpp"

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>

#include "pack/debian.hpp"
#include "pack/desktop.hpp"
#include "pack/runtime_strip.hpp"
#endif

namespace fs = std::filesystem;
using namespace quillbox;
using namespace quillbox::pack;

namespace {

// This text, like the others usage_of returns, is handed to fputs through data(), so it must stay
// a string literal or another null-terminated buffer: a view cut out of a longer string would
// print past its end.
constexpr std::string_view general_usage =
    R"(usage: quillbox-pack build [--site DIR] --config FILE --out PATH [options]
       quillbox-pack seal [--strict] FILE|-
       quillbox-pack unseal FILE|-
       quillbox-pack install DIR
       quillbox-pack uninstall [--purge] [--force] IDENTIFIER
       quillbox-pack --version

build      makes a package of a site: a folder that runs as it is, a .tar.gz or a .deb;
           for Windows a folder, a .zip or an installer
seal       writes the stored form of a plain JSON record to standard output
unseal     writes the plain JSON a stored config.json carries to standard output
install    adds a package folder to the current user's applications menu (no root needed)
uninstall  removes what install added, and the start-at-login entry

"quillbox-pack COMMAND --help" tells more about each command.
)";

// The help of build, made from its table of options.
std::string_view build_usage();

// The help of build is generated from its option table, but this text and the three after it are
// plain literals: an option added to seal() shows up in the help when it is written here too.
constexpr std::string_view seal_usage =
    R"(usage: quillbox-pack seal [--strict] FILE|-

Reads a plain JSON record with all 41 keys (FILE, or standard input for "-"), checks it by the
runtime's rules and writes its stored form to standard output. --strict: warnings are errors.
)";

constexpr std::string_view unseal_usage =
    R"(usage: quillbox-pack unseal FILE|-

Reads a stored config.json (FILE, or standard input for "-") and writes the plain JSON it
carries to standard output.
)";

constexpr std::string_view install_usage =
    R"(usage: quillbox-pack install DIR

Adds the package folder DIR (made by build) to the current user's applications: a desktop
entry in $XDG_DATA_HOME/applications (~/.local/share/applications) that starts DIR/quillbox,
and its icon in $XDG_DATA_HOME/icons/hicolor. DIR stays where it is.
)";

// The two flags named here are the ones uninstall() erases from its arguments by their exact
// spelling, so the text and those two erase calls have to change together.
constexpr std::string_view uninstall_usage =
    R"(usage: quillbox-pack uninstall [--purge] [--force] IDENTIFIER

Removes the desktop entry and icons that install added for IDENTIFIER (as build and install
print it, e.g. marrowgatekit.MyApp) and its start-at-login entry. --purge also removes the
application's web data, cache, window state and remembered port. Refused while the application
runs; --force removes it anyway (a running copy may write its data again until it is closed).
)";

using Outcome = std::expected<void, std::string>;

// An unknown or empty command falls through to the general text, which lets main call this with ""
// for a bare "--help" and with a mistyped command alike. The views returned point at literals or
// at the static string of build_usage, so they stay valid for the whole run.
std::string_view usage_of(std::string_view command) {
  if (command == "build") return build_usage();
  if (command == "seal") return seal_usage;
  if (command == "unseal") return unseal_usage;
  if (command == "install") return install_usage;
  if (command == "uninstall") return uninstall_usage;
  return general_usage;
}

// Looks at every argument, whatever its place, and main asks before it dispatches. "build --help"
// therefore works without --config and --out, and a "-h" standing where an option's value would go
// is also taken as a call for help.
bool asks_for_help(const std::vector<std::string_view>& args) {
  return std::ranges::any_of(args, [](std::string_view a) { return a == "--help" || a == "-h"; });
}

// FILE, or standard input for "-".
ConfigResult<std::string> read_input(std::string_view arg) {
  // A file name goes through path_from_utf8 because main has turned the arguments into UTF-8.
  // Standard input has no path to show in a message, so config_text gets the words "standard
  // input" to name it by.
  if (arg != "-") return read_config_file(path_from_utf8(arg));
  auto bytes = read_standard_input();
  if (!bytes) return std::unexpected(ConfigError{ConfigStep::read, std::move(bytes.error())});
  return config_text(std::move(*bytes), "standard input");
}

// The system a package is made for, which may differ from the one the tool runs on. It decides the
// runtime's file name, the companion file, the formats on offer and the extra checks of names for
// Windows.
enum class Target { linux, windows };

#ifdef _WIN32
// Used when --target is left out: parse_build_options turns it into the text "windows" or "linux"
// and looks that up in the table of targets, so the default takes the same way as a given value.
constexpr Target host_target = Target::windows;
#else
constexpr Target host_target = Target::linux;
#endif

// An SVG icon becomes a PNG of this size: the largest of the icon theme's.
constexpr int svg_icon_size = 512;

// The runtime's file name in a package and beside this tool.
std::string_view runtime_name(Target target) {
  // check_inputs looks for this name beside the tool when --runtime is missing, and fill_package
  // gives it to the copy. A runtime passed as --runtime /tmp/test-build thus still lands in the
  // package as "quillbox" or "quillbox.exe".
  return target == Target::windows ? "quillbox.exe" : "quillbox";
}

// The Windows runtime loads the WebView2 loader from its own folder: a package carries the one
// found beside the runtime it is made with.
std::optional<std::string_view> runtime_companion(Target target) {
  // check_inputs requires this file to exist before anything is written and fill_package copies it
  // later; both ask here, so what is checked and what is copied cannot drift apart.
  if (target == Target::windows) return "WebView2Loader.dll";
  return std::nullopt;
}

// The flush belongs to the test: output sits in the stdio buffer, so a full disk or a closed pipe
// may show up only when it is flushed. Without it the command could report success for output that
// was lost.
Outcome write_stdout(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return std::unexpected(concat("cannot write standard output: ", std::strerror(errno)));
  }
  // A default-constructed Outcome is the success value, as in the other functions here that return
  // one.
  return {};
}

// A string_view need not end in a null byte, so its length goes along as the precision, which
// printf expects as an int. Notes go to standard error to keep standard output for the command's
// result, such as sealed JSON piped into a file.
void note(std::string_view text) {
  std::fprintf(stderr, "quillbox-pack: %.*s\n", static_cast<int>(text.size()), text.data());
}

// Warnings go out as lines; errors, and with `strict` the warnings too, end the command in one.
Outcome report(const std::vector<ConfigProblem>& problems, bool strict) {
  std::string errors;
  for (const ConfigProblem& problem : problems) {
    // With strict a warning takes the same branch as an error. Two problems "a" and "b" then
    // become the one message "a; b (--strict)"; without strict, two warnings are printed as two
    // lines and the outcome is success.
    if (problem.severity == Severity::error || strict) {
      errors += concat(errors.empty() ? "" : "; ", problem.message);
    } else {
      note(concat("warning: ", problem.message));
    }
  }
  // No collected text means nothing stops the command, so an empty list of problems succeeds, as
  // does a list of plain warnings when strict is off.
  if (!errors.empty()) {
    return std::unexpected(concat(errors, strict ? " (--strict)" : ""));
  }
  return {};
}

// The one FILE argument ("-": standard input) of seal and unseal.
std::optional<std::string_view> single_file(const std::vector<std::string_view>& args) {
  // Anything else with a leading "-" is refused as a mistyped option rather than opened as a file.
  // A file whose name really starts with a dash can be given as "./-name". Flags must be erased
  // from args before this call, since exactly one argument may remain.
  if (args.size() != 1 || (args[0].starts_with("-") && args[0] != "-")) return std::nullopt;
  return args[0];
}

Outcome seal(std::vector<std::string_view> args) {
  // Erasing the flag before the file is looked for lets --strict stand before or after FILE; given
  // twice it counts once.
  const bool strict = std::erase(args, "--strict") > 0;
  const auto file = single_file(args);
  if (!file) {
    return std::unexpected("seal needs one FILE, or \"-\" for standard input (see seal --help)");
  }
  const auto text = read_input(*file);
  if (!text) return std::unexpected(text.error().describe());
  // The parsed configuration serves the checks alone. What is sealed at the end is the author's
  // text as it was read, whereas build seals JSON written anew from its Config, because there
  // defaults and the site's manifest have been merged in.
  const auto config = parse_config(*text);
  if (!config) return std::unexpected(config.error().describe());
  if (auto reported = report(check_config(*config, *text), strict); !reported) return reported;
  return write_stdout(seal_config(*text));
}

Outcome unseal(const std::vector<std::string_view>& args) {
  const auto file = single_file(args);
  if (!file) {
    return std::unexpected(
        "unseal needs one FILE, or \"-\" for standard input (see unseal --help)");
  }
  const auto text = read_input(*file);
  if (!text) return std::unexpected(text.error().describe());
  // The JSON recovered is parsed once more although the result is not used: a file that unseals to
  // something that is no valid record ends in an error and writes nothing. The text printed is the
  // carried JSON itself, not a re-formatted copy.
  const auto json = unseal_config(*text);
  if (!json) return std::unexpected(json.error().describe());
  if (const auto config = parse_config(*json); !config) {
    return std::unexpected(config.error().describe());
  }
  return write_stdout(*json);
}

// Each value needs its row in `formats`, since format_row looks it up there without a fallback.
// staging_folder and make_package_file switch over the same values, so a new format means a change
// in all three places.
enum class Format { dir, tar, deb, zip, nsis };

// An option's value among a fixed few, each with its line of help.
struct Choice {
  // Choice is shared by targets and formats so that choices_of can hand both to the option table:
  // the word compared when parsing is then the same one the help prints.
  std::string_view value;
  std::string_view help;
};

struct TargetRow {
  Choice choice;
  Target target;
};

constexpr std::array<TargetRow, 2> targets{{
    {{"linux", R"((default on Linux) a package of the Linux runtime "quillbox")"}, Target::linux},
    {{"windows", R"((default on Windows) a package of the Windows runtime "quillbox.exe",
which takes WebView2Loader.dll from beside the runtime with it)"},
     Target::windows},
}};

// The package formats: the target each is made for, the name --out must end in and what it
// then names (none: a folder), and what the summary calls the package.
struct FormatRow {
  // An empty suffix marks a folder package: the check of --out is skipped for it, and cutting the
  // suffix off a name, as debug_file_for does, removes nothing.
  Choice choice;
  Format format;
  std::optional<Target> only_for;  // nullopt: every target
  std::string_view suffix;
  std::string_view out_names;
  std::string_view what;
};

// clang-format off
constexpr std::array<FormatRow, 5> formats{{
    {{"dir", R"((default) PATH is a folder that runs as it is: the runtime,
resources/config.json, the site under resources/www (MarrowRoot with
useLocalFolder) and resources/icon.png)"},
     Format::dir, std::nullopt, "", "", "folder"},
    {{"tar", "(linux) PATH is a .tar.gz holding that folder as its one top folder"},
     Format::tar, Target::linux, ".tar.gz", "the .tar.gz file", "archive"},
    {{"deb", R"((linux) PATH is a .deb (built with dpkg-deb): the folder under
/opt/IDENTIFIER, a launcher /usr/bin/NAME, a desktop entry and the icon
in the hicolor theme; the Debian name and version come from the
configuration's name and version unless given here, the maintainer from
--maintainer or $DEBFULLNAME and $DEBEMAIL)"},
     Format::deb, Target::linux, ".deb", "the .deb file", "Debian package"},
    {{"zip", "(windows) PATH is a .zip holding the folder as its one top folder"},
     Format::zip, Target::windows, ".zip", "the .zip file", "Windows archive"},
    {{"nsis", R"((windows, made on Linux with makensis) PATH is the installer .exe: a
per-user install into %LOCALAPPDATA%\Programs\IDENTIFIER without
administrator rights, a Start-menu shortcut, an uninstaller listed in
Apps & features, and a check for the WebView2 runtime that tells the
user where to get it)"},
     Format::nsis, Target::windows, ".exe", "the installer .exe", "Windows installer"},
}};
// clang-format on

const FormatRow& format_row(Format format) {
  // Dereferences the search result without comparing it to end, which holds as long as every
  // Format has a row in `formats`. A value without one would be undefined behaviour here.
  return *std::ranges::find(formats, format, &FormatRow::format);
}

// The optional members record whether an option was given at all, which is how a second --out is
// noticed and how --package-name without --format deb is refused. `kind` and `platform` are not
// filled by the option table; parse_build_options derives them from the texts in `format` and
// `target`.
struct BuildOptions {
  std::optional<fs::path> site;
  std::optional<fs::path> config;
  std::optional<fs::path> out;
  std::optional<fs::path> icon;
  std::optional<fs::path> runtime;
  std::optional<std::string> format;
  std::optional<std::string> target;
  std::optional<std::string> package_name;
  std::optional<std::string> package_version;
  std::optional<std::string> maintainer;
  std::optional<std::string> description;
  std::optional<std::string> categories;
  std::optional<std::string> homepage;
  std::optional<std::string> license;
  std::vector<std::string> exclusions;
  bool force = false;
  bool no_runtime = false;
  bool strict = false;
  bool include_hidden = false;
  Format kind = Format::dir;
  Target platform = host_target;
};

// What an option sets: a flag, a path or a text given once, or texts given any number of times.
using OptionSlot = std::variant<bool BuildOptions::*, std::optional<fs::path> BuildOptions::*,
                                std::optional<std::string> BuildOptions::*,
                                std::vector<std::string> BuildOptions::*>;

// An option of build, as parsing and the help know it.
struct BuildOption {
  // The table below uses designated initializers, which C++ requires in the order of declaration,
  // so moving a member here breaks each row that names it. `sets` has to be given: a row without
  // it would count as a flag holding a null member pointer, since the flag type is the variant's
  // first alternative.
  std::string_view name;
  std::string_view argument{};  // what follows the name: empty for a flag or a choice
  OptionSlot sets;
  std::string_view help{};        // a line break goes on at the help's column
  std::vector<Choice> choices{};  // each value with its own help, in place of `help`
  bool required = false;
};

// A template because the tables are std::arrays of different row types and lengths; the one thing
// asked of a row is a member called choice. The order of the table becomes the order in the help.
template <typename Rows>
std::vector<Choice> choices_of(const Rows& rows) {
  std::vector<Choice> choices;
  for (const auto& row : rows) choices.push_back(row.choice);
  return choices;
}

// A function-local static is built on the first call and lives until the program ends. The parser
// keeps pointers to rows and the help reads views out of them, so the table must not become a
// temporary or be changed afterwards.
const std::vector<BuildOption>& build_options() {
  // clang-format off
  static const std::vector<BuildOption> table{
      {.name = "--site", .argument = "DIR", .sets = &BuildOptions::site,
       .help = R"(the site's folder (an application whose targetUrl is an http or https
address needs none))"},
      {.name = "--config", .argument = "FILE", .sets = &BuildOptions::config,
       .help = "the configuration: a plain JSON record", .required = true},
      {.name = "--out", .argument = "PATH", .sets = &BuildOptions::out,
       .help = "the package to write: a folder or a file, as --format says", .required = true},
      {.name = "--target", .sets = &BuildOptions::target, .choices = choices_of(targets)},
      {.name = "--format", .sets = &BuildOptions::format, .choices = choices_of(formats)},
      {.name = "--icon", .argument = "PNG|SVG", .sets = &BuildOptions::icon,
       .help = R"(the application's icon (default: the best icon of the site's Web App
Manifest); an SVG icon is drawn as a 512 x 512 PNG)"},
      {.name = "--runtime", .argument = "FILE", .sets = &BuildOptions::runtime,
       .help = "the runtime to copy (default: the target's runtime beside this tool)"},
      {.name = "--no-runtime", .sets = &BuildOptions::no_runtime,
       .help = "leave the runtime out (dir, tar and zip only)"},
      {.name = "--force", .sets = &BuildOptions::force,
       .help = "replace an earlier package at PATH"},
      {.name = "--strict", .sets = &BuildOptions::strict,
       .help = R"(treat warnings (unknown keys, a start page missing from the site, a
window size the runtime clamps, no icon, ...) as errors)"},
      {.name = "--include-hidden", .sets = &BuildOptions::include_hidden,
       .help = R"(keep what is left out by default: version-control folders and files
(.git, .gitignore, .gitattributes, ...), editor settings (.editorconfig,
.vscode, .idea) and .env* files)"},
      {.name = "--exclude", .argument = "PATTERN", .sets = &BuildOptions::exclusions,
       .help = R"(leave out the site's files and folders PATTERN matches (may be given
again): without "/" it matches a name at any depth ("*.map"), with "/"
the path from the site's top ("drafts/*"); * ? and ** as in shells)"},
      {.name = "--package-name", .argument = "NAME", .sets = &BuildOptions::package_name,
       .help = "(deb) the Debian package's name (default: from the configuration's name)"},
      {.name = "--package-version", .argument = "VERSION", .sets = &BuildOptions::package_version,
       .help = "(deb) the Debian version (default: the configuration's version)"},
      {.name = "--maintainer", .argument = R"("NAME <EMAIL>")", .sets = &BuildOptions::maintainer,
       .help = "(deb) the maintainer (default: $DEBFULLNAME <$DEBEMAIL>)"},
      {.name = "--description", .argument = "TEXT", .sets = &BuildOptions::description,
       .help = R"((deb) one line on what the application is: the package's synopsis and
the menu entry's comment)"},
      {.name = "--categories", .argument = "LIST", .sets = &BuildOptions::categories,
       .help = R"((deb) the menu entry's categories, e.g. "Game;LogicGame" (default:
Utility))"},
      {.name = "--homepage", .argument = "URL", .sets = &BuildOptions::homepage,
       .help = "(deb) the application's web page, an http or https address"},
      {.name = "--license", .argument = "NAME|FILE", .sets = &BuildOptions::license,
       .help = R"((deb) the site's licence for the copyright file: a name such as MIT or
GPL-3, or a file holding its text)"},
  };
  // clang-format on
  return table;
}

// The kind of an option follows from the type of the member it sets, so no separate mark can
// contradict it. A flag takes no value, neither after "=" nor as the next argument.
bool is_flag(const BuildOption& option) {
  return std::holds_alternative<bool BuildOptions::*>(option.sets);
}

// What follows the option's name in the help: its argument, or its choices.
std::string argument_of(const BuildOption& option) {
  // For --target the argument is empty and the loop joins the choices to "linux|windows"; for
  // --site it is "DIR" and there are no choices. A flag gives an empty text, which build_usage
  // takes as nothing to add after the name.
  std::string text(option.argument);
  for (const Choice& choice : option.choices) {
    text += concat(text.empty() ? "" : "|", choice.value);
  }
  return text;
}

std::string_view build_usage() {
  // The lambda runs once and its text is kept in a static string, so the view returned outlives
  // the call and its data() ends in a null byte, as main's fputs needs.
  static const std::string text = [] {
    constexpr std::string_view lead = "usage: quillbox-pack build ";
    constexpr std::size_t width = 99;
    std::string usage(lead);
    std::size_t line_start = 0;
    bool first = true;
    for (const BuildOption& option : build_options()) {
      std::string item(option.name);
      if (const std::string argument = argument_of(option); !argument.empty()) {
        item += concat(" ", argument);
      }
      // Brackets mark what may be left out. They are put on before the width is measured, so they
      // count towards the line: "--site DIR" takes 12 characters as "[--site DIR]".
      if (!option.required) item = concat("[", item, "]");
      // usage.size() - line_start is the length of the current line, and the 1 is the space before
      // the item. With 80 characters on the line, an item of 18 makes 99 and still fits, while one
      // of 19 makes 100 and goes to the next line.
      if (!first && usage.size() - line_start + 1 + item.size() > width) {
        usage += "\n";
        // Taken before the indent is added, so that the 27 spaces standing under the lead count in
        // the new line's width. The `first` flag keeps the first item right after the lead, which
        // already ends in a space.
        line_start = usage.size();
        usage.append(lead.size(), ' ');
      } else if (!first) {
        usage += ' ';
      }
      usage += item;
      first = false;
    }
    usage += R"(

Makes a package of the site DIR with the configuration FILE (keys left out take the defaults
of the user guide). The configuration is checked by the runtime's rules first; nothing is
written when it fails.

)";
    constexpr std::size_t column = 21;
    const auto entry = [&usage](std::string_view name, std::string_view help) {
      std::string head = concat("  ", name);
      // At least one space must separate the name from its help. "  --exclude PATTERN" has 19
      // characters and is padded with 2; "  --package-name NAME" has 21, so 21 + 1 exceeds the
      // column and its help starts on the next line.
      if (head.size() + 1 > column) {
        head += "\n";
        head.append(column, ' ');
      } else {
        head.append(column - head.size(), ' ');
      }
      usage += head;
      for (const char c : help) {
        usage += c;
        // Help texts carry bare line breaks; each is followed here by the same indent as the
        // column, so the rows in the table must not indent their continuation lines themselves.
        if (c == '\n') usage.append(column, ' ');
      }
      usage += "\n";
    };
    for (const BuildOption& option : build_options()) {
      if (option.choices.empty()) {
        entry(option.argument.empty() ? std::string(option.name)
                                      : concat(option.name, " ", option.argument),
              option.help);
      }
      // An option with choices gets one entry for each value, such as "--format dir", in place of
      // an entry of its own. The two branches do not overlap, since the first one asks for an
      // empty list of choices.
      for (const Choice& choice : option.choices) {
        entry(concat(option.name, " ", choice.value), choice.help);
      }
    }
    return usage;
  }();
  return text;
}

// Reads each argument into the option the table names for it.
std::expected<BuildOptions, std::string> read_build_options(
    const std::vector<std::string_view>& args) {
  const auto find = [](std::string_view name) -> const BuildOption* {
    const auto& table = build_options();
    const auto found = std::ranges::find(table, name, &BuildOption::name);
    return found == table.end() ? nullptr : &*found;
  };
  BuildOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Flags are matched on the whole argument, before any "=" is split off. "--force=yes" is
    // therefore no match here, and after the split below it is refused as an unknown argument
    // because --force is a flag.
    if (const BuildOption* flag = find(arg); flag && is_flag(*flag)) {
      options.*std::get<bool BuildOptions::*>(flag->sets) = true;
      continue;
    }
    std::optional<std::string_view> value;
    // Splits at the first "=", so "--out=a=b" gives the value "a=b". Only arguments with a leading
    // "--" are split, which leaves a stray "x=y" whole for the error message.
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    const BuildOption* option = find(arg);
    if (option == nullptr || is_flag(*option)) {
      return std::unexpected(concat("build: unknown argument ", arg, " (see build --help)"));
    }
    if (!value) {
      if (i + 1 == args.size()) return std::unexpected(concat("build: ", arg, " needs a value"));
      // The next argument is taken as it stands, even when it looks like an option: "--out
      // --force" names a file called "--force". Advancing i here keeps the loop from reading the
      // value again as an option.
      value = args[++i];
    }
    // Catches both "--out=" and an empty argument after the name. Later code can thus rely on a
    // value that is present being non-empty, for instance when describe_package looks at the first
    // character of the description.
    if (value->empty()) return std::unexpected(concat("build: ", arg, " needs a value"));
    // The visitor stores the value and returns whether the option had one already. Each kind of
    // slot has its own branch at compile time: lists gather every value, paths and texts take one,
    // and the flag branch is there because the visitor must compile for every alternative; flags
    // were dealt with above.
    const bool given = std::visit(
        [&](auto slot) {
          if constexpr (std::is_same_v<decltype(slot), bool BuildOptions::*>) {
            return false;
          } else if constexpr (std::is_same_v<decltype(slot),
                                              std::vector<std::string> BuildOptions::*>) {
            (options.*slot).emplace_back(*value);
            return false;
          } else {
            auto& field = options.*slot;
            if (field) return true;
            if constexpr (std::is_same_v<decltype(slot), std::optional<fs::path> BuildOptions::*>) {
              field = path_from_utf8(*value);
            } else {
              field = std::string(*value);
            }
            return false;
          }
        },
        option->sets);
    if (given) return std::unexpected(concat("build: ", arg, " is given twice"));
  }
  // The test reads the slot as a path, so an option marked required has to be a path option:
  // std::get throws std::bad_variant_access for another type. --config and --out are the two
  // marked so.
  for (const BuildOption& option : build_options()) {
    if (option.required &&
        !(options.*std::get<std::optional<fs::path> BuildOptions::*>(option.sets))) {
      return std::unexpected(concat("build: ", option.name, " is required"));
    }
  }
  return options;
}

std::expected<BuildOptions, std::string> parse_build_options(
    const std::vector<std::string_view>& args) {
  auto read = read_build_options(args);
  if (!read) return read;
  BuildOptions& options = *read;
  // The checks from here on concern how options go together. They look at the options alone and
  // not at the disk, so a contradictory command line fails before any input is opened.
  if (options.no_runtime && options.runtime) {
    return std::unexpected("build: --runtime and --no-runtime exclude each other");
  }
  const std::string target =
      options.target.value_or(host_target == Target::windows ? "windows" : "linux");
  // The target is settled before the format, because the format's row is chosen, and its
  // alternatives listed, by options.platform.
  const auto target_row = std::ranges::find(targets, std::string_view(target),
                                            [](const TargetRow& row) { return row.choice.value; });
  if (target_row == targets.end()) {
    std::string names;
    for (const TargetRow& row : targets)
      names += concat(names.empty() ? "" : ", ", row.choice.value);
    return std::unexpected(concat("build: --target ", target, " is not one of ", names));
  }
  options.platform = target_row->target;
  const std::string format = options.format.value_or("dir");
  const auto made_for = [&options](const FormatRow& row) {
    return !row.only_for || *row.only_for == options.platform;
  };
  // A row must match by name and be made for the target. "deb" with --target windows finds none,
  // and the error then lists dir, zip and nsis, the rows that made_for lets through.
  const auto format_row_found = std::ranges::find_if(
      formats, [&](const FormatRow& row) { return row.choice.value == format && made_for(row); });
  if (format_row_found == formats.end()) {
    std::string names;
    for (const FormatRow& row : formats | std::views::filter(made_for)) {
      names += concat(names.empty() ? "" : ", ", row.choice.value);
    }
    return std::unexpected(concat("build: --format ", format, " is not one of ", names,
                                  " (the formats of --target ", target, ")"));
  }
  options.kind = format_row_found->format;
#ifdef _WIN32
  // A folder package of the Windows runtime is the one combination that passes on Windows. The
  // steps that need Linux tools, such as make_package_file, are compiled out there, and stage
  // returns the folder itself.
  if (options.kind != Format::dir || options.platform != Target::windows) {
    return std::unexpected(
        concat("build: --target ", target, " --format ", format, " is made on Linux only"));
  }
#endif
  if ((options.kind == Format::deb || options.kind == Format::nsis) && options.no_runtime) {
    return std::unexpected(concat("build: --format ", format,
                                  " needs the runtime; --no-runtime is for dir, tar and zip"));
  }
  // These options feed debian_fields, which no other format calls. Refusing them tells the user
  // that, for example, --description would have had no effect on a .tar.gz.
  if (options.kind != Format::deb &&
      (options.package_name || options.package_version || options.maintainer ||
       options.description || options.categories || options.homepage || options.license)) {
    return std::unexpected(
        "build: --package-name, --package-version, --maintainer, --description, --categories, "
        "--homepage and --license are for --format deb");
  }
  const FormatRow& row = *format_row_found;
  // Later steps cut the suffix off this name by its length, so it must be there. "app.tar.gz"
  // passes; "app.tgz" fails, and so does "app.deb/" with a final slash, whose filename is empty.
  if (!row.suffix.empty() && !path_to_utf8(options.out->filename()).ends_with(row.suffix)) {
    return std::unexpected(concat("build: with --format ", row.choice.value, ", --out names ",
                                  row.out_names, " to write"));
  }
  return options;
}

// Compares the paths as text: "/a/b/c" against "/a/b" gives "c" and is inside, "/a/x" against
// "/a/b" gives "../x" and is not. Equal paths give "." and count as inside. Links are not looked
// at, so callers pass paths that are resolved already.
bool is_inside(const fs::path& inner, const fs::path& outer) {
  const auto rel = inner.lexically_relative(outer);
  return !rel.empty() && *rel.begin() != "..";
}

// An SVG file by its name, or by an <svg element near its start.
bool is_svg(const fs::path& file) {
  std::string name = path_to_utf8(file.filename());
  // Setting bit 0x20 turns ASCII capitals into small letters and leaves the dot and small letters
  // as they are, so "LOGO.SVG" ends in ".svg". Some other characters are changed too, which does
  // no harm because just the ending of this copy is looked at.
  std::ranges::transform(name, name.begin(), [](char c) { return c | 0x20; });
  if (name.ends_with(".svg")) return true;
  std::ifstream in(file, std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A short file fills part of the buffer, and one that cannot be opened fills none; cutting to
  // gcount leaves the bytes really read. The search is for "<svg" because an XML declaration or a
  // comment may come before the element.
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head.find("<svg") != std::string::npos;
}

bool is_png(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char signature[8] = {};
  in.read(signature, sizeof signature);
  // All 8 bytes must have been read, so a shorter file is no PNG. This looks at the signature
  // alone; whether the image decodes is not tested here.
  return in.gcount() == 8 && std::string_view(signature, 8) == "\x89PNG\r\n\x1a\n";
}

Outcome write_file(const fs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing before the test makes buffered data reach the file first, so a write that fails at the
  // last moment is seen. A failed open leaves the stream in its failed state as well, so one test
  // covers opening, writing and closing.
  out.close();
  if (!out) return std::unexpected(concat("cannot write ", path_to_utf8(file)));
  return {};
}

// The identifier the package runs under. An appId without letters or digits would give every
// such application the one identifier marrowgatekit.app, and with it one single-instance lock,
// one web data folder and one start-at-login entry: the name stands in for it then.
struct ChosenIdentifier {
  std::string identifier;
  bool from_name = false;
};

std::expected<ChosenIdentifier, std::string> choose_identifier(Config& config) {
  // Asking for the identifier of an empty text yields the shared fallback to compare with, so its
  // spelling is not repeated here. An appId of exactly "app" may have it: the author asked for
  // that one by name.
  const std::string fallback = make_application_identifier("");
  std::string identifier = make_application_identifier(config.appId);
  if (identifier != fallback || config.appId == "app") return ChosenIdentifier{identifier};
  identifier = make_application_identifier(config.name);
  if (identifier == fallback && config.name != "app") {
    return std::unexpected(
        "build: give appId (or a name with letters or digits): without one, the application "
        "would share its identifier, single-instance lock and data with every such application");
  }
  // The name is written into the configuration as its appId because that configuration is what
  // gets sealed into the package. Without this the runtime would derive the shared identifier from
  // the original appId, and differ from what the .deb or installer was made with.
  config.appId = config.name;
  return ChosenIdentifier{identifier, true};
}

bool on_terminal() {
#ifdef _WIN32
  // Standard error is the stream asked about, since the progress line goes there; standard output
  // may be a file or a pipe at the same time.
  return _isatty(_fileno(stderr)) != 0;
#else
  return ::isatty(STDERR_FILENO) != 0;
#endif
}

std::string size_text(std::uintmax_t bytes) {
  if (bytes < 1024) return concat(bytes, " bytes");
  const char* units[] = {"KiB", "MiB", "GiB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // 1023 stays "1023 bytes" and 1536 becomes "1.5 KiB". For 52428800 the value starts at 51200 KiB
  // and one division gives "50.0 MiB". The second condition stops at the last unit, so very large
  // sizes go on in GiB.
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

// Large sites show how the copy goes, on a terminal only.
CopyProgress progress_for(const SitePlan& plan) {
  constexpr std::uintmax_t many_files = 500;
  constexpr std::uintmax_t many_bytes = 50ull * 1024 * 1024;
  // Reaching either threshold is enough: 500 small files, or a single file of 50 MiB. Below both,
  // or with standard error redirected, an empty CopyProgress is returned.
  if (!on_terminal() || (plan.files < many_files && plan.bytes < many_bytes)) return {};
  // The lambda is mutable because it remembers the last percentage shown. That starts at 101,
  // which no real percentage equals, so the first call prints. With 1000 files it prints at 0
  // percent and then once for each 10 files.
  return [total = plan.files, last = std::uintmax_t{101}](std::uintmax_t files,
                                                          std::uintmax_t) mutable {
    const std::uintmax_t percent = total == 0 ? 100 : files * 100 / total;
    if (percent == last) return;
    last = percent;
    std::fprintf(stderr, "\rquillbox-pack: copying the site: %ju of %ju files (%ju%%)", files,
                 total, percent);
    // The carriage return and the terminal's erase-to-end sequence wipe the progress line once the
    // last file is copied, so that the messages after it start on a clean line.
    if (files == total) std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  };
}

// The package's icon: a PNG file to copy, or an SVG file and the PNG drawn from it; `from`
// says where it came from.
struct PackageIcon {
  // `png` decides how the icon is shipped: empty means `file` is copied as it is, otherwise these
  // bytes are written in its place. check_build draws an SVG before anything is written, so `file`
  // is an SVG just when `png` has been filled.
  fs::path file;
  std::string png;
  std::string from;
};

// Fills `dir` (new, empty) with the folder package; nothing outside it is touched. `shipped` is
// the runtime file to copy: `runtime` itself, or its stripped copy; the companion comes from
// beside `runtime`.
Outcome fill_package(const fs::path& dir, const BuildOptions& options, const fs::path& runtime,
                     const fs::path& shipped, const Config& config, const SitePlan& plan,
                     const std::optional<PackageIcon>& icon) {
  // Replaces whatever mode the folder was created with by rwxr-xr-x. It matters most for a folder
  // package, where `dir` is the temporary folder that is later renamed to PATH and keeps its mode.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  if (!options.no_runtime) {
    const fs::path exe = dir / path_from_utf8(runtime_name(options.platform));
    // copy_file without options throws when the target exists, and this relies on `dir` being new.
    // stage turns a filesystem_error from here into an error result.
    fs::copy_file(shipped, exe);
    // Adds the execute bits to those the copy has, since a runtime that was downloaded or unpacked
    // may have lost them; the read and write bits stay as they came.
    fs::permissions(exe, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    if (const auto companion_name = runtime_companion(options.platform)) {
      const fs::path companion = path_from_utf8(*companion_name);
      // Taken from beside `runtime` because `shipped` may lie in the symbols folder of build,
      // which holds the stripped copy and its symbols and no companion.
      fs::copy_file(runtime.parent_path() / companion, dir / companion);
    }
  }
  // write_file does not create folders, so this one has to exist before the configuration goes
  // into it.
  fs::create_directory(dir / "resources");
  if (auto written = write_file(package::beside(dir, package::config_file),
                                seal_config(config_to_json(config)));
      !written) {
    return written;
  }
  // The site goes where the sealed configuration will make the runtime look: use_local_folder
  // chooses between two places. Both are read from the same Config, so the files and the setting
  // agree.
  const fs::path site =
      package::beside(dir, package::site_folder(settings_from(config).use_local_folder));
  if (auto copied = copy_site(plan, site, progress_for(plan)); !copied) return copied;
  // A PNG is copied byte for byte, while one drawn from an SVG exists in memory only and is
  // written out below. At most one of the two branches runs.
  if (icon && icon->png.empty()) fs::copy_file(icon->file, package::beside(dir, package::icon_file));
  if (icon && !icon->png.empty()) {
    return write_file(package::beside(dir, package::icon_file), icon->png);
  }
  return {};
}

struct Tally {
  std::uintmax_t files = 0;
  std::uintmax_t bytes = 0;
};

// Takes a single file or a whole tree. Links are not followed, so they add neither to the count
// nor to the bytes. An error ends the walk and leaves what was counted so far: the numbers are for
// the summary, and a build does not fail over them.
Tally tally(const fs::path& path) {
  Tally t;
  std::error_code error;
  if (fs::is_regular_file(fs::symlink_status(path, error))) return {1, fs::file_size(path, error)};
  for (fs::recursive_directory_iterator it(path, error), end; !error && it != end;
       it.increment(error)) {
    if (fs::is_regular_file(it->symlink_status(error))) {
      ++t.files;
      t.bytes += it->file_size(error);
    }
  }
  return t;
}

#ifndef _WIN32
// The application's name as people read it, for menus and installers.
std::string app_title(const Config& config, const std::string& identifier) {
  // The configuration's name comes first, then its exeTitle, then the identifier, so the title has
  // some text even when the configuration names nothing.
  if (!config.name.empty()) return config.name;
  return config.exeTitle.empty() ? identifier : config.exeTitle;
}
#endif

constexpr std::string_view mode_text(StartMode mode) {
  // Each case returns a literal that completes "start page from ..." in the summary. The switch
  // has no default, and the empty text after it is for a value outside the enumeration.
  switch (mode) {
    case StartMode::remote:
      return "a remote address";
    case StartMode::local_server:
      return "the local server";
    case StartMode::local_file:
      return "a file of the site";
  }
  return "";
}

#ifndef _WIN32
// An empty text is not a line. The parameter is unsigned char on purpose: with a signed char, the
// bytes of UTF-8 letters would be negative and fall under 0x20, and a text such as "Café" would be
// refused. A tab is refused too.
bool is_one_line(std::string_view text) {
  return !text.empty() && std::ranges::none_of(text, [](unsigned char c) {
    return c < 0x20 || c == 0x7f;
  });
}

// The package's description, menu categories, web page and licence, from their options.
Outcome describe_package(const BuildOptions& options, DebianPackage& fields) {
  if (options.description) {
    // The leading space is refused apart from the control characters, since is_one_line lets
    // spaces through. front() is reached just when is_one_line has accepted the text, and so has
    // shown that it is not empty.
    if (!is_one_line(*options.description) || options.description->front() == ' ') {
      return std::unexpected(
          "build: --description is one line of text, without control characters");
    }
    fields.description = *options.description;
    constexpr std::size_t synopsis_limit = 80;
    // A description of 80 passes quietly and one of 81 gets the warning; both are kept in full in
    // the package fields.
    if (fields.description.size() > synopsis_limit) {
      note(concat("warning: --description is longer than ", synopsis_limit,
                  " characters; Debian's tools cut the one-line description there"));
    }
  }
  if (options.categories) {
    auto categories = desktop_categories(*options.categories);
    if (!categories) return std::unexpected(concat("build: --categories: ", categories.error()));
    fields.categories = std::move(*categories);
  }
  if (options.homepage) {
    const std::string& url = *options.homepage;
    const auto scheme_end = url.find("://");
    const std::string_view scheme = std::string_view(url).substr(0, scheme_end);
    if ((scheme != "http" && scheme != "https") || url.size() == scheme_end + 3 ||
        !is_one_line(url) || url.find(' ') != std::string::npos) {
      return std::unexpected(
          concat("build: --homepage ", url, " is not an http or https address"));
    }
    fields.homepage = url;
  }
  if (options.license) {
    const fs::path file = path_from_utf8(*options.license);
    std::error_code error;
    // A file wins over a name: with a file called MIT in the working folder, "--license MIT" reads
    // that file. A folder of that name is no regular file, so the value is then taken as a
    // licence's name. license_text tells make_deb which of the two it got.
    if (fs::is_regular_file(file, error)) {
      const auto text = read_file_bytes(file);
      if (!text) return std::unexpected(concat("build: --license: ", text.error()));
      fields.license = *text;
      fields.license_text = true;
      // Whitespace alone counts as empty, so a blank file does not become the licence text of the
      // package.
      if (fields.license.find_first_not_of(" \t\r\n") == std::string::npos) {
        return std::unexpected(concat("build: the licence file ", *options.license, " is empty"));
      }
    } else if (!is_one_line(*options.license)) {
      return std::unexpected("build: --license names a licence in one line, or a file");
    } else {
      fields.license = *options.license;
    }
  }
  return {};
}

// The fields of a .deb: options first, then the configuration, then the environment.
std::expected<DebianPackage, std::string> debian_fields(const BuildOptions& options,
                                                        const Config& config,
                                                        const std::string& identifier) {
  DebianPackage fields;
  fields.identifier = identifier;
  fields.title = app_title(config, identifier);
  // A name given by the user is checked and refused if it breaks the rules, never altered; a name
  // derived from the configuration is adapted by debian_package_name, which fails when too little
  // of it is left.
  if (options.package_name) {
    if (!is_debian_package_name(*options.package_name)) {
      return std::unexpected(concat("build: --package-name ", *options.package_name,
                                    " is not a Debian package name (a-z, 0-9, +-., at least two)"));
    }
    fields.package = *options.package_name;
  } else {
    auto derived = debian_package_name(config.name);
    if (!derived) return std::unexpected(concat("build: ", derived.error()));
    fields.package = *derived;
  }
  // The emptiness is tested before the form, so an author who gave no version is told where to put
  // one instead of reading that "" is not a valid version.
  fields.version = options.package_version.value_or(config.version);
  if (fields.version.empty()) {
    return std::unexpected(
        "build: a .deb needs a version: give \"version\" in the configuration "
        "or --package-version");
  }
  if (!is_debian_version(fields.version)) {
    return std::unexpected(concat("build: \"", fields.version,
                                  "\" is not a Debian version (it starts with a digit; letters, "
                                  "digits and .+~- follow)"));
  }
  if (auto described = describe_package(options, fields); !described) {
    return std::unexpected(described.error());
  }
  if (options.maintainer) {
    fields.maintainer = *options.maintainer;
  } else {
    const char* full_name = std::getenv("DEBFULLNAME");
    const char* email = std::getenv("DEBEMAIL");
    // Both variables must be set and non-empty; with one alone the maintainer stays empty and the
    // check below reports it, naming all the ways to give one.
    if (full_name && *full_name && email && *email) {
      fields.maintainer = concat(full_name, " <", email, ">");
    }
  }
  // One check covers the option and the environment. "Ann <ann@host>" passes. "<ann@host>" fails
  // because nothing stands before the "<", and "ann@host" because there is no "<". Line breaks are
  // refused, since this value becomes one field of the package.
  const auto open = fields.maintainer.find('<');
  if (fields.maintainer.empty() || open == 0 || open == std::string::npos ||
      !fields.maintainer.ends_with('>') || fields.maintainer.find('@', open) == std::string::npos ||
      fields.maintainer.find_first_of("\n\r") != std::string::npos) {
    return std::unexpected(
        "build: a .deb needs a maintainer \"Name <address>\": give --maintainer "
        "or set DEBFULLNAME and DEBEMAIL");
  }
  return fields;
}
#endif

#ifndef _WIN32
// A runtime that carries its symbols is stripped with `objcopy` into the package; its symbols
// go to `debug`, beside the package.
struct RuntimeStrip {
  // Both paths are settled by plan_strip before anything is written. `debug` is the final place
  // beside PATH; build makes the file in its symbols folder first and moves it there after the
  // package is in place.
  fs::path objcopy;
  fs::path debug;
};
#endif

// What the checks found: all a build needs, known before anything is written.
struct BuildPlan {
  // The plan owns its data, and check_build fills it in an order that matters: the options first,
  // then the runtime and configuration, then `out`, which the debug file's name is derived from.
  // build holds it as const, so the later steps can read it but not alter a decision.
  BuildOptions options;
  fs::path runtime;  // empty with --no-runtime
#ifndef _WIN32
  std::optional<RuntimeStrip> strip;
#endif
  Config config;
  ChosenIdentifier chosen;
#ifndef _WIN32
  std::optional<DebianPackage> deb;
#endif
  fs::path out;  // absolute, without a final separator
  bool out_exists = false;
  SitePlan site;
  std::optional<PackageIcon> icon;
  std::vector<std::string> from_manifest;  // what the site's manifest gave, as the summary says it
  fs::path manifest;                       // inside the site
};

// The site folder, the runtime and what it needs beside it, and the icon.
std::expected<fs::path, std::string> check_inputs(const BuildOptions& options) {
  // Passing an error_code makes these file tests return false instead of throwing, so an
  // unreadable path ends in the message for that input.
  std::error_code error;
  if (options.site && !fs::is_directory(*options.site, error)) {
    return std::unexpected(concat("build: the site folder ", path_to_utf8(*options.site),
                                  " does not exist or is not a folder"));
  }
  fs::path runtime;
  if (options.runtime) {
    runtime = *options.runtime;
  } else if (!options.no_runtime) {
    const auto dir = executable_dir();
    if (!dir) return std::unexpected(concat("build: ", dir.error()));
    runtime = *dir / path_from_utf8(runtime_name(options.platform));
  }
  // One test for a named runtime and for the default one. With --no-runtime the path may be empty
  // and is not looked at; the function then returns it empty, and fill_package skips the runtime.
  if (!options.no_runtime && !fs::is_regular_file(runtime, error)) {
    return std::unexpected(concat("build: no runtime at ", path_to_utf8(runtime),
                                  "; build it first or name it with --runtime FILE"));
  }
  const auto companion_name = runtime_companion(options.platform);
  if (!options.no_runtime && companion_name) {
    const fs::path companion = runtime.parent_path() / path_from_utf8(*companion_name);
    if (!fs::is_regular_file(companion, error)) {
      return std::unexpected(concat("build: no ", *companion_name, " beside the runtime (",
                                    path_to_utf8(companion),
                                    "); the runtime cannot start without it"));
    }
  }
  if (options.icon) {
    if (!fs::is_regular_file(*options.icon, error)) {
      return std::unexpected(
          concat("build: the icon ", path_to_utf8(*options.icon), " does not exist"));
    }
    // An SVG is accepted here for every target, though drawing it is possible on Linux only;
    // check_build refuses it on Windows when it comes to the drawing.
    if (!is_png(*options.icon) && !is_svg(*options.icon)) {
      return std::unexpected(
          concat("build: the icon ", path_to_utf8(*options.icon), " is not a PNG or SVG file"));
    }
  }
  return runtime;
}

// What the site's Web App Manifest gives for what the author's record leaves out: `name`
// (else `short_name`) for name, `start_url` for targetUrl, and its best icon when no --icon
// is given. What it gave is noted in the plan for the summary.
std::expected<void, std::string> take_manifest_defaults(BuildPlan& plan, std::string_view text,
                                                        Config& config) {
  // With exceptions turned off, text that does not parse gives a discarded value, which is no
  // object. The raw text is looked at because `config` already has defaults merged in and can no
  // longer tell a key the author wrote from one that was filled in.
  const nlohmann::json given = nlohmann::json::parse(text, nullptr, false);
  const auto left_out = [&given](const char* key) {
    return !given.is_object() || !given.contains(key);
  };
  const Settings settings = settings_from(config);
  std::string start_page;
  if (settings.start_mode() != StartMode::remote) {
    // Cuts the query and fragment off, so "index.html?tab=1#top" becomes the page "index.html".
    // When neither is there, find_first_of gives npos and the whole text stays. A remote start
    // address leaves start_page empty.
    start_page = config.targetUrl.substr(0, config.targetUrl.find_first_of("?#"));
  }
  auto manifest = read_web_manifest(*plan.options.site, start_page);
  if (!manifest) return std::unexpected(manifest.error());
  // An empty optional means that no manifest was found, which is no error: the configuration stays
  // as it was and the summary says nothing of a manifest.
  if (!*manifest) return {};
  const WebManifest& found = **manifest;
  plan.manifest = found.file;
  if (left_out("name") && !found.name.empty()) {
    config.name = found.name;
    plan.from_manifest.push_back(concat("name \"", found.name, "\""));
  }
  if (left_out("targetUrl") && !found.start_url.empty()) {
    config.targetUrl = found.start_url;
    // In this mode targetUrl names a file, so a start_url such as "index.html?source=pwa" is
    // reduced to "index.html"; the other modes keep it whole.
    if (settings.start_mode() == StartMode::local_file) {
      config.targetUrl.resize(config.targetUrl.find_first_of("?#") == std::string::npos
                                  ? config.targetUrl.size()
                                  : config.targetUrl.find_first_of("?#"));
    }
    plan.from_manifest.push_back(concat("targetUrl \"", config.targetUrl, "\""));
  }
  // The icon's path in the manifest result is relative to the site, hence the join. An --icon
  // leaves this branch out, and check_build puts that one into the plan later.
  if (!plan.options.icon && found.icon) {
    plan.icon = PackageIcon{*plan.options.site / found.icon->file, {}, {}};
    plan.from_manifest.push_back(
        concat("the icon ", path_to_utf8(found.icon->file.generic_string())));
  }
  return {};
}

// The configuration by the runtime's rules, and the identifier the package runs under; the
// warnings go out as lines.
Outcome check_configuration(BuildPlan& plan) {
  const BuildOptions& options = plan.options;
  const auto text = read_config_file(*options.config);
  if (!text) return std::unexpected(text.error().describe());
  // Unlike seal, which needs a full record, build parses the author's text over the packaging
  // defaults, so keys may be left out.
  auto config = parse_config_over(*text, packaging_defaults());
  if (!config) return std::unexpected(config.error().describe());
  // The order counts. The author's record is checked first, then the manifest fills its gaps, and
  // the start page and identifier are settled last, so both can come from what the manifest gave.
  std::vector<ConfigProblem> problems = check_config(*config, *text);
  if (options.site) {
    if (auto taken = take_manifest_defaults(plan, *text, *config); !taken) {
      // A manifest that cannot be read costs its defaults, not the build: it becomes a warning,
      // which ends the build under --strict alone.
      problems.push_back({"", Severity::warning, concat(taken.error(), "; it is passed over")});
    }
  }
  if (!options.site) {
    if (settings_from(*config).start_mode() != StartMode::remote) {
      return std::unexpected(concat("build: --site is required: the start page \"",
                                    config->targetUrl,
                                    "\" is a file of the site (an application whose targetUrl "
                                    "is an http or https address needs no --site)"));
    }
  } else if (auto start = check_start_page(*config, *options.site)) {
    problems.push_back(std::move(*start));
  }
  auto chosen = choose_identifier(*config);
  if (!chosen) return std::unexpected(chosen.error());
  // Measured in bytes, after the identifier has been chosen, so one that came from the name is
  // held to the limit as well.
  if (options.platform == Target::windows && chosen->identifier.size() > windows_identifier_limit) {
    return std::unexpected(concat("build: the identifier ", chosen->identifier, " is longer than ",
                                  windows_identifier_limit,
                                  " bytes, too long to name a Windows folder; give a shorter "
                                  "appId"));
  }
  // Problems are gathered up to here so that several come out in one run. The plan receives the
  // configuration and identifier after this has passed.
  if (auto reported = report(problems, options.strict); !reported) {
    return std::unexpected(concat("build: ", reported.error()));
  }
  plan.config = std::move(*config);
  plan.chosen = std::move(*chosen);
  return {};
}

// What is at PATH already may be replaced only with --force, and a folder only when it is
// empty or holds an earlier package.
Outcome check_replaceable(const fs::path& out, const BuildOptions& options) {
  const bool folder_out = options.kind == Format::dir;
  // Uses the status of the link itself: a symbolic link at PATH is neither folder nor file here
  // and is refused even with --force, so what it points to is left alone.
  const auto status = fs::symlink_status(out);
  if (folder_out && !fs::is_directory(status)) {
    return std::unexpected(concat("build: ", path_to_utf8(out), " exists and is not a folder"));
  }
  if (!folder_out && !fs::is_regular_file(status)) {
    return std::unexpected(concat("build: ", path_to_utf8(out), " exists and is not a file"));
  }
  // A file needs --force in every case, while an empty folder needs nothing, since replacing it
  // loses no content.
  if (!folder_out && !options.force) {
    return std::unexpected(
        concat("build: ", path_to_utf8(out), " exists; give --force to replace it"));
  }
  if (folder_out && !fs::is_empty(out)) {
    if (!options.force) {
      return std::unexpected(
          concat("build: ", path_to_utf8(out), " is not empty; give --force to replace it"));
    }
    // --force is not enough for a folder with content: the configuration file must be there as the
    // sign of an earlier package. It keeps "--out ~/Documents --force" from replacing a folder of
    // somebody's own files.
    if (!fs::exists(package::beside(out, package::config_file))) {
      return std::unexpected(concat("build: ", path_to_utf8(out),
                                    " is not empty and holds no earlier package "
                                    "(no resources/config.json); not replacing it"));
    }
  }
  return {};
}

// A site read from its files (no server, no remote address) runs with the engine's web security
// on: its pages cannot read other origins. A script that fetches an http or https address is a
// hint that the site expects to: a warning names the first such file and the way out.
std::vector<ConfigProblem> cross_origin_hint(const Config& config, const SitePlan& site) {
  if (settings_from(config).start_mode() != StartMode::local_file) return {};
  constexpr std::uintmax_t largest_read = 4 * 1024 * 1024;
  constexpr std::string_view pages[] = {".html", ".htm", ".js", ".mjs"};
  for (const SiteEntry& entry : site.entries) {
    const std::string name = path_to_utf8(entry.relative.filename());
    // Compares the end of the name without regard to ASCII case, so "Main.JS" counts. The name
    // must be longer than the ending: a file called just ".js" is passed over.
    const bool page = std::ranges::any_of(pages, [&](std::string_view ending) {
      return name.size() > ending.size() &&
             std::ranges::equal(std::string_view(name).substr(name.size() - ending.size()), ending,
                                [](char a, char b) { return (a | 0x20) == b; });
    });
    // The kind, name and size are tested before the file is opened, so large bundles and images
    // are not read into memory just for a hint.
    if (entry.kind != SiteEntry::Kind::file || !page || entry.size > largest_read) continue;
    std::ifstream in(entry.source, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Both texts must occur in one file, not necessarily together: a page that fetches
    // "/data.json" and also links to an https address gets the warning too. That is why its
    // wording says "seems". A file that cannot be read yields an empty text and is passed over.
    if (text.find("fetch(") == std::string::npos ||
        (text.find("http://") == std::string::npos && text.find("https://") == std::string::npos)) {
      continue;
    }
    return {ConfigProblem{
        "createServer", Severity::warning,
        concat(path_to_utf8(entry.relative.generic_string()),
               " seems to fetch from other sites, which a site read from its files cannot "
               "do (its pages' web security stays on); give \"createServer\": \"true\" to "
               "serve it from the local server, whose pages can where those sites allow it")}};
  }
  return {};
}

#ifndef _WIN32
// The .debug file beside the package: named after PATH without the format's ending
// ("my-app.debug" for my-app, my-app.deb or my-app.tar.gz).
fs::path debug_file_for(const BuildPlan& plan) {
  std::string stem = path_to_utf8(plan.out.filename());
  // Relies on parse_build_options having checked the suffix, as a shorter name would make the
  // subtraction wrap around. "my-app.tar.gz" has 13 characters, less 7 leaves "my-app". A file
  // named just ".deb" leaves nothing and gets the stem "package".
  stem.resize(stem.size() - format_row(plan.options.kind).suffix.size());
  if (stem.empty()) stem = "package";
  return plan.out.parent_path() / path_from_utf8(concat(stem, ".debug"));
}

// Whether the runtime is to be stripped on the way into the package, and with what. A runtime
// without symbols (already stripped, or not a binary at all) is shipped as it is; without the
// objcopy its format needs, the unstripped one is, with a warning.
std::expected<std::optional<RuntimeStrip>, std::string> plan_strip(const BuildPlan& plan) {
  const BinaryInfo binary = inspect_binary(plan.runtime);
  // An empty optional is a success that means "ship the runtime unchanged"; an error is kept for
  // what must stop the build.
  if (!binary.has_symbols) return std::nullopt;
  const std::string_view tool = objcopy_for(binary.kind);
  const auto objcopy = find_program(tool);
  if (!objcopy) {
    std::error_code error;
    const std::string message =
        concat("the runtime ", path_to_utf8(plan.runtime), " carries its debug symbols and no ",
               tool, " is found to strip them: it is shipped as it is (",
               size_text(fs::file_size(plan.runtime, error)), ")");
    if (plan.options.strict) return std::unexpected(concat("build: ", message, " (--strict)"));
    note(concat("warning: ", message));
    return std::nullopt;
  }
  RuntimeStrip strip{*objcopy, debug_file_for(plan)};
  // The debug file is held to the same rule as PATH: no replacing without --force, and a link or
  // folder in its place is refused. It is tested now because the file is moved there after the
  // package itself has been put in place, too late to call the build off.
  const auto status = fs::symlink_status(strip.debug);
  if (fs::exists(status)) {
    if (!fs::is_regular_file(status)) {
      return std::unexpected(concat("build: ", path_to_utf8(strip.debug),
                                    ", where the runtime's debug symbols go, is not a file"));
    }
    if (!plan.options.force) {
      return std::unexpected(concat("build: ", path_to_utf8(strip.debug),
                                    " (the runtime's debug symbols) exists; give --force to "
                                    "replace it"));
    }
  }
  return strip;
}
#endif

// Every check of a build, in the order the user meets them; nothing is written.
std::expected<BuildPlan, std::string> check_build(BuildOptions options) {
  BuildPlan plan;
  plan.options = std::move(options);
  // A reference into the plan, since `options` has been moved from by now and must not be read
  // again.
  const BuildOptions& opts = plan.options;
  auto runtime = check_inputs(opts);
  if (!runtime) return std::unexpected(runtime.error());
  plan.runtime = std::move(*runtime);
  if (auto checked = check_configuration(plan); !checked) return std::unexpected(checked.error());
#ifndef _WIN32
  if (opts.kind == Format::deb) {
    auto fields = debian_fields(opts, plan.config, plan.chosen.identifier);
    if (!fields) return std::unexpected(fields.error());
    plan.deb = std::move(*fields);
  }
#endif
  plan.out = fs::absolute(*opts.out).lexically_normal();
  // "dist/app/" normalizes to a path with an empty last part. Dropping it gives ".../dist/app",
  // whose filename() is what the temporary folder, the archive's top folder and the debug file are
  // named after.
  if (!plan.out.has_filename()) plan.out = plan.out.parent_path();
  SitePlan empty_site;
  std::expected<SitePlan, std::string> site_plan = empty_site;
  if (opts.site) {
    // Resolves links first, because is_inside compares text only. weakly_canonical accepts a PATH
    // that does not exist yet and resolves the part that does.
    const fs::path site = fs::weakly_canonical(fs::absolute(*opts.site));
    const fs::path out_real = fs::weakly_canonical(plan.out);
    // Tested in both directions: an output inside the site would become part of what is copied,
    // and a site inside the output would be moved aside and deleted with the earlier package when
    // that is replaced.
    if (out_real == site || is_inside(out_real, site) || is_inside(site, out_real)) {
      return std::unexpected(
          "build: the output folder and the site folder must not contain each other");
    }
    site_plan = plan_site_copy(*opts.site, opts.include_hidden, opts.exclusions);
    if (!site_plan) return std::unexpected(concat("build: ", site_plan.error()));
    if (auto reported = report(cross_origin_hint(plan.config, *site_plan), opts.strict);
        !reported) {
      return std::unexpected(concat("build: ", reported.error()));
    }
  }
  if (opts.platform == Target::windows) {
    if (auto names = check_windows_names(*site_plan); !names) {
      return std::unexpected(concat("build: ", names.error()));
    }
  }
  plan.site = std::move(*site_plan);
  // symlink_status makes a dangling link count as something that exists, so check_replaceable gets
  // to refuse it.
  plan.out_exists = fs::exists(fs::symlink_status(plan.out));
  if (plan.out_exists) {
    if (auto replaceable = check_replaceable(plan.out, opts); !replaceable) {
      return std::unexpected(replaceable.error());
    }
  }
  if (opts.icon) plan.icon = PackageIcon{*opts.icon, {}, "--icon"};
  if (!plan.icon) {
    // Reported once the manifest and --icon have both had their turn. Under --strict the missing
    // icon ends the build here, still before anything is written.
    const std::vector<ConfigProblem> no_icon{
        {"", Severity::warning,
         "the package has no icon: menus, docks and its windows show a generic one; give --icon "
         "(PNG or SVG) or list one in the site's Web App Manifest"}};
    if (auto reported = report(no_icon, opts.strict); !reported) {
      return std::unexpected(concat("build: ", reported.error()));
    }
  }
  if (plan.icon && is_svg(plan.icon->file)) {
#ifdef _WIN32
    return std::unexpected("build: an SVG icon is drawn on Linux only; give a PNG");
#else
    // Drawn during the checks so that a broken SVG stops the build early; fill_package later finds
    // the bytes in `png` and writes them instead of copying the file.
    auto drawn = draw_svg_icon(plan.icon->file, svg_icon_size);
    if (!drawn) return std::unexpected(concat("build: the icon ", path_to_utf8(plan.icon->file),
                                              ": ", drawn.error()));
    plan.icon->png = std::move(*drawn);
#endif
  }
#ifndef _WIN32
  if (!opts.no_runtime) {
    // Needs plan.out, from which the debug file's name is made, so it has to come after the path
    // is normalized above.
    auto strip = plan_strip(plan);
    if (!strip) return std::unexpected(strip.error());
    plan.strip = std::move(*strip);
  }
#endif
  return plan;
}

// A package made in the temporary folder: the file or folder to put at PATH, and what the
// package folder holds.
struct Staged {
  // For a folder package `result` is the temporary folder itself, and build compares the two to
  // decide whether a temporary folder is left to delete. `contents` counts the package folder, not
  // the archive made of it.
  fs::path result;
  Tally contents;
};

// Where the package folder goes in the temporary folder: the temporary folder itself for a
// folder package, else the top folder of the archive, the installer's package folder or the
// installed tree of the .deb.
fs::path staging_folder(const BuildPlan& plan, const fs::path& temp) {
  switch (plan.options.kind) {
    case Format::dir:
      return temp;
    case Format::tar:
    case Format::zip: {
      std::string top = path_to_utf8(plan.out.filename());
      top.resize(top.size() - format_row(plan.options.kind).suffix.size());
      if (top.empty()) top = "package";
      return temp / path_from_utf8(top);
    }
    case Format::nsis:
      return temp / path_from_utf8(package_folder);
    case Format::deb:
#ifndef _WIN32
      // The tree under "root" mirrors the installed system, and make_deb receives temp/root as its
      // whole. Dereferencing plan.deb holds because check_build fills it for this format.
      return temp / "root/opt" / path_from_utf8(plan.deb->identifier);
#else
      break;
#endif
  }
  return temp;
}

#ifndef _WIN32
// Makes the format's file of the filled package folder, in `temp`.
std::expected<fs::path, std::string> make_package_file(const BuildPlan& plan, const fs::path& temp,
                                                       const fs::path& folder) {
  const fs::path icon = package::beside(folder, package::icon_file);
  // A null pointer tells the makers that there is no icon. Otherwise it points at the local path
  // of the copy inside the package folder, which is a PNG even when the author gave an SVG, and
  // which lives until they return.
  const fs::path* given_icon = plan.icon ? &icon : nullptr;
  fs::path result;
  Outcome made;
  switch (plan.options.kind) {
    case Format::dir:
      // A folder package needs no further step: the filled temporary folder is the result.
      return temp;
    case Format::tar:
      // The names given in `temp` are fixed and never seen by the user, since replace_output
      // renames the file to PATH.
      result = temp / "package.tar.gz";
      made = make_tarball(folder, result);
      break;
    case Format::zip:
      result = temp / "package.zip";
      made = make_zip(folder, result);
      break;
    case Format::nsis: {
      result = temp / "installer.exe";
      const WindowsInstaller fields{
          .identifier = plan.chosen.identifier,
          .title = app_title(plan.config, plan.chosen.identifier),
          .version = plan.config.version,
          .english = !settings_from(plan.config).chinese,
      };
      made = make_installer(fields, folder, given_icon, result);
      break;
    }
    case Format::deb:
      result = temp / "package.deb";
      made = make_deb(*plan.deb, temp / "root", given_icon, result);
      break;
  }
  if (!made) return std::unexpected(concat("build: ", made.error()));
  return result;
}
#endif

// Fills the package folder in `temp` with `shipped` as its runtime and makes the format's file
// of it. `temp` is left to the caller, whatever happens.
std::expected<Staged, std::string> stage(const BuildPlan& plan, const fs::path& temp,
                                         const fs::path& shipped) {
  try {
    const fs::path folder = staging_folder(plan, temp);
    // For a folder package the two are equal and the folder is there already; the other formats
    // need their nested folders made, for the .deb several levels at once.
    if (folder != temp) fs::create_directories(folder);
    if (auto filled = fill_package(folder, plan.options, plan.runtime, shipped, plan.config,
                                   plan.site, plan.icon);
        !filled) {
      return std::unexpected(filled.error());
    }
    // Counted before the format's file is made, so the numbers are those of the package folder's
    // own files.
    Staged staged{.result = temp, .contents = tally(folder)};
#ifndef _WIN32
    auto made = make_package_file(plan, temp, folder);
    if (!made) return std::unexpected(made.error());
    staged.result = std::move(*made);
    // The installer adds the .ico it made to the folder it carries.
    if (plan.options.kind == Format::nsis) staged.contents = tally(folder);
#endif
    return staged;
  } catch (const fs::filesystem_error& e) {
    // The std::filesystem calls without an error_code throw. Catching that here lets build delete
    // its temporary folders on its usual error path; uncaught, it would pass by discard() and
    // leave them beside PATH.
    return std::unexpected(concat("build: ", e.what()));
  }
}

// Puts `result` in the place of PATH in one rename: an earlier package is moved aside first
// and put back if the rename fails, so PATH holds the old package or the new one, never a part.
Outcome replace_output(const BuildPlan& plan, const fs::path& result, const fs::path& temp) {
  const fs::path& out = plan.out;
  std::error_code error;
  // An empty folder is replaced by rename itself; a non-empty one (or a file) is moved aside.
  std::optional<fs::path> aside;
  // The kind is tested first, so is_empty is asked of folders only. The name aside is the
  // temporary folder's with ".old" added, which puts it beside PATH and keeps the move a plain
  // rename on one file system.
  if (plan.out_exists && (plan.options.kind != Format::dir || !fs::is_empty(out))) {
    aside = temp;
    aside->concat(".old");
    fs::rename(out, *aside, error);
    if (error) {
      return std::unexpected(
          concat("build: cannot move ", path_to_utf8(out), " aside: ", error.message()));
    }
  }
#ifdef _WIN32
  // Windows renames no folder over another, not even over an empty one.
  if (plan.out_exists && !aside) fs::remove(out, error);
#endif
  fs::rename(result, out, error);
  if (error) {
    // Saved before the earlier package is put back, because that rename overwrites `error` and the
    // message would otherwise tell how the putting back went.
    const std::string reason = error.message();
    if (aside) fs::rename(*aside, out, error);
    return std::unexpected(
        concat("build: cannot rename the package to ", path_to_utf8(out), ": ", reason));
  }
  // The new package is in place by now, so a failure to delete the old one does not turn the build
  // into a failure.
  if (aside) fs::remove_all(*aside, error);
  return {};
}

// The files left out of the site, then one line on what was built.
Outcome summarize(const BuildPlan& plan, const Tally& contents) {
  // Files left out by default and files matched by --exclude get separate notes, since
  // --include-hidden is the way back for the first kind only.
  if (!plan.site.left_out.empty()) {
    std::string list;
    for (const fs::path& path : plan.site.left_out) {
      list += concat(list.empty() ? "" : ", ", path_to_utf8(path.generic_string()));
    }
    note(concat("left out of the site: ", list, " (--include-hidden keeps them)"));
  }
  if (!plan.site.excluded.empty()) {
    std::string list;
    for (const fs::path& path : plan.site.excluded) {
      list += concat(list.empty() ? "" : ", ", path_to_utf8(path.generic_string()));
    }
    note(concat("left out of the site by --exclude: ", list));
  }
#ifndef _WIN32
  if (plan.strip) {
    note(concat("the runtime is shipped stripped; its debug symbols are kept apart, in ",
                path_to_utf8(plan.strip->debug)));
  }
#endif
  if (!plan.from_manifest.empty()) {
    std::string list;
    for (const std::string& item : plan.from_manifest) {
      list += concat(list.empty() ? "" : ", ", item);
    }
    note(concat("from the site's manifest ", path_to_utf8(plan.manifest.generic_string()), ": ",
                list, "; the rest from the configuration"));
  }
  std::error_code error;
  // A folder's size is the sum of its files, while an archive's is that of the one file at PATH.
  // The number of files is the package folder's in both cases.
  const std::uintmax_t size =
      plan.options.kind == Format::dir ? contents.bytes : fs::file_size(plan.out, error);
  return write_stdout(
      concat("built ", path_to_utf8(plan.out), " (", format_row(plan.options.kind).what,
             "): ", contents.files, contents.files == 1 ? " file, " : " files, ", size_text(size),
             ", identifier ", plan.chosen.identifier, plan.chosen.from_name ? " (from name)" : "",
             ", start page from ", mode_text(settings_from(plan.config).start_mode()), "\n"));
}

Outcome build(const std::vector<std::string_view>& args) {
  auto options = parse_build_options(args);
  if (!options) return std::unexpected(options.error());
  // All checks that can refuse the build come before the first folder is created, so a refused
  // build leaves the disk as it was.
  const auto plan = check_build(std::move(*options));
  if (!plan) return std::unexpected(plan.error());

  // The package is made in a new folder beside PATH, on the same file system, then renamed.
  fs::create_directories(plan->out.parent_path());
  // Being beside PATH is what lets the final step be a rename. The leading dot keeps the folder
  // out of ordinary listings: for "dist/app" it starts with "dist/.app.tmp-".
  const auto created = create_unique_directory(
      plan->out.parent_path() /
      path_from_utf8(concat(".", path_to_utf8(plan->out.filename()), ".tmp-")));
  if (!created) {
    return std::unexpected(concat("build: cannot create a temporary folder beside ",
                                  path_to_utf8(plan->out), ": ", created.error()));
  }
  const fs::path temp = *created;
  // The stripped runtime and its symbols are made in a folder of their own: `temp` may be the
  // package folder itself.
  std::optional<fs::path> symbols;
  // Captures by reference, so a symbols folder created further down is deleted too. Errors are
  // ignored because this mostly runs while another error is on its way to the user.
  auto discard = [&temp, &symbols] {
    std::error_code ignored;
    fs::remove_all(temp, ignored);
    if (symbols) fs::remove_all(*symbols, ignored);
  };
  // The original runtime unless it is stripped below, so stage need not know which of the two it
  // was given.
  fs::path shipped = plan->runtime;
#ifndef _WIN32
  if (plan->strip) {
    const auto made = create_unique_directory(temp.parent_path() /
                                              path_from_utf8(concat(path_to_utf8(temp.filename()),
                                                                    ".symbols-")));
    if (!made) {
      discard();
      return std::unexpected(concat("build: cannot create a temporary folder beside ",
                                    path_to_utf8(plan->out), ": ", made.error()));
    }
    symbols = *made;
    shipped = *symbols / path_from_utf8(runtime_name(plan->options.platform));
    if (auto stripped = strip_runtime(plan->strip->objcopy, plan->runtime, shipped,
                                      *symbols / plan->strip->debug.filename());
        !stripped) {
      discard();
      return std::unexpected(concat("build: cannot strip the runtime: ", stripped.error()));
    }
  }
#endif
  // Everything up to here happens in temporary folders; PATH itself is first touched by
  // replace_output.
  const auto staged = stage(*plan, temp, shipped);
  if (!staged) {
    discard();
    return std::unexpected(staged.error());
  }
  if (auto replaced = replace_output(*plan, staged->result, temp); !replaced) {
    discard();
    return replaced;
  }
#ifndef _WIN32
  if (plan->strip) {
    std::error_code error;
    // The symbols are moved once the package is in place, so a failed build does not replace the
    // debug file of an earlier one. If this fails the package stays, and the message says so. The
    // symbols folder lies beside PATH like the debug file, so a rename will do.
    fs::rename(*symbols / plan->strip->debug.filename(), plan->strip->debug, error);
    if (error) {
      discard();
      return std::unexpected(concat("build: the package is made, but its runtime's debug "
                                    "symbols cannot be put at ",
                                    path_to_utf8(plan->strip->debug), ": ", error.message()));
    }
  }
#endif
  // For a folder package the temporary folder has become PATH and there is nothing to delete. For
  // the other formats it still holds the package folder and goes now.
  if (staged->result != temp) discard();
  if (symbols) {
    std::error_code ignored;
    fs::remove_all(*symbols, ignored);
  }
  return summarize(*plan, staged->contents);
}

#ifndef _WIN32
Outcome install(const std::vector<std::string_view>& args) {
  // A leading "-" is refused so that a mistyped option is not looked for as a folder.
  if (args.size() != 1 || args[0].starts_with("-")) {
    return std::unexpected("install needs one package folder DIR (see install --help)");
  }
  const auto installed =
      pack::install_user(path_from_utf8(args[0]), pack::UserPaths::from_environment());
  if (!installed) return std::unexpected(installed.error());
  // Shows the last of the files written as the one to look at, so install_user must return at
  // least one on success.
  return write_stdout(concat("installed ", installed->identifier,
                             " for this user: ", installed->files.back().string(), "\n"));
}

Outcome uninstall(std::vector<std::string_view> args) {
  pack::UninstallOptions options;
  // Both flags are taken out first, so they may stand on either side of IDENTIFIER, and exactly
  // one argument has to remain.
  options.purge = std::erase(args, "--purge") > 0;
  options.force = std::erase(args, "--force") > 0;
  if (args.size() != 1 || args[0].starts_with("-")) {
    return std::unexpected("uninstall needs one IDENTIFIER (see uninstall --help)");
  }
  const auto done = pack::uninstall_user(args[0], options, pack::UserPaths::from_environment());
  if (!done) return std::unexpected(done.error());
  std::string text;
  // Compares an optional<bool> with false: true and nullopt both differ from it, so the notice
  // appears when the application runs and when that could not be told. has_value() then picks
  // between "is running" and "may be running".
  if (done->running != false) {
    text = concat(args[0], done->running.has_value() ? " is running" : " may be running",
                  "; removed anyway (--force): the running copy keeps the files it has open",
                  options.purge ? " and may write its data again until it is closed" : "", "\n");
  }
  for (const fs::path& path : done->removed) text += concat("removed ", path.string(), "\n");
  // Having found nothing is reported but is not an error, so a second uninstall ends well.
  if (done->removed.empty())
    text += concat("nothing of ", args[0], " was installed for this user\n");
  return write_stdout(text);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // Comes before any reading or writing, so that no byte passes through the standard streams in
  // another mode; sealed data must arrive unchanged.
  use_binary_standard_streams();
  // This vector owns the text that every string_view in `args`, and in the functions called from
  // here, points into, so it has to live until main returns.
  const std::vector<std::string> arguments = utf8_arguments(argc, argv);
  std::vector<std::string_view> args(arguments.begin(), arguments.end());
  // Running the tool without a command is a usage error: the help goes to standard error with
  // status 2, whereas help that was asked for goes to standard output with status 0.
  if (args.empty()) {
    std::fputs(general_usage.data(), stderr);
    return 2;
  }
  const std::string_view command = args.front();
  args.erase(args.begin());
  if (command == "--help" || command == "-h" || command == "help") {
    // "help build" prints the same text as "build --help"; with no further argument the empty
    // command selects the general text.
    std::fputs(usage_of(args.empty() ? "" : args.front()).data(), stdout);
    return 0;
  }
  if (command == "--version") {
    std::fputs("quillbox-pack " QUILLBOX_VERSION "\n", stdout);
    return 0;
  }
  if (asks_for_help(args)) {
    std::fputs(usage_of(command).data(), stdout);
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
#ifndef _WIN32
    } else if (command == "install") {
      outcome = install(args);
    } else if (command == "uninstall") {
      outcome = uninstall(args);
#else
    } else if (command == "install" || command == "uninstall") {
      outcome =
          std::unexpected(concat(command, " adds to a Linux desktop; it is not made on Windows"));
#endif
    } else {
      outcome = std::unexpected(concat("unknown command ", command, " (see quillbox-pack --help)"));
    }
  } catch (const std::exception& e) {
    // Catches what the commands do not turn into results themselves, such as a filesystem_error
    // thrown during the checks of build, so that it is reported in the same one-line form as other
    // errors.
    outcome = std::unexpected(e.what());
  }
  if (!outcome) fatal(concat("quillbox-pack: ", outcome.error()));
  return 0;
}
