// Start at login as files: what the entries say (read back by the desktop's own validator and by a
// real property-list parser), and how they are written, replaced and removed.
#include "platform/autostart.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

// Exercises the autostart services on real files in throwaway homes and judges the result from
// outside: by lstat, by the validator and by Python, run as child processes. An entry's arguments
// go in through enable(), are read back from the file by an independent parser, and must equal
// what went in. The helpers in the first half look at files, start tools and undo the Exec
// quoting; the tests then go from the plain on and off cycle through each format's text to
// refusals, planted links and failures. A missing tool fails its test instead of skipping it.
extern char** environ;

namespace platform {
namespace {

namespace fs = std::filesystem;

// A home folder of the test's own, removed with everything in it (modes a test took away first).
class TempHome {
 public:
  TempHome() {
    // mkdtemp overwrites the X's in place, so this has to be a writable array. If it fails, path_
    // stays empty, which the destructor takes as nothing to remove.
    char pattern[] = "/tmp/vemlo-autostart-XXXXXX";
    if (::mkdtemp(pattern)) path_ = pattern;
  }
  ~TempHome() {
    if (path_.empty()) return;
    std::error_code ec;
    ::chmod(path_.c_str(), 0700);
    // A folder's mode is restored while the iterator stands on it, before the next increment opens
    // it; a test that leaves a folder at 0000 would otherwise block the walk and the removal.
    for (fs::recursive_directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
      // chmod follows links, so links are left out: one pointing outside the home must not change
      // its target's mode.
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    }
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A file that can't be opened gives nullopt, so a comparison with the expected text tells a
// missing entry from an empty one. Opening follows links; a test about links needs lstat besides.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates what is there and writes through a link. The temporary stream closes at the end of the
// statement, so the text can be read back at once.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Uses lstat, so a dangling link counts as existing.
bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The mask strips the file type: 0100644 becomes 0644. A missing path gives 0, since info starts
// zeroed.
mode_t mode_of(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Hidden names are listed too, so a leftover ".Vemlo.desktop.tmp-..." would show up in the set.
std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.insert(item.path().filename().string());
  return names;
}

// A tool's exit status and what it printed on stdout and stderr; nothing when it cannot be started
// (glibc's posix_spawnp reports a program it cannot find as its own error).
struct Ran {
  int status = -1;
  std::string output;
};

// Looks argv[0] up on PATH and collects both output streams through one pipe. Output is drained
// before waitpid: a child that fills the pipe would block, and waiting for it first would hang
// both sides. argv must hold at least the program.
std::optional<Ran> run(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  // Close-on-exec drops the child's two original pipe ends when the tool starts; the copies that
  // dup2 puts at 1 and 2 don't inherit the flag and stay open.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  std::vector<char*> args;
  // The pointers lead into argv's own strings, which outlive the spawn call; the list must end
  // with a null pointer.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }
  Ran ran;
  char buffer[4096];
  // read returns 0 only when no write end is left open. The parent closed its own just above, so
  // the end comes when the child's copies are gone.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0)
      ran.output.append(buffer, std::size_t(n));
    else if (errno != EINTR)
      break;
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal keeps -1, which no real exit code (0 to 255) can equal.
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// The Exec line read back as a launcher does: string escapes, then quoting, then "%%". Any text the
// rules do not allow fails the test.
std::vector<std::string> unquote_exec(const std::string& value) {
  // First pass, the reverse of string_value. One backslash in a path is two after exec_argument
  // and four in the file; this pass brings four back to two, and the quote pass below brings two
  // back to one.
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      unescaped += value[i];
      continue;
    }
    // A lone backslash at the very end yields '\0', which falls into the default case and fails
    // the test.
    char next = i + 1 < value.size() ? value[++i] : '\0';
    switch (next) {
      case '\\':
        unescaped += '\\';
        break;
      case 's':
        unescaped += ' ';
        break;
      case 'n':
        unescaped += '\n';
        break;
      case 't':
        unescaped += '\t';
        break;
      case 'r':
        unescaped += '\r';
        break;
      default:
        ADD_FAILURE() << "bad string escape in " << value;
        return {};
    }
  }
  // The same set that exec_argument quotes for, so a reserved character written bare is caught
  // here.
  static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::vector<std::string> argv;
  // An empty optional means no argument has begun, while an empty string is a real argument. So ""
  // between spaces yields an empty argument, and two spaces in a row yield none.
  std::optional<std::string> current;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    char c = unescaped[i];
    if (c == ' ') {
      if (current) argv.push_back(*current);
      current.reset();
    } else if (c == '"') {
      if (!current) current.emplace();
      // Starts past the opening quote and stops on the closing one, which the outer loop then
      // steps over. Characters right after it still join the same argument.
      for (++i;; ++i) {
        if (i >= unescaped.size()) {
          ADD_FAILURE() << "quote not closed in " << value;
          return {};
        }
        if (unescaped[i] == '"') break;
        if (unescaped[i] == '\\') {
          // Inside quotes a backslash may stand only before ", `, $ or another backslash. The
          // escaped character is then appended as it is, so an escaped quote doesn't end the
          // argument.
          if (i + 1 >= unescaped.size() || std::string("\"`$\\").find(unescaped[i + 1]) == std::string::npos) {
            ADD_FAILURE() << "bad quoted escape in " << value;
            return {};
          }
          ++i;
        }
        *current += unescaped[i];
      }
    } else if (reserved.find(c) != std::string::npos) {
      ADD_FAILURE() << "reserved character '" << c << "' outside quotes in " << value;
      return {};
    } else {
      if (!current) current.emplace();
      *current += c;
    }
  }
  // The last argument has no space after it to push it.
  if (current) argv.push_back(*current);
  for (auto& arg : argv) {
    std::string plain;
    for (std::size_t i = 0; i < arg.size(); ++i) {
      // Percent signs come last, once the arguments are split. "/opt/100%" is written as
      // "/opt/100%%" and shrinks back here; a single "%", as in "%u", would be a field code for
      // the launcher to expand.
      if (arg[i] == '%') {
        if (i + 1 >= arg.size() || arg[i + 1] != '%') {
          ADD_FAILURE() << "field code in " << value;
          return {};
        }
        ++i;
      }
      plain += arg[i];
    }
    arg = plain;
  }
  return argv;
}

// The leading newline in the search ties the match to the start of a line, and 6 is the length of
// "\nExec=". Without such a line the result is empty, which unquotes to no arguments and fails the
// comparison.
std::string exec_line_of(const std::string& text) {
  auto at = text.find("\nExec=");
  if (at == std::string::npos) return "";
  at += 6;
  return text.substr(at, text.find('\n', at) - at);
}

// One kind of autostart under test, so a single test body can run over both.
struct Service {
  const char* kind;
  // Takes the home folder for both kinds; the desktop entry's maker adds the autostart folder
  // itself, because xdg_autostart expects the folder that holds the entry.
  std::function<std::unique_ptr<Autostart>(const std::string& home, AutostartEntry)> make;
  std::string where;  // the entry's place under the home folder
  // Comes from the same generator the service uses, so comparing with it shows that the file was
  // written whole, not that the text is right. Other tests check the text.
  std::function<std::string(const AutostartEntry&)> text;
};

// The places spell out "Vemlo", so they hold only for an entry of that name, such as kEntry.
const std::vector<Service>& services() {
  static const std::vector<Service> list = {
      {"autostart entry",
       [](const std::string& home, AutostartEntry e) { return xdg_autostart(home + "/.config/autostart", e); },
       "/.config/autostart/Vemlo.desktop", [](const AutostartEntry& e) { return desktop_entry_text(e).value(); }},
      {"launch agent", [](const std::string& home, AutostartEntry e) { return launch_agent(home, e); },
       "/Library/LaunchAgents/Vemlo.plist", launch_agent_text},
  };
  return list;
}

const AutostartEntry kEntry{"Vemlo", "/usr/lib/vemlo/vemlo-desktop", {"--background"}};

TEST(Autostart, OnExactlyWhileTheFileIsThere) {
  // The mask can be read only by setting it, so it is put back at once. Expected modes are worked
  // out from it: under 077, the entry's 0644 becomes 0600.
  mode_t mask = ::umask(0);
  ::umask(mask);
  for (const auto& service : services()) {
    SCOPED_TRACE(service.kind);
    TempHome home;
    ASSERT_FALSE(home.path().empty());
    std::string path = home.path() + service.where;
    std::string folder = fs::path(path).parent_path().string();
    auto autostart = service.make(home.path(), kEntry);

    // Not even the folder exists yet, and that has to read as off, not as an error.
    auto before = autostart->is_enabled();
    ASSERT_TRUE(before) << before.error();
    EXPECT_FALSE(*before);

    auto enabled = autostart->enable();
    ASSERT_TRUE(enabled) << enabled.error();
    EXPECT_EQ(read_file(path), service.text(kEntry));
    EXPECT_EQ(mode_of(path), 0644 & ~mask);
    // The folders it had to make are private; nothing but the entry is left beside it.
    EXPECT_EQ(mode_of(folder), 0700 & ~mask);
    EXPECT_EQ(mode_of(fs::path(folder).parent_path().string()), 0700 & ~mask);
    EXPECT_EQ(names_in(folder), std::set<std::string>{fs::path(path).filename().string()});
    auto on = autostart->is_enabled();
    ASSERT_TRUE(on) << on.error();
    EXPECT_TRUE(*on);

    // Enabling over an existing file must replace all of its content, and the single name left
    // shows that the temporary file was renamed away.
    write_file(path, "stale");
    ASSERT_TRUE(autostart->enable());
    EXPECT_EQ(read_file(path), service.text(kEntry));
    EXPECT_EQ(names_in(folder).size(), 1u);

    ASSERT_TRUE(autostart->disable());
    EXPECT_FALSE(exists(path));
    auto off = autostart->is_enabled();
    ASSERT_TRUE(off) << off.error();
    EXPECT_FALSE(*off);
    // Removing what is already gone counts as success.
    auto again = autostart->disable();
    EXPECT_TRUE(again) << again.error();
  }
}

// Pins the exact bytes, key order and final newline included. Neither argument holds a reserved
// character, so both stay unquoted.
TEST(Autostart, DesktopEntryText) {
  auto text = desktop_entry_text(kEntry);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Vemlo\n"
            "Exec=/usr/lib/vemlo/vemlo-desktop --background\n"
            "X-GNOME-Autostart-enabled=true\n");
}

TEST(Autostart, DesktopEntryValidatesAndExecGivesBackTheArguments) {
  struct Case {
    std::string program;
    std::vector<std::string> args = {"--background"};
  };
  // Between them the cases cover spaces, each character escaped inside quotes, a trailing
  // backslash, percent signs with and without quoting, multi-byte UTF-8, and arguments that are
  // empty or look like a field code or a shell command.
  const Case cases[] = {
      {"/usr/lib/vemlo/vemlo-desktop"},
      {"/opt/My Apps/vemlo desktop"},
      {"/opt/q\"uo'te/back\\slash/$HOME/`id`/v"},
      {"/opt/a\\\\b\\\"/v\\"},
      {"/opt/100%/v%%x"},
      {"/opt/a b/100%"},
      {"/opt/\xC3\xBC\xE2\x82\xAC;(x)|y&z<w>~*?#/v"},
      {"/opt/a=b/v"},
      {"/usr/bin/vemlo-desktop", {"--background", "", "a b", "%u", "$(id)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    TempHome home;
    AutostartEntry entry{"Vemlo", c.program, c.args};
    auto autostart = xdg_autostart(home.path(), entry);
    auto enabled = autostart->enable();
    ASSERT_TRUE(enabled) << enabled.error();
    std::string path = home.path() + "/Vemlo.desktop";

    auto validated = run({"desktop-file-validate", path});
    ASSERT_TRUE(validated) << "desktop-file-validate is missing: install Debian's desktop-file-utils";
    EXPECT_EQ(validated->status, 0) << validated->output;
    // A hint or warning without the word "error" is let through.
    EXPECT_EQ(validated->output.find("error"), std::string::npos) << validated->output;

    // The program itself is the first argument on the Exec line.
    std::vector<std::string> argv = {c.program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(unquote_exec(exec_line_of(read_file(path).value_or(""))), argv);
  }
}

// Each entry is refused twice with the same sentence, once by the text function and once by
// enable().
TEST(Autostart, WhatNoExecLineCanCarryIsRefused) {
  const std::string program_error = "the program's path cannot be written in an autostart entry";
  const std::string argument_error = "an argument cannot be written in an autostart entry";
  struct Case {
    AutostartEntry entry;
    std::string error;
  };
  // "\xC2\x85" is U+0085, well-formed UTF-8 that only the C1 check catches; a lone "\xE9" is no
  // control at all and fails as ill-formed UTF-8.
  const Case cases[] = {
      {{"Vemlo", "/opt/new\nline/v", {"--background"}}, program_error},
      {{"Vemlo", "/opt/carriage\rreturn/v", {"--background"}}, program_error},
      {{"Vemlo", "/opt/tab\there/v", {"--background"}}, program_error},
      {{"Vemlo", "/opt/bell\x07/v", {"--background"}}, program_error},
      {{"Vemlo", "/opt/del\x7f/v", {"--background"}}, program_error},
      {{"Vemlo", "/opt/next\xC2\x85line/v", {"--background"}}, program_error},
      {{"Vemlo", "/opt/caf\xE9/v", {"--background"}}, program_error},
      {{"Vemlo", "/opt/v", {"--background", "a\nb"}}, argument_error},
      {{"Vem\nlo", "/opt/v", {"--background"}}, "the name cannot be written in an autostart entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.program);
    auto text = desktop_entry_text(c.entry);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), c.error);

    TempHome home;
    auto enabled = xdg_autostart(home.path(), c.entry)->enable();
    ASSERT_FALSE(enabled);
    EXPECT_EQ(enabled.error(), c.error);
    // The text is made before the folder is touched, so a refusal leaves nothing behind.
    EXPECT_TRUE(names_in(home.path()).empty());
  }
}

// The launch agent as plistlib reads it, members in file order.
nlohmann::ordered_json parse_plist(const std::string& path) {
  // The path travels as sys.argv[1] instead of being pasted into the Python source, so it needs no
  // quoting.
  auto parsed = run(
      {"python3", "-c", "import plistlib,sys,json; print(json.dumps(plistlib.load(open(sys.argv[1],\"rb\"))))", path});
  if (!parsed) {
    ADD_FAILURE() << "python3 is missing: install Debian's python3";
    return nullptr;
  }
  if (parsed->status != 0) {
    ADD_FAILURE() << "plistlib refused the file: " << parsed->output;
    return nullptr;
  }
  return nlohmann::ordered_json::parse(parsed->output);
}

nlohmann::ordered_json expected_plist(const std::string& label, const std::string& program) {
  nlohmann::ordered_json dict = nlohmann::ordered_json::object();
  dict["Label"] = label;
  dict["AssociatedBundleIdentifiers"] = nlohmann::ordered_json::array();
  // A list of plain strings becomes a JSON array; it would turn into an object only if each
  // element were a pair starting with a string.
  dict["ProgramArguments"] = {program, "--background"};
  dict["RunAtLoad"] = true;
  return dict;
}

// Anything but an object gives no keys, so the null from a failed parse_plist ends as a plain
// mismatch.
std::vector<std::string> keys_of(const nlohmann::ordered_json& dict) {
  std::vector<std::string> keys;
  if (dict.is_object()) {
    for (const auto& item : dict.items()) keys.push_back(item.key());
  }
  return keys;
}

TEST(Autostart, LaunchAgentReadsBackThroughAPropertyListParser) {
  const std::vector<std::string> keys = {"Label", "AssociatedBundleIdentifiers", "ProgramArguments", "RunAtLoad"};
  // "&amp;" in a path must come back as those five characters, so its "&" has to be escaped again.
  // Tab, LF and CR are allowed here, unlike in a desktop entry. The last path has characters of
  // two, three and four bytes, one for each multi-byte length next_code_point decodes.
  const char* programs[] = {
      "/Applications/Vemlo.app/Contents/MacOS/Vemlo",
      "/opt/a&b/<c>/\"d\"/'e'/v",
      "/opt/]]>/&amp;/<!--x-->/v",
      "/opt/tab\there/new\nline/cr\rx/v",
      "/opt/\xC3\xBC/\xE2\x82\xAC/\xF0\x9F\x98\x80/v",
  };
  for (const std::string program : programs) {
    SCOPED_TRACE(program);
    TempHome home;
    auto enabled = launch_agent(home.path(), {"Vemlo", program, {"--background"}})->enable();
    ASSERT_TRUE(enabled) << enabled.error();
    auto dict = parse_plist(home.path() + "/Library/LaunchAgents/Vemlo.plist");
    EXPECT_EQ(dict, expected_plist("Vemlo", program));
    EXPECT_EQ(keys_of(dict), keys);
  }
}

TEST(Autostart, LaunchAgentTextStaysValidAndTheServiceRefusesWhatItCannotCarry) {
  // A control character and an ill-formed byte: the text drops the one and replaces the other, so
  // it still parses; the service writes no entry that would start some other path.
  AutostartEntry entry{"Vemlo", "/opt/a\001b\377c\357\277\276/v", {"--background"}};
  TempHome home;
  std::string path = home.path() + "/plain.plist";
  write_file(path, launch_agent_text(entry));
  // Byte 001 is dropped, the stray 377 becomes U+FFFD (357 277 275), and 357 277 276 is U+FFFE,
  // well-formed UTF-8 that XML still can't carry, so it is dropped too.
  EXPECT_EQ(parse_plist(path), expected_plist("Vemlo", "/opt/ab\357\277\275c/v"));

  auto enabled = launch_agent(home.path(), entry)->enable();
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error(), "the program's path cannot be written in a launch agent");
  // The refusal comes before any folder is made.
  EXPECT_FALSE(exists(home.path() + "/Library"));
}

TEST(Autostart, APlantedLinkIsReplacedNeverFollowed) {
  TempHome home;
  std::string folder = home.path() + "/autostart";
  std::string path = folder + "/Vemlo.desktop";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  std::string target = home.path() + "/target";
  write_file(target, "keep");
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);

  auto autostart = xdg_autostart(folder, kEntry);
  ASSERT_TRUE(autostart->enable());
  struct stat info {};
  // read_file would follow a link and see the same text, so only lstat proves that a regular file
  // took the link's place.
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(read_file(path), desktop_entry_text(kEntry).value());
  EXPECT_EQ(read_file(target), "keep");

  // A dangling link is not a way to create a file elsewhere either.
  std::string elsewhere = home.path() + "/elsewhere";
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
  ASSERT_TRUE(autostart->enable());
  EXPECT_FALSE(exists(elsewhere));
  EXPECT_EQ(read_file(path), desktop_entry_text(kEntry).value());
}

TEST(Autostart, FailuresAreSentencesWithThePath) {
  TempHome home;
  // Something other than a file at the entry's place.
  std::string folder = home.path() + "/autostart";
  std::string path = folder + "/Vemlo.desktop";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // A rename can't put a file over a folder, so enable() gets as far as its last step and fails
  // there; the listing below shows that it removed its temporary file.
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  auto autostart = xdg_autostart(folder, kEntry);
  auto enabled = autostart->enable();
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error(), "couldn't write " + path + ": Is a directory");
  EXPECT_EQ(names_in(folder), std::set<std::string>{"Vemlo.desktop"});
  auto disabled = autostart->disable();
  ASSERT_FALSE(disabled);
  EXPECT_EQ(disabled.error(), "couldn't remove " + path + ": Is a directory");

