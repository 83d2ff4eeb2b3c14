// Start at login kept as one file: the desktop's autostart entry, or the launch agent. The file is
// written whole beside its place and renamed over it, so a crash never leaves half an entry and a
// link planted at the entry's path is replaced, never followed.
#include "platform/autostart.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string_view>

#include "platform/private_folder.hpp"
#include "support/text.hpp"

namespace platform {

namespace {

// C0 controls, DEL and the C1 controls (U+0080..U+009F, "\xC2\x80".."\xC2\x9F" in UTF-8).
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) return true;
  }
  return false;
}

// Desktop entries are UTF-8 files of lines; a control character or a stray byte cannot be carried.
bool writable_in_entry(std::string_view text) { return support::text::is_utf8(text) && !has_control(text); }

// One Exec argument: "%" becomes "%%", and an argument with a reserved character (or an empty one,
// which would vanish otherwise) is put in double quotes with ", `, $ and \ escaped.
std::string exec_argument(std::string_view arg) {
  static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string text;
  bool quote = arg.empty();
  for (char c : arg) {
    if (reserved.find(c) != std::string_view::npos) quote = true;
    text += c;
    if (c == '%') text += '%';
  }
  if (!quote) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

// A string value: its backslashes are escapes of their own, read before the Exec quoting.
std::string string_value(std::string_view text) {
  std::string value;
  for (char c : text) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

// XML 1.0 carries tab, LF, CR and every character from U+0020 up except U+FFFE and U+FFFF (and the
// surrogates, which UTF-8 never holds). Other controls cannot appear even as references.
bool xml_can_carry(char32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  return c != 0xfffe && c != 0xffff;
}

// Reads one code point of valid UTF-8 at `i`, moving past it.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  int length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
  char32_t c = length == 1 ? lead : lead & (0x7f >> length);
  for (int k = 1; k < length; ++k) c = (c << 6) | (byte(i + k) & 0x3f);
  i += length;
  return c;
}

bool writable_in_plist(std::string_view text) {
  if (!support::text::is_utf8(text)) return false;
  for (std::size_t i = 0; i < text.size();) {
    if (!xml_can_carry(next_code_point(text, i))) return false;
  }
  return true;
}

// Markup escaped; CR (and tab and LF, for symmetry) as references, since a parser turns a raw CR
// into LF; ill-formed bytes become U+FFFD and what XML cannot carry is dropped, so the file always
// parses (the service refuses such an entry before writing it).
std::string xml_text(std::string_view raw) {
  std::string text = support::text::lossy_utf8(raw);
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    char32_t c = next_code_point(text, i);
    if (!xml_can_carry(c)) continue;
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out.append(text, start, i - start);
    }
  }
  return out;
}

// strerrordesc_np rather than strerror: the service is called from any thread.
std::string failed(std::string_view what, const std::string& path, int error) {
  const char* reason = strerrordesc_np(error);
  return std::string(what) + " " + path + ": " + (reason ? reason : "Unknown error " + std::to_string(error));
}

std::string parent_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    text.remove_prefix(std::size_t(n));
  }
  return true;
}

// A fresh file beside the entry under a name no one can guess, never an existing one or a link's
// target. The name does not end in the entry's suffix, so a leftover is never read as an entry.
int open_temporary(const std::string& path, std::string& temporary) {
  std::string folder = parent_of(path);
  std::string base = path.substr(folder.size() + (folder == "/" ? 0 : 1));
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
    temporary = folder + "/." + base + ".tmp-" + suffix;
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

support::Status replace_file(const std::string& path, std::string_view text) {
  // Never into a folder someone else could have put there or could swap.
  if (auto made = private_folder(parent_of(path)); !made) return made;
  std::string temporary;
  int fd = open_temporary(path, temporary);
  if (fd < 0) return support::error(failed("couldn't write", path, errno));
  bool written = write_all(fd, text) && ::fsync(fd) == 0;
  int error = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (written && ::rename(temporary.c_str(), path.c_str()) == 0) {
    // The rename itself lasts once the folder is on disk; failing that, the entry is still in place.
    int folder = ::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      ::fsync(folder);
      ::close(folder);
    }
    return {};
  }
  if (written) error = errno;
  ::unlink(temporary.c_str());
  return support::error(failed("couldn't write", path, error));
}

// A path that runs through something other than a folder holds no file either.
bool not_there(int error) { return error == ENOENT || error == ENOTDIR; }

class EntryFile : public Autostart {
 public:
  EntryFile(std::string path, std::function<support::Result<std::string>()> text)
      : path_(std::move(path)), text_(std::move(text)) {}

  support::Result<bool> is_enabled() override {
    struct stat info {};
    if (::lstat(path_.c_str(), &info) == 0) return true;
    if (not_there(errno)) return false;
    return support::error(failed("couldn't check", path_, errno));
  }

  support::Status enable() override {
    auto text = text_();
    if (!text) return support::error(text.error());
    return replace_file(path_, *text);
  }

  support::Status disable() override {
    if (::unlink(path_.c_str()) == 0 || not_there(errno)) return {};
    return support::error(failed("couldn't remove", path_, errno));
  }

 private:
  std::string path_;
  std::function<support::Result<std::string>()> text_;
};

}  // namespace

std::unique_ptr<Autostart> xdg_autostart(std::string folder, AutostartEntry entry) {
  std::string path = folder + "/" + entry.name + ".desktop";
  return std::make_unique<EntryFile>(std::move(path), [entry = std::move(entry)] { return desktop_entry_text(entry); });
}

std::unique_ptr<Autostart> launch_agent(std::string home, AutostartEntry entry) {
  std::string path = home + "/Library/LaunchAgents/" + entry.name + ".plist";
  return std::make_unique<EntryFile>(std::move(path), [entry = std::move(entry)]() -> support::Result<std::string> {
    if (!writable_in_plist(entry.name)) return support::error("the name cannot be written in a launch agent");
    if (!writable_in_plist(entry.program)) {
      return support::error("the program's path cannot be written in a launch agent");
    }
    for (const auto& arg : entry.args) {
      if (!writable_in_plist(arg)) return support::error("an argument cannot be written in a launch agent");
    }
    return launch_agent_text(entry);
  });
}

support::Result<std::string> desktop_entry_text(const AutostartEntry& entry) {
  if (!writable_in_entry(entry.name)) return support::error("the name cannot be written in an autostart entry");
  if (!writable_in_entry(entry.program)) {
    return support::error("the program's path cannot be written in an autostart entry");
  }
  std::string exec = exec_argument(entry.program);
  for (const auto& arg : entry.args) {
    if (!writable_in_entry(arg)) return support::error("an argument cannot be written in an autostart entry");
    exec += ' ' + exec_argument(arg);
  }
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + string_value(entry.name) + "\n";
  text += "Exec=" + string_value(exec) + "\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

std::string launch_agent_text(const AutostartEntry& entry) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>Label</key>\n";
  text += "\t<string>" + xml_text(entry.name) + "</string>\n";
  text += "\t<key>AssociatedBundleIdentifiers</key>\n\t<array/>\n";
  text += "\t<key>ProgramArguments</key>\n\t<array>\n";
  text += "\t\t<string>" + xml_text(entry.program) + "</string>\n";
  for (const auto& arg : entry.args) text += "\t\t<string>" + xml_text(arg) + "</string>\n";
  text += "\t</array>\n\t<key>RunAtLoad</key>\n\t<true/>\n</dict>\n</plist>\n";
  return text;
}

}  // namespace platform
