#ifdef __wasm__

#include "utils/abi_runtime.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Below this a copy is cheaper to decode than to splice in.
constexpr std::size_t kShortestNote = 256;

struct Pending {
    std::size_t offset;
    std::string_view source;
};

struct Listed {
    std::uint32_t offset;
    std::uint32_t length;
    std::uint32_t argument;
    std::uint32_t from;
    std::uint32_t to;
};

std::string resultText;
std::vector<Pending> pending;
std::vector<Listed> listed;
std::uint32_t resultSlot[4];

// UTF-16 units of the UTF-8 text [p, end): one per character, two for a four-byte one.
std::uint32_t utf16Units(const char* p, const char* end) {
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    std::uint64_t units = 0;
    while (end - p >= 8) {
        std::uint64_t x;
        std::memcpy(&x, p, 8);
        const std::uint64_t continuation = x & ~(x << 1) & highs;
        const std::uint64_t fourByteLead = x & (x << 1) & (x << 2) & (x << 3) & highs;
        units += 8 - std::popcount(continuation) + std::popcount(fourByteLead);
        p += 8;
    }
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        units += (c & 0xC0) != 0x80 ? 1 : 0;
        units += c >= 0xF0 ? 1 : 0;
    }
    return static_cast<std::uint32_t>(units);
}

// Byte equality eight bytes at a time: the C library's memcmp compares byte by byte, which for
// the megabytes of a message body is slower than all the rest of the check.
bool sameBytes(const char* a, const char* b, std::size_t n) {
    std::size_t i = 0;
    for (; n - i >= 8; i += 8) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) {
            return false;
        }
    }
    for (; i < n; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

void listCopies(std::initializer_list<std::string_view> arguments) {
    listed.clear();
    if (pending.empty()) {
        return;
    }
    // Counted forward through each argument once, in the order the pieces lie there.
    std::sort(pending.begin(), pending.end(),
              [](const Pending& a, const Pending& b) { return a.source.data() < b.source.data(); });
    struct Cursor {
        const char* at;
        std::uint32_t units;
    };
    std::vector<Cursor> cursors;
    for (std::string_view a : arguments) {
        cursors.push_back({a.data(), 0});
    }
    for (const Pending& note : pending) {
        if (note.offset > resultText.size() ||
            resultText.size() - note.offset < note.source.size() ||
            !sameBytes(resultText.data() + note.offset, note.source.data(), note.source.size())) {
            continue;
        }
        std::uint32_t index = 0;
        for (std::string_view a : arguments) {
            const char* begin = a.data();
            const char* end = begin + a.size();
            const char* from = note.source.data();
            if (begin != nullptr && from >= begin && from <= end &&
                static_cast<std::size_t>(end - from) >= note.source.size()) {
                Cursor& c = cursors[index];
                if (from < c.at) {
                    break; // overlaps the piece before it
                }
                c.units += utf16Units(c.at, from);
                const std::uint32_t start = c.units;
                c.units += utf16Units(from, from + note.source.size());
                c.at = from + note.source.size();
                listed.push_back({static_cast<std::uint32_t>(note.offset),
                                  static_cast<std::uint32_t>(note.source.size()), index, start,
                                  c.units});
                break;
            }
            ++index;
        }
    }
    pending.clear();
    std::sort(listed.begin(), listed.end(),
              [](const Listed& a, const Listed& b) { return a.offset < b.offset; });
    std::size_t kept = 0;
    std::uint32_t reached = 0;
    for (const Listed& l : listed) {
        if (l.offset >= reached) {
            listed[kept++] = l;
            reached = l.offset + l.length;
        }
    }
    listed.resize(kept);
}

} // namespace

namespace plenx::abi {

void setResult(std::string&& text, std::initializer_list<std::string_view> arguments) {
    resultText = std::move(text);
    listCopies(arguments);
    resultSlot[0] = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(resultText.data()));
    resultSlot[1] = static_cast<std::uint32_t>(resultText.size());
    resultSlot[2] = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(listed.data()));
    resultSlot[3] = static_cast<std::uint32_t>(listed.size());
}

void noteArgumentCopy(std::size_t offset, std::string_view source) {
    if (source.size() >= kShortestNote) {
        pending.push_back({offset, source});
    }
}

} // namespace plenx::abi

extern "C" {

__attribute__((export_name("plenx_alloc"))) void* plenx_alloc(std::uint32_t size) {
    return std::malloc(size == 0 ? 1 : size);
}

// Keeps the bytes already written: the binding grows an argument's room this way when a long text
// needs more than it first asked for.
__attribute__((export_name("plenx_realloc"))) void* plenx_realloc(void* p, std::uint32_t size) {
    return std::realloc(p, size == 0 ? 1 : size);
}

__attribute__((export_name("plenx_free"))) void plenx_free(void* p) {
    std::free(p);
}

__attribute__((export_name("plenx_result"))) std::uint32_t* plenx_result() {
    return resultSlot;
}

__attribute__((export_name("plenx_result_release"))) void plenx_result_release() {
    std::string().swap(resultText);
    listed.clear();
    pending.clear();
    for (std::uint32_t& word : resultSlot) {
        word = 0;
    }
}

} // extern "C"

#endif
