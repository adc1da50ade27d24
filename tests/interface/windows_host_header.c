/* The public headers compiled as C after the system's headers, as a C host
 * on Windows includes them. */
#define WIN32_LEAN_AND_MEAN
/* <mmreg.h> needs <windows.h> first. */
/* clang-format off */
#include <windows.h>
#include <mmreg.h>
/* clang-format on */
#include <stddef.h>

#include "tamvox/preproc.h"
#include "tamvox/preproc_control.h"

size_t tamvox_c_host_wave_format_size(void);

size_t tamvox_c_host_wave_format_size(void) {
  return sizeof(PreProcWaveFormat);
}
