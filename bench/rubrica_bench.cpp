// What the program's own work costs: reading words, appending records, and
// writing the page, next to two reference points for the page.

#include "contact_file.hpp"
#include "file_streams.hpp"
#include "entry_dialogue.hpp"
#include "html_report.hpp"
#include "page_file.hpp"
#include "records_file.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A scratch folder that the page benchmarks work in, as the program works in its own.
class scratch_folder {
public:
    scratch_folder()
    {
        std::string pattern = (fs::temp_directory_path() / "rubrica-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
        previous_ = fs::current_path();
        fs::current_path(path_);
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;
    scratch_folder(scratch_folder&&) = delete;
    scratch_folder& operator=(scratch_folder&&) = delete;
    ~scratch_folder()
    {
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }

private:
    fs::path path_;
    fs::path previous_;
};

rubrica::contact_record sample_record(long index)
{
    rubrica::contact_record record{};
    const std::string nome = "Nome" + std::to_string(index);
    std::memcpy(record.nome.data(), nome.data(), nome.size());
    std::memcpy(record.cognome.data(), "D'Angelo&Figli", 14);
    std::memcpy(record.eta.data(), "42", 2);
    return record;
}

// Writes a data file of `count` records into the current folder.
void prepare_data_file(long count)
{
    std::FILE* data = std::fopen(rubrica::data_file_name, "wb");
    for (long index = 0; index < count; ++index) {
        const rubrica::contact_record record = sample_record(index);
        std::fwrite(&record, rubrica::record_size, 1, data);
    }
    std::fclose(data);
}

void BM_read_words(benchmark::State& state)
{
    std::string lines;
    for (int i = 0; i < 10'000; ++i) {
        lines += "Mario Rossi 30\n";
    }
    std::istringstream words{lines};
    rubrica::contact_record record{};
    for (auto _ : state) {
        if (words.peek() == std::char_traits<char>::eof()) {
            words.clear();
            words.seekg(0);
        }
        benchmark::DoNotOptimize(rubrica::read_word(words, record.nome));
        benchmark::DoNotOptimize(rubrica::read_word(words, record.cognome));
        benchmark::DoNotOptimize(rubrica::read_word(words, record.eta));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("contacts");
}
BENCHMARK(BM_read_words);

void BM_append_records(benchmark::State& state)
{
    const scratch_folder folder;
    const auto records = std::make_unique<rubrica::records_file>();
    if (records->open()) {
        state.SkipWithError("the data file could not be opened");
        return;
    }
    const rubrica::contact_record record = sample_record(1);
    for (auto _ : state) {
        if (records->append(record)) {
            state.SkipWithError("append failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("records, each flushed");
}
BENCHMARK(BM_append_records)->UseRealTime();

// What a run that wrote `count` sample records has stored.
[[nodiscard]] rubrica::records_digest sample_digest(long count)
{
    rubrica::records_digest stored;
    for (long index = 0; index < count; ++index) {
        stored.add(sample_record(index));
    }
    return stored;
}

// The two blocks a run makes its page with.
struct page_blocks {
    rubrica::io_block records_stream_buffer;
    rubrica::io_block page_rows;
};

// How the page gets to its file: written alone, or as a run leaves it, by
// one of the page file's two ways.
enum class page_way { written_alone, replaced_whole, written_in_place };

// The page from the data file, as a run writes it: the data read back
// through the run's own block, the page gathered in the other. Whole, or
// also synced and put in place by the way given.
[[nodiscard]] bool make_page(const rubrica::records_digest& stored, page_blocks& blocks, page_way way)
{
    const rubrica::platform::opened_stream data = rubrica::platform::open_stream(rubrica::data_file_name, "rb");
    if (data.failure) {
        return false;
    }
    (void)std::setvbuf(data.stream.get(), blocks.records_stream_buffer.data(), _IOFBF,
                       blocks.records_stream_buffer.size());
    rubrica::records_reader read_back{data.stream.get(), stored};
    if (way != page_way::written_alone) {
        rubrica::page_file page;
        // The way taken, told by the file at the page's name: another one, or the same.
        const auto before = rubrica::platform::identity_of(rubrica::page_file_name);
        const bool made = !page.open(rubrica::page_file_name, std::nullopt) &&
                          !rubrica::write_report(read_back, page.stream(), blocks.page_rows) && !page.put_in_place();
        return made && (rubrica::platform::identity_of(rubrica::page_file_name) == before) == (way == page_way::written_in_place);
    }
    rubrica::platform::opened_stream page = rubrica::platform::open_stream(rubrica::page_file_name, "w");
    if (page.failure) {
        return false;
    }
    const bool made = !rubrica::write_report(read_back, page.stream.get(), blocks.page_rows);
    return rubrica::platform::close_stream(std::move(page.stream)) ? false : made;
}

// The page's writing alone, which the target is about; or the same page as
// a run leaves it, synced to the disk and put in place, one way or the
// other. The differences are the sync and the rename, which the disk decides.
void write_page(benchmark::State& state, page_way way)
{
    const scratch_folder folder;
    prepare_data_file(state.range(0));
    const rubrica::records_digest stored = sample_digest(state.range(0));
    const auto blocks = std::make_unique<page_blocks>();
    if (way == page_way::written_in_place) {
        // A second name for the old page: then it is written in place.
        std::ofstream{rubrica::page_file_name} << "an older page";
        fs::create_hard_link(rubrica::page_file_name, "second-name.html");
    }
    for (auto _ : state) {
        if (!make_page(stored, *blocks, way)) {
            state.SkipWithError("the page could not be made, or not the way asked");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(rubrica::page_file_name)));
}

void BM_write_page(benchmark::State& state)
{
    write_page(state, page_way::written_alone);
}

void BM_write_page_replaced_whole(benchmark::State& state)
{
    write_page(state, page_way::replaced_whole);
}

void BM_write_page_written_in_place(benchmark::State& state)
{
    write_page(state, page_way::written_in_place);
}

// The straightforward way: one fprintf per row with %s fields, nothing escaped.
void BM_write_page_fprintf(benchmark::State& state)
{
    const scratch_folder folder;
    prepare_data_file(state.range(0));
    for (auto _ : state) {
        std::FILE* data = std::fopen(rubrica::data_file_name, "rb");
        std::FILE* page = std::fopen(rubrica::page_file_name, "w");
        std::fputs("<html>\n<head>\n<title>prova</title>\n</head>\n\n<body>\n<center>\n<font size=6 "
                   "color='brown'>Vasselko Tobrendo 3 as INF DUZO Gulvano Quenzaro  28-4-10</font>\n<br><br><table "
                   "border=1 align='center'><tr><td width=150 align='center'><font color='blue'>NOME</font></td><td "
                   "width=150 align='center'><font color='blue'>COGNOME</font></td><td width=150 align='center'><font "
                   "color='blue'>ETA'</font></td></tr>",
                   page);
        rubrica::contact_record record{};
        while (std::fread(&record, rubrica::record_size, 1, data) == 1) {
            std::fprintf(page,
                         "<tr>\n\t<td align='center'>%.19s</td>\n\t<td align='center'>%.19s</td>\n\t<td "
                         "align='center'>%.19s</td>\n</tr>",
                         record.nome.data(), record.cognome.data(), record.eta.data());
        }
        std::fclose(data);
        std::fputs("\n</table>\n</body>\n</html>", page);
        std::fclose(page);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(rubrica::page_file_name)));
}

// The limit: the least any way of making the page must do. One read of the
// whole data file, and one write of the finished page, prepared beforehand.
void BM_write_page_limit(benchmark::State& state)
{
    const scratch_folder folder;
    prepare_data_file(state.range(0));
    const long data_size = state.range(0) * static_cast<long>(rubrica::record_size);
    const auto blocks = std::make_unique<page_blocks>();
    if (!make_page(sample_digest(state.range(0)), *blocks, page_way::written_alone)) {
        state.SkipWithError("write_report failed");
        return;
    }
    std::string page_bytes(fs::file_size(rubrica::page_file_name), '\0');
    {
        std::FILE* page = std::fopen(rubrica::page_file_name, "rb");
        benchmark::DoNotOptimize(std::fread(page_bytes.data(), 1, page_bytes.size(), page));
        std::fclose(page);
    }
    std::string data_bytes(static_cast<std::size_t>(data_size), '\0');
    for (auto _ : state) {
        std::FILE* data = std::fopen(rubrica::data_file_name, "rb");
        benchmark::DoNotOptimize(std::fread(data_bytes.data(), 1, data_bytes.size(), data));
        std::fclose(data);
        std::FILE* page = std::fopen(rubrica::page_file_name, "w");
        std::fwrite(page_bytes.data(), 1, page_bytes.size(), page);
        std::fclose(page);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page_bytes.size()));
}

// File work: rates by the wall clock, which includes the kernel's share.
BENCHMARK(BM_write_page)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_write_page_replaced_whole)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_write_page_written_in_place)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_write_page_fprintf)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_write_page_limit)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
