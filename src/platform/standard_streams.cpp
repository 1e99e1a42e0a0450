#include "platform/standard_streams.hpp"
#include "platform/standard_streams_parts.hpp"

#include "platform/system_error.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <tuple>
#include <utility>

namespace rubrica::platform {

void screen_buffer::send(std::span<const char> bytes) noexcept
{
    if (!bytes.empty() && before_a_send_ && !before_a_send_()) {
        return;
    }
    // After a failure the rest is dropped: the dialogue goes on without a screen.
    while (!bytes.empty() && !failure_) {
        const long written = write_standard_output(bytes.data(), bytes.size());
        if (written < 0) {
            failure_ = last_system_error();
        } else if (written > 0) {
            line_open_ = bytes[static_cast<std::size_t>(written) - 1] != '\n';
            remember_the_last_line(bytes.first(static_cast<std::size_t>(written)));
            shown_again_ = false;
            bytes = bytes.subspan(static_cast<std::size_t>(written));
        }
    }
}

void screen_buffer::remember_the_last_line(std::span<const char> sent) noexcept
{
    const auto from_the_end = std::find(sent.rbegin(), sent.rend(), '\n');
    if (from_the_end != sent.rend()) {
        last_line_size_ = 0;
        sent = sent.last(static_cast<std::size_t>(from_the_end - sent.rbegin()));
    }
    const std::span<const char> kept = sent.first(std::min(sent.size(), last_line_.size() - last_line_size_));
    std::copy(kept.begin(), kept.end(), std::span{last_line_}.subspan(last_line_size_).begin());
    last_line_size_ += kept.size();
}

void screen_buffer::show_the_last_line_again() noexcept
{
    // Not into a file, and not from the background, where the job is not
    // the one on the screen.
    if (!screen_in_the_foreground()) {
        return;
    }
    send_buffered();
    if (shown_again_) {
        return;
    }
    std::array<char, std::tuple_size_v<decltype(last_line_)> + 1> again{'\n'};
    const std::span<const char> line = std::span{last_line_}.first(last_line_size_);
    std::copy(line.begin(), line.end(), std::next(again.begin()));
    send(std::span{again}.first(line.size() + 1));
    shown_again_ = true;
}

void screen_buffer::send_buffered() noexcept
{
    send(std::span{block_}.first(used_));
    used_ = 0;
}

screen_buffer::int_type screen_buffer::overflow(int_type byte)
{
    if (traits_type::eq_int_type(byte, traits_type::eof())) {
        return traits_type::not_eof(byte);
    }
    if (used_ == block_size) {
        send_buffered();
    }
    block_.at(used_++) = traits_type::to_char_type(byte);
    return byte;
}

std::streamsize screen_buffer::xsputn(const char* bytes, std::streamsize count)
{
    const std::span text{bytes, static_cast<std::size_t>(count)};
    if (text.size() > block_size - used_) {
        send_buffered();
    }
    if (text.size() >= block_size) {
        send(text);  // too long to gather: straight out, after what came before it
    } else {
        std::copy(text.begin(), text.end(), std::span{block_}.subspan(used_).begin());
        used_ += text.size();
    }
    return count;
}

int screen_buffer::sync()
{
    send_buffered();
    // A failure is kept, not passed on: the stream stays usable.
    return 0;
}

words_buffer::words_buffer(screen_buffer& screen)
    : screen_{screen}
{
    setg(block_.data(), block_.data(), block_.data());
}

words_buffer::int_type words_buffer::underflow()
{
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    if (failure_) {
        return traits_type::eof();
    }
    // About to wait: whatever the screen shows as stored made safe first,
    // then whatever was asked on the screen.
    if (!words_waiting(typed_)) {
        if (before_a_wait_ && !before_a_wait_()) {
            return traits_type::eof();
        }
        screen_.pubsync();
    }
    long count = read_standard_input(block_.data(), block_size, typed_);
    // Stopped at the prompt and continued: the prompt again, then the read.
    while (count < 0 && std::exchange(typed_.continued, false)) {
        screen_.show_the_last_line_again();
        count = read_standard_input(block_.data(), block_size, typed_);
    }
    if (count <= 0) {
        if (count < 0) {
            failure_ = last_system_error();
        }
        return traits_type::eof();
    }
    const std::span<char> got = std::span{block_}.first(static_cast<std::size_t>(count));
    setg(got.data(), got.data(), std::to_address(got.end()));
    return traits_type::to_int_type(*gptr());
}

std::optional<unsigned char> words_buffer::take_key_after_line() noexcept
{
    const std::span<char> unread{gptr(), egptr()};
    const auto line_end = std::find(unread.begin(), unread.end(), '\n');
    if (line_end == unread.end() || line_end + 1 == unread.end()) {
        return std::nullopt;
    }
    const auto key = static_cast<unsigned char>(*(line_end + 1));
    // What comes before the key moves up over it, so the words read on as if
    // it had never been among them.
    std::copy_backward(unread.begin(), line_end + 1, line_end + 2);
    gbump(1);
    return key;
}

}  // namespace rubrica::platform
