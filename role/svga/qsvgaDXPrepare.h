/*
 * qsvgaDXPrepare.h --
 *
 *    The preparation of a DX context before a draw or dispatch. The binding
 *    commands write the guest-side ids and the render-side state and keep a
 *    valid bit per part of the pipeline; unloads and failed binds clear
 *    bits. The preparation walks the wanted parts that are not valid:
 *    creates the render-side context when it is missing, re-binds what
 *    follows a surface (constant buffers, stream-output targets, the
 *    predicate), checks that every bound object still exists and that the
 *    render-side state names it, and sets the bits again.
 *
 *    When something the guest bound is gone, the step reports a guest
 *    error, unbinds it where that is the rule, and fails; the command then
 *    fails. A bound object whose render-side id differs from the one the
 *    state holds (the guest destroyed it and defined the id again) is bound
 *    anew. It allocates nothing; with every wanted bit valid it returns
 *    after one comparison.
 *
 *    Runs on the svga thread holding glLock.
 */
#pragma once

#include "base/vm_basic_types.h"

struct QSVGADXContext;

/* mask: QSVGADX_DRAW_VALID_MASK or QSVGADX_DISPATCH_VALID_MASK. */
Bool SVGA_PrepareDXContext(struct QSVGADXContext *context, uint32 mask);
