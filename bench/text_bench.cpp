// Throughput of to_utf8 and from_utf8 on 1 MiB of mixed wide text (ASCII words, Latin
// accents, CJK, some characters outside the BMP), next to the C library's iconv doing the same
// conversion with the same kind of output buffer. Bytes per second count the input.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/wstring_wtf.h"

namespace {

// 1 MiB of UTF-16: 524,288 code units. Runs of ASCII words dominate, as in device strings,
// paths and log text, with accented Latin, CJK and emoji mixed in.
const std::u16string& mixed_text() {
    static const std::u16string text = [] {
        std::u16string t;
        const std::size_t units = 512 * 1024;
        t.reserve(units + 16);
        std::uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) & 0xFFFF;
        };
        static const char16_t accents[] = u"éèêàäöüßçñøåÉÖÜłśžčř";
        while (t.size() < units) {
            const unsigned kind = next() % 10;
            const unsigned len = 2 + next() % 10;
            for (unsigned i = 0; i < len; ++i) {
                if (kind < 6) { // ASCII word
                    t.push_back(static_cast<char16_t>(u'a' + next() % 26));
                } else if (kind < 8) { // Latin with accents
                    t.push_back(next() % 2 ? static_cast<char16_t>(u'a' + next() % 26)
                                           : accents[next() % (sizeof accents / 2 - 1)]);
                } else if (kind < 9) { // CJK
                    t.push_back(static_cast<char16_t>(0x4E00 + next() % 0x5000));
                } else { // outside the BMP: a surrogate pair
                    const std::uint32_t cp = 0x1F300 + next() % 0x300;
                    t.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
                    t.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
                }
            }
            t.push_back(u' ');
        }
        t.resize(units);
        // Do not end on half a pair, so that iconv accepts the whole text.
        if (t.back() >= 0xD800 && t.back() < 0xDC00)
            t.back() = u'.';
        return t;
    }();
    return text;
}

// Standard UTF-8 of the text (four-byte forms for the pairs), which iconv accepts.
std::string standard_utf8(const std::u16string& wide) {
    std::string out;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        std::uint32_t c = wide[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

iconv_t open_iconv(const char* to, const char* from, benchmark::State& state) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        state.SkipWithError("iconv_open failed");
    return cd;
}

void to_utf8_qv(benchmark::State& state) {
    const std::u16string& wide = mixed_text();
    for (auto _ : state) {
        std::string narrow = qv::to_utf8(wide);
        benchmark::DoNotOptimize(narrow.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wide.size() * 2));
}

void to_utf8_iconv(benchmark::State& state) {
    const std::u16string& wide = mixed_text();
    iconv_t cd = open_iconv("UTF-8", "UTF-16LE", state);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return;
    for (auto _ : state) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        std::string narrow(wide.size() * 4, '\0');
        char* in = reinterpret_cast<char*>(const_cast<char16_t*>(wide.data()));
        std::size_t in_left = wide.size() * 2;
        char* out = narrow.data();
        std::size_t out_left = narrow.size();
        if (iconv(cd, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1)) {
            state.SkipWithError("iconv failed");
            break;
        }
        narrow.resize(narrow.size() - out_left);
        benchmark::DoNotOptimize(narrow.data());
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wide.size() * 2));
}

void from_utf8_qv(benchmark::State& state) {
    const std::string narrow = standard_utf8(mixed_text());
    if (qv::from_utf8(narrow) != mixed_text()) {
        state.SkipWithError("from_utf8 does not give the text back");
        return;
    }
    for (auto _ : state) {
        std::u16string wide = qv::from_utf8(narrow);
        benchmark::DoNotOptimize(wide.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * narrow.size()));
}

void from_utf8_iconv(benchmark::State& state) {
    const std::string narrow = standard_utf8(mixed_text());
    iconv_t cd = open_iconv("UTF-16LE", "UTF-8", state);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return;
    for (auto _ : state) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        std::u16string wide(narrow.size(), u'\0');
        char* in = const_cast<char*>(narrow.data());
        std::size_t in_left = narrow.size();
        char* out = reinterpret_cast<char*>(wide.data());
        std::size_t out_left = wide.size() * 2;
        if (iconv(cd, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1)) {
            state.SkipWithError("iconv failed");
            break;
        }
        wide.resize(wide.size() - out_left / 2);
        wide.shrink_to_fit();
        benchmark::DoNotOptimize(wide.data());
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * narrow.size()));
}

// The program's own narrow form of the same text: pairs as two three-byte sequences, which
// iconv rejects, so there is no iconv counterpart.
void from_utf8_qv_own_form(benchmark::State& state) {
    const std::string narrow = qv::to_utf8(mixed_text());
    for (auto _ : state) {
        std::u16string wide = qv::from_utf8(narrow);
        benchmark::DoNotOptimize(wide.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * narrow.size()));
}

// The portable loops alone, as on processors without SSSE3.
void to_utf8_portable(benchmark::State& state) {
    const std::u16string& wide = mixed_text();
    for (auto _ : state) {
        std::string narrow = qv::detail::to_utf8_portable(wide);
        benchmark::DoNotOptimize(narrow.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wide.size() * 2));
}

void from_utf8_portable(benchmark::State& state) {
    const std::string narrow = standard_utf8(mixed_text());
    for (auto _ : state) {
        std::u16string wide;
        qv::detail::from_utf8_portable(wide, narrow.data(), static_cast<std::ptrdiff_t>(narrow.size()));
        benchmark::DoNotOptimize(wide.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * narrow.size()));
}

BENCHMARK(to_utf8_qv);
BENCHMARK(to_utf8_iconv);
BENCHMARK(from_utf8_qv);
BENCHMARK(from_utf8_iconv);
BENCHMARK(from_utf8_qv_own_form);
BENCHMARK(to_utf8_portable);
BENCHMARK(from_utf8_portable);

} // namespace

BENCHMARK_MAIN();
