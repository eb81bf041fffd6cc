/*
 * Exercises a doubly linked list whose nodes come from a pool that allocates them in blocks of a
 * fixed count. A node is a caller's structure that begins with the link, so one pointer serves
 * pool, list and caller. The list tests read the contents from both ends after changes, because a
 * wrong link in one direction would not show in the other. Nodes must go back to the pool before
 * it is destroyed, and the death tests show that breaking this or mixing up lists is fatal.
 */
#include "base/pooledLinkList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace {

/* A list entry as the message queue keeps it: link first, then its fields. */
struct Entry {
   // Must stay the first member: the list functions return the node's address as void *, and the
   // tests cast that straight to Entry.
   PooledLinkListLink link;
   uint32 kind;
   uint32 severity;
   uint64 unused;
   void *payload;
};

std::vector<uint32>
Severities(const PooledLinkList *list)
{
   std::vector<uint32> out;
   for (void *n = PooledLinkList_Head(list); n != NULL; n = PooledLinkList_Next(n)) {
      out.push_back(static_cast<Entry *>(n)->severity);
   }
   return out;
}

// Walks from the tail but inserts at the front, so the result is in forward order and can be
// compared directly with that of Severities.
std::vector<uint32>
SeveritiesBackwards(const PooledLinkList *list)
{
   std::vector<uint32> out;
   for (void *n = PooledLinkList_Tail(list); n != NULL; n = PooledLinkList_Prev(n)) {
      out.insert(out.begin(), static_cast<Entry *>(n)->severity);
   }
   return out;
}

// The node belongs to no list yet. The test has to free it, directly or through its list, before
// destroying the pool.
Entry *
NewEntry(PooledLinkListPool *pool, uint32 severity)
{
   Entry *e = static_cast<Entry *>(PooledLinkList_AllocNode(pool));
   EXPECT_NE(e, nullptr);
   e->severity = severity;
   return e;
}

}  // namespace

TEST(PooledLinkList, CreatePoolArguments)
{
   // Refused are a node too small for its link, a block of no nodes and a block whose size,
   // SIZE_MAX / 2 times 4, does not fit in size_t. The smallest accepted pool follows: a bare
   // link, one per block.
   EXPECT_EQ(PooledLinkList_CreatePool(sizeof(PooledLinkListLink) - 1, 4), nullptr);
   EXPECT_EQ(PooledLinkList_CreatePool(sizeof(Entry), 0), nullptr);
   EXPECT_EQ(PooledLinkList_CreatePool(SIZE_MAX / 2, 4), nullptr);
   PooledLinkListPool *pool = PooledLinkList_CreatePool(sizeof(PooledLinkListLink), 1);
   ASSERT_NE(pool, nullptr);
   PooledLinkList_DestroyPool(pool);
   PooledLinkList_DestroyPool(NULL);
}

TEST(PooledLinkList, NodesAreZeroedAlignedAndDistinctAcrossBlocks)
{
   /* 48-byte nodes, 16 per block, as the window compositor's overlay list. */
   PooledLinkListPool *pool = PooledLinkList_CreatePool(48, 16);
   ASSERT_NE(pool, nullptr);
   std::vector<void *> nodes;
   std::set<void *> seen;
   // With 16 nodes per block, 40 nodes need three blocks (16 + 16 + 8), so the checks cross a
   // block boundary twice.
   for (int i = 0; i < 40; i++) {
      void *n = PooledLinkList_AllocNode(pool);
      ASSERT_NE(n, nullptr);
      EXPECT_EQ((uintptr_t)n % alignof(std::max_align_t), 0u);
      const unsigned char *bytes = static_cast<unsigned char *>(n);
      for (int b = 0; b < 48; b++) {
         ASSERT_EQ(bytes[b], 0) << "node " << i << " byte " << b;
      }
      // Filling the node also tests the later ones: if two nodes overlapped, the next check for
      // zero bytes would find 0xa5.
      memset(n, 0xa5, 48);  // a node owns all 48 bytes
      EXPECT_TRUE(seen.insert(n).second);
      nodes.push_back(n);
   }
   EXPECT_EQ(PooledLinkList_NumAllocated(pool), 40u);

   /* A returned node is reused, zeroed again. */
   PooledLinkList_FreeNode(pool, nodes[7]);
   void *again = PooledLinkList_AllocNode(pool);
   // Getting the same address back also keeps the nodes vector right, so the loop below frees each
   // of the 40 nodes exactly once.
   EXPECT_EQ(again, nodes[7]);
   // The last byte held 0xa5 before the node was freed, so a zero here shows that the whole node
   // was cleared again.
   EXPECT_EQ(static_cast<unsigned char *>(again)[47], 0);

   for (void *n : nodes) {
      PooledLinkList_FreeNode(pool, n);
   }
   PooledLinkList_FreeNode(pool, NULL);
   EXPECT_EQ(PooledLinkList_NumAllocated(pool), 0u);
   PooledLinkList_DestroyPool(pool);
}

