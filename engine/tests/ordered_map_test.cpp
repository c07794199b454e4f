// The cache's ordered map against a plain model: after any run of puts, replacements and
// removals (which move the last entry into the gap and shift probe runs back) every key is found
// with its value, no removed key is, and the entries keep the order the model predicts.
#include "cache/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using plenx::cache::OrderedMap;

TEST(OrderedMap, AgreesWithAModelThroughPutsAndRemovals) {
    std::mt19937 rng(612);
    for (const int keySpace : {5, 40, 3000}) {
        OrderedMap<int> map;
        std::map<std::string, int> model;
        std::vector<std::string> order; // the entries' order as the map keeps it
        for (int step = 0; step < 20000; ++step) {
            const std::string key = std::to_string(rng() % static_cast<unsigned>(keySpace));
            if (rng() % 3 == 0) {
                const bool had = model.erase(key) == 1;
                ASSERT_EQ(map.remove(key), had) << key;
                if (had) {
                    auto at = std::find(order.begin(), order.end(), key);
                    *at = order.back();
                    order.pop_back();
                }
            } else {
                const int value = step;
                if (model.emplace(key, value).second) {
                    order.push_back(key);
                } else {
                    model[key] = value;
                }
                map.put(key, int{value});
            }
            if (step % 997 == 0) {
                map.reserve(map.size() + static_cast<std::size_t>(step % 50));
            }
        }
        ASSERT_EQ(map.size(), model.size());
        for (int k = 0; k < keySpace; ++k) {
            const std::string key = std::to_string(k);
            const auto it = model.find(key);
            const int* found = map.find(key);
            if (it == model.end()) {
                EXPECT_EQ(found, nullptr) << key;
            } else {
                ASSERT_NE(found, nullptr) << key;
                EXPECT_EQ(*found, it->second) << key;
            }
        }
        std::vector<std::string> keys;
        for (const auto& e : map.entries()) {
            keys.push_back(e.key);
        }
        EXPECT_EQ(keys, order) << keySpace;
        map.clear();
        EXPECT_EQ(map.find("1"), nullptr);
        EXPECT_FALSE(map.remove("1"));
        map.put("1", 7);
        EXPECT_EQ(*map.find("1"), 7);
    }
}

} // namespace
