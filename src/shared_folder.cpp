#include "shared_folder.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>

namespace rubrica {

namespace {

using platform::opened_file;

[[nodiscard]] opened_file refused(int file, std::errc reason) noexcept
{
    platform::close_file(file);
    return {-1, std::make_error_code(reason)};
}

// Whether the kernel's rule for shared folders lets what `owner` has in
// `folder` be followed or opened: anything, where the folder is not shared.
[[nodiscard]] bool is_trusted_in(const platform::held_folder& folder, std::uint32_t owner) noexcept
{
    const std::optional<std::uint32_t> folder_owner = platform::shared_owner(folder);
    return !folder_owner || owner == platform::current_user() || owner == *folder_owner;
}

// As many links as the kernel follows in one path.
constexpr int most_links_followed = 40;

// What is left of the path: a link's target, as long as the kernel allows,
// before what was left after the link, a few times over, as chains of long
// targets make it.
using walk_text = std::array<char, std::size_t{4} * std::tuple_size_v<platform::path_text>>;

[[nodiscard]] std::error_code error_of(std::errc reason) noexcept
{
    return std::make_error_code(reason);
}

// The first name of a path, and the rest after its separators.
struct split_path {
    std::string_view first;
    std::string_view rest;
    // Separators after the first name: it must be a folder.
    bool ends_a_folder = false;
};

[[nodiscard]] split_path split_first(std::string_view path) noexcept
{
    const std::string_view separators = platform::folder_separators();
    path.remove_prefix(std::min(path.find_first_not_of(separators), path.size()));
    const std::size_t end = std::min(path.find_first_of(separators), path.size());
    std::string_view rest = path.substr(end);
    const bool ends_a_folder = !rest.empty();
    rest.remove_prefix(std::min(rest.find_first_not_of(separators), rest.size()));
    return {path.substr(0, end), rest, ends_a_folder};
}

// The walk's state: what is left of the path, from the held folder.
class walk {
public:
    walk(path_end& end, file_use use) noexcept : end_{end}, use_{use} {}

    [[nodiscard]] std::error_code start(const char* path) noexcept
    {
        return platform::join_path(left_, {}, path) ? end_.folder.hold({}) : error_of(std::errc::filename_too_long);
    }

    // Through the folders of what is left, to its last name, as far as the
    // next link; `link_met` tells whether one was met and followed.
    [[nodiscard]] std::error_code walk_to_the_next_link(bool& link_met) noexcept
    {
        link_met = false;
        if (platform::is_absolute_path(left_.data())) {
            if (const std::error_code failure = end_.folder.hold(platform::folder_separators().substr(0, 1))) {
                return failure;
            }
        }
        for (split_path next = split_first(left_.data());; next = split_first(next.rest)) {
            bool done = false;
            if (const std::error_code failure = take_step(next, link_met, done); failure || done) {
                return failure;
            }
        }
    }

private:
    // The first name of what is left: a folder gone into, or else `done`:
    // the last name opened, or a link met and followed, so that what is left
    // starts again.
    [[nodiscard]] std::error_code take_step(const split_path& next, bool& at_a_link, bool& done) noexcept
    {
        if (!platform::join_path(name_, {}, next.first)) {
            return error_of(std::errc::filename_too_long);
        }
        const bool last = next.rest.empty();
        // A last name that must be a folder is one the page can't be
        // written to, as the kernel's open of it to be written says.
        const bool folder_at_the_end = last && next.ends_a_folder;
        // Links to open files (/proc's) have no path to walk: the system follows them.
        const platform::at_a_link links = platform::links_lead_to_open_files(end_.folder)
                                              ? platform::at_a_link::system_follows
                                              : platform::at_a_link::refuse;
        const std::error_code failure =
            last && !folder_at_the_end ? open_last_name(links) : end_.folder.descend(name_.data(), links);
        done = true;
        if (failure == std::errc::too_many_symbolic_link_levels || failure == std::errc::not_a_directory) {
            const std::error_code followed = follow_link(next.rest, folder_at_the_end, at_a_link, failure);
            return folder_at_the_end && !at_a_link && followed == std::errc::not_a_directory
                       ? error_of(std::errc::is_a_directory)
                       : followed;
        }
        if (folder_at_the_end && (!failure || failure == std::errc::no_such_file_or_directory)) {
            return error_of(std::errc::is_a_directory);
        }
        done = last;
        return failure;
    }

