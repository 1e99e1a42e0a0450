#include "page_file.hpp"

#include "shared_folder.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

namespace rubrica {

namespace {

// Puts `folder`, then `name`, and a terminator into `path`; false when they won't fit.
[[nodiscard]] bool put_path(platform::path_text& path, std::string_view folder, std::string_view name) noexcept
{
    if (folder.size() + name.size() >= path.size()) {
        return false;
    }
    *std::copy(name.begin(), name.end(), std::copy(folder.begin(), folder.end(), path.begin())) = '\0';
    return true;
}

// The folder part of a path, with its last separator; empty for a bare name.
[[nodiscard]] std::string_view folder_of(std::string_view path) noexcept
{
    const std::size_t end = path.find_last_of(platform::folder_separators());
    return end == std::string_view::npos ? std::string_view{} : path.substr(0, end + 1);
}

}  // namespace

page_file::~page_file()
{
    stream_.reset();
    if (fresh_[0] != '\0') {
        platform::remove_file(fresh_.data());
    }
}

std::error_code page_file::find_link_end(const char* name) noexcept
{
    // As many links as the kernel follows, no more.
    const auto too_long = std::make_error_code(std::errc::filename_too_long);
    if (!put_path(target_, {}, name)) {
        return too_long;
    }
    platform::path_text link{};
    platform::path_text next{};
    for (int followed = 0; followed <= 40; ++followed) {
        if (const std::error_code failure = platform::link_target(target_.data(), link)) {
            return failure;
        }
        if (link[0] == '\0') {
            return {};
        }
        // A relative link leads on from its own folder; through `next`,
        // since that folder is part of the target itself.
        const std::string_view leads_to{link.data()};
        const std::string_view folder = platform::is_absolute_path(leads_to) ? std::string_view{} : folder_of(target_.data());
        if (!put_path(next, folder, leads_to) || !put_path(target_, {}, next.data())) {
            return too_long;
        }
    }
    return std::make_error_code(std::errc::too_many_symbolic_link_levels);
}

std::error_code page_file::open(const char* name) noexcept
{
    // What stands at the name now, by the rules for links and shared folders.
    const platform::opened_file existing = open_own_file(name, platform::open_purpose::page);
    if (existing.failure && existing.failure != std::errc::no_such_file_or_directory) {
        return existing.failure;
    }
    std::optional<std::uint32_t> permissions;
    if (!existing.failure) {
        const platform::file_status status = platform::status_of(existing.file);
        if (status.failure) {
            platform::close_file(existing.file);
            return status.failure;
        }
        // A device takes the page as it comes, and can't be replaced.
        if (status.kind != platform::file_kind::regular) {
            platform::opened_stream device = platform::stream_of(existing.file, "w");
            stream_ = std::move(device.stream);
            return device.failure;
        }
        permissions = status.permissions;
        platform::close_file(existing.file);
    }
    if (const std::error_code failure = find_link_end(name)) {
        target_[0] = '\0';
        return failure;
    }
    // The new file in the target's folder, so that putting it in place is a
    // rename, with the permissions the old page had or a new one would get.
    const platform::opened_file fresh = platform::make_fresh_file(folder_of(target_.data()), permissions, fresh_);
    if (fresh.failure) {
        fresh_[0] = '\0';
        return fresh.failure;
    }
    platform::opened_stream opened = platform::stream_of(fresh.file, "w");
    stream_ = std::move(opened.stream);
    return opened.failure;
}

std::error_code page_file::put_in_place() noexcept
{
    const bool beside = fresh_[0] != '\0';
    // Synced first: a power loss must not leave an empty page in the old one's place.
    std::error_code failure = platform::flush(stream_.get());
    if (!failure && beside) {
        failure = platform::sync_file(platform::descriptor_of(stream_.get()));
    }
    if (const std::error_code closing = platform::close_stream(std::move(stream_)); closing && !failure) {
        failure = closing;
    }
    if (beside && !failure) {
        failure = platform::rename_over(fresh_.data(), target_.data());
        if (!failure) {
            fresh_[0] = '\0';
        }
    }
    return failure;
}

}  // namespace rubrica
