// The integer pool: order, claims, exceptions, extreme ranges and concurrent use.

#include "common/helpers/intpool.h"

#include <gtest/gtest.h>

#include <QList>

#include <algorithm>
#include <atomic>
#include <climits>
#include <thread>
#include <vector>

namespace {

// Stops only when get() throws, so the pool is empty afterwards and a second drain returns just
// what was released in between. Not for the full int range, which would mean collecting 2^32
// values.
QList<int> drain(Qsm::IntPool& pool)
{
    QList<int> values;
    for (;;) {
        try {
            values << pool.get();
        } catch (const Qsm::IntPoolEmptyException&) {
            return values;
        }
    }
}

TEST(IntPool, HandsOutFirstInFirstOut)
{
    Qsm::IntPool pool(1, 3);
    EXPECT_EQ(pool.get(), 1);
    EXPECT_EQ(pool.get(), 2);
    // 1 comes back while 3 has not been out yet, and it queues behind it: the pool gives 1, 2, 3
    // and only then 1 again.
    pool.release(1);
    EXPECT_EQ(pool.get(), 3);
    EXPECT_EQ(pool.get(), 1);
    EXPECT_THROW(pool.get(), Qsm::IntPoolEmptyException);

    Qsm::IntPool claimed(1, 3);
    claimed.take(2);
    EXPECT_EQ(drain(claimed), QList<int>({1, 3}));

    Qsm::IntPool negative(-2, 0);
    EXPECT_EQ(drain(negative), QList<int>({-2, -1, 0}));
}

TEST(IntPool, RaisesItsTwoExceptions)
{
    EXPECT_THROW(Qsm::IntPool(3, 2), Qsm::IntPoolInitException);
    // Subtracting these bounds overflows int, so the refusal must come from comparing them and not
    // from a computed size.
    EXPECT_THROW(Qsm::IntPool(INT_MAX, INT_MIN), Qsm::IntPoolInitException);

    // Equal bounds are a valid range of one value; only a minimum above the maximum is refused.
    Qsm::IntPool single(5, 5);
    EXPECT_EQ(single.get(), 5);
    EXPECT_THROW(single.get(), Qsm::IntPoolEmptyException);
    EXPECT_THROW(single.get(), Qsm::IntPoolEmptyException);
    // Still usable: what comes back goes out again.
    single.release(5);
    EXPECT_EQ(single.get(), 5);
}

TEST(IntPool, IgnoresValuesOutsideItsRangeAndClaimsOfValuesInUse)
{
    Qsm::IntPool pool(10, 12);
    pool.release(9);
    pool.release(13);
    pool.take(9);
    pool.take(INT_MAX);
    EXPECT_EQ(pool.get(), 10);
    pool.take(10); // already out: nothing changes
    // Had the take() of a value in use been remembered, 10 would be missing from the drain below.
    // It comes last, behind 11 and 12, which have not been out yet.
    pool.release(10);
    EXPECT_EQ(drain(pool), QList<int>({11, 12, 10}));
}

TEST(IntPool, AValueGivenBackTwiceGoesOutTwiceUnlessClaimed)
{
    Qsm::IntPool pool(1, 3);
    EXPECT_EQ(pool.get(), 1);
    pool.release(1);
    pool.release(1);
    // Both releases are queued, one entry each, and they follow 2 and 3, which were still waiting
    // for their first use.
    EXPECT_EQ(drain(pool), QList<int>({2, 3, 1, 1}));

    Qsm::IntPool claimed(1, 3);
    EXPECT_EQ(claimed.get(), 1);
    claimed.release(1);
    claimed.release(1);
    // One claim removes both queued entries of 1, so a value released twice needs no second
    // take().
    claimed.take(1);
    EXPECT_EQ(drain(claimed), QList<int>({2, 3}));

    // A value never handed out and given back is free twice; a claim removes both.
    Qsm::IntPool fresh(1, 3);
    fresh.release(3);
    EXPECT_EQ(drain(fresh), QList<int>({1, 2, 3, 3}));
    Qsm::IntPool freshClaimed(1, 3);
    freshClaimed.release(3);
    freshClaimed.take(3);
    EXPECT_EQ(drain(freshClaimed), QList<int>({1, 2}));
    // A claimed value that comes back goes out once.
    Qsm::IntPool claimedBack(1, 3);
    claimedBack.take(2);
    claimedBack.release(2);
    EXPECT_EQ(drain(claimedBack), QList<int>({1, 3, 2}));
}

TEST(IntPool, WorksAtTheEndsOfTheIntRange)
{
    // The range holds 2^32 values, a count that does not fit an int. The test therefore samples a
    // few values and does not drain the pool.
    Qsm::IntPool full(INT_MIN, INT_MAX);
    EXPECT_EQ(full.get(), INT_MIN);
    EXPECT_EQ(full.get(), INT_MIN + 1);
    full.take(INT_MIN + 2);
    EXPECT_EQ(full.get(), INT_MIN + 3);
    // The returned INT_MIN queues behind the whole unused part of the range, so the next get()
    // gives INT_MIN + 4 and not INT_MIN.
    full.release(INT_MIN);
    full.take(INT_MAX);
    EXPECT_EQ(full.get(), INT_MIN + 4);

    Qsm::IntPool top(INT_MAX - 1, INT_MAX);
    // After INT_MAX there is no next int to step to; the pool has to know it is exhausted without
    // computing INT_MAX + 1.
    EXPECT_EQ(drain(top), QList<int>({INT_MAX - 1, INT_MAX}));
    top.release(INT_MAX);
    EXPECT_EQ(drain(top), QList<int>({INT_MAX}));

    Qsm::IntPool bottom(INT_MIN, INT_MIN + 1);
    EXPECT_EQ(drain(bottom), QList<int>({INT_MIN, INT_MIN + 1}));
}

TEST(IntPool, FourThreadsNeverHoldTheSameValue)
{
    constexpr int size = 64;
    constexpr int rounds = 20000;
    Qsm::IntPool pool(0, size - 1);
    // One slot per value: 0 means free, otherwise the number of the thread holding it. Threads are
    // numbered from 1 for that reason.
    std::vector<std::atomic<int>> holders(size);
    for (auto& h : holders) {
        h = 0;
    }
    std::atomic<int> duplicates{0};
    std::atomic<int> empties{0};
    std::vector<std::thread> threads;
    for (int t = 1; t <= 4; ++t) {
        threads.emplace_back([&, t] {
            std::vector<int> held;
            for (int i = 0; i < rounds; ++i) {
                // Hold up to a few values at a time, giving back the oldest.
                if (held.size() < static_cast<size_t>(1 + i % 8)) {
                    try {
                        const int v = pool.get();
                        // exchange() marks the value and reads its former holder in one atomic
                        // step, so two threads given the same value cannot both see 0.
                        if (holders[v].exchange(t) != 0) {
                            ++duplicates;
                        }
                        held.push_back(v);
                    } catch (const Qsm::IntPoolEmptyException&) {
                        ++empties;
                    }
                } else {
                    const int v = held.front();
                    held.erase(held.begin());
                    // The mark must go before the release. Once released, the value may be handed
                    // to another thread at once, whose exchange() would then find the old mark and
                    // count a false duplicate.
                    holders[v] = 0;
                    pool.release(v);
                }
            }
            for (int v : held) {
                holders[v] = 0;
                pool.release(v);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(duplicates.load(), 0);
    // Every value is back exactly once.
    QList<int> left = drain(pool);
    // The threads release in an unpredictable order, so only the sorted content is compared: a
    // lost value makes the list shorter, a doubled one longer.
    std::sort(left.begin(), left.end());
    QList<int> all;
    for (int v = 0; v < size; ++v) {
        all << v;
    }
    EXPECT_EQ(left, all);
}

TEST(IntPool, FourThreadsShareOutTheRangeExactly)
{
    constexpr int size = 4000;
    Qsm::IntPool pool(1, size);
    // Sized before the threads start, and each thread appends only to its own element, so no lock
    // is needed.
    std::vector<std::vector<int>> got(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (;;) {
                try {
                    got[t].push_back(pool.get());
                } catch (const Qsm::IntPoolEmptyException&) {
                    return;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::vector<int> all;
    for (const auto& g : got) {
        // Each thread sees the values in ascending order.
        EXPECT_TRUE(std::is_sorted(g.begin(), g.end()));
        all.insert(all.end(), g.begin(), g.end());
    }
    std::sort(all.begin(), all.end());
    // Must hold before the loop indexes `all`. Size and content together show that none of 1 to
    // 4000 was lost or given to two threads.
    ASSERT_EQ(all.size(), static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
        EXPECT_EQ(all[static_cast<size_t>(i)], i + 1);
    }
}

} // namespace
