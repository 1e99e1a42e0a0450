#include "platform/installation.hpp"

#include <algorithm>
#include <cstddef>

#include <sys/stat.h>
#include <unistd.h>

namespace rubrica::platform {

bool path_in_installation(std::string_view under_prefix, installed_path& path) noexcept
{
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) {
        return false;
    }
    // "/usr" of "/usr/bin/rubrica".
    const std::string_view program{path.data(), static_cast<std::size_t>(length)};
    const std::size_t before_bin = program.substr(0, program.rfind('/')).rfind('/');
    const std::size_t prefix = before_bin == std::string_view::npos ? 0 : before_bin;
    if (prefix + under_prefix.size() >= path.size()) {
        return false;
    }
    under_prefix.copy(&path.at(prefix), under_prefix.size());
    path.at(prefix + under_prefix.size()) = '\0';
    return true;
}

namespace {

// A folder of the user's or root's that no one else can change: none but
// they can write it, or, on the way to another (`last` false), a sticky
// one, where no one else can take away or rename what is theirs.
[[nodiscard]] bool is_safe_folder(const char* path, bool last) noexcept
{
    struct stat status {};
    if (lstat(path, &status) != 0 || !S_ISDIR(status.st_mode)) {
        return false;
    }
    const bool theirs = status.st_uid == 0 || status.st_uid == geteuid();
    const bool others_write = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return theirs && (!others_write || (!last && (status.st_mode & S_ISVTX) != 0));
}

}  // namespace

bool only_the_user_or_root_can_change(const char* folder) noexcept
{
    const std::string_view way{folder};
    installed_path step{};
    if (!way.starts_with('/') || way.size() >= step.size()) {
        return false;
    }
    std::copy(way.begin(), way.end(), step.begin());
    // Each folder on the way, from the root down, the way itself last.
    for (std::size_t end = 1;; end = way.find('/', end + 1)) {
        const std::size_t length = end == std::string_view::npos ? way.size() : end;
        const char kept = step.at(length);
        step.at(length) = '\0';
        const bool safe = is_safe_folder(step.data(), length == way.size());
        step.at(length) = kept;
        if (!safe) {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
    }
}

}  // namespace rubrica::platform
