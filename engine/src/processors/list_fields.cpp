/*
 * Walks a JSON list and hands the callee, item by item, pointers to the values of the wanted keys.
 * The slots behind those pointers are allocated once, one per key, and reused for the next item,
 * so a value is good only during the call unless the callee moves it out. run drives the list and
 * readFields sorts an object's members into the slots.
 */
#include "processors/list_fields.h"

#include "utils/json_internal.h"

#include <vector>

namespace plenx::processors {

namespace {

class FieldParser : public json::detail::Parser {
public:
    FieldParser(std::string_view text, std::span<const std::string_view> keys)
        : Parser(text), keys_(keys), slots_(keys.size()), found_(keys.size(), nullptr) {
        locateFaults_ = false;
    }

    bool run(FieldsCallback each, void* context) {
        skipSpace();
        if (p_ == end_ || *p_ != '[') {
            return false;
        }
        const bool ok = eachItem([&] {
            // Clearing the pointers is enough: an old value may stay in its slot, but it is out of
            // reach until readFields resets and refills that slot.
            for (auto& f : found_) {
                f = nullptr;
            }
            // The reader fills only null values.
            ignored_ = json::Value();
            if (*p_ == '{' ? !readFields() : !parseValue(ignored_)) {
                return false;
            }
            each(context, found_);
            return true;
        });
        // Text after the closing bracket makes the result false even though the callee has by then
        // seen every item.
        skipSpace();
        return ok && error_.empty() && p_ == end_;
    }

private:
    static bool same(std::string_view a, std::string_view b) {
        return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a == b));
    }

    // One object item, keeping the values of the chosen keys.
    bool readFields() {
        return eachMember(keyScratch_, [&](std::string_view key) {
            std::size_t slot = 0;
            // The first match wins, so a key listed twice in keys_ is reported at its first
            // position only.
            while (slot < keys_.size() && !same(keys_[slot], key)) {
                ++slot;
            }
            json::Value& target = slot < keys_.size() ? slots_[slot] : ignored_;
            // A repeated key comes back to the same slot: {"a":1,"a":2} parses 1, clears it here,
            // then leaves 2.
            target = json::Value();
            if (!parseValue(target)) {
                return false;
            }
            if (slot < keys_.size()) {
                found_[slot] = &slots_[slot];
            }
            return true;
        });
    }

    std::span<const std::string_view> keys_;
    std::vector<json::Value> slots_;
    std::vector<json::Value*> found_;
    json::Value ignored_;
    std::string keyScratch_;
};

} // namespace

bool readListFieldsWith(std::string_view argument, std::span<const std::string_view> keys,
                        FieldsCallback each, void* context) {
    return FieldParser(argument, keys).run(each, context);
}

std::string_view fieldText(const json::Value* v) {
    const std::string* s = v != nullptr ? v->asString() : nullptr;
    // The view borrows the value's own string, so it must not outlive or survive a change of that
    // value.
    return s != nullptr ? std::string_view(*s) : std::string_view();
}

} // namespace plenx::processors