TEST(PooledLinkList, ListOperationsKeepBothDirections)
{
   PooledLinkListPool *pool = PooledLinkList_CreatePool(sizeof(Entry), 1);
   PooledLinkList list;
   PooledLinkList_Init(&list);
   EXPECT_TRUE(PooledLinkList_IsEmpty(&list));
   EXPECT_EQ(PooledLinkList_RemoveHead(&list), nullptr);

   // e2 and e3 are kept as places to insert after. The list grows as 2; 2 3; 1 2 3; 1 2 3 4; 1 2
   // 25 3 4.
   Entry *e2 = NewEntry(pool, 2);
   PooledLinkList_AddTail(&list, e2);
   Entry *e3 = NewEntry(pool, 3);
   PooledLinkList_AddTail(&list, e3);
   PooledLinkList_AddHead(&list, NewEntry(pool, 1));
   PooledLinkList_InsertAfter(&list, e3, NewEntry(pool, 4));  // at the tail
   PooledLinkList_InsertAfter(&list, e2, NewEntry(pool, 25));  // in the middle
   EXPECT_EQ(Severities(&list), (std::vector<uint32>{1, 2, 25, 3, 4}));
   EXPECT_EQ(SeveritiesBackwards(&list), Severities(&list));
   EXPECT_EQ(PooledLinkList_Count(&list), 5u);

   // The node pointers are all taken while the list is still 1 2 25 3 4, so they name 25, 4 and 1.
   // Each is still in its stated position when its turn comes.
   struct {
      const char *what;
      void *node;
      std::vector<uint32> after;
   } removals[] = {
      {"middle", PooledLinkList_Next(e2), {1, 2, 3, 4}},
      {"tail", PooledLinkList_Tail(&list), {1, 2, 3}},
      {"head", PooledLinkList_Head(&list), {2, 3}},
   };
   for (const auto &r : removals) {
      // Remove only unlinks the node; the pool still counts it as allocated until FreeNode. Unlink
      // first, as the links lie inside the node.
      PooledLinkList_Remove(&list, r.node);
      PooledLinkList_FreeNode(pool, r.node);
      EXPECT_EQ(Severities(&list), r.after) << r.what;
      EXPECT_EQ(SeveritiesBackwards(&list), r.after) << r.what;
   }

   /* Draining from the head gives posting order. */
   Entry *first = static_cast<Entry *>(PooledLinkList_RemoveHead(&list));
   ASSERT_NE(first, nullptr);
   EXPECT_EQ(first->severity, 2u);
   // Node 3 followed this one, so the null link shows that removal clears it. The caller now owns
   // the node and must free it.
   EXPECT_EQ(first->link.next, nullptr);
   PooledLinkList_FreeNode(pool, first);

   // Gives the remaining node, 3, back to the pool and leaves the list empty, which the pool needs
   // before it can be destroyed.
   PooledLinkList_FreeAll(&list, pool);
   EXPECT_TRUE(PooledLinkList_IsEmpty(&list));
   EXPECT_EQ(PooledLinkList_NumAllocated(pool), 0u);
   PooledLinkList_DestroyPool(pool);
}

namespace {

void
DestroyPoolWithNodeOut()
{
   PooledLinkListPool *pool = PooledLinkList_CreatePool(sizeof(Entry), 2);
   PooledLinkList_AllocNode(pool);
   PooledLinkList_DestroyPool(pool);
}

// Head and tail must be both set or both null, and even the query for emptiness checks this.
void
AskBrokenList()
{
   PooledLinkList list = {NULL, NULL};
   Entry stray = {};
   list.head = &stray.link;  // head set, tail not
   PooledLinkList_IsEmpty(&list);
}

// The node is the only one in a, while b is empty, so removing it through b must be caught rather
// than damage either list.
void
RemoveFromOtherList()
{
   PooledLinkListPool *pool = PooledLinkList_CreatePool(sizeof(Entry), 2);
   PooledLinkList a;
   PooledLinkList b;
   PooledLinkList_Init(&a);
   PooledLinkList_Init(&b);
   void *n = PooledLinkList_AllocNode(pool);
   PooledLinkList_AddTail(&a, n);
   PooledLinkList_Remove(&b, n);
}

}  // namespace

// Each helper runs in a child process, so the pools and lists they leave behind do not reach other
// tests.
TEST(PooledLinkListDeath, MisuseIsFatal)
{
   EXPECT_DEATH(DestroyPoolWithNodeOut(), "VERIFY");
   EXPECT_DEATH(AskBrokenList(), "VERIFY");
   EXPECT_DEATH(RemoveFromOtherList(), "VERIFY");
}
