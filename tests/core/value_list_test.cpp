// The in-memory key's value list against the plainest model of it: a vector
// searched from the front, erased in place.
#include "value_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "folded_name.h"

namespace klarix {
namespace {

TEST(ValueList, AgreesWithAVectorThroughPutsErasesAndReplacements) {
    std::mt19937 random(12345);
    ValueList list;
    std::vector<StoredValue> model;
    auto find = [&](const std::string& name) {
        return std::find_if(model.begin(), model.end(), [&](const StoredValue& v) {
            return FoldedName(v.name) == FoldedName(name);
        });
    };
    for (int step = 0; step < 20000; ++step) {
        // Few names, in both letter cases, so that replacing and erasing are common.
        std::string name = "v" + std::to_string(random() % 300);
        if (random() % 2) name[0] = 'V';
        const auto it = find(name);
        switch (random() % 3) {
            case 0:
            case 1: {
                const std::uint32_t type = random() % 8;
                const std::vector<std::uint8_t> data(random() % 5, static_cast<std::uint8_t>(step));
                list.Put(StoredValue{name, type, data});
                if (it != model.end()) {
                    it->type = type;
                    it->data = data;
                } else {
                    model.push_back(StoredValue{name, type, data});
                }
                break;
            }
            case 2:
                EXPECT_EQ(list.Erase(name), it != model.end()) << "step " << step;
                if (it != model.end()) model.erase(it);
                break;
        }
        ASSERT_EQ(list.size(), model.size()) << "step " << step;
        if (!model.empty()) {
            const std::size_t index = random() % model.size();
            ASSERT_EQ(list.At(index), model[index]) << "step " << step << " index " << index;
        }
    }
    EXPECT_EQ(list.List(), model);
}

}  // namespace
}  // namespace klarix
