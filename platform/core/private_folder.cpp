#include "platform/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace platform {

namespace {

// strerrordesc_np rather than strerror: callers run on any thread.
std::string failed(std::string_view what, const std::string& path, int error) {
  const char* reason = strerrordesc_np(error);
  return std::string(what) + " " + path + ": " + (reason ? reason : "Unknown error " + std::to_string(error));
}

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::string::size_type at = 0;
  while (at < path.size()) {
    auto slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash > at) parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

// Root can swap anything anyway; anyone else's entry in a shared folder could have been planted.
bool trusted(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

}  // namespace

support::Status private_folder(const std::string& path) {
  if (path.empty() || path.front() != '/') return support::error("\"" + path + "\" is not an absolute path");
  const auto parts = components(path);
  if (parts.empty()) return support::error(path + " is the root folder");

  struct stat root {};
  if (::stat("/", &root) != 0) return support::error(failed("couldn't look at", "/", errno));
  mode_t above = root.st_mode;  // the mode of the folder the next entry is in
  std::string at;
  struct stat entry {};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    at += "/" + parts[i];
    if (::lstat(at.c_str(), &entry) != 0) {
      if (errno != ENOENT) return support::error(failed("couldn't look at", at, errno));
      if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) {
        return support::error(failed("couldn't create", at, errno));
      }
      if (::lstat(at.c_str(), &entry) != 0) return support::error(failed("couldn't look at", at, errno));
    }
    if (i + 1 == parts.size()) break;
    if ((above & (S_IWGRP | S_IWOTH)) != 0 && !trusted(entry.st_uid)) {
      return support::error(path + " is inside " + at + ", which belongs to another user");
    }
    // Links on the way are followed: a home folder may well be one.
    struct stat folder {};
    if (::stat(at.c_str(), &folder) != 0) return support::error(failed("couldn't look at", at, errno));
    if (!S_ISDIR(folder.st_mode)) return support::error(failed("couldn't create", path, ENOTDIR));
    above = folder.st_mode;
  }
  if (S_ISLNK(entry.st_mode)) return support::error(path + " is a link, not a folder");
  if (!S_ISDIR(entry.st_mode)) return support::error(path + " is not a folder");

  // What was looked at above may have been swapped since: the checks that count are on the
  // descriptor. `at` has no trailing slash, which would follow a link despite O_NOFOLLOW.
  const int fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return support::error(path + " is a link, not a folder");
    if (errno == ENOTDIR) return support::error(path + " is not a folder");
    return support::error(failed("couldn't open", path, errno));
  }
  struct stat info {};
  std::string why;
  if (::fstat(fd, &info) != 0) {
    why = failed("couldn't look at", path, errno);
  } else if (info.st_uid != ::geteuid()) {
    why = path + " belongs to another user";
  } else if ((info.st_mode & 07077) != 0 && ::fchmod(fd, info.st_mode & 0700) != 0) {
    why = failed("couldn't make private", path, errno);
  }
  ::close(fd);
  if (!why.empty()) return support::error(why);
  return {};
}

}  // namespace platform