  // A folder that would have to be made inside a file; no entry can be there either.
  write_file(home.path() + "/file", "");
  // Making the folder fails with ENOTDIR, and the message comes from that step. For is_enabled()
  // and disable() the same error just means that no entry is there.
  auto inside_file = xdg_autostart(home.path() + "/file/autostart", kEntry);
  auto made = inside_file->enable();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "couldn't create " + home.path() + "/file/autostart: Not a directory");
  auto there = inside_file->is_enabled();
  ASSERT_TRUE(there) << there.error();
  EXPECT_FALSE(*there);
  EXPECT_TRUE(inside_file->disable());
}

TEST(Autostart, AFolderWeMayNotWriteIsAnError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder modes";
  TempHome home;
  std::string folder = home.path() + "/autostart";
  std::string path = folder + "/Vemlo.desktop";
  auto autostart = xdg_autostart(folder, kEntry);
  ASSERT_TRUE(autostart->enable());

  // Without write permission neither the temporary file nor the removal is possible, so the old
  // entry must survive intact.
  ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
  auto enabled = autostart->enable();
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error(), "couldn't write " + path + ": Permission denied");
  auto disabled = autostart->disable();
  ASSERT_FALSE(disabled);
  EXPECT_EQ(disabled.error(), "couldn't remove " + path + ": Permission denied");
  EXPECT_EQ(read_file(path), desktop_entry_text(kEntry).value());

  // Without search permission lstat fails with EACCES. That says nothing about whether the entry
  // exists, so the answer is an error and not false.
  ASSERT_EQ(::chmod(folder.c_str(), 0000), 0);
  auto on = autostart->is_enabled();
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error(), "couldn't check " + path + ": Permission denied");
}

}  // namespace
}  // namespace platform
