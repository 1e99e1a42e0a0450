#include "platform/standard_streams.hpp"
#include "platform/standard_streams_parts.hpp"

#include "platform/system_error.hpp"

#include <algorithm>
#include <cerrno>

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
            bytes = bytes.subspan(static_cast<std::size_t>(written));
        }
    }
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
    const long count = read_standard_input(block_.data(), block_size, typed_);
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
