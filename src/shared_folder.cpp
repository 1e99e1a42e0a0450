#include "shared_folder.hpp"

#include <cstdint>
#include <optional>

namespace rubrica {

namespace {

using platform::opened_file;

[[nodiscard]] opened_file refused(int file, std::errc reason) noexcept
{
    platform::close_file(file);
    return {-1, std::make_error_code(reason)};
}

// The kernel's rules for shared folders, kept where the kernel doesn't keep
// them itself: someone else's link or file there is refused.
[[nodiscard]] opened_file open_in_shared_folder(const char* path, platform::open_purpose purpose,
                                                std::uint32_t folder_owner) noexcept
{
    const auto trusted = [folder_owner](std::uint32_t owner) {
        return owner == platform::current_user() || owner == folder_owner;
    };
    const opened_file opened = platform::open_file(path, purpose, platform::at_a_link::refuse);
    if (opened.failure == std::errc::too_many_symbolic_link_levels) {
        // A link can't be swapped for another, since only its owner or the
        // folder's may remove it, so checking its owner is enough.
        const std::optional<std::uint32_t> owner = platform::link_owner(path);
        if (!owner || !trusted(*owner)) {
            return {-1, std::make_error_code(owner ? std::errc::permission_denied
                                                   : std::errc::no_such_file_or_directory)};
        }
        return platform::open_file(path, purpose, platform::at_a_link::follow);
    }
    if (opened.failure) {
        return opened;
    }
    const platform::file_status status = platform::status_of(opened.file);
    if (status.failure) {
        platform::close_file(opened.file);
        return {-1, status.failure};
    }
    return trusted(status.owner) ? opened : refused(opened.file, std::errc::permission_denied);
}

}  // namespace

opened_file open_own_file(const char* path, platform::open_purpose purpose) noexcept
{
    const std::optional<std::uint32_t> folder_owner = platform::shared_folder_owner();
    const opened_file opened = folder_owner ? open_in_shared_folder(path, purpose, *folder_owner)
                                            : platform::open_file(path, purpose, platform::at_a_link::follow);
    if (opened.failure || purpose != platform::open_purpose::records) {
        return opened;
    }
    // A pipe holds the records only until they are read: none would come
    // back for the page. Told as a pipe's open is when nobody reads it.
    const platform::file_status status = platform::status_of(opened.file);
    if (status.failure) {
        platform::close_file(opened.file);
        return {-1, status.failure};
    }
    return status.kind == platform::file_kind::pipe ? refused(opened.file, std::errc::no_such_device_or_address)
                                                    : opened;
}

}  // namespace rubrica
