// The mailbox tree and the server's dictionary text.
#include "email/text.h"
#include "exports.gen.h"
#include "utils/json.h"
#include "utils/json_walk.h"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace plenx::mail {

namespace {

// Rank of a root whose type has no integer in the sort order; it sorts behind all ranks below 999.
constexpr std::int64_t kUnrankedType = 999;

// One mailbox while the tree is being linked. `children` holds indexes into the same entries
// vector, so that vector must not be reordered once linking has begun.
struct Entry {
    json::Value node; // the mailbox object, `children` set once its children are built
    std::vector<std::size_t> children;
    bool isRoot = true;
};

// The view points into `v` and is good only while that value stays in place. A missing key and a
// value that isn't a string both read as "".
std::string_view textOr(const json::Value& v, std::string_view key) {
    const json::Value* found = v.find(key);
    const std::string* s = found ? found->asString() : nullptr;
    return s ? std::string_view(*s) : std::string_view();
}

// Moves the node out of its entry, so an entry can be built only once. That holds because linking
// gives an entry at most one parent, and only entries without a parent are started from as roots.
// Recursion goes as deep as the mailbox paths nest.
json::Value buildNode(std::vector<Entry>& entries, std::size_t index) {
    Entry& e = entries[index];
    json::Value children = json::Value::array();
    for (std::size_t c : e.children) {
        children.push(buildNode(entries, c));
    }
    json::Value node = std::move(e.node);
    node.set("children", std::move(children));
    return node;
}

} // namespace

} // namespace plenx::mail

namespace plenx::exports {

// Works in passes: collect the entries, index them by path, link each to its parent, rank and sort
// the roots, then build the nested output. Only roots are sorted; children keep the order of the
// input. Input that isn't an array gives "[]".
std::string buildMailboxTree(std::string_view mailboxesJson, std::string_view sortOrderJson) {
    using mail::Entry;
    json::Parsed parsed = json::parse(mailboxesJson);
    json::Array* items = parsed.value.asArray();
    if (items == nullptr) {
        return "[]";
    }
    const json::Parsed order = json::parse(sortOrderJson);

    // Only objects describe mailboxes; null stands for one without keys, anything else is
    // not a mailbox and is left out.
    std::vector<Entry> entries;
    entries.reserve(items->size());
    for (json::Value& item : *items) {
        if (item.isObject()) {
            entries.push_back(Entry{std::move(item), {}, true});
        } else if (item.isNull()) {
            entries.push_back(Entry{json::Value::object(), {}, true});
        }
    }
    std::unordered_map<std::string, std::size_t> byPath;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const json::Value* path = entries[i].node.find("path");
        if (path != nullptr && path->isString()) {
            byPath[*path->asString()] = i; // the later of two equal paths wins
        }
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // "A/B/C" looks up exactly "A/B". If that path isn't listed, the entry becomes a root even
        // when "A" is there. When two entries share a path, the later one receives the children.
        const std::string_view path = mail::textOr(entries[i].node, "path");
        const std::size_t slash = path.rfind('/');
        if (slash == std::string_view::npos) {
            continue;
        }
        // A parent's path is strictly shorter, so parents never form a cycle.
        const auto parent = byPath.find(std::string(path.substr(0, slash)));
        if (parent != byPath.end()) {
            entries[parent->second].children.push_back(i);
            entries[i].isRoot = false;
        }
    }

    struct Root {
        std::int64_t rank;
        std::string name;
        std::size_t index;
    };
    std::vector<Root> roots;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].isRoot) {
            continue;
        }
        const std::string_view type = mail::textOr(entries[i].node, "type");
        std::int64_t rank = mail::kUnrankedType;
        if (const json::Value* r = order.value.find(type)) {
            rank = r->asInt64().value_or(mail::kUnrankedType);
        }
        // The name is copied because building the tree later moves the nodes out of `entries`.
        roots.push_back(Root{rank, std::string(mail::textOr(entries[i].node, "name")), i});
    }
    // Lower ranks come first, then names in byte order, so "Z" sorts before "a". Roots equal in
    // both keep their input order.
    std::stable_sort(roots.begin(), roots.end(), [](const Root& a, const Root& b) {
        return a.rank != b.rank ? a.rank < b.rank : a.name < b.name;
    });

    json::Value tree = json::Value::array();
    for (const Root& root : roots) {
        tree.push(mail::buildNode(entries, root.index));
    }
    return json::write(tree).value_or("[]");
}

// Turns text such as {"A"=(#1, 2); "B"=(3)} into {"A":[1,2],"B":[3]}. The scan finds a quoted key,
// skips "=" and "(", takes everything up to ")" as the value and splits it at commas. Pieces that
// don't parse as a number are dropped, and the map writes the keys in sorted order.
std::string parseHVXDictionary(std::string_view s) {
    std::map<std::string, std::vector<std::int64_t>, std::less<>> dictionary;
    std::string_view text = mail::trim(s);
    if (!text.empty() && text.front() == '{') {
        text.remove_prefix(1);
    }
    if (!text.empty() && text.back() == '}') {
        text.remove_suffix(1);
    }
    auto isSpace = [](char c) {
        return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
    };
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            ++i; // white space and anything else between entries
            continue;
        }
        // A key ends at the very next quote; there is no escape for one inside it. An unclosed key
        // ends the scan, and the entries read so far are kept.
        const std::size_t close = text.find('"', i + 1);
        if (close == std::string_view::npos) {
            break;
        }
        const std::string_view key = text.substr(i + 1, close - i - 1);
        i = close + 1;
        while (i < text.size() && (text[i] == '=' || text[i] == '(')) {
            ++i;
        }
        // Without a ")" find returns npos, and the minimum makes the value run to the end of the
        // text.
        const std::size_t end = std::min(text.find(')', i), text.size());
        const std::string_view value = text.substr(i, end - i);
        i = end;
        if (i < text.size()) {
            ++i; // the ")"
        }
        while (i < text.size() && (isSpace(text[i]) || text[i] == ';')) {
            ++i;
        }
        std::vector<std::int64_t> numbers;
        std::size_t from = 0;
        for (;;) {
            const std::size_t comma = value.find(',', from);
            // For the last piece `comma` is npos, so the length exceeds what is left and substr
            // cuts it to the end of the value.
            std::string_view piece = mail::trim(value.substr(from, comma - from));
            if (!piece.empty() && piece.front() == '#') {
                piece.remove_prefix(1);
            }
            if (const auto n = parseDecimalInt(piece)) {
                numbers.push_back(*n);
            }
            if (comma == std::string_view::npos) {
                break;
            }
            from = comma + 1;
        }
        // A repeated key replaces the earlier list; the two are not merged.
        dictionary.insert_or_assign(std::string(key), std::move(numbers));
    }
    std::string out;
    json::Writer w(out);
    w.beginObject();
    for (const auto& [key, numbers] : dictionary) {
        w.key(key).beginArray();
        for (std::int64_t n : numbers) {
            w.integer(n);
        }
        w.endArray();
    }
    w.endObject();
    if (!w.ok()) {
        return "{}";
    }
    return out;
}

} // namespace plenx::exports
