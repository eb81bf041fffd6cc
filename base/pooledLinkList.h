/*
 * Pooled linked lists: doubly linked lists whose nodes come from a pool of
 * fixed-size nodes, allocated a block of nodes at a time.
 *
 * Every node starts with a PooledLinkListLink; the caller's fields follow
 * it. The list header (head and tail) belongs to the caller. Neither the
 * pool nor the list takes a lock: the caller guards them.
 */
#pragma once

#include "base/vm_basic_types.h"

typedef struct PooledLinkListLink {
   struct PooledLinkListLink *next;
   struct PooledLinkListLink *prev;
} PooledLinkListLink;

typedef struct PooledLinkList {
   PooledLinkListLink *head;
   PooledLinkListLink *tail;
} PooledLinkList;

typedef struct PooledLinkListPool PooledLinkListPool;

/*
 * A pool of nodes of nodeSize bytes (at least the link), nodesPerBlock at a
 * time (at least 1). NULL when an argument is not valid or memory is
 * exhausted.
 */
PooledLinkListPool *PooledLinkList_CreatePool(size_t nodeSize, uint32 nodesPerBlock);
/* Frees the pool's memory; every node must have been returned (VERIFY). */
void PooledLinkList_DestroyPool(PooledLinkListPool *pool);
/* A zeroed node, not on any list; NULL when memory is exhausted. */
void *PooledLinkList_AllocNode(PooledLinkListPool *pool);
/* Returns a node (not on a list) to its pool; NULL is ignored. */
void PooledLinkList_FreeNode(PooledLinkListPool *pool, void *node);
uint32 PooledLinkList_NumAllocated(const PooledLinkListPool *pool);

void PooledLinkList_Init(PooledLinkList *list);
Bool PooledLinkList_IsEmpty(const PooledLinkList *list);
void PooledLinkList_AddHead(PooledLinkList *list, void *node);
void PooledLinkList_AddTail(PooledLinkList *list, void *node);
/* Inserts node after pos (pos must be on the list). */
void PooledLinkList_InsertAfter(PooledLinkList *list, void *pos, void *node);
/* Unlinks a node of the list (it keeps its memory). */
void PooledLinkList_Remove(PooledLinkList *list, void *node);
/* Unlinks and returns the head; NULL when the list is empty. */
void *PooledLinkList_RemoveHead(PooledLinkList *list);
void *PooledLinkList_Head(const PooledLinkList *list);
void *PooledLinkList_Tail(const PooledLinkList *list);
void *PooledLinkList_Next(const void *node);
void *PooledLinkList_Prev(const void *node);
uint32 PooledLinkList_Count(const PooledLinkList *list);
/* Returns every node of the list to the pool and empties the list. */
void PooledLinkList_FreeAll(PooledLinkList *list, PooledLinkListPool *pool);
