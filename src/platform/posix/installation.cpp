#include "platform/installation.hpp"

#include <cstddef>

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

}  // namespace rubrica::platform
