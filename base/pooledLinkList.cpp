/*
 * Pooled linked lists (see pooledLinkList.h).
 */
#include "base/pooledLinkList.h"

#include "base/util.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// Hands out fixed-size nodes carved from malloc'd blocks and links them into doubly linked lists
// owned by the caller. Allocation pops the free list, adding a block when it is empty; freeing
// pushes the node back, and the blocks are kept until the pool is destroyed. The first word of a
// node is the free-list chain while it is free and the next link while it is on a list, so a node
// must be unlinked before it is freed. Only PooledLinkList_FreeAll works on a list and a pool
// together.
struct PooledLinkListPool {
   size_t stride;        // node size rounded up to the strictest alignment
   uint32 nodesPerBlock;
   std::vector<void *> blocks;
   void *freeList;       // free nodes, chained through their first word
   uint32 allocated;
};

namespace {

PooledLinkListLink *
LinkOf(const void *node)
{
   VERIFY(node != NULL);
   // The cast relies on the link being the first member of every node.
   return static_cast<PooledLinkListLink *>(const_cast<void *>(node));
}

/* Only the debug build's checks ask. */
[[maybe_unused]] bool
OwnsNode(const PooledLinkListPool *pool, const void *node)
{
   const char *p = static_cast<const char *>(node);
   for (void *block : pool->blocks) {
      const char *b = static_cast<const char *>(block);
      if (p >= b && p < b + pool->stride * pool->nodesPerBlock) {
         // Being inside a block is not enough; the pointer must start a node. With a stride of 48,
         // offset 96 passes and offset 100 does not.
         return (size_t)(p - b) % pool->stride == 0;
      }
   }
   return false;
}

}  // namespace

PooledLinkListPool *
PooledLinkList_CreatePool(size_t nodeSize, uint32 nodesPerBlock)
{
   const size_t align = alignof(std::max_align_t);
   // Rounding the size up can as much as double a tiny node, so the limit uses half of SIZE_MAX;
   // stride times nodesPerBlock then cannot overflow in the later malloc.
   if (nodeSize < sizeof(PooledLinkListLink) || nodesPerBlock == 0 ||
       nodeSize > SIZE_MAX / 2 / nodesPerBlock) {
      return NULL;
   }
   PooledLinkListPool *pool = new (std::nothrow) PooledLinkListPool();
   if (pool == NULL) {
      return NULL;
   }
   // With an alignment of 16, a size of 40 becomes 55 / 16 * 16 = 48, and 48 stays 48. Each node
   // in a block is thus aligned like the first.
   pool->stride = (nodeSize + align - 1) / align * align;
   pool->nodesPerBlock = nodesPerBlock;
   pool->freeList = NULL;
   pool->allocated = 0;
   return pool;
}

void
PooledLinkList_DestroyPool(PooledLinkListPool *pool)
{
   if (pool == NULL) {
      return;
   }
   // A node still in use would point into freed memory after this.
   VERIFY(pool->allocated == 0);
   for (void *block : pool->blocks) {
      free(block);
   }
   delete pool;
}

void *
PooledLinkList_AllocNode(PooledLinkListPool *pool)
{
   VERIFY(pool != NULL);
   if (pool->freeList == NULL) {
      char *block = static_cast<char *>(malloc(pool->stride * pool->nodesPerBlock));
      if (block == NULL) {
         return NULL;
      }
      try {
         // Growing the vector can throw. The block is then freed and the pool is as it was, so the
         // caller sees a plain NULL.
         pool->blocks.push_back(block);
      } catch (const std::bad_alloc &) {
         free(block);
         return NULL;
      }
      // Pushes the last node first, so nodes come out in address order: with 4 per block, 3, 2, 1,
      // 0 are pushed and node 0 is handed out first.
      for (uint32 i = pool->nodesPerBlock; i-- > 0;) {
         void *node = block + (size_t)i * pool->stride;
         *static_cast<void **>(node) = pool->freeList;
         pool->freeList = node;
      }
   }
   void *node = pool->freeList;
   // The chain word must be read before memset wipes it.
   pool->freeList = *static_cast<void **>(node);
   memset(node, 0, pool->stride);
   pool->allocated++;
   return node;
}

