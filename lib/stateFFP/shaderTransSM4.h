/*
 * The shader model 4 and 5 translator: a parsed SM4Program into ZNGI,
 * written through an emitter that the caller created for the program's
 * shader kind (stage number = ZNGI kind).
 *
 * The program must come from ShaderParse_ParseSM4, which has refused
 * malformed bytecode. What the parse leaves to the guest and the emitter
 * cannot hold (more registers, slots, outputs or immediates than its
 * tables, a thread group above 1024 invocations, a patch input that a
 * geometry program cannot take) fails the translation in every build: the
 * result is FALSE and the caller destroys the partly written emitter.
 * Broken invariants of the parse are assertions.
 *
 * Runs on the caller's thread; keeps no state between calls.
 */
#pragma once

#include "lib/stateFFP/shaderParseSM4.h"
#include "public/shim3dTypes.h"
#include "public/zngiEmit.h"

/*
 * Emits the whole program (declarations, properties, code and the final
 * END) into `emitter`; the caller finishes it. FALSE: the translation
 * failed and the emitter holds a partial program.
 */
Bool ShaderTrans_TranslateSM4(const SM4Program *program, const Shim3DCaps *caps,
                              ZNGIEmitter *emitter);
