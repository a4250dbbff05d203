#include "base/memory/large_page_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tolvin::testing {
namespace {

// Tables below and past the huge-page size hold what is put in them while they grow past it,
// are copied and freed; the large ones start at a huge page's boundary.
TEST(LargePageAllocatorTest, TablesOfEverySizeHoldTheirValues) {
    using Table = std::vector<std::uint64_t, LargePageAllocator<std::uint64_t>>;
    for (const std::size_t count : {std::size_t{10}, std::size_t{262144}, std::size_t{1000003}}) {
        Table table(count, 7);
        for (std::size_t k = 0; k < count; k += 4093) table[k] = k;
        if (count * sizeof(std::uint64_t) >= (std::size_t{2} << 20)) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table.data()) % (std::uintptr_t{2} << 20),
                      0u);
        }
        const Table copy = table;
        Table grown;
        for (std::size_t k = 0; k < count; ++k) grown.push_back(table[k]);
        EXPECT_EQ(copy, table);
        EXPECT_EQ(grown, table);
        EXPECT_EQ(table.back(), (count - 1) % 4093 == 0 ? count - 1 : 7u) << count;
    }
}

}  // namespace
}  // namespace tolvin::testing
