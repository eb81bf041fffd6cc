/*
 * Ranges of the SVGA3D command ids and query types.
 */
#pragma once

/* The id that names no object in every id field of the command stream. */
#define SVGA3D_INVALID_ID 0xFFFFFFFFu

enum {
   /* The SVGA3D commands of the command stream. */
   SVGA3D_CMD_FIRST = 1040,
   SVGA3D_CMD_LAST  = 1304,
   SVGA3D_CMD_COUNT = SVGA3D_CMD_LAST - SVGA3D_CMD_FIRST + 1,

   /* Query types 0 .. SVGA3D_QUERYTYPE_COUNT - 1. */
   SVGA3D_QUERYTYPE_COUNT = 16,
};

static_assert(SVGA3D_CMD_COUNT == 265);
