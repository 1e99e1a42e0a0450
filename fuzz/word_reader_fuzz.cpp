// Any bytes on standard input: every field keeps a prefix of its word, at most
// 19 bytes and always terminated, and nothing is touched outside the record.

#include "entry_dialogue.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool is_separator(char byte)
{
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

std::vector<std::string_view> split_words(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_separator(text[at])) {
            ++at;
        }
        const std::size_t start = at;
        while (at < text.size() && !is_separator(text[at])) {
            ++at;
        }
        if (at > start) {
            words.push_back(text.substr(start, at - start));
        }
    }
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string_view> expected = split_words(input);
    std::istringstream words{input};

    rubrica::contact_record record{};
    std::memset(&record, '#', sizeof record);  // an earlier, longer contact
    rubrica::contact_field* const fields[] = {&record.nome, &record.cognome, &record.eta};
    std::size_t count = 0;
    while (rubrica::read_word(words, *fields[count % 3]) == rubrica::word_result::stored) {
        const rubrica::contact_field& field = *fields[count % 3];
        if (count >= expected.size() || field.back() != '\0') {
            std::abort();
        }
        const std::string_view text = rubrica::field_text(field);
        const std::string_view word = expected[count];
        if (text.size() > 19 || word.substr(0, text.size()) != text) {
            std::abort();
        }
        // A short word without a zero byte in it is kept whole.
        if (word.size() <= 19 && word.find('\0') == std::string_view::npos && text != word) {
            std::abort();
        }
        ++count;
    }
    if (count != expected.size()) {
        std::abort();
    }
    return 0;
}
