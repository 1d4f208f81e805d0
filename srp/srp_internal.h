// Operations shared between the stages of the SRP subsystem.  Not exported.
#ifndef VARIZE_SRP_INTERNAL_H
#define VARIZE_SRP_INTERNAL_H

#include <cstdint>

#include "varize.h"
#include "varize_host.h"

// state.cpp
int srp_inst_cmp(const void *a, const void *b);
srp_inst *srp_inst_find(uint32_t ifindex);

#endif
