/*
 * Answers questions about a rights text by looking for single letters in it, and maps whole texts
 * to preset names and back through one table. Letter tests ignore order and repeats, while preset
 * matching compares the exact text. Several functions in exports wrap the inner ones and copy
 * their views into owned strings.
 */
#include "sharing/rights.h"

#include "exports.gen.h"
#include "utils/utf8.h"

#include <array>
#include <utility>

namespace plenx {

namespace {

constexpr std::string_view kLetters = "lrswipcda";

// Read in both directions. The order of the letters matters, because a text is compared as a
// whole: "lrs" is "readOnly" but "rls" is not.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kPresets{{
    {"none", ""},
    {"readOnly", "lrs"},
    {"readWrite", "lrswid"},
    {"editor", "lrswicd"},
    {"full", "acdilrswp"},
}};

} // namespace

bool rightsContain(std::string_view rights, char letter) {
    return rights.find(letter) != std::string_view::npos;
}

std::string_view presetFromRights(std::string_view rights) {
    for (const auto& [name, text] : kPresets) {
        if (rights == text) {
            return name;
        }
    }
    // A text that matches no row still counts as full once it holds 'a': "lra" gives "full", "rl"
    // gives "custom".
    return rightsContain(rights, 'a') ? "full" : "custom";
}

std::string_view rightsFromPreset(std::string_view preset) {
    for (const auto& [name, text] : kPresets) {
        if (preset == name) {
            return text;
        }
    }
    return "";
}

std::string formatRightsWords(std::string_view rights) {
    std::string out;
    auto add = [&](std::string_view word) {
        if (!out.empty()) {
            out += ", ";
        }
        out += word;
    };
    if (rightsContain(rights, 'r')) {
        add("Read");
    }
    // Either letter is enough. canWrite makes the same test, so change both together.
    if (rightsContain(rights, 'w') || rightsContain(rights, 'i')) {
        add("Write");
    }
    if (rightsContain(rights, 'd')) {
        add("Delete");
    }
    if (rightsContain(rights, 'c')) {
        add("Create");
    }
    if (rightsContain(rights, 'a')) {
        add("Admin");
    }
    return out.empty() ? std::string("No access") : out;
}

std::string_view ownerFromPath(std::string_view path) {
    if (path.empty() || path[0] != '~') {
        return {};
    }
    const std::string_view rest = path.substr(1);
    // Without a slash, find gives npos and substr takes the whole rest, so "~owner/docs" and
    // "~owner" both give "owner". The result is a view into path.
    return rest.substr(0, rest.find('/'));
}

} // namespace plenx

namespace plenx::exports {

bool canRead(std::string_view rights) {
    return rightsContain(rights, 'r');
}

bool canWrite(std::string_view rights) {
    return rightsContain(rights, 'w') || rightsContain(rights, 'i');
}

bool canDelete(std::string_view rights) {
    return rightsContain(rights, 'd');
}

bool isAdmin(std::string_view rights) {
    return rightsContain(rights, 'a');
}

bool hasRight(std::string_view rights, std::string_view right) {
    // An empty right stands for a blank; otherwise its first character (all of its bytes).
    if (right.empty()) {
        return rightsContain(rights, ' ');
    }
    std::size_t n = utf8::sequenceLength(right.data(), right.data() + right.size());
    // With no sequence length to go by, the first byte alone is searched for.
    if (n == 0) {
        n = 1;
    }
    return rights.find(right.substr(0, n)) != std::string_view::npos;
}

std::string parseRightsString(std::string_view rights) {
    std::string out = "[";
    for (char c : rights) {
        // Unknown characters are dropped, while order and repeats stay: "rxl" gives ["r","l"]. The
        // letters that pass need no JSON escaping.
        if (kLetters.find(c) == std::string_view::npos) {
            continue;
        }
        // The opening bracket is already in out, so only a size above 1 means an item came before.
        if (out.size() > 1) {
            out += ',';
        }
        out += '"';
        out += c;
        out += '"';
    }
    out += ']';
    return out;
}

std::string formatRights(std::string_view rights) {
    return formatRightsWords(rights);
}

std::string getPresetFromRights(std::string_view rights) {
    return std::string(presetFromRights(rights));
}

std::string getRightsFromPreset(std::string_view preset) {
    return std::string(rightsFromPreset(preset));
}

bool isSharedPath(std::string_view path) {
    return !path.empty() && path[0] == '~';
}

std::string getOwnerFromPath(std::string_view path) {
    return std::string(ownerFromPath(path));
}

} // namespace plenx::exports