    // The last name: the file that stands there, or none.
    [[nodiscard]] std::error_code open_last_name(platform::at_a_link links) noexcept
    {
        end_.name = name_;
        const platform::opened_file opened = use_ == file_use::records
                                                 ? platform::open_records_in(end_.folder, name_.data(), links)
                                                 : platform::open_in(end_.folder, name_.data(), links);
        if (opened.failure) {
            return opened.failure == std::errc::no_such_file_or_directory ? std::error_code{} : opened.failure;
        }
        end_.file.reset(opened.file);
        const platform::file_status status = platform::status_of(opened.file);
        if (status.failure) {
            return status.failure;
        }
        return is_trusted_in(end_.folder, status.owner) ? std::error_code{} : error_of(std::errc::permission_denied);
    }

    // The link at name_, if it is one, followed: what it leads to, then the
    // rest, is what is left; where the link `ends_a_folder`, what it leads
    // to must be a folder too. Else `not_followed` is the step's failure.
    [[nodiscard]] std::error_code follow_link(std::string_view rest, bool ends_a_folder, bool& at_a_link,
                                              std::error_code not_followed) noexcept
    {
        platform::path_text target{};
        // The owner judged is the owner of the very link whose target is followed.
        const platform::link_read link = platform::read_link_at(end_.folder, name_.data(), target);
        if (link.failure) {
            return link.failure;
        }
        if (target[0] == '\0') {
            return not_followed;
        }
        if (!is_trusted_in(end_.folder, link.owner)) {
            return error_of(std::errc::permission_denied);
        }
        if (++links_ > most_links_followed) {
            return error_of(std::errc::too_many_symbolic_link_levels);
        }
        walk_text joined{};
        const std::string_view separator = platform::folder_separators().substr(0, 1);
        const std::string_view target_text{target.data()};
        const bool fits = rest.empty() ? platform::join_path(joined, target_text, ends_a_folder ? separator : "")
                                       : platform::join_path(joined, target_text, separator) &&
                                             platform::join_path(std::span{joined}.subspan(target_text.size() + 1), {}, rest);
        if (!fits) {
            return error_of(std::errc::filename_too_long);
        }
        left_ = joined;
        at_a_link = true;
        return {};
    }

    path_end& end_;
    file_use use_;
    walk_text left_{};
    platform::path_text name_{};
    int links_ = 0;
};

}  // namespace

std::error_code follow_path(const char* path, path_end& end, file_use use) noexcept
{
    walk walking{end, use};
    std::error_code failure = walking.start(path);
    for (bool link_met = true; !failure && link_met;) {
        failure = walking.walk_to_the_next_link(link_met);
    }
    return failure;
}

platform::opened_file follow_path_to_records(const char* path, path_end& end) noexcept
{
    // Made at the name the walk ended at; where someone made a link there in
    // the meantime, it is walked to again, as far as the links the walk allows.
    constexpr int tries = 40;
    opened_file opened{-1, std::make_error_code(std::errc::too_many_symbolic_link_levels)};
    for (int tried = 0; tried < tries && opened.failure == std::errc::too_many_symbolic_link_levels; ++tried) {
        if (const std::error_code failure = follow_path(path, end, file_use::records)) {
            return {-1, failure};
        }
        opened = end.file.get() >= 0 ? opened_file{end.file.release(), {}}
                                     : platform::create_records_in(end.folder, end.name.data());
    }
    if (opened.failure) {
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
