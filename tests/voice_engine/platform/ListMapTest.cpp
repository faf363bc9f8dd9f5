// Lists and maps: order, erasure, refusals and the leak line of a container destroyed with items.
#include <gtest/gtest.h>

#include <vector>

#include "PlatformTestSupport.h"
#include "voice_engine/platform/DAVUList.h"
#include "voice_engine/platform/DAVUMap.h"

namespace
{
// Fills the list and map containers with the addresses of a few globals and copies their contents,
// in iteration order, into vectors that can be compared whole. Two tests destroy a container that
// still has items and look for the leak line in a recorded trace, sharing one template for both
// container types. The other tests leave their containers empty at the end, because leftover items
// are what cause that line.
std::vector<void*> Items(const DAVUList& rList)
{
    std::vector<void*> vec;
    for (DAVUListItem* pItem = rList.First(); pItem != nullptr; pItem = rList.Next(pItem))
    {
        vec.push_back(pItem->GetItem());
    }
    return vec;
}

// The identifier is kept beside the pointer so that the order among equal identifiers can be
// checked as well.
std::vector<std::pair<int, void*>> Entries(const DAVUMap& rMap)
{
    std::vector<std::pair<int, void*>> vec;
    for (DAVUMapItem* pItem = rMap.First(); pItem != nullptr; pItem = rMap.Next(pItem))
    {
        vec.emplace_back(pItem->GetId(), pItem->GetItem());
    }
    return vec;
}

// Only the addresses matter; the values are not read.
int g_a, g_b, g_c, g_d;

TEST(DAVUList, KeepsPushOrderAndErasesAnywhere)
{
    DAVUList list;
    EXPECT_TRUE(list.Empty());
    EXPECT_EQ(0, list.PushBack(&g_b));
    EXPECT_EQ(0, list.PushFront(&g_a));
    EXPECT_EQ(0, list.PushBack(&g_c));
    EXPECT_EQ((std::vector<void*>{&g_a, &g_b, &g_c}), Items(list));
    EXPECT_EQ(3, list.GetSize());
    EXPECT_EQ(0, list.Erase(list.Next(list.First())));
    EXPECT_EQ((std::vector<void*>{&g_a, &g_c}), Items(list));
    EXPECT_EQ(0, list.PopFront());
    EXPECT_EQ(0, list.PopFront());
    EXPECT_TRUE(list.Empty());
    EXPECT_EQ(nullptr, list.First());
}

TEST(DAVUList, RefusesWhatItCannotDo)
{
    DAVUList list;
    EXPECT_EQ(-1, list.PopFront());
    EXPECT_EQ(-1, list.Erase(nullptr));
    // It is the null item that is refused: a null position alone is accepted while the list is
    // empty, as the next test shows.
    EXPECT_EQ(-1, list.Insert(nullptr, nullptr));
    EXPECT_EQ(nullptr, list.Next(nullptr));
    EXPECT_EQ(0, list.GetSize());
}

TEST(DAVUList, InsertLinksTheCallersItem)
{
    DAVUList list;
    // An empty list has no item to name as the position, so null is accepted here.
    EXPECT_EQ(0, list.Insert(nullptr, new DAVUListItem(&g_a)));
    EXPECT_EQ(list.First(), list.First());
    DAVUListItem* pOwn = new DAVUListItem(&g_d);
    EXPECT_EQ(-1, list.Insert(nullptr, pOwn)) << "null position in a list with items";
    // A refused insert leaves the item with the caller, who has to delete it. After a successful
    // one the list owns it.
    delete pOwn;
    // The new item goes after the given position. Placing g_c and then g_b after g_a gives a, c
    // and then a, b, c.
    EXPECT_EQ(0, list.Insert(list.First(), new DAVUListItem(&g_c)));
    EXPECT_EQ(0, list.Insert(list.First(), new DAVUListItem(&g_b)));
    EXPECT_EQ((std::vector<void*>{&g_a, &g_b, &g_c}), Items(list));
    // g_c was inserted behind what was then the last item, so the list's end must have moved to it
    // for g_d to land after it.
    EXPECT_EQ(0, list.PushBack(&g_d)) << "the inserted last item is the list's last";
    EXPECT_EQ((std::vector<void*>{&g_a, &g_b, &g_c, &g_d}), Items(list));
    // PopFront returns -1 on an empty list, which ends the loop.
    while (list.PopFront() == 0)
    {
    }
}

TEST(DAVUList, HoldsNumbers)
{
    DAVUList list;
    list.PushBack(7u);
    EXPECT_EQ(7u, list.First()->GetUnsignedItem());
    EXPECT_EQ(nullptr, list.First()->GetItem());
    list.PopFront();
}

template <typename TContainer>
void FillAndDestroy(const char* szLeakLine)
{
    // Declared before the trace and so destroyed after it, which keeps the callback alive as long
    // as the trace may use it.
    ve_test::CTraceRecorder recorder;
    ve_test::CScopedTrace trace;
    ASSERT_EQ(0, DAVUTrace::SetTraceCallback(&recorder));
    {
        // The inner scope destroys the container, with two items inside, while the trace is still
        // running.
        TContainer container;
        // The containers take different arguments; the branch not chosen is discarded at compile
        // time, so it need not fit the other type.
        if constexpr (std::is_same_v<TContainer, DAVUList>)
        {
            container.PushBack(&g_a);
            container.PushBack(&g_b);
        }
        else
        {
            container.Insert(1, &g_a);
            container.Insert(2, &g_b);
        }
    }
    // Ending the trace writes the queued lines, so the count below cannot come too early.
    trace.Release();
    // One line for the container, not one for each of its two items.
    EXPECT_EQ(1u, recorder.CountContaining(szLeakLine));
    const std::vector<std::string> vecLines = recorder.Lines();
    for (const std::string& strLine : vecLines)
    {
        if (strLine.find(szLeakLine) != std::string::npos)
        {
            EXPECT_EQ(0u, strLine.find("MEMORY    ; "));
            EXPECT_NE(std::string::npos, strLine.find("     UTILITY:-1         ;"));
        }
    }
}

TEST(DAVUList, DestroyedWithItemsTracesTheLeakOnceAndFreesTheItems)
{
    FillAndDestroy<DAVUList>("Potential memory leak in DAVUList");
}

TEST(DAVUMap, DestroyedWithItemsTracesTheLeakOnceAndFreesTheItems)
{
    FillAndDestroy<DAVUMap>("Potential memory leak in DAVUMap");
}

TEST(DAVUMap, KeepsAscendingOrderAndEqualIdentifiersInInsertionOrder)
{
    DAVUMap map;
    EXPECT_EQ(nullptr, map.Find(5));
    EXPECT_EQ(0, map.Insert(5, &g_a));
    EXPECT_EQ(0, map.Insert(3, &g_b));
    EXPECT_EQ(0, map.Insert(5, &g_c));
    EXPECT_EQ(0, map.Insert(1, &g_d));
    const std::vector<std::pair<int, void*>> vecExpected = {{1, &g_d}, {3, &g_b}, {5, &g_a}, {5, &g_c}};
    EXPECT_EQ(vecExpected, Entries(map));
    EXPECT_EQ(&g_a, map.Find(5)->GetItem());
    // Of two equal identifiers, the first one inserted goes, the same one that Find returned. g_c
    // remains under 5, so a second Erase(5) below still succeeds.
    EXPECT_EQ(0, map.Erase(5));
    const std::vector<std::pair<int, void*>> vecAfter = {{1, &g_d}, {3, &g_b}, {5, &g_c}};
    EXPECT_EQ(vecAfter, Entries(map));
    EXPECT_EQ(-1, map.Erase(7));
    EXPECT_EQ(-1, map.Erase(static_cast<DAVUMapItem*>(nullptr)));
    EXPECT_EQ(3, map.Size());
    EXPECT_EQ(0, map.Erase(map.First()));
    EXPECT_EQ(0, map.Erase(3));
    EXPECT_EQ(0, map.Erase(5));
    EXPECT_EQ(nullptr, map.First());
}

// As a signed number -1 comes before 1. Compared as unsigned it would be 0xFFFFFFFF and come last.
TEST(DAVUMap, ComparesIdentifiersAsSignedNumbers)
{
    DAVUMap map;
    map.Insert(1, &g_a);
    map.Insert(-1, &g_b);
    EXPECT_EQ(-1, map.First()->GetId());
    EXPECT_EQ(0xFFFFFFFFu, map.First()->GetUnsignedId());
    map.Erase(1);
    map.Erase(-1);
}
}  // namespace
