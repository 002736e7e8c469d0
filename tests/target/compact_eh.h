// The compact exception-index search as the unwinder calls it, from the
// toolchain's header: the record it fills, the kinds of entry it reports
// and the description that ends the code an index covers.
#pragma once

#include <stdint.h>

// The declarations as the toolchain ships them, so that these tests hold
// the shipped header to the search's layout.
#include "../../target/include/ulmatra.h"

static_assert(__builtin_offsetof(compact_eh_bases, entry) == 12);
static_assert(__builtin_offsetof(compact_eh_bases, eh_encoding) == 16);
static_assert(sizeof(compact_eh_bases) == 20);

constexpr int32_t cet_not_found = 0, cet_fde = 1, cet_inline = 2, cet_outline = 3;
/// The inline description of the last entry that ends the covered code.
constexpr uint32_t end_marker = 0x015d5d01;
