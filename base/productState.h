/*
 * Product identity, shared by the renderer and the host-peer simulator: both
 * sides compare the build number at connection time.
 */
#pragma once

#include "base/vm_basic_types.h"

#define PRODUCT_NAME "renderjail"
#define PRODUCT_VERSION "1.0.0"
#define PRODUCT_BUILD_NUMBER 24601u

static inline uint32
ProductState_GetBuildNumber(void)
{
   return PRODUCT_BUILD_NUMBER;
}

static inline const char *
ProductState_GetName(void)
{
   return PRODUCT_NAME;
}

static inline const char *
ProductState_GetVersion(void)
{
   return PRODUCT_VERSION;
}
