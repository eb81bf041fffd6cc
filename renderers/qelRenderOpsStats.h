/*
 * Timing of the render operations in the statistics build: the installed
 * table's slots call through wrappers that run a nested timer on
 * "QELRenderOps_" + the slot's name around the renderer's entry. Empty
 * slots stay empty, so the layer's fallbacks and capability checks see the
 * table as the renderer filled it. In the other builds the installed table
 * is the renderer's own.
 */
#pragma once

#include "public/qelRenderOps.h"

#ifdef QEL_STATS
/* `active` := `table` with every filled slot replaced by its timing wrapper. */
void QELRenderOpsStats_Wrap(QELRenderOpsTable *active, const QELRenderOpsTable &table);
#else
static inline void
QELRenderOpsStats_Wrap(QELRenderOpsTable *active, const QELRenderOpsTable &table)
{
   *active = table;
}
#endif
