/*
 * Shader model 2 and 3 counted loops on ZNGI's unconditional loop: each
 * loop or rep counts down a private TEMP (x the iterations left, y aL)
 * with integer arithmetic, and aL reaches its readers through one TEMP
 * copied from the innermost loop when first read after a change.
 *
 *    MOV counter.xy, i#            count and start
 *    UMIN counter.x, counter, 255  at most 255 iterations
 *    BGNLOOP
 *    UIF_Z counter.xxxx / BRK / ENDIF
 *    UADD counter.x, counter, -1
 *    (body)
 *    UADD counter.y, counter, i#.zzzz   (loop: aL += step)
 *    ENDLOOP
 */
#include "lib/stateFFP/shaderTransSM3.h"

void
ShaderTrans_InvalidateLoopCounter(ShaderTransLoopState *loop)
{
   ASSERT(loop != NULL);
   loop->aLLoaded = 0;
}


ZNGIOperand
ShaderTrans_LoopSlotX(ZNGIOperand *slot, ZNGIEmitter *emitter)
{
   if (slot->file == ZNGI_FILE_NULL) {
      *slot = ZNGIEmit_NewTemp(emitter);
   }
   return ShaderTrans_Mask(*slot, 0x1);
}


Bool
ShaderTrans_BeginLoop(ShaderTransLoopState *loop, ZNGIEmitter *emitter, uint32 srcType,
                      uint32 srcNum, Bool isLoop, ZNGIOperand constant)
{
   ASSERT(loop != NULL);
   if (loop->depth >= SHADERTRANS_MAX_LOOPS) {
      return FALSE;
   }
   ShaderTransLoopRecord *rec = &loop->records[loop->depth++];
   if (rec->counter.file == ZNGI_FILE_NULL) {
      rec->counter = ZNGIEmit_NewTemp(emitter);
   }
   rec->constant = constant;
   rec->isLoop = isLoop ? 1 : 0;
   if (isLoop && (srcType != SM3REG_LOOP || srcNum != 0)) {
      return FALSE;
   }
   ZNGIOperand counter = rec->counter;
   ZNGIEmit_MOV(emitter, ShaderTrans_Mask(counter, isLoop ? 0x3 : 0x1), constant);
   /* The count is a guest value: bound it to the largest legal one. */
   uint32 max = SHADERTRANS_MAX_LOOP_COUNT;
   ZNGIOperand limit = ZNGIEmit_MakeImmOperand(emitter, &max, 1, ZNGI_IMM_UINT32, TRUE);
   ShaderTrans_Op(emitter, ZNGI_OP_UMIN, ShaderTrans_Mask(counter, 0x1),
                  {ZNGIEmit_Component(counter, 0), limit});
   ShaderTrans_Op0(emitter, ZNGI_OP_BGNLOOP, {});
   ZNGIOperand left = ZNGIEmit_Component(counter, 0);
   left.test = 0;
   ZNGIEmit_UIF(emitter, left);
   ZNGIEmit_BRK(emitter);
   ZNGIEmit_ENDIF(emitter);
   ZNGIEmit_UADD(emitter, ShaderTrans_Mask(counter, 0x1), counter,
                 ShaderTrans_ImmInt1(emitter, -1));
   ShaderTrans_InvalidateLoopCounter(loop);
   return TRUE;
}


Bool
ShaderTrans_EndLoop(ShaderTransLoopState *loop, ZNGIEmitter *emitter, Bool isLoop)
{
   ASSERT(loop != NULL);
   if (loop->depth == 0) {
      return FALSE;
   }
   ShaderTransLoopRecord *rec = &loop->records[--loop->depth];
   if ((rec->isLoop != 0) != (isLoop != 0)) {
      return FALSE;
   }
   if (isLoop) {
      ZNGIEmit_UADD(emitter, ShaderTrans_Mask(rec->counter, 0x2), rec->counter,
                    ZNGIEmit_Component(rec->constant, 2));
   }
   ShaderTrans_Op0(emitter, ZNGI_OP_ENDLOOP, {});
   ShaderTrans_InvalidateLoopCounter(loop);
   rec->counter = ZNGIEmit_InitOperand();
   rec->counter.file = ZNGI_FILE_NULL;
   return TRUE;
}


ZNGIOperand
ShaderTrans_GetLoopCounter(ShaderTransLoopState *loop, ZNGIEmitter *emitter)
{
   if (!loop->aLLoaded && loop->depth != 0) {
      ASSERT(loop->depth <= SHADERTRANS_MAX_LOOPS);
      ZNGIOperand dst = ShaderTrans_LoopSlotX(&loop->aLTemp, emitter);
      ZNGIEmit_MOV(emitter, dst, ZNGIEmit_Component(loop->records[loop->depth - 1].counter, 1));
      loop->aLLoaded = 1;
   }
   if (loop->aLTemp.file == ZNGI_FILE_NULL) {
      /* Read before any loop set it (temporaries start at zero). */
      loop->aLTemp = ZNGIEmit_NewTemp(emitter);
   }
   return ZNGIEmit_Component(loop->aLTemp, 0);
}
