/*
 * Host copies of constant buffers. A buffer bound only as a constant
 * buffer keeps a copy of its bytes in host memory from its first whole
 * upload on. A small upload that arrives while a render pass is open then
 * only patches the copy: the draws that follow bind their ranges of it
 * from the encoder's constant ring, and the patched bytes reach the buffer
 * in one transfer once the render pass ends, which every other use of the
 * buffer (a transfer, a CPU map, a binding of another kind) brings about
 * first. Any write to the buffer other than an upload drops the copy.
 *
 * svga thread under glLock.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/svga3d_surface.h"
#include "renderers/vulkan/vkrSurface.h"

struct VKRCommandEncoder;

/* Whether uploads into the surface keep a host copy of it. */
bool VKRHostCopy_Keeps(const VKRSurface *s);
/* Whether the host copy holds bytes the buffer has not yet. */
inline bool
VKRHostCopy_IsPending(const VKRSurface *s)
{
   return s->hostCopyEnd > s->hostCopyStart;
}

/*
 * A small upload into a buffer with a host copy inside the render pass:
 * patches the copy and returns TRUE. FALSE, with nothing done, for any
 * other upload.
 */
bool VKRHostCopy_Patch(VKRCommandEncoder *enc, VKRSurface *s, const SVGA3dBltImage *src,
                       const SVGA3dVolumeCopyBox *box);
/*
 * Around an upload into a buffer that keeps a host copy: Detach writes
 * back what is pending and takes the copy away; Attach gives it back
 * patched with the upload, or made from it when the upload was whole.
 */
uint8 *VKRHostCopy_Detach(VKRCommandEncoder *enc, VKRSurface *s);
void VKRHostCopy_Attach(VKRSurface *s, uint8 *copy, const SVGA3dBltImage *src,
                        const SVGA3dVolumeCopyBox *box);

/* Before any use of the buffer but as a constant buffer: pending bytes reach it; a write drops the copy. */
void VKRHostCopy_BeforeUse(VKRCommandEncoder *enc, VKRSurface *s, bool writes);
/* The buffers' pending bytes into the buffers (the render pass has ended). */
void VKRHostCopy_WritePending(VKRCommandEncoder *enc);
/* The surface goes away: its copy and pending bytes with it. */
void VKRHostCopy_Forget(VKRCommandEncoder *enc, VKRSurface *s);
/*
 * Whether host copies changed since the constant binding of `stage` last
 * took the changes; takes them.
 */
bool VKRHostCopy_TakeChange(VKRCommandEncoder *enc, uint32 stage);
