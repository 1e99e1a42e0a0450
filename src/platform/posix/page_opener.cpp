#include "platform/page_opener.hpp"

#include "platform/file_system.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <span>
#include <string_view>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Not every unistd.h declares it.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace rubrica::platform {

namespace {

#if defined(__APPLE__)
constexpr std::string_view page_opener = "open";
constexpr std::string_view page_opener_in_a_folder = "/open";
#else
constexpr std::string_view page_opener = "xdg-open";
constexpr std::string_view page_opener_in_a_folder = "/xdg-open";
#endif

// What the opener starts with: the actions the program changed back at their
// defaults (SIGXFSZ is ignored for the whole run), and no signal held back.
class opener_attributes {
public:
    opener_attributes() noexcept
        : initialised_{posix_spawnattr_init(&attributes_) == 0}, ready_{initialised_ && set_up(attributes_)}
    {
    }
    opener_attributes(const opener_attributes&) = delete;
    opener_attributes& operator=(const opener_attributes&) = delete;
    opener_attributes(opener_attributes&&) = delete;
    opener_attributes& operator=(opener_attributes&&) = delete;
    ~opener_attributes()
    {
        if (initialised_) {
            (void)posix_spawnattr_destroy(&attributes_);
        }
    }

    [[nodiscard]] bool ready() const noexcept { return ready_; }
    [[nodiscard]] const posix_spawnattr_t* get() const noexcept { return &attributes_; }

private:
    [[nodiscard]] static bool set_up(posix_spawnattr_t& attributes) noexcept
    {
        sigset_t changed{};
        sigemptyset(&changed);
        sigaddset(&changed, SIGXFSZ);
        sigset_t none{};
        sigemptyset(&none);
        return posix_spawnattr_setsigdefault(&attributes, &changed) == 0 &&
               posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
               posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
    }

    posix_spawnattr_t attributes_{};
    bool initialised_;
    bool ready_;
};

// The folders to look for the opener in, as the shell would: PATH, or the
// system's own default where it is unset.
[[nodiscard]] std::string_view search_path(path_text& default_path) noexcept
{
    const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): one thread only
    if (path != nullptr) {
        return path;
    }
    const std::size_t length = confstr(_CS_PATH, default_path.data(), default_path.size());
    return length > 0 && length <= default_path.size() ? std::string_view{default_path.data()} : "/usr/bin:/bin";
}

// The opener's path in `folder`, when that is absolute. An empty entry of
// PATH or a relative one would mean the current folder, where the run's own
// files are, and anyone may have put a program by that name.
[[nodiscard]] bool opener_in(std::string_view folder, std::span<char> candidate) noexcept
{
    return folder.starts_with('/') && join_path(candidate, folder, page_opener_in_a_folder);
}

// Starts the opener from the first absolute folder of PATH that has it.
[[nodiscard]] bool start_opener(const std::array<char*, 3>& arguments, pid_t& opener) noexcept
{
    const opener_attributes attributes;
    if (!attributes.ready()) {
        return false;
    }
    path_text default_path{};
    std::string_view folders = search_path(default_path);
    while (!folders.empty()) {
        const std::size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        folders = colon == std::string_view::npos ? std::string_view{} : folders.substr(colon + 1);
        path_text candidate{};
        if (opener_in(folder, candidate) && posix_spawn(&opener, candidate.data(), nullptr, attributes.get(), arguments.data(), environ) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool open_page(const char* path)
{
    std::array<char, page_opener.size() + 1> opener_name{};
    (void)std::copy(page_opener.begin(), page_opener.end(), opener_name.begin());
    path_text page{};
    const std::string_view page_path{path};
    if (page_path.size() >= page.size()) {
        return false;
    }
    (void)std::copy(page_path.begin(), page_path.end(), page.begin());
    const std::array<char*, 3> arguments{opener_name.data(), page.data(), nullptr};
    pid_t opener = 0;
    if (!start_opener(arguments, opener)) {
        return false;
    }
    // Wait: a terminal browser may take over the terminal.
    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(opener, &status, 0)) < 0 && errno == EINTR) {
    }
    return waited == opener && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace rubrica::platform