void
PooledLinkList_FreeNode(PooledLinkListPool *pool, void *node)
{
   if (node == NULL) {
      return;
   }
   // Catches more frees than allocations, though not which node was freed twice.
   VERIFY(pool != NULL && pool->allocated > 0);
   ASSERT(OwnsNode(pool, node));
   *static_cast<void **>(node) = pool->freeList;
   pool->freeList = node;
   pool->allocated--;
}

uint32
PooledLinkList_NumAllocated(const PooledLinkListPool *pool)
{
   return pool == NULL ? 0 : pool->allocated;
}

void
PooledLinkList_Init(PooledLinkList *list)
{
   VERIFY(list != NULL);
   list->head = NULL;
   list->tail = NULL;
}

Bool
PooledLinkList_IsEmpty(const PooledLinkList *list)
{
   /* Head and tail agree about emptiness, or the list is broken. */
   VERIFY((list->head == NULL) == (list->tail == NULL));
   return list->head == NULL;
}

void
PooledLinkList_AddHead(PooledLinkList *list, void *node)
{
   PooledLinkListLink *link = LinkOf(node);
   link->prev = NULL;
   link->next = list->head;
   if (list->head != NULL) {
      list->head->prev = link;
   } else {
      // The list was empty, so the node becomes both ends.
      list->tail = link;
   }
   list->head = link;
}

void
PooledLinkList_AddTail(PooledLinkList *list, void *node)
{
   PooledLinkListLink *link = LinkOf(node);
   link->next = NULL;
   link->prev = list->tail;
   if (list->tail != NULL) {
      list->tail->next = link;
   } else {
      list->head = link;
   }
   list->tail = link;
}

void
PooledLinkList_InsertAfter(PooledLinkList *list, void *pos, void *node)
{
   PooledLinkListLink *at = LinkOf(pos);
   PooledLinkListLink *link = LinkOf(node);
   link->prev = at;
   link->next = at->next;
   if (at->next != NULL) {
      at->next->prev = link;
   } else {
      // Without a successor pos has to be the tail; the check fails if pos is on another list.
      VERIFY(list->tail == at);
      list->tail = link;
   }
   at->next = link;
}

void
PooledLinkList_Remove(PooledLinkList *list, void *node)
{
   PooledLinkListLink *link = LinkOf(node);
   if (link->prev != NULL) {
      // The neighbour must point back at the node before it is changed, which catches a damaged
      // list. A node without a neighbour on one side must be that end of this list.
      VERIFY(link->prev->next == link);
      link->prev->next = link->next;
   } else {
      VERIFY(list->head == link);
      list->head = link->next;
   }
   if (link->next != NULL) {
      VERIFY(link->next->prev == link);
      link->next->prev = link->prev;
   } else {
      VERIFY(list->tail == link);
      list->tail = link->prev;
   }
   // With both links cleared, removing the node a second time fails the head check above.
   link->next = NULL;
   link->prev = NULL;
}

void *
PooledLinkList_RemoveHead(PooledLinkList *list)
{
   if (PooledLinkList_IsEmpty(list)) {
      return NULL;
   }
   void *node = list->head;
   PooledLinkList_Remove(list, node);
   return node;
}

void *
PooledLinkList_Head(const PooledLinkList *list)
{
   return list->head;
}

void *
PooledLinkList_Tail(const PooledLinkList *list)
{
   return list->tail;
}

void *
PooledLinkList_Next(const void *node)
{
   return LinkOf(node)->next;
}

void *
PooledLinkList_Prev(const void *node)
{
   return LinkOf(node)->prev;
}

uint32
PooledLinkList_Count(const PooledLinkList *list)
{
   uint32 n = 0;
   // Walks the whole list, as no count is stored; use PooledLinkList_IsEmpty to test for
   // emptiness.
   for (PooledLinkListLink *l = list->head; l != NULL; l = l->next) {
      n++;
   }
   return n;
}

void
PooledLinkList_FreeAll(PooledLinkList *list, PooledLinkListPool *pool)
{
   void *node;
   // Each node is unlinked first, because freeing it overwrites its next link.
   while ((node = PooledLinkList_RemoveHead(list)) != NULL) {
      PooledLinkList_FreeNode(pool, node);
   }
}
